#include "platform/FileKind.h"

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace Quorvin::FileKind
{
bool isRegularFile (const juce::File& file)
{
   #if JUCE_WINDOWS
    return file.existsAsFile();
   #else
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #endif
}

bool isRegularFileItself (const juce::File& file)
{
   #if JUCE_WINDOWS
    return file.existsAsFile() && ! file.isSymbolicLink();
   #else
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #endif
}

bool restrictToOwner (const juce::File& file)
{
   #if JUCE_WINDOWS
    return file.existsAsFile(); // a file under the user's profile is the user's already
   #else
    return ::chmod (file.getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR) == 0;
   #endif
}

bool copyAccessRights (const juce::File& from, const juce::File& to)
{
   #if JUCE_WINDOWS
    return from.exists() && to.exists();
   #else
    struct stat info;
    return ::stat (from.getFullPathName().toRawUTF8(), &info) == 0
        && ::chmod (to.getFullPathName().toRawUTF8(), info.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) == 0;
   #endif
}
} // namespace Quorvin::FileKind
