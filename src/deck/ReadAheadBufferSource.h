#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace Quorvin
{
/** The read-ahead buffer between a file reader and a deck's transport.

    A background thread reads the file ahead of the play position into a ring; the audio thread
    only copies from the ring, so it never waits for the disk, takes no lock and allocates nothing.
    A block the ring cannot serve yet plays silence and the position waits for the data, so no
    sample of the file is skipped. The position stops at the end of the file: the owner learns that
    the stream has finished from `hasReachedEnd`, read on the message thread. */
class ReadAheadBufferSource final : public juce::PositionableAudioSource,
                                    private juce::TimeSliceClient
{
public:
    /** `source` stays owned by the caller and is only read by the read-ahead thread. */
    ReadAheadBufferSource (juce::PositionableAudioSource& source, juce::TimeSliceThread& thread,
                           int bufferSamples, int numChannels);
    ~ReadAheadBufferSource() override;

    // Message thread, while the audio thread is kept out by the transport.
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

private:
    int useTimeSlice() override;
    void publishWindow (juce::int64 start, juce::int64 end) noexcept;
    bool readWindow (juce::int64& start, juce::int64& end) const noexcept;
    bool readCue (juce::int64& start, juce::int64& end) const noexcept;
    void fillCue();
    int copyOut (const juce::AudioSourceChannelInfo& info, const juce::AudioBuffer<float>& from,
                 juce::int64 fromStart, juce::int64 pos, int numSamples, bool isRing) const noexcept;

    juce::PositionableAudioSource& source;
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

    juce::uint32 fillGeneration = 0;         // read-ahead thread only
    juce::uint64 pulls = 0;                  // audio thread only
    bool registered = false;                 // message thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReadAheadBufferSource)
};
} // namespace Quorvin
