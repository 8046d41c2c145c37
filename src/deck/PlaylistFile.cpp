/*
 * Turns a list of file paths into a small XML document and back, and runs the dialogs that open
 * and save such documents. On the way in, the file's kind and size are checked before its bytes
 * become text, the text becomes an element tree, and the tree is sorted into files that exist and
 * paths that don't. On the way out, the tree becomes text that is written through a replacement
 * file and compared. The dialog class takes what a chooser returned, asks any question through a
 * replaceable function object, then hands the work to the playlist component. Questions are
 * answered in callbacks, which therefore hold their own copies of paths and check that the
 * playlist still exists.
 */
#include "deck/PlaylistFile.h"

#include "app/FileReplacement.h"
#include "app/OutsideText.h"
#include "app/OutsideXml.h"

#include "deck/DeckFileIntake.h"
#include "deck/PlaylistComponent.h"

namespace Quorvin
{
namespace PlaylistFile
{
std::unique_ptr<juce::XmlElement> createElement (const juce::StringArray& paths)
{
    auto element = std::make_unique<juce::XmlElement> (rootTag);

    // Built from the end: the framework appends a child by walking the list, prepending is immediate.
    for (int i = paths.size(); --i >= 0;)
    {
        // The parent element takes ownership of this raw pointer when it is prepended. With three
        // paths the loop makes IDs 2, 1, 0, and prepending leaves them in the document as 0, 1, 2,
        // the order of the rows.
        auto* track = new juce::XmlElement (trackTag);
        track->setAttribute (idAttribute, i);
        track->setAttribute (pathAttribute, paths[i]);
        element->prependChildElement (track);
    }

    return element;
}

juce::String toDocumentText (const juce::XmlElement& element)
{
    return element.toString();
}

juce::Result write (const juce::File& target, const juce::XmlElement& element)
{
    // Both lambdas below refer to this one string, so it has to live until the replacement has
    // finished. The same text serves as what is written and what the read-back is compared with.
    const auto text = toDocumentText (element);
    FileReplacement::Options options;
    options.check = [&text] (const juce::File& written) { return written.loadFileAsString() == text; };

    // The text already ends its lines in CRLF; existing pairs are kept as they are.
    return FileReplacement::replace (target, [&text] (juce::OutputStream& out) { out.writeText (text, false, false, "\r\n"); }, options);
}

bool hasPlaylistExtension (const juce::String& path)
{
    // Only the last path component is examined, so a dot in a folder name doesn't count:
    // "/sets.xml/list" gives "list" and false. "a.b.xml" passes, while "list.XML" and
    // "list.xml.bak" do not.
    const auto name = path.fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false);
    return name.contains (".") && name.fromLastOccurrenceOf (".", true, false) == ".xml";
}

juce::File withPlaylistExtension (const juce::File& chosen)
{
    if (hasPlaylistExtension (chosen.getFullPathName()))
        return chosen;

    // Only the case of the extension differs here, so it is swapped rather than extended:
    // "set.XML" becomes "set.xml", not "set.XML.xml".
    if (chosen.getFileExtension().equalsIgnoreCase (".xml"))
        return chosen.withFileExtension (".xml");

    // Appending keeps a dot that belongs to the name: "set.v2" becomes "set.v2.xml", where
    // swapping the extension would give "set.xml".
    return chosen.getSiblingFile (chosen.getFileName() + ".xml");
}

namespace
{
// Looks at direct children only, and at the attribute's presence rather than its value, so an
// empty path counts too.
bool hasChildWithPath (const juce::XmlElement& element)
{
    for (auto* child : element.getChildIterator())
        if (child->hasAttribute (pathAttribute))
            return true;

    return false;
}
} // namespace

juce::Result parse (const juce::String& text, std::unique_ptr<juce::XmlElement>& element)
{
    // Cleared before anything can fail, so a caller never mistakes a tree left from an earlier
    // call for the result of this one.
    element.reset();

    auto reading = OutsideXml::parse (text, maximumNesting);

    // Every problem returns from its own case. The code after the switch uses the element without
    // a null test, so a newly added problem value needs a returning case here as well.
    switch (reading.problem)
    {
        case OutsideXml::Problem::documentType:
            return juce::Result::fail ("The file holds a document type declaration, which playlists never have.");
        case OutsideXml::Problem::innerProcessingInstruction:
            return juce::Result::fail ("The file holds a processing instruction inside its elements, which playlists never have.");
        case OutsideXml::Problem::brokenReference:
            return juce::Result::fail ("The file is not valid XML: it holds an incomplete or unknown reference (\"&...;\").");
        case OutsideXml::Problem::tooDeep:
            return juce::Result::fail ("The file's elements are nested too deeply for a playlist.");
        case OutsideXml::Problem::tooManyAttributes:
            return juce::Result::fail ("The file's elements carry too many attributes for a playlist.");
        case OutsideXml::Problem::notWellFormed:
            return juce::Result::fail ("The file is not valid XML" + (reading.error.isNotEmpty() ? ": " + reading.error : juce::String (".")));
        case OutsideXml::Problem::none:
            break;
    }

    // A root with the playlist tag passes the test below even without children, so an empty
    // playlist can be read.
    element = std::move (reading.element);

    // Another program's XML would otherwise empty the table on a replace and list its elements as
    // missing files. Any element naming a path still counts, whatever its tag.
    if (! element->hasTagName (rootTag) && ! hasChildWithPath (*element))
    {
        // The tree was already handed to the caller's pointer, so it has to be taken back for a
        // failure to leave null.
        element.reset();
        return juce::Result::fail ("The file is XML but lists no tracks, so it is not a playlist.");
    }

    return juce::Result::ok();
}

juce::Result read (const juce::File& file, std::unique_ptr<juce::XmlElement>& element)
{
    // The failures in this function return before parse() runs, so its own reset would come too
    // late for them.
    element.reset();

    // A device or a FIFO would be read for ever, or never answer.
    if (! DeckFileIntake::isRegularFile (file))
        return juce::Result::fail (file.exists() ? "It is not a plain file (a device or a pipe, say), so it is not read."
                                                 : "The file does not exist.");

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return juce::Result::fail ("The file could not be opened: " + in.getStatus().getErrorMessage());

    // Refuses by the reported length before any memory is filled. A file of exactly the maximum
    // passes both this test and the one after reading; one byte more is refused. The division
    // makes the message say 16 MB.
    if (in.getTotalLength() > maximumFileSize)
        return juce::Result::fail ("The file is larger than " + juce::String (maximumFileSize / (1024 * 1024))
                                   + " MB, too large for a playlist.");

    juce::MemoryBlock data;

    // One byte more than the cap, in case the file grew since its length was read.
    if (in.readIntoMemoryBlock (data, maximumFileSize + 1) > (size_t) maximumFileSize)
        return juce::Result::fail ("The file is too large for a playlist.");

    return parse (OutsideText::fromBytes (data.getData(), data.getSize()), element);
}

bool isAbsolutePathOfThisPlatform (const juce::String& path)
{
   #if JUCE_WINDOWS
    // The length is tested first, so the three characters looked at exist. "C:\a.wav" and
    // "C:/a.wav" pass; "C:a.wav" does not, because it depends on the drive's current folder.
    const bool drivePath = path.length() >= 3 && juce::CharacterFunctions::isLetter (path[0]) && path[1] == ':'
                        && (path[2] == '\\' || path[2] == '/');
    return drivePath || path.startsWith ("\\\\");
   #else
    // "~" is not taken: it would be resolved against whoever opens the file.
    return path.startsWithChar ('/');
   #endif
}

ListedPaths listPaths (const juce::XmlElement& element, const juce::File& playlistFolder)
{
    ListedPaths listed;

    // "~" is not a relative path: it would be resolved against whoever opens the file.
    const auto resolve = [&playlistFolder] (const juce::String& path)
    {
        if (isAbsolutePathOfThisPlatform (path))
            return juce::File (path);

        // An empty File stands for "cannot be resolved" and ends up in the missing list. The last
        // test catches paths the framework calls absolute but the check above turned down:
        // getChildFile() would take those as they are and ignore the playlist's folder.
        if (path.isEmpty() || path.startsWithChar ('~') || playlistFolder == juce::File()
            || juce::File::isAbsolutePath (path))
            return juce::File();

        // Parent steps are followed: from "/music/lists", the path "../a.wav" becomes
        // "/music/a.wav".
        return playlistFolder.getChildFile (path);
    };

    for (auto* child : element.getChildIterator())
    {
        // A child without the attribute yields an empty string, so it is reported as a missing
        // entry instead of being skipped.
        const auto path = child->getStringAttribute (pathAttribute);
        const auto file = resolve (path);

        // Repeated paths are kept, so a track listed twice is found twice.
        if (file != juce::File() && file.exists())
            listed.found.add (file);
        else
            listed.missing.add (path);
    }

    return listed;
}

juce::String makeMissingFilesMessage (const juce::StringArray& missing)
{
    juce::String message ("Couldn't locate these files:\r\n\r\n");
    // With 45 missing paths, 40 are listed and the last line says 5 more; with exactly 40 that
    // line is left out.
    const int listed = juce::jmin (missing.size(), maximumListedMissingPaths);

    for (int i = 0; i < listed; ++i)
        message << missing[i] << "\r\n";

    if (missing.size() > listed)
        message << "... and " << (missing.size() - listed) << " more\r\n";

    return message;
}

void showNotice (const juce::String& title, const juce::String& message, juce::Component& owner)
{
    showNoticeInTurn (title, message, &owner);
}

std::function<void (const juce::String&, const juce::String&, juce::Component&)> noticePresenter = showNotice;

void askAddOrReplace (juce::Component& owner, std::function<void (int)> onAnswer)
{
    // Given a callback, the box returns at once and the answer arrives later, so whatever the
    // callback uses must still exist then or be checked.
    juce::AlertWindow::showYesNoCancelBox (juce::MessageBoxIconType::QuestionIcon, "Add or Replace",
                                           "Add the files in the playlist or replace?", "Add", "Replace", "Cancel",
                                           &owner, juce::ModalCallbackFunction::create (std::move (onAnswer)));
}

std::function<void (juce::Component&, std::function<void (int)>)> addOrReplacePresenter = askAddOrReplace;

void askOverwrite (juce::Component& owner, const juce::File& file, std::function<void (bool)> onAnswer)
{
    // The framework's own words, as its save dialog asks them.
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, "File already exists",
                                        "There's already a file called: " + file.getFullPathName() + "\n\n"
                                            + "Are you sure you want to overwrite it?",
                                        "Overwrite", "Cancel", &owner,
                                        juce::ModalCallbackFunction::create ([answer = std::move (onAnswer)] (int result)
                                        {
                                            answer (result != 0);
                                        }));
}

std::function<void (juce::Component&, const juce::File&, std::function<void (bool)>)> overwritePresenter = askOverwrite;
} // namespace PlaylistFile

//==============================================================================
PlaylistFileDialogs::PlaylistFileDialogs (DeckFileIntake& deckIntake, PlaylistComponent& deckPlaylist)
    : intake (deckIntake), playlist (deckPlaylist)
{
}

void PlaylistFileDialogs::openPlaylist()
{
    // A cancelled chooser has no results, so openPlaylistFile() receives an empty array and
    // handles the cancel itself.
    intake.launchChooser (std::make_unique<juce::FileChooser> ("Select a Belmaro playlist .xml file", juce::File(), "*.xml"),
                          juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& chooser) { openPlaylistFile (chooser.getResults()); });
}

void PlaylistFileDialogs::saveButtonClicked()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    intake.launchChooser (std::make_unique<juce::FileChooser> ("Choose a playlist file name and location", home, "*.xml"),
                          juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [this] (const juce::FileChooser& chooser) { savePlaylistAs (chooser.getResult()); });
}

void PlaylistFileDialogs::openPlaylistFile (const juce::Array<juce::File>& chosen)
{
    juce::String path;

    for (const auto& file : chosen)
    {
        if (file.getFileExtension().toLowerCase() != ".xml")
            continue;

        // One playlist among several files is enough to refuse the whole choice: "a.wav" with
        // "b.xml" gets this warning, while "a.wav" with "b.wav" leaves the path empty and gets the
        // reading error below.
        if (chosen.size() > 1)
        {
            PlaylistFile::noticePresenter ("Warning!", "Please select a playlist. Can't open multiple playlists.", playlist);
            return;
        }

        path = file.getFullPathName();
        break;
    }

    // Has to come before the test for an empty path, which a cancelled chooser would also meet,
    // showing an error box with no file in it.
    if (chosen.isEmpty())
    {
        finished();
        return;
    }

    if (path.isEmpty())
    {
        juce::StringArray paths;

        for (const auto& file : chosen)
            paths.add (file.getFullPathName());

        PlaylistFile::noticePresenter ("Error reading playlist", paths.joinIntoString ("\n") + "\n\n" + PlaylistFile::extensionRule,
                                       playlist);
        finished();
        return;
    }

    // With no rows, adding and replacing come to the same thing, so the question is skipped.
    if (playlist.getNumRows() == 0)
    {
        loadAndFinish (path, false);
        return;
    }

    // The deck owns this object and the playlist alike: while the playlist lives, so does this.
    juce::Component::SafePointer<PlaylistComponent> safePlaylist (&playlist);

    // This call may return before the answer comes, so the path is captured by value. Answer 1
    // loads with replace false, 2 with replace true, and any other loads nothing.
    PlaylistFile::addOrReplacePresenter (playlist, [this, safePlaylist, path] (int answer)
    {
        if (safePlaylist == nullptr)
            return;

        // Cancelled, the deck still takes back the keyboard focus that the chooser took.
        if (answer != 1 && answer != 2)
            finished();
        else
            loadAndFinish (path, answer == 2);
    });
}

void PlaylistFileDialogs::savePlaylistAs (const juce::File& chosen)
{
    // A cancelled save chooser gives an empty file. It is caught before the extension is added,
    // which would otherwise make a name out of nothing.
    if (chosen.getFullPathName().isEmpty())
    {
        finished();
        return;
    }

    const auto target = PlaylistFile::withPlaylistExtension (chosen);

    // The dialog asked about the name as typed, not about the one the extension makes.
    if (target != chosen && target.existsAsFile())
    {
        // Typing "set" when "set.xml" exists leads here; typing "set.xml" does not, since the
        // chooser has already asked about that very name.
        juce::Component::SafePointer<PlaylistComponent> safePlaylist (&playlist);

        PlaylistFile::overwritePresenter (playlist, target, [this, safePlaylist, target] (bool overwrite)
        {
            if (safePlaylist == nullptr)
                return;

            if (overwrite)
                playlist.savePlaylist (target);

            // Runs for both answers, so declining saves nothing but still ends the dialog.
            finished();
        });
        return;
    }

    playlist.savePlaylist (target);
    finished();
}

void PlaylistFileDialogs::loadAndFinish (const juce::String& path, bool replace)
{
    // Auto-Play is read when the rows arrive, after any question was answered.
    const bool autoPlay = intake.isAutoPlayOn != nullptr && intake.isAutoPlayOn();
    playlist.loadPlaylistFile (path, replace, autoPlay);
    finished();
}

void PlaylistFileDialogs::finished()
{
    // The hook is optional; without one, ending a dialog does nothing more.
    if (intake.onDialogFinished)
        intake.onDialogFinished();
}
} // namespace Quorvin
