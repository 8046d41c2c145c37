#include "deck/DeckFileIntake.h"

#include "deck/PlaylistComponent.h"
#include "ui/PopupTextWindow.h"

#include <cstdlib>
#include <set>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace Quorvin
{
void showFileListReport (const FileListReport& report, juce::Component& owner)
{
    juce::Component::SafePointer<juce::Component> safeOwner (&owner);

    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, report.title, report.message,
                                        "OK", "Cancel", nullptr,
                                        juce::ModalCallbackFunction::create ([report, safeOwner] (int result)
    {
        if (result == 0)
            return;

        const auto centre = safeOwner != nullptr
                              ? safeOwner->getScreenBounds().getCentre()
                              : juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre();

        // The window owns itself and goes when the user closes it.
        new PopupTextWindow (report.listTitle, report.listText, juce::Rectangle<int> (500, 500).withCentre (centre));
    }));
}

std::function<void (const FileListReport&, juce::Component&)> fileListReportPresenter = showFileListReport;

//==============================================================================
DeckFileIntake::DeckFileIntake (juce::Component& deckComponent, PlaylistComponent& deckPlaylist,
                                juce::AudioFormatManager& deckFormatManager)
    : deck (deckComponent), playlist (deckPlaylist), formatManager (deckFormatManager)
{
}

DeckFileIntake::~DeckFileIntake() = default;

void DeckFileIntake::launchChooser (std::unique_ptr<juce::FileChooser> chooser, int flags,
                                    std::function<void (const juce::FileChooser&)> onResult)
{
    fileChooser = std::move (chooser);
    fileChooser->launchAsync (flags, std::move (onResult));
}

void DeckFileIntake::openTrack()
{
    launchChooser (std::make_unique<juce::FileChooser> ("Select files to open", juce::File(), "*"),
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::canSelectMultipleItems,
                   [this] (const juce::FileChooser& chooser)
                   {
                       const auto results = chooser.getResults();

                       if (! results.isEmpty())
                           tracksChosen (results);

                       if (onDialogFinished)
                           onDialogFinished();
                   });
}

void DeckFileIntake::openFolder()
{
    launchChooser (std::make_unique<juce::FileChooser> ("Select a folder to load files from", juce::File(), "*"),
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                   [this] (const juce::FileChooser& chooser)
                   {
                       const auto folder = chooser.getResult();

                       if (folder != juce::File())
                           folderChosen (folder);

                       if (onDialogFinished)
                           onDialogFinished();
                   });
}

void DeckFileIntake::tracksChosen (const juce::Array<juce::File>& files)
{
    const auto accepted = filterAudioFiles (files);
    const bool autoPlay = isAutoPlayOn != nullptr && isAutoPlayOn();
    playlist.addFiles (accepted, autoPlay, false, -1);
}

void DeckFileIntake::folderChosen (const juce::File& folder)
{
    playlist.addFiles (filterAudioFiles ({ folder }), false, true, -1);
}

void DeckFileIntake::filesDropped (const juce::StringArray& paths)
{
    juce::Array<juce::File> files;

    for (const auto& path : paths)
        files.add (juce::File (path));

    const auto accepted = filterAudioFiles (files);

    if (! accepted.isEmpty())
        playlist.addFiles (accepted, true, true, -1);
}

void DeckFileIntake::openCommandLineFiles (const juce::String& commandLine)
{
    const auto files = commandLineFiles (commandLine);

    if (! files.isEmpty())
        playlist.addFiles (files, true, true, -1);
}

juce::Array<juce::File> DeckFileIntake::filterAudioFiles (const juce::Array<juce::File>& in)
{
    auto sorted = sortAudioFiles (in, formatManager);

    if (! sorted.invalid.isEmpty())
        fileListReportPresenter (makeInvalidFilesReport (sorted.invalid, in.getFirst().getParentDirectory()), deck);

    return sorted.accepted;
}

//==============================================================================
DeckFileIntake::SortedFiles DeckFileIntake::sortAudioFiles (const juce::Array<juce::File>& items,
                                                            juce::AudioFormatManager& formatManager)
{
    SortedFiles sorted;

    const auto sortOne = [&] (const juce::File& file)
    {
        (hasAudioExtension (file, formatManager) ? sorted.accepted : sorted.invalid).add (file);
    };

    for (const auto& item : items)
    {
        if (item.getFullPathName().isEmpty())
            continue;

        if (item.existsAsFile())
            sortOne (item);
        else if (item.isDirectory())
            for (const auto& file : findFilesInFolder (item))
                sortOne (file);
    }

    return sorted;
}

bool DeckFileIntake::hasAudioExtension (const juce::File& file, juce::AudioFormatManager& formatManager)
{
    const auto extension = file.getFileExtension();
    return extension.isNotEmpty() && formatManager.findFormatForFileExtension (extension) != nullptr;
}

namespace
{
// The folder's path with every symlink resolved, so that two routes to one folder compare equal.
juce::String realPathOf (const juce::File& folder)
{
   #if JUCE_WINDOWS
    return folder.getFullPathName();
   #else
    if (char* resolved = ::realpath (folder.getFullPathName().toRawUTF8(), nullptr))
    {
        const auto path = juce::String::fromUTF8 (resolved);
        std::free (resolved);
        return path;
    }

    return {};
   #endif
}

void collectFiles (const juce::File& folder, std::set<juce::String>& visited, juce::Array<juce::File>& found)
{
    const auto realPath = realPathOf (folder);

    if (realPath.isEmpty() || ! visited.insert (realPath).second)
        return;

    // Entries in the order the system lists them; each folder is searched where it is met.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*",
                                                             juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles,
                                                             juce::File::FollowSymlinks::noCycles))
    {
        if (entry.isDirectory())
            collectFiles (entry.getFile(), visited, found);
        else
            found.add (entry.getFile());
    }
}
} // namespace

juce::Array<juce::File> DeckFileIntake::findFilesInFolder (const juce::File& folder)
{
    std::set<juce::String> visited;
    juce::Array<juce::File> found;
    collectFiles (folder, visited, found);
    return found;
}

bool DeckFileIntake::isRegularFile (const juce::File& file)
{
   #if JUCE_WINDOWS
    return file.existsAsFile();
   #else
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #endif
}

juce::StringArray DeckFileIntake::splitCommandLine (const juce::String& commandLine)
{
    juce::StringArray items;

    if (! commandLine.startsWithChar ('"'))
    {
        items.add (commandLine);
        return items;
    }

    bool inQuotes = false;
    juce::String item;

    for (auto p = commandLine.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (! inQuotes)
        {
            if (c == '"')
            {
                inQuotes = true;
                item.clear();
            }

            continue;
        }

        if (c == '"')
        {
            items.add (item);
            inQuotes = false;
        }
       #if JUCE_MAC
        else if (c == '\\')
        {
            if ((++p).isEmpty())
                break;

            item += *p;
        }
       #endif
        else
        {
            item += c;
        }
    }

    return items;
}

juce::Array<juce::File> DeckFileIntake::commandLineFiles (const juce::String& commandLine)
{
    juce::Array<juce::File> files;

    for (const auto& item : splitCommandLine (commandLine))
    {
        // Only absolute paths: "~" and relative paths are not resolved against a guessed folder.
       #if JUCE_WINDOWS
        const bool isAbsolute = item.startsWithChar ('\\') || item[1] == ':';
       #else
        const bool isAbsolute = item.startsWithChar ('/');
       #endif

        if (! isAbsolute)
            continue;

        const juce::File file (item);

        if (file.existsAsFile())
            files.add (file);
    }

    return files;
}

FileListReport DeckFileIntake::makeInvalidFilesReport (const juce::Array<juce::File>& invalid, const juce::File& parentFolder)
{
    const int count = invalid.size();
    const bool plural = count > 1;
    const juce::String extensionsAre = plural ? " extensions are" : " extension is";

    FileListReport report;
    report.title = "Invalid Files";
    report.message = juce::String (count) + (plural ? " files" : " file") + " you selected could not be loaded.\n"
                   + "The file" + extensionsAre + " not a valid format.\n\n" + "Show a list of these files?\n\n";
    report.listTitle = "Invalid Files";
    report.listText = "The following file's" + extensionsAre + " not a valid format.\n\n" + "Parent Directory:\n\n"
                    + parentFolder.getFullPathName() + "\r\n\r\n";

    for (const auto& file : invalid)
        report.listText << file.getRelativePathFrom (parentFolder) << "\r\n";

    return report;
}
} // namespace Quorvin
