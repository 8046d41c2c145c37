/*
 * Drives the host component by command ids, menu items and key presses, and checks what becomes of
 * volume, pan, decks, focus and dialogs. The fixture builds a new host for each test. Commands run
 * synchronously, but slider changes, playback and delayed deletions need the message loop, so the
 * tests pump messages before they look at those. Where a deck has to play for real, a generated
 * WAV file runs through the null test device.
 */
#include "app/MainAudioAppComponent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvin;

namespace
{
struct Commands : ::testing::Test
{
    MainAudioAppComponent host { nullptr };

    // `false` runs the command before the call returns, so deck changes can be checked on the next
    // line. The assertion leaves only this helper, not the test that called it.
    void invoke (int id) { ASSERT_TRUE (host.getCommandManager().invokeDirectly (id, false)); }
    double volume() { return host.getVolumeAndPan().volumeSlider.getValue(); }
    double pan() { return host.getVolumeAndPan().panSlider.getValue(); }

    // The current deck really plays a steady track through the test device, for `decksToAdd` more decks.
    MainComponent* playOnCurrentDeck (int decksToAdd)
    {
        EXPECT_TRUE (QuorvinTest::openNullDevice (host.deviceManager).isEmpty());
        const auto track = folder.get().getChildFile ("track.wav");
        EXPECT_TRUE (QuorvinTest::writeWav (track, { std::vector<float> (48000 * 5, 0.25f) }, 48000.0));
        QuorvinTest::pumpMessages (100);

        for (int i = 0; i < decksToAdd; ++i)
            host.addDeck (nullptr);

        // Fetched after the loop, because each added deck becomes the current one.
        auto* deck = host.getCurrentDeck();
        deck->getPlayer().loadFile (track.getFullPathName());

        // Pressed only from Stopped, so a deck that loading has already started is left alone.
        if (deck->getPlayer().getState() == Stopped)
            deck->getPlayer().playButtonClicked();

        // The player's state alone is not enough: the tests that follow depend on the deck's
        // `playing` flag, which may take some device callbacks to turn true.
        EXPECT_TRUE (QuorvinTest::pumpUntil ([deck] { return deck->playing.load(); }, 3000));
        return deck;
    }

    QuorvinTest::TemporaryFolder folder;
};
} // namespace

TEST_F (Commands, DefaultKeysReachTheirCommands)
{
    struct Case { int key; int modifiers; int id; };
    const int ctrl = juce::ModifierKeys::commandModifier;
    const Case cases[] = {
        { '-', 0, 1 }, { '=', 0, 2 }, { '0', 0, 3 }, { '-', ctrl, 4 }, { '=', ctrl, 5 }, { '1', 0, 44 }, { '4', 0, 47 },
        { 'd', ctrl, 48 }, { 'd', ctrl | juce::ModifierKeys::shiftModifier, 49 }, { 's', 0, 51 }, { 'q', ctrl, 53 }, { 'f', ctrl, 54 },
    };

    // The text character is 0, which JUCE matches with any character, so only key code and
    // modifiers count. An unmapped key gives command 0 and fails the comparison.
    for (const auto& c : cases)
        EXPECT_EQ (host.getCommandManager().getKeyMappings()->findCommandForKeyPress (juce::KeyPress (c.key, juce::ModifierKeys (c.modifiers), 0)), c.id)
            << (char) c.key;

    juce::Array<juce::CommandID> ids;
    host.getAllCommands (ids);
    // Array equality also fixes the order of the ids, and it covers 45 and 46, which the key table
    // above leaves out.
    EXPECT_EQ (ids, juce::Array<juce::CommandID> ({ 1, 2, 3, 4, 5, 44, 45, 46, 47, 48, 49, 51, 53, 54 }));
}

TEST_F (Commands, VolumeStepsStayInRangeAndMuteReachesTheAudioValue)
{
    // Close enough to the top that a step must be clamped: the step down further on is 0.02, and
    // 0.99 + 0.02 would be 1.01.
    host.getVolumeAndPan().volumeSlider.setValue (0.99);
    invoke (2);
    // The slider tells its listeners through the message loop, so the audio value is read after
    // pumping.
    QuorvinTest::pumpMessages (30);
    EXPECT_EQ (volume(), 1.0);
    EXPECT_EQ (host.getVolumeAndPan().volume.load(), 1.0f);

    invoke (1);
    QuorvinTest::pumpMessages (30);
    EXPECT_NEAR (volume(), 0.98, 1e-9);
    EXPECT_NEAR (host.getVolumeAndPan().volume.load(), 0.98f, 1e-6);

    // No pumping here: the mute flag and the button must both have changed by the time the command
    // returns. The same command a second time takes the mute off.
    invoke (3);
    EXPECT_TRUE (host.getVolumeAndPan().muted.load());
    EXPECT_TRUE (host.getVolumeAndPan().muteButton.getToggleState());
    invoke (3);
    EXPECT_FALSE (host.getVolumeAndPan().muted.load());
}

TEST_F (Commands, PanStepsByHalfTheRangeAndSnapsToCentre)
{
    struct Case { double from; int id; double to; };
    // Command 4 steps left and 5 right, by 45. From 30 a step left would reach -15, past the
    // centre, so it stops at 0; from -90 it stays at the end of the range.
    const Case cases[] = { { 0, 4, -45 }, { -45, 4, -90 }, { -90, 4, -90 }, { 30, 4, 0 }, { -30, 5, 0 }, { 0, 5, 45 }, { 45, 5, 90 } };

    for (const auto& c : cases)
    {
        // Sent synchronously so that no notification of the starting value is still queued when
        // the command runs.
        host.getVolumeAndPan().panSlider.setValue (c.from, juce::sendNotificationSync);
        invoke (c.id);
        QuorvinTest::pumpMessages (30);
        EXPECT_EQ (pan(), c.to) << c.from;
    }
}

TEST_F (Commands, ShowDeckOnlyForExistingDecks)
{
    host.addDeck (nullptr);
    // Command 46 asks for the third deck while there are two: the current deck must stay the
    // second one.
    invoke (46);
    EXPECT_EQ (host.getCurrentDeck(), host.getDeck (1));
    invoke (44);
    EXPECT_EQ (host.getCurrentDeck(), host.getDeck (0));
    // Command 48 adds a deck and 49 deletes the current one. Nothing plays here, so the deletion
    // shows at once, unlike that of a playing deck.
    invoke (48);
    EXPECT_EQ (host.getNumDecks(), 3);
    invoke (49);
    EXPECT_EQ (host.getNumDecks(), 2);
}

TEST_F (Commands, MenuDeletionWaitsForAPlayingDeckToPause)
{
    // A deck that really plays: it pauses on the request and reports the pause.
    auto* deck = playOnCurrentDeck (1);
    // With an idle deck the count could drop at once, and the wait for the pause would go
    // untested.
    ASSERT_TRUE (deck->playing.load());

    host.handleMainMenuItem (14);
    EXPECT_EQ (host.getNumDecks(), 2) << "deleted only after the deck reports its pause";
    EXPECT_TRUE (QuorvinTest::pumpUntil ([this] { return host.getNumDecks() == 1; }, 2000));
}

// Tab and Shift+Tab pressed in the window, as the keyboard sends them: the focus goes between
// the current deck's playlist and waveform view, and nowhere else.
TEST_F (Commands, TabMovesFocusBetweenPlaylistAndWaveformOfTheCurrentDeck)
{
    host.setBounds (100, 60, 875, 750);
    // A component has a peer, and can hold the keyboard focus, only once it is on the desktop and
    // visible.
    host.addToDesktop (0);
    host.setVisible (true);
    host.addDeck (nullptr);
    QuorvinTest::pumpMessages (50);

    auto* deck = host.getCurrentDeck();
    juce::Component& playlist = deck->getPlaylist();
    juce::Component& waveform = deck->getWaveform();
    auto* peer = host.getPeer();
    ASSERT_NE (peer, nullptr);

    const auto press = [peer] (int modifiers)
    {
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys (modifiers), 0));
        QuorvinTest::pumpMessages (20);
    };
    // `true` counts focus held by a child component as well, since the playlist or waveform may
    // pass it on to a part of itself.
    const auto focusedIn = [] (juce::Component& c) { return c.hasKeyboardFocus (true); };
    // Other test processes share the display, and the host hands the focus over on its tick:
    // ask again until the focus has settled where the test puts it.
    const auto focusOn = [&] (juce::Component& c)
    {
        for (int i = 0; i < 20 && ! focusedIn (c); ++i)
        {
            host.toFront (true);
            c.grabKeyboardFocus();
            QuorvinTest::pumpMessages (30);
        }
        return focusedIn (c);
    };

    // One Tab press from a focused component: true when the focus lands on the target. A focus
    // that left the window altogether was taken by another process: try that press again.
    const auto tabLandsOn = [&] (juce::Component& from, int modifiers, juce::Component& to)
    {
        // Fails early only when the focus landed on some other component inside the host. Focus on
        // nothing, on the host itself or outside it costs one of the ten attempts, as does a
        // source that could not be focused.
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            if (! focusOn (from))
                continue;

            press (modifiers);

            if (focusedIn (to))
                return true;

            // The host itself takes the focus once, shortly after it is built: not a verdict.
            if (auto* now = juce::Component::getCurrentlyFocusedComponent(); now != nullptr && now != &host && host.isParentOf (now))
                return false;
        }

        return false;
    };

    // Gives the host time to take its one focus after start-up before the first press is judged.
    QuorvinTest::pumpMessages (400);
    EXPECT_TRUE (tabLandsOn (playlist, 0, waveform));
    EXPECT_TRUE (tabLandsOn (waveform, 0, playlist));
    EXPECT_TRUE (tabLandsOn (playlist, juce::ModifierKeys::shiftModifier, waveform));
    EXPECT_TRUE (tabLandsOn (waveform, juce::ModifierKeys::shiftModifier, playlist));

    // The first deck made current again: Tab stays inside it.
    host.getDeckTab (0)->setToggleState (true, juce::sendNotificationSync);
    QuorvinTest::pumpMessages (50);
    auto* first = host.getDeck (0);
    ASSERT_EQ (host.getCurrentDeck(), first);
    QuorvinTest::pumpMessages (400);
    EXPECT_TRUE (tabLandsOn (first->getPlaylist(), 0, first->getWaveform()));
    EXPECT_TRUE (tabLandsOn (first->getWaveform(), 0, first->getPlaylist()));
}

TEST_F (Commands, ExportMenuItemOpensTheCurrentDecksExportPanel)
{
    QuorvinTest::TemporaryFolder folder;
    const auto track = folder.get().getChildFile ("track.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (track, { std::vector<float> (4800, 0.25f) }, 48000.0));
    // With a second deck present, the first deck's panel can show that the menu item reaches the
    // current deck alone.
    host.addDeck (nullptr);
    auto* deck = host.getCurrentDeck();
    deck->getPlayer().loadFile (track.getFullPathName());

    host.handleMainMenuItem (5);
    EXPECT_TRUE (deck->getExportPanel().isVisible());
    EXPECT_FALSE (host.getDeck (0)->getExportPanel().isVisible());
}

TEST_F (Commands, MenuDeletionOfTheOnlyDeckRefusesWithoutTouchingPlayback)
{
    auto* deck = playOnCurrentDeck (0);
    ASSERT_TRUE (deck->playing.load());

    for (int item : { 14, 15 })
    {
        host.handleMainMenuItem (item);
        // Long enough for a delayed pause or deletion to show up, since a deletion can be carried
        // out well after the request.
        QuorvinTest::pumpMessages (200);
        EXPECT_TRUE (deck->playing.load()) << "item " << item;
        EXPECT_EQ (deck->getPlayer().getState(), Playing) << "item " << item;
        EXPECT_FALSE (deck->deletePending) << "item " << item;
        EXPECT_EQ (host.getNumDecks(), 1);
    }

    // The boxes do not block the menu call, so both refusals are still open here, one for each
    // item.
    auto* modal = juce::ModalComponentManager::getInstance();
    ASSERT_EQ (modal->getNumModalComponents(), 2);

    for (int i = 0; i < 2; ++i)
    {
        auto* box = dynamic_cast<juce::AlertWindow*> (modal->getModalComponent (i));
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getName(), "Oops!");
    }
}
