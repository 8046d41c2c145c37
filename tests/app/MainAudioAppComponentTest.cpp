/*
 * Exercises the host's deck list and its tabs, the timer relay, the layout and the audio
 * rendering. Deck tests change the list through the host or through tab clicks, then compare
 * count, labels, visibility and current deck; clicks take effect only once messages are pumped.
 * One stress test renders on a second thread while the message thread adds, selects and deletes
 * decks. The last two tests need no host: they check the master gain stage on plain buffers and
 * the mute state of the volume control.
 */
#include "app/MainAudioAppComponent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Quorvin;

namespace
{
struct HostFixture : ::testing::Test
{
    std::unique_ptr<MainAudioAppComponent> host = std::make_unique<MainAudioAppComponent> (nullptr);

    juce::StringArray tabTexts() const
    {
        juce::StringArray texts;

        for (int i = 0; i < host->getNumDecks(); ++i)
            texts.add (host->getDeckTab (i)->getButtonText());

        return texts;
    }

    // Compares pointers, and gives -1 when the current deck is not in the list, so a stale current
    // deck fails the index checks.
    int currentIndex() const
    {
        for (int i = 0; i < host->getNumDecks(); ++i)
            if (host->getDeck (i) == host->getCurrentDeck())
                return i;

        return -1;
    }
};
} // namespace

TEST_F (HostFixture, StartsWithOneDeckWhoseTabIsHidden)
{
    ASSERT_EQ (host->getNumDecks(), 1);
    EXPECT_EQ (host->getCurrentDeck(), host->getDeck (0));
    EXPECT_FALSE (host->getDeckTab (0)->isVisible());
    EXPECT_TRUE (host->getDeck (0)->isVisible());
}

TEST_F (HostFixture, AddsUpToFourDecksWithCentredNumberedTabs)
{
    host->addDeck (nullptr);
    EXPECT_EQ (tabTexts(), juce::StringArray ({ "1", "2" }));
    EXPECT_TRUE (host->getDeckTab (0)->isVisible());
    // The two tabs together span 150 pixels around the middle: the first starts 75 to the left and
    // the second ends 75 to the right.
    EXPECT_EQ (host->getDeckTab (0)->getX(), host->getWidth() / 2 - 75);
    EXPECT_EQ (host->getDeckTab (1)->getRight(), host->getWidth() / 2 + 75);
    EXPECT_EQ (host->getDeckTab (0)->getHeight(), 21);

    host->addDeck (nullptr);
    host->addDeck (nullptr);
    host->addDeck (nullptr); // a fifth is refused
    EXPECT_EQ (host->getNumDecks(), 4);
    // Each added deck becomes current, and the refused fifth one must not move the selection away
    // from index 3.
    EXPECT_EQ (currentIndex(), 3);
    EXPECT_TRUE (host->getDeckTab (3)->getToggleState());

    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE (host->getDeck (i)->isVisible());
}

TEST_F (HostFixture, TabClickMakesItsDeckCurrentAndClearsAPendingDeletion)
{
    host->addDeck (nullptr);
    auto* second = host->getDeck (1);
    // The second deck is current after being added, so the click below leaves a deck that still
    // waits for its deletion.
    second->deletePending = true;

    host->getDeckTab (0)->triggerClick();
    // `triggerClick` only posts the click, so nothing has changed until messages run.
    QuorvinTest::pumpMessages (20);

    EXPECT_EQ (currentIndex(), 0);
    EXPECT_TRUE (host->getDeck (0)->isVisible());
    EXPECT_FALSE (second->isVisible());
    EXPECT_FALSE (second->deletePending);
}

TEST_F (HostFixture, DeletingTheMiddleDeckRelabelsTabsAndSelectsTheFirst)
{
    host->addDeck (nullptr);
    host->addDeck (nullptr);
    host->getDeckTab (1)->triggerClick();
    QuorvinTest::pumpMessages (20);
    ASSERT_EQ (currentIndex(), 1);

    // Pointers are kept because the indices shift: the third deck moves from 2 to 1, and its label
    // must change from "3" to "2" with it.
    auto* first = host->getDeck (0);
    auto* third = host->getDeck (2);
    host->deleteCurrentDeck();

    ASSERT_EQ (host->getNumDecks(), 2);
    EXPECT_EQ (tabTexts(), juce::StringArray ({ "1", "2" }));
    EXPECT_EQ (host->getDeck (0), first);
    EXPECT_EQ (host->getDeck (1), third);
    EXPECT_EQ (host->getCurrentDeck(), first);
    EXPECT_TRUE (host->getDeckTab (0)->getToggleState());
    EXPECT_TRUE (first->isVisible());
}

TEST_F (HostFixture, TheLastDeckIsNeverDeleted)
{
    auto* only = host->getDeck (0);
    host->deleteCurrentDeck();
    host->deleteAllDecks();
    EXPECT_EQ (host->getNumDecks(), 1);
    EXPECT_EQ (host->getDeck (0), only);

    // Both refusals are reported in an "Oops!" box.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 2);
    auto* box = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Oops!");
}

TEST_F (HostFixture, DeleteAllLeavesOneFreshDeckWithHiddenTab)
{
    host->addDeck (nullptr);
    host->addDeck (nullptr);
    host->deleteAllDecks();
    ASSERT_EQ (host->getNumDecks(), 1);
    EXPECT_FALSE (host->getDeckTab (0)->isVisible());
    EXPECT_EQ (host->getCurrentDeck(), host->getDeck (0));
}

TEST_F (HostFixture, DeletionRequestedInADecksChangeMessageWaitsForTheNextMessage)
{
    host->addDeck (nullptr);
    auto* deck = host->getCurrentDeck();
    // Imitates a deck that has been asked to go and now reports its pause, without playing
    // anything.
    deck->deletePending = true;
    // Listeners run inside this call, so the host has already handled the message when the next
    // line is reached.
    deck->sendSynchronousChangeMessage();

    // Still alive right after its own broadcast: deleting it there would leave the broadcaster
    // walking a destroyed listener list.
    EXPECT_EQ (host->getNumDecks(), 2);
    EXPECT_TRUE (QuorvinTest::pumpUntil ([this] { return host->getNumDecks() == 1; }, 1000));
}

TEST_F (HostFixture, RelaysTheTickToEveryDeck)
{
    struct Counter : TimerRelayListener
    {
        int ticks = 0;
        void timerRelayCallback() override { ++ticks; }
    } counter;

    host->addTimerRelayListener (&counter);
    // Added twice on purpose: the single removal below must stop the ticks completely, so a
    // duplicate may not be kept as a second entry.
    host->addTimerRelayListener (&counter);
    EXPECT_TRUE (QuorvinTest::pumpUntil ([&] { return counter.ticks >= 3; }, 2000));
    host->removeTimerRelayListener (&counter);
    // Read straight after the removal with no messages pumped between, so a later difference can
    // only come from a tick that still arrived.
    const int ticks = counter.ticks;
    QuorvinTest::pumpMessages (100);
    EXPECT_EQ (counter.ticks, ticks);
}

TEST_F (HostFixture, LayoutOfTheTopStrip)
{
    // With this size the 300 pixel wide control is centred at (875 - 300) / 2 = 287, rounded down,
    // and the deck area takes the 750 - 115 = 635 pixels below the strip.
    host->setSize (875, 750);
    EXPECT_EQ (host->getVolumeAndPan().getBounds(), juce::Rectangle<int> (287, 47, 300, 50));
    EXPECT_EQ (host->getLogoArea(), juce::Rectangle<int> (37, 60, 240, 25));
    EXPECT_EQ (host->getDeckArea(), juce::Rectangle<int> (0, 115, 875, 635));
    EXPECT_EQ (host->getTitleBar().getBounds(), juce::Rectangle<int> (0, 0, 875, 25));
}

// Decks that play a silent track give silence, whatever the message thread does to them
// meanwhile. Playing, they render for longer and a new deck leaves the old one fading out as the
// previous deck, so each deletion meets a render in progress. A block rendered from a deck
// already deleted is a use after free: the sanitizer builds run this test to catch it, and the
// race with the render behind it.
TEST_F (HostFixture, RendersSilenceWhileDecksChangeUnderAnAudioThread)
{
    QuorvinTest::TemporaryFolder folder;
    const auto silentTrack = folder.get().getChildFile ("silence.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (silentTrack, { std::vector<float> (480000, 0.0f), std::vector<float> (480000, 0.0f) }, 48000.0));
    // Runs after each step because the current deck may be new and empty, or paused. The empty
    // warning handler keeps dialogs from opening during the run.
    const auto playSilence = [&]
    {
        auto& player = host->getCurrentDeck()->getPlayer();
        player.onWarning = [] (const juce::String&, const juce::String&) {};

        if (player.currentPath.isEmpty())
            player.loadFile (silentTrack.getFullPathName());

        if (const auto state = player.getState(); state == Stopped || state == Paused)
            player.playButtonClicked();
    };

    std::atomic<bool> running { true };
    // Written by the audio thread and read by this one, hence atomic.
    std::atomic<int64_t> blocks { 0 }, loudBlocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);

        while (running.load())
        {
            // Not cleared: the host must write the silence itself.
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, buffer.getNumSamples());

            host->getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));

            // The comparison is exact: a silent track must give true zeros, and a remainder of the
            // 0.5 filling counts as loud.
            if (buffer.getMagnitude (0, buffer.getNumSamples()) != 0.0f)
                loudBlocks.fetch_add (1);

            blocks.fetch_add (1);
        }
    });

    // A fixed seed repeats the same order of deck operations on each run; how the two threads
    // interleave still varies.
    juce::Random random (42);
    int playingSteps = 0;

    for (int i = 0; i < 200; ++i)
    {
        switch (random.nextInt (4))
        {
            case 0: host->addDeck (nullptr); break;
            case 1: host->deleteCurrentDeck(); break;
            case 2: host->deleteAllDecks(); break;
            default:
                // `jmax` keeps the argument of `nextInt` above zero, which JUCE requires.
                if (auto* tab = host->getDeckTab (random.nextInt (juce::jmax (1, host->getNumDecks()))))
                    tab->triggerClick();
                break;
        }

        playSilence();
        // Delivers a posted tab click too, so after such a step `playSilence` has acted on the
        // deck that was current before the click.
        QuorvinTest::pumpMessages (1);

        if (host->getCurrentDeck()->playing.load())
            ++playingSteps;
    }

    running.store (false);
    // The thread uses the host and the locals above by reference, so it must have ended before any
    // of them is destroyed, also before the totals are read.
    audio.join();
    EXPECT_GT (playingSteps, 100) << "most steps were meant to end with the current deck playing";
    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (loudBlocks.load(), 0);
    EXPECT_GE (host->getNumDecks(), 1);
    EXPECT_LE (host->getNumDecks(), 4);
}

TEST (MasterStage, VolumePanAndMuteOnAnyChannelCount)
{
    struct Case { int channels; bool mute; float volume; double panValue; std::vector<float> expected; };
    // Pan 45 halves the left channel and leaves the right at full gain; with volume 0.5 that gives
    // 0.5 * 0.5 = 0.25 and 0.5. Pan applies to stereo alone: one or six channels get just the
    // volume, even at -90 or 90.
    const Case cases[] = {
        { 2, false, 1.0f, 0.0, { 1.0f, 1.0f } },
        { 2, false, 1.0f, -90.0, { 1.0f, 0.0f } },
        { 2, false, 1.0f, 45.0, { 0.5f, 1.0f } },
        { 2, false, 0.5f, 45.0, { 0.25f, 0.5f } },
        { 2, true, 1.0f, 0.0, { 0.0f, 0.0f } },
        { 1, false, 0.5f, -90.0, { 0.5f } },
        { 6, false, 0.25f, 90.0, { 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f } },
        { 6, true, 0.25f, 90.0, { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> buffer (c.channels, 64);

        // Filled with 1.0, so each sample read afterwards is the gain that was applied to it.
        for (int ch = 0; ch < c.channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 1.0f, 64);

        const auto [left, right] = Slider::PanSliderComponent::gainsForPan (c.panValue);
        // Scales the slider's -90 to 90 down to -1 to 1, so 45 becomes 0.5.
        const double position = c.panValue / 90.0;
        // The region covers samples 8 to 55 of 64: sample 0 lies outside it and sample 20 inside.
        MainAudioAppComponent::applyMasterStage (juce::AudioSourceChannelInfo (&buffer, 8, 48), c.mute, c.volume, position, left, right);

        for (int ch = 0; ch < c.channels; ++ch)
        {
            EXPECT_FLOAT_EQ (buffer.getSample (ch, 0), 1.0f) << "outside the region stays untouched";
            EXPECT_FLOAT_EQ (buffer.getSample (ch, 20), c.expected[(size_t) ch]) << c.channels << " channels, channel " << ch;
        }
    }
}

TEST (MasterStage, MuteFollowsTheToggleHoweverItChanges)
{
    VolumeAndPanComponent control;
    // The flag has to follow three routes: a toggle state set from code, a click, and `setMute`,
    // which must also move the button.
    control.muteButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (control.muted.load());
    control.muteButton.triggerClick();
    // The click is posted, so the flag is still set until messages have run.
    QuorvinTest::pumpMessages (20);
    EXPECT_FALSE (control.muted.load());
    control.setMute (true);
    EXPECT_TRUE (control.muted.load());
    EXPECT_TRUE (control.muteButton.getToggleState());
}
