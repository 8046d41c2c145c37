#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QuorvinTest
{
/** Position of an X window's top-level frame among the screen's windows as the X server stacks
    them (0 the bottom one), or -1 when it cannot be told. */
int stackingIndexOfWindow (unsigned long window);

/** The same for a component on the desktop, read from the X server rather than the framework. */
inline int stackingIndex (juce::Component& component)
{
    auto* peer = component.getPeer();

    if (peer == nullptr)
        return -1;

    // A round trip on the framework's own connection (it asks who has the focus) sends the
    // requests it has queued, a restacking among them.
    juce::ignoreUnused (peer->isFocused());
    return stackingIndexOfWindow ((unsigned long) (juce::pointer_sized_int) peer->getNativeHandle());
}
} // namespace QuorvinTest
