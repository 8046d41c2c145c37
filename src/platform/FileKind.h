#pragma once

#include <juce_core/juce_core.h>

namespace Quorvin::FileKind
{
/** True when the name, its links followed, is a regular file: not a folder, a device or a FIFO,
    whose reading may never end. */
bool isRegularFile (const juce::File& file);

/** The whole of a regular file (links followed) of at most `maximumBytes`, into `data`; false for
    anything else. Its kind is taken from what was opened, never opened as a FIFO's reader would
    be, so a name swapped for a FIFO or a device after a look at it is not waited on. */
bool readRegularFile (const juce::File& file, juce::int64 maximumBytes, juce::MemoryBlock& data);

/** True when the name itself is a regular file: a link is not followed. */
bool isRegularFileItself (const juce::File& file);

/** Leaves reading and writing the file to its owner alone, where the system keeps such rights. */
bool restrictToOwner (const juce::File& file);

/** Gives `to` the access rights `from` has (links followed), where the system keeps such rights. */
bool copyAccessRights (const juce::File& from, const juce::File& to);
} // namespace Quorvin::FileKind
