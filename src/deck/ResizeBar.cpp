/*
 * Turns mouse drags into step changes for the owning component's layout. A press clears the state,
 * each drag event passes its distance along the bar's axis to dragBy, and dragBy leaves the
 * difference in dragDelta and calls the owner's resized at once. The two concrete bars differ only
 * in axis and grip placement.
 */
#include "deck/ResizeBar.h"

namespace Quorvin
{
ResizeBarBase::ResizeBarBase (bool dragsAlongX) : alongX (dragsAlongX)
{
    addAndMakeVisible (grip);
}

void ResizeBarBase::mouseEnter (const juce::MouseEvent&)
{
    setMouseCursor (alongX ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::UpDownResizeCursor);
}

void ResizeBarBase::mouseDown (const juce::MouseEvent&) { resetDrag(); }
void ResizeBarBase::mouseUp (const juce::MouseEvent&) { resetDrag(); }

void ResizeBarBase::mouseDrag (const juce::MouseEvent& e)
{
    const auto offset = e.getOffsetFromDragStart();
    dragBy (alongX ? offset.x : offset.y);
}

void ResizeBarBase::resetDrag()
{
    if (dragDelta != nullptr)
        *dragDelta = 0;

    lastDistance = 0;
}

void ResizeBarBase::dragBy (int distance)
{
    if (distance == lastDistance)
        return;

    // The distance counts from the press, so the owner gets only the step: distances 5, 12 and 9
    // give 5, 7 and -3.
    if (dragDelta != nullptr)
        *dragDelta = distance - lastDistance;

    lastDistance = distance;

    if (auto* owner = getParentComponent())
        owner->resized();

    // The owner has applied the change; a later layout (a window resize mid-drag) must not apply it again.
    if (dragDelta != nullptr)
        *dragDelta = 0;
}

namespace
{
void setGrip (juce::DrawableRectangle& grip, juce::Rectangle<float> r)
{
    const juce::Parallelogram<float> p (r);
    if (grip.getRectangle() != p)
        grip.setRectangle (p);
}
} // namespace

HorizontalResizeBar::HorizontalResizeBar() : ResizeBarBase (true) {}

void HorizontalResizeBar::resized()
{
    setGrip (grip, getLocalBounds().toFloat());
}

VerticalResizeBar::VerticalResizeBar() : ResizeBarBase (false) {}

void VerticalResizeBar::resized()
{
    const auto c = getWidth() / 10;
    const auto e = getHeight() / 3;
    // A bar of 200 by 9 gets a grip from (20, 3) to (180, 6), the middle third of its height.
    setGrip (grip, juce::Rectangle<int>::leftTopRightBottom (c, e, getWidth() - c, 2 * e).toFloat());
}
} // namespace Quorvin
