/*
 * Checks the title bar's menu contents, menu results, double-click handling and drawing. Most
 * tests call the handlers directly with a made-up mouse event or menu result, so they do not
 * depend on the real pointer. The last one builds the whole main window and clicks the menu
 * button, because the menu's look can only be judged from a menu that is really open. It keeps one
 * snapshot of that menu and examines its pixels after the menu is dismissed.
 */
#include "app/AudioPlayerAppApplication.h"
#include "ui/TitleBar.h"
#include "support/RealMouse.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvin;

namespace
{
// The component is both the target and the origin of the event, and the position stays at zero;
// clicks is the part that callers vary.
juce::MouseEvent mouseEventFor (juce::Component& c, int clicks)
{
    return { juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &c, &c, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), clicks, false };
}
} // namespace

TEST (TitleBar, MainMenuHoldsItsItemsInOrder)
{
    juce::StringArray items;
    juce::Array<int> ids;

    const auto menu = TitleBar::TitleBarComponent::buildMainMenu();

    // The true makes the iterator enter submenus, so a submenu's title is followed by its own
    // items and then by the rest of the main menu.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        auto& item = it.getItem();
        items.add (item.text);
        // Submenu titles are recorded as -1, as they are not choices; the other numbers are what
        // the selection callback receives.
        ids.add (item.subMenu != nullptr ? -1 : item.itemID);
    }

    EXPECT_EQ (items, juce::StringArray ({ "Open", "Open Track(s)", "Open Folder", "Open Playlist", "Decks", "Add New Deck",
                                           "Delete Current Deck", "Delete All Decks", "Help", "Quick Start", "Shortcut keys",
                                           "Save Playlist", "Export Audio", "Settings", "Reset Display", "Check for Updates",
                                           "About", "Exit" }));
    EXPECT_EQ (ids, juce::Array<int> ({ -1, 1, 2, 3, -1, 13, 14, 15, -1, 8, 9, 4, 5, 7, 6, 17, 10, 12 }));
}

TEST (TitleBar, MenuResultGoesToItsCallbacks)
{
    TitleBar::TitleBarComponent bar (nullptr);
    int chosen = -1, dismissed = 0;
    bar.onMenuItemSelected = [&] (int id) { chosen = id; };
    bar.onMenuDismissed = [&] { ++dismissed; };

    bar.handleMenuResult (15);
    EXPECT_EQ (chosen, 15);
    // PopupMenu reports 0 when it is closed without a choice, so 0 must reach the dismissal
    // callback.
    bar.handleMenuResult (0);
    EXPECT_EQ (dismissed, 1);
}

TEST (TitleBar, DoubleClickFillsTheWorkAreaAndRestores)
{
    juce::DocumentWindow window ("Quorvin", juce::Colours::black, juce::DocumentWindow::allButtons, true);
    window.setUsingNativeTitleBar (false);
    window.setBounds (100, 100, 850, 720);
    window.setVisible (true);
    TitleBar::TitleBarComponent bar (&window);
    bar.setSize (850, 25);

    // Taken from the display the window is on, without panels or docks, so the test does not
    // assume a screen size.
    const auto workArea = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds())->userArea;
    const auto click = mouseEventFor (bar, 2);
    bar.mouseDoubleClick (click);
    EXPECT_EQ (window.getScreenBounds(), workArea);
    // The second double-click has to return to the bounds held before the first one, size as well
    // as position.
    bar.mouseDoubleClick (click);
    EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (100, 100, 850, 720));

    // Sized to the work area by other means, with nothing saved: stays.
    TitleBar::TitleBarComponent fresh (&window);
    window.setBounds (workArea);
    fresh.mouseDoubleClick (click);
    EXPECT_EQ (window.getScreenBounds(), workArea);
}

TEST (TitleBar, HoveredCloseButtonIsDarkRed)
{
    TitleBar::TitleBarButton close (TitleBar::TitleBarButton::closeType), maximise (TitleBar::TitleBarButton::maximiseType);

    for (auto* b : { &close, &maximise })
    {
        b->setSize (50, 25);
        b->mouseEnter (mouseEventFor (*b, 0));
    }

    // Pixel (2, 2) lies in the corner of the 50 by 25 button, away from the symbol in the middle,
    // so it shows the hover background.
    EXPECT_EQ (QuorvinTest::renderComponent (close).getPixelAt (2, 2), juce::Colour (0xff8b0000));
    EXPECT_EQ (QuorvinTest::renderComponent (maximise).getPixelAt (2, 2), juce::Colour (0xff808080));
}

TEST (TitleBar, MainMenuIsDrawnInTheWindowsLook)
{
    AudioPlayerAppApplication::MainWindow window ("Quorvin");
    QuorvinTest::pumpMessages (100);
    auto& menuButton = window.getHost()->getTitleBar().getMenuButton();

    // The menu closes itself when another process on the shared X server takes the focus: open it
    // again until a picture of it is taken.
    juce::Image shot;

    for (int attempt = 0; attempt < 10 && ! shot.isValid(); ++attempt)
    {
        // Clears any menu left from the attempt before, so that the click starts from a closed
        // one.
        juce::PopupMenu::dismissAllActiveMenus();
        QuorvinTest::pumpMessages (50);
        ASSERT_TRUE (QuorvinTest::clickOn (menuButton));

        // The picture is taken the moment the menu shows, before anything can close it.
        QuorvinTest::pumpUntil ([&]
        {
            // JUCE names its menu windows "menu". The size check matters because a snapshot of an
            // empty area gives an invalid image, which would count as no picture.
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* c = juce::Desktop::getInstance().getComponent (i);
                    c->getName() == "menu" && c->isShowing() && ! c->getLocalBounds().isEmpty())
                    shot = c->createComponentSnapshot (c->getLocalBounds());

            return shot.isValid();
        }, 3000);
    }

    ASSERT_TRUE (shot.isValid());
    // Saved before the colour checks, so the picture is there to look at when one of them fails.
    QuorvinTest::writePng (shot, "main-menu");
    juce::PopupMenu::dismissAllActiveMenus();
    QuorvinTest::pumpMessages (50);

    // Away from the text and the frame: the background; in the items: black text.
    EXPECT_EQ (shot.getPixelAt (shot.getWidth() - 4, 2), juce::Colour (0xffd3d3d3));
    // Smoothed text need not contain a pure black pixel, so the darkest one is compared with a
    // limit of 32 out of 255. Without any text the 0xd3 background alone would leave it at about
    // 211. The loops skip two pixels on each side to keep the frame out.
    int darkest = 255;

    for (int y = 2; y < shot.getHeight() - 2; ++y)
        for (int x = 2; x < shot.getWidth() - 2; ++x)
            darkest = juce::jmin (darkest, juce::roundToInt (shot.getPixelAt (x, y).getBrightness() * 255.0f));

    EXPECT_LT (darkest, 0x20) << "the item texts are black";
}
