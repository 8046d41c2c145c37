#pragma once

#include "app/RealtimeHandover.h"
#include "effects/LookaheadLimiter.h"

#include <atomic>

namespace Quorvin
{
/** The limiter's controls as the audio thread takes them, one whole value per change. */
struct LimiterParameters
{
    bool on = false;
    double inputGainDb = 0.0;
    double thresholdDb = 0.0;
    double releaseMs = 40.0;
    double outputGainDb = 0.0;
};

/** The deck's limiter stage: input gain, the look-ahead limiter, output gain, and the
    gain-reduction reading handed to the message thread for the bar. */
class LimiterProcessor final
{
public:
    static constexpr float maxShownReduction = 24.0f;
    static constexpr double fallTimeSeconds = 1.0;

    LimiterProcessor();

    /** Message thread, or the worker that owns the chain, never while a block runs. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Message thread: the audio thread takes the new values at its next block's start. */
    void setParameters (const LimiterParameters& newParameters);
    const LimiterParameters& getParameters() const noexcept { return parameters; }

    /** Audio thread (or the export's worker): processes exactly the block's stretch; does
        nothing while the limiter is off. Never allocates, locks or waits. */
    void processBlock (const juce::AudioSourceChannelInfo& block) noexcept;

    /** Message thread: true with the shown reduction (dB) when the audio thread posted a new one. */
    bool takeReading (float& reductionDb) noexcept;
    /** Message thread: shows no reduction (the deck stopped or the limiter went off). */
    void clearReading() noexcept;
    float getShownReduction() const noexcept { return shownReduction.load (std::memory_order_acquire); }

    /** The next shown reduction after a block whose smallest gain was `blockMinGain`:
        rises at once, falls by the full scale per `fallTimeSeconds`, never below 0. */
    static float nextShownReduction (float shown, double blockMinGain, int numSamples, double sampleRate) noexcept;

    /** Linear factor of a decibel value; 0 at -100 dB or below. */
    static double decibelsToFactor (double decibels) noexcept;

    const LookaheadLimiter& getLimiter() const noexcept { return limiter; }

private:
    void applyParameters (const LimiterParameters& newParameters) noexcept;
    static void applyGain (const juce::AudioSourceChannelInfo& block, float gain) noexcept;

    LimiterParameters parameters; // message thread's copy
    ValueExchange<LimiterParameters> exchange;

    // Audio thread (and prepare).
    LimiterParameters active;
    LookaheadLimiter limiter;
    double displaySampleRate = 44100.0;

    // Written by the audio thread before readingReady (release), read after it (acquire).
    std::atomic<float> shownReduction { 0.0f };
    std::atomic<bool> readingReady { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimiterProcessor)
};
} // namespace Quorvin
