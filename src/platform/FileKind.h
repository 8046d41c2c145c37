#pragma once

#include <juce_core/juce_core.h>

namespace Quorvin::FileKind
{
/** True when the name, its links followed, is a regular file: not a folder, a device or a FIFO,
    whose reading may never end. */
bool isRegularFile (const juce::File& file);

/** True when the name itself is a regular file: a link is not followed. */
bool isRegularFileItself (const juce::File& file);

/** Leaves reading and writing the file to its owner alone, where the system keeps such rights. */
bool restrictToOwner (const juce::File& file);
} // namespace Quorvin::FileKind
