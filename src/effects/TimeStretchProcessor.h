#pragma once

#include "app/RealtimeHandover.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

namespace Quorvin
{
/** One time ratio and pitch scale, applied together at a block's start. */
struct TimeStretchRatios
{
    double timeRatio = 1.0;
    double pitchScale = 1.0;
};

/** A real-time stretcher that pulls its input from a source and always delivers the samples asked for.

    Threads: prepare, setOptions and setRatios run on the message thread; renderFrom runs on the
    audio thread; processAndRetrieve and retrieveAvailable run on an export's worker thread, on an
    instance of its own. The stretcher is replaced by prepare, or by new options while not heard,
    only under renderLock, which the audio thread only tries, so it is never destroyed while it
    renders. A replacement while heard is offered without the lock and taken up by the audio thread
    at its next block, so an option change never costs a block of silence. */
class TimeStretchProcessor final
{
public:
    /** The library's real-time mode and channels processed together; always part of the options. */
    static constexpr int realTimeOption = 0x00000001;
    static constexpr int channelsTogetherOption = 0x10000000;

    TimeStretchProcessor();
    ~TimeStretchProcessor();

    /** Message thread: builds a fresh stretcher for this rate, block size and channel count, with the
        given quality options and the ratios last set; what the old one held is dropped. */
    void prepare (const juce::dsp::ProcessSpec& spec, int qualityOptions);

    /** Message thread: new quality options. A prepared processor builds a replacement here. While it
        is heard (`whileHeard`) the replacement is swapped in between two blocks, fading across so that
        the change comes without a gap or click; otherwise it takes over at once. */
    void setOptions (int qualityOptions, bool whileHeard = true);

    /** The range a ratio is held to: as wide as the controls make (0.45 to 2.2 for time, 0.47 to
        2.03 for pitch), and prepared for in advance so that changes within it never allocate. */
    static constexpr double minRatio = 0.45;
    static constexpr double maxRatio = 2.25;

    /** Message thread: a new pair, taken by the rendering thread at its next block. Values that are not
        above 0 are ignored; others are held to minRatio..maxRatio. */
    void setRatios (TimeStretchRatios ratios) noexcept;

    /** The pair last set (what the stretcher runs with from its next block on). */
    TimeStretchRatios getRatios() const noexcept;

    /** Any thread: what the stretcher holds from the old place is dropped at the start of the next
        rendered block (after a seek or a new track; never on a loop wrap, which stays seamless). */
    void clearHeldAudio() noexcept { clearRequested.store (true); }

    bool isPrepared() const noexcept { return prepared.load(); }
    int getOptions() const noexcept { return options.load(); }

    /** Audio thread: fills exactly info.numSamples samples from the stretcher, feeding it blocks pulled
        from `source` while it holds too few. Silence while unprepared or while the stretcher is being
        replaced. Never allocates or waits. */
    void renderFrom (juce::AudioSource& source, const juce::AudioSourceChannelInfo& info) noexcept;

    /** Export thread: feeds the first numSamples of `block`; when at least that many frames are ready
        they are written back into `block`. Returns the frames written (0 or numSamples). */
    int processAndRetrieve (juce::AudioBuffer<float>& block, int numSamples, bool isFinal);

    /** Export thread, after the final block: retrieves up to one block into `block`; returns the frames
        written, 0 once the stretcher is empty. */
    int retrieveAvailable (juce::AudioBuffer<float>& block);

    /** Export thread, with the ratios set: the silent frames to feed before the track, and the frames
        then to drop from the start of the output, so that output lines up with input. */
    int getStartPad();
    int getStartDelay();

    /** Message thread: frees a stretcher the audio thread has finished with, without taking the render
        lock; true while a replacement still waits to be handed over (call again later). */
    bool releaseRetired();

    /** How long a replacement runs beside the old stretcher before it is heard, and the fade between them. */
    static constexpr double warmUpSeconds = 0.25;
    static constexpr int crossFadeFrames = 2048;
    static constexpr double clearEaseSeconds = 0.005;

private:
    struct Stretcher;

    std::unique_ptr<Stretcher> buildStretcher (int qualityOptions, TimeStretchRatios ratios) const;
    void takeRatios() noexcept;
    void takeClearRequest() noexcept;
    void feedFromSource (juce::AudioSource&, int numSamples) noexcept;
    bool fillFrom (juce::AudioSource&, int numSamples) noexcept;
    void retrieveIncoming (int numSamples, float gainStep, float startGain, const juce::AudioSourceChannelInfo& info) noexcept;
    void easeAfterClear (const juce::AudioSourceChannelInfo& chunk) noexcept;
    void finishHandover() noexcept;
    void takeOffer() noexcept;
    bool retire (Stretcher*) noexcept;
    int freeRetireSlots() const noexcept;
    int retrieveIntoBlock (juce::AudioBuffer<float>& block, int numSamples);

    // Everything below renderLock is touched by the rendering thread under it, and by the message
    // thread only while it holds it.
    juce::CriticalSection renderLock;
    std::unique_ptr<Stretcher> current;
    std::unique_ptr<Stretcher> incoming; // a replacement warming up beside `current`
    std::unique_ptr<Stretcher> queued;   // the next replacement, while `incoming` is still fading in
    juce::AudioBuffer<float> sourceBlock;
    juce::AudioBuffer<float> fadeBlock;
    std::vector<float*> outputPointers;
    std::vector<const float*> inputPointers;
    int64_t incomingFedFrames = 0;
    int crossFadePosition = 0;
    int warmUpFrames = 0;
    // After a clear, the last sample heard eases out while the fresh output eases in.
    std::vector<float> lastOutput, easeFrom;
    int easeDone = 0, easeFrames = 0;
    int maxBlock = 0;
    int numChannels = 0;
    double sampleRate = 0.0;

    // Handed to the message thread without the lock, so freeing them never keeps a block from
    // rendering: the audio thread stores stretchers it has finished with (a replacement dropped
    // unheard, the one faded out), the message thread takes and frees them.
    std::atomic<Stretcher*> retired[4] { nullptr, nullptr, nullptr, nullptr };
    // A replacement the message thread offers while heard; an offer not yet taken is simply replaced.
    std::atomic<Stretcher*> offered { nullptr };
    std::atomic<bool> replacementPending { false }; // `incoming` or `queued` is set

    ValueExchange<TimeStretchRatios> ratioExchange;
    std::atomic<double> lastTimeRatio { 1.0 }, lastPitchScale { 1.0 }; // message thread writes
    std::atomic<int> options { 0 };
    std::atomic<bool> prepared { false };
    std::atomic<bool> clearRequested { false }; // any thread sets, the rendering thread takes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeStretchProcessor)
};
} // namespace Quorvin
