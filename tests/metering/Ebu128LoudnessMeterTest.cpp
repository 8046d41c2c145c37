/*
 * Checks a loudness meter, its second-order filters and its gating histogram against analytically
 * known levels, exact arithmetic and, where it is compiled in, libebur128. Signals are generated
 * whole, cut into blocks and pushed through processBlock, and the getters are read either at the
 * end or after each block. A meter has to be prepared before it is fed, and its readings depend on
 * everything fed since the last prepare or reset. The filter and histogram tests work without a
 * meter, so a failure there points at the arithmetic rather than at block handling.
 */
#include "metering/Ebu128LoudnessMeter.h"
#include "metering/MeteringTestSignals.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

#if QUORVIN_HAVE_EBUR128
 #include <ebur128.h>
#endif

using namespace Quorvin;
using namespace QuorvinTest;

namespace
{
// Values in LUFS as they stand once the whole signal has been fed, so momentary and short-term
// describe the tail of the signal and integrated the whole of it.
struct Readings
{
    float momentary, shortTerm, integrated;
};

// The 512 given to prepareToPlay stays fixed while blockSize varies. Calls with 1, 4096 or 8192
// therefore also check that the readings do not depend on blocks having the announced size.
Readings measure (const StereoSignal& signal, int blockSize = 512, int requestRate = 33)
{
    Ebu128LoudnessMeter meter;
    meter.prepareToPlay (signal.sampleRate, 2, 512, requestRate);
    feedInBlocks (signal, blockSize, [&] (const auto& block) { meter.processBlock (block); });
    return { meter.getMomentaryLoudness(), meter.getShortTermLoudness(), meter.getIntegratedLoudness() };
}

// Gain of a biquad at one frequency, found by evaluating its transfer function on the unit circle.
// The denominator starts at 1.0, so the coefficients must already be normalised to a0 = 1. A
// frequency where the numerator vanishes, such as 0 Hz for 1, -2, 1, would give minus infinity.
double magnitudeDb (const SecondOrderIIRFilter& f, double frequency, double sampleRate)
{
    // The negative angle makes this a delay of one sample, so z * z below is a delay of two. At 48
    // kHz, 12 kHz gives an angle of -pi/2.
    const std::complex<double> z = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency / sampleRate);
    const auto h = (f.getB0() + f.getB1() * z + f.getB2() * z * z) / (1.0 + f.getA1() * z + f.getA2() * z * z);
    return 20.0 * std::log10 (std::abs (h));
}

#if QUORVIN_HAVE_EBUR128
// Doubles, because libebur128 writes its results through pointers to double.
struct Peer
{
    double momentary, shortTerm, integrated;
};

// Feeds the whole signal in one call, so the peer's result cannot depend on any block size used
// for the meter.
Peer measureWithLibebur128 (const StereoSignal& signal)
{
    // The three mode flags enable the three queries made below. The state belongs to this function
    // until ebur128_destroy.
    auto* state = ebur128_init (2, (unsigned long) signal.sampleRate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I);
    std::vector<float> interleaved ((size_t) signal.size() * 2);

    for (int i = 0; i < signal.size(); ++i)
    {
        // Frame i occupies elements 2i and 2i + 1, left before right.
        interleaved[(size_t) i * 2] = signal.left[(size_t) i];
        interleaved[(size_t) i * 2 + 1] = signal.right[(size_t) i];
    }

    // The count is in frames, not samples: the buffer holds twice as many floats as the number
    // passed here.
    ebur128_add_frames_float (state, interleaved.data(), (size_t) signal.size());
    Peer peer {};
    ebur128_loudness_momentary (state, &peer.momentary);
    ebur128_loudness_shortterm (state, &peer.shortTerm);
    ebur128_loudness_global (state, &peer.integrated);
    ebur128_destroy (&state);
    return peer;
}
#endif
} // namespace

// EBU Tech 3341 minimum requirements that can be made exactly: 1 kHz stereo sines, levels in dBFS.
TEST (Ebu128LoudnessMeter, MeetsTech3341CasesOneToFiveNineAndTwelve)
{
    // Selects both what is checked and when: the first and last are read once at the end, the
    // middle two are watched after each block once their window has filled.
    enum Reading { integrated, shortTermAfter3s, momentaryAfter1s, allThreeAtEnd };
    struct Case { int number; std::vector<Segment> segments; Reading reading; float expected; };

    // Each case reaches -23 or -33 by a different route. In case 3 the ungated mean is about
    // -24.2, which puts the relative gate near -34.2, so the -36 passages drop out and -23
    // remains. Case 5 lies above its gate throughout and averages to -23.0. In cases 9 and 12 one
    // repeat lasts exactly one window, 3 s or 0.4 s, so the reading should hold still wherever the
    // window falls: (1.34 * 0.01 + 1.66 * 0.001) / 3 is about 0.00502, or -23.0 dB.
    const Case cases[] = {
        { 1, { { 20.0, -23.0 } }, allThreeAtEnd, -23.0f },
        { 2, { { 20.0, -33.0 } }, allThreeAtEnd, -33.0f },
        { 3, { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } }, integrated, -23.0f },
        { 4, { { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } }, integrated, -23.0f },
        { 5, { { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } }, integrated, -23.0f },
        { 9, repeatSegments ({ { 1.34, -20.0 }, { 1.66, -30.0 } }, 5), shortTermAfter3s, -23.0f },
        { 12, repeatSegments ({ { 0.18, -20.0 }, { 0.22, -30.0 } }, 25), momentaryAfter1s, -23.0f },
    };

    for (const double rate : { 44100.0, 48000.0 })
    {
        for (const auto& c : cases)
        {
            const auto signal = makeSteppedSine (rate, 1000.0, c.segments);
            Ebu128LoudnessMeter meter;
            meter.prepareToPlay (rate, 2, 512, 33);
            // Starting at the expected value means zero deviation until a block reads otherwise.
            // It keeps the reading itself, not the difference, so a failure prints the loudness
            // that was furthest off.
            float worst = c.expected;

            feedInBlocks (signal, 512, [&] (const auto& block) { meter.processBlock (block); },
                          [&] (int64_t done)
                          {
                              // The time reached in the signal, from the number of samples fed so
                              // far.
                              const double t = (double) done / rate;
                              const float value = c.reading == shortTermAfter3s ? meter.getShortTermLoudness()
                                                                                : meter.getMomentaryLoudness();

                              // The extra 0.05 s past the window length covers two bins of 25 ms
                              // at 48 kHz, or two and a half of 20 ms at 44.1 kHz, so a window
                              // still partly empty is not judged.
                              if ((c.reading == shortTermAfter3s && t >= 3.05) || (c.reading == momentaryAfter1s && t >= 1.05))
                                  if (std::abs (value - c.expected) > std::abs (worst - c.expected))
                                      worst = value;
                          });

            const auto label = "case " + std::to_string (c.number) + " at " + std::to_string ((int) rate);

            if (c.reading == integrated || c.reading == allThreeAtEnd)
            {
                EXPECT_NEAR (meter.getIntegratedLoudness(), c.expected, 0.1) << label;
            }

            if (c.reading == allThreeAtEnd)
            {
                EXPECT_NEAR (meter.getMomentaryLoudness(), c.expected, 0.1) << label;
                EXPECT_NEAR (meter.getShortTermLoudness(), c.expected, 0.1) << label;
            }

            if (c.reading == shortTermAfter3s || c.reading == momentaryAfter1s)
            {
                EXPECT_NEAR (worst, c.expected, 0.1) << label;
            }
        }
    }
}

// A full-scale sine in one channel reads -3.01 LUFS. The same sine in both doubles the summed
// energy, which adds 3.01 dB and gives 0.
TEST (Ebu128LoudnessMeter, FullScaleSineInOneOrBothChannels)
{
    struct Case { double rate; bool bothChannels; float expected; };
    const Case cases[] = { { 48000.0, false, -3.01f }, { 44100.0, false, -3.01f }, { 96000.0, false, -3.01f },
                           { 48000.0, true, 0.0f },    { 44100.0, true, 0.0f } };

    for (const auto& c : cases)
    {
        // Five seconds is longer than the 3 s short-term window, so all three readings cover
        // steady tone at the end.
        auto signal = makeSteppedSine (c.rate, 997.0, { { 5.0, 0.0 } });

        if (! c.bothChannels)
            std::fill (signal.right.begin(), signal.right.end(), 0.0f);

        const auto r = measure (signal);
        EXPECT_NEAR (r.momentary, c.expected, 0.1) << c.rate;
        EXPECT_NEAR (r.shortTerm, c.expected, 0.1) << c.rate;
        EXPECT_NEAR (r.integrated, c.expected, 0.1) << c.rate;
    }
}

TEST (Ebu128LoudnessMeter, SilenceAndTonesBelowTheAbsoluteGateGiveNoIntegratedValue)
{
    // At -400 dBFS even the ungated readings must give noValue, while the -75 dBFS tone below must
    // still show up in them. EXPECT_EQ relies on noValue comparing equal to itself, which a NaN
    // would not.
    const auto silence = measure (makeSteppedSine (48000.0, 1000.0, { { 4.0, -400.0 } }));
    EXPECT_EQ (silence.momentary, Ebu128LoudnessMeter::noValue);
    EXPECT_EQ (silence.shortTerm, Ebu128LoudnessMeter::noValue);
    EXPECT_EQ (silence.integrated, Ebu128LoudnessMeter::noValue);

    // Just below the gate as well as well below it, so that with the tones just above it (next
    // test) the gate is held to within half a decibel of -70 LUFS.
    for (const double level : { -75.0, -70.5 })
    {
        const auto quiet = measure (makeSteppedSine (48000.0, 1000.0, { { 4.0, level } }));
        EXPECT_NEAR (quiet.momentary, level, 0.1) << level;
        EXPECT_NEAR (quiet.shortTerm, level, 0.1) << level;
        // Only the integrated value is subject to the absolute gate. With no block passing it
        // there is nothing to average, so the result is noValue and not a very low number.
        EXPECT_EQ (quiet.integrated, Ebu128LoudnessMeter::noValue) << level;
    }
}

// Just above the absolute gate every block counts: a stereo 1 kHz sine reads its level in dBFS as
// its loudness (BS.1770's calibration), down to -69.5 LUFS, at both common rates.
TEST (Ebu128LoudnessMeter, TonesJustAboveTheAbsoluteGateReadTheirLevel)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        for (const double level : { -65.0, -69.5 })
        {
            const auto signal = makeSteppedSine (rate, 1000.0, { { 10.0, level } });
            const auto label = std::to_string (level) + " dBFS at " + std::to_string ((int) rate);
            const auto r = measure (signal);
            EXPECT_NEAR (r.integrated, level, 0.05) << label;
            EXPECT_NEAR (r.shortTerm, level, 0.05) << label;
#if QUORVIN_HAVE_EBUR128
            EXPECT_NEAR (r.integrated, measureWithLibebur128 (signal).integrated, 0.02) << label << ", libebur128";
#endif
        }
    }
}

// A gating block counts only once a whole 400 ms has been measured since the reset, so short
// programmes read their true level and one shorter than a block has none.
TEST (Ebu128LoudnessMeter, ShortProgrammesAfterAResetReadTheirTrueIntegratedLoudness)
{
    // 0.39 s falls just short of a whole 400 ms block and 0.45 s just holds one.
    struct Case { double seconds; bool expectValue; };
    const Case cases[] = { { 0.3, false }, { 0.39, false }, { 0.45, true }, { 1.0, true }, { 2.5, true } };

    for (const double rate : { 44100.0, 48000.0 })
    {
        for (const auto& c : cases)
        {
            Ebu128LoudnessMeter meter;
            meter.prepareToPlay (rate, 2, 512, 33);

            // A louder tone first, then a reset in the middle of a bin: nothing of it may remain.
            // The phase runs on across the reset, so the filters see no transient.
            auto before = makeSteppedSine (rate, 1000.0, { { 1.2317, -10.0 }, { c.seconds, -23.0 } });
            // At 48 kHz this is sample 59122, which is 49 bins of 1200 plus 322 samples. At 44.1
            // kHz it is 54318, or 61 bins of 882 plus 516. Both leave a bin partly filled when
            // reset is called.
            const auto split = (size_t) std::llround (1.2317 * rate);
            StereoSignal after;
            after.sampleRate = rate;
            // The tail has to be copied out before the resize calls below, which cut it off.
            after.left.assign (before.left.begin() + (std::ptrdiff_t) split, before.left.end());
            after.right.assign (before.right.begin() + (std::ptrdiff_t) split, before.right.end());
            before.left.resize (split);
            before.right.resize (split);

            feedInBlocks (before, 480, [&] (const auto& block) { meter.processBlock (block); });
            meter.reset();
            EXPECT_EQ (meter.getMomentaryLoudness(), Ebu128LoudnessMeter::noValue);
            EXPECT_EQ (meter.getIntegratedLoudness(), Ebu128LoudnessMeter::noValue);
            // 333 does not divide the bin lengths of 882 and 1200, so bins also end in the middle
            // of blocks.
            feedInBlocks (after, 333, [&] (const auto& block) { meter.processBlock (block); });

            if (c.expectValue)
            {
                // The earlier tone is 13 dB louder, about 20 times the energy, so even a small
                // remainder of it would push the result beyond 0.03.
                EXPECT_NEAR (meter.getIntegratedLoudness(), -23.0, 0.03) << c.seconds << " s at " << rate;
            }
            else
            {
                EXPECT_EQ (meter.getIntegratedLoudness(), Ebu128LoudnessMeter::noValue) << c.seconds << " s at " << rate;
            }
        }
    }
}

// The expected rates are multiples of ten, so the 100 ms step between gating blocks is a whole
// number of bins. For a request of 33 at 44.1 kHz, 40 would give 1102.5 samples, so 50 is
// expected, with 882. The odd rate 11025 is divisible by no multiple of ten: it stays at 10 bins a
// second, and 1102.5 is cut to 1102.
TEST (Ebu128LoudnessMeter, BinRateFollowsTheRequestAndDividesTheSampleRate)
{
    struct Case { double rate; int request; int binsPerSecond; int samplesPerBin; };
    const Case cases[] = {
        { 44100.0, 33, 50, 882 },  { 48000.0, 33, 40, 1200 }, { 96000.0, 33, 40, 2400 }, { 11025.0, 33, 10, 1102 },
        { 44100.0, 20, 20, 2205 }, { 48000.0, 20, 20, 2400 }, { 96000.0, 20, 20, 4800 }, { 11025.0, 20, 10, 1102 },
        { 48000.0, 5, 10, 4800 },
    };

    // One meter serves all rows, so prepareToPlay must derive the bin layout afresh and carry
    // nothing over from the previous rate.
    Ebu128LoudnessMeter meter;

    for (const auto& c : cases)
    {
        meter.prepareToPlay (c.rate, 2, 512, c.request);
        EXPECT_EQ (meter.getBinsPerSecond(), c.binsPerSecond) << c.rate << " / " << c.request;
        EXPECT_EQ (meter.getSamplesPerBin(), c.samplesPerBin) << c.rate << " / " << c.request;
    }
}

// The filters re-derived for another rate keep the 48 kHz response in the audible band.
TEST (SecondOrderIIRFilter, ReDerivedCoefficientsKeepTheResponse)
{
    // Coefficients in the order b0, b1, b2, a1, a2, as published for 48 kHz. Preparing at 48 kHz
    // must leave them bit for bit unchanged, hence the exact comparisons below.
    SecondOrderIIRFilter pre48 (1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585);
    SecondOrderIIRFilter rlb48 (1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621);
    pre48.prepareToPlay (48000.0, 1);
    rlb48.prepareToPlay (48000.0, 1);
    EXPECT_EQ (pre48.getB0(), 1.53512485958697);
    EXPECT_EQ (rlb48.getA2(), 0.99007225036621);

    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        // Copies of the 48 kHz filters are taken for each rate, so errors cannot build up from one
        // conversion to the next.
        SecondOrderIIRFilter pre = pre48, rlb = rlb48;
        pre.prepareToPlay (rate, 1);
        rlb.prepareToPlay (rate, 1);

        for (const double f : { 20.0, 100.0, 1000.0, 2000.0, 5000.0, 10000.0 })
        {
            // The same frequency in Hz is evaluated at each filter's own rate. The highest, 10
            // kHz, stays well below half of 44.1 kHz, the lowest rate compared.
            EXPECT_NEAR (magnitudeDb (pre, f, rate), magnitudeDb (pre48, f, 48000.0), 0.02) << f << " Hz at " << rate;
            EXPECT_NEAR (magnitudeDb (rlb, f, rate), magnitudeDb (rlb48, f, 48000.0), 0.02) << f << " Hz at " << rate;
        }
    }
}

// The gating histogram against the exact energy mean of every block at or above the gate.
TEST (GatingHistogram, StaysWithinAHundredthOfAnLUOfTheExactGatedMean)
{
    // A fixed seed makes the engine's sequence repeatable. The cases share this engine by
    // reference, so adding or reordering cases changes the draws of those after them.
    std::mt19937 rng (7);
    struct Case { const char* name; std::function<double()> loudness; };
    // The middle two put energy close to the relative gate, where a coarse histogram would go
    // wrong. In "hugging the gate" two thirds of the blocks at -14 give a mean near -15.6 and a
    // gate near -25.6, inside the -25.75 to -25.5 band, so some blocks of that band count and
    // others do not. In "two clusters" the gate falls near -32.8, just under the lower cluster.
    const Case cases[] = {
        { "uniform -69..0", [&] { return std::uniform_real_distribution<double> (-69.0, 0.0) (rng); } },
        { "two clusters", [&] { return rng() % 2 ? std::normal_distribution<double> (-20.0, 0.3) (rng)
                                                 : std::normal_distribution<double> (-32.5, 0.05) (rng); } },
        { "hugging the gate", [&] { return rng() % 3 ? -14.0 : std::uniform_real_distribution<double> (-25.75, -25.5) (rng); } },
        { "loud", [&] { return std::normal_distribution<double> (5.0, 2.0) (rng); } },
    };

    for (const auto& c : cases)
    {
        GatingHistogram histogram;
        std::vector<double> energies;
        double sum = 0.0;

        for (int i = 0; i < 20000; ++i)
        {
            const double l = c.loudness();

            // The absolute gate is applied here, so the histogram and the exact sum receive the
            // same blocks.
            if (l <= -70.0)
                continue;

            // Inverse of loudness = -0.691 + 10 log10 (energy): a loudness of -0.691 corresponds
            // to an energy of 1.
            const double e = std::pow (10.0, (l + 0.691) / 10.0);
            histogram.add (e, l);
            energies.push_back (e);
            sum += e;
        }

        // The relative gate lies 10 LU below the loudness of the mean energy, not below the mean
        // of the loudness values.
        const double gate = -0.691 + 10.0 * std::log10 (sum / (double) energies.size()) - 10.0;
        double gatedSum = 0.0;
        int gatedCount = 0;

        for (double e : energies)
            if (-0.691 + 10.0 * std::log10 (e) >= gate)
            {
                gatedSum += e;
                ++gatedCount;
            }

        const double exact = -0.691 + 10.0 * std::log10 (gatedSum / gatedCount);
        const double fromHistogram = -0.691 + 10.0 * std::log10 (histogram.meanEnergyAtOrAbove (gate));
        EXPECT_NEAR (fromHistogram, exact, 0.01) << c.name;
    }
}

TEST (Ebu128LoudnessMeter, MeasuringAllocatesNothing)
{
    Ebu128LoudnessMeter meter;
    meter.prepareToPlay (48000.0, 2, 512, 33);
    const auto signal = makeSteppedPinkNoise (48000.0, { { 3.0, -10.0 }, { 3.0, -40.0 }, { 3.0, 0.0 }, { 3.0, -62.0 } });

    int64_t allocations = 0;
    const auto measureCounting = [&] (const juce::AudioSourceChannelInfo& block)
    {
        // Armed around processBlock alone, so allocations made by the feeding code or the test are
        // not counted.
        AllocationDetector::arm();
        meter.processBlock (block);
        allocations += AllocationDetector::disarm();
    };

    feedInBlocks (signal, 512, measureCounting);
    AllocationDetector::arm();
    meter.reset();
    allocations += AllocationDetector::disarm();
    // The second pass, after a reset that is counted too, uses blocks far shorter than a bin, so
    // many calls complete no bin at all.
    feedInBlocks (signal, 7, measureCounting);
    EXPECT_EQ (allocations, 0);
    // A meter that did no work would not allocate either, so this confirms that the second pass
    // was measured.
    EXPECT_GT (meter.getIntegratedLoudness(), -30.0f);
}

#if QUORVIN_HAVE_EBUR128
// Debian's libebur128 as the peer: pink noise and a stepped programme with passages under both
// gates, at three rates, fed in blocks of 1, 512 and 8192 samples.
TEST (Ebu128LoudnessMeter, AgreesWithLibebur128InAnyBlockSize)
{
    struct Programme { const char* name; std::vector<Segment> segments; };
    // The stepped programme lasts 17 s. At its end the short-term window holds 1 s at -10 and 2 s
    // at -31, while the momentary window lies within the last passage.
    const Programme programmes[] = {
        { "pink noise", { { 12.0, -9.0 } } },
        { "stepped", { { 3.0, -4.0 }, { 2.0, -24.0 }, { 1.5, -46.0 }, { 3.0, 2.0 }, { 2.5, -16.0 },
                       { 2.0, -60.0 }, { 1.0, -10.0 }, { 2.0, -31.0 } } },
    };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& p : programmes)
        {
            const auto signal = makeSteppedPinkNoise (rate, p.segments);
            const auto peer = measureWithLibebur128 (signal);
            const auto reference = measure (signal, 512);
            const auto label = std::string (p.name) + " at " + std::to_string ((int) rate);

            // libebur128 keeps the high pass's numerator at 1, -2, 1 at every rate, so its
            // passband gain drifts with the rate (0.022 dB lower at 96 kHz); our coefficients come
            // from the 48 kHz prototype and keep its gain. Only 96 kHz needs the wider margin.
            const double tolerance = rate == 96000.0 ? 0.03 : 0.02;
            EXPECT_NEAR (reference.integrated, peer.integrated, tolerance) << label;
            EXPECT_NEAR (reference.shortTerm, peer.shortTerm, tolerance) << label;
            EXPECT_NEAR (reference.momentary, peer.momentary, tolerance) << label;

            // Compared with the 512-sample run rather than with the peer, which allows a margin of
            // 1.0e-4 and so exposes block-size effects that 0.02 would hide.
            for (const int blockSize : { 1, 8192 })
            {
                const auto r = measure (signal, blockSize);
                EXPECT_NEAR (r.integrated, reference.integrated, 1.0e-4) << label << ", blocks of " << blockSize;
                EXPECT_NEAR (r.shortTerm, reference.shortTerm, 1.0e-4) << label << ", blocks of " << blockSize;
                EXPECT_NEAR (r.momentary, reference.momentary, 1.0e-4) << label << ", blocks of " << blockSize;
            }
        }
    }
}

// Batch analysis measures whole files with 20 requests a second; short files included.
TEST (Ebu128LoudnessMeter, BatchRequestRateAgreesWithLibebur128OnShortAndLongFiles)
{
    // Half a second holds just two 400 ms blocks, 100 ms apart, so a single block gained or lost
    // would show. Only integrated loudness is compared, as the two shorter files never fill the 3
    // s window.
    for (const double seconds : { 0.5, 1.0, 7.3 })
    {
        const auto signal = makeSteppedPinkNoise (44100.0, { { seconds * 0.6, -12.0 }, { seconds * 0.4, -20.0 } }, 99);
        const auto peer = measureWithLibebur128 (signal);
        // A request of 20 at 44.1 kHz gives bins of 2205 samples, so a block of 4096 can complete
        // two of them in one call.
        const auto r = measure (signal, 4096, 20);
        EXPECT_NEAR (r.integrated, peer.integrated, 0.02) << seconds << " s";
    }
}
#endif
