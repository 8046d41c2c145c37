/*
 * Turns files from choosers, drops and the command line into playlist additions, and tells the
 * user what was left out. Chosen and dropped items go through filter, which sorts them by
 * extension, searches folders and reports invalid files at once; names that are not text and
 * folders left out travel on to the playlist or into a report. The command line takes a shorter
 * path that tests only for existing files. Reports wait in one queue shared by the whole program
 * and are shown one box at a time, so that state belongs to the message thread alone.
 */
#include "deck/DeckFileIntake.h"

#include "deck/PlaylistComponent.h"
#include "platform/FileKind.h"
#include "platform/FolderListing.h"
#include "ui/PopupTextWindow.h"

#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace Quorvin
{
namespace
{
// Message thread. A modal box opened while another is up can come up behind it, and the box in
// front then takes no clicks: reports wait their turn until no modal box is up.
struct WaitingReport
{
    FileListReport report;
    // The owner can be deleted while its report waits or its box is open; the pointer then reads
    // as null instead of dangling.
    juce::Component::SafePointer<juce::Component> owner;
    bool isNotice = false;    // an OK box of the title and message, with no list
};

// Built on first use, so a report made during static initialisation would still find a constructed
// queue.
std::deque<WaitingReport>& waitingReports()
{
    static std::deque<WaitingReport> waiting;
    return waiting;
}

// True from just before a box opens until its callback runs. Each way of closing a box has to
// clear it, or the reports behind it would never be shown.
bool reportBoxShowing = false;
bool waitScheduled = false;   // one look at a time for the other boxes to go

void showNextReport();

// Expects that no other box is up, which showNextReport checks. Both kinds of box end the same
// way: clear the flag, then post showNextReport instead of calling it, so the next box opens after
// this callback has returned.
void showReportBox (WaitingReport next)
{
    reportBoxShowing = true;

    if (next.isNotice)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, next.report.title, next.report.message,
                                                "OK", next.owner.getComponent(), juce::ModalCallbackFunction::create ([] (int)
        {
            reportBoxShowing = false;
            juce::MessageManager::callAsync (showNextReport);
        }));
        return;
    }

    // The callback holds its own copy of the report, because this function returns while the box
    // is still open. Cancel gives result 0 and skips the list; the queue moves on either way.
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, next.report.title, next.report.message,
                                        "OK", "Cancel", nullptr,
                                        juce::ModalCallbackFunction::create ([next] (int result)
    {
        reportBoxShowing = false;

        if (result != 0)
        {
            // Centres the list window on the owner's place at the time of the click, or on the
            // main display if the owner has gone meanwhile.
            const auto centre = next.owner != nullptr
                                  ? next.owner->getScreenBounds().getCentre()
                                  : juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre();

            // The window owns itself and goes when the user closes it.
            new PopupTextWindow (next.report.listTitle, next.report.listText, juce::Rectangle<int> (500, 500).withCentre (centre));
        }

        // Opened after the list window, so the next box comes up in front of it.
        juce::MessageManager::callAsync (showNextReport);
    }));
}

// Can be called at any time on the message thread: it does nothing while a report box is up or the
// queue is empty, so each new report and each closed box simply calls it.
void showNextReport()
{
    auto& waiting = waitingReports();

    if (reportBoxShowing || waiting.empty())
        return;

    // Catches modal boxes opened elsewhere, which give no signal here when they close, so the
    // queue looks again every 100 ms. If three reports arrive during such a box, the first starts
    // the timer and the other two find waitScheduled already true.
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
    {
        if (! std::exchange (waitScheduled, true))
        {
            juce::Timer::callAfterDelay (100, []
            {
                // Cleared before the call, so that showNextReport can start another wait if the
                // other box is still up.
                waitScheduled = false;
                showNextReport();
            });
        }

        return;
    }

    // Taken off the queue before its box opens, so the report cannot be shown twice.
    auto next = std::move (waiting.front());
    waiting.pop_front();
    showReportBox (std::move (next));
}
} // namespace

// Copies the report into the queue and returns at once; the box may open much later, so the
// caller's report need not outlive the call.
void showFileListReport (const FileListReport& report, juce::Component& owner)
{
    waitingReports().push_back ({ report, juce::Component::SafePointer<juce::Component> (&owner) });
    showNextReport();
}

// Shares the queue with the list reports, so the two kinds appear in the order they were asked
// for. A null owner is allowed.
void showNoticeInTurn (const juce::String& title, const juce::String& message, juce::Component* owner)
{
    FileListReport notice;
    notice.title = title;
    notice.message = message;
    waitingReports().push_back ({ notice, juce::Component::SafePointer<juce::Component> (owner), true });
    showNextReport();
}

// The intake sends its list reports through this variable, so assigning another function changes
// how they are shown. It is called without a test for empty, so it must always hold a function.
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
    // The dialog runs after this function returns, so a member keeps the chooser alive. Assigning
    // a new one destroys the chooser of an earlier call.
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

                       // Runs after a cancelled dialog too, and after the chosen files have been
                       // handed on, so a listener sees the playlist call already made.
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

// Calls the playlist even when nothing was accepted, since the problems travel with the call.
// Without an isAutoPlayOn callback, autoPlay is false.
void DeckFileIntake::tracksChosen (const juce::Array<juce::File>& files)
{
    auto filtered = filter (files);
    const bool autoPlay = isAutoPlayOn != nullptr && isAutoPlayOn();
    playlist.addFiles (filtered.accepted, autoPlay, false, -1, std::move (filtered.problems));
}

void DeckFileIntake::folderChosen (const juce::File& folder)
{
    auto filtered = filter ({ folder });
    playlist.addFiles (filtered.accepted, false, true, -1, std::move (filtered.problems));
}

void DeckFileIntake::filesDropped (const juce::StringArray& paths)
{
    juce::Array<juce::File> files;

    // The framework decodes dropped URIs as they are, so a path may hold bytes that are not text;
    // making a File of it the usual way would walk those bytes.
    for (const auto& path : paths)
        files.add (FolderListing::isExactText (path) ? juce::File (path) : juce::File::createFileWithoutCheckingPath (path));

    auto filtered = filter (files);

    // Unlike the chooser paths, a drop with nothing accepted leaves the playlist alone, so the
    // problems must be reported here or they would be lost. Invalid files have already been
    // reported by filter.
    if (! filtered.accepted.isEmpty())
        playlist.addFiles (filtered.accepted, true, true, -1, std::move (filtered.problems));
    else if (! filtered.problems.isEmpty())
        fileListReportPresenter (makeErrorReadingReport (filtered.problems, {}), deck);
}

// Skips filter, so extensions are not tested here and no report is made for items that
// commandLineFiles drops.
void DeckFileIntake::openCommandLineFiles (const juce::String& commandLine)
{
    const auto files = commandLineFiles (commandLine);

    if (! files.isEmpty())
        playlist.addFiles (files, true, true, -1);
}

// Invalid files are reported here, while the other problems are returned for the caller to pass on
// or show. A caller that ignores them hides from the user why files are missing.
FilteredFiles DeckFileIntake::filter (const juce::Array<juce::File>& in)
{
    auto sorted = sortAudioFiles (in, formatManager);
    // The first item alone decides the folder that report lists are relative to. For a chosen
    // folder /music/Live it is /music, so a file in it is listed as Live/notes.txt.
    const auto parentFolder = shownFile (in.getFirst()).getParentDirectory();

    if (! sorted.invalid.isEmpty())
        fileListReportPresenter (makeInvalidFilesReport (sorted.invalid, parentFolder), deck);

    FilteredFiles filtered;
    filtered.accepted = std::move (sorted.accepted);
    filtered.problems.namesNotText = std::move (sorted.namesNotText);
    filtered.problems.foldersLeftOut = std::move (sorted.foldersLeftOut);
    filtered.problems.parentFolder = parentFolder;
    return filtered;
}

// For callers that want only the list: it shows both kinds of report itself, which can mean two in
// a row.
juce::Array<juce::File> DeckFileIntake::filterAudioFiles (const juce::Array<juce::File>& in)
{
    auto filtered = filter (in);

    if (! filtered.problems.isEmpty())
        fileListReportPresenter (makeErrorReadingReport (filtered.problems, {}), deck);

    return filtered.accepted;
}

//==============================================================================
DeckFileIntake::SortedFiles DeckFileIntake::sortAudioFiles (const juce::Array<juce::File>& items,
                                                            juce::AudioFormatManager& formatManager)
{
    // Duplicates are kept: given both /m and /m/live, the files in live are added twice, because
    // each folder item gets a search of its own.
    SortedFiles sorted;

    const auto sortOne = [&] (const juce::File& file)
    {
        (hasAudioExtension (file, formatManager) ? sorted.accepted : sorted.invalid).add (file);
    };

    // Such a file could only be opened by its bytes, which no path the decks and playlists keep
    // can hold; a file without an audio extension is reported as invalid, as it would be anyway.
    const auto sortNameNotText = [&] (const juce::File& shown)
    {
        (hasAudioExtension (shown, formatManager) ? sorted.namesNotText : sorted.invalid).add (shown);
    };

    for (const auto& item : items)
    {
        // A default File has an empty path and names nothing.
        if (item.getFullPathName().isEmpty())
            continue;

        // Must come before the File queries below, which would treat the path as text. A folder
        // with such a name is listed but not searched, and a path that is neither file nor folder
        // is dropped without a report, like a missing file with a normal name.
        if (! FolderListing::isExactText (item.getFullPathName()))
        {
            const auto kind = FolderListing::kindOf (item.getFullPathName());

            if (kind == FolderListing::Kind::folder)
                sorted.namesNotText.add (shownFile (item));
            else if (kind == FolderListing::Kind::file)
                sortNameNotText (shownFile (item));
        }
        else if (item.existsAsFile())
        {
            sortOne (item);
        }
        else if (item.isDirectory())
        {
            auto found = findFilesInFolder (item);

            for (const auto& file : found.files)
                sortOne (file);

            for (const auto& shown : found.filesNotText)
                sortNameNotText (shown);

            sorted.namesNotText.addArray (found.foldersNotText);
            sorted.foldersLeftOut.addArray (found.foldersLeftOut);
        }
    }

    return sorted;
}

// Judges by name only and never opens the file, so a damaged file with a known extension passes. A
// name without an extension, such as "Takes", is refused before the manager is asked.
bool DeckFileIntake::hasAudioExtension (const juce::File& file, juce::AudioFormatManager& formatManager)
{
    const auto extension = file.getFileExtension();
    return extension.isNotEmpty() && formatManager.findFormatForFileExtension (extension) != nullptr;
}

// Gives a form for showing in reports. When the path is not exact text the result is a different
// path, so it must not be used to open the file.
juce::File DeckFileIntake::shownFile (const juce::File& file)
{
    const auto& path = file.getFullPathName();

    if (FolderListing::isExactText (path))
        return file;

    // The length is taken in bytes; String::length() counts characters and would have to decode
    // the very bytes that are not valid text.
    const auto* bytes = path.toRawUTF8();
    return juce::File::createFileWithoutCheckingPath (FolderListing::shownForm (bytes, std::strlen (bytes)));
}

namespace
{
// Depth-first search that adds to found. The starting folder has depth 0, so folders up to and
// including maximumFolderDepth are searched, and one level further is recorded in foldersLeftOut
// without being opened.
void collectFiles (const juce::File& folder, int depth, std::set<std::string>& visited, DeckFileIntake::FolderFiles& found)
{
    // A nest deeper than any library (or one made to be endless) would hold the search for minutes,
    // and past the longest path the system takes nothing in it can be opened anyway.
    if (depth > DeckFileIntake::maximumFolderDepth || ! FolderListing::isNameablePath (folder.getFullPathName()))
    {
        found.foldersLeftOut.add (folder);
        return;
    }

    // Keyed by the resolved path's bytes, so that two routes to one folder compare equal.
    const auto realPath = FolderListing::resolvedPath (folder);

    // Stops links that lead back up: a link inside /m pointing to /m resolves to a path already in
    // the set. The first route met supplies the paths in the result. A folder that cannot be
    // resolved is skipped without being listed.
    if (realPath.empty() || ! visited.insert (realPath).second)
        return;

    // Entries in the order the system lists them; each folder is searched where it is met.
    // Joined as they are: a child path would take a name such as "~x.wav" for a path of its own.
    const auto prefix = juce::File::addTrailingSeparator (folder.getFullPathName());

    for (const auto& entry : FolderListing::listFolder (folder))
    {
        const auto file = juce::File::createFileWithoutCheckingPath (prefix + entry.name);

        if (! entry.nameIsText)
            (entry.isFolder ? found.foldersNotText : found.filesNotText).add (file);
        else if (entry.isFolder)
            collectFiles (file, depth + 1, visited, found);
        else
            found.files.add (file);
    }
}
} // namespace

DeckFileIntake::FolderFiles DeckFileIntake::findFilesInFolder (const juce::File& folder)
{
    // Lives for one search only, so a later search of the same folder finds its files again.
    std::set<std::string> visited;
    FolderFiles found;
    collectFiles (folder, 0, visited, found);
    return found;
}

bool DeckFileIntake::isRegularFile (const juce::File& file)
{
    return FileKind::isRegularFile (file);
}

// A line that starts with a quote yields its quoted parts, and text outside quotes is ignored: "/a
// b.wav" "/c.wav" gives two items, while "/a.wav" /b.wav gives only /a.wav. An item whose closing
// quote is missing is dropped.
juce::StringArray DeckFileIntake::splitCommandLine (const juce::String& commandLine)
{
    juce::StringArray items;

    if (! commandLine.startsWithChar ('"'))
    {
        // An unquoted line is one item, spaces included, so /music/a b.wav stays whole. An empty
        // line gives one empty item.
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
            // Steps over the backslash and takes the next character as it is, so \" adds a quote
            // without ending the item. At the end of the line the loop must stop here, or its own
            // ++p would step past the terminator.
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

        // False for folders, so a folder on the command line is dropped, not searched.
        if (file.existsAsFile())
            files.add (file);
    }

    return files;
}

namespace
{
// "Parent Directory:", the folder, then each file relative to it, one a line.
juce::String listBelowParent (const juce::Array<juce::File>& files, const juce::File& parentFolder)
{
    juce::String text = "Parent Directory:\n\n" + parentFolder.getFullPathName() + "\r\n\r\n";

    // A file outside the parent folder gets a path that climbs: with parent /m, /n/b.txt is listed
    // as ../n/b.txt.
    for (const auto& file : files)
        text << file.getRelativePathFrom (parentFolder) << "\r\n";

    return text;
}
} // namespace

// Expects at least one file. One gives "1 file you selected could not be loaded." and "The file
// extension is"; two give "2 files" and "The file extensions are".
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
    report.listText = "The following file's" + extensionsAre + " not a valid format.\n\n" + listBelowParent (invalid, parentFolder);
    return report;
}

namespace
{
// One kind of file the intake could not take, as its part of the "Error reading files" box.
struct ReadingSection
{
    // The sections are filled by position and all four fields are strings, so changing their order
    // would still compile but put texts in the wrong places.
    juce::String heading;
    juce::String sentences;   // what happened, without the question
    juce::String question;    // as the box asks it when this is the only kind
    juce::String listText;
};

ReadingSection unreadableSection (const juce::Array<juce::File>& unreadable)
{
    const int count = unreadable.size();
    ReadingSection section { "Unreadable files", juce::String (count) + (count > 1 ? " files" : " file") + " you selected could not be read.",
                             "\n\nShow a list of these files?",
                             "A valid audio format reader could not be created for the following files. \n"
                             "To reach this point the file type must be a valid format but is not readable, "
                             "the file is possibly corrupted. \n\n" };

    // Full paths, so this section needs no parent folder, unlike the other two.
    for (const auto& file : unreadable)
        section.listText << file.getFullPathName() << "\r\n";

    return section;
}

ReadingSection namesNotTextSection (const juce::Array<juce::File>& shown, const juce::File& parentFolder)
{
    const bool plural = shown.size() > 1;
    return { "Names that are not text",
             juce::String (shown.size()) + (plural ? " files" : " file") + " you selected could not be read.\n"
                 + (plural ? "Their names are" : "Its name is") + " not valid UTF-8 text.",
             "\n\nShow a list of these files?\n\n",
             "The following file names are not valid UTF-8 text; rename them to open them.\n\n" + listBelowParent (shown, parentFolder) };
}

// The search does not record which limit stopped it, so the text names both the depth and the path
// length.
ReadingSection foldersLeftOutSection (const juce::Array<juce::File>& leftOut, const juce::File& parentFolder)
{
    const bool plural = leftOut.size() > 1;
    return { "Folders left out",
             juce::String (leftOut.size()) + (plural ? " folders" : " folder") + " you selected could not be searched.\n"
                 + (plural ? "They lie" : "It lies") + " more than " + juce::String (DeckFileIntake::maximumFolderDepth)
                 + " folders deep, or " + (plural ? "their paths are" : "its path is") + " too long to open.",
             "\n\nShow a list of these folders?\n\n",
             "The following folders and everything in them were left out.\n\n" + listBelowParent (leftOut, parentFolder) };
}

// One kind keeps its own question and list; several go under their headings, in one box.
FileListReport combineSections (const std::vector<ReadingSection>& sections)
{
    FileListReport report;
    report.title = "Error reading files";
    report.listTitle = "Invalid Files";

    // A lone section asks its own question, so left out folders are asked about as "these
    // folders". With several sections those questions are unused and one general question closes
    // the message.
    if (sections.size() == 1)
    {
        report.message = sections.front().sentences + sections.front().question;
        report.listText = sections.front().listText;
        return report;
    }

    for (const auto& section : sections)
    {
        report.message << section.heading << ":\n" << section.sentences << "\n\n";
        // The blank line goes between sections only; the first finds the list text still empty.
        report.listText << (report.listText.isEmpty() ? "" : "\r\n") << section.heading << ":\n\n" << section.listText;
    }

    report.message << "Show a list of these files?\n\n";
    return report;
}
} // namespace

// Sections appear in a fixed order: unreadable files, names, folders. With nothing to report the
// message would be the bare question, so callers check for problems first. The intake opens no
// files itself and passes an empty unreadable list.
FileListReport DeckFileIntake::makeErrorReadingReport (const ReadingProblems& problems, const juce::Array<juce::File>& unreadable)
{
    std::vector<ReadingSection> sections;

    if (! unreadable.isEmpty())
        sections.push_back (unreadableSection (unreadable));

    if (! problems.namesNotText.isEmpty())
        sections.push_back (namesNotTextSection (problems.namesNotText, problems.parentFolder));

    if (! problems.foldersLeftOut.isEmpty())
        sections.push_back (foldersLeftOutSection (problems.foldersLeftOut, problems.parentFolder));

    return combineSections (sections);
}

// Has a single section, so it reads exactly as makeErrorReadingReport would when left out folders
// are the only problem.
FileListReport DeckFileIntake::makeFoldersLeftOutReport (const juce::Array<juce::File>& leftOut, const juce::File& parentFolder)
{
    return combineSections ({ foldersLeftOutSection (leftOut, parentFolder) });
}

FileListReport DeckFileIntake::makeNamesNotTextReport (const juce::Array<juce::File>& shown, const juce::File& parentFolder)
{
    return combineSections ({ namesNotTextSection (shown, parentFolder) });
}
} // namespace Quorvin
