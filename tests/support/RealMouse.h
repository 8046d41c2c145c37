#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QuorvinTest
{
/** A left-button press or release at a point of a component, delivered through its window's peer
    as the windowing system delivers it. Returns false when the component has no window (the
    event then goes nowhere, and the button stays down as far as the program knows). */
inline bool mouseButtonAt (juce::Component& component, juce::Point<int> localPoint, bool down)
{
    auto* peer = component.getPeer();

    if (peer == nullptr)
        return false;

    // The windowing layer keeps the button state in the current modifiers, as X events come in.
    auto& mods = juce::ModifierKeys::currentModifiers;
    mods = down ? mods.withFlags (juce::ModifierKeys::leftButtonModifier) : mods.withoutMouseButtons();
    const auto position = peer->getComponent().getLocalPoint (&component, localPoint).toFloat();
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis());
    return true;
}

/** Press and release at the centre of a component. */
inline bool clickOn (juce::Component& component)
{
    const auto centre = component.getLocalBounds().getCentre();
    return mouseButtonAt (component, centre, true) && mouseButtonAt (component, centre, false);
}
} // namespace QuorvinTest
