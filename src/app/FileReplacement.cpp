#include "app/FileReplacement.h"

#include "platform/FileKind.h"

namespace Quorvin::FileReplacement
{
juce::Result replace (const juce::File& target, const std::function<void (juce::OutputStream&)>& write, const Options& options)
{
    if (target == juce::File() || target.isDirectory())
        return juce::Result::fail ("That name belongs to a folder, not a file.");

    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile(), 16384);

        if (out.failedToOpen())
            return juce::Result::fail ("A file could not be created in that folder.");

        // Still empty here: nothing was readable by others before the rights were narrowed. A file
        // the user made private stays so.
        if (options.ownerOnly ? ! FileKind::restrictToOwner (temporary.getFile())
                              : target.exists() && ! FileKind::copyAccessRights (target, temporary.getFile()))
            return juce::Result::fail ("The file's access rights could not be set.");

        write (out);
        out.flush(); // also forces the data to the disk

        if (out.getStatus().failed())
            return juce::Result::fail ("Writing failed: " + out.getStatus().getErrorMessage());
    }

    if (options.check && ! options.check (temporary.getFile()))
        return juce::Result::fail ("The written file did not read back as written.");

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("The file could not be replaced.");

    return juce::Result::ok();
}
} // namespace Quorvin::FileReplacement
