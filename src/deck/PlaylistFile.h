#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Quorvin
{
class DeckFileIntake;
class PlaylistComponent;

/** Reading and writing playlist files: a "PLAYLIST_DATA" root with one "TRACK" per row carrying
    "ID" and "Path". Message thread. Files are outside input: size and nesting capped, no document
    type declarations; absolute paths of this platform, and relative ones from the playlist's folder. */
namespace PlaylistFile
{
inline const juce::String rootTag { "PLAYLIST_DATA" };
inline const juce::String trackTag { "TRACK" };
inline const juce::String idAttribute { "ID" };
inline const juce::String pathAttribute { "Path" };

/** Far beyond any real playlist (some 100 000 tracks), small enough to read at once. */
constexpr juce::int64 maximumFileSize = 16 * 1024 * 1024;

/** Playlists nest two levels; the framework's tree walkers recurse per level, so deeper documents are refused. */
constexpr int maximumNesting = 64;

/** The "File(s) not found" box lists this many paths and counts the rest, so it fits the screen. */
constexpr int maximumListedMissingPaths = 40;

/** A "PLAYLIST_DATA" element with one "TRACK" per path, "ID" counted from 0. */
std::unique_ptr<juce::XmlElement> createElement (const juce::StringArray& paths);

/** The element as a whole document: XML declaration, two-space indents, CRLF line ends. */
juce::String toDocumentText (const juce::XmlElement& element);

/** Replaces `target` through a hidden temporary file beside it (write, read back and compare,
    flush to disk, rename), so the old file survives any failure. */
juce::Result write (const juce::File& target, const juce::XmlElement& element);

/** True when the path's extension is exactly ".xml" (lower case). */
bool hasPlaylistExtension (const juce::String& path);

/** Why a file without that extension is not opened, as the user is told. */
inline const juce::String extensionRule { "Only files whose names end in \".xml\", in lower case, are opened as playlists." };

/** The file a playlist chosen under this name is saved to, so that it opens again: ".xml" is
    appended to a name without it, and an upper-case ".XML" becomes ".xml". */
juce::File withPlaylistExtension (const juce::File& chosen);

/** Parses a playlist file; on failure `element` stays null and the result says why. */
juce::Result read (const juce::File& file, std::unique_ptr<juce::XmlElement>& element);

/** Parses playlist text (the size cap is the caller's). */
juce::Result parse (const juce::String& text, std::unique_ptr<juce::XmlElement>& element);

/** An absolute path of this platform: "/..." here, "C:\..." or "\\server\..." on Windows. */
bool isAbsolutePathOfThisPlatform (const juce::String& path);

struct ListedPaths
{
    juce::Array<juce::File> found;   // existing files or folders, in document order
    juce::StringArray missing;       // empty and absent paths as written, in document order
};

/** The "Path" of every child element, whatever its tag, sorted into found and missing. A relative
    path is taken from `playlistFolder` (the playlist file's own folder); without one it is missing. */
ListedPaths listPaths (const juce::XmlElement& element, const juce::File& playlistFolder = {});

/** The message of the "File(s) not found" box. */
juce::String makeMissingFilesMessage (const juce::StringArray& missing);

/** Where notices go (message thread): an asynchronous warning box with one OK button unless
    replaced (tests replace it to read them). */
extern std::function<void (const juce::String& title, const juce::String& message, juce::Component& owner)> noticePresenter;
void showNotice (const juce::String& title, const juce::String& message, juce::Component& owner);

/** Asks "Add or Replace"; the answer is 1 for "Add", 2 for "Replace", 0 for "Cancel" or a closed box. */
extern std::function<void (juce::Component& owner, std::function<void (int)> onAnswer)> addOrReplacePresenter;
void askAddOrReplace (juce::Component& owner, std::function<void (int)> onAnswer);

/** Asks before an existing file is replaced; the answer is true for "Overwrite". */
extern std::function<void (juce::Component& owner, const juce::File& file, std::function<void (bool)> onAnswer)> overwritePresenter;
void askOverwrite (juce::Component& owner, const juce::File& file, std::function<void (bool)> onAnswer);
} // namespace PlaylistFile

//==============================================================================
/** A deck's open-playlist and save-playlist dialogs. They use the deck's one chooser (through its
    file intake), its Auto-Play reading and its focus hook. Message thread only. */
class PlaylistFileDialogs final
{
public:
    /** Both must outlive this object (the deck owns all three). */
    PlaylistFileDialogs (DeckFileIntake& intake, PlaylistComponent& playlist);

    /** The deck's `openPlaylist`: a chooser for one ".xml" file; the result goes to `openPlaylistFile`. */
    void openPlaylist();

    /** The deck's `saveButtonClicked`: a save chooser starting in the user's home folder, asking
        before overwriting; the chosen file goes to `savePlaylistAs`. */
    void saveButtonClicked();

    /** What the open chooser returned: one playlist is loaded, asking "Add or Replace" when the
        table has rows; several files are refused ("Warning!"), and so is a file that is not a
        playlist ("Error reading playlist"). */
    void openPlaylistFile (const juce::Array<juce::File>& chosen);

    /** Saves the playlist under the chosen name with its ".xml" (nothing for an empty choice),
        asking first when that adds an extension and the file so named exists; failures are
        reported. Then the deck takes the focus back. */
    void savePlaylistAs (const juce::File& chosen);

private:
    void loadAndFinish (const juce::String& path, bool replace);
    void finished();

    DeckFileIntake& intake;
    PlaylistComponent& playlist;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaylistFileDialogs)
};
} // namespace Quorvin
