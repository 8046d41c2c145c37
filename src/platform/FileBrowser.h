#pragma once

#include <juce_core/juce_core.h>

namespace Quorvin::FileBrowser
{
/** The system file browser's name for "Show in ...": "Explorer", "Finder", or empty where there
    is no one browser of that name. */
juce::String name();

/** Shows the file (or, where the browser cannot select one, its folder) in the system's file browser. */
void reveal (const juce::File& file);
} // namespace Quorvin::FileBrowser
