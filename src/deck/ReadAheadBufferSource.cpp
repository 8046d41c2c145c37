/*
 * Streams a positionable source through memory, so that the audio callback copies samples instead
 * of reading the source itself. A time-slice thread reads chunks into a ring and publishes the
 * range held there as a window. getNextAudioBlock copies from that window, falls back to a cue
 * buffer filled around a hinted position, and plays silence when neither holds the position. The
 * two sides share atomics rather than a lock: each range has a sequence count, and a seek is a new
 * position followed by a new generation. The client is removed from the thread before the source
 * is prepared again or released.
 */
#include "deck/ReadAheadBufferSource.h"

namespace Quorvin
{
namespace
{
constexpr int chunkSamples = 2048;   // read per time slice
constexpr int cueSamples = 16384;    // ample time for the ring to refill after a jump
constexpr int idlePollMs = 1;        // how soon a seek made on the audio thread is seen
constexpr int prefillTimeoutMs = 1000;
} // namespace

// The ring holds at least two chunks, 4096 samples, whatever size is asked for, and there is at
// least one channel. The source's length is taken once here, and later positions and reads are
// bounded by it.
ReadAheadBufferSource::ReadAheadBufferSource (juce::PositionableAudioSource& s, juce::TimeSliceThread& t,
                                              int bufferSamples, int channels)
    : source (s), thread (t), totalLength (juce::jmax ((juce::int64) 0, s.getTotalLength())),
      numChannels (juce::jmax (1, channels)),
      ring (juce::jmax (1, channels), juce::jmax (chunkSamples * 2, bufferSamples)),
      chunk (juce::jmax (1, channels), chunkSamples),
      cue (juce::jmax (1, channels), cueSamples)
{
    ring.clear();
    cue.clear();
}

ReadAheadBufferSource::~ReadAheadBufferSource()
{
    releaseResources();
}

void ReadAheadBufferSource::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    if (registered)
        thread.removeTimeSliceClient (this); // waits for a slice in progress

    source.prepareToPlay (samplesPerBlockExpected, sampleRate);
    // The generation is taken before the position. A seek landing between the two lines then still
    // looks new to the first slice; in the other order it would count as handled while the window
    // sat at the old position.
    fillGeneration = seekGeneration.load();
    const auto pos = nextPosition.load();
    publishWindow (pos, pos);
    thread.addTimeSliceClient (this);
    registered = true;

    // Like the framework's buffering source: start with a quarter second in hand.
    const int wanted = juce::jmin ((int) (sampleRate / 4), ring.getNumSamples() / 2);
    const auto giveUp = juce::Time::getMillisecondCounter() + (juce::uint32) prefillTimeoutMs;

    // At 44100 Hz this waits for 11025 samples, or half the ring if that is less. It blocks the
    // caller for about a second at most, and not at all when the thread is not running.
    while (thread.isThreadRunning() && ! isBufferedAhead (wanted) && juce::Time::getMillisecondCounter() < giveUp)
    {
        thread.moveToFrontOfQueue (this);
        juce::Thread::sleep (1);
    }
}

void ReadAheadBufferSource::releaseResources()
{
    // The flag makes a repeated call do nothing, which the destructor relies on after an explicit
    // release.
    if (registered)
    {
        thread.removeTimeSliceClient (this);
        registered = false;
        source.releaseResources();
    }
}

// Near the end of the file, reaching totalLength is enough: with 1000 samples left, asking for
// 4096 can still succeed.
bool ReadAheadBufferSource::isBufferedAhead (int numSamples) const noexcept
{
    const auto pos = getNextReadPosition();
    juce::int64 start = 0, end = 0;

    if (! readWindow (start, end) || pos < start)
        return false;

    return end >= juce::jmin (totalLength, pos + numSamples);
}

void ReadAheadBufferSource::setNextReadPosition (juce::int64 newPosition)
{
    // The position is stored before the generation is raised, so a slice that sees the new
    // generation also sees the new position. Reversed, it could mark the seek as handled using the
    // old one.
    nextPosition.store (juce::jlimit ((juce::int64) 0, totalLength, newPosition), std::memory_order_release);
    seekGeneration.fetch_add (1, std::memory_order_acq_rel);
}

void ReadAheadBufferSource::publishWindow (juce::int64 start, juce::int64 end) noexcept
{
    // The count is odd while the two ends are being stored, for example 4, 5, 6. Only one thread
    // may publish at a time: prepareToPlay does so before registering the client, and after that
    // the time slices do.
    windowSequence.fetch_add (1, std::memory_order_acq_rel);
    windowStart.store (start, std::memory_order_relaxed);
    windowEnd.store (end, std::memory_order_relaxed);
    windowSequence.fetch_add (1, std::memory_order_release);
    // Ring writes that follow must not move before this publication.
    std::atomic_thread_fence (std::memory_order_release);
}

namespace
{
/** Reads a range published under a sequence count. The writer holds it odd for two stores only,
    so a few more looks (never a wait) nearly always find it settled; false if they do not. */
bool readSequenced (const std::atomic<juce::uint32>& sequence, const std::atomic<juce::int64>& first,
                    const std::atomic<juce::int64>& last, juce::int64& start, juce::int64& end) noexcept
{
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        const auto before = sequence.load (std::memory_order_acquire);
        start = first.load (std::memory_order_relaxed);
        end = last.load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);

        // An odd count means a store is under way, and a changed one means the ends may come from
        // two different publications; both lead to another look.
        if ((before & 1u) == 0 && before == sequence.load (std::memory_order_relaxed))
            return true;
    }

    return false;
}
} // namespace

bool ReadAheadBufferSource::readWindow (juce::int64& start, juce::int64& end) const noexcept
{
    return readSequenced (windowSequence, windowStart, windowEnd, start, end);
}

//==============================================================================
bool ReadAheadBufferSource::readCue (juce::int64& start, juce::int64& end) const noexcept
{
    return readSequenced (cueSequence, cueStart, cueEnd, start, end);
}

int ReadAheadBufferSource::copyOut (const juce::AudioSourceChannelInfo& info, const juce::AudioBuffer<float>& from,
                                    juce::int64 fromStart, juce::int64 pos, int numSamples, bool isRing) const noexcept
{
    const int size = from.getNumSamples();
    // A ring slot is the file position modulo the ring size. With 8192 slots, position 16000
    // starts at slot 7808, so a 512-sample block takes 384 samples there and the remaining 128
    // from slot 0. The cue is not circular and is indexed from its own start.
    const int first = isRing ? (int) (pos % size) : (int) (pos - fromStart);
    const int part1 = juce::jmin (numSamples, size - first);

    for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
    {
        // Output channels beyond the source's repeat its last channel, so a mono file plays on
        // both sides of a stereo output.
        const int src = juce::jmin (ch, numChannels - 1);
        // From the samples themselves: the buffer's own cleared flag is the writer's to change.
        info.buffer->copyFrom (ch, info.startSample, from.getReadPointer (src, first), part1);

        if (part1 < numSamples)
            info.buffer->copyFrom (ch, info.startSample + part1, from.getReadPointer (src), numSamples - part1);

        if (numSamples < info.numSamples)
            info.buffer->clear (ch, info.startSample + numSamples, info.numSamples - numSamples);
    }

    return numSamples;
}

void ReadAheadBufferSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    ++pulls;
    auto pos = nextPosition.load (std::memory_order_acquire);
    juce::int64 start = 0, end = 0;

    // Past the end the file is silent; before its data arrives the block is silent too.
    if (pos >= totalLength)
    {
        info.clearActiveBufferRegion();
        return;
    }

    int numCopied = 0;

    if (readWindow (start, end) && pos >= start && pos < end)
    {
        numCopied = copyOut (info, ring, 0, pos, (int) juce::jmin ((juce::int64) info.numSamples, end - pos), true);

        // The read-ahead thread moves the window start forward before it reuses a slot.
        std::atomic_thread_fence (std::memory_order_acquire);

        // A start that has moved past pos means the copied slots may have been refilled during the
        // copy, so the samples are dropped.
        if (windowStart.load (std::memory_order_relaxed) > pos)
            numCopied = 0;
    }
    else if (readCue (start, end) && pos >= start && pos < end)
    {
        const auto sequence = cueSequence.load (std::memory_order_relaxed);
        numCopied = copyOut (info, cue, start, pos, (int) juce::jmin ((juce::int64) info.numSamples, end - pos), false);
        std::atomic_thread_fence (std::memory_order_acquire);

        if (cueSequence.load (std::memory_order_relaxed) != sequence)
            numCopied = 0;
    }

    // Silence leaves the position where it is, so playback goes on from the same sample once its
    // data arrives.
    if (numCopied == 0)
    {
        info.clearActiveBufferRegion();
        return;
    }

    // Only the samples really played move the position; a seek made meanwhile wins.
    nextPosition.compare_exchange_strong (pos, pos + numCopied, std::memory_order_acq_rel);
}

void ReadAheadBufferSource::fillCue()
{
    const auto hint = cueHint.load (std::memory_order_relaxed);
    // Noted before the range check, so a hint outside the file is not tried again on each slice.
    // Such a hint leaves the previous cue in place.
    cueFilledFor = hint;

    if (hint < 0 || hint >= totalLength)
        return;

    const int length = (int) juce::jmin ((juce::int64) cue.getNumSamples(), totalLength - hint);
    // The count stays odd during the whole source read, so a callback looking for the cue
    // meanwhile gets false and plays silence instead of half-written samples.
    cueSequence.fetch_add (1, std::memory_order_acq_rel);
    std::atomic_thread_fence (std::memory_order_release);

    source.setNextReadPosition (hint);
    juce::AudioSourceChannelInfo readInfo (&cue, 0, length);
    source.getNextAudioBlock (readInfo);

    cueStart.store (hint, std::memory_order_relaxed);
    cueEnd.store (hint + length, std::memory_order_relaxed);
    cueSequence.fetch_add (1, std::memory_order_release);
}

//==============================================================================
int ReadAheadBufferSource::useTimeSlice()
{
    if (cueHint.load (std::memory_order_relaxed) != cueFilledFor)
        fillCue();

    const auto generation = seekGeneration.load (std::memory_order_acquire);
    juce::int64 start = 0, end = 0;
    readWindow (start, end); // only this thread writes the window
    bool moved = false;

    if (generation != fillGeneration)
    {
        fillGeneration = generation;
        const auto pos = nextPosition.load (std::memory_order_acquire);

        // A seek inside the buffered window keeps what is already read.
        if (pos < start || pos > end)
        {
            start = end = pos;
            moved = true;
        }
    }

    // A seek made after the generation was read can lie outside the window. Clamping keeps the
    // published range valid until the next slice handles that seek.
    const auto play = juce::jlimit (start, end, nextPosition.load (std::memory_order_acquire));
    const int ringSize = ring.getNumSamples();
    const auto limit = juce::jmin (totalLength, play + ringSize);

    // The new start must be visible before any slot behind it is overwritten, as the callback
    // compares against it after copying.
    if (moved || play != start)
        publishWindow (play, end);

    if (end >= limit)
        return idlePollMs;

    // With a ring of 8192, play at 10000 and end at 17000, the limit is 18192 and only 1192
    // samples are read; a full chunk would overwrite samples not yet played.
    const int toRead = (int) juce::jmin ((juce::int64) chunkSamples, limit - end);

    // Filling the cue moves the source's position, and so does a jump of the window, so the source
    // is put back to where the ring data ends.
    if (source.getNextReadPosition() != end)
        source.setNextReadPosition (end);

    juce::AudioSourceChannelInfo readInfo (&chunk, 0, toRead);
    source.getNextAudioBlock (readInfo);

    const int first = (int) (end % ringSize);
    const int part1 = juce::jmin (toRead, ringSize - first);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        ring.copyFrom (ch, first, chunk, ch, 0, part1);

        if (part1 < toRead)
            ring.copyFrom (ch, 0, chunk, ch, part1, toRead - part1);
    }

    // The end is published last, so a callback that sees it finds the samples already in the ring.
    // Returning 0 then asks for the next slice without delay, until the ring is full or the file
    // ends.
    publishWindow (play, end + toRead);
    return 0;
}
} // namespace Quorvin
