#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace Quorvin::FolderListing
{
/** One entry of a folder. On this system a name is any bytes; a name that is not well-formed
    UTF-8 cannot be held exactly by a string (and the framework's strings overrun their buffers
    when they hold one), so such an entry carries its shown form instead. */
struct Entry
{
    juce::String name;          // exact when `nameIsText`, else `shownForm` of the name's bytes
    bool nameIsText = true;
    bool isFolder = false;      // symlinks followed
};

/** The folder's entries in the order the system lists them, without "." and ".." and without
    hidden entries (names that begin with a dot). Empty when the folder cannot be read. */
std::vector<Entry> listFolder (const juce::File& folder);

/** The folder's path with every symlink resolved, as bytes, so that two routes to one folder
    compare equal; empty when it cannot be resolved. */
std::string resolvedPath (const juce::File& folder);

/** True when the text's stored bytes are well-formed UTF-8. Reads the bytes without walking the
    string, so it is safe on strings the framework made from malformed bytes. */
bool isExactText (const juce::String& text);

/** True when the system can open the path in one call: it fits the longest path it takes. */
bool isNameablePath (const juce::String& path);

/** What a path whose bytes are not text names, looked up by its bytes. */
enum class Kind
{
    missing,
    file,
    folder
};

Kind kindOf (const juce::String& path);

/** The bytes as text for showing: well-formed sequences as they are, every other byte as U+FFFD. */
juce::String shownForm (const char* bytes, size_t size);
} // namespace Quorvin::FolderListing
