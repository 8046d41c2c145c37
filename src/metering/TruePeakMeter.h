#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

namespace Quorvin
{
/** One 2x stage of the framework's half-band equiripple FIR upsampler (the same filter design),
    computed polyphase, tap by tap across the whole block so the work vectorises. Sized in prepare. */
class HalfBandUpsampler final
{
public:
    void prepare (float normalisedTransitionWidth, float stopbandDb, int numChannels, int maxInputSamples);
    void reset() noexcept;

    /** Writes 2 n samples of the channel's upsampled signal to `out`; n at most the prepared maximum. */
    void process (int channel, const float* in, float* out, int n) noexcept;

    /** Inputs it takes before a sample has passed the whole filter. */
    int getDelayLength() const noexcept { return historyLength; }

private:
    std::vector<float> pairTaps;  // the non-zero taps of one half, each applied to a mirrored pair
    float centreTap = 0.5f;
    int historyLength = 0;        // inputs under the filter at once
    int centreIndex = 0;
    std::vector<float> histories; // per channel the last historyLength - 1 inputs
    std::vector<float> extended;  // history followed by the block
    std::vector<float> evens;
};

/** True peak after ITU-R BS.1770 Annex 2: the largest magnitude of the 4x oversampled signal
    (2x from 96 kHz up), per channel, in dBTP, never below -100. The interpolation filters are
    the framework's maximum-quality half-band designs. One thread uses an instance. */
class TruePeakMeter final
{
public:
    /** Builds a fresh oversampler for the channels and blocks of up to maxBlockSize samples,
        and resets both readings. Never call it while another thread is inside process. */
    void prepare (int numChannels, double sampleRate, int maxBlockSize);

    /** Measures one block of any length without changing its samples. Allocates nothing.
        Channels the block lacks read -100 for it. */
    void process (const juce::AudioSourceChannelInfo& block) noexcept;

    /** At the end of a signal: pushes the samples the filters still hold through with zeros and
        measures them, as trailing silence would. Allocates nothing. */
    void flush() noexcept;

    /** The owner's reset: both readings back to -100; the oversampler keeps its state. */
    void reset() noexcept;

    int getOversamplingFactor() const noexcept;

    static constexpr float silenceDb = -100.0f;

    float maxLevelDb = silenceDb;          // largest channel level since prepare or reset
    std::vector<float> channelLevelsDb;    // each channel's level in the last block

private:
    float upsampledPeak (int channel, const float* input, int numSamples) noexcept;
    void storeLevels (size_t measuredChannels) noexcept;

    std::array<HalfBandUpsampler, 2> stages;
    int numStages = 0;
    std::vector<float> stageOutput, finalOutput;  // one piece of one channel, sized in prepare
    std::vector<float> blockPeaks;                 // one block's largest magnitudes
    std::vector<float> silence;                    // what flush pushes through
    int maxSamplesPerPiece = 0;
};

/** Decibels of a linear magnitude, -100 for silence and never below it. */
inline float magnitudeToDb (float magnitude) noexcept
{
    return magnitude > 0.0f ? juce::jmax (TruePeakMeter::silenceDb, 20.0f * std::log10 (magnitude))
                            : TruePeakMeter::silenceDb;
}
} // namespace Quorvin
