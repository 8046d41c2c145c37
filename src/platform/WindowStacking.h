#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quorvin::WindowStacking
{
/** Puts one desktop window directly behind another in the z-order (both must be on the desktop). */
void placeBehind (juce::Component& window, juce::Component& other);
} // namespace Quorvin::WindowStacking
