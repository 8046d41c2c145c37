#pragma once

#include "app/AppSettings.h"
#include "app/RealtimeHandover.h"
#include "metering/Ebu128LoudnessMeter.h"
#include "metering/TruePeakMeter.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Quorvin
{
/** What the measuring side of a level meter needs, handed over whole: the message thread
    publishes it, the audio thread applies it at the start of its next block. */
struct LevelMeterOptions
{
    int meterType = peakMeter;
    int lufsType = momentaryLufs;
    double levelDecayTime = 0.5;
    double peakDecayTime = 3.0;
    uint32_t resetCount = 0;  // raised by one for every reset asked for
};

/** The measuring side of one two-channel level meter: block peak, RMS, true peak and loudness,
    the ballistics of bar and peak line, the held maxima and the clip latch. Every bit of this
    state belongs to the audio thread; the message thread reaches it only through
    `setOptions` and the published readings. */
class LevelMeterEngine final
{
public:
    static constexpr int numChannels = 2;
    static constexpr float floorDb = -70.0f;

    LevelMeterEngine();

    /** Message thread, while the audio thread cannot be measuring this meter (the device is
        stopped, or the owner is not rendered yet). Sizes the inner meters for the rate and takes
        any options still pending; ramps keep their targets, values and held maxima stay. */
    void prepareToPlay (double sampleRate, int samplesPerBlock);

    /** Message thread: the whole option set; applied before the next measured block. */
    void setOptions (const LevelMeterOptions& newOptions) noexcept;

    /** Message thread, on every relayed tick. While `deckAudioRunning` is false and no block has
        come for longer than a block lasts or a device leaves between blocks, the bar and the peak
        line fall toward the floor from the last block on, as silent blocks would make them
        (integrated loudness holds); the audio side goes on from there when it measures again.
        Nothing falls while the flag is set. */
    void fallWhileIdle (bool deckAudioRunning) noexcept;

    /** Audio thread, once per rendered block: applies pending options, then measures.
        Never allocates, locks or waits. */
    void measureBlock (const juce::AudioSourceChannelInfo& block) noexcept;

    // Readings published by the audio thread after every block; read on the message thread.
    float getLevelDb (int channel) const noexcept;
    float getPeakDb (int channel) const noexcept;
    float getHeldMaxDb (int channel) const noexcept { return publishedHeldMaxDb[index (channel)].load (std::memory_order_relaxed); }
    bool isClipLatched() const noexcept { return publishedClipLatched.load (std::memory_order_relaxed); }

    /** Message thread: whether the channel's reading reached 0 dB since the last call. */
    bool takeClipSinceLastLook (int channel) noexcept { return clipSinceLastLook[index (channel)].exchange (false); }

    /** Message thread: true until the audio thread has carried out the reset of that count. */
    bool isResetPending (uint32_t resetCount) const noexcept
    {
        return appliedResetCount.load (std::memory_order_acquire) != resetCount;
    }

private:
    static size_t index (int channel) noexcept { return (size_t) juce::jlimit (0, numChannels - 1, channel); }
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    /** The ramps as one side leaves them for the other. */
    struct Ballistics
    {
        std::array<Ramp, numChannels> levelRamps, peakRamps;
        uint32_t version = 0;      // raised by every change the audio side publishes
        int lastBlockLength = 0;
    };

    void takeFallenBallistics() noexcept;

    void applyOptions (const LevelMeterOptions& newOptions) noexcept;
    void resetMeasurement() noexcept;
    void retime (Ramp& ramp, double seconds) noexcept;
    void publish() noexcept;
    static void follow (Ramp& ramp, float value) noexcept;
    static float toMeterDb (float magnitude) noexcept;

    // Audio thread only (and prepareToPlay, which never runs beside it).
    LevelMeterOptions options;
    double sampleRate = 0.0;
    std::array<float, numChannels> measuredDb {}, heldMaxDb {}, secondaryDb {};
    std::array<Ramp, numChannels> levelRamps, peakRamps;
    Ebu128LoudnessMeter loudnessMeter;
    TruePeakMeter truePeakMeter;
    bool clipLatched = false;
    uint32_t stateVersion = 0;
    int lastBlockLength = 0;

    ValueExchange<LevelMeterOptions> pendingOptions;
    LatestValue<Ballistics> publishedBallistics;   // audio side to message thread
    ValueExchange<Ballistics> fallenBallistics;    // message thread to audio side, taken at its next block

    // Message thread only: the fall while no block comes.
    static constexpr double longestRenderGapSeconds = 0.25;   // above a large sound-server period
    LevelMeterOptions messageOptions;
    Ballistics idle;
    bool idleFalling = false;
    int quietTicks = 0;

    std::array<std::atomic<float>, numChannels> publishedLevelDb, publishedPeakDb, publishedHeldMaxDb;
    std::array<std::atomic<bool>, numChannels> clipSinceLastLook;
    std::atomic<bool> publishedClipLatched { false };
    std::atomic<uint32_t> appliedResetCount { 0 };

    JUCE_DECLARE_NON_COPYABLE (LevelMeterEngine)
};
} // namespace Quorvin
