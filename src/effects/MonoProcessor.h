#pragma once

#include "app/RealtimeHandover.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace Quorvin
{
/** The mono tool's controls as the audio thread takes them, one whole value per change. */
struct MonoParameters
{
    bool on = false;
    bool xOver = false;
    double xOverFrequency = 100.0;
    bool soloLow = false;
    bool soloHigh = false;
    bool midSide = false;
    bool midSolo = false;
    bool sideSolo = false;
    float midGain = 1.0f;
    float sideGain = 1.0f;
};

/** Keeps a block within -1 ... +1 and leaves every sample already inside untouched: the gain
    drops at once to bring a peak to full scale and recovers with a 1 ms release. */
class SafetyLimiter final
{
public:
    void prepare (double sampleRate, double releaseMs = 1.0) noexcept;
    void reset() noexcept { gain = 1.0f; }
    void process (float* const* channels, int numChannels, int startSample, int numSamples) noexcept;

private:
    float gain = 1.0f;
    float releaseCoefficient = 1.0f;
};

/** The mono / crossover / mid-side tool: a plain mono sum, lows folded to mono below a
    Linkwitz-Riley crossover, or stereo rebuilt from gained mid and side parts. */
class MonoProcessor final
{
public:
    MonoProcessor();

    /** Message thread, or the worker that owns the chain, never while a block runs. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Message thread: the audio thread takes the new values at its next block's start. */
    void setParameters (const MonoParameters& newParameters);
    const MonoParameters& getParameters() const noexcept { return parameters; }

    /** Audio thread (or the export's worker): works on exactly the block's stretch; leaves it
        unchanged while off or for a one-channel block. Never allocates. */
    void processBlock (const juce::AudioSourceChannelInfo& block) noexcept;

private:
    void processChunk (juce::AudioBuffer<float>& buffer, int channels, int start, int numSamples) noexcept;
    void processCrossover (juce::AudioBuffer<float>& buffer, int channels, int start, int numSamples) noexcept;
    void processMidSide (juce::AudioBuffer<float>& buffer, int channels, int start, int numSamples) noexcept;
    void fillMonoBuffer (const juce::AudioBuffer<float>& buffer, int channels, int start, int numSamples) noexcept;

    MonoParameters parameters; // message thread's copy
    ValueExchange<MonoParameters> exchange;

    // Audio thread (and prepare).
    MonoParameters active;
    juce::dsp::LinkwitzRileyFilter<float> highPassFilter, lowPassFilter;
    juce::AudioBuffer<float> monoBuffer, midBuffer, sideBuffer;
    SafetyLimiter safetyLimiter;
    double sampleRate = 44100.0;
    int maximumBlockSize = 0;
    int preparedChannels = 0;
    float channelGain = 1.0f;
    int channelCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MonoProcessor)
};
} // namespace Quorvin
