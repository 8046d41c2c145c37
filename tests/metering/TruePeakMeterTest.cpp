/*
 * Checks TruePeakMeter against known levels and against juce::dsp::Oversampling. A meter is
 * prepared with channel count, rate and block size, fed through process, then read:
 * channelLevelsDb follows the latest block, while maxLevelDb holds the highest reading until
 * reset. A sudden start or jump makes an interpolator ring, so some tests let that pass and reset
 * before they read the maximum. At the end of a signal, flush measures what the filters still hold
 * back.
 */
#include "metering/TruePeakMeter.h"
#include "metering/MeteringTestSignals.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvin;
using namespace QuorvinTest;

namespace
{
/** Largest true peak of the signal after a 20 ms fade-in has passed (an abrupt start
    overshoots any interpolator). */
float truePeakAfterFadeIn (StereoSignal signal, int blockSize)
{
    // The ramp itself lasts 10 ms, 480 samples at 48 kHz; the meter is reset later, once 20 ms
    // have passed. The signal comes by value, so the caller's stays unfaded for its next block
    // size.
    const int fade = (int) (0.01 * signal.sampleRate);

    for (int i = 0; i < fade; ++i)
    {
        const auto g = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / fade));
        signal.left[(size_t) i] *= g;
        signal.right[(size_t) i] *= g;
    }

    TruePeakMeter meter;
    meter.prepare (2, signal.sampleRate, 512);
    const auto settle = (int64_t) (0.02 * signal.sampleRate);
    bool settled = false;

    feedInBlocks (signal, blockSize, [&] (const auto& block) { meter.process (block); },
                  [&] (int64_t done)
                  {
                      // At 48 kHz settle is 960 samples, so blocks of 512 reset after 1024 and
                      // blocks of 2000 after 2000. Without the flag, later blocks would reset too
                      // and throw away the maximum returned below.
                      if (! settled && done >= settle)
                      {
                          meter.reset();
                          settled = true;
                      }
                  });

    return meter.maxLevelDb;
}
} // namespace

// EBU Tech 3341 true-peak cases: sines at 48 kHz whose samples miss the crest by the most.
TEST (TruePeakMeter, MeetsTech3341CasesFifteenToNineteen)
{
    struct Case { int number; double frequency; double phase; double peakDb; float expected; };
    // At 12 kHz there are four samples per cycle. From 45 degrees they land at 0.707 of the crest,
    // 3 dB low, so in case 19 the samples stay near 0 dBFS while the true peak is +3.
    const Case cases[] = {
        { 15, 12000.0, 0.0, -6.0206, -6.0f },
        { 16, 12000.0, 45.0, -6.0206, -6.0f },
        { 17, 8000.0, 60.0, -6.0206, -6.0f },
        { 18, 6000.0, 67.5, -6.0206, -6.0f },
        { 19, 12000.0, 45.0, 3.0, 3.0f },
    };

    for (const auto& c : cases)
    {
        const auto signal = makeSteppedSine (48000.0, c.frequency, { { 1.0, c.peakDb } }, c.phase);

        // One sample, the prepared 512 and more than prepared: the way the signal is cut up must
        // not move the reading out of tolerance.
        for (const int blockSize : { 1, 512, 2000 })
        {
            const float tp = truePeakAfterFadeIn (signal, blockSize);
            EXPECT_LE (tp, c.expected + 0.2f) << "case " << c.number << ", blocks of " << blockSize;
            EXPECT_GE (tp, c.expected - 0.4f) << "case " << c.number << ", blocks of " << blockSize;
        }
    }
}

TEST (TruePeakMeter, OversamplingFactorFollowsTheRate)
{
    struct Case { double rate; int factor; };
    // The switch lies between 88.2 and 96 kHz, so both sides of it are listed.
    const Case cases[] = { { 44100.0, 4 }, { 48000.0, 4 }, { 88200.0, 4 }, { 96000.0, 2 }, { 192000.0, 2 } };

    for (const auto& c : cases)
    {
        TruePeakMeter meter;
        meter.prepare (2, c.rate, 256);
        EXPECT_EQ (meter.getOversamplingFactor(), c.factor) << c.rate;
    }
}

TEST (TruePeakMeter, SilenceNegativeExcursionsAndMonoBlocks)
{
    TruePeakMeter meter;
    meter.prepare (2, 48000.0, 512);
    juce::AudioBuffer<float> stereo (2, 512);
    stereo.clear();
    meter.process (juce::AudioSourceChannelInfo (&stereo, 0, 512));
    EXPECT_EQ (meter.maxLevelDb, -100.0f);
    EXPECT_EQ (meter.channelLevelsDb[0], -100.0f);

    // Negative samples count: a constant -0.5 reads -6.02 once the interpolator has settled.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (stereo.getWritePointer (ch), -0.5f, 512);

    // Channel levels are checked here, not the maximum, which may still hold the overshoot of the
    // step from 0 to -0.5.
    for (int i = 0; i < 4; ++i)
        meter.process (juce::AudioSourceChannelInfo (&stereo, 0, 512));

    EXPECT_NEAR (meter.channelLevelsDb[0], -6.02, 0.01);
    EXPECT_NEAR (meter.channelLevelsDb[1], -6.02, 0.01);

    // Then a quiet mono block: the second channel reads nothing, the loud past leaves no trace.
    meter.reset();
    juce::AudioBuffer<float> mono (1, 512);

    for (int i = 0; i < 512; ++i)
        mono.setSample (0, i, 0.01f * (float) std::sin (0.05 * i));

    for (int i = 0; i < 8; ++i)
    {
        meter.process (juce::AudioSourceChannelInfo (&mono, 0, 512));

        // The six blocks after this reset set the maximum, so it must match the sine's own 0.01,
        // which is -40 dB.
        if (i == 1)
            meter.reset(); // after the step from -0.5 has rung out
    }

    EXPECT_NEAR (meter.channelLevelsDb[0], -40.0, 0.2);
    EXPECT_EQ (meter.channelLevelsDb[1], -100.0f);
    EXPECT_NEAR (meter.maxLevelDb, -40.0, 0.2);
}

TEST (TruePeakMeter, MaximumHoldsAndLongBlocksGoThroughInPieces)
{
    TruePeakMeter meter;
    meter.prepare (2, 44100.0, 64);
    // At 440 Hz, 0.2 s is 88 whole cycles, so the level drops at a zero crossing and no jump
    // raises the maximum.
    const auto loud = makeSteppedSine (44100.0, 440.0, { { 0.2, -3.0 }, { 0.2, -30.0 } });

    int64_t allocations = 0;
    feedInBlocks (loud, 1000, [&] (const auto& block)
    {
        // Armed around process alone, so that allocations by the feeder do not count.
        AllocationDetector::arm();
        meter.process (block);
        allocations += AllocationDetector::disarm();
    });
    EXPECT_EQ (allocations, 0);

    EXPECT_NEAR (meter.maxLevelDb, -3.0, 0.05);
    // The last block is 640 samples from the -30 dB part, so the channel level has moved on while
    // the maximum stays.
    EXPECT_NEAR (meter.channelLevelsDb[0], -30.0, 0.05);
}

// The interpolation is the framework's maximum-quality half-band oversampler: the same readings
// as juce::dsp::Oversampling gives, block by block, for noise at 4x and at 2x.
TEST (TruePeakMeter, ReadsWhatTheFrameworksOversamplerReads)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        TruePeakMeter meter;
        meter.prepare (2, rate, 512);
        // The second argument is an exponent of two: 2 gives 4x and 1 gives 2x. It must match the
        // meter's own factor at each rate.
        juce::dsp::Oversampling<float> reference (2, rate < 96000.0 ? 2 : 1,
                                                  juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false);
        reference.initProcessing (512);

        juce::Random random (42);
        juce::AudioBuffer<float> buffer (2, 300);
        float worst = 0.0f;

        for (int b = 0; b < 200; ++b)
        {
            // Gains of 0.9 and 0.1 lie about 19 dB apart, so swapped channels would show.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 300; ++i)
                    buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * (ch == 0 ? 0.9f : 0.1f));

            meter.process (juce::AudioSourceChannelInfo (&buffer, 0, 300));
            const auto up = reference.processSamplesUp (juce::dsp::AudioBlock<const float> (buffer));

            for (size_t ch = 0; ch < 2; ++ch)
            {
                const auto r = juce::FloatVectorOperations::findMinAndMax (up.getChannelPointer (ch), (int) up.getNumSamples());
                const float expected = magnitudeToDb (juce::jmax (std::abs (r.getStart()), std::abs (r.getEnd())));
                worst = juce::jmax (worst, std::abs (meter.channelLevelsDb[ch] - expected));
            }
        }

        EXPECT_LT (worst, 0.001f) << rate;
    }
}

// The interpolators hold the last samples back; at the end of a signal they must still be
// measured, as if silence followed. And no reading is ever below the samples' own peak.
TEST (TruePeakMeter, FlushMeasuresTheSamplesStillInTheFilters)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // The burst covers spikeAt - 16 to spikeAt + 15. At 496 it ends exactly on sample 511; at
        // 507 and 511 its tail is cut off by the block's end, and at 300 it lies well inside.
        for (const int spikeAt : { 511, 507, 496, 300 })
        {
            // A band-limited burst: a 12 kHz sine under a short Hann window, crest near spikeAt.
            juce::AudioBuffer<float> block (2, 512);
            block.clear();

            for (int i = 0; i < 32; ++i)
            {
                const int at = spikeAt - 16 + i;
                const double w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (i + 0.5) / 32.0);
                const auto v = (float) (0.89 * w * std::sin (juce::MathConstants<double>::twoPi * 12000.0 * at / rate + 0.8));

                if (at >= 0 && at < 512)
                    block.setSample (0, at, v);
            }

            TruePeakMeter flushed, padded;
            flushed.prepare (2, rate, 512);
            padded.prepare (2, rate, 512);
            const juce::AudioSourceChannelInfo info (&block, 0, 512);
            flushed.process (info);
            flushed.flush();

            // The padded meter is the reference: real silence pushes the held samples out of its
            // filters, and flush must reach the same maximum.
            juce::AudioBuffer<float> silence (2, 512);
            silence.clear();
            padded.process (info);
            padded.process (juce::AudioSourceChannelInfo (&silence, 0, 512));

            const float samplePeak = magnitudeToDb (block.getMagnitude (0, 0, 512));
            EXPECT_NEAR (flushed.maxLevelDb, padded.maxLevelDb, 0.001f) << rate << " Hz, crest at " << spikeAt;
            EXPECT_GE (flushed.maxLevelDb, samplePeak) << rate << " Hz, crest at " << spikeAt;
            EXPECT_EQ (flushed.channelLevelsDb[1], -100.0f);
        }
    }
}

