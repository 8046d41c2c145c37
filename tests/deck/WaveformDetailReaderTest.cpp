/*
 * Checks that WaveformDetailReader reads stretches of a long track in the background and hands
 * them over on the message thread. ScanningReader plays the slow file: it sleeps in proportion to
 * the distance of a forward jump, fills blocks from sampleAt and counts reads made on the message
 * thread. A test passes one to setReader and calls request; to see the outcome it pumps messages
 * until isWaiting turns false. Time limits far below the simulated seek time show that callers do
 * not sit out a far read.
 */
#include "deck/WaveformDetailReader.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace Quorvin;

namespace
{
constexpr double rate = 44100.0;
constexpr juce::int64 trackSamples = (juce::int64) (3000.0 * rate);   // 50 minutes

// The value depends on the absolute sample index and on the channel, the right sine running twice
// as fast, so a shifted block or swapped channels would show. Reader and test both call this,
// which is why the samples can be compared for exact equality.
float sampleAt (int channel, juce::int64 i)
{
    return (float) std::sin ((double) i * 0.001 * (channel + 1));
}

/** A stereo track that seeks as an MP3 reader does: a jump beyond the farthest point reached
    decodes its way there from the current position (here 1 ms per second of audio), a jump back
    is free. Reads on the message thread are counted. */
class ScanningReader final : public juce::AudioFormatReader
{
public:
    // The counter is held by reference and must outlive the reader, so the tests declare it before
    // the WaveformDetailReader that takes the reader over.
    explicit ScanningReader (std::atomic<int>& messageThreadReadCount, bool failReads = false)
        : juce::AudioFormatReader (nullptr, "Scanning"), messageThreadReads (messageThreadReadCount), fail (failReads)
    {
        sampleRate = rate;
        bitsPerSample = 32;
        // Tells callers that the int buffers hold floats, which is what makes the cast in
        // readSamples valid.
        usesFloatingPointData = true;
        lengthInSamples = trackSamples;
        numChannels = 2;
    }

    bool readSamples (int* const* dest, int numDestChannels, int offset, juce::int64 start, int numSamples) override
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++messageThreadReads;

        if (start > farthest)
        {
            // A jump from 0 to 1500 s sleeps 1,500,000 microseconds, or 1.5 s. The distance counts
            // from the current position, not from farthest, so a jump back makes the next far jump
            // dearer.
            const auto from = juce::jmax (position, (juce::int64) 0);
            std::this_thread::sleep_for (std::chrono::microseconds ((juce::int64) ((double) (start - from) / rate * 1000.0)));
            farthest = start;
        }

        position = start + numSamples;
        farthest = juce::jmax (farthest, position);

        for (int c = 0; c < numDestChannels; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    reinterpret_cast<float*> (dest[c])[offset + i] = fail ? 0.0f : sampleAt (c, start + i);

        return ! fail;
    }

private:
    std::atomic<int>& messageThreadReads;
    bool fail;
    juce::int64 position = 0, farthest = 0;
};

// The end is exclusive: 1500 s with a length of 1 s gives 66,150,000 to 66,194,100, which is
// 44,100 samples.
juce::Range<juce::int64> secondsRange (double start, double length)
{
    return { (juce::int64) (start * rate), (juce::int64) ((start + length) * rate) };
}
} // namespace

TEST (WaveformDetailReader, DeliversTheSamplesAskedForOffTheMessageThread)
{
    std::atomic<int> messageThreadReads { 0 };
    WaveformDetailReader detail;
    int arrivals = 0;
    detail.onSamplesArrived = [&]
    {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        ++arrivals;
    };
    detail.setReader (std::make_unique<ScanningReader> (messageThreadReads));

    const auto wanted = secondsRange (1500.0, 1.0);
    // Walking to 1500 s takes about 1.5 s, so a request that read in place would far exceed the 20
    // ms allowed.
    const auto began = juce::Time::getMillisecondCounterHiRes();
    detail.request (wanted);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - began, 20.0) << "asking never waits for the read";
    EXPECT_TRUE (detail.isWaiting());
    EXPECT_EQ (detail.find (wanted), WaveformDetailReader::Availability::pending);

    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return ! detail.isWaiting(); }, 10000));
    EXPECT_EQ (arrivals, 1);
    EXPECT_EQ (messageThreadReads.load(), 0);
    EXPECT_EQ (detail.getHeldRange(), wanted);
    EXPECT_EQ (detail.find (secondsRange (1500.25, 0.5)), WaveformDetailReader::Availability::ready);
    // This stretch starts a second before the held one. Overlapping it is not enough; the whole
    // stretch must be held to be ready.
    EXPECT_EQ (detail.find (secondsRange (1499.0, 1.5)), WaveformDetailReader::Availability::pending);

    const auto& samples = detail.getSamples();
    ASSERT_EQ (samples.getNumChannels(), 2);
    ASSERT_EQ ((juce::int64) samples.getNumSamples(), wanted.getLength());

    // Both ends are checked, and the neighbours 16383 and 16384 would show a gap or a repeat
    // between them.
    for (int i : { 0, 1, 16383, 16384, 30000, (int) wanted.getLength() - 1 })
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (samples.getSample (c, i), sampleAt (c, wanted.getStart() + i)) << c << " " << i;

    // Samples held are not asked for again.
    detail.request (secondsRange (1500.5, 0.25));
    // No messages are pumped after the request, so the answer must already be settled when request
    // returns.
    EXPECT_FALSE (detail.isWaiting());
}

// A far read decodes for seconds; a newer request, a new reader and the owner's end each stop it
// within one short step instead of waiting for it.
TEST (WaveformDetailReader, AReadInProgressStopsSoonWhenReplacedOrDestroyed)
{
    std::atomic<int> messageThreadReads { 0 };

    {
        WaveformDetailReader detail;
        juce::Array<juce::Range<juce::int64>> arrived;
        detail.onSamplesArrived = [&] { arrived.add (detail.getHeldRange()); };
        detail.setReader (std::make_unique<ScanningReader> (messageThreadReads));

        detail.request (secondsRange (2500.0, 0.5));   // 2.5 s of decoding to get there
        QuorvinTest::pumpMessages (30);
        // Reaching 10 s costs at most 10 ms, while the abandoned walk still has well over 2 s to
        // go. The 500 ms limit tells the two apart.
        const auto nearby = secondsRange (10.0, 0.5);
        const auto began = juce::Time::getMillisecondCounterHiRes();
        detail.request (nearby);
        ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return ! detail.isWaiting(); }, 10000));
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - began, 500.0) << "the far walk gave way";
        ASSERT_EQ (arrived.size(), 1) << "only the newer request arrives";
        EXPECT_EQ (arrived[0], nearby);

        detail.request (secondsRange (2900.0, 0.5));
        QuorvinTest::pumpMessages (30);
        const auto swapped = juce::Time::getMillisecondCounterHiRes();
        detail.setReader (std::make_unique<ScanningReader> (messageThreadReads));
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - swapped, 100.0) << "a new reader waits one step at most";
        // The pending request and the samples of the old reader go with it, since neither applies
        // to the new track.
        EXPECT_FALSE (detail.isWaiting());
        EXPECT_TRUE (detail.getHeldRange().isEmpty());

        // Leaves a read running at the end of the scope, so the destructor has to stop it. The
        // counter lives outside the scope and is checked after that.
        detail.request (secondsRange (2900.0, 0.5));
        QuorvinTest::pumpMessages (30);
    }

    EXPECT_EQ (messageThreadReads.load(), 0);
}

TEST (WaveformDetailReader, DestroyingItDuringAFarReadReturnsPromptly)
{
    std::atomic<int> messageThreadReads { 0 };
    // Held by pointer so that the destruction can be timed alone. Left to finish, the walk would
    // take about 2.9 s.
    auto detail = std::make_unique<WaveformDetailReader>();
    detail->setReader (std::make_unique<ScanningReader> (messageThreadReads));
    detail->request (secondsRange (2900.0, 0.5));
    QuorvinTest::pumpMessages (30);

    const auto began = juce::Time::getMillisecondCounterHiRes();
    detail.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - began, 100.0);
}

TEST (WaveformDetailReader, AFailedReadIsReportedAsUnavailable)
{
    std::atomic<int> messageThreadReads { 0 };
    WaveformDetailReader detail;
    // The failing reader still fills the block with zeros, so only its false return value tells
    // the failure from silence.
    detail.setReader (std::make_unique<ScanningReader> (messageThreadReads, true));
    const auto wanted = secondsRange (5.0, 0.5);
    detail.request (wanted);
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return ! detail.isWaiting(); }, 5000));
    EXPECT_EQ (detail.find (wanted), WaveformDetailReader::Availability::unavailable);
    detail.request (wanted);
    EXPECT_FALSE (detail.isWaiting()) << "a failed stretch is not asked for again";

    detail.setReader (nullptr);
    EXPECT_FALSE (detail.hasReader());
    detail.request (wanted);
    EXPECT_FALSE (detail.isWaiting());
}
