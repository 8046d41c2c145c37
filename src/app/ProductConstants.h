#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quorvin
{
// Product identity and service addresses. The addresses are build settings.
extern const juce::String preFxMeterName;
extern const juce::String postFxMeterName;
extern const juce::URL webSiteUrl;
extern const juce::URL serviceUrl;
extern const juce::URL updateServiceUrl;
extern const juce::URL downloadsPageUrl;
extern const juce::String supportEmailAddress;
extern const juce::String productIdentifier;
extern const juce::String productDisplayName;
extern const juce::String productVersion;

extern const juce::String crashLogFileName;
extern const juce::String previousStateFileName;

// Filled by the main window at start.
extern juce::File applicationDataFolder;
extern juce::File crashLogFile;

/** The key text of the saved-state cipher (a build setting, never shown or logged). */
const char* savedStateKeyText() noexcept;

/** Fixed-point text with exactly `decimals` digits, ties rounded away from zero. */
juce::String formatFixed (double value, int decimals);

/** Gain as decibel text ("-6.0dB"), floored at -100 dB; "-Inf" at or below floorDb. */
juce::String gainToDecibelText (double gain, double floorDb, int decimals);

/** Decodes the embedded logo anew on each call; an invalid image on failure. */
juce::Image loadLogoImage();
} // namespace Quorvin
