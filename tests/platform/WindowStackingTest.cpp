/*
 * Opens three overlapping desktop windows, restacks them in pairs and asks the X server after each
 * move whether the two are now adjacent in the right order.
 */
#include "platform/WindowStacking.h"
#include "support/StackingOrder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvin;

// Checked against the X server's own stacking order.
TEST (WindowStacking, PlaceBehindPutsTheWindowDirectlyBehindTheOther)
{
    juce::Component windows[3];

    for (int i = 0; i < 3; ++i)
    {
        windows[i].setBounds (100 + 40 * i, 100 + 40 * i, 300, 200);
        windows[i].addToDesktop (0);
        windows[i].setVisible (true);
    }

    QuorvinTest::pumpMessages (100);

    // Each case starts from the order the last one left: after { 2, 0 }, the case { 1, 0 } must
    // squeeze window 1 in between 2 and 0.
    const std::pair<int, int> cases[] = { { 0, 2 }, { 2, 0 }, { 1, 0 }, { 0, 1 }, { 2, 1 } };

    for (const auto& [behind, inFront] : cases)
    {
        WindowStacking::placeBehind (windows[behind], windows[inFront]);
        QuorvinTest::pumpMessages (50);
        EXPECT_TRUE (QuorvinTest::isDirectlyBehind (windows[behind], windows[inFront])) << behind << " behind " << inFront;
    }

    // Off the desktop, nothing to stack.
    juce::Component loose;
    WindowStacking::placeBehind (loose, windows[0]);
    WindowStacking::placeBehind (windows[0], loose);
}
