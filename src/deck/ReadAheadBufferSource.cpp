#include "deck/ReadAheadBufferSource.h"

namespace Quorvin
{
namespace
{
constexpr int chunkSamples = 2048;   // read per time slice
constexpr int idlePollMs = 1;        // how soon a seek made on the audio thread is seen
constexpr int prefillTimeoutMs = 1000;
} // namespace

ReadAheadBufferSource::ReadAheadBufferSource (juce::PositionableAudioSource& s, juce::TimeSliceThread& t,
                                              int bufferSamples, int channels)
    : source (s), thread (t), totalLength (juce::jmax ((juce::int64) 0, s.getTotalLength())),
      numChannels (juce::jmax (1, channels)),
      ring (juce::jmax (1, channels), juce::jmax (chunkSamples * 2, bufferSamples)),
      chunk (juce::jmax (1, channels), chunkSamples)
{
    ring.clear();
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
    fillGeneration = seekGeneration.load();
    const auto pos = nextPosition.load();
    publishWindow (pos, pos);
    thread.addTimeSliceClient (this);
    registered = true;

    // Like the framework's buffering source: start with a quarter second in hand.
    const int wanted = juce::jmin ((int) (sampleRate / 4), ring.getNumSamples() / 2);
    const auto giveUp = juce::Time::getMillisecondCounter() + (juce::uint32) prefillTimeoutMs;

    while (thread.isThreadRunning() && ! isBufferedAhead (wanted) && juce::Time::getMillisecondCounter() < giveUp)
    {
        thread.moveToFrontOfQueue (this);
        juce::Thread::sleep (1);
    }
}

void ReadAheadBufferSource::releaseResources()
{
    if (registered)
    {
        thread.removeTimeSliceClient (this);
        registered = false;
        source.releaseResources();
    }
}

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
    nextPosition.store (juce::jlimit ((juce::int64) 0, totalLength, newPosition), std::memory_order_release);
    seekGeneration.fetch_add (1, std::memory_order_acq_rel);
}

void ReadAheadBufferSource::publishWindow (juce::int64 start, juce::int64 end) noexcept
{
    windowSequence.fetch_add (1, std::memory_order_acq_rel);
    windowStart.store (start, std::memory_order_relaxed);
    windowEnd.store (end, std::memory_order_relaxed);
    windowSequence.fetch_add (1, std::memory_order_release);
    // Ring writes that follow must not move before this publication.
    std::atomic_thread_fence (std::memory_order_release);
}

bool ReadAheadBufferSource::readWindow (juce::int64& start, juce::int64& end) const noexcept
{
    const auto sequence = windowSequence.load (std::memory_order_acquire);
    start = windowStart.load (std::memory_order_relaxed);
    end = windowEnd.load (std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);
    return (sequence & 1u) == 0 && sequence == windowSequence.load (std::memory_order_relaxed);
}

//==============================================================================
void ReadAheadBufferSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    ++pulls;
    auto pos = nextPosition.load (std::memory_order_acquire);
    juce::int64 start = 0, end = 0;
    const bool inWindow = readWindow (start, end) && pos >= start;

    // Past the end the file is silent; before the data arrives the block is silent too.
    const int numFile = (pos >= totalLength || ! inWindow)
                            ? 0
                            : (int) juce::jmin ((juce::int64) info.numSamples, juce::jmax ((juce::int64) 0, end - pos));
    const int ringSize = ring.getNumSamples();

    for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
    {
        if (numFile > 0)
        {
            const int src = juce::jmin (ch, numChannels - 1);
            const int first = (int) (pos % ringSize);
            const int part1 = juce::jmin (numFile, ringSize - first);
            info.buffer->copyFrom (ch, info.startSample, ring, src, first, part1);

            if (part1 < numFile)
                info.buffer->copyFrom (ch, info.startSample + part1, ring, src, 0, numFile - part1);
        }

        if (numFile < info.numSamples)
            info.buffer->clear (ch, info.startSample + numFile, info.numSamples - numFile);
    }

    if (numFile == 0)
        return;

    // The read-ahead thread moves the window start forward before it reuses a slot.
    std::atomic_thread_fence (std::memory_order_acquire);
    juce::int64 startAfter = 0, endAfter = 0;

    if (! readWindow (startAfter, endAfter) || startAfter > pos)
    {
        info.clearActiveBufferRegion();
        return;
    }

    // Only the samples really played move the position; a seek made meanwhile wins.
    nextPosition.compare_exchange_strong (pos, pos + numFile, std::memory_order_acq_rel);
}

//==============================================================================
int ReadAheadBufferSource::useTimeSlice()
{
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

    const auto play = juce::jlimit (start, end, nextPosition.load (std::memory_order_acquire));
    const int ringSize = ring.getNumSamples();
    const auto limit = juce::jmin (totalLength, play + ringSize);

    if (moved || play != start)
        publishWindow (play, end);

    if (end >= limit)
        return idlePollMs;

    const int toRead = (int) juce::jmin ((juce::int64) chunkSamples, limit - end);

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

    publishWindow (play, end + toRead);
    return 0;
}
} // namespace Quorvin
