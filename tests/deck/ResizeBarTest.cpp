#include "deck/ResizeBar.h"

#include <gtest/gtest.h>

using namespace Quorvin;

namespace
{
/** An owner as the deck and the playlist are: adds the delta to its divider on every layout. */
template <typename Bar>
struct Owner final : juce::Component
{
    Owner()
    {
        bar.dragDelta = &delta;
        addAndMakeVisible (bar);
        setSize (400, 400);
    }

    void resized() override
    {
        divider = juce::jlimit (50, 350, divider + delta);
        ++layouts;
    }

    Bar bar;
    int delta = 0, divider = 200, layouts = 0;
};
} // namespace

TEST (ResizeBar, EachDragEventMovesTheDividerByItsChangeOnce)
{
    struct Case { const char* name; std::vector<int> distances; int divider; int layouts; };
    const Case cases[] = {
        { "drag out", { 5, 12, 30 }, 230, 3 },
        { "drag out and back to the start", { 10, 25, 0 }, 200, 3 },
        { "unchanged distances change nothing", { 7, 7, 7 }, 207, 1 },
        { "the owner's limit holds the divider", { 100, 200, 180 }, 330, 3 },
    };

    for (const auto& c : cases)
    {
        Owner<VerticalResizeBar> owner;
        owner.layouts = 0;
        owner.bar.resetDrag();

        for (auto d : c.distances)
        {
            owner.bar.dragBy (d);
            EXPECT_EQ (owner.delta, 0) << c.name;

            // A layout for another reason during the drag (a window resize) must not move it again.
            const auto before = owner.divider;
            owner.resized();
            --owner.layouts;
            EXPECT_EQ (owner.divider, before) << c.name;
        }

        EXPECT_EQ (owner.divider, c.divider) << c.name;
        EXPECT_EQ (owner.layouts, c.layouts) << c.name;

        owner.bar.resetDrag();   // release
        EXPECT_EQ (owner.delta, 0) << c.name;
    }
}

TEST (ResizeBar, GripsFollowTheirShapes)
{
    Owner<VerticalResizeBar> vertical;
    vertical.bar.setBounds (0, 0, 100, 10);
    Owner<HorizontalResizeBar> horizontal;
    horizontal.bar.setBounds (0, 0, 6, 80);

    // The grip is the bar's only child: a middle band on the vertical bar, the whole horizontal bar.
    ASSERT_EQ (vertical.bar.getNumChildComponents(), 1);
    EXPECT_EQ (vertical.bar.getChildComponent (0)->getBounds(), juce::Rectangle<int> (10, 3, 80, 3));
    EXPECT_EQ (horizontal.bar.getChildComponent (0)->getBounds(), juce::Rectangle<int> (0, 0, 6, 80));

    // A drag along x on the horizontal bar moves its owner's divider.
    horizontal.bar.dragBy (-15);
    EXPECT_EQ (horizontal.divider, 185);
}
