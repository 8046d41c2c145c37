/*
 * Tests a limiter from its parts upward: the sliding maximum and the moving averages against plain
 * recomputation, then sizes, delay, ceiling and release, and last the reading for the display and
 * use from two threads. The usual path is to set parameters, prepare for a sample rate, run a
 * signal and measure the output, allowing for the look-ahead delay. Long signals go through
 * runLimiter in uneven stretches, so results must not depend on block boundaries. Tests that care
 * which block a peak falls in call processBlock themselves.
 */
#include "effects/LimiterProcessor.h"

#include "EffectsTestSupport.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <deque>
#include <numeric>
#include <thread>

using namespace Quorvin;
using namespace EffectsTest;

namespace
{
// The block size of 512 matches the longest stretch runInStretches hands out, so no call exceeds
// what was prepared for.
juce::dsp::ProcessSpec spec (double sampleRate, int channels = 2)
{
    return { sampleRate, 512, (juce::uint32) channels };
}

// The arguments are ordered by how often tests vary them, which differs from the order in
// LimiterParameters: there the input gain comes before the threshold. All four are doubles, so a
// swapped pair would still compile.
LimiterParameters limiterOn (double thresholdDb = 0.0, double releaseMs = 40.0, double inputDb = 0.0, double outputDb = 0.0)
{
    return { true, inputDb, thresholdDb, releaseMs, outputDb };
}

// Returns the number of heap allocations made inside processBlock, which tests compare with 0. The
// signal is replaced by the output.
int64_t runLimiter (LimiterProcessor& limiter, juce::AudioBuffer<float>& signal)
{
    return runCountingAllocations (signal, [&] (const juce::AudioSourceChannelInfo& block) { limiter.processBlock (block); });
}
} // namespace

TEST (SlidingMaxWindow, IsTheExactMaximumOfTheLastValues)
{
    juce::Random random (7);

    for (const int length : { 1, 2, 3, 7, 64, 881 })
    {
        SlidingMaxWindow window;
        window.resize (length);
        // Before the first push there is no value to report, and the lowest double stands in so
        // that whatever comes first becomes the maximum.
        EXPECT_EQ (window.getMaximum(), std::numeric_limits<double>::lowest());

        std::deque<double> last;
        for (int i = 0; i < 5000; ++i)
        {
            // Runs of falling and rising values, and repeats, as the gains of a limiter make them.
            const double value = (i / 300) % 2 == 0 ? -(double) (i % 300) : random.nextDouble() * 4.0 - 2.0;
            window.push (value);
            window.advance();
            last.push_back (value);
            // Until the window has filled, the reference holds fewer values, so the early maxima
            // are checked over just what has been pushed.
            if ((int) last.size() > length)
                last.pop_front();

            ASSERT_EQ (window.getMaximum(), *std::max_element (last.begin(), last.end())) << length << " at " << i;
        }
    }
}

TEST (MovingAverage, IsThePlainMeanAndStartsFromItsResetValue)
{
    juce::Random random (3);

    for (const int length : { 1, 2, 90, 257 })
    {
        MovingAverageFilter filter;
        filter.setLength (length);
        filter.reset (0.25);

        // Seeded like the filter: after reset (0.25) the average behaves as if 0.25 had been
        // coming in all along, so the first outputs are compared too.
        std::deque<double> last ((size_t) length, 0.25);
        double worst = 0.0;
        for (int i = 0; i < 60000; ++i)
        {
            const double input = random.nextDouble();
            // The new input joins the reference before the comparison because process returns a
            // mean that already includes it.
            last.push_back (input);
            last.pop_front();
            const double mean = std::accumulate (last.begin(), last.end(), 0.0) / length;
            worst = std::max (worst, std::abs (filter.process (input) - mean));
        }
        EXPECT_LT (worst, 1e-12) << length; // no drift over a long run
    }
}

TEST (MovingAverage, CascadeImpulseSpansExactlyTheTotalLength)
{
    const std::vector<double> ratios { 0.404078562416, 0.334851475794, 0.261069961789 };

    for (const int total : { 1, 2, 3, 220, 240, 1000 })
    {
        MovingAverageCascade cascade;
        // Averages of lengths a, b and c in series answer an impulse with a + b + c - 2 samples.
        // For a total of 220 the stages 90, 74 and 58 sum to 222 and give exactly that.
        cascade.build (ratios, total);
        cascade.reset (0.0);

        int lastNonZero = -1;
        double area = 0.0;
        // Runs 50 samples past the expected end so that a response that is too long shows up as
        // well.
        for (int i = 0; i < total + 50; ++i)
        {
            const double out = cascade.process (i == 0 ? 1.0 : 0.0);
            area += out;
            // The limit sits between rounding residue and the true last value. With a total of
            // 1000 that value is 1 / (a * b * c), near 3e-8, still far above 1e-12.
            if (std::abs (out) > 1e-12)
                lastNonZero = i;
        }
        EXPECT_EQ (lastNonZero + 1, total) << total;
        EXPECT_NEAR (area, 1.0, 1e-9) << "unity gain at DC, " << total;
    }
}

TEST (LookaheadLimiter, SizesFollowTheSampleRate)
{
    struct Case { double rate; int attack, window, stage0, stage1, stage2, ring; double releaseSamples; };
    // At 48 kHz the look-ahead of 240 samples is 5 ms, the window of 960 is 20 ms and the release
    // of 1920 is 40 ms. The ring of 256 is the first power of two that holds either look-ahead.
    // Stage lengths sum to the look-ahead plus 2, as 98 + 81 + 63 = 242.
    const Case cases[] = {
        { 44100.0, 220, 881, 90, 74, 58, 256, 1764.0 },
        { 48000.0, 240, 960, 98, 81, 63, 256, 1920.0 },
    };

    for (const auto& c : cases)
    {
        LookaheadLimiter limiter;
        limiter.prepare (spec (c.rate));
        EXPECT_EQ (limiter.getAttackSamples(), c.attack);
        EXPECT_EQ (limiter.getWindowLength(), c.window);
        ASSERT_EQ (limiter.getSmoother().getNumStages(), 3);
        EXPECT_EQ (limiter.getSmoother().getStageLength (0), c.stage0);
        EXPECT_EQ (limiter.getSmoother().getStageLength (1), c.stage1);
        EXPECT_EQ (limiter.getSmoother().getStageLength (2), c.stage2);
        EXPECT_EQ (limiter.getDelayRingSize(), c.ring);
        // No parameters were set, so this also pins the 40 ms default: 40 * 44.1 = 1764 samples.
        EXPECT_DOUBLE_EQ (limiter.getReleaseCoefficient(), 1.0 / (c.releaseSamples + 1.0));
    }
}

TEST (LookaheadLimiter, QuietSignalIsOnlyDelayedByTheLookAhead)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        LimiterProcessor limiter;
        limiter.setParameters (limiterOn());
        limiter.prepare (spec (rate));
        const int delay = limiter.getLimiter().getAttackSamples();

        juce::AudioBuffer<float> signal (2, 6000), original;
        juce::Random random (11);
        // Peaks stay below 0.99, under the 0 dB threshold, so the gain has to remain at 1 and any
        // difference beyond the delay is an error of the limiter.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                signal.setSample (channel, i, 0.99f * (2.0f * random.nextFloat() - 1.0f));
        original.makeCopyOf (signal);

        EXPECT_EQ (runLimiter (limiter, signal), 0);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                ASSERT_NEAR (signal.getSample (channel, i), i < delay ? 0.0f : original.getSample (channel, i - delay), 1e-6f)
                    << rate << " channel " << channel << " sample " << i;
    }
}

TEST (LookaheadLimiter, SinglePeakLeavesAtTheThresholdOneLookAheadLater)
{
    struct Case { double rate; float peak; float expected; };
    const Case cases[] = { { 44100.0, -2.0f, -1.0f }, { 44100.0, 2.0f, 1.0f }, { 48000.0, -2.0f, -1.0f }, { 48000.0, 2.0f, 1.0f } };

    for (const auto& c : cases)
    {
        LimiterProcessor limiter;
        limiter.setParameters (limiterOn());
        limiter.prepare (spec (c.rate, 1));
        const int delay = limiter.getLimiter().getAttackSamples();

        juce::AudioBuffer<float> signal (1, 2000);
        signal.clear();
        signal.setSample (0, 100, c.peak);
        runLimiter (limiter, signal);

        // The peak of 2.0 needs a gain of 0.5 and keeps its sign. At 44.1 kHz it enters at sample
        // 100 and leaves at 320.
        EXPECT_NEAR (signal.getSample (0, 100 + delay), c.expected, 1e-6f) << c.rate << " " << c.peak;
        EXPECT_NEAR (signal.getMagnitude (0, 0, 2000), 1.0f, 1e-6f);
    }
}

TEST (LookaheadLimiter, OutputNeverExceedsTheThresholdTimesTheOutputGain)
{
    struct Case { double thresholdDb, inputDb, outputDb; };
    const Case cases[] = { { 0.0, 0.0, 0.0 }, { -6.0, 0.0, 0.0 }, { -24.0, 12.0, 0.0 }, { -3.0, 24.0, -6.0 } };

    for (const auto& c : cases)
    {
        LimiterProcessor limiter;
        // The short 5 ms release lets the gain climb quickly between peaks, so it has to come down
        // again and again.
        limiter.setParameters (limiterOn (c.thresholdDb, 5.0, c.inputDb, c.outputDb));
        limiter.prepare (spec (48000.0));

        // Noise in bursts of rising and falling loudness, different on each side.
        juce::AudioBuffer<float> signal (2, 48000);
        juce::Random random (5);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < signal.getNumSamples(); ++i)
            {
                // Loudness swings between 0.1 and 3.9 + 0.1 = 4.0, twice as fast on the second
                // channel, so either side can be the one that calls for reduction.
                const float envelope = 0.1f + 3.9f * (float) std::abs (std::sin (i * (channel + 1) * 0.0007));
                signal.setSample (channel, i, envelope * (2.0f * random.nextFloat() - 1.0f));
            }

        EXPECT_EQ (runLimiter (limiter, signal), 0);

        // The input gain is absent because it acts before the limiting. For -3 dB threshold and -6
        // dB output the ceiling is -9 dB, about 0.355, even with 24 dB of input gain.
        const double ceiling = LimiterProcessor::decibelsToFactor (c.thresholdDb) * LimiterProcessor::decibelsToFactor (c.outputDb);
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_LE (signal.getMagnitude (channel, 0, signal.getNumSamples()), ceiling * (1.0 + 1e-6))
                << c.thresholdDb << " dB threshold, " << c.inputDb << " dB in";
    }
}

TEST (LookaheadLimiter, InputAndOutputGainsScaleAQuietSignal)
{
    struct Case { double inputDb, outputDb; float amplitude, expected; };
    // The last case is the one that limits: 12 dB lifts 0.5 to about 1.99, which is held at the
    // threshold of 1.0.
    const Case cases[] = { { 0.0, -6.0, 0.5f, 0.5f * 0.501187f }, { 6.0, 0.0, 0.25f, 0.25f * 1.995262f },
                           { -24.0, -24.0, 0.5f, 0.5f * 0.063096f * 0.063096f }, { 12.0, 0.0, 0.5f, 1.0f } };

    for (const auto& c : cases)
    {
        LimiterProcessor limiter;
        limiter.setParameters (limiterOn (0.0, 40.0, c.inputDb, c.outputDb));
        limiter.prepare (spec (48000.0));

        juce::AudioBuffer<float> signal (2, 24000);
        fillSine (signal, 0, 1000, 48000, c.amplitude);
        fillSine (signal, 1, 1000, 48000, c.amplitude);
        runLimiter (limiter, signal);

        // Measures the second half, away from the initial delay and the onset. A 1000 Hz sine at
        // 48 kHz has 48 samples per period, so one falls exactly on each crest and the magnitude
        // equals the amplitude.
        EXPECT_NEAR (signal.getMagnitude (0, 12000, 12000), c.expected, 1e-4f) << c.inputDb << " / " << c.outputDb;
    }
}

TEST (LookaheadLimiter, GainRecoversWithTheReleaseTimeConstant)
{
    const double rate = 48000.0;

    for (const double releaseMs : { 10.0, 40.0, 200.0 })
    {
        LimiterProcessor limiter;
        limiter.setParameters (limiterOn (0.0, releaseMs));
        limiter.prepare (spec (rate, 1));
        const int delay = limiter.getLimiter().getAttackSamples();
        const int window = limiter.getLimiter().getWindowLength();

        // A steady 0.5 with one peak of 2.0: the output over 0.5 is the applied gain.
        const int peakAt = 1000, releaseSamples = (int) (releaseMs * rate / 1000.0);
        juce::AudioBuffer<float> signal (1, peakAt + window + delay * 2 + releaseSamples * 3);
        juce::FloatVectorOperations::fill (signal.getWritePointer (0), 0.5f, signal.getNumSamples());
        signal.setSample (0, peakAt, 2.0f);
        runLimiter (limiter, signal);

        // Valid where the delayed input is the steady 0.5, so not during the first look-ahead or
        // at the sample where the peak itself leaves.
        auto gainAt = [&] (int i) { return signal.getSample (0, i) / 0.5; };
        // Held at the full reduction until the peak leaves the window.
        EXPECT_NEAR (gainAt (peakAt + window - 1), 0.5, 1e-6);

        // Starts two look-aheads after the peak has left the window, when the smoother no longer
        // holds gains from before the release. For 40 ms, t1 = 1000 + 960 + 480 + 960 = 3400 and
        // t2 = 5320, inside the 8200 samples.
        const int t1 = peakAt + window + delay * 2 + releaseSamples / 2, t2 = t1 + releaseSamples;
        // The distance to unity gain decays as exp (-t / tau), so the ratio of two distances gives
        // tau whatever the starting level. Over one time constant the ratio is e and its logarithm
        // is 1.
        const double tau = (t2 - t1) / std::log ((1.0 - gainAt (t1)) / (1.0 - gainAt (t2)));
        EXPECT_NEAR (tau / rate * 1000.0, releaseMs, releaseMs * 0.01) << releaseMs << " ms";
    }
}

TEST (LookaheadLimiter, MovingReleaseEndsARecoveryButNotAHeldPeak)
{
    const double rate = 48000.0;
    LimiterProcessor limiter;
    limiter.setParameters (limiterOn (0.0, 1000.0));
    limiter.prepare (spec (rate, 1));
    const int delay = limiter.getLimiter().getAttackSamples();

    juce::AudioBuffer<float> block (1, 480);
    auto run = [&] (float peak)
    {
        juce::FloatVectorOperations::fill (block.getWritePointer (0), 0.5f, 480);
        block.setSample (0, 0, peak);
        limiter.processBlock ({ &block, 0, 480 });
    };

    // A peak still in the window (it spans two blocks): the gain stays down after the move.
    run (2.0f);
    limiter.setParameters (limiterOn (0.0, 40.0));
    run (0.5f);
    // The window of 960 samples still holds the peak up to the end of this second block, so 0.5 *
    // 0.5 = 0.25 has to last throughout.
    EXPECT_NEAR (block.getMagnitude (0, 0, 480), 0.25f, 1e-6f);

    // Recovering slowly from a peak that has left the window: the move ends the recovery.
    limiter.setParameters (limiterOn (0.0, 1000.0));
    run (2.0f);
    for (int i = 0; i < 4; ++i)
        run (0.5f);
    // The peak left the window 1440 samples, or 30 ms, before this point. Against a 1000 ms
    // release the gain has barely risen, to about 0.515, which confirms there is a recovery left
    // to end.
    EXPECT_LT (block.getSample (0, 479), 0.3f);
    limiter.setParameters (limiterOn (0.0, 500.0));
    run (0.5f);
    // The recovery ends without a jump: the smoother still spreads the change over one look-ahead,
    // so halfway through the output is near 0.38. Once that span has passed it must be back at
    // 0.5.
    EXPECT_LT (block.getSample (0, delay / 2), 0.45f);
    for (int i = delay; i < 480; ++i)
        ASSERT_NEAR (block.getSample (0, i), 0.5f, 1e-6f) << i;
}

TEST (LimiterReading, FollowsTheSmallestGainAndFallsAt24DbPerSecond)
{
    struct Case { float shown; double minGain; int samples; double rate; float expected; };
    // The result is the larger of two values: the reduction for the smallest gain, capped at 24
    // dB, and the old reading less 24 dB per second. With 12 dB shown, 441 samples at 44.1 kHz
    // take off 0.24; a gain of 0.5 asks for just 6.02, so 11.76 stays. A gain of 0 would be
    // infinite reduction and ends at the cap.
    const Case cases[] = {
        { 0.0f, 0.5, 512, 48000.0, 6.0206f },   { 0.0f, 0.01, 512, 48000.0, 24.0f },
        { 0.0f, 0.001, 512, 48000.0, 24.0f },   { 0.0f, 0.0, 512, 48000.0, 24.0f },
        { 12.0f, 1.0, 441, 44100.0, 11.76f },   { 12.0f, 0.25, 441, 44100.0, 12.0412f },
        { 12.0f, 0.5, 441, 44100.0, 11.76f },   { 0.1f, 1.0, 441, 44100.0, 0.0f },
        { 3.0f, 1.0, 4800, 48000.0, 0.6f },     { 0.0f, 1.0, 512, 48000.0, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (LimiterProcessor::nextShownReduction (c.shown, c.minGain, c.samples, c.rate), c.expected, 1e-4f)
            << c.shown << " after " << c.minGain;
}

TEST (LimiterReading, IsHandedOverOnceAndClearedOnRequest)
{
    LimiterProcessor limiter;
    limiter.setParameters (limiterOn());
    limiter.prepare (spec (44100.0));

    float reading = -1.0f;
    EXPECT_FALSE (limiter.takeReading (reading));

    juce::AudioBuffer<float> block (2, 441);
    block.clear();
    block.setSample (1, 0, 4.0f); // 12.04 dB over the threshold, on one side only
    limiter.processBlock ({ &block, 0, 441 });
    ASSERT_TRUE (limiter.takeReading (reading));
    EXPECT_NEAR (reading, 12.0412f, 1e-3f);
    EXPECT_FALSE (limiter.takeReading (reading)) << "one reading is taken once";

    // Quiet blocks: held while the peak is in the window, then down 0.24 dB a block to 0.
    std::vector<float> shown;
    // From 12.04 dB at 0.24 dB a block the fall takes about 51 blocks, plus two or so while the
    // peak is held, so 70 are enough to reach 0.
    for (int i = 0; i < 70; ++i)
    {
        block.clear();
        limiter.processBlock ({ &block, 0, 441 });
        shown.push_back (limiter.getShownReduction());
    }
    for (size_t i = 1; i < shown.size(); ++i)
    {
        const float step = shown[i] - shown[i - 1];
        EXPECT_TRUE (step <= 1e-3f && (step >= -0.2401f || shown[i] < 1e-3f)) << i << ": " << step;
    }
    EXPECT_NEAR (shown[10] - shown[11], 0.24f, 1e-4f);
    EXPECT_NEAR (shown.back(), 0.0f, 1e-3f);

    block.setSample (0, 0, 2.0f);
    limiter.processBlock ({ &block, 0, 441 });
    // Has to drop both the value shown and the reading waiting to be taken, or the next take would
    // bring the old reduction back.
    limiter.clearReading();
    EXPECT_EQ (limiter.getShownReduction(), 0.0f);
    EXPECT_FALSE (limiter.takeReading (reading));
}

TEST (LimiterProcessor, OffOrUnpreparedLeavesTheBlockAlone)
{
    struct Case { bool on, prepared; };
    for (const auto& c : { Case { false, true }, Case { true, false } })
    {
        LimiterProcessor limiter;
        limiter.setParameters (limiterOn());
        // Switches off after having been on: default parameters have the limiter off.
        if (! c.on)
            limiter.setParameters ({});
        if (c.prepared)
            limiter.prepare (spec (48000.0));

        juce::AudioBuffer<float> block (2, 512), original;
        // An amplitude of 3.0 is well over the threshold, so a limiter that ran would change the
        // samples.
        fillSine (block, 0, 440, 48000, 3.0f);
        fillSine (block, 1, 440, 48000, 3.0f);
        original.makeCopyOf (block);
        limiter.processBlock ({ &block, 0, 512 });

        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (block.getSample (0, i), original.getSample (0, i)) << c.on << c.prepared;
        float reading = 0.0f;
        EXPECT_FALSE (limiter.takeReading (reading));
    }
}

TEST (LimiterProcessor, SettingsAndReadingsCrossThreadsWhileBlocksRun)
{
    LimiterProcessor limiter;
    limiter.setParameters (limiterOn (-6.0));
    limiter.prepare (spec (48000.0));

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    // A plain float: the audio thread alone writes it while running, and it is read after join,
    // which orders the two.
    float loudest = 0.0f;

    // The audio side: loud noise, block after block, never told when settings change.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 480);
        juce::Random random (9);
        while (running.load() || blocks.load() < 200)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 480; ++i)
                    block.setSample (channel, i, 3.0f * (2.0f * random.nextFloat() - 1.0f));
            limiter.processBlock ({ &block, 0, 480 });
            // fetch_add returns the count before the addition, so the first two blocks are left
            // out of the measurement.
            if (blocks.fetch_add (1) > 1)
                loudest = juce::jmax (loudest, block.getMagnitude (0, 480));
        }
    });

    // The message side: thresholds between -6 and -12 dB, release moves, readings taken.
    // Until a reading has come too: on a busy machine the audio side may not have published one
    // within the first rounds.
    int readings = 0;
    const auto giveUp = juce::Time::getMillisecondCounter() + 5000;
    for (int i = 0; i < 400 || blocks.load() < 100 || (readings == 0 && juce::Time::getMillisecondCounter() < giveUp); ++i)
    {
        // The release differs in each round, so recoveries are cut short while blocks run.
        limiter.setParameters (limiterOn (i % 2 == 0 ? -12.0 : -6.0, 1.0 + i));
        float reading = -1.0f;
        if (limiter.takeReading (reading))
        {
            ++readings;
            // EXPECT rather than ASSERT: returning here would destroy a thread that is still
            // joinable, which ends the whole program.
            EXPECT_TRUE (reading >= 0.0f && reading <= 24.0f) << reading;
        }
        std::this_thread::yield();
    }
    // Must come before join, since the audio loop keeps going for as long as this is true.
    running = false;
    audio.join();

    EXPECT_GT (readings, 0);
    // Either threshold may apply to a given block, so the bound is the higher one, -6 dB or
    // 0.501188.
    EXPECT_LE (loudest, 0.501188f * (1.0f + 1e-6f));
}
