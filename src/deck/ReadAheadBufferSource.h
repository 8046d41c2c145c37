#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace Quorvin
{
class InterruptibleReader;

/** The read-ahead buffer between a file reader and a deck's transport.

    A background thread reads the file ahead of the play position into a ring; the audio thread
    only copies from the ring, so it never waits for the disk, takes no lock and allocates nothing.
    A block the ring cannot serve yet plays silence and the position waits for the data, so no
    sample of the file is skipped. The position stops at the end of the file: the owner learns that
    the stream has finished from `hasReachedEnd`, read on the message thread.

    A loop set by the audio thread wraps inside the block that reaches its end, so the samples after
    the loop end are the loop start's. With a seek fade set, a seek cross-fades the place left (a
    tail the audio thread keeps of what would have come next) into the new place. */
class ReadAheadBufferSource final : public juce::PositionableAudioSource,
                                    private juce::TimeSliceClient
{
public:
    /** `source` stays owned by the caller and is only read by the read-ahead thread. */
    ReadAheadBufferSource (juce::PositionableAudioSource& source, juce::TimeSliceThread& thread,
                           int bufferSamples, int numChannels);
    ~ReadAheadBufferSource() override;

    // Message thread, while the audio thread is kept out by the transport. Both wait for the
    // read-ahead thread's slice in progress; a long read in it is cut short first where the
    // source's reader is an `InterruptibleReader`.
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;

    // Audio thread.
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    // Any thread.
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override { return nextPosition.load (std::memory_order_acquire); }
    juce::int64 getTotalLength() const override { return totalLength; }
    bool isLooping() const override { return false; }

    /** True once the play position has reached the end of the file. */
    bool hasReachedEnd() const noexcept { return getNextReadPosition() >= totalLength; }

    /** Any thread: keeps the stretch from `position` on read in advance as well, so a jump there
        (the loop wrap) plays without a gap while the ring refills. */
    void setCueHint (juce::int64 position) noexcept { cueHint.store (juce::jmax ((juce::int64) 0, position), std::memory_order_relaxed); }

    /** Audio thread: how many blocks the transport has pulled so far. */
    juce::uint64 getPullCount() const noexcept { return pulls; }

    /** True once at least `numSamples` from the play position are buffered (or the file ends first). */
    bool isBufferedAhead (int numSamples) const noexcept;

    /** Audio thread, before each pull: with `on`, reaching `end` continues at `start` in the same
        block; an `end` at or past the file's end continues at `endOfFileTarget` from the file's end
        (at `start` where that target lies outside the file).
        A position already beyond the end jumps to the target (cross-faded). */
    void setLoop (bool on, juce::int64 start, juce::int64 end, juce::int64 endOfFileTarget) noexcept;

    /** Message thread: a seek made while the transport's resampler keeps the samples it holds (no
        flush): the place left then fades out from the first sample after those. Wakes the
        read-ahead thread for the new place. */
    void seekKeepingHeldSamples (juce::int64 newPosition);

    /** Message thread, while the audio thread is kept out (as for prepare): every later seek
        cross-fades over this many samples (at most `maxSeekFade`); 0, the default, cuts. */
    void setSeekFade (int numSamples) noexcept;
    static constexpr int maxSeekFade = 2048;

    /** Audio thread: forgets the place left by a seek, so that nothing of it is heard (a start that
        fades in by itself). */
    void dropSeekFade() noexcept;

    /** Audio thread, before each pull: with `on`, a seek only fades the new place in and nothing of
        the place left is heard (a stretcher cleared at the seek, whose fresh start must not step).
        A loop marker moved behind the play position still cross-fades: nothing is cleared then. */
    void setSeeksFadeInOnly (bool on) noexcept { seeksFadeInOnly = on; }

private:
    int useTimeSlice() override;
    void leaveThread();
    void publishWindow (juce::int64 start, juce::int64 end) noexcept;
    bool readWindow (juce::int64& start, juce::int64& end) const noexcept;
    bool readCue (juce::int64& start, juce::int64& end) const noexcept;
    void fillCue();
    int copyOut (const juce::AudioSourceChannelInfo& info, const juce::AudioBuffer<float>& from,
                 juce::int64 fromStart, juce::int64 pos, int numSamples, bool isRing) const noexcept;
    int readAt (const juce::AudioSourceChannelInfo& into, juce::int64 pos) const noexcept;
    void beginSeekFade (bool resamplerFlushed, bool fadeOutPlaceLeft) noexcept;
    void mixFadeOut (const juce::AudioSourceChannelInfo& info) noexcept;
    void applyFadeIn (const juce::AudioSourceChannelInfo& info, int numSamples) noexcept;
    int readContinuation (juce::int64 nextPos) noexcept;
    void keepTail (const juce::AudioSourceChannelInfo& info, int numHandedOut, int continuation) noexcept;

    juce::PositionableAudioSource& source;
    InterruptibleReader* const interruptible;   // the source's reader, where its reads can be cut short
    juce::TimeSliceThread& thread;
    const juce::int64 totalLength;
    const int numChannels;
    juce::AudioBuffer<float> ring;           // written by the read-ahead thread, read by the audio thread
    juce::AudioBuffer<float> chunk;          // read-ahead thread only

    std::atomic<juce::int64> nextPosition { 0 };      // the next sample the transport gets
    std::atomic<juce::uint32> seekGeneration { 0 };   // raised by every seek

    // The buffered window [windowStart, windowEnd), published by the read-ahead thread under a
    // sequence count (odd while it changes). The start moves forward before a slot is reused.
    std::atomic<juce::uint32> windowSequence { 0 };
    std::atomic<juce::int64> windowStart { 0 };
    std::atomic<juce::int64> windowEnd { 0 };

    // The cue: a fixed stretch from the hinted position, for jumps back to it.
    juce::AudioBuffer<float> cue;            // written by the read-ahead thread, read by the audio thread
    std::atomic<juce::int64> cueHint { -1 };
    std::atomic<juce::uint32> cueSequence { 0 };
    std::atomic<juce::int64> cueStart { 0 };
    std::atomic<juce::int64> cueEnd { 0 };
    juce::int64 cueFilledFor = -1;           // read-ahead thread only

    // The loop, audio thread only (set before each pull).
    bool loopOn = false;
    juce::int64 loopEnd = 0, loopTarget = 0;
    bool seeksFadeInOnly = false;            // audio thread only

    // The seek fade. `tail` holds, from the audio thread's last block, the samples the transport's
    // resampler had read but not yet played, then what would have followed: after a seek, the
    // place left fades out from there while the new place fades in.
    std::atomic<int> seekFadeLength { 0 };            // set on the message thread before playing
    std::atomic<juce::uint32> seekRequests { 0 };     // raised by every seek, any thread
    std::atomic<bool> heldSamplesKept { false };      // written with each seek, any thread
    juce::AudioBuffer<float> tails[2];                // audio thread only, sized at construction
    int tailLengths[2] = { 0, 0 };                    // audio thread only: samples valid in each
    int keptTail = 0, fadingTail = 1;                 // audio thread only: kept each block / fading out
    juce::uint32 seekRequestsSeen = 0;                // audio thread only
    int fadeOutOrigin = 0, fadeOutDone = 0, fadeOutEnd = 0;   // audio thread only: through the fading tail
    float fadeOutScale = 1.0f;                        // audio thread only
    int fadeInDone = 0, fadeInLength = 0;             // audio thread only

    juce::uint32 fillGeneration = 0;         // read-ahead thread only
    juce::uint64 pulls = 0;                  // audio thread only
    bool registered = false;                 // message thread only
    std::atomic<bool> leaving { false };     // raised by the message thread, read by the read-ahead thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReadAheadBufferSource)
};
} // namespace Quorvin
