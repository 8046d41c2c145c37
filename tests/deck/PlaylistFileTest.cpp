/*
 * Exercises saving, reading and loading of XML playlists, from the functions that build and parse
 * a document up to the deck's real open and save dialogs. Most tests fill a playlist through the
 * fixture, put a list file into the fixture's folder, load it and then compare the row names, the
 * current row and the notices collected on the way. Lists come either from the code under test or
 * from the text helpers below, which can also produce input no save would write. Work that ends
 * later, such as reading row details or showing a dialog, is awaited by pumping messages before
 * its result is checked.
 */
#include "deck/PlaylistFile.h"
#include "deck/PlaylistTestFixture.h"

#include "app/OutsideText.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Quorvin;
using QuorvinTest::PlaylistTestFixture;

namespace
{
// Wraps the given entries in the root element, one to a line. They are raw markup rather than bare
// paths, so a caller can mix in a TRACK without a path or an element with another tag.
juce::String trackList (const juce::StringArray& paths)
{
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PLAYLIST_DATA>\n");

    for (const auto& path : paths)
        text << path << "\n";

    return text + "</PLAYLIST_DATA>\n";
}

// Nothing is escaped here: an id or path with a quote, an ampersand or an angle bracket would
// break the document. Tests that need such paths go through createElement and write instead.
juce::String track (const juce::String& id, const juce::String& path)
{
    return "<TRACK ID=\"" + id + "\" Path=\"" + path + "\"/>";
}

// A playlist with the deck's dialogs on it; `focus` counts the times the deck took the focus back.
struct DialogFixture : public PlaylistTestFixture
{
    // The callback holds this, so a copy of the fixture would go on counting into the first
    // object; the tests keep it as a local and use it in place.
    DialogFixture() { intake.onDialogFinished = [this] { ++focus; }; }

    // Must stand before the dialogs, which are constructed from it. Members go in reverse order,
    // so the dialogs are destroyed first, while the intake and the base fixture's playlist still
    // exist.
    DeckFileIntake intake { *playlist, *playlist, formatManager };
    PlaylistFileDialogs dialogs { intake, *playlist };
    int focus = 0;
};

// Depth-first search for the first descendant of the wanted type that satisfies the predicate; an
// empty predicate accepts the first one found. The parent itself is not tested, and a child is
// tried before its own children. Returns nullptr when nothing fits, and the component found stays
// owned by its tree.
template <typename Type>
Type* findDescendant (juce::Component& parent, const std::function<bool (Type&)>& matches = {})
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<Type*> (child); found != nullptr && (! matches || matches (*found)))
            return found;

        if (auto* found = findDescendant<Type> (*child, matches))
            return found;
    }

    return nullptr;
}

// Types a name into the open or save dialog of that title, in the given folder, and presses the
// dialog's Open or Save button, as the user would.
bool chooseInDialog (const juce::String& title, const juce::File& folder, const juce::String& name)
{
    juce::FileChooserDialogBox* box = nullptr;
    // The result of the wait is dropped because the same condition is tested right after it. A
    // timeout leaves box null or on a dialog with another title, and both end in false before the
    // searches below use it.
    QuorvinTest::pumpUntil ([&]
    {
        // JUCE's own chooser is a component and so turns up as the current modal one; the cast
        // gives null for a modal component of another kind.
        box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
        return box != nullptr && box->getName() == title;
    }, 2000);

    if (box == nullptr || box->getName() != title)
        return false;

    auto* browser = findDescendant<juce::FileBrowserComponent> (*box);
    browser->setRoot (folder);
    browser->setFileName (name);
    // The button is recognised by its text, which is compared with the browser's own action verb,
    // so one helper serves both the open and the save dialog.
    auto* button = findDescendant<juce::TextButton> (*box, [&] (juce::TextButton& b) { return b.getButtonText() == browser->getActionVerb(); });

    // The name reaches the dialog through an asynchronous change message.
    if (button == nullptr || ! QuorvinTest::pumpUntil ([&] { return button->isEnabled(); }, 2000))
        return false;

    // JUCE posts this click instead of running it here, so the dialog has not reacted yet on
    // return. Callers go on pumping until they see its effect.
    button->triggerClick();
    return true;
}

// Lists names that start with a dot directly in the folder, without looking into subfolders. The
// save tests use it to detect a temporary file left behind; one without a leading dot would not be
// seen.
juce::StringArray hiddenFilesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFiles))
        names.add (entry.getFile().getFileName());

    return names;
}
} // namespace

TEST (PlaylistFile, SavedDocumentListsTheRowsInOrderWithCrlfLineEnds)
{
    PlaylistTestFixture f;
    const auto files = f.makeFiles ("abc");
    f.playlist->addFiles (files, false, true, -1);

    const auto target = f.folder.get().getChildFile ("list.xml");
    // 31 characters 200 times make 6200, far more than the three-row document, so a save that
    // wrote over the old text without cutting it off would leave the word "older" in the file.
    target.replaceWithText (juce::String::repeatedString ("an older, much longer playlist\n", 200));
    ASSERT_TRUE (f.playlist->savePlaylist (target).wasOk());

    const auto text = target.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PLAYLIST_DATA>\r\n"));
    EXPECT_FALSE (text.contains ("older"));
    // With the CRLF pairs taken out, a line feed still found would be one that had no carriage
    // return before it; -1 means there is none.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1);   // every line ends in CRLF

    const auto root = juce::parseXML (text);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "PLAYLIST_DATA");
    EXPECT_EQ (root->getNumAttributes(), 0);
    ASSERT_EQ (root->getNumChildElements(), 3);

    // The ID is the row's index counted from 0, so rows a, b and c carry 0, 1 and 2. The attribute
    // order is checked too, ID before Path.
    for (int i = 0; i < 3; ++i)
    {
        const auto* child = root->getChildElement (i);
        EXPECT_EQ (child->getTagName(), "TRACK");
        ASSERT_EQ (child->getNumAttributes(), 2);
        EXPECT_EQ (child->getAttributeName (0), "ID");
        EXPECT_EQ (child->getAttributeValue (0), juce::String (i));
        EXPECT_EQ (child->getAttributeName (1), "Path");
        EXPECT_EQ (child->getAttributeValue (1), files[i].getFullPathName());
    }

    EXPECT_TRUE (hiddenFilesIn (f.folder.get()).isEmpty());   // no temporary file left beside it
    EXPECT_TRUE (f.notices.empty());

    // What was saved loads back into a fresh playlist, row for row.
    PlaylistTestFixture g;
    EXPECT_TRUE (g.playlist->loadPlaylistFile (target.getFullPathName(), false, false).wasOk());
    EXPECT_EQ (g.names(), "abc");
}

// The element is null while there are no rows and otherwise matches them as they stand, with the
// IDs numbered afresh: deleting b from abc moves c from row 2 to row 1, and its ID becomes 1.
TEST (PlaylistFile, TheCachedElementFollowsTheRows)
{
    PlaylistTestFixture f;
    EXPECT_EQ (f.playlist->getPlaylistXml(), nullptr);

    f.playlist->addFiles (f.makeFiles ("abc"), false, true, -1);
    f.select ({ 1 });
    f.playlist->deleteKeyPressed (1);

    const auto element = f.playlist->getPlaylistXml();
    ASSERT_NE (element, nullptr);
    ASSERT_EQ (element->getNumChildElements(), 2);
    EXPECT_TRUE (element->getChildElement (1)->getStringAttribute ("Path").endsWith ("c.wav"));
    EXPECT_EQ (element->getChildElement (1)->getStringAttribute ("ID"), "1");

    f.playlist->clearPlaylist();
    EXPECT_EQ (f.playlist->getPlaylistXml(), nullptr);

    // An empty playlist still saves, as an empty list.
    const auto target = f.folder.get().getChildFile ("empty.xml");
    ASSERT_TRUE (f.playlist->savePlaylist (target).wasOk());
    const auto root = juce::parseXML (target);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "PLAYLIST_DATA");
    EXPECT_EQ (root->getNumChildElements(), 0);
}

// Two targets fail for different reasons: one lies in a folder that does not exist, the other is
// itself a directory. Either way the save returns a failure, raises one notice with the full path,
// and leaves no dot file in the fixture's folder.
TEST (PlaylistFile, AFailedSaveIsReportedAndLeavesTheOldFile)
{
    PlaylistTestFixture f;
    f.playlist->addFiles (f.makeFiles ("ab"), false, true, -1);

    const auto folderTarget = f.folder.get().getChildFile ("taken.xml");
    folderTarget.createDirectory();
    // The file inside shows up a save that clears its target away first, since it would vanish
    // along with the directory.
    folderTarget.getChildFile ("inside.txt").replaceWithText ("keep me");

    const juce::File targets[] = { f.folder.get().getChildFile ("no such folder/list.xml"), folderTarget };

    for (const auto& target : targets)
    {
        SCOPED_TRACE (target.getFullPathName());
        // Emptied per target, so that the single notice expected below belongs to this save.
        f.notices.clear();
        EXPECT_TRUE (f.playlist->savePlaylist (target).failed());
        ASSERT_EQ (f.notices.size(), 1u);
        EXPECT_EQ (f.notices[0].title, "Error saving playlist");
        EXPECT_TRUE (f.notices[0].message.contains (target.getFullPathName()));
    }

    EXPECT_EQ (folderTarget.getChildFile ("inside.txt").loadFileAsString(), "keep me");
    EXPECT_TRUE (hiddenFilesIn (f.folder.get()).isEmpty());
}

// Six entries give three rows, c, a and b, in the order they are listed: the IDs play no part and
// neither does the tag, as the SONG entry is loaded like a TRACK. The other three share one
// notice.
TEST (PlaylistFile, ListedPathsLoadInDocumentOrderAndTheMissingAreReportedOnce)
{
    PlaylistTestFixture f;
    const auto files = f.makeFiles ("abc");
    const auto missing = f.folder.get().getChildFile ("gone.wav").getFullPathName();

    // IDs out of order and twice, another tag with a path, no path, a relative path, a gone file.
    const auto list = f.folder.get().getChildFile ("list.xml");
    list.replaceWithText (trackList ({ track ("2", files[2].getFullPathName()),
                                       track ("0", files[0].getFullPathName()),
                                       "<TRACK ID=\"1\"/>",
                                       "<SONG Path=\"" + files[1].getFullPathName() + "\"/>",
                                       track ("0", "relative/a.wav"),
                                       track ("4", missing) }));

    EXPECT_TRUE (f.playlist->loadPlaylistFile (list.getFullPathName(), false, false).wasOk());
    EXPECT_EQ (f.names(), "cab");
    EXPECT_EQ (f.playlist->getCurrentTrack(), nullptr);

    ASSERT_EQ (f.notices.size(), 1u);
    EXPECT_EQ (f.notices[0].title, "File(s) not found");
    // The heading is followed by two line ends and each path by one. The third in a row belongs to
    // the entry without a path, which is listed as an empty line; the relative path appears as the
    // list spells it.
    EXPECT_EQ (f.notices[0].message, "Couldn't locate these files:\r\n\r\n\r\nrelative/a.wav\r\n" + missing + "\r\n");
    // Files that cannot be found go into notices; this second collection is for files that exist
    // but cannot be used as audio.
    EXPECT_TRUE (f.fileReports.empty());
}

// Each case starts from abcdef with b current and rows 2 and 5 selected, then loads x and y. The
// selection decides the place when adding and has no influence when replacing, and a current row
// that is replaced sends no deletion message.
TEST (PlaylistFile, AddingGoesAfterTheLastSelectedRowAndReplacingKeepsThePlayerUntold)
{
    struct Case
    {
        bool replace;
        bool selectFirstNew;
        const char* expectedOrder;
        const char* expectedCurrent;
        // 0 or 1 here and in the next field: whether the message was logged, not how often.
        int expectedDeletedMessages;
        int expectedSelectedMessages;
    };

    const Case cases[] = {
        { false, false, "abcdefxy", "b", 0, 0 },   // after row 5, the last selected
        { false, true, "abcdefxy", "x", 0, 1 },
        { true, false, "xy", "none", 0, 0 },       // the current row goes without a word
        { true, true, "xy", "x", 0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expectedOrder + juce::String (c.replace ? " replace" : " add"));
        PlaylistTestFixture f;
        f.playlist->addFiles (f.makeFiles ("abcdef"), false, true, -1);
        f.playlist->selectTrack (1);
        f.select ({ 2, 5 });
        // Setting up sends messages of its own, for instance for making b current. They are
        // delivered first and then discarded; clearing without draining would let a late one count
        // as an effect of the load.
        QuorvinTest::drainPostedMessages();
        f.log.messages.clear();

        // Builds the document in memory, so this test covers placing the rows without reading any
        // file.
        const auto element = PlaylistFile::createElement ({ f.makeFiles ("x")[0].getFullPathName(),
                                                            f.makeFiles ("y")[0].getFullPathName() });
        f.playlist->loadPlaylistXml (*element, c.replace, c.selectFirstNew);
        QuorvinTest::drainPostedMessages();

        EXPECT_EQ (f.names(), juce::String (c.expectedOrder));
        EXPECT_EQ (f.currentName(), juce::String (c.expectedCurrent));
        EXPECT_EQ (f.log.messages.indexOf ("Current Track Deleted") >= 0 ? 1 : 0, c.expectedDeletedMessages);
        EXPECT_EQ (f.log.messages.indexOf ("New Track Selected") >= 0 ? 1 : 0, c.expectedSelectedMessages);
        EXPECT_TRUE (f.notices.empty());
    }
}

// A Replace that would add nothing leaves the rows, their current row and the cached element as they were.
TEST (PlaylistFile, ReplacingWithOnlyMissingFilesKeepsTheRowsAndSaysWhy)
{
    PlaylistTestFixture f;
    f.playlist->addFiles (f.makeFiles ("ab"), false, true, -1);
    // Rows found unreadable are dropped once their details are in, so the rows have to be settled
    // before the snapshot below is taken for comparison.
    QuorvinTest::waitForRowDetails (*f.playlist);
    f.playlist->selectTrack (1);
    const auto before = f.playlist->getPlaylistXml()->toString();

    // One path leads nowhere and the other is empty, so there is no row to put in place of the old
    // ones. Both flags are on in the call that follows, yet b has to remain the current row.
    const auto element = PlaylistFile::createElement ({ "/no/such/file.wav", "" });
    f.playlist->loadPlaylistXml (*element, true, true);
    QuorvinTest::waitForRowDetails (*f.playlist);

    EXPECT_EQ (f.names(), "ab");
    EXPECT_EQ (f.currentName(), "b");
    ASSERT_NE (f.playlist->getPlaylistXml(), nullptr);
    EXPECT_EQ (f.playlist->getPlaylistXml()->toString(), before);
    ASSERT_EQ (f.notices.size(), 1u);
    EXPECT_EQ (f.notices[0].title, "File(s) not found");
}

// Files that exist but turn out unreadable add nothing either: once they are read the rows that
// were replaced come back, with their current row, and the unreadable files are reported.
TEST (PlaylistFile, ReplacingWithOnlyUnreadableFilesBringsTheRowsBack)
{
    PlaylistTestFixture f;
    f.playlist->addFiles (f.makeFiles ("abc"), false, true, -1);
    QuorvinTest::waitForRowDetails (*f.playlist);
    f.playlist->selectTrack (1);
    f.drainMessages();
    const auto before = f.playlist->getPlaylistXml()->toString();
    // Taken after draining, so that late messages of the setup are already counted and the later
    // comparison concerns the Replace alone.
    const auto messagesBefore = f.log.messages.size();

    const auto broken = f.folder.get().getChildFile ("broken.wav");
    // Plain text under an audio file's name: the file exists and therefore passes the search for
    // missing files, and fails when its audio is read.
    ASSERT_TRUE (broken.replaceWithText ("no audio here"));
    const auto element = PlaylistFile::createElement ({ broken.getFullPathName(), "/no/such/file.wav" });
    f.playlist->loadPlaylistXml (*element, true, true);
    f.drainMessages();

    EXPECT_EQ (f.names(), "abc");
    EXPECT_EQ (f.currentName(), "b");
    ASSERT_NE (f.playlist->getPlaylistXml(), nullptr);
    EXPECT_EQ (f.playlist->getPlaylistXml()->toString(), before);
    EXPECT_EQ (f.log.messages.size(), messagesBefore);   // neither deleted nor newly selected
    ASSERT_EQ (f.notices.size(), 1u);
    EXPECT_EQ (f.notices[0].title, "File(s) not found");
    ASSERT_EQ (f.fileReports.size(), 1u);
    EXPECT_TRUE (f.fileReports[0].message.startsWith ("1 file you selected could not be read."));

    // A Replace that finds one readable file replaces as before.
    const auto mixed = PlaylistFile::createElement ({ broken.getFullPathName(), f.makeFiles ("z")[0].getFullPathName() });
    // Selecting the first new row is off here, so once the broken row has gone, z stands alone and
    // nothing is current.
    f.playlist->loadPlaylistXml (*mixed, true, false);
    f.drainMessages();
    EXPECT_EQ (f.names(), "z");
    EXPECT_EQ (f.currentName(), "none");
}

// A relative path is taken from the playlist file's own folder, wherever the program was started.
TEST (PlaylistFile, RelativePathsAreFoundBesideThePlaylistFile)
{
    PlaylistTestFixture f;
    const auto beside = f.makeFiles ("a");
    const auto below = f.makeFiles ("b", "sub");
    const auto list = f.folder.get().getChildFile ("list.xml");
    list.replaceWithText (trackList ({ track ("0", "a.wav"), track ("1", "sub/b.wav"), track ("2", "sub/gone.wav") }));

    const auto elsewhere = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // The working directory is moved to the system's temporary folder, so that a path resolved
    // against it, not against the list, would miss the files. It belongs to the whole process and
    // is therefore put back before the checks, where a failing ASSERT leaves the test at once.
    ASSERT_TRUE (elsewhere.setAsCurrentWorkingDirectory());
    EXPECT_TRUE (f.playlist->loadPlaylistFile (list.getFullPathName(), false, false).wasOk());
    QuorvinTest::waitForRowDetails (*f.playlist);
    previous.setAsCurrentWorkingDirectory();

    ASSERT_EQ (f.playlist->getRows().size(), 2u);
    EXPECT_EQ (f.playlist->getRows()[0].file, beside[0]);
    EXPECT_EQ (f.playlist->getRows()[1].file, below[0]);
    ASSERT_EQ (f.notices.size(), 1u);
    // The entry is reported as the list spells it, not as the full path it was looked up under.
    EXPECT_EQ (f.notices[0].message, "Couldn't locate these files:\r\n\r\nsub/gone.wav\r\n");
}

// The literals fix the limit at 40: of 45 paths, numbers 0 to 39 are listed and the last line
// counts the remaining 5. Changing the limit means changing these names as well.
TEST (PlaylistFile, ALongMissingListIsCutSoTheBoxFitsTheScreen)
{
    juce::StringArray missing;

    for (int i = 0; i < PlaylistFile::maximumListedMissingPaths + 5; ++i)
        missing.add ("/gone/" + juce::String (i) + ".wav");

    const auto message = PlaylistFile::makeMissingFilesMessage (missing);
    EXPECT_TRUE (message.contains ("/gone/39.wav\r\n"));
    EXPECT_FALSE (message.contains ("/gone/40.wav"));
    EXPECT_TRUE (message.endsWith ("\r\n... and 5 more\r\n"));
}

// Each load asks to replace the rows and to select the first new one, the combination that would
// alter most if a bad file got through. It must fail, leave ab in place and raise exactly one
// notice that holds the expected reason.
TEST (PlaylistFile, BadFilesAreReportedAndChangeNoRow)
{
    PlaylistTestFixture f;
    f.playlist->addFiles (f.makeFiles ("ab"), false, true, -1);
    // A real audio file, so that a case listing it fails for the reason given and not because its
    // track is missing.
    const auto wav = f.makeFiles ("c")[0].getFullPathName();
    const auto folder = f.folder.get();

    const auto write = [&] (const juce::String& name, const juce::String& text)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithText (text);
        return file.getFullPathName();
    };

    // One level past the limit, with as many end tags as start tags, so depth is the one thing to
    // object to.
    const auto deep = juce::String::repeatedString ("<a>", PlaylistFile::maximumNesting + 1)
                    + juce::String::repeatedString ("</a>", PlaylistFile::maximumNesting + 1);
    // The entity stands for the path of a file that exists, so the list would load if the
    // declaration were accepted and the reference expanded.
    const auto entities = "<?xml version=\"1.0\"?>\n<!DOCTYPE PLAYLIST_DATA [<!ENTITY p \"" + wav + "\">]>\n"
                          "<PLAYLIST_DATA><TRACK ID=\"0\" Path=\"&p;\"/></PLAYLIST_DATA>";

    // A good list followed by as many blanks as the size limit, which puts the file over it by the
    // length of the list. XML allows white space after the root element, so apart from its size
    // the document is in order.
    const auto large = folder.getChildFile ("large.xml");
    {
        // The enclosing braces end the stream's life here, which flushes what it still buffers
        // before the loop below loads the file.
        juce::FileOutputStream out (large);
        out << trackList ({ track ("0", wav) });
        out.writeRepeatedByte (' ', (size_t) PlaylistFile::maximumFileSize);
    }

    struct Case
    {
        juce::String path;
        // A piece of the expected message, searched for in the notice; the rest of the wording is
        // left open.
        const char* reason;
    };

    // The first two files hold a good list and fail by name, one for its capitals and one for what
    // follows ".xml". A relative path and an empty one are answered like a file that is absent.
    const Case cases[] = {
        { write ("LIST.XML", trackList ({ track ("0", wav) })), "in lower case" },
        { write ("list.xml.txt", trackList ({ track ("0", wav) })), "in lower case" },
        { folder.getChildFile ("absent.xml").getFullPathName(), "does not exist" },
        { "relative/list.xml", "does not exist" },
        { "", "does not exist" },
        { write ("broken.xml", "<PLAYLIST_DATA><TRACK"), "not valid XML" },
        { write ("entities.xml", entities), "document type declaration" },
        { write ("deep.xml", deep), "nested too deeply" },
        // End tags inside a comment must not hide depth from the count.
        { write ("hidden-depth.xml", "<PLAYLIST_DATA><!-- " + juce::String::repeatedString ("</a>", 100) + " -->" + deep + "</PLAYLIST_DATA>"),
          "nested too deeply" },
        // The framework's parser never returns from an instruction followed by text inside an element.
        { write ("instruction.xml", "<PLAYLIST_DATA><TRACK ID=\"0\" Path=\"" + wav + "\"/>a<?p?>b</PLAYLIST_DATA>"),
          "processing instruction" },
        { write ("reference.xml", "<PLAYLIST_DATA><TRACK ID=\"0\" Path=\"&x\"/></PLAYLIST_DATA>"), "reference" },
        { large.getFullPathName(), "too large" },
        // Well-formed XML of another program: replacing with it would only empty the table.
        { write ("settings.xml", "<settings><option name=\"a\" value=\"1\"/><option name=\"b\"/></settings>"), "lists no tracks" },
        { write ("empty.xml", "<layout/>"), "lists no tracks" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        f.notices.clear();

        EXPECT_TRUE (f.playlist->loadPlaylistFile (c.path, true, true).failed());
        EXPECT_EQ (f.names(), "ab");
        ASSERT_EQ (f.notices.size(), 1u);
        EXPECT_EQ (f.notices[0].title, "Error reading playlist");
        EXPECT_TRUE (f.notices[0].message.contains (c.reason)) << f.notices[0].message;
    }

    // The folder case: a directory named like a playlist.
    folder.getChildFile ("dir.xml").createDirectory();
    // The loop's last notice has to go first, or the count below would be two.
    f.notices.clear();
    EXPECT_TRUE (f.playlist->loadPlaylistFile (folder.getChildFile ("dir.xml").getFullPathName(), true, false).failed());
    EXPECT_EQ (f.names(), "ab");
    EXPECT_EQ (f.notices.size(), 1u);
}

// Enters where the chooser has already returned its files, so no dialog is shown. The
// add-or-replace question stays open in the fixture until the test answers it, and an empty
// playlist must not raise it.
TEST (PlaylistFile, TheOpenDialogAsksAddOrReplaceOnlyWhenThereAreRows)
{
    struct Case
    {
        const char* existing;
        // 0 cancels, 1 adds after the last selected row, and 2 replaces.
        int answer;               // -1: no question expected
        const char* expectedOrder;
        int expectedFocus;
    };

    const Case cases[] = {
        { "", -1, "xy", 1 },
        { "ab", 0, "ab", 1 },     // Cancel changes nothing; the deck takes back the focus the chooser had
        { "ab", 1, "axyb", 1 },   // after row 0, selected when it came
        { "ab", 2, "xy", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.answer);
        DialogFixture f;
        f.intake.isAutoPlayOn = [] { return true; };

        if (juce::String (c.existing).isNotEmpty())
            f.playlist->addFiles (f.makeFiles (c.existing), false, true, -1);

        const auto list = f.folder.get().getChildFile ("list.xml");
        // Creates the files without adding them, so that the paths in the list exist.
        f.makeFiles ("xy");
        ASSERT_TRUE (PlaylistFile::write (list, *PlaylistFile::createElement ({ f.folder.get().getChildFile ("x.wav").getFullPathName(),
                                                                               f.folder.get().getChildFile ("y.wav").getFullPathName() }))
                         .wasOk());

        f.dialogs.openPlaylistFile ({ list });

        if (c.answer >= 0)
        {
            ASSERT_EQ (f.questions, 1);
            f.pendingAnswer (c.answer);
        }
        else
        {
            EXPECT_EQ (f.questions, 0);
        }

        QuorvinTest::waitForRowDetails (*f.playlist);
        EXPECT_EQ (f.names(), juce::String (c.expectedOrder));
        EXPECT_EQ (f.focus, c.expectedFocus);

        // After a cancel the current row is left out of the check, since nothing new was loaded.
        if (c.answer != 0)
        {
            EXPECT_EQ (f.currentName(), "x");   // Auto-Play on: the first new row is loaded
        }
    }
}

// Goes through the outcomes of a chooser by number of files: none is a plain cancel, one is tried
// as a playlist whatever its name, and more than one is turned away with a warning before any is
// read.
TEST (PlaylistFile, TheOpenDialogTakesOnePlaylistAndRefusesSeveralFiles)
{
    DialogFixture f;

    const auto list = f.folder.get().getChildFile ("LIST.XML");
    list.replaceWithText (trackList ({ track ("0", f.makeFiles ("a")[0].getFullPathName()) }));
    const auto wav = f.makeFiles ("b")[0];

    struct Case
    {
        juce::Array<juce::File> chosen;
        int expectedFocus;
        const char* expectedTitle;   // nullptr: no notice
    };

    const Case cases[] = {
        { {}, 1, nullptr },
        { { wav }, 1, "Error reading playlist" },   // not a playlist, and the user told so
        { { wav, list }, 0, "Warning!" },           // several files: refused, focus left alone
        { { list }, 1, "Error reading playlist" },  // taken as a playlist, but only ".xml" loads
    };

    for (const auto& c : cases)
    {
        // One fixture serves all four cases, so what the previous one left has to be cleared. The
        // rows need no reset, as none of the cases adds any.
        f.focus = 0;
        f.notices.clear();
        f.dialogs.openPlaylistFile (c.chosen);

        EXPECT_EQ (f.focus, c.expectedFocus);
        EXPECT_EQ (f.playlist->getNumRows(), 0);
        ASSERT_EQ (f.notices.size(), c.expectedTitle != nullptr ? 1u : 0u);

        if (c.expectedTitle != nullptr)
        {
            EXPECT_EQ (f.notices[0].title, juce::String (c.expectedTitle));
        }
    }

    // Reads the notice left by the last case, so the single LIST.XML has to stay at the end of the
    // table. The condition avoids indexing an empty list.
    EXPECT_EQ (f.notices.empty() ? juce::String() : f.notices[0].message,
               list.getFullPathName() + "\n\nOnly files whose names end in \".xml\", in lower case, are opened as playlists.");
}

// Through the deck's real dialogs: a name typed without an extension is saved with ".xml" and the
// open dialog reads it back; the extension never overwrites a file unasked; a chosen file that is
// not a playlist is reported.
TEST (PlaylistFile, ABareNameIsSavedAsAPlaylistThatOpensAgain)
{
    DialogFixture f;
    const auto& folder = f.folder.get();
    f.playlist->addFiles (f.makeFiles ("ab"), false, true, -1);
    const auto written = folder.getChildFile ("deck2_list.xml");

    f.dialogs.saveButtonClicked();
    ASSERT_TRUE (chooseInDialog ("Choose a playlist file name and location", folder, "deck2_list"));
    // The focus count rises when a dialog is done with, so it doubles as the signal to go on: 1
    // after this save and 2 after the open that follows.
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return f.focus == 1; }, 2000));
    EXPECT_TRUE (written.existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("deck2_list").exists());

    // With rows present the open would stop at the add-or-replace question, so they are cleared
    // first; getting ab back then also proves that the file was read.
    f.playlist->clearPlaylist();
    f.dialogs.openPlaylist();
    ASSERT_TRUE (chooseInDialog ("Select a Belmaro playlist .xml file", folder, written.getFileName()));
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return f.focus == 2; }, 2000));
    EXPECT_EQ (f.names(), "ab");
    EXPECT_TRUE (f.notices.empty());

    // The bare name again: the file it is saved to exists, so the user is asked first.
    f.playlist->addFiles (f.makeFiles ("c"), false, true, -1);
    const auto before = written.loadFileAsString();

    // Declines first and agrees second. The other way round, the file would already hold the new
    // rows when the declined save compares it with its old content.
    for (const bool overwrite : { false, true })
    {
        f.overwriteQuestions.clear();
        f.dialogs.saveButtonClicked();
        ASSERT_TRUE (chooseInDialog ("Choose a playlist file name and location", folder, "deck2_list"));
        ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return ! f.overwriteQuestions.isEmpty(); }, 2000));
        EXPECT_EQ (f.overwriteQuestions, juce::StringArray (written.getFullPathName()));
        // Compared while the question is still open: in the first round nothing may have been
        // written yet, and in the second the text also shows that declining left the file alone.
        EXPECT_EQ (written.loadFileAsString(), before);
        f.pendingOverwrite (overwrite);
    }

    // Rows a, b and c: the save that was agreed to replaced the two-track file.
    EXPECT_EQ (juce::parseXML (written)->getNumChildElements(), 3);
    EXPECT_FALSE (folder.getChildFile ("deck2_list").exists());

    // A file left without an extension by an older save is refused, and the user told why.
    const auto bare = folder.getChildFile ("old_list");
    // A copy of a good playlist, so the name is the sole ground for refusing it.
    ASSERT_TRUE (written.copyFileTo (bare));
    f.dialogs.openPlaylist();
    ASSERT_TRUE (chooseInDialog ("Select a Belmaro playlist .xml file", folder, "old_list"));
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return ! f.notices.empty(); }, 2000));
    EXPECT_EQ (f.notices[0].title, "Error reading playlist");
    EXPECT_EQ (f.notices[0].message,
               bare.getFullPathName() + "\n\nOnly files whose names end in \".xml\", in lower case, are opened as playlists.");
    // The table holds abc, so an accepted file would have led to the add-or-replace question. A
    // count of 0 shows that the name is judged before the user is asked.
    EXPECT_EQ (f.questions, 0);
    EXPECT_EQ (f.names(), "abc");
}

TEST (PlaylistFile, OpenAndSaveShareTheDecksOneChooser)
{
    DialogFixture f;

    const auto openDialogs = [] { return QuorvinTest::openFileChooserTitles(); };

    f.dialogs.openPlaylist();
    EXPECT_TRUE (QuorvinTest::pumpUntil ([&] { return openDialogs().contains ("Select a Belmaro playlist .xml file"); }, 2000));

    f.dialogs.saveButtonClicked();   // replaces the open dialog
    QuorvinTest::pumpUntil ([&] { return openDialogs().contains ("Choose a playlist file name and location"); }, 2000);
    // Gives the replaced dialog time to go. The comparison below demands exactly one title, so it
    // would fail if the open dialog were still showing beside the save dialog.
    QuorvinTest::drainPostedMessages();
    EXPECT_EQ (openDialogs(), juce::StringArray ("Choose a playlist file name and location"));

    auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (box, nullptr);
    // JUCE takes 0 as a cancelled dialog: the deck gets the focus back, and giving up is not
    // reported as an error.
    box->exitModalState (0);
    EXPECT_TRUE (QuorvinTest::pumpUntil ([&] { return f.focus == 1; }, 2000));
    EXPECT_TRUE (f.notices.empty());
}

TEST (PlaylistFile, BytesThatAreNotUtf8BecomeValidText)
{
    QuorvinTest::TemporaryFolder folder;
    const auto file = folder.get().getChildFile ("list.xml");

    // An overlong zero passes the framework's own check, then overruns the strings made of it.
    const char bytes[] = "<PLAYLIST_DATA><TRACK ID=\"0\" Path=\"/gone/\xc0\x80x.wav\"/></PLAYLIST_DATA>";
    // The size less one leaves out the zero that ends the string literal, which is not part of the
    // document.
    ASSERT_TRUE (file.replaceWithData (bytes, sizeof (bytes) - 1));

    std::unique_ptr<juce::XmlElement> element;
    ASSERT_TRUE (PlaylistFile::read (file, element).wasOk());
    const auto listed = PlaylistFile::listPaths (*element);
    // No such file exists, so the path comes back in the missing list, where the text made from
    // the bad bytes can be examined.
    ASSERT_EQ (listed.missing.size(), 1);
    EXPECT_TRUE (QuorvinTest::holdsValidUtf8 (listed.missing[0]));
}

TEST (PlaylistFile, DeepNestingIsRefusedOnASmallStack)
{
    // The reply's opening, up to where its own run of "<a>" begins, misled a text check.
    const auto reply = QuorvinTest::corpusFile ("update_reply/update-reply-deep.xml");
    // The first 824 bytes of the sample are copied below, so it has to be longer than that.
    ASSERT_GT (reply.getSize(), 824u);
    const auto opening = "<PLAYLIST_DATA>" + juce::String::repeatedString ("<a>", 100000);

    struct Case { const char* name; juce::String text; const char* reason; };
    // The first text leaves its tags open and fails as XML; the second closes them all, which
    // leaves depth as the reason.
    const Case cases[] = {
        { "opened like a reply that misled a text check",
          OutsideText::fromBytes (reply.getData(), 824) + juce::String::repeatedString ("<a>", 100000), "not valid XML" },
        { "well-formed", opening + juce::String::repeatedString ("</a>", 100000) + "</PLAYLIST_DATA>", "nested too deeply" },
    };

    for (const auto& c : cases)
    {
        // juce::Result cannot be default-constructed. Starting from ok means that a failure seen
        // below has to come from the parse.
        juce::Result result = juce::Result::ok();
        std::unique_ptr<juce::XmlElement> element;
        // 256 KiB shared among 100000 levels is less than three bytes a level, so a parser that
        // called itself once per level would overrun this stack long before reaching the end.
        ASSERT_TRUE (QuorvinTest::runOnStack (256 * 1024, [&] { result = PlaylistFile::parse (c.text, element); }));
        EXPECT_TRUE (result.failed()) << c.name;
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << c.name << ": " << result.getErrorMessage();
        EXPECT_EQ (element, nullptr);
    }
}

TEST (PlaylistFile, AWrittenPlaylistReadsBackAsWritten)
{
    // Any character a file name may hold, controls included, which the framework writes as references.
    juce::StringArray paths;
    // XML turns a raw tab or line break inside an attribute into a space on reading, so these come
    // back unchanged only if they were written as references.
    paths.add (juce::String ("/m/a\tb\nc\rd&<>\"'.wav"));
    paths.add ("/m/" + juce::String::charToString (1) + juce::String::charToString (0x1b) + "x.wav");
    // Sequences of two, three and four bytes. The explicit pointer type is needed because a
    // juce::String made straight from a char literal expects plain ASCII.
    paths.add (juce::String (juce::CharPointer_UTF8 ("/m/caf\xc3\xa9 \xee\x80\x80 \xf0\x9f\x8e\xb5.flac")));

    QuorvinTest::TemporaryFolder folder;
    const auto target = folder.get().getChildFile ("list.xml");
    const auto element = PlaylistFile::createElement (paths);
    ASSERT_TRUE (PlaylistFile::write (target, *element).wasOk());

    std::unique_ptr<juce::XmlElement> read;
    ASSERT_TRUE (PlaylistFile::read (target, read).wasOk());
    // With false the order of the attributes has to agree as well.
    EXPECT_TRUE (read->isEquivalentTo (element.get(), false)) << read->toString();
}

// Reading /dev/zero would not come to an end, and opening a pipe that has no writer blocks, so the
// kind of file has to be settled before any content is read. The link also shows that what it
// points to counts, not the link itself.
TEST (PlaylistFile, OnlyARegularFileIsRead)
{
    QuorvinTest::TemporaryFolder folder;
    const auto link = folder.get().getChildFile ("zero.xml");
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (link, true));
    const auto fifo = folder.get().getChildFile ("fifo.xml");
    // The owner may read and write the pipe, so a refusal cannot stem from its permissions.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    for (const auto& file : { link, fifo })
    {
        std::unique_ptr<juce::XmlElement> element;
        const auto result = PlaylistFile::read (file, element);
        EXPECT_TRUE (result.getErrorMessage().contains ("not a plain file")) << file.getFileName() << ": " << result.getErrorMessage();
        EXPECT_EQ (element, nullptr);
    }
}
