/*
 * Measures one equaliser band filter against references outside its own code: known points of the
 * responses, the level of real sines, and sox run on the same noise. One table of cases feeds both
 * the analytic and the measured test. A filter takes its settings through setValues and its rate
 * through prepare, in either order, and then changes blocks in place. The later tests pin down the
 * edges: a band that is off, more channels than were prepared, no rate yet, and a frequency above
 * half the rate.
 */
#include "effects/EQBandFilter.h"

#include "EffectsTestSupport.h"
#include "support/TestSupport.h"

#include <complex>

using namespace Quorvin;
using namespace EffectsTest;

namespace
{
// The on flag and slopeType keep their EQBandValues defaults. Tests that expect filtering depend
// on the band being on by default; the test that needs it off clears the flag itself.
EQBandValues band (int type, double frequency, double gain, double q)
{
    EQBandValues values;
    values.filterType = type;
    values.frequency = frequency;
    values.gain = gain;
    values.q = q;
    return values;
}

// |H| evaluated here from the five values, independently of JUCE's own response code.
double responseDb (const BiquadCoefficients& c, double frequency, double sampleRate)
{
    // z1 is a delay of one sample at this frequency, a point on the unit circle: 1000 Hz at 48000
    // Hz is an angle of about -0.131 radians.
    const auto z1 = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency / sampleRate);
    const auto z2 = z1 * z1;
    // The leading 1.0 in the denominator is a0, so the five values must already be divided by it.
    // They are widened first to keep the evaluation in double precision.
    const auto h = ((double) c.b0 + (double) c.b1 * z1 + (double) c.b2 * z2) / (1.0 + (double) c.a1 * z1 + (double) c.a2 * z2);
    return decibels (std::abs (h));
}

juce::dsp::ProcessSpec spec (double sampleRate, int channels = 2)
{
    return { sampleRate, 512, (juce::uint32) channels };
}

// Published properties of the cookbook sections: a peak reaches its gain at the centre, a
// Butterworth pass filter is 3.01 dB down at its cutoff, a shelf has half its gain (in dB) at
// its frequency and its full gain on the plateau.
struct ResponseCase
{
    const char* what;
    EQBandValues values;
    // probe is the frequency in Hz where the level is checked. The plateau rows allow 0.1 dB
    // because a shelf only approaches its full gain at a finite distance from its corner.
    double sampleRate, probe, expectedDb, toleranceDb;
};

// -3.0103 dB is half the power, 10 log10 (0.5). The "gain unused" row sets gain 12 and q 8 and
// still expects that level, so a pass filter has to ignore both.
const ResponseCase responseCases[] = {
    { "peak cut at centre",        band (EQFilterType::peak, 1000, -24, 0.6),       44100, 1000,  -24.0,     0.01 },
    { "peak boost at centre",      band (EQFilterType::peak, 3000, 12, 2.0),        48000, 3000,  12.0,      0.01 },
    { "peak far below",            band (EQFilterType::peak, 3000, 12, 2.0),        48000, 40,    0.0,       0.02 },
    { "LPF at cutoff, 20 kHz",     band (EQFilterType::lowPass, 20000, 0, 1),       44100, 20000, -3.0103,   0.01 },
    { "LPF at cutoff, gain unused",band (EQFilterType::lowPass, 1000, 12, 8),       48000, 1000,  -3.0103,   0.01 },
    { "LPF pass band",             band (EQFilterType::lowPass, 1000, 0, 1),        48000, 20,    0.0,       0.01 },
    { "HPF at cutoff",             band (EQFilterType::highPass, 1000, 0, 1),       48000, 1000,  -3.0103,   0.01 },
    { "HPF pass band",             band (EQFilterType::highPass, 1000, 0, 1),       48000, 20000, 0.0,       0.01 },
    { "LShelf plateau",            band (EQFilterType::lowShelf, 200, 12, 0.7071),  48000, 20,    12.0,      0.1 },
    { "LShelf midpoint",           band (EQFilterType::lowShelf, 200, 12, 0.7071),  48000, 200,   6.0,       0.01 },
    { "LShelf top",                band (EQFilterType::lowShelf, 200, 12, 0.7071),  48000, 20000, 0.0,       0.01 },
    { "HShelf plateau",            band (EQFilterType::highShelf, 5000, -9, 0.7071), 48000, 23000, -9.0,     0.1 },
    { "HShelf midpoint",           band (EQFilterType::highShelf, 5000, -9, 0.7071), 48000, 5000,  -4.5,     0.01 },
    { "HShelf bottom",             band (EQFilterType::highShelf, 5000, -9, 0.7071), 48000, 40,    0.0,      0.01 },
};
} // namespace

TEST (EQBandFilter, ResponseMatchesTheKnownPointsOfEachType)
{
    for (const auto& c : responseCases)
    {
        // Settings go in before the rate is known, so prepare has to turn the stored values into
        // coefficients.
        EQBandFilter filter;
        filter.setValues (c.values);
        filter.prepare (spec (c.sampleRate));

        const auto section = computeBandCoefficients (c.values, c.sampleRate);
        EXPECT_NEAR (responseDb (section, c.probe, c.sampleRate), c.expectedDb, c.toleranceDb) << c.what;
        // The coefficient set the response curve reads is the one the audio gets.
        EXPECT_NEAR (decibels (filter.getMagnitudeForFrequency (c.probe)), c.expectedDb, c.toleranceDb) << c.what;
    }
}

TEST (EQBandFilter, FilteredSinesMeasureTheExpectedLevel)
{
    for (const auto& c : responseCases)
    {
        // This drops the four rows probed at 20 or 40 Hz, which the analytic test above still
        // covers.
        if (c.probe < 100.0)
            continue; // settling and whole periods take too long for a fast test

        EQBandFilter filter;
        filter.setValues (c.values);
        filter.prepare (spec (c.sampleRate));

        // One second after a fifth of a second of settling: whole periods of any integer frequency.
        const int settle = (int) (c.sampleRate / 5), window = (int) c.sampleRate;
        juce::AudioBuffer<float> signal (2, settle + window);
        // The channels differ in amplitude, so samples leaking from one into the other would shift
        // a measured level.
        fillSine (signal, 0, c.probe, c.sampleRate, 0.25f);
        fillSine (signal, 1, c.probe, c.sampleRate, 0.1f, 1.0);

        // The input level has to be taken before filtering, since the filter overwrites the
        // signal. Using the same window for input and output cancels the sine's own level out of
        // the ratio.
        const double inLeft = rms (signal.getReadPointer (0, settle), window);
        const double inRight = rms (signal.getReadPointer (1, settle), window);
        runInStretches (signal, [&] (const juce::AudioSourceChannelInfo& b) { filter.process (b); });

        EXPECT_NEAR (decibels (rms (signal.getReadPointer (0, settle), window) / inLeft), c.expectedDb, c.toleranceDb + 0.01) << c.what;
        EXPECT_NEAR (decibels (rms (signal.getReadPointer (1, settle), window) / inRight), c.expectedDb, c.toleranceDb + 0.01) << c.what;
    }
}

TEST (EQBandFilter, MatchesSoxOnTheSameNoise)
{
    if (! soxAvailable())
        GTEST_SKIP() << "sox is not installed";

    struct Case { EQBandValues values; juce::StringArray effect; };
    // The sox arguments follow each effect's own order: equalizer takes frequency, width, gain,
    // while bass and treble take gain first. The pass filters name a width of 0.70710678q, the
    // Butterworth value, although the band has q 1, because the band's q plays no part there.
    const Case cases[] = {
        { band (EQFilterType::peak, 1000, -24, 0.6),        { "equalizer", "1000", "0.6q", "-24" } },
        { band (EQFilterType::peak, 8000, 9, 4),            { "equalizer", "8000", "4q", "9" } },
        { band (EQFilterType::lowPass, 2500, 0, 1),         { "lowpass", "-2", "2500", "0.70710678q" } },
        { band (EQFilterType::highPass, 300, 0, 1),         { "highpass", "-2", "300", "0.70710678q" } },
        { band (EQFilterType::lowShelf, 200, 12, 0.7071),   { "bass", "12", "200", "0.7071q" } },
        { band (EQFilterType::highShelf, 5000, -9, 2.0),    { "treble", "-9", "5000", "2q" } },
    };

    const double sampleRate = 48000.0;
    QuorvinTest::TemporaryFolder folder;
    const auto input = folder.get().getChildFile ("noise.wav");

    // The fixed seed repeats the same noise in each run. At a peak of 0.05, a 12 dB boost (about
    // four times) stays far below full scale.
    juce::Random random (42);
    std::vector<float> noise (24000);
    for (auto& s : noise)
        s = 0.05f * (2.0f * random.nextFloat() - 1.0f);
    ASSERT_TRUE (QuorvinTest::writeWav (input, { noise }, sampleRate, 24));
    const auto written = readWav (input); // the input as sox sees it, after 24-bit quantisation
    ASSERT_EQ (written.size(), 1u);

    for (const auto& c : cases)
    {
        const auto output = folder.get().getChildFile ("filtered.wav");
        // The output is written as 32-bit float so that no second quantisation enters the
        // comparison; the input's 24-bit rounding is shared by both sides.
        juce::StringArray arguments { input.getFullPathName(), "-e", "floating-point", "-b", "32", output.getFullPathName() };
        arguments.addArray (c.effect);
        ASSERT_TRUE (runSox (arguments)) << c.effect.joinIntoString (" ");
        const auto reference = readWav (output);
        ASSERT_EQ (reference.size(), 1u);
        // The samples are compared index by index, so a length change would make the loop below
        // meaningless or read past the end.
        ASSERT_EQ (reference[0].size(), written[0].size());

        EQBandFilter filter;
        filter.setValues (c.values);
        filter.prepare (spec (sampleRate, 1));
        juce::AudioBuffer<float> signal (1, (int) written[0].size());
        signal.copyFrom (0, 0, written[0].data(), signal.getNumSamples());
        runInStretches (signal, [&] (const juce::AudioSourceChannelInfo& b) { filter.process (b); });

        float worst = 0.0f;
        // Comparing samples rather than levels also catches phase and delay errors. The bound of
        // 2e-5 lies about 68 dB below the 0.05 peak of the noise.
        for (int i = 0; i < signal.getNumSamples(); ++i)
            worst = juce::jmax (worst, std::abs (signal.getSample (0, i) - reference[0][(size_t) i]));

        // Single against double precision on a 0.05 signal.
        EXPECT_LT (worst, 2.0e-5f) << c.effect.joinIntoString (" ");
    }
}

TEST (EQBandFilter, HandsOverOnStateAndSettingsAndNeverAllocates)
{
    // The constructor's rate has to give way to the one from prepare. Coefficients left at 44100
    // would put a 1000 Hz centre near 1088 Hz when run at 48000, and the -24 dB check at the end
    // would miss.
    EQBandFilter filter (44100.0);
    filter.prepare (spec (48000.0));

    juce::AudioBuffer<float> buffer (2, 512), original (2, 512);
    fillSine (original, 0, 1000, 48000, 0.5f);
    fillSine (original, 1, 3000, 48000, 0.5f);

    // A fresh band is a flat peak: nothing changes.
    buffer.makeCopyOf (original);
    // The detector is armed around the process call alone, so the buffers set up before it do not
    // count.
    QuorvinTest::AllocationDetector::arm();
    filter.process ({ &buffer, 0, 512 });
    EXPECT_EQ (QuorvinTest::AllocationDetector::disarm(), 0);
    for (int i = 0; i < 512; ++i)
        ASSERT_NEAR (buffer.getSample (0, i), original.getSample (0, i), 1e-6f);

    auto values = band (EQFilterType::peak, 1000, -24, 0.6);
    values.on = false;
    filter.setValues (values);
    buffer.makeCopyOf (original);
    filter.process ({ &buffer, 0, 512 });
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (buffer.getSample (0, i), original.getSample (0, i)) << "a band that is off leaves the block alone";

    values.on = true;
    filter.setValues (values);
    juce::AudioBuffer<float> sine (2, 48000);
    fillSine (sine, 0, 1000, 48000, 0.5f);
    fillSine (sine, 1, 1000, 48000, 0.5f);
    EXPECT_EQ (runCountingAllocations (sine, [&] (const juce::AudioSourceChannelInfo& b) { filter.process (b); }), 0);
    // The first 9600 samples (0.2 s) are left out as settling; the remaining 38400 hold 800 whole
    // periods of 48 samples. The reference is the rms of a 0.5 sine, about 0.354.
    EXPECT_NEAR (decibels (rms (sine.getReadPointer (1, 9600), 38400) / (0.5 / std::sqrt (2.0))), -24.0, 0.02);
}

TEST (EQBandFilter, ChannelsWithoutAFilterStayAsTheyAre)
{
    EQBandFilter filter;
    filter.setValues (band (EQFilterType::highPass, 5000, 0, 1));
    // Prepared for one channel but given two: the second has no filter state and must be passed
    // over, not indexed.
    filter.prepare (spec (48000.0, 1));

    juce::AudioBuffer<float> buffer (2, 256);
    fillSine (buffer, 0, 100, 48000, 0.5f);
    fillSine (buffer, 1, 100, 48000, 0.5f);
    filter.process ({ &buffer, 0, 256 });

    // 100 Hz lies far below the 5000 Hz cutoff, where a second-order high-pass leaves roughly
    // (100/5000)^2 = 0.0004 of the amplitude. The looser bound leaves room for the onset.
    EXPECT_LT (rms (buffer.getReadPointer (0), 256), 0.05);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (buffer.getSample (1, i), 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 100 * i / 48000.0));
}

TEST (EQBandFilter, WithoutARateNothingIsComputedAndPrepareUsesTheNewRate)
{
    // No rate is passed here, so the response has to read as a neutral 1.0 although a low-pass is
    // already set.
    EQBandFilter filter;
    filter.setValues (band (EQFilterType::lowPass, 1000, 0, 1));
    EXPECT_DOUBLE_EQ (filter.getMagnitudeForFrequency (1000), 1.0);

    // One filter goes through the three rates in turn. Coefficients kept from 44100 would move the
    // cutoff to about 2177 Hz at 96000, so each prepare has to compute them again.
    for (const double rate : { 44100.0, 96000.0, 22050.0 })
    {
        filter.prepare (spec (rate));
        EXPECT_NEAR (decibels (filter.getMagnitudeForFrequency (1000)), -3.0103, 0.01) << rate;
    }
}

TEST (EQBandFilter, StaysStableWithTheTopFrequencyAboveHalfTheRate)
{
    for (const int type : { 1, 2, 3, 4, 5 })
    {
        // 20000 Hz is above the 16000 Hz limit of this rate, and q 25 with 12 dB makes the case
        // harsher still.
        const auto values = band (type, 20000, 12, 25);
        const auto c = computeBandCoefficients (values, 32000.0);
        // Both poles inside the unit circle (the stability triangle).
        EXPECT_LT (std::abs (c.a2), 1.0f) << type;
        // The second side of the triangle: with a2 = 0.5, for example, a1 has to stay between -1.5
        // and 1.5.
        EXPECT_LT (std::abs (c.a1), 1.0f + c.a2) << type;

        EQBandFilter filter;
        filter.setValues (values);
        filter.prepare (spec (32000.0, 1));
        juce::AudioBuffer<float> noise (1, 32000);
        juce::Random random (type);
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (0, i, random.nextFloat() - 0.5f);
        filter.process ({ &noise, 0, noise.getNumSamples() });
        // The input stays within 0.5, so ordinary ringing passes and a response that keeps growing
        // over the 32000 samples fails.
        EXPECT_LT (noise.getMagnitude (0, 0, noise.getNumSamples()), 100.0f) << type;
    }
}
