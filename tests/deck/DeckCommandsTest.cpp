/*
 * Tests the deck's numbered commands from end to end: the ids, texts and keys it reports for them,
 * and what performing them does to the waveform view, the toggles, the panels and the meters.
 * Commands are performed by handing a bare id straight to the deck, while one test goes through a
 * JUCE command manager to check how a key press is turned into an id. Two tests start from a deck
 * with a generated track loaded, the other three from an empty one. Where a result arrives through
 * the message loop, the test pumps messages before checking it.
 */
#include "deck/DeckTestRig.h"

using namespace QuorvinTest;
using DeckRig = QuorvinTest::DeckRig;

namespace
{
// Plain ints, so that they can be joined with | and passed to key(), which wraps the sum of flags
// in a ModifierKeys.
constexpr int shift = juce::ModifierKeys::shiftModifier;
constexpr int ctrl = juce::ModifierKeys::ctrlModifier;
constexpr int alt = juce::ModifierKeys::altModifier;

// One expected command. The rows are compared by position, so their order is part of the
// expectation, and so is the order of the keys inside a row.
struct CommandCase
{
    int id;
    const char* shortName;
    const char* description;
    const char* category;
    std::vector<juce::KeyPress> keys;
};

// The text character is left at 0, which JUCE's KeyPress comparison accepts as a match for any
// text character, so key code and modifiers decide.
juce::KeyPress key (int code, int mods = 0) { return juce::KeyPress (code, juce::ModifierKeys (mods), 0); }

// Goes straight to the deck, with no manager or key mapping between. The result says whether the
// deck knows the id, not whether anything changed: the marker setters return true on an empty deck
// and leave the markers alone.
bool perform (Quorvin::MainComponent& deck, int id)
{
    return deck.perform (juce::ApplicationCommandTarget::InvocationInfo (id));
}

/** A deck with a stopped 40 s track loaded and the view drawn. */
struct LoadedDeck
{
    // The rig is a member, so it is fully built before this body runs. Loading is waited for, up
    // to 5 s, until the file is loaded and the view has a length; tests divide that length into
    // steps and would get 0 without it. A timeout records a failure but does not stop the test
    // that is building this object.
    LoadedDeck()
    {
        auto file = makeTrack (rig.folder.get(), "track.wav", 40.0, 8000.0, 1);
        rig.player().loadFile (file.getFullPathName());
        EXPECT_TRUE (pumpUntil ([this] { return view().fileLoaded && view().viewLength > 0.0; }, 5000));
    }

    Quorvin::WaveformComponent& view() { return rig.deck->getWaveform(); }
    Quorvin::MainComponent& deck() { return *rig.deck; }

    DeckRig rig { false };
};
} // namespace

// Checks the list in the exact order the deck returns it, which is not purely numeric: 50 comes
// after 43, and 40 is last.
TEST (DeckCommands, ListsEveryCommandWithItsTextsAndKeys)
{
    // The texts are the users' own, odd ones included: 26 reads "Zoom in", 13 and 14 say 30 seconds.
    const CommandCase cases[] = {
        { 6, "Play/Pause", "Play/Pause", "Transport", { key (juce::KeyPress::spaceKey), key (juce::KeyPress::playKey) } },
        { 7, "Play From Start", "Play From Start", "Transport", { key (juce::KeyPress::spaceKey, alt) } },
        { 8, "Stop", "Stop", "Transport", { key (juce::KeyPress::returnKey) } },
        { 9, "Prev Track", "Previous Track", "Transport", { key (juce::KeyPress::rewindKey), key ('z') } },
        { 10, "Next Track", "Next Track", "Transport", { key (juce::KeyPress::fastForwardKey), key ('x') } },
        { 11, "Skip Forward", "Skip Forward", "Transport", { key (juce::KeyPress::rightKey) } },
        { 12, "Skip Back", "Skip Back", "Transport", { key (juce::KeyPress::leftKey) } },
        { 13, "Jump Forward", "Jump Forward 30 Seconds", "Transport", { key ('v') } },
        { 14, "Jump Back", "Jump Back 30 seconds", "Transport", { key ('c') } },
        { 15, "Replay Left", "Move replay marker left", "Transport", { key (juce::KeyPress::leftKey, alt) } },
        { 16, "Replay Right", "Move replay marker right", "Transport", { key (juce::KeyPress::rightKey, alt) } },
        { 17, "Loop Left", "Move loop marker left", "Transport", { key (juce::KeyPress::leftKey, ctrl) } },
        { 18, "Loop Right", "Move loop marker right", "Transport", { key (juce::KeyPress::rightKey, ctrl) } },
        { 19, "Loop Left", "Move loop marker left", "Transport", { key (juce::KeyPress::leftKey, ctrl | shift) } },
        { 20, "Loop Right", "Move loop marker right", "Transport", { key (juce::KeyPress::rightKey, ctrl | shift) } },
        { 21, "Scroll waveform left", "Scroll waveform left", "Transport", { key (juce::KeyPress::leftKey, shift) } },
        { 22, "Scroll waveform right", "Scroll waveform right", "Transport", { key (juce::KeyPress::rightKey, shift) } },
        { 23, "Zoom In", "Zoom in on waveform", "Transport", { key (juce::KeyPress::upKey) } },
        { 24, "Zoom Out", "Zoom out on waveform", "Transport", { key (juce::KeyPress::downKey) } },
        { 25, "Zoom Replay", "Zoom in on replay marker", "Transport", { key (juce::KeyPress::upKey, alt) } },
        { 26, "Zoom Replay", "Zoom in on replay marker", "Transport", { key (juce::KeyPress::downKey, alt) } },
        { 27, "Zoom In Loop Start", "Zoom in on loop start", "Transport", { key (juce::KeyPress::upKey, ctrl) } },
        { 28, "Zoom Out Loop Start", "Zoom out on loop marker", "Transport", { key (juce::KeyPress::downKey, ctrl) } },
        { 29, "Zoom In Loop End", "Zoom in on loop end", "Transport", { key (juce::KeyPress::upKey, ctrl | shift) } },
        { 30, "Zoom Out Loop End", "Zoom out on loop end", "Transport", { key (juce::KeyPress::downKey, ctrl | shift) } },
        { 31, "Set Replay Marker", "Set Replay Marker", "Transport", { key ('/') } },
        { 32, "Set Loop Marker", "Set Loop Marker", "Transport", { key (',') } },
        { 33, "Set Loop Marker", "Set Loop Marker", "Transport", { key ('.') } },
        { 34, "Loop To Start", "Set Loop To Start Of Track", "Transport", { key (',', ctrl) } },
        { 35, "Loop To End", "Set Loop To End Of Track", "Transport", { key ('.', ctrl) } },
        { 36, "Autoplay On/Of", "Autoplay On/Off", "Transport", { key ('a') } },
        { 37, "Follow Transport On/Off", "Follow Transport On/Off", "Transport", { key ('f') } },
        { 38, "Replay On/Off", "Replay Toggle On/Off", "Transport", { key (';') } },
        { 39, "Loop On/Off", "Loop Toggle On/Off", "Transport", { key ('l') } },
        { 41, "Playlist", "Show Playlist", "GUI", { key ('q') } },
        { 42, "EQ", "Show EQ", "GUI", { key ('w') } },
        { 43, "FX", "Show FX", "GUI", { key ('e') } },
        { 50, "Reset Meters", "Reset Meters", "Transport", { key ('r') } },
        { 40, "Open File", "Open File", "Transport", { key ('o', ctrl) } },
    };

    DeckRig rig (false);
    auto& deck = *rig.deck;

    juce::Array<juce::CommandID> ids;
    deck.getAllCommands (ids);
    // Stops the test on a mismatch, because the loop below pairs ids with table rows by index.
    ASSERT_EQ (ids.size(), (int) std::size (cases));

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.id);
        EXPECT_EQ (ids[(int) i], c.id);

        juce::ApplicationCommandInfo info (c.id);
        deck.getCommandInfo (c.id, info);
        EXPECT_EQ (info.shortName, juce::String (c.shortName));
        EXPECT_EQ (info.description, juce::String (c.description));
        EXPECT_EQ (info.categoryName, juce::String (c.category));
        // A new info starts with flags 0, so this checks that the deck marks no command as
        // disabled or ticked, even with no track loaded.
        EXPECT_EQ (info.flags, 0);
        // Must hold before the keys are compared, since the next loop indexes both lists with the
        // same k.
        ASSERT_EQ (info.defaultKeypresses.size(), (int) c.keys.size());

        for (size_t k = 0; k < c.keys.size(); ++k)
            EXPECT_TRUE (info.defaultKeypresses[(int) k] == c.keys[k]) << info.defaultKeypresses[(int) k].getTextDescription();
    }

    // The host's ids and unknown ones are neither described nor performed.
    for (int id : { 1, 5, 44, 45, 46, 47, 48, 49, 51, 53, 54, 55 })
    {
        SCOPED_TRACE (id);
        juce::ApplicationCommandInfo info (id);
        deck.getCommandInfo (id, info);
        // The info was created empty just above, so empty texts and keys mean the deck left it
        // untouched for this id.
        EXPECT_TRUE (info.shortName.isEmpty());
        EXPECT_TRUE (info.defaultKeypresses.isEmpty());
        EXPECT_FALSE (perform (deck, id));
    }

    // The deck is the end of the command chain: an id it refuses is not handed on to another
    // target from here.
    EXPECT_EQ (deck.getNextCommandTarget(), nullptr);
}

TEST (DeckCommands, KeysFindTheirCommandsThroughTheMappings)
{
    DeckRig rig (false);
    juce::ApplicationCommandManager manager;
    // Registering asks the deck for its ids and infos and installs the default key presses, so the
    // mappings below are filled from the same data the first test checks.
    manager.registerAllCommandsForTarget (rig.deck.get());
    auto& mappings = *manager.getKeyMappings();

    // Picks the presses that are easiest to confuse: letter case, a second key for one command,
    // and arrows that differ by modifier alone. Ids 17 and 19 share their texts, so the id is the
    // one thing that tells them apart.
    const std::pair<juce::KeyPress, int> cases[] = {
        { key ('L'), 39 },                       // either case of a letter
        { key ('l'), 39 },
        { key (juce::KeyPress::leftKey, ctrl), 17 },             // loop start
        { key (juce::KeyPress::leftKey, ctrl | shift), 19 },     // loop end, same texts
        { key (juce::KeyPress::downKey, alt), 26 },
        { key (juce::KeyPress::playKey), 6 },
        { key (juce::KeyPress::spaceKey, alt), 7 },
        { key ('.', ctrl), 35 },
        { key ('o', ctrl), 40 },
    };

    for (const auto& [press, id] : cases)
    {
        SCOPED_TRACE (press.getTextDescription());
        EXPECT_EQ (mappings.findCommandForKeyPress (press), id);
    }

    // 0 is JUCE's answer for a press that has no command, so the deck leaves this key free.
    EXPECT_EQ (mappings.findCommandForKeyPress (key ('1')), 0);   // a host key
}

TEST (DeckCommands, ViewCommandsMoveTheRightMarkerAndZoomAroundIt)
{
    LoadedDeck d;
    auto& view = d.view();
    auto& deck = d.deck();
    // One marker step is a fraction of the visible length, so it changes with the zoom. It is
    // taken here, and the step checks come before the zoom commands, because afterwards this value
    // would no longer fit the view.
    const double step = view.viewLength / view.stepDivisions;

    // Jump Forward while stopped: 25 steps of the view, not 15 s.
    view.playPosition.store (1.0);
    ASSERT_TRUE (perform (deck, 13));
    EXPECT_NEAR (view.playPosition.load(), 1.0 + 25.0 * step, 1e-6);

    view.playPosition.store (10.0);
    // 32 and 33 copy the play position into the loop start and loop end, which is why it is moved
    // from 10 to 20 between them. Plain copies are compared as equal doubles, computed positions
    // with a tolerance.
    ASSERT_TRUE (perform (deck, 32));
    view.playPosition.store (20.0);
    ASSERT_TRUE (perform (deck, 33));
    EXPECT_DOUBLE_EQ (view.loopStart.load(), 10.0);
    EXPECT_DOUBLE_EQ (view.loopEnd.load(), 20.0);

    ASSERT_TRUE (perform (deck, 17));   // Ctrl+Left: the start
    EXPECT_NEAR (view.loopStart.load(), 10.0 - step, 1e-6);
    // The end must stay put, which shows that 17 moved the start alone although 19 carries the
    // same texts.
    EXPECT_DOUBLE_EQ (view.loopEnd.load(), 20.0);
    ASSERT_TRUE (perform (deck, 19));   // Ctrl+Shift+Left: the end
    EXPECT_NEAR (view.loopEnd.load(), 20.0 - step, 1e-6);

    // Around the replay marker: in, then out again although its text says "in".
    view.playPosition.store (30.0);
    ASSERT_TRUE (perform (deck, 31));
    EXPECT_DOUBLE_EQ (view.replayMarker.load(), 30.0);
    const double whole = view.viewLength;
    ASSERT_TRUE (perform (deck, 25));
    const double zoomed = view.viewLength;
    EXPECT_LT (zoomed, whole);
    // Zooming must keep the marker on screen; sitting exactly on an edge of the view is accepted.
    EXPECT_LE (view.viewStart, 30.0);
    EXPECT_GE (view.viewEnd, 30.0);
    ASSERT_TRUE (perform (deck, 26));
    // Compared with the zoomed length and not with the whole, so zooming out need not undo zooming
    // in exactly.
    EXPECT_GT (view.viewLength, zoomed);

    // Loop To Start and To End.
    ASSERT_TRUE (perform (deck, 34));
    // The play position was last set to 30, so neither 0 here nor the track length below can come
    // from it, unlike with 32 and 33.
    EXPECT_DOUBLE_EQ (view.loopStart.load(), 0.0);
    ASSERT_TRUE (perform (deck, 35));
    EXPECT_DOUBLE_EQ (view.loopEnd.load(), view.trackLength);
}

// On an empty deck the setters are accepted but store nothing, while 34 and 35 still write the
// track's ends.
TEST (DeckCommands, MarkerSettersNeedATrackButTheTrackEndsDoNot)
{
    DeckRig rig (false);
    auto& view = rig.deck->getWaveform();
    // The play position differs from the replay marker's 0 and from the loop start's 1, so a
    // setter that copied it would show in both.
    view.playPosition.store (2.0);
    view.loopStart.store (1.0);
    view.loopEnd.store (2.0);

    for (int id : { 31, 32, 33 })
        EXPECT_TRUE (perform (*rig.deck, id));

    EXPECT_DOUBLE_EQ (view.replayMarker.load(), 0.0);
    EXPECT_DOUBLE_EQ (view.loopStart.load(), 1.0);
    EXPECT_DOUBLE_EQ (view.loopEnd.load(), 2.0);

    EXPECT_TRUE (perform (*rig.deck, 34));
    EXPECT_DOUBLE_EQ (view.loopStart.load(), 0.0);
    EXPECT_TRUE (perform (*rig.deck, 35));
    // The track length is 0 here, so the loop end drops from 2 to 0 and meets the start.
    EXPECT_DOUBLE_EQ (view.loopEnd.load(), 0.0);   // the end of no track
}

TEST (DeckCommands, TogglesPanelsAndMetersActAsTheirButtons)
{
    LoadedDeck d;
    auto& view = d.view();
    auto& deck = d.deck();

    // Toggles are clicked, so their handlers run: Loop on arms the loop for the audio render.
    const std::pair<int, juce::Button*> toggles[] = {
        { 36, &view.autoPlayButton }, { 37, &view.followButton }, { 38, &view.replayButton }, { 39, &view.loopButton },
    };

    for (const auto& [id, button] : toggles)
    {
        SCOPED_TRACE (id);
        // Comparing with the state before the command makes the check independent of each toggle's
        // default. The change may need the message loop, so the test pumps for up to 2 s until it
        // is seen.
        const bool before = button->getToggleState();
        ASSERT_TRUE (perform (deck, id));
        EXPECT_TRUE (pumpUntil ([&] { return button->getToggleState() != before; }, 2000));
    }

    // The flag agrees with the button after the click, so the two have not drifted apart.
    EXPECT_EQ (view.loopEnabled.load(), view.loopButton.getToggleState());

    // A disabled toggle is not clicked.
    view.setButtonsEnabled (false);
    const bool loopBefore = view.loopButton.getToggleState();
    ASSERT_TRUE (perform (deck, 39));
    // Gives a click that was queued by mistake time to arrive; without this the next check could
    // pass too early.
    pumpMessages (20);
    EXPECT_EQ (view.loopButton.getToggleState(), loopBefore);

    // Show Playlist brings the panel back and highlights its button.
    deck.showPlaylistPanel (false);
    // The panel was hidden first, so being visible afterwards is the command's doing.
    ASSERT_TRUE (perform (deck, 41));
    EXPECT_TRUE (deck.getPlaylist().isVisible());
    // Testing the centre of the button leaves the highlight free to be somewhat larger or smaller
    // than the button itself.
    EXPECT_TRUE (deck.getPanelHighlightArea().contains (deck.getPlaylistButton().getBounds().getCentre()));

    // Show EQ and Show FX do what their buttons do, highlight included.
    const auto isHighlighted = [&deck] (juce::Button& b) { return deck.getPanelHighlightArea().contains (b.getBounds().getCentre()); };
    // The order EQ, FX, playlist makes each command start with a different panel open, so the
    // checks also prove that the previous one is closed.
    ASSERT_TRUE (perform (deck, 42));
    EXPECT_TRUE (deck.getEqWindow().isVisible());
    // The clear and analysis buttons belong with the playlist: they vanish with it here and must
    // return with it when 41 is performed again below.
    EXPECT_FALSE (deck.getPlaylist().isVisible() || deck.getClearButton().isVisible() || deck.getAnalysisButton().isVisible());
    EXPECT_FALSE (deck.getFxWindow().isVisible());
    EXPECT_TRUE (isHighlighted (deck.getDeckEqButton()));

    ASSERT_TRUE (perform (deck, 43));
    EXPECT_TRUE (deck.getFxWindow().isVisible());
    EXPECT_FALSE (deck.getEqWindow().isVisible() || deck.getPlaylist().isVisible());
    EXPECT_TRUE (isHighlighted (deck.getFxButton()));

    ASSERT_TRUE (perform (deck, 41));
    EXPECT_TRUE (deck.getPlaylist().isVisible() && deck.getClearButton().isVisible() && deck.getAnalysisButton().isVisible());
    EXPECT_FALSE (deck.getEqWindow().isVisible() || deck.getFxWindow().isVisible());
    EXPECT_TRUE (isHighlighted (deck.getPlaylistButton()));

    // Reset Meters clears a latched clip on both meters.
    juce::AudioBuffer<float> loud (2, 512);
    // Fills both channels with 1.5, above the full scale of 1.0, so the meters see a clip.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (loud.getWritePointer (c), 1.5f, 512);

    for (auto* meter : { &deck.getInputMeter(), &deck.getOutputMeter() })
    {
        // Hold is switched on before measuring so that the clip stays latched. The timer callback
        // is then called by hand, so the latch does not depend on a real timer tick.
        meter->setClipHold (true);
        meter->measureBlock (juce::AudioSourceChannelInfo (loud));
        meter->timerRelayCallback();
    }

    // Without a latched clip on both meters to begin with, the two checks after the reset would
    // pass while proving nothing.
    ASSERT_TRUE (deck.getInputMeter().isClipLatched() && deck.getOutputMeter().isClipLatched());
    ASSERT_TRUE (perform (deck, 50));
    EXPECT_FALSE (deck.getInputMeter().isClipLatched());
    EXPECT_FALSE (deck.getOutputMeter().isClipLatched());
}
