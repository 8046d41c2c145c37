#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quorvin
{
/** A drag handle that moves nothing itself: it writes each change of its drag distance into the
    owner's delta integer and lays the owner out again. The owner adds the delta to its divider
    and then calls `consumeDelta` (or zeroes it), so any later layout applies nothing twice. */
class ResizeBarBase : public juce::Component
{
public:
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** Press or release: the owner's delta and the last distance become 0. */
    void resetDrag();
    /** One drag event with the rounded distance since the press along the bar's axis. */
    void dragBy (int distance);

    /** Returns the owner's pending delta and sets it to 0; for the owner's layout. */
    static int consumeDelta (int& delta) noexcept
    {
        const auto d = delta;
        delta = 0;
        return d;
    }

    int* dragDelta = nullptr;

protected:
    explicit ResizeBarBase (bool dragsAlongX);

    juce::DrawableRectangle grip;
    int lastDistance = 0;

private:
    const bool alongX;
};

/** A thin vertical bar dragged left and right. */
class HorizontalResizeBar final : public ResizeBarBase
{
public:
    HorizontalResizeBar();
    void resized() override;
};

/** A bar dragged up and down. */
class VerticalResizeBar final : public ResizeBarBase
{
public:
    VerticalResizeBar();
    void resized() override;
};
} // namespace Quorvin
