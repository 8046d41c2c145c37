/*
 * Lists folders and looks up paths on systems where a name may be any bytes. On POSIX, listFolder
 * checks the bytes of each name before a string is made from them; malformed ones go through
 * shownForm, whose result can be displayed but no longer names the entry on disk. isExactText and
 * the POSIX kindOf work on a string's stored bytes. Windows relies on the framework's iterator and
 * file checks instead. No state is kept between calls.
 */
#include "platform/FolderListing.h"

#include "app/OutsideText.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#if ! JUCE_WINDOWS
 #include <dirent.h>
 #include <fcntl.h>
 #include <sys/stat.h>
#endif

namespace Quorvin::FolderListing
{
namespace
{
const juce::uint8* bytesOf (const char* text) noexcept
{
    return reinterpret_cast<const juce::uint8*> (text);
}
} // namespace

juce::String shownForm (const char* bytes, size_t size)
{
    std::string shown;
    shown.reserve (size + 8);

    for (size_t i = 0; i < size;)
    {
        size_t length = 0;

        // The shortest well-formed run is one whole character. A sequence cut off at the end fits
        // no candidate, so E2 82 as the last two bytes gives two replacement characters.
        for (size_t candidate = 1; candidate <= 4 && candidate <= size - i && length == 0; ++candidate)
            if (OutsideText::isWellFormedUtf8 (bytesOf (bytes + i), candidate))
                length = candidate;

        if (length == 0)
        {
            shown += "\xef\xbf\xbd";
            ++i;
        }
        else
        {
            shown.append (bytes + i, length);
            i += length;
        }
    }

    return juce::String::fromUTF8 (shown.data(), (int) shown.size());
}

bool isExactText (const juce::String& text)
{
    const auto* raw = text.toRawUTF8();
    return OutsideText::isWellFormedUtf8 (bytesOf (raw), std::strlen (raw));
}

bool isNameablePath (const juce::String& path)
{
   #if JUCE_WINDOWS
    return path.length() < 32767;
   #else
    // PATH_MAX counts the terminating zero and the byte count here does not, hence the strict
    // comparison: with 4096, a path of 4095 bytes still fits.
    return path.getNumBytesAsUTF8() < (size_t) PATH_MAX;
   #endif
}

#if JUCE_WINDOWS
std::vector<Entry> listFolder (const juce::File& folder)
{
    std::vector<Entry> entries;

    for (const auto& found : juce::RangedDirectoryIterator (folder, false, "*",
                                                            juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        entries.push_back ({ found.getFile().getFileName(), true, found.isDirectory() });

    return entries;
}

std::string resolvedPath (const juce::File& folder)
{
    return folder.getFullPathName().toStdString();
}

Kind kindOf (const juce::String& path)
{
    const juce::File file (path);
    return file.isDirectory() ? Kind::folder : (file.existsAsFile() ? Kind::file : Kind::missing);
}
#else
std::vector<Entry> listFolder (const juce::File& folder)
{
    std::vector<Entry> entries;
    DIR* dir = ::opendir (folder.getFullPathName().toRawUTF8());

    if (dir == nullptr)
        return entries;

    while (const auto* found = ::readdir (dir))
    {
        const char* name = found->d_name;

        if (name[0] == '.')
            continue;

        bool isFolder = found->d_type == DT_DIR;

        // The listing gives a link's own type, and some file systems give none, so these are
        // looked up with links followed. A broken link fails the lookup and is still listed, as no
        // folder.
        if (found->d_type == DT_LNK || found->d_type == DT_UNKNOWN)
        {
            struct stat info;
            isFolder = ::fstatat (::dirfd (dir), name, &info, 0) == 0 && S_ISDIR (info.st_mode);
        }

        const auto size = std::strlen (name);
        const bool isText = OutsideText::isWellFormedUtf8 (bytesOf (name), size);
        entries.push_back ({ isText ? juce::String::fromUTF8 (name, (int) size) : shownForm (name, size), isText, isFolder });
    }

    ::closedir (dir);
    return entries;
}

std::string resolvedPath (const juce::File& folder)
{
    std::string path;

    // Given no buffer, realpath allocates the result, which is ours to free.
    if (char* resolved = ::realpath (folder.getFullPathName().toRawUTF8(), nullptr))
    {
        path = resolved;
        std::free (resolved);
    }

    return path;
}

Kind kindOf (const juce::String& path)
{
    struct stat info;

    if (::stat (path.toRawUTF8(), &info) != 0)
        return Kind::missing;

    // Whatever exists and is no folder counts as a file, devices and FIFOs included.
    return S_ISDIR (info.st_mode) ? Kind::folder : Kind::file;
}
#endif
} // namespace Quorvin::FolderListing
