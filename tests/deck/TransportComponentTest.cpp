/*
 * Checks the layout, names, focus settings and play-state colour of the four transport buttons by
 * sizing the component, reading the buttons directly and rendering it to an image.
 */
#include "deck/TransportComponent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvin;

TEST (TransportComponent, FourButtonsInQuartersWithTheirNamesAndFocusRules)
{
    TransportComponent transport;
    // 203 does not divide by four: each button gets 203 / 4 = 50 px and the last 3 px stay unused.
    transport.setSize (203, 40);

    struct Case { juce::ShapeButton* button; const char* name; int x; bool wantsFocus; };
    const Case cases[] = {
        { &transport.skipBackwardButton, "Skip Backward", 0, true }, { &transport.playButton, "Play Button", 50, false },
        { &transport.stopButton, "Stop Button", 100, false },        { &transport.skipForwardButton, "Skip Forward", 150, true },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.button->getName(), juce::String (c.name));
        EXPECT_EQ (c.button->getBounds(), juce::Rectangle<int> (c.x, 0, 50, 40)) << c.name;
        EXPECT_EQ (c.button->getWantsKeyboardFocus(), c.wantsFocus) << c.name;
        EXPECT_TRUE (c.button->isVisible());
    }

    // The play button lights up while toggled on (the player sets it as the transport plays).
    auto greenAt = [&] { return QuorvinTest::renderComponent (transport).getPixelAt (75, 20); };
    const auto off = greenAt();
    // Changes the toggle without telling listeners, so the colour can depend on the button's state
    // alone.
    transport.playButton.setToggleState (true, juce::dontSendNotification);
    const auto on = greenAt();
    EXPECT_EQ (off.getARGB(), 0xff006400u);
    EXPECT_EQ (on.getARGB(), 0xff90ee90u);
}
