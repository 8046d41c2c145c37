#include "deck/ReadAheadBufferSource.h"

#include <gtest/gtest.h>

namespace
{
using Quorvin::ReadAheadBufferSource;

/** A stereo buffer whose every sample tells its own position. */
juce::AudioBuffer<float> numberedSamples (int length)
{
    juce::AudioBuffer<float> buffer (2, length);

    for (int i = 0; i < length; ++i)
    {
        // Dividing by 65536 is exact in a float, so the samples can be compared with !=. Values
        // repeat only after 65536 samples, so a slip by 32768 still shows: sample 40000 is about
        // 0.61, sample 7232 about 0.11.
        buffer.setSample (0, i, (float) (i % 65536) / 65536.0f);
        buffer.setSample (1, i, -(float) (i % 65536) / 65536.0f);
    }

    return buffer;
}

struct Pulled
{
    int mismatches = 0;
    juce::int64 delivered = 0;
};

/** Pulls blocks as a device would (never waiting for data) until `until` samples were delivered
    or the time is up; every delivered sample must be the file's sample at that position. */
Pulled pull (ReadAheadBufferSource& source, const juce::AudioBuffer<float>& file, int blockSize, juce::int64 until)
{
    Pulled result;
    juce::AudioBuffer<float> block (2, blockSize);
    const auto giveUp = juce::Time::getMillisecondCounter() + 5000;

    while (result.delivered < until && ! source.hasReachedEnd() && juce::Time::getMillisecondCounter() < giveUp)
    {
        const auto before = source.getNextReadPosition();
        source.getNextAudioBlock ({ &block, 0, blockSize });
        const auto advanced = source.getNextReadPosition() - before;

        for (int i = 0; i < blockSize; ++i)
        {
            const auto filePos = before + i;
            // If a block of 512 advances by 100, samples 0 to 99 must match the file and 100 to
            // 511 must be zero. The file is indexed only within the advance, so never past its
            // end.
            const bool fromFile = i < advanced;
            const float expectedLeft = fromFile ? file.getSample (0, (int) filePos) : 0.0f;
            const float expectedRight = fromFile ? file.getSample (1, (int) filePos) : 0.0f;
            result.mismatches += (block.getSample (0, i) != expectedLeft) + (block.getSample (1, i) != expectedRight);
        }

        result.delivered += advanced;

        // Nothing was ready, so the read-ahead thread gets time to fill instead of this loop
        // spinning.
        if (advanced == 0)
            juce::Thread::sleep (1);
    }

    return result;
}
} // namespace

TEST (ReadAheadBufferSource, DeliversEveryFileSampleInOrderAndStopsAtTheEnd)
{
    struct Case { int length; int blockSize; };

    for (const auto c : { Case { 100, 512 }, Case { 70000, 512 }, Case { 100000, 4096 }, Case { 33000, 333 } })
    {
        SCOPED_TRACE (juce::String (c.length) + " samples, blocks of " + juce::String (c.blockSize));
        const auto file = numberedSamples (c.length);
        // Without a copy the source reads straight from file, which must therefore outlive it.
        juce::MemoryAudioSource memory (const_cast<juce::AudioBuffer<float>&> (file), false);
        juce::TimeSliceThread thread ("Read Ahead Buffer Thread");
        thread.startThread();
        {
            ReadAheadBufferSource source (memory, thread, 32768, 2);
            source.prepareToPlay (c.blockSize, 48000.0);

            const auto result = pull (source, file, c.blockSize, c.length);
            EXPECT_EQ (result.mismatches, 0);
            EXPECT_EQ (result.delivered, c.length);
            EXPECT_TRUE (source.hasReachedEnd());

            // Past the end: silence, and the position stays at the end.
            juce::AudioBuffer<float> block (2, c.blockSize);
            block.applyGain (0.0f);
            // A lone non-zero sample makes the silence check fail if the source leaves the block
            // untouched.
            block.setSample (1, 0, 1.0f);
            source.getNextAudioBlock ({ &block, 0, c.blockSize });
            EXPECT_EQ (block.getMagnitude (0, c.blockSize), 0.0f);
            EXPECT_EQ (source.getNextReadPosition(), (juce::int64) c.length);
        }
        thread.stopThread (1000);
    }
}

TEST (ReadAheadBufferSource, SeeksFromAnyPositionPlayOnFromThere)
{
    const int length = 200000;
    const auto file = numberedSamples (length);
    juce::MemoryAudioSource memory (const_cast<juce::AudioBuffer<float>&> (file), false);
    juce::TimeSliceThread thread ("Read Ahead Buffer Thread");
    thread.startThread();
    {
        ReadAheadBufferSource source (memory, thread, 32768, 2);
        source.prepareToPlay (512, 48000.0);

        // Forward out of the buffer, back before it, inside it, and past the end.
        for (const juce::int64 target : { (juce::int64) 150000, (juce::int64) 10, (juce::int64) 12000, (juce::int64) 250000 })
        {
            SCOPED_TRACE (target);
            source.setNextReadPosition (target);
            EXPECT_EQ (source.getNextReadPosition(), juce::jmin (target, (juce::int64) length));

            // Near the end fewer samples remain than 20000: the target 250000 is held at 200000,
            // which leaves 0 to pull.
            const auto result = pull (source, file, 512, juce::jmin ((juce::int64) 20000, length - juce::jmin (target, (juce::int64) length)));
            EXPECT_EQ (result.mismatches, 0);
        }
    }
    thread.stopThread (1000);
}

// A loop wraps inside the block that reaches its end, however short the loop: every sample after
// the loop end is the loop start's, with no silence and no cross-fade; a loop end at the file's end
// (or past it) goes on at the target given for the file's end, or at the loop start where that
// target is no place inside the file (looping there would play nothing for ever).
TEST (ReadAheadBufferSource, LoopWrapsSampleExactInTheSameBlock)
{
    const int length = 60000;
    const auto file = numberedSamples (length);

    const struct
    {
        const char* what;
        juce::int64 start, end, endOfFileTarget;
        int blockSize;
    } cases[] = {
        { "a loop of many blocks", 1000, 5000, 0, 512 },
        { "a loop shorter than a block", 1000, 1100, 0, 512 },
        { "a loop of three samples", 1000, 1003, 0, 512 },
        { "a loop of one sample", 1000, 1001, 0, 64 },
        { "a loop end at the file's end", 40000, length, 50000, 512 },
        { "a loop end past the file's end", 40000, length + 5000, 50000, 333 },
        { "a loop end and the target at the file's end", 40000, length, length, 512 },
        { "a loop of no length at the file's end", length, length, 50000, 512 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryAudioSource memory (const_cast<juce::AudioBuffer<float>&> (file), false);
        juce::TimeSliceThread thread ("Read Ahead Buffer Thread");
        thread.startThread();
        {
            ReadAheadBufferSource source (memory, thread, 32768, 2);
            source.setSeekFade (240);   // as a deck has it: a wrap must not cross-fade
            const bool atFileEnd = c.end >= length;
            const auto target = atFileEnd && c.endOfFileTarget < length ? c.endOfFileTarget : c.start;
            const auto from = juce::jmax ((juce::int64) 0, juce::jmin (c.start, target) - 2000);
            source.setNextReadPosition (from);
            source.setCueHint (target);
            source.prepareToPlay (c.blockSize, 48000.0);
            juce::Thread::sleep (50);   // the cue is read

            juce::AudioBuffer<float> block (2, c.blockSize);
            juce::int64 expected = from, wraps = 0, mismatches = 0, firstMismatch = -1;
            const auto loopEnd = juce::jmin (c.end, (juce::int64) length);

            for (int n = 0; n < 40000 / c.blockSize + 4; ++n)
            {
                // As a device that the read-ahead keeps up with (a starved one hears silence).
                for (int wait = 0; wait < 50 && ! source.isBufferedAhead (c.blockSize); ++wait)
                    juce::Thread::sleep (1);

                source.setLoop (true, c.start, c.end, c.endOfFileTarget);
                source.getNextAudioBlock ({ &block, 0, c.blockSize });

                for (int i = 0; i < c.blockSize; ++i)
                {
                    if (block.getSample (0, i) != file.getSample (0, (int) expected))
                    {
                        if (firstMismatch < 0)
                            firstMismatch = expected;

                        ++mismatches;
                    }

                    if (++expected == loopEnd)
                    {
                        expected = target;
                        ++wraps;
                    }
                }
            }

            EXPECT_EQ (mismatches, 0) << "first where " << firstMismatch << " was due";
            EXPECT_GE (wraps, 1);
        }
        thread.stopThread (1000);
    }
}
