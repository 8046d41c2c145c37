/*
 * Reads sample ranges on a background thread and hands each finished block to the message thread
 * by swapping buffers. A request stores its range with a fresh generation number and wakes the
 * thread; the thread fills `work`, swaps it into `arrived`, and an async update swaps that into
 * `held`. Both hand-overs compare the number with the current one, so a result overtaken by a
 * newer request or reader is dropped.
 */
#include "deck/WaveformDetailReader.h"

namespace Quorvin
{
WaveformDetailReader::WaveformDetailReader() : juce::Thread ("Waveform Detail Reader")
{
}

WaveformDetailReader::~WaveformDetailReader()
{
    ++generation;
    signalThreadShouldExit();
    notify();
    stopThread (10000);   // a read stops within one step
    // Last, because until the thread has stopped it can still trigger another update.
    cancelPendingUpdate();
}

void WaveformDetailReader::setReader (std::unique_ptr<juce::AudioFormatReader> newReader)
{
    ++generation;   // a read in progress stops at its next step
    sampleRate = newReader != nullptr ? newReader->sampleRate : 0.0;
    lengthInSamples = newReader != nullptr ? newReader->lengthInSamples : 0;

    // A reader without channels or samples counts as none; `hasReader` looks at the rate alone.
    if (newReader != nullptr && (newReader->numChannels == 0 || lengthInSamples <= 0))
        sampleRate = 0.0;

    {
        const juce::ScopedLock sl (readerLock);
        reader = std::move (newReader);
        farthestRead = 0;
    }

    {
        const juce::ScopedLock sl (requestLock);
        wanted = {};
        hasArrived = false;
    }

    cancelPendingUpdate();
    waiting = false;
    askedRange = {};
    held.setSize (0, 0);
    heldRange = {};
    heldOk = false;
}

WaveformDetailReader::Availability WaveformDetailReader::find (juce::Range<juce::int64> range) const noexcept
{
    // Part of the held range counts as held too: with 1000 to 5000 held, 2000 to 3000 is ready. A
    // failed range answers unavailable, which keeps `request` from asking for it again.
    if (! heldRange.isEmpty() && heldRange.contains (range))
        return heldOk ? Availability::ready : Availability::unavailable;

    return Availability::pending;
}

void WaveformDetailReader::request (juce::Range<juce::int64> range)
{
    if (! hasReader() || range.isEmpty() || find (range) != Availability::pending)
        return;

    if (waiting && askedRange.contains (range))
        return;

    askedRange = range;
    waiting = true;
    const auto g = ++generation;

    {
        const juce::ScopedLock sl (requestLock);
        wanted = { range, g };
    }

    if (! isThreadRunning())
        startThread();

    notify();
}

bool WaveformDetailReader::isStale (const Request& r) const
{
    return threadShouldExit() || generation.load() != r.generation;
}

void WaveformDetailReader::run()
{
    while (! threadShouldExit())
    {
        Request r;
        {
            const juce::ScopedLock sl (requestLock);
            r = wanted;
        }

        if (r.generation == handledGeneration || r.range.isEmpty())
        {
            wait (-1);
            continue;
        }

        handledGeneration = r.generation;
        const auto ok = read (r);

        {
            const juce::ScopedLock sl (requestLock);

            // Tested under requestLock because `setReader` raises the number before it clears
            // hasArrived there: an old result is either caught here or wiped there.
            if (isStale (r))
                continue;

            std::swap (arrived, work);
            arrivedRequest = r;
            arrivedOk = ok;
            hasArrived = true;
        }

        triggerAsyncUpdate();
    }
}

bool WaveformDetailReader::read (const Request& r)
{
    juce::AudioBuffer<float> probe;
    juce::int64 step = 0;

    {
        const juce::ScopedLock sl (readerLock);

        if (reader == nullptr)
            return false;

        probe.setSize ((int) reader->numChannels, 1);
        work.setSize ((int) reader->numChannels, (int) r.range.getLength(), false, false, true);
        step = juce::jmax ((juce::int64) 1, (juce::int64) (seekStepSeconds * reader->sampleRate));
    }

    // A seek past what the reader has passed may decode all the way there (MP3 does): go there
    // in steps from the farthest point reached, each one short, so that a newer request or the
    // owner's end stops the walk soon. Readers that seek directly pay one tiny read per step.
    for (;;)
    {
        // Taken anew for each step, so `setReader` can swap the reader in between; hence the null
        // test every time.
        const juce::ScopedLock sl (readerLock);

        if (isStale (r) || reader == nullptr)
            return false;

        // At 44100 Hz a step is 441000 samples: for a start of 1000000 the walk probes 0 and
        // 441000, then stops with farthestRead at 882000. Targets behind that point need no walk.
        if (farthestRead + step >= r.range.getStart())
            break;

        reader->read (&probe, 0, 1, farthestRead, true, true);
        farthestRead += step;
    }

    for (auto position = r.range.getStart(); position < r.range.getEnd(); position += readStepSamples)
    {
        const juce::ScopedLock sl (readerLock);

        if (isStale (r) || reader == nullptr)
            return false;

        // The last block may be shorter: 40000 samples go as 16384, 16384 and 7232.
        const auto count = (int) juce::jmin ((juce::int64) readStepSamples, r.range.getEnd() - position);

        if (! reader->read (&work, (int) (position - r.range.getStart()), count, position, true, true))
            return false;

        farthestRead = juce::jmax (farthestRead, position + count);
    }

    return true;
}

void WaveformDetailReader::handleAsyncUpdate()
{
    {
        const juce::ScopedLock sl (requestLock);

        if (! hasArrived)
            return;

        hasArrived = false;

        if (arrivedRequest.generation != generation.load())
            return;

        std::swap (held, arrived);
        heldRange = arrivedRequest.range;
        heldOk = arrivedOk;
    }

    // Cleared before the callback, which may make a new request and set it again.
    waiting = false;

    if (onSamplesArrived)
        onSamplesArrived();
}
} // namespace Quorvin
