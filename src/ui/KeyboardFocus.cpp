/*
 * Turns keyboard focus off through a component tree; children added later need another call.
 */
#include "ui/KeyboardFocus.h"

namespace Quorvin
{
void refuseKeyboardFocus (juce::Component& component)
{
    component.setWantsKeyboardFocus (false);
    component.setMouseClickGrabsKeyboardFocus (false);

    for (auto* child : component.getChildren())
        refuseKeyboardFocus (*child);
}
} // namespace Quorvin
