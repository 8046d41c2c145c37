#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

/** One biquad of the K-weighting: defined by its coefficients at 48 kHz and re-derived for
    any other rate through its analog prototype, so the response keeps its shape. */
class SecondOrderIIRFilter final
{
public:
    SecondOrderIIRFilter (double b0, double b1, double b2, double a1, double a2);

    /** Sets the coefficients for the rate and zeroes one state pair per channel. */
    void prepareToPlay (double sampleRate, int numChannels);
    void releaseResources() {}

    /** Filters one sample of a channel (direct form II, double precision). Tiny outputs are
        written as zero so silence stays exactly silent; the state keeps the exact value. */
    double processSample (int channel, double x) noexcept
    {
        auto& s1 = z1[(size_t) channel];
        auto& s2 = z2[(size_t) channel];
        const double w = x - a1 * s1 - a2 * s2;
        const double y = b0 * w + b1 * s1 + b2 * s2;
        s2 = s1;
        s1 = w;
        return (y >= -1.0e-8 && y <= 1.0e-8) ? 0.0 : y;
    }

    /** Filters a channel's samples in place. */
    void processBlock (double* samples, int numSamples, int channel) noexcept;

    int getNumChannels() const noexcept { return numChannels; }
    double getB0() const noexcept { return b0; }
    double getB1() const noexcept { return b1; }
    double getB2() const noexcept { return b2; }
    double getA1() const noexcept { return a1; }
    double getA2() const noexcept { return a2; }

private:
    double b0At48k, b1At48k, b2At48k, a1At48k, a2At48k;
    double b0, b1, b2, a1, a2;
    double q = 0.0, vH = 0.0, vB = 0.0, vL = 0.0, arctanK = 0.0;
    int numChannels = 0;
    std::vector<double> z1, z2;
};

namespace Quorvin
{
/** Energies of the gating blocks in fixed buckets of 0.01 LU from -70 to +30 LUFS. Each bucket
    keeps its block count and the exact sum of its blocks' energies, so only the blocks within
    0.01 LU of the relative gate are estimated. Sized once; adding never allocates. */
class GatingHistogram final
{
public:
    GatingHistogram();

    void clear() noexcept;

    /** Adds one gating block of the given mean-square energy and loudness (LUFS). */
    void add (double energy, double loudness) noexcept;

    /** Energy mean of the blocks whose loudness is at least the gate (LUFS); 0 when none. */
    double meanEnergyAtOrAbove (double gateLoudness) const noexcept;

    bool isEmpty() const noexcept { return highestBucket < 0; }

    static constexpr double lowestLoudness = -70.0;
    static constexpr double bucketWidth = 0.01;
    static constexpr int numBuckets = 10000;

private:
    static int bucketIndex (double loudness) noexcept;

    std::vector<int64_t> counts;
    std::vector<double> energySums;
    int highestBucket = -1;
};

/** Momentary (400 ms), short-term (3 s) and gated integrated loudness after ITU-R BS.1770 and
    EBU R128, in LUFS; -300 stands for no value yet. One thread at a time uses an instance:
    the audio thread for a level meter, a worker for batch analysis. */
class Ebu128LoudnessMeter final
{
public:
    Ebu128LoudnessMeter();

    /** Sizes everything for the rate and channel count, clears the filters and resets.
        Never call it while another thread is inside processBlock. */
    void prepareToPlay (double sampleRate, int numberOfChannels, int estimatedSamplesPerBlock, int expectedRequestRate);

    /** Measures the block's samples (of any length) without changing them. Allocates nothing. */
    void processBlock (const juce::AudioSourceChannelInfo& block) noexcept;

    /** Clears the measurement and starts a new one at this sample; the filters keep their state. */
    void reset() noexcept;

    float getIntegratedLoudness() const noexcept { return integratedLoudness; }
    float getMomentaryLoudness() const noexcept { return momentaryLoudness; }
    float getShortTermLoudness() const noexcept { return shortTermLoudness; }

    int getBinsPerSecond() const noexcept { return binsPerSecond; }
    int getSamplesPerBin() const noexcept { return samplesPerBin; }
    int getNumChannels() const noexcept { return numChannels; }

    static constexpr float noValue = -300.0f;

private:
    void completeBin() noexcept;
    void runGatingStep() noexcept;
    double weightedSum (const std::vector<double>& meanSquares) const noexcept;
    static float toLoudness (double weightedMeanSquare) noexcept;

    SecondOrderIIRFilter preFilter;
    SecondOrderIIRFilter rlbFilter;

    int numChannels = 0;
    int binsPerSecond = 0;
    int binCount = 0;
    int samplesPerBin = 0;
    int samplesInAllBins = 0;
    int binsIn400ms = 0;
    int samplesIn400ms = 0;
    int binsPer100ms = 0;
    int binsSinceGatingStep = 1;
    int64_t binsSinceReset = 0;  // gating blocks wait for a whole 400 ms of measured audio

    std::vector<std::vector<double>> bins;
    int currentBin = 0;
    int samplesInCurrentBin = 0;
    std::vector<double> shortTermMeanSquares;
    std::vector<double> momentaryMeanSquares;
    std::vector<double> channelWeights;

    int64_t gatedBlockCount = 0;
    double gatedEnergySum = 0.0;
    double relativeGate = -70.0;
    GatingHistogram loudnessHistogram;

    float integratedLoudness = noValue;
    float shortTermLoudness = noValue;
    float momentaryLoudness = noValue;

    JUCE_DECLARE_NON_COPYABLE (Ebu128LoudnessMeter)
};
} // namespace Quorvin
