/*
 * Tests how a deck takes in files from the command line, the two open dialogs and drops on the
 * deck or its table. All but the first test build an IntakeFixture, which joins a real playlist
 * and DeckFileIntake to a temporary folder and swaps the shared fileListReportPresenter for one
 * that records reports instead of showing them. A test calls an intake entry point, lets the
 * background reading and the posted messages finish, then compares rows, current track, messages
 * and reports. RawNames and FolderNest use system calls for odd names and very deep folders, and
 * FifoWatchdog keeps a blocked read from hanging the run. The last two tests put the real
 * presenter back to check the order of the boxes on screen.
 */
#include "app/OutsideText.h"
#include "deck/DeckAudioFormats.h"
#include "deck/DeckFileIntake.h"
#include "deck/PlaylistComponent.h"
#include "deck/PlaylistTestFixture.h"
#include "deck/TrackDeck.h"
#include "deck/TrackInfo.h"
#include "ui/PopupTextWindow.h"
#include "support/MessageStallMeter.h"
#include "support/StackingOrder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quorvin;

namespace
{
// Keeps the playlist's action messages in order of arrival. JUCE delivers action messages through
// the message loop, so the list is complete only after a drain.
struct SelectionLog final : public juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }
    juce::StringArray messages;
};

// The rig for one test. Its parts are plain members, so a test can change autoPlay, replace the
// presenter or call the playlist directly after construction.
struct IntakeFixture
{
    IntakeFixture()
    {
        // The presenter is shared by the whole program and this lambda captures the fixture, so
        // two fixtures must not be alive at once: the later one would take over the earlier one's
        // reports. A test that wants real boxes has to assign its own presenter after this
        // constructor has run.
        fileListReportPresenter = [this] (const FileListReport& report, juce::Component&) { reports.push_back (report); };
        Quorvin::registerDeckAudioFormats (formatManager);
        // Reads the flag each time the intake asks, so a test may set autoPlay after the fixture
        // is built.
        intake.isAutoPlayOn = [this] { return autoPlay; };
        playlist.addActionListener (&log);
    }

    // Undoes what would otherwise outlive the fixture: the presenter lambda holds a pointer to it,
    // and log is declared after playlist, so log is destroyed first and must be unregistered
    // before that.
    ~IntakeFixture()
    {
        playlist.removeActionListener (&log);
        fileListReportPresenter = showFileListReport;
    }

    // Writes one channel of 441 samples at 44100 Hz, which is 10 ms of real 16-bit audio: short
    // enough to make many, yet readable by the registered formats. Missing parent folders are
    // created, so a test can name a nested path directly.
    juce::File makeWav (const juce::String& relativePath)
    {
        const auto file = folder.get().getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        QuorvinTest::writeWav (file, { std::vector<float> (441, 0.5f) }, 44100.0, 16);
        return file;
    }

    // The content is plain text whatever the name says. With an audio extension the file passes
    // the extension check and fails later, when it is read; with another extension it fails at
    // once.
    juce::File makeText (const juce::String& relativePath)
    {
        const auto file = folder.get().getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("not audio");
        return file;
    }

    // Paths are taken relative to the temporary folder, so the expected values don't depend on
    // where that folder lies.
    juce::StringArray rowPaths() const
    {
        juce::StringArray paths;

        for (const auto& row : playlist.getRows())
            paths.add (row.file.getRelativePathFrom (folder.get()));

        return paths;
    }

    /** Lets the background reader fill every row, then runs what that posted. */
    void drainMessages()
    {
        // The order matters: the reader may post work, such as a report of unreadable files, as
        // its last rows finish. Draining before the wait could miss it.
        QuorvinTest::waitForRowDetails (playlist);
        QuorvinTest::drainPostedMessages();
    }

    juce::String current() const
    {
        // The cast lets this const helper call the playlist's non-const getter. With no current
        // track the result is the word "none", so a test can compare against it like any path.
        auto* row = const_cast<PlaylistComponent&> (playlist).getCurrentTrack();
        return row != nullptr ? row->file.getRelativePathFrom (folder.get()) : juce::String ("none");
    }

    // Members are destroyed in reverse order, so the folder, declared first, goes last, after the
    // playlist and the intake that work on its files. The format manager likewise comes before the
    // two objects built from it.
    QuorvinTest::TemporaryFolder folder;
    juce::AudioFormatManager formatManager;
    juce::Component deck;
    PlaylistComponent playlist { formatManager };
    DeckFileIntake intake { deck, playlist, formatManager };
    SelectionLog log;
    std::vector<FileListReport> reports;
    bool autoPlay = false;
};

/** The titles of the message boxes now up, the latest first. */
juce::StringArray shownBoxTitles()
{
    auto* modal = juce::ModalComponentManager::getInstance();
    juce::StringArray titles;

    // Index 0 is the front modal component, which gives the order of the result. The cast passes
    // over modal components that are not alert windows, such as a file chooser.
    for (int i = 0; i < modal->getNumModalComponents(); ++i)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (modal->getModalComponent (i)))
            titles.add (box->getName());

    return titles;
}

juce::StringArray strings (std::initializer_list<const char*> items)
{
    // Each item is copied into a juce::String, so the pointers passed in need to live only until
    // the call returns.
    juce::StringArray array;

    for (auto* item : items)
        array.add (item);

    return array;
}

// Opens the FIFO for writing after a while, so that a read that blocks on it ends and the test fails
// instead of hanging.
struct FifoWatchdog
{
    // Waits up to 100 steps of 50 ms, about five seconds, checking done at each step. After that
    // it opens the write end: on a FIFO, an open for reading blocks until a writer appears, so
    // this releases the stuck reader, and fired tells the test that it happened. The time runs
    // from construction, so the code under test has to finish within it.
    explicit FifoWatchdog (const juce::File& fifoFile)
        : fifo (fifoFile),
          thread ([this]
          {
              for (int i = 0; i < 100 && ! done.load(); ++i)
                  std::this_thread::sleep_for (std::chrono::milliseconds (50));

              if (! done.load())
              {
                  fired.store (true);
                  const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY);
                  ::close (writer);
              }
          })
    {
    }

    // Setting done first lets the thread leave at its next check, so the join normally takes no
    // longer than one 50 ms sleep. The join must come before the members go, since the thread
    // reads them.
    ~FifoWatchdog()
    {
        done.store (true);
        thread.join();
    }

    // The declaration order is needed: members are initialised in this order, and the thread
    // starts running as soon as it is constructed, so the path and both flags must already exist
    // by then.
    juce::File fifo;
    std::atomic<bool> done { false }, fired { false };
    std::thread thread;
};

// Files and folders whose names are bytes the system allows but no text holds exactly, made and
// removed with the system's own calls so that no framework string ever holds those bytes.
struct RawNames
{
    // The parent path is kept as a std::string so that names are joined to it byte by byte, with
    // no decoding in between.
    explicit RawNames (const juce::File& parent) : root (parent.getFullPathName().toStdString()) {}

    // Goes through the entries newest first, so a folder's contents are removed before the folder
    // itself. unlink fails on a folder, and rmdir then takes it; for a link, unlink removes the
    // link and leaves its target alone.
    ~RawNames()
    {
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (::unlink (it->c_str()) != 0)
                ::rmdir (it->c_str());
    }

    // O_EXCL makes the call fail on a name that already exists, so the destructor removes only
    // entries created here. The path is recorded before the write, so a file whose write fails is
    // still cleaned up. True means that all bytes were written and the close succeeded.
    bool file (const std::string& relative, const juce::MemoryBlock& content)
    {
        const auto path = root + "/" + relative;
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);

        if (fd < 0)
            return false;

        made.push_back (path);
        const bool written = ::write (fd, content.getData(), content.getSize()) == (ssize_t) content.getSize();
        return ::close (fd) == 0 && written;
    }

    bool folder (const std::string& relative)
    {
        const auto path = root + "/" + relative;

        if (::mkdir (path.c_str(), 0700) != 0)
            return false;

        made.push_back (path);
        return true;
    }

    // The target text is stored in the link as given, so a relative target would be resolved from
    // the folder that holds the link.
    bool link (const std::string& target, const std::string& relative)
    {
        const auto path = root + "/" + relative;

        if (::symlink (target.c_str(), path.c_str()) != 0)
            return false;

        made.push_back (path);
        return true;
    }

    std::string root;
    std::vector<std::string> made;
};

// A chain of folders named "d", deeper than any path the system can name at once: made and removed
// through folder handles, one level at a time.
struct FolderNest
{
    // Each level is made and opened relative to the handle of the one above, so the system sees
    // only the name "d" and its limit on path length doesn't apply. The parent's handle is closed
    // as soon as the child's is open, so at most two are held at a time, however deep the chain. A
    // failed step leaves fd at -1, which ends the loop.
    FolderNest (const juce::File& parent, int depth) : root (parent.getChildFile ("nest").getFullPathName().toStdString())
    {
        if (::mkdir (root.c_str(), 0700) != 0)
            return;

        int fd = ::open (root.c_str(), O_RDONLY | O_DIRECTORY);

        for (int i = 0; i < depth && fd >= 0; ++i)
        {
            const int next = ::mkdirat (fd, "d", 0700) == 0 ? ::openat (fd, "d", O_RDONLY | O_DIRECTORY) : -1;
            ::close (fd);
            fd = next;
            made = i + 1;
        }

        if (fd >= 0)
            ::close (fd);
    }

    ~FolderNest()
    {
        // Lifts the chain one level at a time: nest/d/d becomes nest/e, nest/d goes, nest/e becomes nest/d.
        const int fd = ::open (root.c_str(), O_RDONLY | O_DIRECTORY);

        // The loop ends when d has no d inside it, because the first rename then fails. For a
        // chain of three, nest/d/d/d, it runs twice and leaves nest/d, which the unlinkat after
        // the loop removes. The detour through e is needed because a folder can't be renamed onto
        // its own parent while that parent still holds it.
        while (fd >= 0 && ::renameat (fd, "d/d", fd, "e") == 0)
            if (::unlinkat (fd, "d", AT_REMOVEDIR) != 0 || ::renameat (fd, "e", fd, "d") != 0)
                break;

        if (fd >= 0)
        {
            ::unlinkat (fd, "d", AT_REMOVEDIR);
            ::close (fd);
        }

        ::rmdir (root.c_str());
    }

    std::string root;
    int made = 0;
};
} // namespace

TEST (DeckFileIntake, SplitsTheCommandLineIntoQuotedItems)
{
    struct Case { const char* commandLine; juce::StringArray items; };
    const Case cases[] = {
        { "/music/one song.wav", strings ({ "/music/one song.wav" }) },          // not quoted: one item
        { "/a.wav /b.wav", strings ({ "/a.wav /b.wav" }) },
        { "\"/a.wav\" \"/b c.wav\"", strings ({ "/a.wav", "/b c.wav" }) },
        { "\"/a.wav\"junk \"/b.wav\"", strings ({ "/a.wav", "/b.wav" }) },        // text outside quotes is ignored
        { "\"\" \"/a.wav\"", strings ({ "", "/a.wav" }) },                        // an empty item still counts
        { "\"/a.wav\" \"/unclosed", strings ({ "/a.wav" }) },
        { "\"/back\\slash.wav\"", strings ({ "/back\\slash.wav" }) },             // backslashes are plain here
        { "", strings ({ "" }) },
    };

    // The command line is printed with a failure, since all cases share this one check.
    for (const auto& c : cases)
        EXPECT_EQ (DeckFileIntake::splitCommandLine (c.commandLine), c.items) << c.commandLine;
}

TEST (DeckFileIntake, CommandLineKeepsOnlyAbsolutePathsOfExistingFiles)
{
    IntakeFixture f;
    // Each path here is absolute. The folder exists but is not a file, and missing.wav is a file
    // path with nothing behind it, so the two fail for different reasons.
    const auto a = f.makeWav ("a.wav").getFullPathName();
    const auto spaced = f.makeWav ("with space.wav").getFullPathName();
    const auto folder = f.folder.get().getFullPathName();
    const auto missing = f.folder.get().getChildFile ("missing.wav").getFullPathName();
    const auto quoted = [] (const juce::String& s) { return "\"" + s + "\""; };

    // The relative path names an existing file when resolved against the folder: still refused.
    const juce::File previousFolder = juce::File::getCurrentWorkingDirectory();
    f.folder.get().setAsCurrentWorkingDirectory();

    struct Case { juce::String commandLine; juce::StringArray expected; };
    // An unquoted command line is taken as one path, so the path with a space works without
    // quotes. A refused item doesn't stop the ones after it, and a path given twice is kept twice,
    // as the last case shows.
    const Case cases[] = {
        { quoted (a) + " " + quoted (spaced), juce::StringArray (a, spaced) },
        { spaced, juce::StringArray (spaced) },
        { "a.wav", {} },
        { quoted ("a.wav") + " " + quoted (a), juce::StringArray (a) },
        { quoted ("~/a.wav"), {} },
        { quoted (folder) + " " + quoted (missing), {} },
        { quoted (a) + " " + quoted (missing) + " " + quoted (a), juce::StringArray (a, a) },
    };

    for (const auto& c : cases)
    {
        juce::StringArray found;

        for (const auto& file : DeckFileIntake::commandLineFiles (c.commandLine))
            found.add (file.getFullPathName());

        EXPECT_EQ (found, c.expected) << c.commandLine;
    }

    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow and before the temporary folder is removed.
    previousFolder.setAsCurrentWorkingDirectory();
}

TEST (DeckFileIntake, CommandLineFilesAreAppendedAndTheFirstLoaded)
{
    IntakeFixture f;
    const auto old = f.makeWav ("old.wav");
    f.playlist.addFiles ({ old, f.makeWav ("older.wav") }, false, true, -1);
    // Selecting the first row shows that command-line files go to the end of the playlist: an
    // insertion after the selection would put a.wav between old.wav and older.wav.
    f.playlist.getTable().selectRow (0);

    const auto a = f.makeWav ("a.wav").getFullPathName();
    const auto b = f.makeWav ("b c.wav").getFullPathName();
    f.intake.openCommandLineFiles ("\"" + a + "\" \"" + b + "\"");
    f.drainMessages();

    EXPECT_EQ (f.rowPaths(), strings ({ "old.wav", "older.wav", "a.wav", "b c.wav" }));
    EXPECT_EQ (f.current(), "a.wav");
    // Two files were added but only one message came, because only the first of them is loaded.
    EXPECT_EQ (f.log.messages, strings ({ "New Track Selected" }));

    // Nothing usable: no row, no message, no report.
    f.intake.openCommandLineFiles ("relative.wav");
    f.intake.openCommandLineFiles ("\"" + f.folder.get().getFullPathName() + "\"");
    f.drainMessages();
    EXPECT_EQ (f.playlist.getNumRows(), 4);
    EXPECT_EQ (f.log.messages.size(), 1);
    EXPECT_TRUE (f.reports.empty());
}

TEST (DeckFileIntake, ExtensionsDecideWhatCountsAsAudio)
{
    struct Case { const char* name; bool accepted; };
    const Case cases[] = {
        { "a.wav", true },  { "a.WAV", true },  { "a.bwf", true },  { "a.aiff", true }, { "a.aif", true },
        { "a.flac", true }, { "a.ogg", true },  { "a.mp3", true },  { "a.Mp3", true },
        { "a.wma", false }, { "a.wmv", false }, { "a.asf", false }, { "a.wm", false },   // no Windows Media here
        { "a.txt", false }, { "README", false }, { "a.wav.png", false },
    };

    IntakeFixture f;

    for (const auto& c : cases)
    {
        // Every file holds the same text and none is real audio, so a different result can come
        // only from the name. Case is ignored and only the last extension counts: a.Mp3 is
        // accepted, a.wav.png is not.
        const auto file = f.makeText (c.name);
        const auto sorted = DeckFileIntake::sortAudioFiles ({ file }, f.formatManager);
        EXPECT_EQ (sorted.accepted.size(), c.accepted ? 1 : 0) << c.name;
        EXPECT_EQ (sorted.invalid.size(), c.accepted ? 0 : 1) << c.name;
    }

    // Empty and missing paths are dropped without a word.
    const auto sorted = DeckFileIntake::sortAudioFiles ({ juce::File(), f.folder.get().getChildFile ("gone.wav") }, f.formatManager);
    EXPECT_TRUE (sorted.accepted.isEmpty() && sorted.invalid.isEmpty());
}

TEST (DeckFileIntake, OpenTracksReportsInvalidFilesAndFollowsAutoPlay)
{
    // Runs the same steps with auto play off and on. The rows and the report must be the same both
    // times; only the current track and the number of selection messages differ.
    for (bool autoPlay : { false, true })
    {
        IntakeFixture f;
        f.autoPlay = autoPlay;
        f.playlist.addFiles ({ f.makeWav ("x.wav"), f.makeWav ("y.wav") }, false, true, -1);
        f.playlist.getTable().selectRow (0);

        const auto notes = f.makeText ("notes.txt");
        f.intake.tracksChosen ({ f.makeWav ("a.wav"), notes, f.makeWav ("b.WAV") });
        f.drainMessages();

        // After the last selected row, as "Open Track(s)" inserts.
        EXPECT_EQ (f.rowPaths(), strings ({ "x.wav", "a.wav", "b.WAV", "y.wav" }));
        EXPECT_EQ (f.current(), autoPlay ? "a.wav" : "none");
        EXPECT_EQ (f.log.messages.size(), autoPlay ? 1 : 0);

        ASSERT_EQ (f.reports.size(), 1u);
        const auto& report = f.reports.front();
        // The wording depends on the count, and one file gives the singular forms. The list names
        // the parent directory once and then gives the file relative to it, with CRLF line ends.
        EXPECT_EQ (report.title, "Invalid Files");
        EXPECT_EQ (report.message, "1 file you selected could not be loaded.\nThe file extension is not a valid format.\n\n"
                                   "Show a list of these files?\n\n");
        EXPECT_EQ (report.listTitle, "Invalid Files");
        EXPECT_EQ (report.listText, "The following file's extension is not a valid format.\n\nParent Directory:\n\n"
                                        + f.folder.get().getFullPathName() + "\r\n\r\nnotes.txt\r\n");
    }
}

TEST (DeckFileIntake, OpenFolderSearchesBelowSkippingHiddenFilesAndSymlinkCycles)
{
    IntakeFixture f;
    f.playlist.addFiles ({ f.makeWav ("first.wav") }, true, true, -1);
    f.playlist.getTable().selectRow (0);
    // Loading first.wav sends a message of its own. It has to be delivered before the log is
    // cleared, or it would arrive later and look like one sent by the folder.
    f.drainMessages();
    f.log.messages.clear();

    const auto music = f.folder.get().getChildFile ("Music");
    f.makeWav ("Music/sub/one.wav");
    f.makeWav ("Music/sub/deeper/two.flac.wav");
    f.makeText ("Music/cover.png");
    f.makeText ("Music/sub/lyrics.txt");
    f.makeWav ("Music/.hidden.wav");
    f.makeWav ("Music/.cache/three.wav");

    // A loop back to the folder, relative and absolute, and the folder opened through an alias.
    ASSERT_EQ (::symlink ("..", music.getChildFile ("sub/back").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("..", music.getChildFile ("sub/deeper/up").getFullPathName().toRawUTF8()), 0);
    const auto alias = f.folder.get().getChildFile ("Alias");
    ASSERT_EQ (::symlink (music.getFullPathName().toRawUTF8(), alias.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (music.getFullPathName().toRawUTF8(), music.getChildFile ("sub/home").getFullPathName().toRawUTF8()), 0);

    const auto started = juce::Time::getMillisecondCounter();
    f.intake.folderChosen (alias);
    f.drainMessages();
    // A search that followed the loops would keep finding Music again under ever longer paths. The
    // time limit catches that, and the row count catches files found twice.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u);

    // Each file once, appended after the existing row, none made current.
    auto rows = f.rowPaths();
    ASSERT_EQ (rows.size(), 3);
    EXPECT_EQ (rows[0], "first.wav");
    // The order in which the folder's files are found is not part of the test, so only the first
    // row is checked by position and the rest are sorted.
    rows.remove (0);
    rows.sort (false);
    // The rows keep the path through the alias that was opened, not the resolved path under Music.
    EXPECT_EQ (rows, strings ({ "Alias/sub/deeper/two.flac.wav", "Alias/sub/one.wav" }));
    EXPECT_EQ (f.current(), "first.wav");
    EXPECT_TRUE (f.log.messages.isEmpty());

    ASSERT_EQ (f.reports.size(), 1u);
    const auto& report = f.reports.front();
    // The two files are cover.png and lyrics.txt. What lies behind a hidden name is skipped
    // silently, so it adds neither rows nor report entries.
    EXPECT_TRUE (report.message.startsWith ("2 files you selected could not be loaded.\nThe file extensions are not a valid format."));
    EXPECT_TRUE (report.listText.startsWith ("The following file's extensions are not a valid format.\n\nParent Directory:\n\n"
                                             + f.folder.get().getFullPathName() + "\r\n\r\n"));
    EXPECT_TRUE (report.listText.contains ("\r\nAlias/cover.png\r\n"));
    EXPECT_TRUE (report.listText.contains ("\r\nAlias/sub/lyrics.txt\r\n"));
}

TEST (DeckFileIntake, DroppedFilesAreAppendedAndTheFirstLoadedWhateverAutoPlaySays)
{
    IntakeFixture f;
    f.autoPlay = false;
    f.playlist.addFiles ({ f.makeWav ("x.wav"), f.makeWav ("y.wav") }, false, true, -1);
    f.playlist.getTable().selectRow (0);

    // One drop holds two good files, one with a wrong extension and one that doesn't exist. The
    // missing path gives neither a row nor a line in the report.
    f.intake.filesDropped ({ f.makeWav ("a.wav").getFullPathName(), f.makeWav ("b.wav").getFullPathName(),
                             f.makeText ("c.doc").getFullPathName(), f.folder.get().getChildFile ("gone.wav").getFullPathName() });
    f.drainMessages();

    EXPECT_EQ (f.rowPaths(), strings ({ "x.wav", "y.wav", "a.wav", "b.wav" }));
    EXPECT_EQ (f.current(), "a.wav");
    EXPECT_EQ (f.log.messages, strings ({ "New Track Selected" }));
    ASSERT_EQ (f.reports.size(), 1u);
    EXPECT_TRUE (f.reports.front().listText.endsWith ("\r\n\r\nc.doc\r\n"));

    // Only invalid files: reported, and the playlist is left as it was.
    f.intake.filesDropped ({ f.makeText ("d.doc").getFullPathName() });
    // Checked without a drain: files with a wrong extension are reported during the call itself,
    // while unreadable ones have to wait for the background reader.
    EXPECT_EQ (f.reports.size(), 2u);
    EXPECT_EQ (f.playlist.getNumRows(), 4);
    EXPECT_EQ (f.current(), "a.wav");
}

TEST (DeckFileIntake, FifosAndDevicesNeverBlockAndAreReportedAsUnreadable)
{
    IntakeFixture f;
    const auto fifo = f.folder.get().getChildFile ("Live/pipe.wav");
    fifo.getParentDirectory().createDirectory();
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    f.makeWav ("Live/real.wav");
    // Built after mkfifo, since its thread needs the FIFO to exist when it opens it, and before
    // the first call that could block on it.
    FifoWatchdog watchdog (fifo);

    EXPECT_FALSE (DeckFileIntake::isRegularFile (fifo));
    EXPECT_FALSE (DeckFileIntake::isRegularFile (juce::File ("/dev/zero")));
    EXPECT_FALSE (DeckFileIntake::isRegularFile (f.folder.get()));
    EXPECT_TRUE (DeckFileIntake::isRegularFile (f.folder.get().getChildFile ("Live/real.wav")));

    f.intake.folderChosen (fifo.getParentDirectory());
    f.intake.filesDropped ({ fifo.getFullPathName() });
    f.intake.openCommandLineFiles ("\"" + fifo.getFullPathName() + "\" \"/dev/zero\"");
    f.drainMessages();
    EXPECT_FALSE (watchdog.fired.load());

    EXPECT_EQ (f.rowPaths(), strings ({ "Live/real.wav" }));
    // Three intakes, each with its own report. The FIFO is called pipe.wav, so it passes the
    // extension check and is turned away only when the file itself is looked at.
    ASSERT_EQ (f.reports.size(), 3u);

    for (const auto& report : f.reports)
    {
        EXPECT_EQ (report.title, "Error reading files");
        EXPECT_TRUE (report.listText.contains (fifo.getFullPathName()));
    }

    // Files to be loaded at once are read first, so the command line's report (the FIFO and the
    // device) need not come last.
    int commandLineReports = 0;

    // Only the command line named two unreadable files, so the count of two together with
    // /dev/zero picks out its report wherever it stands in the list.
    for (const auto& report : f.reports)
        if (report.message.startsWith ("2 files") && report.listText.contains ("/dev/zero\r\n"))
            ++commandLineReports;

    EXPECT_EQ (commandLineReports, 1);
}

TEST (DeckFileIntake, OneChooserAtATimeAndTheDeckGetsTheFocusBackAfterACancel)
{
    IntakeFixture f;
    int finished = 0;
    f.intake.onDialogFinished = [&] { ++finished; };

    const auto openDialogs = [] { return QuorvinTest::openFileChooserTitles(); };

    f.intake.openTrack();
    // Dialogs open and close through the message loop, so each step pumps messages until the
    // expected state is reached or two seconds have passed.
    QuorvinTest::pumpUntil ([&] { return ! openDialogs().isEmpty(); }, 2000);
    EXPECT_EQ (openDialogs(), strings ({ "Select files to open" }));

    f.intake.openFolder();   // replaces the tracks dialog
    QuorvinTest::pumpUntil ([&] { return openDialogs().contains ("Select a folder to load files from"); }, 2000);
    f.drainMessages();
    EXPECT_EQ (openDialogs(), strings ({ "Select a folder to load files from" }));

    auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (box, nullptr);
    // A result of 0 is what a cancelled dialog returns. The callback must still run, while the
    // playlist and the reports stay untouched.
    box->exitModalState (0);
    EXPECT_TRUE (QuorvinTest::pumpUntil ([&] { return finished == 1; }, 2000));
    EXPECT_EQ (f.playlist.getNumRows(), 0);
    EXPECT_TRUE (f.reports.empty());
}

TEST (DeckFileIntake, FileNamesThatAreNotTextAreReportedAndNeverOpened)
{
    IntakeFixture f;
    juce::MemoryBlock wav;
    // The bytes of one good WAV file serve as content for all the odd names, so a refusal can be
    // due only to the name and not to the content.
    f.makeWav ("Odd/good.wav").loadFileAsData (wav);
    const juce::String accented (juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9.wav"));
    f.makeWav ("Odd/" + accented);     // well-formed UTF-8: read like any other
    f.makeWav ("Odd/~tilde.wav");       // a name, not the home folder

    RawNames raw (f.folder.get());
    const juce::String replacement = juce::String::charToString (0xfffd);

    // Each name holds a real WAV file; the shown form replaces each stray byte. A name whose
    // extension is not audio either is listed with the invalid files.
    struct Case { const char* name; juce::String shown; bool audioExtension; };
    // One replacement mark stands for each bad byte, not for each broken sequence: the three bytes
    // of the surrogate give three marks, and "a" followed by two bytes of a three-byte sequence
    // gives "a" and two marks. In the last case the bad byte falls within the extension, which
    // then no longer matches an audio format, so the file belongs in the other report.
    const Case cases[] = {
        { "\xff\xfe.wav", replacement + replacement + ".wav", true },           // looks like a UTF-16 mark
        { "\xc0\x80.wav", replacement + replacement + ".wav", true },           // an overlong zero
        { "a\xe2\x82.wav", "a" + replacement + replacement + ".wav", true },    // a sequence cut short
        { "\x80.wav", replacement + ".wav", true },                             // a lone continuation byte
        { "\xed\xa0\x80.wav", replacement + replacement + replacement + ".wav", true },   // a surrogate
        { "cut.wa\xf0", "cut.wa" + replacement, false },                      // cut short at the very end
    };

    for (const auto& c : cases)
        ASSERT_TRUE (raw.file (std::string ("Odd/") + c.name, wav)) << c.name;

    // A Latin-1 folder: not entered by its own name, but reached through a link whose name is text.
    ASSERT_TRUE (raw.folder ("Odd/\xe9t\xe9"));
    ASSERT_TRUE (raw.file ("Odd/\xe9t\xe9/inside.wav", wav));
    ASSERT_TRUE (raw.link (raw.root + "/Odd/\xe9t\xe9", "Odd/link"));
    ASSERT_TRUE (raw.file ("Odd/\xe9t\xe9/notes\xff.txt", wav));

    const auto odd = f.folder.get().getChildFile ("Odd");
    f.intake.folderChosen (odd);

    // Dropped paths arrive as the framework decodes them from the drop's URIs: the bytes as they are.
    const auto droppedBytes = raw.root + "/Odd/\xff\xfe.wav";
    f.intake.filesDropped ({ juce::String::fromUTF8 (droppedBytes.c_str(), (int) droppedBytes.size()),
                             odd.getChildFile ("good.wav").getFullPathName() });

    // The command line is decoded as outside text: its path names no file and is dropped.
    const auto commandLine = "\"" + droppedBytes + "\"";
    f.intake.openCommandLineFiles (OutsideText::fromBytes (commandLine.data(), commandLine.size()));
    f.drainMessages();

    auto rows = f.rowPaths();
    // Four rows come from the folder: good.wav, the accented name, ~tilde.wav and inside.wav,
    // reached through the link. The drop adds good.wav a second time, and the command line adds
    // nothing.
    ASSERT_EQ (rows.size(), 5);
    EXPECT_EQ (rows[4], "Odd/good.wav");   // the drop's one good file
    rows.remove (4);
    rows.sort (false);
    EXPECT_EQ (rows, juce::StringArray ("Odd/good.wav", "Odd/link/inside.wav", "Odd/~tilde.wav", "Odd/" + accented));
    EXPECT_EQ (f.current(), "Odd/good.wav");

    // From the folder: one report of the names (five files and the folder) and one of the files
    // whose extensions are not audio either; from the drop, one of its name. The names are
    // reported once each intake's rows have been read, the drop's (read first) perhaps first.
    ASSERT_EQ (f.reports.size(), 3u);
    // Searches by title and opening words because the order of the later reports is not fixed. The
    // return type is spelled out so that a reference is returned, not a copy. If nothing matches,
    // the static empty report is returned, so the checks that follow fail on its text instead of
    // reading a dead object.
    const auto reportStarting = [&f] (const juce::String& title, const juce::String& start) -> const FileListReport&
    {
        for (const auto& report : f.reports)
            if (report.title == title && report.message.startsWith (start))
                return report;

        static const FileListReport none;
        return none;
    };

    const auto& names = reportStarting ("Error reading files", "6 files");
    EXPECT_EQ (names.message, "6 files you selected could not be read.\nTheir names are not valid UTF-8 text.\n\n"
                              "Show a list of these files?\n\n");
    EXPECT_EQ (names.listTitle, "Invalid Files");
    EXPECT_TRUE (names.listText.startsWith ("The following file names are not valid UTF-8 text; rename them to open them.\n\n"
                                            "Parent Directory:\n\n" + f.folder.get().getFullPathName() + "\r\n\r\n"));

    // This one has a fixed place: wrong extensions are reported during folderChosen, before any
    // report that waits for rows to be read.
    const auto& invalid = f.reports[0];
    EXPECT_EQ (invalid.title, "Invalid Files");

    for (const auto& c : cases)
        EXPECT_TRUE ((c.audioExtension ? names : invalid).listText.contains ("\r\nOdd/" + c.shown + "\r\n")) << c.name;

    EXPECT_TRUE (names.listText.contains ("\r\nOdd/" + replacement + "t" + replacement + "\r\n"));

    // The two are the name cut short within its extension and the text file in the linked folder.
    // The latter appears under Odd/link, the path by which the search reached it.
    EXPECT_TRUE (invalid.message.startsWith ("2 files"));
    EXPECT_TRUE (invalid.listText.contains ("\r\nOdd/link/notes" + replacement + ".txt\r\n"));

    const auto& dropped = reportStarting ("Error reading files", "1 file");
    EXPECT_TRUE (dropped.message.startsWith ("1 file you selected could not be read.\nIts name is not valid UTF-8 text."));
    EXPECT_TRUE (dropped.listText.endsWith ("\r\n\r\n" + replacement + replacement + ".wav\r\n"));
}

// A folder nest far deeper than the system can name is searched to a bound and what lies below it
// is reported; the search returns at once instead of walking ten thousand levels.
TEST (DeckFileIntake, OpenFolderStopsAtADepthBoundAndReportsWhatWasLeftOut)
{
    IntakeFixture f;
    const auto music = f.folder.get().getChildFile ("Music");
    f.makeWav ("Music/top.wav");
    FolderNest nest (music, 10000);
    // Without the full depth the timing below would prove little, so the test stops here if the
    // chain is short.
    ASSERT_EQ (nest.made, 10000);

    // A file just inside the bound is found; the level below the bound is left out.
    juce::String inside = "Music/nest";

    // The nest folder is itself the first level below Music, so adding one "/d" fewer than the
    // bound puts the file exactly at the bound. With a bound of 3, for example, this would give
    // Music/nest/d/d, and Music/nest/d/d/d would be the first folder left out.
    for (int i = 0; i < DeckFileIntake::maximumFolderDepth - 1; ++i)
        inside << "/d";

    f.makeWav (inside + "/inside.wav");

    const auto started = juce::Time::getMillisecondCounterHiRes();
    f.intake.folderChosen (music);
    // Taken before the wait for row details, so it covers the folder search done within the call
    // and not the reading of the files.
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_LT (elapsed, 500.0);

    QuorvinTest::waitForRowDetails (f.playlist);
    auto rows = f.rowPaths();
    rows.sort (false);
    EXPECT_EQ (rows, strings ({ (inside + "/inside.wav").toRawUTF8(), "Music/top.wav" }));

    ASSERT_EQ (f.reports.size(), 1u);
    const auto& report = f.reports.front();
    EXPECT_EQ (report.title, "Error reading files");
    EXPECT_TRUE (report.message.startsWith ("1 folder you selected could not be searched.")) << report.message;
    // Only the top folder of the part left out is listed, which is why the message speaks of one
    // folder although thousands lie below it.
    EXPECT_TRUE (report.listText.contains ("\r\nMusic/" + inside.fromFirstOccurrenceOf ("Music/", false, false) + "/d\r\n")) << report.listText;
}

// Rows of a large folder appear at once; their details are read without holding the message
// thread, and end up as reading each file here gives them.
TEST (DeckFileIntake, AddingAFolderNeverHoldsTheMessageThreadAndFillsEveryRow)
{
    IntakeFixture f;
    const auto music = f.folder.get().getChildFile ("Many");
    const auto first = f.makeWav ("Many/0000.wav");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (first.loadFileAsData (bytes));
    constexpr int count = 5000;

    // Names run from 0001.wav to 4999.wav beside the first file, all with the same bytes, so one
    // file read directly can serve as the model for every row.
    for (int i = 1; i < count; ++i)
        ASSERT_TRUE (music.getChildFile (juce::String (i).paddedLeft ('0', 4) + ".wav").replaceWithData (bytes.getData(), bytes.getSize()));

    QuorvinTest::MessageStallMeter meter;
    // The first function starts the work and the second tells when it is done: all rows present
    // and no details still being read. The row count alone would not do, because rows appear
    // before their details.
    const auto worst = meter.measure ([&] { f.intake.folderChosen (music); },
                                      [&] { return (int) f.playlist.getRows().size() == count && ! f.playlist.isReadingDetails(); });
    // Sanitizers make every call several times slower; the bound is for the program as shipped.
   #if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_LT (worst, 200.0);
   #else
    EXPECT_LT (worst, 50.0);
   #endif

    const auto& rows = f.playlist.getRows();
    ASSERT_EQ ((int) rows.size(), count);
    // Read here in one direct call, this gives the values that the background reader must also
    // arrive at.
    const auto expected = TrackInfo::readFromFile (first, f.formatManager);

    for (const auto& row : rows)
    {
        ASSERT_TRUE (row.readable) << row.fullPath;
        EXPECT_EQ (row.fullPath, row.file.getFullPathName());
        EXPECT_EQ (row.format, expected.format);
        EXPECT_EQ (row.sampleRate, expected.sampleRate);
        EXPECT_EQ (row.bitsPerSample, expected.bitsPerSample);
        EXPECT_EQ (row.numChannels, expected.numChannels);
        EXPECT_EQ (row.sizeMB, expected.sizeMB);
        EXPECT_EQ (row.durationText, expected.durationText);

        for (int column = AnalysisColumn::playlistPosition; column <= AnalysisColumn::time; ++column)
        {
            // The name and path differ from file to file, so those two columns are left out. The
            // position column is compared too: the text a row gives for it must not depend on
            // where the row stands.
            if (column != AnalysisColumn::fileName && column != AnalysisColumn::filePath)
            {
                ASSERT_EQ (row.getColumnText (column), expected.getColumnText (column)) << column;
            }
        }
    }

    EXPECT_TRUE (f.reports.empty());
}

// One intake that meets every kind of trouble gives one "Invalid Files" box and one "Error reading
// files" box, the latter listing each kind under its own heading once the rows have been read.
TEST (DeckFileIntake, OneIntakeGivesOneErrorReadingBoxListingEveryKind)
{
    // The ways in that must treat the same folder alike. Open Track(s) and the drops receive a
    // folder here too and have to search it just as Open Folder does.
    struct Route { const char* name; std::function<void (IntakeFixture&, const juce::File&)> open; };
    const Route routes[] = {
        { "Open Folder", [] (IntakeFixture& f, const juce::File& music) { f.intake.folderChosen (music); } },
        { "Open Track(s)", [] (IntakeFixture& f, const juce::File& music) { f.intake.tracksChosen ({ music }); } },
        { "drop on the deck", [] (IntakeFixture& f, const juce::File& music) { f.intake.filesDropped ({ music.getFullPathName() }); } },
        { "drop on the table", [] (IntakeFixture& f, const juce::File& music)
          {
              // The table takes drops through the playlist itself, so the intake's filter has to
              // be plugged in for it to sort and report them.
              f.playlist.fileFilter = [&f] (const juce::Array<juce::File>& in) { return f.intake.filter (in); };
              f.playlist.filesDropped ({ music.getFullPathName() }, 10, 10);
          } },
    };

    for (const auto& route : routes)
    {
        IntakeFixture f;
        const auto music = f.folder.get().getChildFile ("Music");
        f.makeWav ("Music/top.wav");
        const auto broken = f.makeText ("Music/broken.wav");
        f.makeText ("Music/notes.txt");
        // The chain goes two levels past the first folder left out, yet only that first one may be
        // listed. Like raw below, it is declared after the fixture, so its cleanup runs while the
        // temporary folder still exists.
        FolderNest nest (music, DeckFileIntake::maximumFolderDepth + 2);
        RawNames raw (f.folder.get());
        juce::MemoryBlock wav;
        music.getChildFile ("top.wav").loadFileAsData (wav);
        ASSERT_TRUE (raw.file ("Music/\xff.wav", wav));

        route.open (f, music);
        f.drainMessages();

        // broken.wav has an audio extension, so the extension check lets it through; once it has
        // been read and found unreadable it must have no row.
        EXPECT_EQ (f.rowPaths(), strings ({ "Music/top.wav" })) << route.name;

        juce::StringArray titles;

        for (const auto& report : f.reports)
            titles.add (report.title);

        EXPECT_EQ (titles, strings ({ "Invalid Files", "Error reading files" })) << route.name << ": " << titles.joinIntoString (" | ");

        // A failed EXPECT doesn't stop the test, so this keeps a wrong count from leading to an
        // index past the end, and the other routes still run.
        if (f.reports.size() != 2)
            continue;

        const auto& report = f.reports[1];
        const auto replacement = juce::String::charToString (0xfffd);

        for (const auto* text : { "Unreadable files:", "Folders left out:", "Names that are not text:", "Show a list" })
            EXPECT_EQ (report.message.indexOf (text), report.message.lastIndexOf (text)) << route.name << ": " << text;

        EXPECT_TRUE (report.message.contains ("Unreadable files:\n1 file you selected could not be read.")) << report.message;
        EXPECT_TRUE (report.message.contains ("Folders left out:\n1 folder you selected could not be searched.")) << report.message;
        EXPECT_TRUE (report.message.contains ("Names that are not text:\n1 file you selected could not be read.\nIts name is")) << report.message;
        EXPECT_TRUE (report.message.endsWith ("Show a list of these files?\n\n")) << report.message;

        EXPECT_EQ (report.listTitle, "Invalid Files");
        EXPECT_TRUE (report.listText.contains ("A valid audio format reader could not be created for the following files. \n"));
        EXPECT_TRUE (report.listText.contains ("\n\n" + broken.getFullPathName() + "\r\n")) << report.listText;
        EXPECT_TRUE (report.listText.contains ("The following folders and everything in them were left out.")) << report.listText;
        // The path ends with as many "/d" as the bound allows levels: nest uses up the first
        // level, so this is the first folder beyond it.
        EXPECT_TRUE (report.listText.contains ("\r\nMusic/nest" + juce::String::repeatedString ("/d", DeckFileIntake::maximumFolderDepth) + "\r\n"))
            << report.listText;
        EXPECT_TRUE (report.listText.contains ("\r\nMusic/" + replacement + ".wav\r\n")) << report.listText;
    }
}

// Boxes of one user action come one at a time: the second only once the first is answered, and
// then in front of the list window the first one opened.
TEST (DeckFileIntake, ReportsOfOneDropComeOneAtATimeEachInFront)
{
    IntakeFixture f;
    // Replaces the recorder that the fixture's constructor installed, so real boxes open and
    // f.reports stays empty.
    fileListReportPresenter = showFileListReport;
    f.deck.setBounds (200, 200, 600, 400);
    f.deck.addToDesktop (0);
    f.deck.setVisible (true);

    const auto broken = f.makeText ("broken.wav");
    f.intake.filesDropped ({ f.makeWav ("good.wav").getFullPathName(), broken.getFullPathName(),
                             f.makeText ("notes.txt").getFullPathName() });
    f.drainMessages();

    auto* modal = juce::ModalComponentManager::getInstance();

    // Both reports are due by now, one for the extension and one for the unreadable file, but only
    // the first may be on screen.
    EXPECT_EQ (shownBoxTitles(), strings ({ "Invalid Files" }));
    auto* first = dynamic_cast<juce::AlertWindow*> (modal->getModalComponent (0));
    ASSERT_NE (first, nullptr);
    first->exitModalState (1);   // OK: the list opens

    PopupTextWindow* list = nullptr;
    QuorvinTest::pumpUntil ([&]
    {
        // The list window is looked for among the desktop's top-level components. The wait goes on
        // until both it and the second box are up, because they may appear in either order.
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* w = dynamic_cast<PopupTextWindow*> (juce::Desktop::getInstance().getComponent (i)))
                list = w;

        return list != nullptr && shownBoxTitles().contains ("Error reading files");
    }, 3000);

    ASSERT_NE (list, nullptr);
    EXPECT_EQ (shownBoxTitles(), strings ({ "Error reading files" }));
    auto* second = dynamic_cast<juce::AlertWindow*> (modal->getModalComponent (0));
    ASSERT_NE (second, nullptr);
    // Gives the windows time to settle before their stacking order is read.
    QuorvinTest::pumpMessages (100);
    EXPECT_TRUE (QuorvinTest::isInFront (*second, *list));

    // Answering with 0 declines the list, so no second list window opens and no box may remain.
    second->exitModalState (0);
    QuorvinTest::pumpMessages (100);
    EXPECT_TRUE (shownBoxTitles().isEmpty());
    list->closeButtonPressed();
}

// A deck's warning (a track that will not load, say) that comes while a report is up waits for it.
TEST (DeckFileIntake, ADeckWarningWaitsForTheReportThatIsUp)
{
    IntakeFixture f;
    fileListReportPresenter = showFileListReport;
    // Uses the fixture's format manager, so it is declared after the fixture and destroyed before
    // it.
    TrackDeck player (nullptr, nullptr, nullptr, &f.formatManager);

    auto* modal = juce::ModalComponentManager::getInstance();

    f.intake.filesDropped ({ f.makeText ("notes.txt").getFullPathName() });
    // Raised straight after the drop, with no messages run in between, so the report has had no
    // chance to be answered when the warning comes.
    player.onWarning ("Oops!", "The track could not be loaded.");
    QuorvinTest::pumpMessages (100);
    EXPECT_EQ (shownBoxTitles(), strings ({ "Invalid Files" })) << shownBoxTitles().joinIntoString (" | ");

    // Answers boxes until none is left. The pump after each answer lets the next waiting one open,
    // so the loop also leaves no modal box behind for later tests.
    while (auto* box = modal->getModalComponent (0))
    {
        // Taken while the box is still up, because the pointer is not to be used once the box has
        // been dismissed and messages have run.
        const auto title = box->getName();
        box->exitModalState (0);
        QuorvinTest::pumpMessages (100);

        if (title == "Invalid Files")
        {
            EXPECT_EQ (shownBoxTitles(), strings ({ "Oops!" })) << shownBoxTitles().joinIntoString (" | ");
        }
    }
}
