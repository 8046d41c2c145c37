#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace Quorvin
{
class WaveformMarkerTab;

/** Told when a marker tab is dragged. */
class WaveformTabDraggerListener
{
public:
    /** The tab was dragged so that its reference edge would lie at x, in the parent's coordinates. */
    virtual void tabDragged (WaveformMarkerTab* tab, int x) = 0;

protected:
    ~WaveformTabDraggerListener() = default;
};

/** A small draggable tab above the waveform for the replay marker (1) or a loop marker (2 start, 3 end). */
class WaveformMarkerTab final : public juce::Component
{
public:
    explicit WaveformMarkerTab (int tabType);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void setTabColour (juce::uint32 argb);
    juce::Colour getTabColour() const noexcept { return juce::Colour (colour); }

    /** Centres the tab's shape on x (replay tab). */
    void placeCentredAt (float x);
    /** Puts the tab's left edge on x (loop start tab). */
    void placeLeftEdgeAt (float x);
    /** Puts the tab's right edge on x (loop end tab). */
    void placeRightEdgeAt (float x);
    /** Sets bounds one pixel wider on each side than asked. */
    void setBoundsWidened (int x, int y, int w, int h);

    /** Press and drag, as the mouse handlers do them, with x in the tab's own coordinates. */
    void pressAt (int mouseX) noexcept { pressX = mouseX; }
    void dragTo (int mouseX);

    float getSubPixelOffset() const noexcept { return subPixelOffset; }
    const juce::MouseCursor& getTabCursor() const noexcept { return tabCursor; }

    const int type;
    WaveformTabDraggerListener* listener = nullptr;

private:
    void moveLeftEdge (float wholeLeft, float offset);

    juce::Path shape;
    juce::uint32 colour = 0;
    int pressX = 0;
    float shapeX = 0.0f, shapeY = 0.0f, shapeWidth = 0.0f, shapeHeight = 0.0f;
    float subPixelOffset = 0.0f;
    juce::MouseCursor tabCursor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformMarkerTab)
};

/** The time ruler above the waveform: view start and end times and minute or second ticks. */
class TimelineHeader final : public juce::Component
{
public:
    TimelineHeader (const double* viewStartSeconds, const double* viewEndSeconds, const double* viewLengthSeconds);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Shows the view's start and end times; without milliseconds for views longer than 5 s. */
    void updateTimeLabels();
    void clearLabels();

    /** [h:]mm:ss.mmm; negative times give "0:00.000". */
    static juce::String timeToText (double seconds);
    /** x of a time within the header; 0 while the view is empty. */
    float timeToX (double seconds) const;

    /** Tick times the ruler draws for a view, before the label-overlap filter. */
    static juce::Array<double> tickTimes (double viewStartSeconds, double viewEndSeconds, double viewLengthSeconds);

    juce::String getStartText() const { return startLabel.getText(); }
    juce::String getEndText() const { return endLabel.getText(); }

private:
    const double* viewStart;
    const double* viewEnd;
    const double* viewLength;
    juce::Label startLabel, endLabel;
    float lastTickX = 0.0f;
    float halfHeight = 0.0f;
    float tickTextWidth = 50.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimelineHeader)
};

/** The panel behind the waveform view, with rules along the top and bottom of the waveform area. */
class WaveformBackground final : public juce::Component
{
public:
    using Areas = std::array<juce::Rectangle<int>, 4>;   // waveform area, button row, scroll strip, tab strip

    WaveformBackground() = default;

    void paint (juce::Graphics&) override;
    void resized() override {}

    /** Stores the areas (in the order of `WaveformComponent::getBackgroundAreas`) and repaints. */
    void setAreas (const Areas& newAreas);
    const Areas& getAreas() const noexcept { return areas; }

private:
    Areas areas;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformBackground)
};
} // namespace Quorvin
