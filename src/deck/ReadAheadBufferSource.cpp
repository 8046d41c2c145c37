#include "deck/ReadAheadBufferSource.h"

#include "deck/DeckAudioFormats.h"

namespace Quorvin
{
namespace
{
constexpr int chunkSamples = 2048;   // read per time slice
constexpr int cueSamples = 16384;    // ample time for the ring to refill after a jump
constexpr int idlePollMs = 1;        // how soon a seek made on the audio thread is seen
constexpr int prefillTimeoutMs = 1000;
// The transport's resampler reads three samples beyond those it has played; a seek that flushes
// it drops them, so the place left fades out from the first of them.
constexpr int resamplerLead = 3;

InterruptibleReader* interruptibleReaderOf (juce::PositionableAudioSource& source)
{
    auto* formatSource = dynamic_cast<juce::AudioFormatReaderSource*> (&source);
    return formatSource != nullptr ? dynamic_cast<InterruptibleReader*> (formatSource->getAudioFormatReader()) : nullptr;
}
} // namespace

ReadAheadBufferSource::ReadAheadBufferSource (juce::PositionableAudioSource& s, juce::TimeSliceThread& t,
                                              int bufferSamples, int channels)
    : source (s), interruptible (interruptibleReaderOf (s)), thread (t), totalLength (juce::jmax ((juce::int64) 0, s.getTotalLength())),
      numChannels (juce::jmax (1, channels)),
      ring (juce::jmax (1, channels), juce::jmax (chunkSamples * 2, bufferSamples)),
      chunk (juce::jmax (1, channels), chunkSamples),
      cue (juce::jmax (1, channels), cueSamples)
{
    ring.clear();
    cue.clear();

    for (auto& buffer : tails)
        buffer.setSize (juce::jmax (2, channels), maxSeekFade + resamplerLead);
}

ReadAheadBufferSource::~ReadAheadBufferSource()
{
    releaseResources();
}

void ReadAheadBufferSource::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    if (registered)
        leaveThread();

    source.prepareToPlay (samplesPerBlockExpected, sampleRate);
    fillGeneration = seekGeneration.load();
    seekRequestsSeen = seekRequests.load();
    tailLengths[0] = tailLengths[1] = 0;
    fadeOutDone = fadeOutEnd = fadeInDone = fadeInLength = 0;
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
        leaveThread();
        registered = false;
        source.releaseResources();
    }
}

void ReadAheadBufferSource::leaveThread()
{
    // Removing the client waits for a slice in progress, which may be decoding its way to a far
    // place in a file whose seeks cannot be trusted: that decode is cut short first, and what it
    // read is not kept. The reader finds its place again when reads resume.
    leaving.store (true, std::memory_order_release);

    if (interruptible != nullptr)
        interruptible->setReadsCancelled (true);

    thread.removeTimeSliceClient (this);

    if (interruptible != nullptr)
        interruptible->setReadsCancelled (false);

    leaving.store (false, std::memory_order_relaxed);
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
    heldSamplesKept.store (false, std::memory_order_relaxed);
    nextPosition.store (juce::jlimit ((juce::int64) 0, totalLength, newPosition), std::memory_order_release);
    seekGeneration.fetch_add (1, std::memory_order_acq_rel);
    seekRequests.fetch_add (1, std::memory_order_release);
}

void ReadAheadBufferSource::seekKeepingHeldSamples (juce::int64 newPosition)
{
    heldSamplesKept.store (true, std::memory_order_relaxed);
    nextPosition.store (juce::jlimit ((juce::int64) 0, totalLength, newPosition), std::memory_order_release);
    seekGeneration.fetch_add (1, std::memory_order_acq_rel);
    seekRequests.fetch_add (1, std::memory_order_release);

    // The place left is heard for the fade only: the new one is wanted within the next block.
    if (registered)
        thread.moveToFrontOfQueue (this);
}

void ReadAheadBufferSource::setSeekFade (int numSamples) noexcept
{
    seekFadeLength.store (juce::jlimit (0, maxSeekFade, numSamples), std::memory_order_relaxed);
}

void ReadAheadBufferSource::setLoop (bool on, juce::int64 start, juce::int64 end, juce::int64 endOfFileTarget) noexcept
{
    // A loop end at or past the file's end: the file's end goes on at the target given for it,
    // unless that is no place inside the file (the loop would play nothing for ever).
    const bool pastFileEnd = end >= totalLength;
    loopEnd = pastFileEnd ? totalLength : end;
    loopTarget = pastFileEnd && endOfFileTarget >= 0 && endOfFileTarget < totalLength ? endOfFileTarget : start;
    loopOn = on && (end > start || pastFileEnd) && loopTarget >= 0 && loopTarget < loopEnd;
}

void ReadAheadBufferSource::dropSeekFade() noexcept
{
    seekRequestsSeen = seekRequests.load (std::memory_order_acquire);
    fadeOutDone = fadeOutEnd = fadeInDone = fadeInLength = 0;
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

int ReadAheadBufferSource::readAt (const juce::AudioSourceChannelInfo& into, juce::int64 pos) const noexcept
{
    juce::int64 start = 0, end = 0;

    if (pos < 0 || pos >= totalLength || into.numSamples <= 0)
        return 0;

    // The cue first: it changes only with the loop, while a loop that wraps back inside the ring
    // returns to slots the read-ahead thread may be reusing meanwhile.
    if (readCue (start, end) && pos >= start && pos < end)
    {
        const auto sequence = cueSequence.load (std::memory_order_relaxed);
        const int numCopied = copyOut (into, cue, start, pos, (int) juce::jmin ((juce::int64) into.numSamples, end - pos), false);
        std::atomic_thread_fence (std::memory_order_acquire);

        if (cueSequence.load (std::memory_order_relaxed) == sequence)
            return numCopied;
    }

    if (readWindow (start, end) && pos >= start && pos < end)
    {
        const int numCopied = copyOut (into, ring, 0, pos, (int) juce::jmin ((juce::int64) into.numSamples, end - pos), true);

        // The read-ahead thread moves the window start forward before it reuses a slot.
        std::atomic_thread_fence (std::memory_order_acquire);
        return windowStart.load (std::memory_order_relaxed) > pos ? 0 : numCopied;
    }

    return 0;
}

void ReadAheadBufferSource::beginSeekFade (bool resamplerFlushed, bool fadeOutPlaceLeft) noexcept
{
    const int length = seekFadeLength.load (std::memory_order_relaxed);
    // A seek in the middle of a fade-in fades out only as much of the new place as was heard.
    const float scale = fadeInDone < fadeInLength ? (float) fadeInDone / (float) fadeInLength : 1.0f;
    fadeOutDone = fadeOutEnd = fadeInDone = fadeInLength = 0;

    // Without a flush the resampler still plays the samples it holds: the fade starts after them.
    const int origin = resamplerFlushed ? 0 : resamplerLead;

    if (length <= 0)
        return;

    // Without the place left at hand (the read-ahead thread took it first) the new one still fades in.
    fadeInLength = length;

    if (! fadeOutPlaceLeft || tailLengths[keptTail] <= origin)
        return;

    std::swap (keptTail, fadingTail);
    fadeOutOrigin = fadeOutDone = origin;
    fadeOutEnd = juce::jmin (tailLengths[fadingTail], origin + length);
    fadeOutScale = scale;
}

void ReadAheadBufferSource::mixFadeOut (const juce::AudioSourceChannelInfo& info) noexcept
{
    if (fadeOutDone >= fadeOutEnd)
        return;

    const int n = juce::jmin (info.numSamples, fadeOutEnd - fadeOutDone);
    const auto length = (float) fadeInLength;
    const auto gainAt = [&] (int k) { return fadeOutScale * (1.0f - (float) (k - fadeOutOrigin) / length); };
    const auto& from = tails[fadingTail];

    for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
        info.buffer->addFromWithRamp (ch, info.startSample, from.getReadPointer (juce::jmin (ch, from.getNumChannels() - 1), fadeOutDone),
                                      n, gainAt (fadeOutDone), gainAt (fadeOutDone + n));

    fadeOutDone += n;
}

void ReadAheadBufferSource::applyFadeIn (const juce::AudioSourceChannelInfo& info, int numSamples) noexcept
{
    if (fadeInDone >= fadeInLength || numSamples <= 0)
        return;

    const int n = juce::jmin (numSamples, fadeInLength - fadeInDone);
    const auto length = (float) fadeInLength;
    info.buffer->applyGainRamp (info.startSample, n, (float) fadeInDone / length, (float) (fadeInDone + n) / length);
    fadeInDone += n;
}

int ReadAheadBufferSource::readContinuation (juce::int64 nextPos) noexcept
{
    const int length = seekFadeLength.load (std::memory_order_relaxed);
    return length > 0 ? readAt ({ &tails[keptTail], resamplerLead, length }, nextPos) : 0;
}

void ReadAheadBufferSource::keepTail (const juce::AudioSourceChannelInfo& info, int numHandedOut, int continuation) noexcept
{
    auto& t = tails[keptTail];
    tailLengths[keptTail] = 0;

    if (seekFadeLength.load (std::memory_order_relaxed) <= 0 || numHandedOut < resamplerLead)
        return;

    for (int ch = 0; ch < t.getNumChannels(); ++ch)
        t.copyFrom (ch, 0, *info.buffer, juce::jmin (ch, info.buffer->getNumChannels() - 1),
                    info.startSample + numHandedOut - resamplerLead, resamplerLead);

    tailLengths[keptTail] = resamplerLead + continuation;
}

void ReadAheadBufferSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    ++pulls;

    // A seek made since the last block; unless told otherwise the transport flushed its resampler.
    const auto requests = seekRequests.load (std::memory_order_acquire);

    if (requests != seekRequestsSeen)
    {
        seekRequestsSeen = requests;
        beginSeekFade (! heldSamplesKept.load (std::memory_order_relaxed), ! seeksFadeInOnly);
    }

    const auto startPos = nextPosition.load (std::memory_order_acquire);
    auto pos = startPos;
    bool wrapped = false;

    // At the loop's end it goes on at its target; beyond it (a marker moved behind the play
    // position) that is a jump.
    if (loopOn && pos >= loopEnd)
    {
        if (pos > loopEnd)
            beginSeekFade (false, true);

        pos = loopTarget;
        wrapped = true;
    }

    // Past the end the file is silent; before its data arrives the block is silent too. The loop's
    // end inside this block goes on at its target, as often as the block reaches it (a loop
    // shorter than a block wraps several times).
    int numCopied = 0;

    while (numCopied < info.numSamples)
    {
        const int wanted = loopOn ? (int) juce::jmin ((juce::int64) (info.numSamples - numCopied), loopEnd - pos)
                                  : info.numSamples - numCopied;
        const int got = readAt ({ info.buffer, info.startSample + numCopied, wanted }, pos);
        numCopied += got;
        pos += got;

        if (loopOn && pos == loopEnd)
        {
            pos = loopTarget;
            wrapped = true;
        }

        // The cue or the ring may end inside the block: the rest comes from the other, if at hand.
        if (got == 0)
            break;
    }

    const auto next = pos;

    // What would come next, read at once: a seek meanwhile lets the read-ahead thread reuse it.
    const int continuation = readContinuation (next);

    if (numCopied < info.numSamples)
        info.buffer->clear (info.startSample + numCopied, info.numSamples - numCopied);

    applyFadeIn (info, numCopied);
    mixFadeOut (info);

    // Only the samples really played move the position; a seek made meanwhile wins.
    auto expected = startPos;

    if (next != startPos && nextPosition.compare_exchange_strong (expected, next, std::memory_order_acq_rel) && wrapped)
        seekGeneration.fetch_add (1, std::memory_order_acq_rel); // the read-ahead thread follows the wrap

    keepTail (info, numCopied, continuation);
}

void ReadAheadBufferSource::fillCue()
{
    const auto hint = cueHint.load (std::memory_order_relaxed);
    cueFilledFor = hint;

    if (hint < 0 || hint >= totalLength)
        return;

    const int length = (int) juce::jmin ((juce::int64) cue.getNumSamples(), totalLength - hint);
    cueSequence.fetch_add (1, std::memory_order_acq_rel);
    std::atomic_thread_fence (std::memory_order_release);

    source.setNextReadPosition (hint);
    juce::AudioSourceChannelInfo readInfo (&cue, 0, length);
    source.getNextAudioBlock (readInfo);

    // A read cut short leaves the cue empty, to be filled once reads resume.
    const bool cut = leaving.load (std::memory_order_acquire);
    cueFilledFor = cut ? -1 : hint;
    cueStart.store (hint, std::memory_order_relaxed);
    cueEnd.store (cut ? hint : hint + length, std::memory_order_relaxed);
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

    if (leaving.load (std::memory_order_acquire))
        return idlePollMs;   // the read may have been cut short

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
