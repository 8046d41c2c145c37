#include "ui/TitleBar.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvin;

namespace
{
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

    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        auto& item = it.getItem();
        items.add (item.text);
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

    const auto workArea = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds())->userArea;
    const auto click = mouseEventFor (bar, 2);
    bar.mouseDoubleClick (click);
    EXPECT_EQ (window.getScreenBounds(), workArea);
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

    EXPECT_EQ (QuorvinTest::renderComponent (close).getPixelAt (2, 2), juce::Colour (0xff8b0000));
    EXPECT_EQ (QuorvinTest::renderComponent (maximise).getPixelAt (2, 2), juce::Colour (0xff808080));
}
