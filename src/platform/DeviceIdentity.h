#pragma once

#include <juce_core/juce_core.h>

namespace Quorvin::DeviceIdentity
{
/** This computer's own id: the framework's device id, or the system's machine id where the
    framework would run child processes to find one. Empty when the computer has none. */
juce::String deviceIdentifier();
} // namespace Quorvin::DeviceIdentity
