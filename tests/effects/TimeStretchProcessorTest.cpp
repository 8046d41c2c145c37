/*
 * Tests the stretching engine without its panel: pitch, length and level of the output, exact
 * block filling, and behaviour while another thread changes settings. In playback, renderFrom
 * draws as many source frames as the time ratio asks for and fills the requested block; in export,
 * blocks are pushed in with processAndRetrieve and the rest is drained with retrieveAvailable. The
 * threaded tests render on one thread while the test's own thread calls setOptions, releaseRetired
 * or prepare. They collect faults in counters that are checked after the join.
 */
#include "effects/TimeStretchProcessor.h"
#include "effects/EffectsTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using Quorvin::TimeStretchProcessor;
using Quorvin::TimeStretchRatios;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr float sineLevel = 0.5f;

/** A stereo sine that counts the frames drawn from it (the stand-in for the deck's transport). */
class SineSource final : public juce::AudioSource
{
public:
    // The step is the phase advance per frame, fixed at 48 kHz: 1000 Hz gives about 0.131 radians,
    // or 48 frames per cycle.
    explicit SineSource (double frequencyHz) : step (juce::MathConstants<double>::twoPi * frequencyHz / sampleRate) {}

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        for (int i = 0; i < info.numSamples; ++i)
        {
            const auto value = sineLevel * (float) std::sin (phase);
            phase += step;

            for (int c = 0; c < info.buffer->getNumChannels(); ++c)
                info.buffer->setSample (c, info.startSample + i, value);
        }

        drawn += info.numSamples;
    }

    // Counts source frames, not output frames, so drawn frames over rendered frames shows the real
    // time ratio.
    std::atomic<int64_t> drawn { 0 };

private:
    double step, phase = 0.0;
};

juce::dsp::ProcessSpec stereoSpec() { return { sampleRate, (juce::uint32) blockSize, 2 }; }

/** Renders `frames` frames in blocks of `block` and returns channel 0. */
std::vector<float> render (TimeStretchProcessor& stretch, juce::AudioSource& source, int frames, int block = blockSize)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, block);

    // Renders whole blocks only, so the result can be longer than `frames`: 48000 asked for in
    // blocks of 512 gives 94 blocks, or 48128 frames.
    for (int done = 0; done < frames; done += block)
    {
        stretch.renderFrom (source, juce::AudioSourceChannelInfo (&buffer, 0, block));
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }

    return out;
}

/** Frequency from rising zero crossings, interpolated between samples. */
double zeroCrossingFrequency (const std::vector<float>& x, size_t from)
{
    return EffectsTest::zeroCrossingFrequency (x.data(), from, x.size(), sampleRate);
}

// `from` must lie below x.size(), otherwise the division is by zero.
double rms (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;

    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];

    return std::sqrt (sum / (double) (x.size() - from));
}
} // namespace

TEST (TimeStretchProcessor, PitchScaleMovesAOneKilohertzSineByTheRatio)
{
    struct Case { double semitones; double expectedHz; };

    for (auto c : { Case { 12.0, 2000.0 }, Case { -12.0, 500.0 }, Case { 7.0, 1498.3 }, Case { 0.0, 1000.0 } })
    {
        SCOPED_TRACE (c.semitones);
        TimeStretchProcessor stretch;
        // Set before prepare here and after it in the tests below; the ratios have to hold in
        // either order.
        stretch.setRatios ({ 1.0, std::pow (2.0, c.semitones / 12.0) });
        stretch.prepare (stereoSpec(), 0);
        SineSource source (1000.0);

        const auto out = render (stretch, source, (int) sampleRate);
        // Measures the second half only, so the stretcher's start-up does not count. Seven
        // semitones are a factor of 1.4983, so 1498.3 Hz is expected, within 1%.
        EXPECT_NEAR (zeroCrossingFrequency (out, out.size() / 2), c.expectedHz, c.expectedHz * 0.01);
    }
}

TEST (TimeStretchProcessor, TimeRatioSetsFramesDrawnPerFrameHeardAndKeepsTheLevel)
{
    // A ratio above 1 makes the audio longer: fewer source frames per frame heard.
    for (double ratio : { 0.5, 0.75, 1.0, 1.5, 2.0 })
    {
        SCOPED_TRACE (ratio);
        TimeStretchProcessor stretch;
        stretch.prepare (stereoSpec(), 0);
        stretch.setRatios ({ ratio, 1.0 });
        SineSource source (1000.0);

        // Half a second is rendered and thrown away first, so frames drawn to fill the stretcher
        // at the start do not distort the ratio.
        const int warmUp = (int) sampleRate / 2;
        render (stretch, source, warmUp);
        const auto drawnBefore = source.drawn.load();
        const int measured = 2 * (int) sampleRate;
        const auto out = render (stretch, source, measured);

        // At ratio 2.0 half a source frame is drawn per frame heard, at 0.5 two. The tolerance
        // also covers whole blocks: 96000 frames become 96256, which is 0.3% more.
        EXPECT_NEAR ((double) (source.drawn.load() - drawnBefore) / measured, 1.0 / ratio, 0.03 / ratio);
        // The default "Crisp" transients reset phases now and then, dipping a steady sine briefly.
        EXPECT_NEAR (juce::Decibels::gainToDecibels (rms (out, 0) / (sineLevel / std::sqrt (2.0))), 0.0, 1.5);
        EXPECT_NEAR (zeroCrossingFrequency (out, 0), 1000.0, 10.0); // time alone leaves the pitch
    }
}

TEST (TimeStretchProcessor, EveryBlockIsFilledExactlyWhateverItsSize)
{
    // Larger than the prepared block, a single frame, odd sizes, and an offset into the buffer.
    for (int block : { 1, 37, 511, 512, 1300 })
    {
        SCOPED_TRACE (block);
        TimeStretchProcessor stretch;
        stretch.prepare (stereoSpec(), 0);
        stretch.setRatios ({ 0.5, 1.5 });
        SineSource source (1000.0);
        // Brings the stretcher past its start with the same block size, so the block checked below
        // should hold sound.
        render (stretch, source, (int) sampleRate / 4, block);

        juce::AudioBuffer<float> buffer (2, block + 20);
        buffer.clear();
        // The block to fill covers samples 10 to block + 9. One marker sits just before it and one
        // just after it, so a write even one sample outside changes a marker.
        buffer.setSample (0, 9, 99.0f);
        buffer.setSample (1, block + 10, 99.0f);
        stretch.renderFrom (source, juce::AudioSourceChannelInfo (&buffer, 10, block));

        EXPECT_EQ (buffer.getSample (0, 9), 99.0f);
        EXPECT_EQ (buffer.getSample (1, block + 10), 99.0f);
        // Blocks of more than 30 frames must reach a level of 0.2. A single frame may fall near a
        // zero of the sine, so for the smallest size the limit is 0 and the sample only has to be
        // non-zero.
        EXPECT_GT (buffer.getMagnitude (10, block), 0.2f * (block > 30 ? 1.0f : 0.0f));
    }
}

TEST (TimeStretchProcessor, UnpreparedRendersSilenceAndExportCallsWriteNothing)
{
    TimeStretchProcessor stretch;
    SineSource source (1000.0);
    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.applyGain (0.0f);
    // A lone sample of 1.0 in an otherwise silent buffer shows that rendering really writes
    // silence and does not just leave the buffer as it was.
    buffer.setSample (0, 5, 1.0f);

    stretch.renderFrom (source, juce::AudioSourceChannelInfo (&buffer, 0, blockSize));
    EXPECT_EQ (buffer.getMagnitude (0, blockSize), 0.0f);
    // Nothing may be drawn from the source either, or the deck would move on without being heard.
    EXPECT_EQ (source.drawn.load(), 0);
    EXPECT_EQ (stretch.processAndRetrieve (buffer, blockSize, true), 0);
    EXPECT_EQ (stretch.retrieveAvailable (buffer), 0);
}

TEST (TimeStretchProcessor, RenderingNeverAllocatesThroughRatioAndOptionChanges)
{
    TimeStretchProcessor stretch;
    stretch.prepare (stereoSpec(), 0);
    SineSource source (1000.0);
    juce::AudioBuffer<float> buffer (2, blockSize);
    const juce::AudioSourceChannelInfo info (&buffer, 0, blockSize);

    // Twenty blocks settle the stretcher first, so that the counted blocks show steady rendering
    // and the reaction to the changes.
    for (int i = 0; i < 20; ++i)
        stretch.renderFrom (source, info);

    // Each step: the message thread's change (not counted), then half a second of audio-thread blocks.
    const std::function<void()> changes[] = {
        [&] { stretch.setRatios ({ 2.0, 1.0 }); },
        [&] { stretch.setRatios ({ 0.5, 2.0 }); },
        [&] { stretch.setRatios ({ 0.75, 0.5 }); },
        [&] { stretch.setOptions (0x02000000 | 0x00000200); },
        [&] { stretch.setOptions (0x01000000 | 0x00002000 | 0x00000800); },
        [&] { stretch.releaseRetired(); stretch.setRatios ({ 1.0, 1.0 }); },
        [&] { stretch.clearHeldAudio(); },
        [&] { stretch.setOptions (0x00000400); stretch.clearHeldAudio(); },
    };

    for (size_t step = 0; step < std::size (changes); ++step)
    {
        SCOPED_TRACE (step);
        changes[step]();
        // Armed only after the change has been made, since building a new stretcher on the message
        // thread may allocate. The 50 blocks that follow must not, and they are long enough to
        // include the hand-over.
        QuorvinTest::AllocationDetector::arm();

        for (int i = 0; i < 50; ++i)
            stretch.renderFrom (source, info);

        EXPECT_EQ (QuorvinTest::AllocationDetector::disarm(), 0);
    }
}

TEST (TimeStretchProcessor, OptionChangesWhileRenderingStayContinuous)
{
    TimeStretchProcessor stretch;
    stretch.prepare (stereoSpec(), 0);
    SineSource source (500.0);

    std::atomic<bool> stop { false };
    std::atomic<int> weakBlocks { 0 }, badSamples { 0 }, blocks { 0 };
    // A plain float is enough: only the audio thread touches it until the join, and it is read
    // after that.
    float largestStep = 0.0f;

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        float previous = 0.0f;

        while (! stop.load())
        {
            stretch.renderFrom (source, juce::AudioSourceChannelInfo (&buffer, 0, blockSize));

            // The first 40 blocks, about 0.43 s, are start-up and are not judged. They only record
            // their last sample, so the first step measured already spans a block boundary.
            if (++blocks > 40)
            {
                const auto* x = buffer.getReadPointer (0);

                for (int i = 0; i < blockSize; ++i)
                {
                    if (! std::isfinite (x[i]) || std::abs (x[i]) > 1.0f)
                        ++badSamples;

                    largestStep = std::max (largestStep, std::abs (x[i] - previous));
                    previous = x[i];
                }

                // The limit is half the sine's own RMS, 0.5 * 0.354 = 0.177. A gap or a fade
                // through silence at a hand-over would fall below it.
                if (buffer.getRMSLevel (0, 0, blockSize) < 0.5f * sineLevel / std::sqrt (2.0f))
                    ++weakBlocks;
            }
            else
            {
                previous = buffer.getSample (0, blockSize - 1);
            }

            // Real-time pace: one 512-frame block lasts about 10.7 ms.
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    });

    while (blocks.load() < 40)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    const int optionSets[] = { 0x02000000, 0x00000200, 0x00002000 | 0x00000400, 0x01000000, 0x04000000 | 0x00000100, 0 };

    for (int options : optionSets)
    {
        stretch.setOptions (options);

        // Waits up to 300 ms for the old stretcher to be let go. releaseRetired returns true while
        // something is still waiting, so the next change normally meets a finished hand-over.
        for (int i = 0; i < 60 && stretch.releaseRetired(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    // A rebuild in the middle of a fade, and one before the previous one was ever heard.
    stretch.setOptions (0x00000800);
    // 2 ms is shorter than the audio thread's pause between blocks, so the second change can
    // arrive before the first has been rendered at all.
    std::this_thread::sleep_for (std::chrono::milliseconds (2));
    stretch.setOptions (0x02000000);
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    stretch.setOptions (0);

    // Up to three seconds for the last hand-overs, for a loaded machine.
    bool handedOver = false;

    for (int i = 0; i < 600 && ! handedOver; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        handedOver = ! stretch.releaseRetired();
    }

    stop = true;
    audio.join();

    EXPECT_TRUE (handedOver);
    EXPECT_EQ (badSamples.load(), 0);
    EXPECT_EQ (weakBlocks.load(), 0);
    // A 500 Hz sine at 0.5 moves at most 0.033 per sample; a cut or a jump would move far more.
    EXPECT_LT (largestStep, 0.1f);
}

TEST (TimeStretchProcessor, ExportDrainsEverythingAfterTheFinalBlock)
{
    for (double ratio : { 0.5, 2.0 })
    {
        SCOPED_TRACE (ratio);
        TimeStretchProcessor stretch;
        // Mono at 44.1 kHz. The source still steps for 48 kHz, so its pitch is off, but only frame
        // counts are compared here.
        stretch.prepare ({ 44100.0, 1024, 1 }, 0);
        stretch.setRatios ({ ratio, 1.0 });
        SineSource source (1000.0);

        const int inputFrames = 44100;
        int64_t written = 0;
        juce::AudioBuffer<float> block (1, 1024);

        for (int done = 0; done < inputFrames; done += 1024)
        {
            // 44100 is not a multiple of 1024: after 43 full blocks the last one has only 68
            // frames, and that short block carries the final flag.
            const int n = std::min (1024, inputFrames - done);
            source.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, n));
            written += stretch.processAndRetrieve (block, n, done + n >= inputFrames);
        }

        // With ratio 2.0 each input block yields more than the buffer can hold, so output piles up
        // inside. Only draining until 0 reaches the expected 88200 frames, within 5%.
        for (int got; (got = stretch.retrieveAvailable (block)) > 0;)
            written += got;

        EXPECT_NEAR ((double) written, inputFrames * ratio, 0.05 * inputFrames * ratio);
    }
}

TEST (TimeStretchProcessor, PrepareWhileRenderingNeverPullsTheBuffersAway)
{
    TimeStretchProcessor stretch;
    stretch.prepare (stereoSpec(), 0);
    SineSource source (1000.0);
    std::atomic<bool> stop { false };
    std::atomic<int> badSamples { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 1024);

        // Runs without a pause, so that prepare is likely to land in the middle of a render call.
        // Blocks of 1024 are also larger than some of the prepared sizes.
        while (! stop.load())
        {
            stretch.renderFrom (source, juce::AudioSourceChannelInfo (&buffer, 0, 1024));

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 1024; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)) || std::abs (buffer.getSample (c, i)) > 1.0f)
                        ++badSamples;
        }
    });

    // New rates, block sizes and channel counts, as a device change or a new deck brings them.
    const juce::dsp::ProcessSpec specs[] = { { 44100.0, 256, 2 }, { 96000.0, 1024, 1 }, { 48000.0, 128, 2 }, { 44100.0, 2048, 2 } };

    // The specs switch between mono and stereo and between small and large blocks, while the audio
    // thread goes on asking for two channels. The middle round also changes the options given to
    // prepare.
    for (int round = 0; round < 3; ++round)
        for (const auto& spec : specs)
        {
            stretch.prepare (spec, round == 1 ? 0x02000000 : 0);
            // Follows prepare at once, so a second rebuild is requested while the first may not
            // have been picked up yet.
            stretch.setOptions (0x00000200);
            std::this_thread::sleep_for (std::chrono::milliseconds (15));
        }

    stop = true;
    audio.join();
    EXPECT_EQ (badSamples.load(), 0);
}
