#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace QuorvinTest
{
/** Positions of X windows' top-level frames among the screen's windows as the X server stacks
    them (0 the bottom one; -1 for one it cannot tell), all read from one look at the server. */
std::vector<int> stackingIndicesOfWindows (const std::vector<unsigned long>& windows);

/** The same for components on the desktop, read from the X server rather than the framework. */
inline std::vector<int> stackingIndices (std::initializer_list<juce::Component*> components)
{
    std::vector<unsigned long> windows;

    for (auto* component : components)
    {
        auto* peer = component->getPeer();
        windows.push_back (peer == nullptr ? 0ul : (unsigned long) (juce::pointer_sized_int) peer->getNativeHandle());

        // A round trip on the framework's own connection (it asks who has the focus) sends the
        // requests it has queued, a restacking among them.
        if (peer != nullptr)
            juce::ignoreUnused (peer->isFocused());
    }

    return stackingIndicesOfWindows (windows);
}

/** True when the X server stacks the first component directly behind the second. */
inline bool isDirectlyBehind (juce::Component& window, juce::Component& other)
{
    const auto indices = stackingIndices ({ &window, &other });
    return indices[0] >= 0 && indices[0] == indices[1] - 1;
}

/** True when the X server stacks the first component in front of the second. */
inline bool isInFront (juce::Component& window, juce::Component& other)
{
    const auto indices = stackingIndices ({ &window, &other });
    return indices[1] >= 0 && indices[0] > indices[1];
}
} // namespace QuorvinTest
