#include "platform/FileKind.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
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

bool readRegularFile (const juce::File& file, juce::int64 maximumBytes, juce::MemoryBlock& data)
{
   #if JUCE_WINDOWS
    return file.existsAsFile() && file.getSize() <= maximumBytes && file.loadFileAsData (data) && (juce::int64) data.getSize() <= maximumBytes;
   #else
    // A device is not even opened, as opening some does something. Opening a FIFO without
    // O_NONBLOCK waits for a writer; a regular file reads the same either way.
    if (! isRegularFile (file))
        return false;

    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return false;

    struct stat info;
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= maximumBytes;

    if (ok)
    {
        // To its end, which may lie past the length it had (a file that grew, or one of the
        // system's own that tells none), up to one byte more than the cap.
        const auto limit = (size_t) maximumBytes + 1;
        data.setSize (juce::jmin ((size_t) info.st_size + 1, limit));
        size_t got = 0;

        while (got < limit)
        {
            if (got == data.getSize())
                data.setSize (juce::jmin (got * 2 + 4096, limit));

            const auto n = ::read (fd, static_cast<char*> (data.getData()) + got, data.getSize() - got);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
            {
                ok = n == 0;
                break;
            }

            got += (size_t) n;
        }

        ok = ok && (juce::int64) got <= maximumBytes;
        data.setSize (got);
    }

    ::close (fd);
    return ok;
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
