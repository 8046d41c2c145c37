/*
 * Checks the parts drawn around the waveform: the time header, the draggable marker tabs and the
 * background. Most tests run tables of inputs with worked-out results, and the drawing tests
 * render a component to an image and probe single pixels. The header reads its view through
 * pointers to the test's own variables, so a test changes those and then calls updateTimeLabels to
 * refresh the text. Tabs are placed first and dragged afterwards, because the reported drag
 * positions build on the placement.
 */
#include "deck/WaveformMarkers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvin;

TEST (TimelineHeader, TimeToText)
{
    // Hours appear only when needed: 3725.5 s is 1 h, 2 min and 5.5 s. Milliseconds are cut, not
    // rounded, so 59.9996 stays at 59.999 and never shows as 60 seconds. A negative time reads as
    // zero, with a single minute digit.
    struct Case { double seconds; const char* text; };
    const Case cases[] = {
        { 0, "00:00.000" }, { 0.05, "00:00.050" }, { 3725.5, "1:02:05.500" }, { -1, "0:00.000" },
        { 307.25, "05:07.250" }, { 59.9996, "00:59.999" }, { 36000, "10:00:00.000" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TimelineHeader::timeToText (c.seconds), juce::String (c.text)) << c.seconds;
}

TEST (TimelineHeader, TickTimesByViewLength)
{
    // The first tick may lie before the view, as 3 does for a view from 3.2, because the start is
    // truncated. Negative times get no tick. The limits matter: exactly 120 s already uses minute
    // ticks, without one at 0, and 36000 s still has ticks while 36001 s has none.
    struct Case { const char* name; double start, end; std::vector<double> ticks; };
    const Case cases[] = {
        { "1.5 s: none", 0, 1.5, {} },
        { "more than 36000 s: none", 0, 36001, {} },
        { "exactly 10 s: every second from trunc (start)", 0.5, 10.5, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
        { "2 s from a fraction", 3.2, 5.2, { 3, 4, 5 } },
        { "20 s: every 5 s", 2, 22, { 5, 10, 15, 20 } },
        { "45 s: every 10 s", 0, 45, { 0, 10, 20, 30, 40 } },
        { "90 s: every 15 s", 100, 190, { 105, 120, 135, 150, 165, 180 } },
        { "follow view before the start", -3, 3, { 0, 1, 2, 3 } },
        { "exactly 120 s: minute ticks", 0, 120, { 60, 120 } },
        { "20 minutes: every 5 minutes from a trunc", 30, 1230, { 300, 600, 900, 1200 } },
        { "2 hours: every 20 minutes", 0, 7200, { 1200, 2400, 3600, 4800, 6000, 7200 } },
        { "10 hours: every hour", 0, 36000, { 3600, 7200, 10800, 14400, 18000, 21600, 25200, 28800, 32400, 36000 } },
    };

    for (const auto& c : cases)
    {
        const auto ticks = TimelineHeader::tickTimes (c.start, c.end, c.end - c.start);
        EXPECT_EQ (std::vector<double> (ticks.begin(), ticks.end()), c.ticks) << c.name;
    }
}

TEST (TimelineHeader, LabelsDropMillisecondsForLongViewsAndTicksKeepClearOfThem)
{
    // The header keeps these addresses, so the variables must outlive it, and a later assignment
    // changes its view without a setter.
    double start = 0.5, end = 5.5, length = 5.0;
    TimelineHeader header (&start, &end, &length);
    header.setSize (400, 12);

    header.updateTimeLabels();
    EXPECT_EQ (header.getStartText(), "00:00.500");
    EXPECT_EQ (header.getEndText(), "00:05.500");

    end = 65.5;
    length = 65.0;
    header.updateTimeLabels();
    EXPECT_EQ (header.getStartText(), "00:00");
    EXPECT_EQ (header.getEndText(), "01:05");
    // (33 - 0.5) / 65 * 400 = 200, the middle of the header.
    EXPECT_FLOAT_EQ (header.timeToX (33.0), 200.0f);

    header.clearLabels();
    EXPECT_TRUE (header.getStartText().isEmpty());

    // With the labels gone, only tick lines right of 75 px and left of 325 px are drawn.
    const auto image = QuorvinTest::renderComponent (header);
    auto greenColumns = 0;
    // Picks out tick lines by colour, green without much red. The tick at 60 s would fall at about
    // 366 px, outside the permitted band, so it must not appear.
    for (int x = 0; x < image.getWidth(); ++x)
        if (image.getPixelAt (x, 10).getGreen() > 60 && image.getPixelAt (x, 10).getRed() < 40)
        {
            EXPECT_GT (x, 75);
            EXPECT_LT (x, 325);
            ++greenColumns;
        }
    EXPECT_GE (greenColumns, 3);   // 15, 30, 45 s at about 89, 181, 273 px

    length = 0;   // an empty view paints nothing and divides by nothing
    EXPECT_TRUE (QuorvinTest::renderComponent (header).isValid());
    EXPECT_FLOAT_EQ (header.timeToX (3.0), 0.0f);
}

TEST (WaveformMarkerTab, PlacementDragAndShapes)
{
    // Records the last report only. It is declared before the tabs and so outlives the pointers
    // they hold to it.
    struct Listener final : WaveformTabDraggerListener
    {
        void tabDragged (WaveformMarkerTab* t, int x) override { tab = t; lastX = x; }
        WaveformMarkerTab* tab = nullptr;
        int lastX = 0;
    } listener;

    WaveformMarkerTab replay (1), loopStart (2), loopEnd (3), other (7);
    for (auto* t : { &replay, &loopStart, &loopEnd, &other })
    {
        t->setBoundsWidened (0, 50, 12, 12);
        t->listener = &listener;
    }

    // The requested 12 px become 14, one more on each side, so x moves from 0 to -1.
    EXPECT_EQ (replay.getBounds(), juce::Rectangle<int> (-1, 50, 14, 12));
    EXPECT_EQ (replay.getTabCursor(), juce::MouseCursor (juce::MouseCursor::LeftRightResizeCursor));
    EXPECT_EQ (loopStart.getTabCursor(), juce::MouseCursor (juce::MouseCursor::RightEdgeResizeCursor));
    EXPECT_EQ (loopEnd.getTabCursor(), juce::MouseCursor (juce::MouseCursor::LeftEdgeResizeCursor));
    EXPECT_EQ (other.getTabCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    EXPECT_FLOAT_EQ (loopEnd.getSubPixelOffset(), 1.0f);

    // A position is split into a whole left edge and a fraction kept as the sub-pixel offset.
    // Centring at 200.25 gives 194 + 0.75, which is 5.5 px left of the target; the right edge at
    // 302.5 gives 289 + 0.5, which is 13 px left of it.
    struct Case { WaveformMarkerTab* tab; int mode; float x; int left; float offset; };
    const Case cases[] = {
        { &replay, 0, 200.0f, 194, 0.5f }, { &replay, 0, 200.25f, 194, 0.75f },
        { &loopStart, 1, 100.75f, 100, 0.75f }, { &loopEnd, 2, 302.5f, 289, 0.5f },
    };

    for (const auto& c : cases)
    {
        if (c.mode == 0) c.tab->placeCentredAt (c.x);
        if (c.mode == 1) c.tab->placeLeftEdgeAt (c.x);
        if (c.mode == 2) c.tab->placeRightEdgeAt (c.x);
        EXPECT_EQ (c.tab->getX(), c.left) << c.tab->type << " at " << c.x;
        EXPECT_EQ (c.tab->getY(), 50);
        EXPECT_FLOAT_EQ (c.tab->getSubPixelOffset(), c.offset) << c.tab->type << " at " << c.x;
    }

    // A drag reports the left edge, the loop end tab its right edge.
    loopStart.pressAt (4);
    // The pointer moves from 4 to 10 inside the tab, so the left edge goes from 100 to 106.
    loopStart.dragTo (10);
    EXPECT_EQ (listener.tab, &loopStart);
    EXPECT_EQ (listener.lastX, 106);
    loopEnd.pressAt (4);
    loopEnd.dragTo (10);
    // The same 6 px move, plus the 13 px from left to right edge that placeRightEdgeAt also uses,
    // gives 308.
    EXPECT_EQ (listener.lastX, 289 + 6 + 13);

    // Tabs paint their colour, and a collapsed tab paints nothing without losing its shape.
    loopStart.setTabColour (0xff008b8b);
    const auto image = QuorvinTest::renderComponent (loopStart);
    EXPECT_EQ (image.getPixelAt (3, 6).getARGB(), 0xff008b8bu);
    loopStart.setSize (1, 12);
    EXPECT_TRUE (QuorvinTest::renderComponent (loopStart).isValid());
    loopStart.setSize (14, 12);
    EXPECT_EQ (QuorvinTest::renderComponent (loopStart).getPixelAt (3, 6).getARGB(), 0xff008b8bu);
}

TEST (WaveformBackground, FillsThePanelAndRulesTheWaveformArea)
{
    WaveformBackground background;
    background.setSize (100, 100);
    // The area covers rows 20 to 49 and columns 0 to 49. Rules lie on its first and last row,
    // inside the area, and stop 1 px short of both sides.
    background.setAreas ({ juce::Rectangle<int> (0, 20, 50, 30), {}, {}, {} });

    const auto image = QuorvinTest::renderComponent (background);
    EXPECT_EQ (image.getPixelAt (10, 20).getARGB(), 0xfff5f5f5u);
    EXPECT_EQ (image.getPixelAt (10, 49).getARGB(), 0xfff5f5f5u);
    EXPECT_EQ (image.getPixelAt (0, 20).getARGB(), 0xff282a28u);   // the rules start 1 px in
    EXPECT_EQ (image.getPixelAt (49, 20).getARGB(), 0xff282a28u);
    // Between the two rules the panel colour shows through.
    EXPECT_EQ (image.getPixelAt (10, 30).getARGB(), 0xff282a28u);

    background.setAreas ({});   // empty areas draw no rules
    EXPECT_EQ (QuorvinTest::renderComponent (background).getPixelAt (0, 0).getARGB(), 0xff282a28u);
}
