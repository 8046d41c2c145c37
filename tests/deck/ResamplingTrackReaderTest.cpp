#include "deck/DeckAudioFormats.h"
#include "deck/ResamplingTrackReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace Quorvin;

double sine (double frequency, double rate, juce::int64 frame)
{
    return 0.5 * std::sin (juce::MathConstants<double>::twoPi * frequency * (double) frame / rate);
}
} // namespace

// A sine converted to another rate is the same sine at that rate, to far below what 20 bits hold
// (a very-high-quality conversion; plainer ones leave errors near the 16- or 20-bit floor), over the
// whole track but its ends, with exactly the track's length at the new rate.
TEST (ResamplingTrackReader, ASineConvertedToAnotherRateIsThatSineThere)
{
    QuorvinTest::TemporaryFolder folder;
    juce::AudioFormatManager formats;
    registerDeckAudioFormats (formats);

    constexpr double trackRate = 44100.0;
    constexpr int trackFrames = 2 * 44100;
    constexpr double frequency = 997.0;
    std::vector<std::vector<float>> samples (1, std::vector<float> ((size_t) trackFrames));

    for (int i = 0; i < trackFrames; ++i)
        samples[0][(size_t) i] = (float) sine (frequency, trackRate, i);

    const auto file = folder.get().getChildFile ("sine.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (file, samples, trackRate, 32));

    for (const double rate : { 48000.0, 96000.0, 32000.0 })
    {
        SCOPED_TRACE (rate);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        ResamplingTrackReader converted (*reader, rate);
        ASSERT_TRUE (converted.isReady());
        EXPECT_EQ (converted.getLengthInFrames(), std::llround (trackFrames * rate / trackRate));

        juce::AudioBuffer<float> block (1, 512);
        double errorEnergy = 0.0, signalEnergy = 0.0;
        juce::int64 at = 0;

        for (int n; (n = converted.read (block, 512)) > 0; at += n)
        {
            for (int i = 0; i < n; ++i)
            {
                // The ends, where the track starts and stops, are no steady sine.
                const auto frame = at + i;

                if (frame < (juce::int64) (0.1 * rate) || frame >= converted.getLengthInFrames() - (juce::int64) (0.1 * rate))
                    continue;

                const auto expected = sine (frequency, rate, frame);
                errorEnergy += juce::square (block.getSample (0, i) - expected);
                signalEnergy += juce::square (expected);
            }
        }

        EXPECT_EQ (at, converted.getLengthInFrames());
        EXPECT_LT (10.0 * std::log10 (errorEnergy / signalEnergy), -140.0) << "dB of error";
    }
}
