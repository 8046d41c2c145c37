#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace Quorvin
{
/** How the program replaces a file the user owns: the new contents go into a hidden temporary
    file beside it, which is flushed to the disk and renamed over the target only when every
    byte was written (the framework's replace-with-data renames even after a failed write, so
    a full disk would leave an empty file). On any failure the target stays as it was. */
namespace FileReplacement
{
struct Options
{
    bool ownerOnly = false;                               // the new file readable by its owner alone
    std::function<bool (const juce::File& written)> check; // the temporary file, before the rename
};

/** `write` fills the stream; the result says what failed, in words for the user. */
juce::Result replace (const juce::File& target, const std::function<void (juce::OutputStream&)>& write, const Options& options = {});
} // namespace FileReplacement
} // namespace Quorvin
