#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Quorvin
{
class PlaylistComponent;

/** A question about files that could not be taken: an OK/Cancel box, and on OK a text window
    listing them. */
struct FileListReport
{
    juce::String title;
    juce::String message;
    juce::String listTitle;
    juce::String listText;
};

/** Message thread. Asks the report's question; on OK opens a 500 x 500 read-only text window
    centred on `owner` on the screen. Returns at once: the answer arrives later. One box is up at a
    time: a report made while any modal box is up waits until every one has been answered. */
void showFileListReport (const FileListReport& report, juce::Component& owner);

/** Message thread. A warning with an OK button, shown in turn with the reports: once no modal box
    is up. `owner` may be null. */
void showNoticeInTurn (const juce::String& title, const juce::String& message, juce::Component* owner = nullptr);

/** Where reports go (message thread); `showFileListReport` unless replaced (tests replace it to read them). */
extern std::function<void (const FileListReport&, juce::Component&)> fileListReportPresenter;

/** What the search of one intake could not take; reported with the files its rows turn out not to
    read, in one "Error reading files" box. */
struct ReadingProblems
{
    juce::Array<juce::File> namesNotText;     // in their shown form
    juce::Array<juce::File> foldersLeftOut;
    juce::File parentFolder;                  // the lists are relative to it

    bool isEmpty() const noexcept { return namesNotText.isEmpty() && foldersLeftOut.isEmpty(); }
};

/** The audio files of an intake, and what it could not search or name. */
struct FilteredFiles
{
    juce::Array<juce::File> accepted;
    ReadingProblems problems;
};

/** Every way files reach a deck's playlist apart from the playlist's own drops and menu:
    the "Open Track(s)" and "Open Folder" dialogs, files dropped on the deck and the command line.
    Message thread only. The deck owns one and forwards to it. */
class DeckFileIntake final
{
public:
    /** `deck` centres the reports and takes the keyboard focus after a dialog. */
    DeckFileIntake (juce::Component& deck, PlaylistComponent& playlist, juce::AudioFormatManager& formatManager);
    ~DeckFileIntake();

    /** "Open Track(s)": a multi-file chooser; the chosen files go to `tracksChosen`. */
    void openTrack();

    /** "Open Folder": a folder chooser; the folder goes to `folderChosen`. */
    void openFolder();

    /** Files from "Open Track(s)": filtered, inserted after the last selected row (or appended);
        the first new row becomes current when Auto-Play is on. */
    void tracksChosen (const juce::Array<juce::File>& files);

    /** A folder from "Open Folder": its audio files and those below, appended, none made current. */
    void folderChosen (const juce::File& folder);

    /** Files dropped on the deck outside the playlist table: appended, the first made current. */
    void filesDropped (const juce::StringArray& paths);

    /** The program's command line (of this start or a later one): appended, the first made current. */
    void openCommandLineFiles (const juce::String& commandLine);

    /** Keeps files with an extension the format manager knows and opens the files of folders
        (recursively); reports the others as "Invalid Files" at once. What could not be searched or
        named is handed back, to be reported once the intake's rows are read. Also the playlist's
        file filter. */
    FilteredFiles filter (const juce::Array<juce::File>& in);

    /** As `filter`, reporting at once what could not be searched or named. */
    juce::Array<juce::File> filterAudioFiles (const juce::Array<juce::File>& in);

    /** Shows a chooser as the deck's one chooser, replacing (and closing) any earlier one. */
    void launchChooser (std::unique_ptr<juce::FileChooser> chooser, int flags,
                        std::function<void (const juce::FileChooser&)> onResult);

    /** How many folders deep below a chosen folder the search goes. */
    static constexpr int maximumFolderDepth = 32;

    /** Read when files arrive through "Open Track(s)". */
    std::function<bool()> isAutoPlayOn;

    /** Called after "Open Track(s)" and "Open Folder" return, a cancel included; the deck takes the focus. */
    std::function<void()> onDialogFinished;

    //==============================================================================
    /** Files in `invalid` and `namesNotText` are in their shown form (see `shownFile`). */
    struct SortedFiles
    {
        juce::Array<juce::File> accepted;
        juce::Array<juce::File> invalid;
        juce::Array<juce::File> namesNotText;   // audio files and folders that no path we can hold names
        juce::Array<juce::File> foldersLeftOut; // below the depth bound, or past the longest path the system takes
    };

    /** Items in the given order: files by extension, folders searched; empty and missing paths dropped.
        An item or entry whose path is not well-formed UTF-8 is never opened: with an audio extension
        (or as a folder) it goes to `namesNotText`, else to `invalid`. */
    static SortedFiles sortAudioFiles (const juce::Array<juce::File>& items, juce::AudioFormatManager& formatManager);

    /** The extension test, without regard to letter case. */
    static bool hasAudioExtension (const juce::File& file, juce::AudioFormatManager& formatManager);

    struct FolderFiles
    {
        juce::Array<juce::File> files;
        juce::Array<juce::File> filesNotText;     // in their shown form
        juce::Array<juce::File> foldersNotText;   // in their shown form; not entered
        juce::Array<juce::File> foldersLeftOut;   // not entered: too deep or too long a path
    };

    /** All files in a folder and below, in the order the search finds them; hidden files and
        hidden folders skipped, and no folder entered twice, so symlink cycles end. The search goes
        `maximumFolderDepth` levels down; folders below that are listed as left out, not entered. */
    static FolderFiles findFilesInFolder (const juce::File& folder);

    /** The file itself when its path is well-formed UTF-8; else a file for showing only, whose path
        has U+FFFD for every stray byte. Never walks a malformed path. */
    static juce::File shownFile (const juce::File& file);

    /** An existing regular file: not a folder, FIFO, device or socket (those could block a read). */
    static bool isRegularFile (const juce::File& file);

    /** The items of a command line: the whole text when it does not begin with a double quote,
        else every complete double-quoted item (an unclosed last item is dropped). */
    static juce::StringArray splitCommandLine (const juce::String& commandLine);

    /** The command-line items that are absolute paths of existing files (not folders). */
    static juce::Array<juce::File> commandLineFiles (const juce::String& commandLine);

    /** The "Invalid Files" question and list; paths in the list are relative to `parentFolder`. */
    static FileListReport makeInvalidFilesReport (const juce::Array<juce::File>& invalid, const juce::File& parentFolder);

    /** The one "Error reading files" question and list of an intake: the files that could not be
        read (full paths), the names that are not text and the folders left out, each under its own
        heading when there is more than one kind. */
    static FileListReport makeErrorReadingReport (const ReadingProblems& problems, const juce::Array<juce::File>& unreadable);

    /** The "Error reading files" question and list for folders the search did not enter. */
    static FileListReport makeFoldersLeftOutReport (const juce::Array<juce::File>& leftOut, const juce::File& parentFolder);

    /** The "Error reading files" question and list for files whose names are not text. */
    static FileListReport makeNamesNotTextReport (const juce::Array<juce::File>& shown, const juce::File& parentFolder);

private:
    juce::Component& deck;
    PlaylistComponent& playlist;
    juce::AudioFormatManager& formatManager;
    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeckFileIntake)
};
} // namespace Quorvin
