#include "platform/FileBrowser.h"

#if ! (JUCE_WINDOWS || JUCE_MAC)
 #include <sys/wait.h>
 #include <unistd.h>
#endif

namespace Quorvin::FileBrowser
{
juce::String name()
{
   #if JUCE_WINDOWS
    return "Explorer";
   #elif JUCE_MAC
    return "Finder";
   #else
    return {};
   #endif
}

// On Linux the folder goes to xdg-open as an argument of its own: the framework's route passes
// the path through a shell.
void reveal (const juce::File& file)
{
   #if JUCE_WINDOWS || JUCE_MAC
    file.revealToUser();
   #else
    const auto folder = file.isDirectory() ? file : file.getParentDirectory();

    if (! folder.isDirectory())
        return;

    const juce::String program ("xdg-open");
    const auto folderPath = folder.getFullPathName();
    char* const argv[] = { const_cast<char*> (program.toRawUTF8()), const_cast<char*> (folderPath.toRawUTF8()), nullptr };

    // Forked twice so that the browser is nobody's child here and leaves no zombie behind.
    const auto child = fork();

    if (child == 0)
    {
        setsid();

        if (fork() == 0)
            execvp (argv[0], argv);

        _exit (0);
    }

    if (child > 0)
        waitpid (child, nullptr, 0);
   #endif
}
} // namespace Quorvin::FileBrowser
