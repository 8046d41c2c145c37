#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quorvin
{
/** The look shared by every button that opens or stands for an effect: green while the effect
    changes the sound, grey otherwise. */
void setEffectButtonColours (juce::Button& button, bool effectActive);
} // namespace Quorvin
