#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

namespace Quorvin
{
/** True peak after ITU-R BS.1770 Annex 2: the largest magnitude of the 4x oversampled signal
    (2x from 96 kHz up), per channel, in dBTP, never below -100. One thread uses an instance. */
class TruePeakMeter final
{
public:
    /** Builds a fresh oversampler for the channels and blocks of up to maxBlockSize samples,
        and resets both readings. Never call it while another thread is inside process. */
    void prepare (int numChannels, double sampleRate, int maxBlockSize);

    /** Measures one block of any length without changing its samples. Allocates nothing.
        Channels the block lacks read -100 for it. */
    void process (const juce::AudioSourceChannelInfo& block) noexcept;

    /** The owner's reset: both readings back to -100; the oversampler keeps its state. */
    void reset() noexcept;

    int getOversamplingFactor() const noexcept;

    static constexpr float silenceDb = -100.0f;

    float maxLevelDb = silenceDb;          // largest channel level since prepare or reset
    std::vector<float> channelLevelsDb;    // each channel's level in the last block

private:
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    std::vector<float> blockPeaks;         // one block's largest magnitudes, sized in prepare
    int maxSamplesPerPiece = 0;
};

/** Decibels of a linear magnitude, -100 for silence and never below it. */
inline float magnitudeToDb (float magnitude) noexcept
{
    return magnitude > 0.0f ? juce::jmax (TruePeakMeter::silenceDb, 20.0f * std::log10 (magnitude))
                            : TruePeakMeter::silenceDb;
}
} // namespace Quorvin
