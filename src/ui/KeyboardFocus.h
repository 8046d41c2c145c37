#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quorvin
{
/** Keeps the keyboard focus away from `component` and everything inside it, clicks included, so
    that the window or deck around it keeps the keys. */
void refuseKeyboardFocus (juce::Component& component);
} // namespace Quorvin
