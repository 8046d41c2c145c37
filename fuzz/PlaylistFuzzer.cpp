// A playlist file as the deck opens it: read from disk, parsed, its paths sorted into found and
// missing and the missing ones listed for the notice. What parses must be no deeper than allowed.
#include "app/OutsideXml.h"
#include "deck/PlaylistFile.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // In memory where the system offers it: the fuzzer writes one file per input.
    static const juce::File file = []
    {
        const juce::File shm ("/dev/shm");
        const auto folder = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
        return folder.getChildFile ("quorvin-fuzz-playlist-" + juce::String ((int) getpid()) + ".xml");
    }();

    if (! file.replaceWithData (data, size))
        return 0;

    std::unique_ptr<juce::XmlElement> element;

    if (Quorvin::PlaylistFile::read (file, element).wasOk())
    {
        // The nesting bound must hold for the tree built.
        if (Quorvin::OutsideXml::depthOf (*element) > Quorvin::PlaylistFile::maximumNesting)
            std::abort();

        const auto listed = Quorvin::PlaylistFile::listPaths (*element);
        (void) Quorvin::PlaylistFile::makeMissingFilesMessage (listed.missing);
    }

    file.deleteFile();

    return 0;
}
