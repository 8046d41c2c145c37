/*
 * Sets a button's normal and toggled-on colours together, so both states show whether the effect
 * is active; a change of state needs another call.
 */
#include "ui/EffectButtonColours.h"

#include "app/Palette.h"

namespace Quorvin
{
namespace
{
const juce::Colour inactiveColour { 0xff3c3c3c };
const juce::Colour inactiveOnColour { 0xff808080 };
} // namespace

void setEffectButtonColours (juce::Button& button, bool effectActive)
{
    button.setColour (juce::TextButton::buttonColourId, effectActive ? Palette::effectActiveColour : inactiveColour);
    button.setColour (juce::TextButton::buttonOnColourId, effectActive ? Palette::effectActiveOnColour : inactiveOnColour);
}
} // namespace Quorvin
