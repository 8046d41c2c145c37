/*
 * Checks the mono processor's arithmetic and filtering directly, without a panel. A test sets the
 * parameters, prepares the processor, runs a known signal through it in place and compares the
 * result with a copy taken beforehand. Plain and Mid/Side modes are compared sample by sample,
 * while the crossover is mostly judged by level, since its filters shift phase. Other tests cover
 * bypass, loud input, long blocks and parameter changes between blocks.
 */
#include "effects/MonoProcessor.h"

#include "EffectsTestSupport.h"
#include "support/TestSupport.h"

using namespace Quorvin;
using namespace EffectsTest;

namespace
{
juce::dsp::ProcessSpec spec (double sampleRate = 48000.0, int channels = 2)
{
    return { sampleRate, 512, (juce::uint32) channels };
}

// Builds an enabled crossover setup with both solos off by default, so a test names just the band
// it wants to hear alone.
MonoParameters crossover (double frequency, bool soloLow = false, bool soloHigh = false)
{
    MonoParameters p;
    p.on = true;
    p.xOver = true;
    p.xOverFrequency = frequency;
    p.soloLow = soloLow;
    p.soloHigh = soloHigh;
    return p;
}

// Overwrites the signal with the processed result and returns the helper's allocation count. Tests
// that expect 0 hold the processor to allocating nothing while it renders.
int64_t runMono (MonoProcessor& mono, juce::AudioBuffer<float>& signal)
{
    return runCountingAllocations (signal, [&] (const juce::AudioSourceChannelInfo& block) { mono.processBlock (block); });
}

MonoParameters plainMono()
{
    MonoParameters p;
    p.on = true;
    return p;
}

// The random value lies in 0 to 1 and is mapped to -amplitude to +amplitude. The fixed seed gives
// the same noise on every run, so a failing sample index can be reproduced.
void fillNoise (juce::AudioBuffer<float>& buffer, float amplitude, int seed)
{
    juce::Random random (seed);
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
}

// Compares RMS levels from sample `from` on, which leaves out the filters' settling time. The
// input channel must not be silent, because its RMS is the divisor; that is why input and output
// channels are chosen separately.
double levelDb (const juce::AudioBuffer<float>& out, int channel, const juce::AudioBuffer<float>& in, int inChannel, int from)
{
    const int n = out.getNumSamples() - from;
    return decibels (rms (out.getReadPointer (channel, from), n) / rms (in.getReadPointer (inChannel, from), n));
}
} // namespace

TEST (MonoProcessor, OffOrSingleChannelBlocksPassUnchanged)
{
    // Three separate reasons to leave audio alone: switched off, a one-channel buffer, and a
    // processor prepared for one channel. The crossover is configured in each case, so any
    // processing that did run would change the noise and fail the exact comparison.
    struct Case { bool on; int preparedChannels, bufferChannels; };
    const Case cases[] = { { false, 2, 2 }, { true, 2, 1 }, { true, 1, 2 } };

    for (const auto& c : cases)
    {
        MonoProcessor mono;
        auto p = crossover (500.0);
        p.on = c.on;
        mono.setParameters (p);
        mono.prepare (spec (48000.0, c.preparedChannels));

        juce::AudioBuffer<float> signal (c.bufferChannels, 2000), original;
        fillNoise (signal, 0.5f, 1);
        original.makeCopyOf (signal);
        runMono (mono, signal);

        for (int channel = 0; channel < c.bufferChannels; ++channel)
            for (int i = 0; i < 2000; ++i)
                ASSERT_EQ (signal.getSample (channel, i), original.getSample (channel, i)) << c.on << " " << c.bufferChannels;
    }
}

TEST (MonoProcessor, PlainModeGivesTheMeanOnEveryChannel)
{
    MonoProcessor mono;
    auto p = plainMono();
    mono.setParameters (p);
    mono.prepare (spec());

    juce::AudioBuffer<float> signal (2, 3000), original;
    fillNoise (signal, 1.0f, 2);
    // Fixes the first frame at 1 and 0, so its mean is 0.5 from the very first sample, with no
    // fade-in allowed.
    signal.setSample (0, 0, 1.0f);
    signal.setSample (1, 0, 0.0f);
    original.makeCopyOf (signal);
    EXPECT_EQ (runMono (mono, signal), 0);

    EXPECT_FLOAT_EQ (signal.getSample (0, 0), 0.5f);
    EXPECT_FLOAT_EQ (signal.getSample (1, 0), 0.5f);
    for (int i = 0; i < 3000; ++i)
    {
        const float mean = 0.5f * (original.getSample (0, i) + original.getSample (1, i));
        ASSERT_NEAR (signal.getSample (0, i), mean, 1e-6f) << i;
        // The mean may differ by rounding, but both channels must hold the identical value.
        ASSERT_EQ (signal.getSample (1, i), signal.getSample (0, i)) << i;
    }
}

TEST (MonoProcessor, MidSideRebuildsStereoFromGainedParts)
{
    // The coefficients follow from M = (L + R) / 2, S = (L - R) / 2, L' = M + S and R' = M - S,
    // with the gains applied to M and S. Mid solo at gain 0.5 drops S, so both sides become 0.5 M,
    // which is 0.25 L + 0.25 R. The side gain of 1 in that row has no effect.
    struct Case { float midGain, sideGain; bool midSolo, sideSolo; float ll, lr, rl, rr; }; // L' = ll L + lr R, R' = rl L + rr R
    const Case cases[] = {
        { 1.0f, 1.0f, false, false,  1.0f, 0.0f,   0.0f, 1.0f },
        { 0.0f, 1.0f, false, false,  0.5f, -0.5f,  -0.5f, 0.5f },
        { 1.0f, 0.0f, false, false,  0.5f, 0.5f,   0.5f, 0.5f },
        { 0.5f, 0.5f, false, false,  0.5f, 0.0f,   0.0f, 0.5f },
        { 0.5f, 1.0f, true, false,   0.25f, 0.25f, 0.25f, 0.25f },
        { 1.0f, 0.25f, false, true,  0.125f, -0.125f, -0.125f, 0.125f },
    };

    for (const auto& c : cases)
    {
        MonoProcessor mono;
        auto p = plainMono();
        p.midSide = true;
        p.midGain = c.midGain;
        p.sideGain = c.sideGain;
        p.midSolo = c.midSolo;
        p.sideSolo = c.sideSolo;
        mono.setParameters (p);
        mono.prepare (spec());

        juce::AudioBuffer<float> signal (2, 2000), original;
        fillNoise (signal, 1.0f, 3);
        original.makeCopyOf (signal);
        EXPECT_EQ (runMono (mono, signal), 0);

        for (int i = 0; i < 2000; ++i)
        {
            const float l = original.getSample (0, i), r = original.getSample (1, i);
            ASSERT_NEAR (signal.getSample (0, i), c.ll * l + c.lr * r, 1e-6f) << c.midGain << "/" << c.sideGain << " at " << i;
            ASSERT_NEAR (signal.getSample (1, i), c.rl * l + c.rr * r, 1e-6f) << c.midGain << "/" << c.sideGain << " at " << i;
        }
    }
}

TEST (MonoProcessor, CrossoverBandsSumToAFlatResponse)
{
    const double rate = 48000.0;

    // The frequencies lie below, at and above the 300 Hz crossover. Both channels carry the same
    // sine, so folding the lows to their mean costs no level and any deviation comes from the way
    // the bands add up.
    for (const double frequency : { 30.0, 150.0, 300.0, 600.0, 3000.0, 15000.0 })
    {
        MonoProcessor mono;
        mono.setParameters (crossover (300.0));
        mono.prepare (spec (rate));

        juce::AudioBuffer<float> signal (2, 48000 + 9600), original;
        fillSine (signal, 0, frequency, rate, 0.25f);
        fillSine (signal, 1, frequency, rate, 0.25f);
        original.makeCopyOf (signal);
        EXPECT_EQ (runMono (mono, signal), 0);

        EXPECT_NEAR (levelDb (signal, 0, original, 0, 9600), 0.0, 0.01) << frequency;
        EXPECT_NEAR (levelDb (signal, 1, original, 1, 9600), 0.0, 0.01) << frequency;
    }
}

TEST (MonoProcessor, CrossoverFoldsLowsToMonoAndKeepsHighsStereo)
{
    // The sine on the left only; the right is silent. Linkwitz-Riley bands are 6.02 dB down
    // at the crossover; the low band is the mean of both sides, 6.02 dB below the left.
    struct Case { double frequency, cutoff; bool soloLow, soloHigh; double leftDb, rightDb; };
    // At 1000 Hz with a 1000 Hz cutoff, low solo loses 6.02 dB to the filter and 6.02 dB to the
    // mean, hence -12.04. A rightDb of -200 marks a channel expected to be nearly silent, not a
    // level to match.
    const Case cases[] = {
        { 50.0, 2000.0, false, false,   -6.02, -6.02 },
        { 50.0, 2000.0, true, false,    -6.02, -6.02 },
        { 10000.0, 100.0, false, false, 0.0, -200.0 },
        { 10000.0, 100.0, false, true,  0.0, -200.0 },
        { 1000.0, 1000.0, true, false,  -12.04, -12.04 },
        { 1000.0, 1000.0, false, true,  -6.02, -200.0 },
    };

    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        MonoProcessor mono;
        mono.setParameters (crossover (c.cutoff, c.soloLow, c.soloHigh));
        mono.prepare (spec (rate));

        juce::AudioBuffer<float> signal (2, 48000 + 9600), original;
        fillSine (signal, 0, c.frequency, rate, 0.25f);
        signal.clear (1, 0, signal.getNumSamples());
        original.makeCopyOf (signal);
        runMono (mono, signal);

        const auto label = juce::String (c.frequency) + " Hz, cutoff " + juce::String (c.cutoff) + (c.soloLow ? " low" : "") + (c.soloHigh ? " high" : "");
        // Skipping 9600 samples drops the first 0.2 s. Both outputs are measured against the left
        // input, since the right input is silent and could not serve as a divisor.
        EXPECT_NEAR (levelDb (signal, 0, original, 0, 9600), c.leftDb, 0.05) << label;
        // Filter slopes leave a trace of the other band, so a silent side only has to be more than
        // 40 dB down.
        if (c.rightDb < -100.0)
            EXPECT_LT (levelDb (signal, 1, original, 0, 9600), -40.0) << label;
        else
            EXPECT_NEAR (levelDb (signal, 1, original, 0, 9600), c.rightDb, 0.05) << label;
    }
}

TEST (MonoProcessor, LowSoloIsExactlyTheLowPassedMeanAndLoudInputStaysInRange)
{
    MonoProcessor mono;
    mono.setParameters (crossover (250.0, true, false));
    mono.prepare (spec());

    juce::AudioBuffer<float> signal (2, 20000), original;
    fillNoise (signal, 0.2f, 4);
    original.makeCopyOf (signal);
    runMono (mono, signal);

    // JUCE's filter run here on the mean: the tool adds no gain of its own below full scale.
    juce::dsp::LinkwitzRileyFilter<float> reference;
    reference.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    reference.prepare (spec());
    reference.setCutoffFrequency (250.0f);
    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        // One filter channel is enough for the reference, because the low band is already mono
        // when it is filtered.
        const float expected = reference.processSample (0, 0.5f * (original.getSample (0, i) + original.getSample (1, i)));
        ASSERT_NEAR (signal.getSample (0, i), expected, 1e-6f) << i;
        ASSERT_EQ (signal.getSample (1, i), signal.getSample (0, i)) << i;
    }

    // Noise of up to 4.0 goes well beyond full scale, yet no output sample may exceed 1.0 in any
    // solo state. Together with the quiet comparison above, this means the range is enforced
    // without altering signals that already fit.
    for (const auto& parameters : { crossover (250.0), crossover (250.0, true, false), crossover (250.0, false, true) })
    {
        MonoProcessor loud;
        loud.setParameters (parameters);
        loud.prepare (spec());
        juce::AudioBuffer<float> noise (2, 20000);
        fillNoise (noise, 4.0f, 5);
        runMono (loud, noise);
        EXPECT_LE (noise.getMagnitude (0, noise.getNumSamples()), 1.0f);
    }
}

TEST (MonoProcessor, StretchesLongerThanThePreparedBlockAreProcessedWhole)
{
    // Renders the same seeded noise in steps of the given size. With 1500 the last step is 1096
    // samples, which jmin cuts so that it ends at the buffer's end.
    auto render = [] (int blockSize)
    {
        MonoProcessor mono;
        mono.setParameters (crossover (400.0));
        mono.prepare (spec());
        juce::AudioBuffer<float> signal (2, 4096);
        fillNoise (signal, 0.3f, 6);
        for (int start = 0; start < 4096; start += blockSize)
            mono.processBlock ({ &signal, start, juce::jmin (blockSize, 4096 - start) });
        return signal;
    };

    // 1500 is almost three times the 512 samples announced in prepare. Exact equality shows that
    // the filter state carries on unbroken however the signal is divided.
    const auto inPreparedBlocks = render (512);
    const auto inLongBlocks = render (1500);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (inLongBlocks.getSample (channel, i), inPreparedBlocks.getSample (channel, i)) << i;
}

TEST (MonoProcessor, NewSettingsApplyFromTheNextBlock)
{
    MonoProcessor mono;
    auto p = plainMono();
    mono.setParameters (p);
    mono.prepare (spec());

    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    juce::FloatVectorOperations::fill (block.getWritePointer (0), 1.0f, 64);
    mono.processBlock ({ &block, 0, 64 });
    EXPECT_FLOAT_EQ (block.getSample (1, 10), 0.5f);

    p.on = false;
    // Parameters change here without another prepare, which must be enough for the following
    // block.
    mono.setParameters (p);
    // The first run overwrote the block with 0.5 on both sides, so the input is restored.
    // Otherwise a bypassed processor would return 0.5 on the right and look as if it were still
    // on.
    block.clear();
    juce::FloatVectorOperations::fill (block.getWritePointer (0), 1.0f, 64);
    mono.processBlock ({ &block, 0, 64 });
    EXPECT_FLOAT_EQ (block.getSample (1, 10), 0.0f);
}
