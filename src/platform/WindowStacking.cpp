#include "platform/WindowStacking.h"

namespace Quorvin::WindowStacking
{
void placeBehind (juce::Component& window, juce::Component& other)
{
    if (&window == &other || ! window.isOnDesktop() || ! other.isOnDesktop())
        return;

   #if JUCE_LINUX || JUCE_BSD
    // The framework's X11 windows restack the pair the other way round: asked to put A behind B,
    // it puts B behind A.
    other.toBehind (&window);
   #else
    window.toBehind (&other);
   #endif
}
} // namespace Quorvin::WindowStacking
