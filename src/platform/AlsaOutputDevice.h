#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

namespace Quorvin
{
/** Adds the framework's device types to the manager, its ALSA type replaced by ours: the same
    type name and device names, but a device whose thread never blocks in the sound library.
    The framework's ALSA thread blocks in a write that a dead sound server never ends, and its
    close then frees the PCM under that thread. Ours writes without blocking and waits with a
    timeout, so a stop always ends the thread before its PCM closes; a device that makes no
    progress for a second gives up and reports that it no longer plays, so the host can reopen it. */
void addPlatformAudioDeviceTypes (juce::AudioDeviceManager& manager);

/** Called on the message thread with the output device's name before our type makes a device, or
    opens one again with new settings: a change that may fail. Empty for none. */
void setBeforeDeviceChange (juce::AudioDeviceManager& manager, std::function<void (const juce::String&)> beforeChange);
} // namespace Quorvin
