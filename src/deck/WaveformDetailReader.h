#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace Quorvin
{
/** Reads the samples of close waveform views on a thread of its own, from a reader of its own,
    so that the message thread never waits on a seek: a compressed file seeks by decoding its way
    to the position, seconds far into a long track. One request at a time; a newer request
    replaces an older one, and a read in progress notices within one short step.

    Threads: everything public runs on the message thread; the reads run on the reader's thread. */
class WaveformDetailReader final : private juce::Thread, private juce::AsyncUpdater
{
public:
    WaveformDetailReader();
    /** Stops the thread, waiting at most one read step. */
    ~WaveformDetailReader() override;

    /** Reads from this reader from now on (none for nullptr), forgetting any request and any
        samples held. Waits at most one read step of the old reader. */
    void setReader (std::unique_ptr<juce::AudioFormatReader> newReader);

    bool hasReader() const noexcept { return sampleRate > 0.0; }
    double getSampleRate() const noexcept { return sampleRate; }
    juce::int64 getLengthInSamples() const noexcept { return lengthInSamples; }

    enum class Availability
    {
        ready,        // held: draw from `getSamples`
        pending,      // not held; `request` them
        unavailable   // the reader failed on them
    };

    /** Whether the samples of a range are held. */
    Availability find (juce::Range<juce::int64> range) const noexcept;

    /** Asks for the samples of a range, replacing any earlier request; nothing when they are
        held or already asked for. `onSamplesArrived` follows once they are read. */
    void request (juce::Range<juce::int64> range);

    /** True from a request until its samples (or its failure) have arrived. */
    bool isWaiting() const noexcept { return waiting; }

    /** The samples held; their first sample is the file's sample `getHeldRange().getStart()`. */
    const juce::AudioBuffer<float>& getSamples() const noexcept { return held; }
    juce::Range<juce::int64> getHeldRange() const noexcept { return heldRange; }

    /** Called on the message thread when the samples asked for have arrived or failed. */
    std::function<void()> onSamplesArrived;

    /** Samples per read call: how long a read keeps running after it was replaced. */
    static constexpr int readStepSamples = 16384;
    /** Farthest a single seek goes past what this reader has already passed; further targets
        are reached in steps of this size, so that a replaced request stops soon. */
    static constexpr double seekStepSeconds = 10.0;

private:
    struct Request
    {
        juce::Range<juce::int64> range;
        juce::uint32 generation = 0;
    };

    void run() override;
    void handleAsyncUpdate() override;
    bool read (const Request& request);
    bool isStale (const Request& request) const;

    juce::CriticalSection readerLock;                   // held by the thread for one read step
    std::unique_ptr<juce::AudioFormatReader> reader;    // under readerLock
    juce::int64 farthestRead = 0;                       // under readerLock: the reader has passed this sample

    juce::CriticalSection requestLock;
    Request wanted;                                     // under requestLock
    Request arrivedRequest;                             // under requestLock
    bool arrivedOk = false, hasArrived = false;         // under requestLock
    juce::AudioBuffer<float> arrived;                   // under requestLock
    juce::AudioBuffer<float> work;                      // the thread only
    juce::uint32 handledGeneration = 0;                 // the thread only
    std::atomic<juce::uint32> generation { 0 };         // raised by every request and reader change

    // Message thread only.
    double sampleRate = 0.0;
    juce::int64 lengthInSamples = 0;
    juce::Range<juce::int64> askedRange;
    bool waiting = false;
    juce::AudioBuffer<float> held;
    juce::Range<juce::int64> heldRange;
    bool heldOk = false;

    JUCE_DECLARE_NON_COPYABLE (WaveformDetailReader)
};
} // namespace Quorvin
