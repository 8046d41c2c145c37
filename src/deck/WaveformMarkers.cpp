/*
 * Draws the draggable marker tabs, the time ruler and the backdrop of the waveform. A drag doesn't
 * move a tab by itself: it reports the wanted x to the listener, and the tab moves when one of the
 * place methods is called. Those split a fractional x into whole-pixel bounds and a remainder that
 * `paint` adds to the shape. The ruler reads its view times through the pointers it was given,
 * which must outlive it.
 */
#include "deck/WaveformMarkers.h"

#include "app/Palette.h"

#include <cmath>

namespace Quorvin
{
//==============================================================================
WaveformMarkerTab::WaveformMarkerTab (int tabType) : type (tabType)
{
    // The sizes only set proportions, as `paint` scales the shape to the tab. Another type leaves
    // the shape empty, and nothing is drawn.
    switch (type)
    {
        case 1:
            shape.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
            tabCursor = juce::MouseCursor::LeftRightResizeCursor;
            break;
        case 2:
            shape.addTriangle (0.0f, 0.0f, 0.0f, 10.0f, 10.0f, 5.0f);
            tabCursor = juce::MouseCursor::RightEdgeResizeCursor;
            break;
        case 3:
            shape.addTriangle (10.0f, 0.0f, 10.0f, 10.0f, 0.0f, 5.0f);
            tabCursor = juce::MouseCursor::LeftEdgeResizeCursor;
            subPixelOffset = 1.0f;
            break;
        default:
            break;
    }
}

void WaveformMarkerTab::mouseEnter (const juce::MouseEvent&) { setMouseCursor (tabCursor); }
void WaveformMarkerTab::mouseExit (const juce::MouseEvent&) { setMouseCursor (juce::MouseCursor::NormalCursor); }
void WaveformMarkerTab::mouseDown (const juce::MouseEvent& e) { pressAt (e.x); }
void WaveformMarkerTab::mouseDrag (const juce::MouseEvent& e) { dragTo (e.x); }

void WaveformMarkerTab::dragTo (int mouseX)
{
    // mouseX is relative to the tab, so getX() turns it into the parent's coordinates: a tab at
    // 100 with pressX 4 and the mouse at 9 reports 105.
    auto x = getX() + mouseX - pressX;

    if (type == 3)
        x += getWidth() - 1;   // the loop end tab reports its right edge

    if (listener != nullptr)
        listener->tabDragged (this, x);
}

void WaveformMarkerTab::paint (juce::Graphics& g)
{
    // The two pixels left over take up the shift below: the place methods give offsets under 1.5,
    // and with the added 0.5 the shape still ends inside the tab.
    const auto w = (float) getWidth() - 2.0f;
    const auto h = (float) getHeight();

    // A collapsed box would collapse the shape for good.
    if (w <= 0.0f || h <= 0.0f || shape.isEmpty())
        return;

    shape.scaleToFit (subPixelOffset + 0.5f, 0.0f, w, h, true);
    g.setColour (juce::Colour (colour));
    g.fillPath (shape);
}

void WaveformMarkerTab::resized()
{
    shapeX = subPixelOffset;
    shapeY = 0.0f;
    shapeWidth = (float) getWidth() - 2.0f;
    shapeHeight = (float) getHeight();
}

void WaveformMarkerTab::setTabColour (juce::uint32 argb)
{
    colour = argb;
    repaint();
}

void WaveformMarkerTab::moveLeftEdge (float wholeLeft, float offset)
{
    const auto left = (int) wholeLeft;
    const auto offsetChanged = offset != subPixelOffset;
    subPixelOffset = offset;

    if (left != getX())
        setTopLeftPosition (left, getY());

    // A move without a change of size doesn't call `resized`, so a new remainder has to refresh
    // shapeX and the drawing here.
    if (offsetChanged)
    {
        resized();
        repaint();
    }
}

void WaveformMarkerTab::placeCentredAt (float x)
{
    // With a width of 12, x 50.25 gives v 45.25: the tab's left edge goes to 45 and the offset
    // becomes 0.75.
    const auto v = x - (float) (getWidth() / 2) + 1.0f;
    const auto whole = std::trunc (v);
    moveLeftEdge (whole, std::abs (v - whole) + 0.5f);
}

void WaveformMarkerTab::placeLeftEdgeAt (float x)
{
    const auto whole = std::trunc (x);
    moveLeftEdge (whole, std::abs (x - whole));
}

void WaveformMarkerTab::placeRightEdgeAt (float x)
{
    const auto whole = std::trunc (x);
    // Puts the tab's last pixel column on x, matching what `dragTo` reports for type 3: with a
    // width of 12, x 80.5 gives left edge 69, last column 80 and offset 0.5.
    moveLeftEdge (whole + 1.0f - (float) getWidth(), std::abs (x - whole));
}

void WaveformMarkerTab::setBoundsWidened (int x, int y, int w, int h)
{
    // One pixel more on each side, the same two that `paint` takes off the width again.
    setBounds (x - 1, y, w + 2, h);
}

//==============================================================================
TimelineHeader::TimelineHeader (const double* viewStartSeconds, const double* viewEndSeconds, const double* viewLengthSeconds)
    : viewStart (viewStartSeconds), viewEnd (viewEndSeconds), viewLength (viewLengthSeconds)
{
    for (auto* label : { &startLabel, &endLabel })
    {
        label->setColour (juce::Label::textColourId, Palette::displayTextColour);
        addAndMakeVisible (*label);
    }

    startLabel.setJustificationType (juce::Justification::centredLeft);
    endLabel.setJustificationType (juce::Justification::centredRight);
    // Clicks on the ruler and its labels pass through to whatever lies behind.
    setInterceptsMouseClicks (false, false);
}

juce::String TimelineHeader::timeToText (double seconds)
{
    if (! std::isfinite (seconds) || seconds < 0.0)
        return "0:00.000";

    // Cut, not rounded, and padded for times under 100 ms: 0.0625 s gives "062". Hours appear only
    // from one hour on, so 3661.5 s reads "1:01:01.500".
    const auto ms = juce::String ((juce::int64) (seconds * 1000.0)).paddedLeft ('0', 3).getLastCharacters (3);
    const auto s = (juce::int64) seconds;
    const auto h = s / 3600;
    const auto m = (s % 3600) / 60;
    const auto sec = s % 60;

    juce::String text;
    if (h > 0)
        text << juce::String (h) << ":";

    return text + juce::String (m).paddedLeft ('0', 2) + ":" + juce::String (sec).paddedLeft ('0', 2) + "." + ms;
}

float TimelineHeader::timeToX (double seconds) const
{
    // Written as a negation so that NaN is caught as well as zero, before the division.
    if (! (*viewLength > 0.0))
        return 0.0f;

    return (float) ((seconds - *viewStart) / *viewLength * (double) getWidth());
}

void TimelineHeader::updateTimeLabels()
{
    auto startText = timeToText (*viewStart);
    auto endText = timeToText (*viewEnd);

    // Views longer than 5 seconds show whole seconds only: "01:05.250" becomes "01:05".
    if (*viewLength > 5.0)
    {
        startText = startText.upToFirstOccurrenceOf (".", false, false);
        endText = endText.upToFirstOccurrenceOf (".", false, false);
    }

    startLabel.setText (startText, juce::dontSendNotification);
    endLabel.setText (endText, juce::dontSendNotification);
}

void TimelineHeader::clearLabels()
{
    startLabel.setText ({}, juce::dontSendNotification);
    endLabel.setText ({}, juce::dontSendNotification);
}

juce::Array<double> TimelineHeader::tickTimes (double s, double e, double l)
{
    juce::Array<double> ticks;

    if (! std::isfinite (s) || ! std::isfinite (e) || ! std::isfinite (l))
        return ticks;

    // Whole-minute ticks, spaced wider as the view grows. A view from 90 to 390 s has ticks at
    // 120, 180, 240, 300 and 360. Lengths under 2 s or over 36000 s get none.
    if (l >= 120.0 && l <= 36000.0)
    {
        const auto d = l <= 600.0 ? 1 : l <= 1800.0 ? 5 : l <= 3600.0 ? 10 : l <= 7200.0 ? 20 : 60;

        for (auto minute = (juce::int64) (s / 60.0 + d); (double) minute * 60.0 <= e; minute += d)
            ticks.add ((double) minute * 60.0);
    }
    else if (l >= 2.0 && l < 120.0)
    {
        const auto d = (l > 10.0 && l <= 30.0) ? 5 : (l > 30.0 && l <= 60.0) ? 10 : l > 60.0 ? 15 : 1;
        const auto first = juce::jmax ((juce::int64) 0, (juce::int64) s);
        const auto last = (juce::int64) e;

        // Rounds up to a multiple of d: a view from 12.3 to 32.3 s has d 5 and first 12, so ticks
        // fall at 15, 20, 25 and 30. With d 1 the first tick can lie just before the view; `paint`
        // skips it.
        for (auto t = ((first + d - 1) / d) * d; t <= last; t += d)
            ticks.add ((double) t);
    }

    return ticks;
}

void TimelineHeader::paint (juce::Graphics& g)
{
    const auto l = *viewLength;
    if (! (l > 0.0) || getWidth() <= 0)
        return;

    const auto startRight = (float) startLabel.getRight();
    const auto endLeft = (float) endLabel.getX();
    g.setColour (Palette::displayTextColour);

    for (auto t : tickTimes (*viewStart, *viewEnd, l))
    {
        const auto x = (float) ((double) getWidth() * (t - *viewStart) / l);

        // Ticks under either time label are left out.
        if (x <= startRight || x >= endLeft)
            continue;

        g.fillRect (x, halfHeight, 1.0f, juce::jmax (0.0f, (float) getHeight() - 1.0f - halfHeight));
        lastTickX = x;

        // A tick too close to the end label keeps its line but loses its text.
        if (endLeft > x + tickTextWidth)
            g.drawText (timeToText (t).upToFirstOccurrenceOf (".", false, false),
                        juce::Rectangle<float> (x + 4.0f, 0.0f, tickTextWidth, (float) getHeight()),
                        juce::Justification::bottomLeft, false);
    }
}

void TimelineHeader::resized()
{
    halfHeight = (float) getHeight() * 0.5f;
    startLabel.setBounds (0, 0, 75, getHeight());
    endLabel.setBounds (getWidth() - 75, 0, 75, getHeight());
}

//==============================================================================
void WaveformBackground::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff282a28));

    const auto& area = areas[0];
    // The rules are inset by a pixel at both ends, so a width of 2 or less leaves nothing to draw.
    if (area.getWidth() <= 2 || area.getHeight() <= 0)
        return;

    g.setColour (Palette::waveformRuleColour);
    g.fillRect (area.getX() + 1, area.getY(), area.getWidth() - 2, 1);
    g.fillRect (area.getX() + 1, area.getBottom() - 1, area.getWidth() - 2, 1);
}

void WaveformBackground::setAreas (const Areas& newAreas)
{
    areas = newAreas;
    repaint();
}
} // namespace Quorvin
