/*
 * Shows a track as a zoomable, scrolling waveform with playhead, replay marker and loop, and turns
 * mouse, button and scroll bar input into seeks, marker moves and view changes. The visible
 * stretch is kept in seconds in `viewStart`, `viewEnd` and `viewLength`; a change is stored there
 * first and then carried to the pages, the markers and the scroll bar. The waveform is rendered
 * into two adjacent page images, each one view long, which painting merely shifts. Close zooms
 * draw pages from samples read in the background, with the thumbnail standing in until they
 * arrive. The play position and the loop are shared with the audio render, so they go through
 * atomics.
 */
#include "deck/WaveformComponent.h"

#include "app/Palette.h"

#include <cmath>

namespace Quorvin
{
namespace
{
constexpr int bottomStripHeight = 25;
constexpr int buttonRowHeight = 50;
constexpr int tabStripHeight = 12;
constexpr int rowButtonWidth = 75;
constexpr int rowButtonHeight = 25;
// Seconds. `zoomIn` refuses a view this short or shorter.
constexpr double minimumZoomLength = 0.025;
const juce::Colour noFileTextColour { 0xff555555 };
const juce::Colour pageBackgroundColour { 0xff282a28 };   // the panel colour behind the view

// Page updates place the markers again even where nothing moved; comparing first leaves an unmoved
// drawable untouched.
void setRectangleIfChanged (juce::DrawableRectangle& drawable, juce::Rectangle<float> bounds)
{
    const juce::Parallelogram<float> p (bounds);
    if (drawable.getRectangle() != p)
        drawable.setRectangle (p);
}
} // namespace

WaveformComponent::WaveformComponent (juce::AudioFormatManager& formatManager, juce::AudioTransportSource& transportSource,
                                      WaveformBackground& backgroundComponent)
    : background (&backgroundComponent),
      transport (&transportSource),
      formatManagerRef (formatManager),
      thumbnail (samplesPerThumbnailSample, formatManager, thumbnailCache)
{
    thumbnail.addChangeListener (this);
    setWantsKeyboardFocus (true);

    for (auto* b : { &replayButton, &loopButton, &followButton, &autoPlayButton, &playNextButton })
    {
        // The button flips its own state before `onClick` runs, so the handlers below read the new
        // state and must not toggle it again.
        b->setClickingTogglesState (true);
        b->setColour (juce::TextButton::buttonOnColourId, Palette::toggleOnColour);
    }

    autoPlayButton.setToggleState (true, juce::dontSendNotification);
    playNextButton.setToggleState (true, juce::dontSendNotification);

    for (auto* b : { &openButton, &replayButton, &loopButton, &followButton, &autoPlayButton, &playNextButton, &ejectButton })
    {
        b->setWantsKeyboardFocus (false);
        b->setMouseClickGrabsKeyboardFocus (false);
        addAndMakeVisible (*b);
    }

    openButton.onClick = [this] { if (onOpenButtonClicked) onOpenButtonClicked(); };
    ejectButton.onClick = [this] { sendActionMessage ("Current Track Deleted"); };
    followButton.onClick = [this] { followClicked(); };
    loopButton.onClick = [this] { loopClicked(); };
    replayButton.onClick = [this]
    {
        const auto on = replayButton.getToggleState();
        replayLine.setVisible (on);
        replayTab.setVisible (on);
    };
    // With anchor 0 and no mouse position, zooming in holds the playhead in place if it is in
    // view, and zooming out widens both sides equally.
    zoomOutButton.onClick = [this] { zoomOut (0, 0.0); };
    zoomInButton.onClick = [this] { zoomIn (0, 0.0); };

    addAndMakeVisible (ruler);

    const std::pair<juce::DrawableRectangle*, juce::Colour> fills[] = {
        { &playheadLine, Palette::playheadColour }, { &followCentreLine, Palette::playheadColour },
        { &overviewPlayheadLine, Palette::overviewPlayheadColour }, { &replayLine, Palette::replayMarkerColour },
        { &loopStartLine, Palette::loopMarkerColour }, { &loopEndLine, Palette::loopMarkerColour },
        { &loopRegion, Palette::loopRegionColour }
    };

    for (auto& [drawable, colour] : fills)
    {
        drawable->setFill (juce::FillType (colour));
        drawable->setInterceptsMouseClicks (false, false);
    }

    replayTab.setTabColour (Palette::replayMarkerColour.getARGB());
    loopStartTab.setTabColour (Palette::loopMarkerColour.getARGB());
    loopEndTab.setTabColour (Palette::loopMarkerColour.getARGB());

    // The tabs report their drags to `tabDragged`, which tells them apart by address.
    for (auto* tab : { &replayTab, &loopStartTab, &loopEndTab })
        tab->listener = this;

    // Back to front.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &loopRegion, &loopStartLine, &loopEndLine, &replayLine,
                                                                        &loopStartTab, &loopEndTab, &replayTab,
                                                                        &playheadLine, &followCentreLine })
        addChildComponent (c);

    overview.setImagePlacement (juce::RectanglePlacement::centred);
    overview.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (overview);

    scrollBar.setAutoHide (false);
    scrollBar.setAlpha (0.75f);
    scrollBar.setColour (juce::ScrollBar::thumbColourId, Palette::scrollBarThumbColour);
    scrollBar.addListener (this);
    addAndMakeVisible (scrollBar);

    addChildComponent (overviewPlayheadLine);

    for (auto* b : { &zoomOutButton, &zoomInButton })
    {
        b->setWantsKeyboardFocus (false);
        b->setMouseClickGrabsKeyboardFocus (false);
        addAndMakeVisible (*b);
    }

    detailReader.onSamplesArrived = [this] { pageSamplesArrived(); };
    // `loadFile` does not enable the buttons; that takes a separate call to `setButtonsEnabled`.
    setButtonsEnabled (false);
}

WaveformComponent::~WaveformComponent()
{
    // The callback captures `this`, so it goes before the reader is dropped. The loader is stopped
    // while the thumbnail it fills still exists.
    detailReader.onSamplesArrived = nullptr;
    detailReader.setReader (nullptr);
    thumbnailLoader.stop();
    thumbnail.removeChangeListener (this);
    scrollBar.removeListener (this);
}

//==============================================================================
double WaveformComponent::transportLengthSeconds() const
{
    return transport->getLengthInSeconds();
}

void WaveformComponent::setTransportPosition (double seconds)
{
    // The transport ignores a seek while it has no sample rate.
    transport->setPosition (seconds);

    // Reported after the transport has been given the new position, so a handler does not act on
    // the old one.
    if (onPositionJump)
        onPositionJump();
}

void WaveformComponent::seekTo (double target)
{
    // The next audio block republishes the transport's position; until then the view shows the target.
    playPosition.store (target);
    setTransportPosition (target);
}

// Only stores the three values, keeping the length equal to end minus start. Callers still have to
// update pages, markers and scroll bar, through `applyViewChange` or by themselves.
void WaveformComponent::storeView (double start, double end)
{
    viewStart = start;
    viewEnd = end;
    viewLength = end - start;
}

// Carries a stored view to everything drawn from it. The scroll bar is set silently, because a
// notification would return through `scrollBarMoved` and switch Follow off. The pages come before
// the playhead, since with Follow on `updatePages` centres the view anew and the line must be
// placed against that result.
void WaveformComponent::applyViewChange()
{
    scrollBar.setCurrentRange (viewStart, viewLength, juce::dontSendNotification);
    updatePages();
    placePlayhead();
    placeReplayMarker();
    placeLoopMarkers();
}

// The click is sent synchronously, so `followClicked` has finished when this returns. It may have
// moved or shortened the view, so callers read `viewStart` and `viewLength` after this call.
void WaveformComponent::switchFollowOff()
{
    if (followButton.getToggleState())
        followButton.setToggleState (false, juce::sendNotificationSync);
}

//==============================================================================
void WaveformComponent::loadFile (const juce::String& path)
{
    // The checks down to the reader's length and rate come before anything is changed, so a file
    // that fails them leaves the view as it was.
    if (! juce::File::isAbsolutePath (path))
        return;

    const juce::File file (path);
    std::unique_ptr<juce::AudioFormatReader> reader (formatManagerRef.createReaderFor (file));

    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->sampleRate <= 0.0)
        return;

    // The old track's background loading ends before the thumbnail is filled for the new one. The
    // detail reader gets a second reader of its own, because the first is handed over to the
    // thumbnail loader and the two read at different places.
    thumbnailLoader.stop();
    detailReader.setReader (std::unique_ptr<juce::AudioFormatReader> (formatManagerRef.createReaderFor (file)));
    const auto hash = juce::FileInputSource (file, true).hashCode();   // a rewritten file is a new thumbnail

    // A track seen before comes back from the cache whole; its change message starts the drawing.
    if (! (thumbnailCache.loadThumb (thumbnail, hash) && thumbnail.isFullyLoaded()))
        thumbnailLoader.start (std::move (reader), hash);

    viewStart = 0.0;
    // The length comes from the transport, so the transport must already hold the new track. It is
    // set before `setLoop`, which cuts both loop ends to it: an earlier loop start survives if it
    // fits, and the loop end goes to the track end.
    trackLength = transportLengthSeconds();
    setLoop (loopStart.load(), trackLength);
    viewEnd = trackLength;
    viewLength = trackLength;

    playheadLine.setVisible (true);
    overviewPlayheadLine.setVisible (true);
    followCentreLine.setVisible (false);

    scrollBar.setRangeLimits (0.0, trackLength, juce::dontSendNotification);
    scrollBar.setCurrentRange (viewStart, viewLength, juce::dontSendNotification);

    if (viewLength > 0.0)
        fileLoaded = true;
}

void WaveformComponent::clear()
{
    // Background work stops first, so that no late samples or thumbnail data arrive for the track
    // being removed.
    thumbnailLoader.stop();
    detailReader.setReader (nullptr);

    for (auto& page : pages)
        page.awaitingSamples = false;   // nothing more will arrive for them

    ruler.clearLabels();
    replayMarker.store (0.0);
    setLoop (0.0, 0.0);
    viewStart = viewEnd = viewLength = trackLength = 0.0;
    thumbnail.clear();
    overview.setImage ({});
    // These notifications are delivered later, when `fileLoaded` has been cleared below, and
    // `scrollBarMoved` ignores them while it is false.
    scrollBar.setRangeLimits (0.0, 1.0, juce::sendNotificationAsync);
    scrollBar.setCurrentRange (0.0, 1.0, juce::sendNotificationAsync);
    fileLoaded = false;
    playheadX = overviewPlayheadX = 0.0f;

    // Silent, so that `followClicked` does not lay out pages for a view that has just been
    // emptied.
    followButton.setToggleState (false, juce::dontSendNotification);
    replayButton.setToggleState (false, juce::dontSendNotification);
    loopButton.setToggleState (false, juce::dontSendNotification);
    // The toggle went off silently, so its handler did not run: the audio render must stop looping too.
    loopEnabled.store (false);

    for (auto* c : std::initializer_list<juce::Component*> { &playheadLine, &followCentreLine, &overviewPlayheadLine, &replayLine,
                                                             &loopStartLine, &loopEndLine, &loopRegion,
                                                             &replayTab, &loopStartTab, &loopEndTab })
        c->setVisible (false);

    setButtonsEnabled (false);
    background->repaint();
    repaint();
}

void WaveformComponent::setButtonsEnabled (bool enabled)
{
    for (auto* b : { &followButton, &replayButton, &loopButton, &zoomOutButton, &zoomInButton })
        b->setEnabled (enabled);
}

//==============================================================================
void WaveformComponent::zoomIn (int anchor, double mouseX)
{
    // A mouse position above 0 decides what stays in place; otherwise anchor 1 is the replay
    // marker, 2 the loop start, 3 the loop end, and other values the playhead.
    const auto s = viewStart, e = viewEnd, l = viewLength;

    if (! fileLoaded || ! (l > 0.0) || drawingWidth <= 0)
        return;

    double newStart, newEnd;

    if (mouseX > 0.0)
    {
        // Both sides of the pointer keep 7/8 of their length, so the time under it stays put. A
        // view of 0 to 16 s with the pointer at 4 s becomes 0.5 to 14.5 s, and 4 s is still a
        // quarter of the way in.
        const auto d = pixelToTime (mouseX, s, l, drawingWidth);
        newStart = s + (d - s) / 8.0;
        newEnd = d + (e - d) / 1.142857143;
    }
    else
    {
        auto d = anchor == 1 ? replayMarker.load() : anchor == 2 ? loopStart.load() : anchor == 3 ? loopEnd.load() : playPosition.load();

        // An anchor outside the view would pull the zoom to a part that is not visible, so the
        // middle of the view takes its place. Both sides are then halved: 10 to 20 s around 12 s
        // becomes 11 to 16 s.
        if (d < s || d > e)
            d = pixelToTime ((double) (drawingWidth / 2), s, l, drawingWidth);

        newStart = s + (d - s) / 2.0;
        newEnd = d + (e - d) / 2.0;
    }

    // Halving a view of 0.04 s would give 0.02 s and is refused, leaving the view unchanged.
    // Written as a negation, the test also refuses a length that is not a number.
    if (! (newEnd - newStart > minimumZoomLength))
        return;

    storeView (newStart, newEnd);
    applyViewChange();
}

void WaveformComponent::zoomOut (int anchor, double mouseX)
{
    trackLength = transportLengthSeconds();
    const auto s = viewStart, e = viewEnd, l = viewLength;

    // A view that already reaches from the track start to its end has nothing left to show.
    if (! fileLoaded || ! (l > 0.0) || (! (s > 0.0) && ! (trackLength > e)))
        return;

    double newStart, newEnd;
    const auto d = anchor == 1 ? replayMarker.load() : anchor == 2 ? loopStart.load() : anchor == 3 ? loopEnd.load() : 0.0;

    if (mouseX > 0.0 && drawingWidth > 0)
    {
        // Each side grows by a sixth of its length: 10 to 16 s with the pointer at 12 s becomes
        // about 9.67 to 16.67 s.
        const auto m = pixelToTime (mouseX, s, l, drawingWidth);
        newStart = s - (m - s) / 6.0;
        newEnd = e + (e - m) / 6.0;
    }
    else if (anchor >= 1 && anchor <= 3 && d >= s && d <= e)
    {
        // A visible marker as anchor lets each side grow by a third. Without one, the branch below
        // doubles the view, half a length on either side.
        newStart = s - (d - s) / 3.0;
        newEnd = e + (e - d) / 3.0;
    }
    else
    {
        newStart = s - l / 2.0;
        newEnd = e + l / 2.0;
    }

    // Follow centres the view on the playhead and lets it hang over the track ends, so the limits
    // apply only while it is off. A view of 0 to 10 s doubled to -5 to 15 s then ends up as 0 to
    // 15 s.
    if (! followButton.getToggleState())
    {
        newStart = juce::jmax (newStart, 0.0);
        newEnd = juce::jmin (newEnd, trackLength);
    }

    if (! (newEnd > newStart))
        return;

    storeView (newStart, newEnd);
    applyViewChange();
}

// Moves the view by a tenth of its length, left for direction 0 and right for other values. At a
// track end the move gets shorter while the length stays the same.
void WaveformComponent::scroll (int direction)
{
    if (! fileLoaded || ! (viewLength > 0.0))
        return;

    switchFollowOff();
    const auto l = viewLength;

    if (direction == 0)
    {
        const auto start = juce::jmax (0.0, viewStart - l / 10.0);
        storeView (start, start + l);
    }
    else
    {
        const auto end = juce::jmin (viewEnd + l / 10.0, trackLength);
        storeView (end - l, end);
    }

    // Start plus length minus start can differ from the length by a rounding step. Pages compare
    // their length with `viewLength` exactly, so the old value is put back to keep them from
    // counting as stale.
    viewLength = l;
    updatePages();
    placePlayhead();
    placeReplayMarker();
    placeLoopMarkers();
}

//==============================================================================
void WaveformComponent::refreshAfterSeek()
{
    // With Follow on, the view moves with the playhead and the pages must be checked; otherwise
    // only the line moves.
    if (followButton.getToggleState())
        updatePages();
    else
        placePlayhead();
}

// Steps one second while playing and a fraction of the view while not, so that a stopped deck can
// be positioned more finely the closer the zoom. A step past the loop end is refused while a loop
// plays, and one that reaches the track end leaves the position alone.
void WaveformComponent::skipForward()
{
    const auto playing = transport->isPlaying();
    const auto loop = readLoop();
    const auto target = playPosition.load() + (playing ? 1.0 : viewLength / stepDivisions);

    if (loop.enabled && playing && target > loop.end)
        return;

    if (target < transportLengthSeconds())
        seekTo (target);

    if (! playing)
        refreshAfterSeek();
}

void WaveformComponent::skipBack()
{
    const auto playing = transport->isPlaying();
    seekTo (juce::jmax (0.0, playPosition.load() - (playing ? 1.0 : viewLength / stepDivisions)));

    if (! playing)
        refreshAfterSeek();
}

void WaveformComponent::jumpForward()
{
    const auto playing = transport->isPlaying();
    const auto loop = readLoop();
    const auto target = playPosition.load() + (playing ? 15.0 : 25.0 * viewLength / stepDivisions);

    // Unlike `skipForward`, this holds the loop end as a limit even when the deck is not playing.
    if (loop.enabled && target > loop.end)
        return;

    if (target < transportLengthSeconds())
        seekTo (target);

    if (! playing)
        refreshAfterSeek();
}

void WaveformComponent::jumpBack()
{
    const auto playing = transport->isPlaying();
    // Playing with the loop on and the replay marker at 10 s: from 20 s the target of 5 s is
    // raised to 10 s, while from 12 s the target of -3 s becomes 0.
    auto target = playPosition.load() - (playing ? 15.0 : 25.0 * viewLength / stepDivisions);

    // A jump past the track start lands on 0 even while looping; only a jump that stays
    // inside the track is held at the replay marker.
    if (target < 0.0)
        target = 0.0;
    else if (loopEnabled.load())
        target = juce::jmax (target, replayMarker.load());

    seekTo (target);

    if (! playing)
        refreshAfterSeek();
}

//==============================================================================
void WaveformComponent::moveReplayLeft()
{
    const auto step = viewLength / stepDivisions;
    // The view's left edge is the limit, so a marker that lies further left is brought to that
    // edge instead of moving away from the view.
    replayMarker.store (juce::jmax (replayMarker.load() - step, viewStart));
    placeReplayMarker();
}

void WaveformComponent::moveReplayRight()
{
    const auto step = viewLength / stepDivisions;
    const auto replay = replayMarker.load();

    // The replay marker stays before the loop end; a step that would reach it is dropped, not
    // shortened.
    if (replay + step < loopEnd.load())
    {
        replayMarker.store (juce::jmin (replay + step, viewEnd));
        placeReplayMarker();
    }
}

void WaveformComponent::moveLoopStartLeft()
{
    const auto step = viewLength / stepDivisions;
    const auto loop = readLoop();
    setLoop (juce::jmax (loop.start - step, viewStart), loop.end);
    placeLoopMarkers();
}

void WaveformComponent::moveLoopStartRight()
{
    const auto step = viewLength / stepDivisions;
    const auto loop = readLoop();

    if (loop.start + step < loop.end)
    {
        setLoop (juce::jmin (loop.start + step, viewEnd), loop.end);
        placeLoopMarkers();
    }
}

void WaveformComponent::moveLoopEndLeft()
{
    const auto step = viewLength / stepDivisions;
    const auto loop = readLoop();

    // The end moves only if it is in view and would still lie after the start. Without the first
    // test, limiting it to the view's left edge could make it leap there from outside.
    if (loop.end >= viewStart && loop.end <= viewEnd && loop.end - step > loop.start)
    {
        setLoop (loop.start, juce::jmax (loop.end - step, viewStart));
        placeLoopMarkers();
    }
}

void WaveformComponent::moveLoopEndRight()
{
    const auto step = viewLength / stepDivisions;
    const auto loop = readLoop();
    // The view's right edge limits the step here, and `setLoop` limits it again to the track
    // length, as a view under Follow can reach past the end.
    setLoop (loop.start, juce::jmin (loop.end + step, viewEnd));
    placeLoopMarkers();
}

void WaveformComponent::setReplayAtPlayhead()
{
    if (! fileLoaded)
        return;

    replayMarker.store (playPosition.load());
    // The toggle is set silently, so its handler does not show the marker; the line and the tab
    // are made visible by hand.
    replayButton.setToggleState (true, juce::dontSendNotification);
    replayLine.setVisible (true);
    replayTab.setVisible (true);
    placeReplayMarker();
}

void WaveformComponent::setLoopStartAtPlayhead()
{
    if (! fileLoaded)
        return;

    // If the playhead is past the loop end, `setLoop` moves the end along with the start.
    setLoop (playPosition.load(), loopEnd.load());
    placeLoopMarkers();
}

void WaveformComponent::setLoopEndAtPlayhead()
{
    const auto p = playPosition.load();
    const auto loop = readLoop();

    if (! fileLoaded || ! (p > loop.start))
        return;

    // The new loop is stored before looping is switched on, so the audio render does not start
    // with the old end. The synchronous click runs `loopClicked`, which sets `loopEnabled`; if the
    // button was on already there is no click and the loop simply goes on with the new ends.
    setLoop (loop.start, p);
    placeLoopMarkers();
    seekTo (loopStart.load());
    loopButton.setToggleState (true, juce::sendNotificationSync);
    loopRegion.setVisible (true);
}

void WaveformComponent::setLoopStartToTrackStart()
{
    setLoop (0.0, loopEnd.load());
    placeLoopMarkers();
}

void WaveformComponent::setLoopEndToTrackEnd()
{
    setLoop (loopStart.load(), trackLength);
    placeLoopMarkers();
}

void WaveformComponent::setLoop (double start, double end)
{
    // Both ends inside the track, the start never after the end: a start moved past the end
    // takes the end along by the last loop length. Settled before anything is stored, so the
    // audio render never sees a half-made or inverted loop.
    start = juce::jlimit (0.0, juce::jmax (0.0, trackLength), start);

    // For a 100 s track with a loop of 10 to 20 s, a start moved to 30 s gives 30 to 40 s. A start
    // at 95 s gives an end of 105 s, which the next step cuts to 100 s.
    if (start > end)
        end = start + loopLength;

    end = juce::jmin (end, trackLength);
    end = juce::jmax (end, start);

    // Message thread only; `readLoop` sees the old pair or the new one.
    const auto version = loopVersion.load();
    // The version changes once before the pair is written and once after, so a reader can tell
    // that it looked in between. Plain loads and stores are enough because a single thread writes;
    // a second writer would break this.
    loopVersion.store (version + 1);
    loopStart.store (start);
    loopEnd.store (end);
    loopVersion.store (version + 2);
}

//==============================================================================
void WaveformComponent::setLineBounds (juce::DrawableRectangle& line, juce::Rectangle<float> bounds)
{
    setRectangleIfChanged (line, bounds);
}

void WaveformComponent::moveLine (juce::DrawableRectangle& line, float x)
{
    setLineBounds (line, { x, lineTop, lineWidth, lineHeight });
}

void WaveformComponent::placePlayhead()
{
    const auto l = viewLength;
    if (! fileLoaded || ! (l > 0.0))
        return;

    playheadX = (float) timeToPixel (playPosition.load(), viewStart, l, drawingWidth);
    moveLine (playheadLine, playheadX);
    placeOverviewPlayhead();
}

void WaveformComponent::placeOverviewPlayhead()
{
    if (! (trackLength > 0.0))
        return;

    // Here the whole track spans the scroll bar, whatever the zoom. On a bar 400 pixels wide
    // starting at 2, second 50 of a 200 s track lies at 102.
    const auto bar = scrollBar.getBounds().toFloat();
    overviewPlayheadX = (float) (bar.getX() + bar.getWidth() / trackLength * playPosition.load());
    setLineBounds (overviewPlayheadLine, { overviewPlayheadX, bar.getY(), lineWidth, bar.getHeight() });
}

void WaveformComponent::placeReplayMarker()
{
    const auto l = viewLength;
    if (! fileLoaded || ! (l > 0.0))
        return;

    // Marker times taken from a click or a drag can lie outside the track when the view hangs over
    // its ends. They are cut here and stored back, so that other users of the marker get the
    // corrected time.
    const auto replay = juce::jlimit (0.0, trackLength, replayMarker.load());
    replayMarker.store (replay);
    replayX = (float) timeToPixel (replay, viewStart, l, drawingWidth);
    moveLine (replayLine, replayX);
    replayTab.placeCentredAt (replayX);
}

void WaveformComponent::placeLoopMarkers()
{
    const auto l = viewLength;
    if (! fileLoaded || ! (l > 0.0))
        return;

    setLoop (loopStart.load(), loopEnd.load());   // values stored from outside are settled here too
    const auto start = loopStart.load();
    const auto end = loopEnd.load();
    // Kept for `setLoop`, which uses this length when a start is later moved past the end.
    loopLength = end - start;

    loopStartX = (float) timeToPixel (start, viewStart, l, drawingWidth);
    loopEndX = (float) timeToPixel (end, viewStart, l, drawingWidth);
    moveLine (loopStartLine, loopStartX);
    moveLine (loopEndLine, loopEndX);
    loopStartTab.placeLeftEdgeAt (loopStartX);
    // The tab's right edge meets the outer edge of the end line, hence the added line width.
    loopEndTab.placeRightEdgeAt (loopEndX + lineWidth);
    setLineBounds (loopRegion, { loopStartX, lineTop, juce::jmax (0.0f, loopEndX - loopStartX), lineHeight });
}

void WaveformComponent::placeMarkers()
{
    placeReplayMarker();
    placeLoopMarkers();
}

//==============================================================================
void WaveformComponent::tabDragged (WaveformMarkerTab* tab, int x)
{
    const auto l = viewLength;
    if (tab == nullptr || drawingWidth <= 0 || ! (l > 0.0))
        return;

    const auto sx = tabStrip.getX();
    const auto sw = tabStrip.getWidth();
    const auto w = (double) drawingWidth;

    if (tab == &loopStartTab)
    {
        const auto tw = loopStartTab.getWidth();
        // Keeps the whole tab on the strip: with a strip of 798 pixels at 0 and a tab 14 wide, x =
        // 790 becomes 784.
        auto a = x + tw > sx + sw ? sx + sw - tw : juce::jmax (x, sx);
        const auto e = loopEndTab.getX();

        // The start tab may overlap the end tab by half its own width and no more. With the end
        // tab at 300 and a width of 14, the furthest position is 293.
        if (a + tw / 2 > e)
            a = e - tw / 2;

        setLoop (viewStart + l * (double) a / w, loopEnd.load());
        placeLoopMarkers();
    }
    else if (tab == &loopEndTab)
    {
        const auto tw2 = loopEndTab.getWidth();
        // Takes off the line width that `placeLoopMarkers` adds for this tab, so the time is that
        // of the line's left edge.
        auto b = juce::jlimit (sx, sx + sw, (int) ((float) x - lineWidth));
        const auto r = loopStartTab.getRight();

        // The same idea from the other side: with the start tab's right edge at 100 and a width of
        // 14, a position under 107 becomes 104.
        if (b - tw2 / 2 < r)
            b = r + tw2 / 2 - 3;

        setLoop (loopStart.load(), viewStart + l * (double) b / w);
        placeLoopMarkers();
    }
    else if (tab == &replayTab)
    {
        const auto c = juce::jlimit (sx, sx + sw, x);
        replayMarker.store (viewStart + l * (double) c / w);
        placeReplayMarker();
    }
}

//==============================================================================
void WaveformComponent::followClicked()
{
    // The pages are laid out from scratch at the next update, in both directions of the switch.
    // While Follow is on, a fixed line in the middle replaces the moving playhead.
    pagesNeedRebuild = true;

    if (followButton.getToggleState())
    {
        followCentreLine.setVisible (true);
        playheadLine.setVisible (false);
        updatePages();
        return;
    }

    followCentreLine.setVisible (false);
    auto s = viewStart, e = viewEnd, l = viewLength;
    auto pulledBack = false;

    // Follow may have left the view hanging over a track end. It slides back with its length kept,
    // or shrinks to the track if it is longer. In a 30 s track, -4 to 6 s becomes 0 to 10 s, 25 to
    // 35 s becomes 20 to 30 s, and -10 to 30 s becomes 0 to 30 s.
    if (s < 0.0)
    {
        s = 0.0;
        e = l;

        if (e > trackLength)
            e = l = trackLength;

        pulledBack = true;
    }
    else if (e > trackLength)
    {
        e = trackLength;
        s = e - l;

        if (s < 0.0)
        {
            s = 0.0;
            l = trackLength;
        }

        pulledBack = true;
    }

    viewStart = s;
    viewEnd = e;
    viewLength = l;

    if (pulledBack)
    {
        scrollBar.setCurrentRange (viewStart, viewLength, juce::dontSendNotification);
        updatePages();
    }

    placePlayhead();
    playheadLine.setVisible (fileLoaded);
}

void WaveformComponent::loopClicked()
{
    // Switching the loop off hides the shaded region but leaves the lines and tabs at half
    // opacity. They stay usable, as the modifier clicks in `handleMouseDown` need a visible tab.
    const auto on = loopButton.getToggleState();
    loopEnabled.store (on);
    loopRegion.setVisible (on);

    for (auto* c : std::initializer_list<juce::Component*> { &loopStartLine, &loopEndLine, &loopStartTab, &loopEndTab })
    {
        c->setVisible (true);
        c->setAlpha (on ? 1.0f : 0.5f);
    }
}

//==============================================================================
void WaveformComponent::getSettings (AppSettings& settings) const
{
    settings.auto_play = autoPlayButton.getToggleState();
    settings.play_next = playNextButton.getToggleState();
}

void WaveformComponent::setSettings (AppSettings settings)
{
    autoPlayButton.setToggleState (settings.auto_play, juce::sendNotificationSync);
    playNextButton.setToggleState (settings.play_next, juce::sendNotificationSync);
}

WaveformBackground::Areas WaveformComponent::getBackgroundAreas() const
{
    // The waveform and the tab strip are laid out two pixels narrower than the component, leaving
    // room for a line at the right edge. The background gets that width back.
    const auto widen = [this] (juce::Rectangle<int> r) { return r.withWidth (r.getWidth() + (int) lineWidth); };
    return { widen (waveformArea), widen (buttonRow), widen (bottomStrip), widen (tabStrip) };
}

//==============================================================================
void WaveformComponent::setTabBoundsFromStrip()
{
    // Gives the tabs their size and their resting places at the two ends of the strip. With a file
    // loaded, `resized` then moves them to their times, so this has to run before `placeMarkers`.
    const auto sx = tabStrip.getX(), sy = tabStrip.getY(), sw = tabStrip.getWidth(), sh = tabStrip.getHeight();
    replayTab.setBounds (sx - 1, sy, sh + 2, sh);
    loopStartTab.setBounds (sx - 1, sy, sh + 2, sh);
    loopEndTab.setBounds (sx + (int) lineWidth + sw - sh - 1, sy, sh + 2, sh);
}

void WaveformComponent::resized()
{
    const auto w = getWidth();
    lineWidth = 2.0f;

    auto rest = getLocalBounds();
    // The strips are cut off in turn and the waveform gets the rest. For 800 by 300 pixels it
    // starts at y = 62 and is 213 high; the drawing area inside it starts at 63 and is 211 high.
    bottomStrip = rest.removeFromBottom (bottomStripHeight);
    buttonRow = rest.removeFromTop (buttonRowHeight);
    tabStrip = rest.removeFromTop (tabStripHeight).withWidth (juce::jmax (0, w - 2));
    waveformArea = rest.withWidth (juce::jmax (0, w - 2));
    mouseArea = tabStrip.getUnion (waveformArea);

    scrollStrip = bottomStrip.withTrimmedRight (50);
    const auto clippedBox = [] (int x, int y, int bw, int bh)
    {
        // In a component narrower than the two buttons the boxes are cut at the left edge: at
        // width 40 the first button spans 0 to 15 and the second 15 to 40.
        return juce::Rectangle<int>::leftTopRightBottom (juce::jmax (0, x), y, juce::jmax (0, x + bw), y + bh);
    };
    zoomOutButton.setBounds (clippedBox (w - 50, bottomStrip.getY() + 2, 25, 21));
    zoomInButton.setBounds (clippedBox (w - 25, bottomStrip.getY() + 2, 25, 21));
    scrollBar.setBounds (scrollStrip.reduced (2));
    overview.setBounds (scrollBar.getBounds());

    auto x = (w - 7 * rowButtonWidth) / 2;   // the seven buttons centred as one block
    const auto y = buttonRow.getY() + (buttonRow.getHeight() - rowButtonHeight) / 2;

    for (auto* b : { &openButton, &ejectButton, &autoPlayButton, &playNextButton, &followButton, &replayButton, &loopButton })
    {
        b->setBounds (x, y, rowButtonWidth, rowButtonHeight);
        x += rowButtonWidth;
    }

    ruler.setBounds (tabStrip);
    drawingArea = { waveformArea.getX(), waveformArea.getY() + 1, juce::jmax (0, w - 2), juce::jmax (0, waveformArea.getHeight() - 2) };
    drawingWidth = drawingArea.getWidth();
    drawingHeight = drawingArea.getHeight();
    lineTop = (float) waveformArea.getY() + 2.0f;
    lineHeight = juce::jmax (0.0f, (float) waveformArea.getHeight() - 4.0f);

    setLineBounds (followCentreLine, { (float) drawingWidth / 2.0f, lineTop, lineWidth, lineHeight });
    setTabBoundsFromStrip();

    // The page images and the overview have the old pixel size, so both are rendered again. This
    // comes last because it needs the areas set above.
    if (fileLoaded)
    {
        placePlayhead();
        placeMarkers();
        pagesNeedRebuild = true;
        renderOverview();
        updatePages();
    }
}

//==============================================================================
juce::Image WaveformComponent::createPageImage() const
{
    // JUCE refuses images without area; an empty drawing area simply has no pages.
    if (drawingWidth <= 0 || drawingHeight <= 0)
        return {};

    // Opaque pages on the panel colour: the view is repainted on every Follow tick, and copying
    // an opaque image costs a fraction of blending a transparent one.
    juce::Image image (pagePixelFormat, drawingWidth, drawingHeight, false);
    // The image is created without being cleared, so this fill gives its pixels their first
    // defined value.
    image.clear (image.getBounds(), pageBackgroundColour);
    return image;
}

// Draws one page for the given seconds into a new image. The times and the view length are stored
// with it, as later updates use them to decide whether the page can stay.
void WaveformComponent::renderPage (WaveformPage& page, double start, double end)
{
    page.image = createPageImage();
    page.start = start;
    page.end = end;
    page.length = viewLength;
    page.awaitingSamples = false;
    ++pageRenders;

    // Only the stretch of the page inside the track is drawn; times before 0 stay empty.
    const auto from = juce::jmax (0.0, start);

    if (! page.image.isValid() || ! (end > from))
        return;

    const auto width = page.image.getWidth();
    // A page from -2 to 8 s that is 1000 pixels wide has the track start at pixel 200, and drawing
    // begins there.
    const auto left = juce::jlimit (0, width, juce::roundToInt ((from - start) / (end - start) * width));

    if (left >= width)
        return;

    juce::Graphics g (page.image);
    g.setColour (Palette::waveformColour);
    const juce::Rectangle<int> area { left, 0, width - left, page.image.getHeight() };

    if (! drawFromSamples (page, g, area, from, end))
        drawThumbnailColumns (g, thumbnail, area, from, end, mainVerticalZoom);
}

juce::Range<juce::int64> WaveformComponent::sampleRangeOf (const WaveformPage& page) const
{
    const auto rate = detailReader.getSampleRate();
    // Rounded outwards, with one more sample at the end, so that the page's edges are covered: 1.0
    // to 1.5 s at 44100 Hz gives samples 44100 up to, but not including, 66151. A page past the
    // track end gives an empty range.
    const auto first = juce::jmax ((juce::int64) 0, (juce::int64) std::floor (juce::jmax (0.0, page.start) * rate));
    const auto last = juce::jmin (detailReader.getLengthInSamples(), (juce::int64) std::ceil (page.end * rate) + 1);
    return { first, juce::jmax (first, last) };
}

bool WaveformComponent::isCloserThanThumbnail (double viewSeconds, int width) const
{
    // True when a pixel covers fewer samples than one thumbnail entry does; from there on the
    // thumbnail has less detail than the screen could show.
    return detailReader.hasReader() && width > 0
        && viewSeconds * detailReader.getSampleRate() / (double) width < (double) samplesPerThumbnailSample;
}

bool WaveformComponent::drawFromSamples (WaveformPage& page, juce::Graphics& g, juce::Rectangle<int> area, double start, double end)
{
    if (! isCloserThanThumbnail (end - start, area.getWidth()))
        return false;

    const auto rate = detailReader.getSampleRate();

    // At most a page width of thumbnail samples, read off the message thread: seeking a
    // compressed file can take seconds far into a long track.
    const auto range = sampleRangeOf (page);

    if (range.isEmpty())
        return true;   // wholly past the track end

    switch (detailReader.find (range))
    {
        case WaveformDetailReader::Availability::ready:
        {
            // The held samples can begin before the page, so their own start time is passed along
            // to line them up with it.
            const auto heldStart = detailReader.getHeldRange().getStart();
            drawSampleColumns (g, detailReader.getSamples(), (int) detailReader.getHeldRange().getLength(), rate,
                               (double) heldStart / rate, area, start, end, mainVerticalZoom);
            return true;
        }

        case WaveformDetailReader::Availability::pending:
            // The false result lets `renderPage` draw the thumbnail for now; the flag tells
            // `pageSamplesArrived` to draw this page again.
            page.awaitingSamples = true;
            return false;

        case WaveformDetailReader::Availability::unavailable:
            return false;
    }

    return false;
}

void WaveformComponent::requestPageSamples()
{
    const auto l = viewLength;

    if (! (l > 0.0) || ! isCloserThanThumbnail (l, drawingWidth))
        return;

    // The two pages are adjacent: one read covers both, and a page either side of them, so that
    // the page the playhead or a scroll brings in next is drawn from the samples at once. Nothing
    // is read again while all of it is held.
    WaveformPage around;
    // Pages of 10 to 12 s and 12 to 14 s ask for 8 to 16 s.
    around.start = juce::jmin (pages[0].start, pages[1].start) - l;
    around.end = juce::jmax (pages[0].end, pages[1].end) + l;

    for (const auto& page : pages)
        if (page.length != l)
            return;   // stale pages: the next update rebuilds them

    detailReader.request (sampleRangeOf (around));
}

void WaveformComponent::pageSamplesArrived()
{
    // Redraws the pages that were waiting, as soon as the answer is no longer pending. That
    // includes samples that turn out to be unavailable: `renderPage` then settles for the
    // thumbnail and clears the flag, so the page does not wait on.
    auto redrawn = false;

    for (auto& page : pages)
    {
        // A page of another view length is stale; the next update rebuilds it.
        if (page.awaitingSamples && page.length == viewLength
            && detailReader.find (sampleRangeOf (page)) != WaveformDetailReader::Availability::pending)
        {
            renderPage (page, page.start, page.end);
            redrawn = true;
        }
    }

    // Asked again because the view may have moved while the samples were being read.
    requestPageSamples();

    if (redrawn)
        repaint (mouseArea);
}

void WaveformComponent::updatePages()
{
    const auto l = viewLength;

    if (! fileLoaded || ! (l > 0.0))
    {
        repaint();
        return;
    }

    // The playhead stays in the middle, so near the track ends the view runs below 0 or past the
    // length.
    if (followButton.getToggleState())
    {
        const auto p = playPosition.load();
        viewStart = p - l * 0.5;
        viewEnd = p + l * 0.5;
    }

    auto& current = pages[(size_t) currentPage];
    auto& next = pages[(size_t) otherPage];

    switch (choosePageUpdate (pagesNeedRebuild, current, next, viewStart, l))
    {
        case PageUpdate::rebuild:
            currentPage = 0;
            otherPage = 1;
            pagesNeedRebuild = false;

            // A view that starts less than one length before the track gets its page border at 0:
            // for -3 to 7 s the pages are -10 to 0 s and 0 to 10 s. In other cases the first page
            // begins where the view does.
            if (viewStart < 0.0 && viewStart >= -l)
            {
                renderPage (pages[0], -l, 0.0);
                renderPage (pages[1], 0.0, l);
            }
            else
            {
                renderPage (pages[0], viewStart, viewStart + l);
                renderPage (pages[1], viewStart + l, viewStart + 2.0 * l);
            }
            break;

        case PageUpdate::advanceRight:
            // Only one page is drawn per advance. Pages 0 to 10 s and 10 to 20 s become 10 to 20 s
            // and 20 to 30 s: the first is rendered anew behind the second, and the swap makes the
            // second current.
            renderPage (current, next.end, next.end + l);
            std::swap (currentPage, otherPage);
            break;

        case PageUpdate::advanceLeft:
            // The mirror case: pages 10 to 20 s and 20 to 30 s become 0 to 10 s and 10 to 20 s.
            renderPage (next, current.start - l, current.start);
            std::swap (currentPage, otherPage);
            break;

        case PageUpdate::keep:
            break;
    }

    requestPageSamples();
    // The offset is how far the view has moved into the current page. At 2 s into a 10 s page 800
    // pixels wide it is 160, so the current page fills the left 640 pixels and the next one the
    // remaining 160.
    pageOffset = currentPageOffset (pages[(size_t) currentPage].start, viewStart, l, drawingWidth);
    currentPartWidth = (float) drawingWidth - pageOffset;
    nextPartWidth = pageOffset;

    // Only the start is set, and silently: the length is up to the code that changed the zoom, and
    // a notification would count as a user's scroll.
    scrollBar.setCurrentRangeStart (viewStart, juce::dontSendNotification);
    placeOverviewPlayhead();
    placeReplayMarker();
    placeLoopMarkers();
    repaint (mouseArea);   // the ruler and the waveform; the rest of the view does not scroll
}

void WaveformComponent::renderOverview()
{
    const auto w = overview.getWidth(), h = overview.getHeight();

    if (w <= 0 || h <= 0)
    {
        overview.setImage ({});
        return;
    }

    juce::Image image (overviewPixelFormat, w, h, true);

    if (trackLength > 0.0)
    {
        juce::Graphics g (image);
        g.setColour (Palette::waveformColour);
        drawThumbnailColumns (g, thumbnail, image.getBounds(), 0.0, trackLength, overviewVerticalZoom);
    }

    overview.setImage (image);
}

void WaveformComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &thumbnail)
        return;

    // Pages are rendered once the thumbnail is complete. Until then `paintWaveform` draws straight
    // from the thumbnail, so the growing waveform shows without pages that would soon be out of
    // date.
    if (thumbnail.isFullyLoaded() && fileLoaded)
    {
        pagesNeedRebuild = true;
        thumbnailLoading = false;
        updatePages();
        renderOverview();
        background->repaint();
    }
    else
    {
        thumbnailLoading = true;
        repaint();
    }
}

//==============================================================================
void WaveformComponent::paint (juce::Graphics& g)
{
    if (! fileLoaded)
    {
        g.setColour (noFileTextColour);
        if (! waveformArea.isEmpty())
            g.drawFittedText ("No File Loaded", waveformArea, juce::Justification::centred, 1);
        return;
    }

    paintWaveform (g);
}

void WaveformComponent::paintWaveform (juce::Graphics& g)
{
    const auto l = viewLength;
    g.setColour (Palette::waveformColour);

    if (! (l > 0.0) || drawingArea.isEmpty())
        return;

    if (thumbnailLoading)
    {
        drawThumbnailColumns (g, thumbnail, drawingArea, viewStart, viewEnd, mainVerticalZoom);
    }
    else
    {
        const auto x = drawingArea.getX(), y = drawingArea.getY();
        const auto offset = juce::jlimit (0, drawingWidth, juce::roundToInt (pageOffset));
        const auto currentWidth = drawingWidth - offset;
        const auto& current = pages[(size_t) currentPage].image;
        const auto& next = pages[(size_t) otherPage].image;

        // Each page is drawn unscaled and clipped to its own box.
        if (current.isValid() && currentWidth > 0)
        {
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (x, y, currentWidth, drawingHeight);
            // Shifted left by the offset, so that the page's right edge meets the left edge of the
            // next page.
            g.drawImageAt (current, x + currentWidth - current.getWidth(), y);
        }

        if (next.isValid() && offset > 0)
        {
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (x + currentWidth, y, offset, drawingHeight);
            g.drawImageAt (next, x + currentWidth, y);
        }
    }

    const auto w = (double) drawingWidth;
    auto a = (float) waveformArea.getX();
    auto b = (float) waveformArea.getRight();

    // Marks the track start with a vertical line when the view begins before it. `a` and `b` also
    // limit the centre line below, so it covers the track and not the empty space. For a view of
    // -2 to 8 s over 800 pixels, `a` is 160.
    if (viewStart < 0.0)
    {
        a = (float) juce::jlimit (0.0, w, (0.0 - viewStart) / l * w);
        g.fillRect (a, (float) waveformArea.getY(), 1.0f, (float) drawingHeight);
    }

    if (trackLength < viewEnd)
    {
        b = (float) juce::jlimit (0.0, w, (trackLength - viewStart) / l * w);
        g.fillRect (b, (float) waveformArea.getY(), 1.0f, (float) drawingHeight);
    }

    if (b > a)
        g.fillRect (a, (float) (waveformArea.getY() + waveformArea.getHeight() / 2), b - a, 1.0f);

    ruler.updateTimeLabels();
}

//==============================================================================
const juce::MouseCursor* WaveformComponent::cursorFor (juce::ModifierKeys modifiers) const
{
    // The flags must match a mask exactly, so an extra modifier key selects no tab. A hidden tab
    // is skipped, in step with the clicks in `handleMouseDown`.
    const auto keyFlags = modifiers.withoutMouseButtons().getRawFlags();

    if (keyFlags == loopStartKeyMask && loopStartTab.isVisible())
        return &loopStartTab.getTabCursor();
    if (keyFlags == loopEndKeyMask && loopEndTab.isVisible())
        return &loopEndTab.getTabCursor();
    if (keyFlags == replayKeyMask && replayTab.isVisible())
        return &replayTab.getTabCursor();

    return nullptr;
}

void WaveformComponent::handleMouseMove (juce::Point<float> position, juce::ModifierKeys modifiers)
{
    if (mouseArea.contains (position.roundToInt()))
    {
        mouseOverWaveform = true;
        if (auto* tabCursor = cursorFor (modifiers))
            setMouseCursor (*tabCursor);
    }
    else
    {
        mouseOverWaveform = false;
        setMouseCursor (juce::MouseCursor::NormalCursor);
    }
}

void WaveformComponent::mouseMove (const juce::MouseEvent& e)
{
    handleMouseMove (e.position, e.mods.withoutMouseButtons());
}

void WaveformComponent::mouseExit (const juce::MouseEvent&)
{
    mouseOverWaveform = false;
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void WaveformComponent::modifierKeysChanged (const juce::ModifierKeys& modifiers)
{
    // Key changes arrive wherever the pointer is; the cursor is changed only while it is over the
    // waveform or the tab strip.
    if (! mouseOverWaveform)
        return;

    if (auto* tabCursor = cursorFor (modifiers))
        setMouseCursor (*tabCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void WaveformComponent::mouseDown (const juce::MouseEvent& e)
{
    handleMouseDown (e.position, e.mods.withoutMouseButtons());
}

void WaveformComponent::handleMouseDown (juce::Point<float> position, juce::ModifierKeys modifiers)
{
    const auto point = position.roundToInt();
    if (! mouseArea.contains (point))
        return;

    // `triggerClick` posts the click, so `followClicked` runs after this handler. The time below
    // is therefore still worked out from the view that was clicked on.
    if (followButton.getToggleState())
        followButton.triggerClick();

    const auto l = viewLength;
    if (! (l > 0.0) || drawingWidth <= 0)
        return;

    const auto t = pixelToTime (std::trunc (position.x), viewStart, l, drawingWidth);
    const auto keyFlags = modifiers.withoutMouseButtons().getRawFlags();

    if (keyFlags == loopStartKeyMask && loopStartTab.isVisible())
    {
        setLoop (t, loopEnd.load());
        placeLoopMarkers();
        return;
    }

    if (keyFlags == loopEndKeyMask && loopEndTab.isVisible())
    {
        // An end at or before the start is ignored, yet the click counts as handled and does not
        // seek.
        if (t > loopStart.load())
        {
            setLoop (loopStart.load(), t);
            placeLoopMarkers();
        }
        return;
    }

    if (keyFlags == replayKeyMask && replayTab.isVisible())
    {
        replayMarker.store (t);
        replayButton.setToggleState (true, juce::dontSendNotification);
        placeReplayMarker();
        replayLine.setVisible (true);
        return;
    }

    // The tab strip takes modifier clicks, but a plain click there does not seek.
    if (! waveformArea.contains (point))
        return;

    const auto target = juce::jmax (0.0, t);

    if (target >= transportLengthSeconds())
        return;

    // A seek past the loop end would be undone by the loop wrap in the next audio block. The loop
    // is switched off first, and synchronously, so that `loopEnabled` is false before the position
    // changes.
    if (target > loopEnd.load() && loopEnabled.load())
        loopButton.setToggleState (false, juce::sendNotificationSync);

    seekTo (target);
    // Shows the new position at once, without waiting for the next timer tick.
    placePlayhead();
}

void WaveformComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    handleWheel (e.position, wheel.deltaX, wheel.deltaY);
}

void WaveformComponent::handleWheel (juce::Point<float> position, float deltaX, float deltaY)
{
    if (! fileLoaded || ! (viewLength > 0.0))
        return;

    // The stronger axis wins: sideways scrolls, up zooms in and down zooms out around the pointer.
    if (std::abs (deltaX) > std::abs (deltaY))
    {
        // Follow goes off first, or the next page update would pull the view back to the playhead;
        // the move then works on the view as Follow left it (pulled back inside the track).
        switchFollowOff();
        const auto l = viewLength;
        // A `deltaX` of 1 moves the view left by a tenth of its length. The upper limit keeps the
        // view's end inside the track, and is 0 when the view is longer than the track.
        const auto start = juce::jlimit (0.0, juce::jmax (0.0, trackLength - l), viewStart - (double) deltaX * l / 10.0);
        storeView (start, start + l);
        viewLength = l;
        scrollBar.setCurrentRange (viewStart, l, juce::dontSendNotification);
        updatePages();
        repaint();
        placePlayhead();
        placeReplayMarker();
        placeLoopMarkers();
    }
    else if (deltaY > 0.0f)
    {
        zoomIn (0, (double) position.x);
    }
    else if (deltaY < 0.0f)
    {
        zoomOut (0, (double) position.x);
    }
}

void WaveformComponent::scrollBarMoved (juce::ScrollBar*, double newRangeStart)
{
    if (! fileLoaded)
        return;

    switchFollowOff();   // may pull the view back inside the track, shortening it
    // The length is read after Follow has gone off and is written back unchanged, so that rounding
    // does not make the pages stale.
    const auto l = viewLength;
    viewStart = newRangeStart;
    viewEnd = newRangeStart + l;
    viewLength = l;
    updatePages();
    placePlayhead();
    placeReplayMarker();
    placeLoopMarkers();
}

void WaveformComponent::timerRelayCallback()
{
    // A position that has not changed since the last tick costs no drawing, as with a paused deck.
    const auto p = playPosition.load();

    if (p != lastDrawnPosition)
    {
        if (followButton.getToggleState())
            updatePages();
        else
            placePlayhead();
    }

    lastDrawnPosition = p;
}

void WaveformComponent::focusGained (FocusChangeType)
{
    // Gain and loss send the same text, so a listener has to look up for itself where the focus is
    // now.
    sendActionMessage ("Focus Changed");
}

void WaveformComponent::focusLost (FocusChangeType)
{
    sendActionMessage ("Focus Changed");
}
} // namespace Quorvin
