/*
 * Checks the in-window popup panels and the separate text window. Panels share a reference to one
 * "current" pointer: showing a panel sets it and hides the one it named before, and closing the
 * panel sets it back to null. The panel tests call show(), keyPressed() and closeButtonClicked()
 * directly, so they need no real window or keyboard focus. PopupTextWindow has no such shared
 * pointer, and two can be open together.
 */
#include "ui/PopupDisplayComponent.h"
#include "ui/PopupTextWindow.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvin;

namespace
{
// Gives the tests a way to read the computed areas, with a fixed panel size of 400 by 300.
struct Panel final : PopupDisplayComponent
{
    Panel (PopupDisplayComponent*& current, juce::String text) : PopupDisplayComponent (400, 300, current)
    {
        title = std::move (text);
    }

    juce::Rectangle<int> content() const { return contentArea; }
    juce::Rectangle<int> panel() const { return panelArea; }
};
} // namespace

TEST (PopupDisplayComponent, ShowingOneHidesTheOtherAndRunsItsClose)
{
    // Declared before the panels because they are given a reference to it, so it has to outlive
    // them.
    PopupDisplayComponent* current = nullptr;
    juce::Component owner;
    owner.setSize (800, 600);
    Panel a (current, "A"), b (current, "B");
    int aClosed = 0;
    a.onClose = [&] { ++aClosed; };

    for (auto* p : { &a, &b })
    {
        owner.addChildComponent (p);
        p->setBounds (owner.getLocalBounds());
    }

    a.show (true);
    EXPECT_EQ (current, &a);
    b.show (true);
    EXPECT_EQ (current, &b);
    EXPECT_FALSE (a.isVisible());
    EXPECT_TRUE (b.isVisible());
    // Being replaced by another panel counts as a close, and the callback must run exactly once
    // for it.
    EXPECT_EQ (aClosed, 1);

    b.closeButtonClicked();
    EXPECT_EQ (current, nullptr);
    EXPECT_FALSE (b.isVisible());
}

TEST (PopupDisplayComponent, EscapeClosesOnlyWithoutModifiers)
{
    PopupDisplayComponent* current = nullptr;
    Panel p (current, "P");
    p.setSize (800, 600);
    p.show (true);

    for (auto mods : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
    {
        EXPECT_FALSE (p.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, mods, 0)));
        // The panel must also remain current, not merely report the key as unhandled.
        EXPECT_EQ (current, &p);
    }

    EXPECT_FALSE (p.keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (p.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (current, nullptr);
}

TEST (PopupDisplayComponent, PanelIsCentredEvenInASmallerParent)
{
    PopupDisplayComponent* current = nullptr;
    Panel p (current, "");
    p.setSize (800, 600);
    // (800 - 400) / 2 = 200 and (600 - 300) / 2 = 150. The content starts 35 lower, at 185, and is
    // 300 - 35 = 265 high.
    EXPECT_EQ (p.panel(), juce::Rectangle<int> (200, 150, 400, 300));
    EXPECT_EQ (p.content(), juce::Rectangle<int> (200, 185, 400, 265));

    p.setSize (300, 200);
    // The position is not clamped to the parent: (300 - 400) / 2 and (200 - 300) / 2 both give
    // -50.
    EXPECT_EQ (p.panel().getPosition(), juce::Point<int> (-50, -50));

    // Drawn with the veil behind and the panel colour inside.
    p.setSize (800, 600);
    const auto image = QuorvinTest::renderComponent (p);
    EXPECT_EQ (image.getPixelAt (400, 300), juce::Colour (0xff282a28));
}

TEST (PopupTextWindow, ReadOnlyUnwrappedAndClosesOnItsOwn)
{
    // Neither window is deleted here: each deletes itself when its close button is pressed, and
    // the safe pointers turn null when that happens.
    auto* first = new PopupTextWindow ("Invalid Files", "/a/very/long/path/" + juce::String::repeatedString ("x", 400), { 100, 100, 400, 300 });
    auto* second = new PopupTextWindow ("Invalid Files", "", { 150, 150, 400, 300 });
    juce::Component::SafePointer<juce::Component> firstAlive (first), secondAlive (second);

    EXPECT_TRUE (first->getEditor().isReadOnly());
    EXPECT_TRUE (first->getEditor().isMultiLine());
    EXPECT_GT (first->getEditor().getTextWidth(), first->getEditor().getWidth()) << "long lines scroll sideways";
    EXPECT_TRUE (second->getEditor().getText().isEmpty());
    EXPECT_TRUE (first->isOnDesktop());

    first->closeButtonPressed();
    // Checked without running the message loop, so the deletion has to happen within the call. The
    // raw pointer must not be used from here on.
    EXPECT_EQ (firstAlive.getComponent(), nullptr);
    EXPECT_NE (secondAlive.getComponent(), nullptr);
    EXPECT_TRUE (second->isVisible());
    second->closeButtonPressed();
}
