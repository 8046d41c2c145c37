#include "deck/DeckTestRig.h"

#include <functional>
#include <thread>

namespace
{
using namespace Quorvin;
using QuorvinTest::DeckRig;
using QuorvinTest::makeTrack;
using QuorvinTest::pumpMessages;
using QuorvinTest::pumpUntil;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Renders a deck on a thread of its own, as the device does, but never ahead of the read-ahead
    buffer, so the counts below depend on the audio alone and not on how fast the disk is read. */
class RenderThread
{
public:
    using BlockCheck = std::function<void (const juce::AudioBuffer<float>&, double position)>;

    explicit RenderThread (MainComponent& d, BlockCheck check = {}) : deck (d), onBlock (std::move (check))
    {
        thread = std::thread ([this] { run(); });
    }

    ~RenderThread() { stop(); }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    std::atomic<juce::int64> samples { 0 };
    std::atomic<double> maxPosition { 0.0 };

private:
    void run()
    {
        juce::AudioBuffer<float> block (2, blockSize);
        auto& player = deck.getPlayer();

        while (running.load())
        {
            // A stretcher may pull several transport blocks for one block it gives.
            for (int wait = 0; wait < 400 && running.load(); ++wait)
            {
                if (player.readAhead == nullptr || player.readAhead->isBufferedAhead (8 * blockSize))
                    break;

                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            deck.getNextAudioBlock ({ &block, 0, blockSize });
            samples += blockSize;
            const double position = deck.getCurrentPosition();

            if (position > maxPosition.load())
                maxPosition = position;

            if (onBlock)
                onBlock (block, position);

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    MainComponent& deck;
    BlockCheck onBlock;
    std::atomic<bool> running { true };
    std::thread thread;
};

/** "Time/Pitch" on or off, clicked as the user does. */
void setTimePitch (MainComponent& deck, bool on)
{
    deck.getTimeStretch().timePitchButton.setToggleState (on, juce::sendNotificationSync);
}

/** Clicks the speed-multiplier button with this text. */
void clickTimeButton (MainComponent& deck, const juce::String& text)
{
    for (auto& button : deck.getTimeStretch().timeButtons)
        if (button->getButtonText() == text)
            button->setToggleState (true, juce::sendNotificationSync);
}
} // namespace

// With "Time/Pitch" on the deck plays through the stretcher: at a time ratio of 2 the track lasts
// about twice as long, at 0.5 half as long; its position still runs through the whole track and the
// deck stops at its end.
TEST (DeckEffects, StretchedDeckPlaysForTheStretchedTimeAndReachesItsEnd)
{
    struct Case
    {
        const char* name;
        bool timePitch;
        const char* button;
        double expectedRatio;
    };

    const Case cases[] = {
        { "Time/Pitch off", false, "1x", 1.0 },
        { "1/2x", true, "1/2x", 2.0 },
        { "2x", true, "2x", 0.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeckRig rig (false);
        const double seconds = 1.5;
        const auto track = makeTrack (rig.folder.get(), "track.wav", seconds, rate);
        rig.player().loadFile (track.getFullPathName());
        setTimePitch (*rig.deck, c.timePitch);
        clickTimeButton (*rig.deck, c.button);
        EXPECT_NEAR (rig.deck->getTimeStretch().getTimeRatio(), c.expectedRatio, 1e-9);

        std::atomic<juce::int64> movedAt { -1 }, endAt { -1 };
        std::atomic<juce::int64> rendered { 0 };
        RenderThread render (*rig.deck, [&] (const juce::AudioBuffer<float>&, double position)
        {
            rendered += blockSize;

            if (position > 0.0 && movedAt.load() < 0)
                movedAt = rendered.load();

            if (position >= seconds - 1e-3 && endAt.load() < 0)
                endAt = rendered.load();
        });

        rig.player().playButtonClicked();
        ASSERT_TRUE (rig.waitForState (Playing));
        ASSERT_TRUE (pumpUntil ([&] { return rig.state() == Stopped; }, 20000));
        render.stop();

        EXPECT_GE (render.maxPosition.load(), seconds - 1e-3);
        ASSERT_GE (movedAt.load(), 0);
        ASSERT_GT (endAt.load(), movedAt.load());
        const double played = (double) (endAt.load() - movedAt.load()) / rate;
        EXPECT_NEAR (played / seconds, c.expectedRatio, 0.1 * c.expectedRatio);
        EXPECT_EQ (rig.player().getPosition(), 0.0) << "back at the start once stopped";
    }
}

// The loop wraps at its end while stretched, also when the stretcher pulls several transport
// blocks for one block it gives (a time ratio of 0.5).
TEST (DeckEffects, LoopWrapsWhileStretched)
{
    DeckRig rig (false);
    const auto track = makeTrack (rig.folder.get(), "track.wav", 3.0, rate);
    rig.player().loadFile (track.getFullPathName());
    auto& w = rig.deck->getWaveform();
    w.loopStart.store (0.5);
    w.loopEnd.store (1.0);
    rig.setToggles (false, true, false, false);
    setTimePitch (*rig.deck, true);
    clickTimeButton (*rig.deck, "2x");

    std::atomic<int> wraps { 0 };
    std::atomic<double> last { 0.0 };
    RenderThread render (*rig.deck, [&] (const juce::AudioBuffer<float>&, double position)
    {
        if (position < last.load() - 0.25)
            ++wraps;

        last = position;
    });

    rig.player().playButtonClicked();
    ASSERT_TRUE (rig.waitForState (Playing));
    ASSERT_TRUE (pumpUntil ([&] { return wraps.load() >= 3; }, 20000));
    render.stop();

    // A pull that crosses the loop end plays to its end, never further.
    EXPECT_LE (render.maxPosition.load(), 1.0 + (blockSize + 8) / rate);
    EXPECT_GE (render.maxPosition.load(), 1.0);
    EXPECT_EQ (rig.state(), Playing);
    EXPECT_GE (last.load(), 0.5 - 1e-3);
}

// The effects chain runs only once the player has confirmed Playing: not in the blocks of a start
// that is still Starting, not in the fade-out of a pause, not while paused.
TEST (DeckEffects, ChainRunsOnlyWhilePlaying)
{
    DeckRig rig (false);
    const auto track = makeTrack (rig.folder.get(), "track.wav", 3.0, rate);
    rig.player().loadFile (track.getFullPathName());

    RenderThread render (*rig.deck);
    rig.player().playButtonClicked();
    const auto startedAt = render.samples.load();

    // No message handled meanwhile, so the player is still Starting.
    while (render.samples.load() < startedAt + 10 * blockSize)
        juce::Thread::sleep (1);

    EXPECT_EQ (rig.state(), Starting);
    EXPECT_EQ (rig.deck->getFxChainBlockCount(), 0);

    ASSERT_TRUE (rig.waitForState (Playing));
    ASSERT_TRUE (pumpUntil ([&] { return rig.deck->getFxChainBlockCount() > 10; }, 3000));

    rig.deck->pauseIfPlaying();   // returns once the fade-out block was rendered, unprocessed
    const auto atPause = rig.deck->getFxChainBlockCount();
    ASSERT_TRUE (rig.waitForState (Paused));
    const auto paused = render.samples.load();
    ASSERT_TRUE (pumpUntil ([&] { return render.samples.load() > paused + 10 * blockSize; }, 3000));
    EXPECT_EQ (rig.deck->getFxChainBlockCount(), atPause);
}

// Export needs a loaded track; otherwise the deck warns and shows no pop-up.
TEST (DeckEffects, ExportWithoutATrackWarns)
{
    DeckRig rig (false);
    rig.deck->exportAudioButtonClicked();
    ASSERT_EQ (rig.warnings.size(), 1);
    EXPECT_EQ (rig.warnings[0], "Warning!|No track is loaded.");
    EXPECT_FALSE (rig.deck->isExportInProgress());
}
