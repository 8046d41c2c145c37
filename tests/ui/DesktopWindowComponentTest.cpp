/*
 * Checks how desktop windows are listed, hidden, restored, laid out, placed and stacked. The tests
 * drive a small Window subclass through showAsDesktopWindow() and compare its state with the
 * global openDesktopWindows list. That list outlives each test, and some checks count all of it,
 * so a test that shows a window also closes or destroys it before ending. The placement and
 * stacking tests run the message loop before they look, to let the window system act.
 */
#include "ui/DesktopWindowComponent.h"
#include "support/StackingOrder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Quorvin;

namespace
{
// The size matters to the tests below: the placement test subtracts half the width, and the
// stacking test needs the windows to overlap.
struct Window final : DesktopWindowComponent
{
    explicit Window (juce::Button* opener = nullptr) : DesktopWindowComponent ("Output EQ", opener) { setSize (300, 200); }
    void layoutContent() override { ++layouts; }
    int layouts = 0;
};

long listed (juce::Component* c)
{
    // Counts rather than searches, so that a window entered twice shows up as 2.
    return std::count (openDesktopWindows.begin(), openDesktopWindows.end(), c);
}
} // namespace

TEST (DesktopWindowComponent, ListedOnceWhileOnTheDesktop)
{
    Window w;
    showAsDesktopWindow (w, true, true);
    showAsDesktopWindow (w, true, true);
    EXPECT_EQ (listed (&w), 1);
    EXPECT_TRUE (w.isOnDesktop());

    // With false as the last argument, hiding keeps the window on the desktop and in the list; the
    // later call with true takes it out.
    showAsDesktopWindow (w, false, false);
    EXPECT_FALSE (w.isVisible());
    EXPECT_TRUE (w.isOnDesktop());
    EXPECT_EQ (listed (&w), 1) << "hidden only: restored with the main window";

    EXPECT_TRUE (w.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (w.isOnDesktop());
    EXPECT_EQ (listed (&w), 0);

    showAsDesktopWindow (w, true, true);
    // Escape with a modifier is left unhandled, so the window is still open for the next call to
    // close.
    EXPECT_FALSE (w.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    showAsDesktopWindow (w, false, true);
    EXPECT_EQ (listed (&w), 0);

    {
        // Goes out of scope while still listed: its destruction alone has to remove the entry,
        // leaving neither the pointer nor a null behind.
        Window destroyed;
        showAsDesktopWindow (destroyed, true, true);
        EXPECT_EQ (listed (&destroyed), 1);
    }
    EXPECT_TRUE (std::none_of (openDesktopWindows.begin(), openDesktopWindows.end(), [] (auto* c) { return c == nullptr; }));
    EXPECT_TRUE (openDesktopWindows.empty());
}

TEST (DesktopWindowComponent, MinimiseTakesWindowsOffAndRestoreBringsThemBack)
{
    Window a, b;
    showAsDesktopWindow (a, true, true);
    showAsDesktopWindow (b, true, true);
    takeDesktopWindowsOffDesktop();
    EXPECT_FALSE (a.isOnDesktop());
    // Both stay listed although they are off the desktop, which sets minimising apart from
    // closing.
    EXPECT_EQ (openDesktopWindows.size(), 2u);
    restoreDesktopWindows();
    EXPECT_TRUE (a.isOnDesktop() && a.isVisible());
    EXPECT_TRUE (b.isOnDesktop() && b.isVisible());
    a.closeWindow();
    b.closeWindow();
}

TEST (DesktopWindowComponent, ContentAreaFollowsTheTitleStrip)
{
    Window w;
    w.setSize (400, 300);
    // A 3-pixel border and a top strip of 25: 400 - 6 = 394 wide and 300 - 25 - 3 = 272 high.
    EXPECT_EQ (w.contentArea, juce::Rectangle<int> (3, 25, 394, 272));
    w.titleShown = false;
    // The width changes by one because setSize() does no new layout for an unchanged size. Without
    // the title the top inset is 3 too, so the height is 300 - 6 = 294.
    w.setSize (401, 300);
    EXPECT_EQ (w.contentArea, juce::Rectangle<int> (3, 3, 395, 294));
    w.setSize (4, 4);
    // 4 - 6 would be negative; the width has to stop at 0.
    EXPECT_EQ (w.contentArea.getWidth(), 0);
    EXPECT_GT (w.layouts, 0);
}

TEST (DesktopWindowComponent, FirstShowPlacesItUnderItsOpener)
{
    juce::Component parent;
    juce::TextButton opener ("Output EQ");
    parent.setBounds (100, 100, 800, 200);
    parent.addAndMakeVisible (opener);
    opener.setBounds (500, 40, 75, 25);
    parent.addToDesktop (0);
    parent.setVisible (true);

    Window w (&opener);
    showAsDesktopWindow (w, true, true);
    QuorvinTest::pumpMessages (50);
    // Centred on the 800-wide parent, not on the button: 400 less half of the window's 300. Only
    // the height on screen comes from the opener.
    EXPECT_EQ (w.getScreenX(), parent.getScreenX() + 400 - 150);
    EXPECT_EQ (w.getScreenY(), opener.getScreenY());
    EXPECT_TRUE (w.positioned);
    w.closeWindow();

    Window unplaced;
    showAsDesktopWindow (unplaced, true, true);
    EXPECT_FALSE (unplaced.positioned);
    unplaced.closeWindow();
}

// As the X server stacks them: a window shown is in front of the main window and of the others.
TEST (DesktopWindowComponent, ShownInFrontOfTheMainWindow)
{
    juce::Component mainWindow;
    mainWindow.setBounds (100, 100, 500, 400);
    mainWindow.addToDesktop (0);
    mainWindow.setVisible (true);
    // The anchor is global and mainWindow is local, so the former value must be put back before
    // the test ends.
    auto* const formerAnchor = desktopWindowsAnchor;
    desktopWindowsAnchor = &mainWindow;

    Window shown, other;
    shown.setTopLeftPosition (150, 150);
    other.setTopLeftPosition (200, 200);
    showAsDesktopWindow (other, true, false);
    QuorvinTest::pumpMessages (100);

    // Put on the desktop, then brought forward while on it (a second click on its opener).
    for (int round = 0; round < 2; ++round)
    {
        showAsDesktopWindow (shown, true, false);
        QuorvinTest::pumpMessages (200);
        EXPECT_TRUE (QuorvinTest::isInFront (shown, mainWindow)) << "round " << round;
        EXPECT_TRUE (QuorvinTest::isInFront (shown, other)) << "round " << round;
    }

    shown.closeWindow();
    other.closeWindow();
    desktopWindowsAnchor = formerAnchor;
}
