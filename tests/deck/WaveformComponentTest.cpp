/*
 * Drives the waveform view through its loading, zooming, scrolling, markers, mouse handling, page
 * drawing and looping, mostly by calling its methods directly and reading its state back. The
 * fixture supplies the view, a transport, a temporary folder and a test track; a test loads the
 * track, sets times in seconds, acts, then compares times or pixels. The view keeps its own play
 * position next to the transport's, so tests set both when a seek matters. Button clicks, messages
 * and samples read in the background arrive later, so those tests pump the message loop until a
 * condition holds.
 */
#include "deck/WaveformTestFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace Quorvin;
using QuorvinTest::WaveformFixture;

namespace
{
constexpr double trackSeconds = 20.0;   // with a 1000-px drawing area: 50 px per second at full view

// Sets the three fields together, because `viewLength` has to stay equal to `viewEnd - viewStart`.
// Nothing is redrawn: the pages keep their old range until a method such as `updatePages()` or a
// zoom runs.
void setView (WaveformComponent& w, double start, double end)
{
    w.viewStart = start;
    w.viewEnd = end;
    w.viewLength = end - start;
}

// The transport and the view each hold a position. Setting just one would leave, for example, a
// skip starting from a different place than the test intends.
void seek (WaveformFixture& f, double seconds)
{
    f.transport.setPosition (seconds);
    f.view().playPosition.store (seconds);
}

// The synchronous notification runs the button's handler before this returns, so `loopEnabled`
// already matches the button on the next line of a test.
void setLoop (WaveformComponent& w, bool on)
{
    w.loopButton.setToggleState (on, juce::sendNotificationSync);
}

// `juce::ActionBroadcaster` delivers through the message queue, so `messages` fills only while a
// test pumps the loop.
struct ActionRecorder final : juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }
    juce::StringArray messages;
};
} // namespace

TEST (WaveformView, LoadShowsTheWholeTrackAndRefusesWhatItCannotRead)
{
    WaveformFixture f;
    ASSERT_TRUE (f.load (trackSeconds));
    auto& w = f.view();

    EXPECT_TRUE (w.fileLoaded);
    EXPECT_DOUBLE_EQ (w.trackLength, trackSeconds);
    EXPECT_DOUBLE_EQ (w.viewStart, 0.0);
    EXPECT_DOUBLE_EQ (w.viewEnd, trackSeconds);
    EXPECT_DOUBLE_EQ (w.loopEnd.load(), trackSeconds);
    EXPECT_TRUE (w.getPlayheadLine().isVisible());
    EXPECT_FALSE (w.getFollowCentreLine().isVisible());
    // The fixture's component is 1002 px wide, as the layout test shows, and 2 px of that are not
    // drawn on. The 1000 px left make the conversions in these tests simple: 20 s give 50 px per
    // second.
    EXPECT_EQ (w.getDrawingWidth(), 1000);
    EXPECT_EQ (w.getCurrentPage().image.getWidth(), 1000);
    EXPECT_EQ (w.getCurrentPage().image.getHeight(), w.getDrawingHeight());

    // Neither a file of another kind nor a relative path disturbs the loaded view.
    const auto text = f.folder.get().getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    // A view that is neither the full track nor at its start, so that a failed load which reset
    // the view would show up.
    setView (w, 2.0, 6.0);

    // Three kinds of refusal: a file with an audio name but no audio in it, a relative path and an
    // empty path.
    for (const auto& path : { text.getFullPathName(), juce::String ("sweep.wav"), juce::String() })
    {
        w.loadFile (path);
        EXPECT_DOUBLE_EQ (w.viewStart, 2.0) << path;
        EXPECT_DOUBLE_EQ (w.viewLength, 4.0) << path;
        EXPECT_DOUBLE_EQ (w.trackLength, trackSeconds) << path;
    }
}

TEST (WaveformView, ClearStopsLoopingAndHidesEverything)
{
    WaveformFixture f;
    ASSERT_TRUE (f.load (trackSeconds));
    auto& w = f.view();

    // Everything that `clear()` has to undo is switched on first; otherwise the checks below would
    // pass on defaults.
    setLoop (w, true);
    w.replayButton.setToggleState (true, juce::sendNotificationSync);
    w.followButton.setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (w.loopEnabled.load());

    w.clear();

    // The toggle goes off silently; the flag the audio render reads must follow it.
    EXPECT_FALSE (w.loopEnabled.load());
    EXPECT_FALSE (w.loopButton.getToggleState());
    EXPECT_FALSE (w.replayButton.getToggleState());
    EXPECT_FALSE (w.followButton.getToggleState());
    EXPECT_FALSE (w.fileLoaded);
    EXPECT_EQ (w.viewLength, 0.0);
    EXPECT_EQ (w.loopEnd.load(), 0.0);
    EXPECT_FALSE (w.loopButton.isEnabled());
    EXPECT_FALSE (w.zoomInButton.isEnabled());

    // The list needs its type spelled out because the pointers are of different component classes.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &w.getPlayheadLine(), &w.getFollowCentreLine(), &w.getReplayLine(),
                                                                        &w.getLoopStartLine(), &w.getLoopEndLine(), &w.getLoopRegion(),
                                                                        &w.getReplayTab(), &w.getLoopStartTab(), &w.getLoopEndTab() })
        EXPECT_FALSE (c->isVisible());

    // The next track starts without a loop.
    ASSERT_TRUE (f.loadFile (f.file));
    EXPECT_FALSE (w.loopEnabled.load());
}

TEST (WaveformView, ZoomInAndOutAroundTheirAnchors)
{
    // `anchor` chooses the time that the zoom holds on to: 0 the play position, 1 the replay
    // marker, 2 the loop start, 3 the loop end. A `mouseX` of 0 means the anchor is used, other
    // values give a mouse position in pixels.
    struct Case { const char* name; bool in; int anchor; double mouseX; double viewFrom, viewTo, play, replay, loopFrom, loopTo, start, end; };
    // Zooming in on an anchor halves its distance to both edges: play 4 in [0, 20] gives 4 - 4 / 2
    // = 2 and 4 + 16 / 2 = 12. Zooming out adds a third of each distance, so replay 7 in [5, 15]
    // moves the edges by 2 / 3 and 8 / 3. At the mouse the fractions are an eighth and a sixth. An
    // anchor outside the view falls back to the centre, where the length halves or doubles: [1,
    // 11] becomes [-4, 16], clamped to [0, 16].
    const Case cases[] = {
        { "in on play position", true, 0, 0, 0, 20, 4, 0, 0, 20, 2, 12 },
        { "in on replay", true, 1, 0, 0, 20, 0, 10, 0, 20, 5, 15 },
        { "in on loop start", true, 2, 0, 0, 20, 0, 0, 2, 20, 1, 11 },
        { "in on loop end", true, 3, 0, 0, 20, 0, 0, 0, 20, 10, 20 },
        { "in on anchor outside the view: centre", true, 1, 0, 5, 15, 0, 18, 0, 20, 7.5, 12.5 },
        { "in at the mouse: one eighth each side", true, 0, 500, 0, 20, 4, 0, 0, 20, 1.25, 18.75 },
        { "out around the centre", false, 0, 0, 5, 15, 8, 0, 0, 20, 0, 20 },
        { "out around the replay marker", false, 1, 0, 5, 15, 0, 7, 0, 20, 5 - 2.0 / 3, 15 + 8.0 / 3 },
        { "out on anchor outside the view", false, 2, 0, 5, 15, 0, 0, 2, 20, 0, 20 },
        { "out at the mouse", false, 0, 250, 5, 15, 0, 0, 0, 20, 5 - 2.5 / 6, 15 + 7.5 / 6 },
        { "out clamps to the track", false, 0, 0, 1, 11, 0, 0, 0, 20, 0, 16 },
        { "out with the whole track in view does nothing", false, 0, 0, 0, 20, 0, 0, 0, 20, 0, 20 },
    };

    WaveformFixture f;
    ASSERT_TRUE (f.load (trackSeconds));
    auto& w = f.view();

    for (const auto& c : cases)
    {
        // The view and all four times are set anew, so no case depends on the one before it.
        setView (w, c.viewFrom, c.viewTo);
        w.playPosition.store (c.play);
        w.replayMarker.store (c.replay);
        w.loopStart.store (c.loopFrom);
        w.loopEnd.store (c.loopTo);

        if (c.in)
            w.zoomIn (c.anchor, c.mouseX);
        else
            w.zoomOut (c.anchor, c.mouseX);

        EXPECT_NEAR (w.viewStart, c.start, 1e-6) << c.name;
        EXPECT_NEAR (w.viewEnd, c.end, 1e-6) << c.name;
        EXPECT_NEAR (w.viewLength, w.viewEnd - w.viewStart, 1e-9) << c.name;
        // The scroll bar cannot go below 0, even where the view itself may start before the track.
        EXPECT_NEAR (w.getScrollBar().getCurrentRangeStart(), juce::jmax (0.0, w.viewStart), 1e-6) << c.name;
        // When the zoom changes nothing no page is redrawn, and since `setView()` does not redraw
        // either, the page may still have the length of an earlier case.
        if (c.start != c.viewFrom || c.end != c.viewTo)
        {
            EXPECT_DOUBLE_EQ (w.getCurrentPage().length, w.viewLength) << c.name;
        }
    }
}

TEST (WaveformView, ATrackShorterThanTheZoomLimitCannotBeZoomedIn)
{
    WaveformFixture f;
    ASSERT_TRUE (f.load (0.02));
    auto& w = f.view();

    // Both ways of zooming in, around the anchor and at the mouse, have to leave the 20 ms view
    // alone. Letting either through would shorten it below what the other one permits.
    w.zoomIn (0, 0.0);
    EXPECT_NEAR (w.viewLength, 0.02, 1e-9);
    w.zoomIn (0, 500.0);
    EXPECT_NEAR (w.viewLength, 0.02, 1e-9);
    w.zoomOut (0, 0.0);   // the whole track is in view
    EXPECT_NEAR (w.viewLength, 0.02, 1e-9);
}

TEST (WaveformView, ScrollMovesATenthAndStaysInsideTheTrack)
{
    struct Case { int direction; double from, to, start, end; };
    // Direction 0 is left and 1 is right. A view of 10 s moves by 1 s. At an edge the view is
    // shifted back whole and keeps its length: [0.5, 10.5] would become [-0.5, 9.5] and ends up as
    // [0, 10].
    const Case cases[] = {
        { 0, 5, 15, 4, 14 }, { 1, 5, 15, 6, 16 }, { 0, 0.5, 10.5, 0, 10 }, { 1, 9.5, 19.5, 10, 20 }, { 0, 0, 20, 0, 20 },
    };

    WaveformFixture f;
    ASSERT_TRUE (f.load (trackSeconds));
    auto& w = f.view();

    for (const auto& c : cases)
    {
        setView (w, c.from, c.to);
        w.scroll (c.direction);
        EXPECT_NEAR (w.viewStart, c.start, 1e-9) << c.direction << " from " << c.from;
        EXPECT_NEAR (w.viewEnd, c.end, 1e-9) << c.direction << " from " << c.from;
    }

    // Scrolling ends Follow first, so the view does not snap back to the playhead.
    setView (w, 0, 10);
    // With the playhead at 10 s, Follow centres the 10-s view to [5, 15]. One scroll to the right
    // then starts it at 6.
    seek (f, 10.0);
    w.followButton.setToggleState (true, juce::sendNotificationSync);
    w.scroll (1);
    EXPECT_FALSE (w.followButton.getToggleState());
    EXPECT_NEAR (w.viewStart, 6.0, 1e-9);
}

// Follow lets the view grow past the track; a sideways move ends Follow, which pulls the view
// back inside the track, and then moves what is left.
TEST (WaveformView, SidewaysMovesWithFollowOnStayInsideTheTrack)
{
    struct Case { const char* name; std::function<void (WaveformComponent&)> move; };
    const Case cases[] = {
        { "sideways wheel", [] (WaveformComponent& w)
          {
              juce::MouseWheelDetails wheel {};
              // Only the sideways delta is set, so the event cannot be taken for a zoom or a
              // vertical move.
              wheel.deltaX = 0.5f;
              const auto at = w.getDrawingArea().getCentre().toFloat();
              w.mouseWheelMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f,
                                                  0.0f, 0.0f, &w, &w, juce::Time::getCurrentTime(), at,
                                                  juce::Time::getCurrentTime(), 1, false),
                                wheel);
          } },
        { "scroll bar", [] (WaveformComponent& w) { w.scrollBarMoved (&w.getScrollBar(), 0.0); } },
    };

    for (const auto& c : cases)
    {
        WaveformFixture f;
        ASSERT_TRUE (f.load (trackSeconds));
        auto& w = f.view();
        seek (f, 0.0);
        w.followButton.setToggleState (true, juce::sendNotificationSync);
        // Follow centres the 20-s view on 0, giving [-10, 10], and zooming out doubles it to [-20,
        // 20] without clamping. That is the starting state in which the view is longer than the
        // track.
        w.zoomOut (0, 0.0);
        ASSERT_DOUBLE_EQ (w.viewStart, -20.0) << c.name;
        ASSERT_DOUBLE_EQ (w.viewEnd, 20.0) << c.name;

        c.move (w);
        EXPECT_FALSE (w.followButton.getToggleState()) << c.name;
        // Pulled back inside, the view covers the whole track and has no room left to move, so
        // both kinds of move end at [0, 20].
        EXPECT_DOUBLE_EQ (w.viewStart, 0.0) << c.name;
        EXPECT_DOUBLE_EQ (w.viewEnd, trackSeconds) << c.name;
        EXPECT_DOUBLE_EQ (w.viewLength, trackSeconds) << c.name;
        EXPECT_DOUBLE_EQ (w.getScrollBar().getCurrentRange().getLength(), trackSeconds) << c.name;
    }
}

TEST (WaveformView, SkipsAndJumpsFollowTheLoopAndReplayRules)
{
    enum Op { skipF, skipB, jumpF, jumpB };
    struct Case { const char* name; Op op; bool playing; bool loop; double loopEnd, replay, from, to; };
    // A step while stopped is a 300th of the view's length. The full track is in view here, so it
    // is 20 / 300 = 0.067 s, and the 25 steps of a jump are 1.67 s.
    const double step = trackSeconds / 300.0;
    // The rules differ by action. A stopped skip may pass the loop end, 5 + 0.067 beyond 5.01,
    // while a stopped jump may not. Jumping back while looping stops at the replay marker, 18 - 15
    // = 3 becoming 8, unless the target lies before the track: 10 - 15 is negative and lands on 0,
    // past the marker. Moves beyond the track's end are dropped, not shortened.
    const Case cases[] = {
        { "skip forward stopped: one step", skipF, false, false, 20, 0, 5, 5 + step },
        { "skip forward playing: 1 s", skipF, true, false, 20, 0, 5, 6 },
        { "skip forward past the loop end while playing is refused", skipF, true, true, 5.5, 0, 5, 5 },
        { "skip forward past the loop end while stopped moves", skipF, false, true, 5.01, 0, 5, 5 + step },
        { "skip forward past the track end does not seek", skipF, true, false, 20, 0, 19.5, 19.5 },
        { "skip back playing stops at 0", skipB, true, false, 20, 0, 0.5, 0 },
        { "skip back stopped: one step", skipB, false, false, 20, 0, 5, 5 - step },
        { "jump forward playing: 15 s", jumpF, true, false, 20, 0, 2, 17 },
        { "jump forward stopped: 25 steps", jumpF, false, false, 20, 0, 2, 2 + 25 * step },
        { "jump forward past the loop end while stopped is refused", jumpF, false, true, 3, 0, 2, 2 },
        { "jump forward past the track end does not seek", jumpF, true, false, 20, 0, 10, 10 },
        { "jump back playing: 15 s", jumpB, true, false, 20, 0, 20, 5 },
        { "jump back past the start lands on 0 even while looping", jumpB, true, true, 20, 8, 10, 0 },
        { "jump back while looping stops at the replay marker", jumpB, true, true, 20, 8, 18, 8 },
        { "jump back stopped while looping stops at the replay marker", jumpB, false, true, 20, 9, 10, 9 },
        { "jump back without loop ignores the replay marker", jumpB, true, false, 20, 8, 18, 3 },
    };

    WaveformFixture f;
    ASSERT_TRUE (f.load (trackSeconds));
    auto& w = f.view();

    for (const auto& c : cases)
    {
        setLoop (w, c.loop);
        w.loopEnd.store (c.loopEnd);
        w.replayMarker.store (c.replay);
        seek (f, c.from);

        if (c.playing)
            f.transport.start();

        switch (c.op)
        {
            case skipF: w.skipForward(); break;
            case skipB: w.skipBack(); break;
            case jumpF: w.jumpForward(); break;
            case jumpB: w.jumpBack(); break;
        }

        // The transport counts whole samples, so its position can be off by a fraction of a
        // 44100th of a second; the view's own copy has no such rounding and gets the tighter
        // limit.
        EXPECT_NEAR (f.transport.getCurrentPosition(), c.to, 1e-4) << c.name;
        EXPECT_NEAR (w.playPosition.load(), c.to, 1e-9) << c.name;

        f.transport.setSource (nullptr);   // stops without waiting for an audio callback
        // Gives the transport its source back, stopped, for the next case; the seek there sets the
        // position.
        f.transport.setSource (f.readerSource.get(), 0, nullptr, 44100.0);
    }
}

TEST (WaveformView, MarkersMoveByOneStepWithinTheirBounds)
{
    enum Op { replayL, replayR, startL, startR, endL, endR };
    struct Case { const char* name; Op op; double replay, loopFrom, loopTo, expected; };
    // The step follows the length of the view, not of the track: 10 / 300 = 0.033 s.
    const double step = 10.0 / 300.0;   // view [5, 15]
    // Two different outcomes at a limit. Against the edge of the view the marker is moved as far
    // as the edge: 5.01 - 0.033 becomes 5. Against the other loop marker the move is dropped: 8 +
    // 0.033 would pass the loop end at 8.02, so the marker stays at 8. A loop end outside the
    // view, 18 against 15, is not moved to the left at all.
    const Case cases[] = {
        { "replay left", replayL, 8, 0, 20, 8 - step },
        { "replay left is bounded by the view start", replayL, 5.01, 0, 20, 5 },
        { "replay right", replayR, 8, 0, 20, 8 + step },
        { "replay right refused before the loop end", replayR, 8, 0, 8.02, 8 },
        { "replay right is bounded by the view end", replayR, 14.99, 0, 20, 15 },
        { "loop start left is bounded by the view start", startL, 0, 5.01, 20, 5 },
        { "loop start right", startR, 0, 6, 12, 6 + step },
        { "loop start right refused before the loop end", startR, 0, 6, 6.02, 6 },
        { "loop end left", endL, 0, 6, 12, 12 - step },
        { "loop end left refused outside the view", endL, 0, 6, 18, 18 },
        { "loop end left refused at the loop start", endL, 0, 11.98, 12, 12 },
        { "loop end right is bounded by the view end", endR, 0, 6, 14.99, 15 },
    };

    WaveformFixture f;
    ASSERT_TRUE (f.load (trackSeconds));
    auto& w = f.view();

    for (const auto& c : cases)
    {
        setView (w, 5, 15);
        w.replayMarker.store (c.replay);
        w.loopStart.store (c.loopFrom);
        w.loopEnd.store (c.loopTo);

        double moved = 0;
        switch (c.op)
        {
            case replayL: w.moveReplayLeft(); moved = w.replayMarker.load(); break;
            case replayR: w.moveReplayRight(); moved = w.replayMarker.load(); break;
            case startL: w.moveLoopStartLeft(); moved = w.loopStart.load(); break;
            case startR: w.moveLoopStartRight(); moved = w.loopStart.load(); break;
            case endL: w.moveLoopEndLeft(); moved = w.loopEnd.load(); break;
            case endR: w.moveLoopEndRight(); moved = w.loopEnd.load(); break;
        }

        EXPECT_NEAR (moved, c.expected, 1e-9) << c.name;
    }
}

TEST (WaveformView, MarkerPlacementKeepsTheLoopInsideTheTrack)
{
    WaveformFixture f;
    ASSERT_TRUE (f.load (trackSeconds));
    auto& w = f.view();

    struct Case { const char* name; double loopFrom, loopTo, replay, start, end, replayAfter; };
    // With a loop 4 s long, a start of 10 past the end of 6 puts the end at 10 + 4 = 14. A start
    // of 18 would need 22, so the end stops at 20 and the loop shrinks. A start of 25 is held at
    // 20, which leaves an empty loop but not an inverted one.
    const Case cases[] = {
        { "plain loop", 2, 6, 4, 2, 6, 4 },
        { "start past the end drags the end along", 10, 6, 4, 10, 14, 4 },
        { "dragged end stops at the track end", 18, 6, 4, 18, 20, 4 },
        { "start beyond the track is pulled back, never inverted", 25, 20, 4, 20, 20, 4 },
        { "negative start becomes 0; replay past the end comes back", -3, 6, 25, 0, 6, 20 },
        { "negative replay becomes 0", 2, 6, -1, 2, 6, 0 },
    };

    for (const auto& c : cases)
    {
        // Each case starts from a 4-s loop, so a dragged end keeps 4 s.
        w.loopStart.store (2);
        w.loopEnd.store (6);
        // Placing the valid loop first is what gives the view the length to keep; the times stored
        // next may already be inverted.
        w.placeLoopMarkers();

        w.loopStart.store (c.loopFrom);
        w.loopEnd.store (c.loopTo);
        w.replayMarker.store (c.replay);
        w.placeMarkers();

        EXPECT_NEAR (w.loopStart.load(), c.start, 1e-9) << c.name;
        EXPECT_NEAR (w.loopEnd.load(), c.end, 1e-9) << c.name;
        EXPECT_LE (w.loopStart.load(), w.loopEnd.load()) << c.name;
        EXPECT_NEAR (w.replayMarker.load(), c.replayAfter, 1e-9) << c.name;
    }

    // Lines and tabs land where the times say: 50 px per second, tabs 14 px wide.
    w.loopStart.store (2);
    w.loopEnd.store (6);
    w.replayMarker.store (4);
    w.placeMarkers();
    EXPECT_FLOAT_EQ (w.getLoopStartX(), 100.0f);
    EXPECT_FLOAT_EQ (w.getLoopEndX(), 300.0f);
    EXPECT_FLOAT_EQ (w.getReplayX(), 200.0f);
    EXPECT_EQ (w.getReplayTab().getX(), 194);
    EXPECT_FLOAT_EQ (w.getReplayTab().getSubPixelOffset(), 0.5f);
    EXPECT_EQ (w.getLoopStartTab().getX(), 100);
    // The tab ends 3 px to the right of its line at 300, so its left edge is at 303 - 14 = 289.
    // The drag test starts from that number.
    EXPECT_EQ (w.getLoopEndTab().getRight(), 303);
    EXPECT_FLOAT_EQ (w.getLoopRegion().getRectangle().getBoundingBox().getWidth(), 200.0f);
}

TEST (WaveformView, MouseClicksSeekOrSetMarkersByModifier)
{
    using MK = juce::ModifierKeys;
    // The first half of a row is the click and the state before it, the second half the expected
    // times and loop flag. Fields that a click must leave alone are listed with their starting
    // values, so a side effect fails the case.
    struct Case { const char* name; float x, y; int mods; bool loopTabs, replayOn, loopOn; double loopTo;
                  double play, loopStart, loopEnd, replay; bool loopAfter; };
    // Before each case: play 1, loop [2, loopTo], replay 3. Clicking at x = 250 means 5 s.
    const Case cases[] = {
        { "plain click seeks", 250, 150, 0, false, false, false, 20, 5, 2, 20, 3, false },
        { "click at the track end does nothing", 1000, 150, 0, false, false, false, 20, 1, 2, 20, 3, false },
        { "plain click in the tab strip does nothing", 250, 55, 0, false, false, false, 20, 1, 2, 20, 3, false },
        { "click in the button row does nothing", 250, 10, 0, false, false, false, 20, 1, 2, 20, 3, false },
        { "ctrl-click with the loop tabs hidden seeks", 250, 150, MK::ctrlModifier, false, false, false, 20, 5, 2, 20, 3, false },
        { "ctrl-click sets the loop start", 250, 150, MK::ctrlModifier, true, false, false, 20, 1, 5, 20, 3, false },
        { "ctrl-click in the tab strip sets the loop start", 250, 55, MK::ctrlModifier, true, false, false, 20, 1, 5, 20, 3, false },
        { "ctrl+shift-click sets the loop end", 250, 150, MK::ctrlModifier | MK::shiftModifier, true, false, false, 20, 1, 2, 5, 3, false },
        { "ctrl+shift-click before the loop start does nothing", 50, 150, MK::ctrlModifier | MK::shiftModifier, true, false, false, 20, 1, 2, 20, 3, false },
        { "alt-click with Replay off seeks", 250, 150, MK::altModifier, false, false, false, 20, 5, 2, 20, 3, false },
        { "alt-click sets the replay marker", 250, 150, MK::altModifier, false, true, false, 20, 1, 2, 20, 5, false },
        { "click beyond the loop end switches Loop off", 250, 150, 0, true, false, true, 4, 5, 2, 4, 3, false },
        { "click inside the loop keeps Loop on", 150, 150, 0, true, false, true, 4, 3, 2, 4, 3, true },
    };

    WaveformFixture f;
    ASSERT_TRUE (f.load (trackSeconds));
    auto& w = f.view();

    for (const auto& c : cases)
    {
        // Clearing and loading again hides the loop tabs and switches the toggles off, which the
        // cases with hidden tabs depend on.
        w.clear();
        ASSERT_TRUE (f.loadFile (f.file));
        seek (f, 1.0);
        w.loopStart.store (2);
        w.loopEnd.store (c.loopTo);
        w.replayMarker.store (3);

        // Switching Loop on shows the tabs, and they stay when the next line switches it off. This
        // order gives the cases that have loop tabs but no active loop.
        if (c.loopTabs)
            setLoop (w, true);
        setLoop (w, c.loopOn);
        w.replayButton.setToggleState (c.replayOn, juce::sendNotificationSync);

        w.handleMouseDown ({ c.x, c.y }, MK (c.mods));

        EXPECT_NEAR (w.playPosition.load(), c.play, 1e-9) << c.name;
        EXPECT_NEAR (w.loopStart.load(), c.loopStart, 1e-9) << c.name;
        EXPECT_NEAR (w.loopEnd.load(), c.loopEnd, 1e-9) << c.name;
        EXPECT_NEAR (w.replayMarker.load(), c.replay, 1e-9) << c.name;
        EXPECT_EQ (w.loopEnabled.load(), c.loopAfter) << c.name;
        EXPECT_EQ (w.loopButton.getToggleState(), c.loopAfter) << c.name;
    }
}

TEST (WaveformView, MarkerTabDragsStopAtTheOtherTab)
{
    WaveformFixture f;
    ASSERT_TRUE (f.load (trackSeconds));
    auto& w = f.view();
    setLoop (w, true);
    w.replayButton.setToggleState (true, juce::sendNotificationSync);
    w.loopStart.store (2);
    w.loopEnd.store (6);
    w.replayMarker.store (4);
    w.placeMarkers();
    ASSERT_EQ (w.getLoopStartTab().getX(), 100);
    ASSERT_EQ (w.getLoopEndTab().getX(), 289);

    // The loop start tab stops half a tab width before the loop end tab's left edge: 289 - 7 px.
    w.getLoopStartTab().pressAt (0);
    // Dragging by 300 px from 100 asks for 400, well past the limit. 282 px at 50 px per second is
    // 5.64 s.
    w.getLoopStartTab().dragTo (300);
    EXPECT_NEAR (w.loopStart.load(), 282.0 / 50.0, 1e-9);
    EXPECT_EQ (w.getLoopStartTab().getX(), 282);

    // The loop end tab stops at the loop start tab's right edge plus half its width, less 3 px.
    w.loopStart.store (2);
    w.placeLoopMarkers();
    w.getLoopEndTab().pressAt (13);
    // Pressed at 13 and dragged to 13 - 250, the tab is asked to move 250 px left, beyond the loop
    // start tab. It stops at 114 + 7 - 3 = 118 px, or 2.36 s.
    w.getLoopEndTab().dragTo (13 - 250);
    EXPECT_NEAR (w.loopEnd.load(), (114.0 + 7.0 - 3.0) / 50.0, 1e-9);

    // The replay tab reports its left edge.
    w.getReplayTab().pressAt (0);
    // From its left edge at 194 the tab moves 100 px to 294, which is 5.88 s. The loop end is at
    // 2.36 s by now and does not hold the replay tab back.
    w.getReplayTab().dragTo (100);
    EXPECT_NEAR (w.replayMarker.load(), 294.0 / 50.0, 1e-9);
}

TEST (WaveformView, FollowCentresOnThePlayheadAndLetsGoInsideTheTrack)
{
    WaveformFixture f;
    ASSERT_TRUE (f.load (trackSeconds));
    auto& w = f.view();
    seek (f, 0.0);

    w.followButton.setToggleState (true, juce::sendNotificationSync);
    // The view keeps its 20-s length and puts the playhead, at 0, in the middle, so half of it
    // lies before the track.
    EXPECT_DOUBLE_EQ (w.viewStart, -10.0);
    EXPECT_DOUBLE_EQ (w.viewEnd, 10.0);
    EXPECT_TRUE (w.getFollowCentreLine().isVisible());
    EXPECT_FALSE (w.getPlayheadLine().isVisible());
    // Pages are one view length long and lie end to end. One from -20 to 0 and one from 0 to 20
    // together cover the view.
    EXPECT_DOUBLE_EQ (w.getCurrentPage().start, -20.0);   // the empty page before the track
    EXPECT_DOUBLE_EQ (w.getNextPage().start, 0.0);

    w.zoomOut (0, 0.0);   // no clamping while following
    EXPECT_DOUBLE_EQ (w.viewStart, -20.0);
    EXPECT_DOUBLE_EQ (w.viewEnd, 20.0);

    // A click before the track start seeks to 0 and ends Follow.
    seek (f, 3.0);
    // With 40 s over 1000 px, x = 100 is 4 s after -20, so the click asks for -16 s and is held at
    // 0.
    w.handleMouseDown ({ 100.0f, 150.0f }, {});
    EXPECT_DOUBLE_EQ (w.playPosition.load(), 0.0);
    // The toggle may go off through the message queue, so the test waits for it before it looks at
    // the view.
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return ! w.followButton.getToggleState(); }, 2000));
    EXPECT_DOUBLE_EQ (w.viewStart, 0.0);
    EXPECT_DOUBLE_EQ (w.viewEnd, trackSeconds);
    EXPECT_TRUE (w.getPlayheadLine().isVisible());
}

TEST (WaveformView, PagesReRenderOnlyWhenTheViewLeavesThem)
{
    // `renders` counts the pages drawn by that one step and `currentStart` is where the left page
    // must begin. The steps run on the same view, so each starts from the pages that the one
    // before it left.
    struct Step { const char* name; double start; int renders; double currentStart; };
    // Pages are 4 s long. At 5 the page [4, 8] is reused and only [8, 12] is drawn. From 13 back
    // to 10 the page [9, 13] is added on the left and [13, 17] is kept. At 3 the view is 6 s
    // before the current page, further than one page, so both are drawn again.
    const Step steps[] = {
        { "within the current page", 1, 0, 0 },
        { "into the next page: one render and a swap", 5, 1, 4 },
        { "more than a page to the right: rebuild", 13, 2, 13 },
        { "at most a page to the left: one render", 10, 1, 9 },
        { "more than a page to the left: rebuild", 3, 2, 3 },
    };

    WaveformFixture f;
    ASSERT_TRUE (f.load (trackSeconds));
    auto& w = f.view();
    setView (w, 0, 8);
    // The playhead is at 0, so zooming in halves [0, 8] to [0, 4] and draws pages [0, 4] and [4,
    // 8].
    w.zoomIn (0, 0.0);   // [0, 4]
    ASSERT_DOUBLE_EQ (w.viewLength, 4.0);
    ASSERT_DOUBLE_EQ (w.getCurrentPage().start, 0.0);

    for (const auto& s : steps)
    {
        const auto before = w.getPageRenderCount();
        setView (w, s.start, s.start + 4);
        w.updatePages();
        EXPECT_EQ (w.getPageRenderCount() - before, s.renders) << s.name;
        EXPECT_DOUBLE_EQ (w.getCurrentPage().start, s.currentStart) << s.name;
        EXPECT_DOUBLE_EQ (w.getNextPage().start, w.getCurrentPage().end) << s.name;
        // Together with the check above, this says that the view begins on or after the left page
        // and that no gap lies between the two pages.
        EXPECT_LE (w.getCurrentPage().start, w.viewStart) << s.name;
    }

    const auto before = w.getPageRenderCount();
    w.zoomOut (0, 0.0);
    EXPECT_EQ (w.getPageRenderCount() - before, 2) << "a new view length rebuilds";

    // A tick with the position unchanged does nothing; a moved position moves the playhead.
    w.timerRelayCallback();
    const auto renders = w.getPageRenderCount();
    w.playPosition.store (2.0);
    w.timerRelayCallback();
    // The playhead is moved on its own: drawing the pages again for each tick would cost far more
    // than moving a line.
    EXPECT_EQ (w.getPageRenderCount(), renders);
    EXPECT_FLOAT_EQ (w.getPlayheadX(), (float) ((2.0 - w.viewStart) / w.viewLength * 1000.0));
}

TEST (WaveformView, TinySizesNeverMakeEmptyImagesOrNonFiniteTimes)
{
    WaveformFixture f;
    ASSERT_TRUE (f.load (trackSeconds));
    auto& w = f.view();

    // The sizes lie around the space that the button, tab and scroll bar rows take from the
    // height, where subtracting them can leave 0 or less. The same view goes through the sizes one
    // after another and carries its state along.
    for (const auto& size : { juce::Point<int> (0, 0), { 1, 1 }, { 2, 88 }, { 3, 87 }, { 50, 89 }, { 40, 300 } })
    {
        w.setSize (size.x, size.y);
        w.zoomIn (0, 10.0);
        w.zoomOut (1, 0.0);
        w.scroll (1);
        w.handleWheel ({ 1.0f, 70.0f }, 0.5f, 0.0f);
        w.handleMouseDown ({ 1.0f, 70.0f }, {});
        // Drags a marker even when there may be no width to convert pixels with; a division by a
        // zero width would show up as a non-finite time below.
        w.getLoopEndTab().dragTo (5);
        // Flips Follow for each size, so the sizes are met with it on and off in turn.
        w.followButton.setToggleState (! w.followButton.getToggleState(), juce::sendNotificationSync);
        w.updatePages();

        for (const auto* page : { &w.getCurrentPage(), &w.getNextPage() })
        {
            if (w.getDrawingWidth() == 0 || w.getDrawingHeight() == 0)
            {
                EXPECT_TRUE (page->image.isNull()) << size.toString();
            }
            else if (page->image.isValid())
            {
                EXPECT_EQ (page->image.getBounds(), juce::Rectangle<int> (w.getDrawingWidth(), w.getDrawingHeight())) << size.toString();
            }
        }

        for (auto v : { w.viewStart, w.viewEnd, w.viewLength, w.loopStart.load(), w.loopEnd.load(), w.replayMarker.load() })
            EXPECT_TRUE (std::isfinite (v)) << size.toString();

        // A component without width or height has nothing to render into an image.
        if (size.x > 0 && size.y > 0)
        {
            EXPECT_TRUE (QuorvinTest::renderComponent (w).isValid());
        }
    }
}

TEST (WaveformView, LayoutButtonsSettingsAndMessages)
{
    WaveformFixture f;
    auto& w = f.view();

    // 1002 x 300: a 525-px button block centred, zoom buttons at the right of the bottom strip.
    EXPECT_EQ (w.openButton.getBounds(), juce::Rectangle<int> (238, 12, 75, 25));
    EXPECT_EQ (w.loopButton.getX(), 238 + 6 * 75);
    EXPECT_EQ (w.zoomOutButton.getBounds(), juce::Rectangle<int> (952, 277, 25, 21));
    EXPECT_EQ (w.zoomInButton.getBounds(), juce::Rectangle<int> (977, 277, 25, 21));
    EXPECT_EQ (w.getScrollBar().getBounds(), juce::Rectangle<int> (2, 277, 948, 21));
    EXPECT_EQ (w.getWaveformArea(), juce::Rectangle<int> (0, 62, 1000, 213));
    EXPECT_EQ (w.getDrawingArea(), juce::Rectangle<int> (0, 63, 1000, 211));
    // Even without a track the tab keeps its place at the right end: 989 + 14 = 1003, 3 px past
    // the 1000-px drawing area.
    EXPECT_EQ (w.getLoopEndTab().getBounds(), juce::Rectangle<int> (989, 50, 14, 12));

    const auto areas = w.getBackgroundAreas();
    EXPECT_EQ (areas[0], juce::Rectangle<int> (0, 62, 1002, 213));
    EXPECT_EQ (areas[1].getWidth(), 1004);
    EXPECT_EQ (areas[2], juce::Rectangle<int> (0, 275, 1004, 25));
    EXPECT_EQ (areas[3], juce::Rectangle<int> (0, 50, 1002, 12));

    // A button that took the focus would keep key presses from the view, which wants the focus
    // itself.
    for (auto* b : { &w.openButton, &w.loopButton, &w.zoomInButton })
        EXPECT_FALSE (b->getWantsKeyboardFocus());
    EXPECT_TRUE (w.getWantsKeyboardFocus());
    EXPECT_FALSE (w.followButton.isEnabled());
    EXPECT_TRUE (w.autoPlayButton.getToggleState());

    AppSettings settings;
    settings.auto_play = false;
    settings.play_next = true;
    w.setSettings (settings);
    EXPECT_FALSE (w.autoPlayButton.getToggleState());
    AppSettings out;
    // Set to the opposite of the expected value, so the check below passes only if `getSettings()`
    // really writes it.
    out.play_next = false;
    w.getSettings (out);
    EXPECT_FALSE (out.auto_play);
    EXPECT_TRUE (out.play_next);

    // Eject speaks even with nothing loaded; Open calls the deck's action.
    ActionRecorder recorder;
    w.addActionListener (&recorder);
    auto opened = 0;
    w.onOpenButtonClicked = [&] { ++opened; };
    // `triggerClick()` posts the click, so nothing has happened yet when it returns. The wait
    // below needs both results, in whichever order they come.
    w.ejectButton.triggerClick();
    w.openButton.triggerClick();
    EXPECT_TRUE (QuorvinTest::pumpUntil ([&] { return recorder.messages.contains ("Current Track Deleted") && opened == 1; }, 2000));
    // The recorder is destroyed before the fixture and its view, so it must be taken off the list
    // first.
    w.removeActionListener (&recorder);
}

TEST (WaveformView, TheAudioThreadNeverSeesAnInvertedLoopWhileMarkersMove)
{
    WaveformFixture f;
    ASSERT_TRUE (f.load (trackSeconds));
    auto& w = f.view();
    setLoop (w, true);
    w.loopStart.store (2.0);
    w.loopEnd.store (5.0);
    w.placeLoopMarkers();

    std::atomic<bool> done { false };
    std::atomic<int> inverted { 0 }, reads { 0 };
    std::thread audio ([&]
    {
        while (! done.load())
        {
            // Start, end and flag are taken from one call. Reading the atomics one by one could
            // pair a new start with an old end: on the way from [2, 5] to [10, 13], a start of 10
            // with an end of 5.
            const auto loop = w.readLoop();
            if (loop.enabled && loop.start > loop.end)
                ++inverted;
            ++reads;
        }
    });

    // A ctrl-click past the loop end moves the whole loop there in one step: [2, 5] to [10, 13];
    // the way back goes through loops that overlap.
    using MK = juce::ModifierKeys;
    // One round goes from [2, 5] to [10, 13], to [0, 13], to [0, 5] with the ctrl+shift-click at 5
    // s, and back to [2, 5]. Ending where it began lets the rounds repeat and makes the final
    // values predictable.
    for (int i = 0; i < 5000; ++i)
    {
        w.handleMouseDown ({ 500.0f, 150.0f }, MK (MK::ctrlModifier));
        w.setLoopStartToTrackStart();
        w.handleMouseDown ({ 250.0f, 150.0f }, MK (MK::ctrlModifier | MK::shiftModifier));
        w.handleMouseDown ({ 100.0f, 150.0f }, MK (MK::ctrlModifier));
    }

    // These checks carry on after a failure. An assertion that returned here would destroy a
    // running `std::thread`, which terminates the program.
    EXPECT_DOUBLE_EQ (w.loopStart.load(), 2.0);
    EXPECT_DOUBLE_EQ (w.loopEnd.load(), 5.0);
    // Must come before the join, since the reading loop ends only when it sees this flag.
    done.store (true);
    audio.join();
    EXPECT_EQ (inverted.load(), 0);
    // Zero inverted loops mean nothing unless the other thread got to read at all.
    EXPECT_GT (reads.load(), 0);
}

TEST (WaveformView, CloseViewsAreDrawnFromTheSamplesThemselves)
{
    WaveformFixture f;
    ASSERT_TRUE (f.load (trackSeconds));
    auto& w = f.view();

    // 30 ms over 1000 px, about 1.3 samples per pixel: far finer than a 128-sample thumbnail.
    setView (w, 0.0, 0.03);
    w.updatePages();
    // The samples are fetched in the background; until they arrive, the page may show the coarser
    // thumbnail.
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return ! w.isWaitingForSamples(); }, 5000));
    const auto& page = w.getCurrentPage();
    ASSERT_TRUE (page.image.isValid());
    ASSERT_DOUBLE_EQ (page.start, 0.0);

    // The left channel's band is the top half of the page; its sweep starts at 50 Hz, 0.8 high.
    const auto bandHeight = page.image.getHeight() / 2;
    const auto mid = bandHeight * 0.5;
    // A full-scale sample reaches 95 % of the way from the middle of the band to its edge.
    const auto scale = 0.95 * bandHeight * 0.5;
    // The sweep's frequency grows exponentially from 50 to 5000 Hz over the track, so this is its
    // growth rate per second. The phase below is the integral of that frequency.
    const auto k = std::log (5000.0 / 50.0) / trackSeconds;

    // At about 50 Hz a period lasts 20 ms, or 667 px. The columns therefore include points near a
    // zero crossing (1 and 333), the top (167) and the bottom (500).
    for (int x : { 1, 84, 167, 250, 333, 500 })
    {
        const auto t = x * 0.03 / 1000.0;
        const auto v = 0.8 * std::sin (juce::MathConstants<double>::twoPi * 50.0 * (std::exp (k * t) - 1.0) / k);
        auto rows = 0;
        auto rowSum = 0.0;

        for (int y = 0; y < bandHeight; ++y)
            if (page.image.getPixelAt (x, y).getARGB() == 0xfff5f5f5u)
            {
                ++rows;
                rowSum += y;
            }

        // The column must be lit, but only by a few rows, and their average has to lie on the
        // calculated sample. Image rows count downwards, so a positive value is subtracted from
        // the middle. `jmax` avoids dividing by 0 when nothing is lit.
        EXPECT_GE (rows, 1) << x;
        EXPECT_LE (rows, 5) << x;   // a 128-sample block would span tens of rows here
        EXPECT_NEAR (rowSum / juce::jmax (1, rows), mid - v * scale, 2.5) << x;
    }
}

namespace
{
/** Reads through another reader and notes whether any read ran on the message thread. */
class ThreadNotingReader final : public juce::AudioFormatReader
{
public:
    // Takes ownership of `wrapped`. The details are copied because callers read them as plain
    // fields of this object and would otherwise see the base class's defaults. The counter is held
    // by reference and has to be there whenever a read happens.
    ThreadNotingReader (juce::AudioFormatReader* wrapped, std::atomic<int>& messageThreadReadCount)
        : juce::AudioFormatReader (nullptr, wrapped->getFormatName()), inner (wrapped), messageThreadReads (messageThreadReadCount)
    {
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        lengthInSamples = inner->lengthInSamples;
        numChannels = inner->numChannels;
        usesFloatingPointData = inner->usesFloatingPointData;
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        // Counts before it forwards, so a read that fails is noted too.
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++messageThreadReads;

        return inner->readSamples (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> inner;
    std::atomic<int>& messageThreadReads;
};

/** The framework's MP3 reading, every reader wrapped in a `ThreadNotingReader`. */
class ThreadNotingMp3Format final : public juce::AudioFormat
{
public:
    explicit ThreadNotingMp3Format (std::atomic<int>& counter) : juce::AudioFormat ("MP3 file", ".mp3"), messageThreadReads (counter) {}

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    // A null from the real format is passed on as it is. The stream is the inner format's concern
    // in both outcomes, so nothing is deleted here.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        if (auto* reader = mp3.createReaderFor (stream, deleteStreamIfOpeningFails))
            return new ThreadNotingReader (reader, messageThreadReads);
        return nullptr;
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    juce::MP3AudioFormat mp3;
    std::atomic<int>& messageThreadReads;
};

/** Rows of the left channel's band lit in one column of a page. */
int litRows (const juce::Image& page, int x)
{
    // Counts the exact waveform colour, so blended or background pixels do not add to the height
    // of a column.
    int rows = 0;
    for (int y = 0; y < page.getHeight() / 2; ++y)
        if (page.getPixelAt (x, y).getARGB() == 0xfff5f5f5u)
            ++rows;
    return rows;
}
} // namespace

// A compressed file seeks by decoding up to the position, which takes seconds far into a long
// track: a close view there is drawn from the thumbnail at once and from the samples when a
// reader of its own has fetched them, never from a read on the message thread.
TEST (WaveformView, AFarCloseViewOfACompressedTrackIsNeverReadOnTheMessageThread)
{
    constexpr double seconds = 300.0;
    WaveformFixture f;
    const auto mp3 = f.folder.get().getChildFile ("sine.mp3");

    if (! QuorvinTest::writeMp3 (mp3, seconds))
        GTEST_SKIP() << "ffmpeg could not make the MP3";

    std::atomic<int> messageThreadReads { 0 };
    // With the fixture's own formats removed, the readers that this manager creates for the view
    // are wrapped and counted.
    f.formatManager.clearFormats();
    f.formatManager.registerFormat (new ThreadNotingMp3Format (messageThreadReads), true);
    ASSERT_TRUE (f.loadFile (mp3));
    auto& w = f.view();
    // Reads made while the track was loading are not what this test is about, so the count starts
    // again here.
    messageThreadReads.store (0);

    // 50 ms over 1000 px, about two samples per pixel, near the end of the track.
    const auto began = juce::Time::getMillisecondCounterHiRes();
    // 50 ms at 44100 Hz are 2205 samples. The place is 280 s into a 300-s track, where reaching
    // the position is expensive.
    setView (w, seconds - 20.0, seconds - 20.0 + 0.05);
    w.updatePages();
    const auto stall = juce::Time::getMillisecondCounterHiRes() - began;

    EXPECT_EQ (messageThreadReads.load(), 0);
    EXPECT_LT (stall, 100.0) << "the page is drawn from the thumbnail while its samples are read";
    const auto& page = w.getCurrentPage();
    ASSERT_TRUE (page.image.isValid());
    // At least one tall column shows that the page has really been filled from the thumbnail. An
    // empty page would also be quick and cause no reads.
    auto widest = 0;
    for (int x = 0; x < page.image.getWidth(); ++x)
        widest = juce::jmax (widest, litRows (page.image, x));
    EXPECT_GT (widest, 10) << "drawn from the thumbnail's 128-sample blocks meanwhile";

    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return ! w.isWaitingForSamples(); }, 15000));
    EXPECT_EQ (messageThreadReads.load(), 0);
    EXPECT_DOUBLE_EQ (w.getCurrentPage().start, seconds - 20.0);

    // Drawn from the samples: a 50 Hz sine at two samples per pixel lights a few rows per
    // column, where a 128-sample thumbnail block spans tens of them near a zero crossing.
    const auto& drawn = w.getCurrentPage().image;
    // Two ways to fail: a column without a lit row is a gap in the line, and one with more than 6
    // still looks like a thumbnail block.
    int unlit = 0, wide = 0;
    for (int x = 0; x < drawn.getWidth(); ++x)
    {
        const auto rows = litRows (drawn, x);
        unlit += rows < 1 ? 1 : 0;
        wide += rows > 6 ? 1 : 0;
    }
    EXPECT_EQ (unlit, 0);
    EXPECT_EQ (wide, 0);
}

// A close view that moves on (the playhead with Follow on, or scrolling) brings in a page it has
// not drawn before; its samples are read ahead of it, so that it shows the samples at once and not
// the thumbnail's coarse blocks until the reader catches up.
TEST (WaveformView, ACloseViewMovingOnDrawsItsNewPagesFromTheSamplesAtOnce)
{
    // `step` counts from 1. The Follow case turns it into a position, while scrolling ignores it
    // because it moves on from the current view.
    struct Case { const char* name; bool follow; std::function<void (WaveformComponent&, int)> move; };
    const Case cases[] = {
        { "playhead with Follow on", true, [] (WaveformComponent& w, int step)
          {
              w.playPosition.store (5.0 + 0.01 * step);   // 10 ms a tick, a third of the view
              w.timerRelayCallback();
          } },
        { "scrolling left", false, [] (WaveformComponent& w, int) { w.scroll (0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WaveformFixture f;
        ASSERT_TRUE (f.load (trackSeconds));
        auto& w = f.view();
        seek (f, 5.0);

        // 30 ms over 1000 px, about 1.3 samples per pixel.
        setView (w, 4.985, 5.015);
        w.followButton.setToggleState (c.follow, juce::sendNotificationSync);
        w.updatePages();
        ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return ! w.isWaitingForSamples(); }, 5000));
        const auto before = w.getPageRenderCount();

        for (int step = 1; step <= 24; ++step)
        {
            c.move (w, step);
            // Checked straight after the move, before messages are pumped: the samples for a new
            // page must already be there.
            EXPECT_FALSE (w.isWaitingForSamples()) << "step " << step;

            for (const auto* page : { &w.getCurrentPage(), &w.getNextPage() })
            {
                auto wide = 0;
                for (int x = 0; x < page->image.getWidth(); ++x)
                    wide += litRows (page->image, x) > 6 ? 1 : 0;
                EXPECT_EQ (wide, 0) << "step " << step << ", page at " << page->start;
            }

            // The time to the next tick, longer on a busy machine: the reader keeps up.
            QuorvinTest::pumpMessages (33);
            // `isWaitingForSamples()` is about pages on show, while this waits for the reading
            // ahead to finish, so that the next step starts with its samples ready.
            ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return ! w.isReadingSamples(); }, 5000)) << "step " << step;
        }

        // Scrolling moves 3 ms a step, 72 ms in total. Going left, a 30-ms page is added at steps
        // 1, 11 and 21, which makes the three renders. Without this check a view that stood still
        // would pass.
        EXPECT_GE (w.getPageRenderCount() - before, 3) << "the view moved through new pages";
    }
}
