#include "deck/DeckAudioFormats.h"
#include "deck/DeckFileIntake.h"
#include "deck/DeckTestRig.h"
#include "deck/PlaylistComponent.h"
#include "deck/PlaylistTestFixture.h"
#include "support/TestSupport.h"
#include "ui/PopupTextWindow.h"

#include <gtest/gtest.h>

#include <set>

#if defined(__SANITIZE_ADDRESS__)
 #include <sanitizer/lsan_interface.h>
#endif

using namespace Quorvin;

// Reports are captured by the fixture instead of opening boxes.
using PlaylistFixture = QuorvinTest::PlaylistTestFixture;

namespace
{
/** Copies of one short WAV, enough to keep the background reader busy for a while. */
juce::Array<juce::File> manyCopies (PlaylistFixture& f, int count)
{
    juce::MemoryBlock bytes;
    juce::Array<juce::File> many;

    if (! f.makeFiles ("a")[0].loadFileAsData (bytes))
        return many;

    for (int i = 0; i < count; ++i)
    {
        many.add (f.folder.get().getChildFile ("many" + juce::String (i) + ".wav"));

        if (! many.getLast().replaceWithData (bytes.getData(), bytes.getSize()))
            return {};
    }

    return many;
}
} // namespace

// The place of a new block is settled in a fixed order: appending first, then an explicit index,
// then the row after the last selected one, and the end of the list when nothing is selected. With
// rows 1 and 4 of "abcdef" selected and index -1, the block starts at row 5, between e and f.
TEST (PlaylistComponent, AddFilesPlacesTheBlockAndSelectsIt)
{
    struct Case
    {
        const char* existing;
        std::initializer_list<int> selected;
        bool appendAtEnd;
        // The value -1 means that no index is given, which leaves the place to the selection.
        int insertIndex;
        // Also the value addFiles must return, the index of the block's first row.
        int expectedFirst;
        const char* expectedOrder;
        const char* expectedSelection;
    };

    const Case cases[] = {
        { "", {}, false, -1, 0, "VWXYZ", "0" },                       // an empty list selects row 0 alone
        { "abc", {}, false, -1, 3, "abcVWXYZ", "3,4,5,6,7" },
        { "abcdef", { 1, 4 }, false, -1, 5, "abcdeVWXYZf", "5,6,7,8,9" },
        { "abcdef", { 1, 4 }, true, -1, 6, "abcdefVWXYZ", "6,7,8,9,10" },
        { "abcdef", { 4 }, true, 2, 6, "abcdefVWXYZ", "6,7,8,9,10" },  // appending wins over the index
        { "abcdef", {}, false, 2, 2, "abVWXYZcdef", "2,3,4,5,6" },
        { "abc", { 0 }, false, 3, 3, "abcVWXYZ", "3,4,5,6,7" },        // an index equal to the count appends
    };

    for (const auto& c : cases)
    {
        PlaylistFixture f;
        SCOPED_TRACE (juce::String (c.existing) + " -> " + c.expectedOrder);

        // The rows are appended in a call of their own, so the case's selection can be set before
        // the call under test. An empty list skips this and keeps its untouched starting state.
        if (juce::String (c.existing).isNotEmpty())
            f.playlist->addFiles (f.makeFiles (c.existing), false, true, -1);

        f.select (c.selected);
        // The second argument is false, so the block gets selected without any of its rows
        // becoming current, which the null check on the current track below confirms.
        EXPECT_EQ (f.playlist->addFiles (f.makeFiles ("VWXYZ"), false, c.appendAtEnd, c.insertIndex), c.expectedFirst);
        EXPECT_EQ (f.names(), juce::String (c.expectedOrder));
        EXPECT_EQ (f.selection(), juce::String (c.expectedSelection));
        // The count the table model reports must match the stored rows, or the table would paint
        // too few or too many of them.
        EXPECT_EQ (f.playlist->getNumRows(), (int) f.playlist->getRows().size());
        EXPECT_EQ (f.playlist->getCurrentTrack(), nullptr);
        EXPECT_TRUE (f.fileReports.empty());
    }
}

// With row 0 selected, x and y go in at rows 1 and 2. The flag then makes x current, at index 1,
// and exactly one message tells the player about it.
TEST (PlaylistComponent, SelectFirstNewMakesTheFirstNewRowCurrentAndSaysSo)
{
    PlaylistFixture f;
    f.playlist->addFiles (f.makeFiles ("abc"), false, true, -1);
    f.select ({ 0 });
    f.playlist->addFiles (f.makeFiles ("xy"), true, false, -1);
    // The log is compared as a whole list, so the queue is emptied first to let a late or doubled
    // message show up.
    f.drainMessages();

    EXPECT_EQ (f.names(), "axybc");
    EXPECT_EQ (f.currentName(), "x");
    EXPECT_EQ (f.playlist->getCurrentRowIndex(), 1);
    EXPECT_EQ (f.log.messages, juce::StringArray ("New Track Selected"));
}

// Files that yield no reader add no row, yet the call still clears the selection and returns the
// place where a block would have started. That place is 2 in both passes: after selected row 1 in
// the first, and at the end of the two rows in the second, where nothing is selected any more.
TEST (PlaylistComponent, UnreadableFilesAreReportedAndNeverMadeCurrent)
{
    PlaylistFixture f;
    f.playlist->addFiles (f.makeFiles ("ab"), false, true, -1);
    f.select ({ 1 });

    // The name has a known audio extension but the content is plain text, so the failure comes
    // from reading the file and not from its type. The second file is never created at all.
    const auto broken = f.folder.get().getChildFile ("broken.wav");
    broken.replaceWithText ("no audio here");
    const auto missing = f.folder.get().getChildFile ("missing.flac");

    struct Case { juce::Array<juce::File> files; const char* message; };
    const Case cases[] = {
        { { broken }, "1 file you selected could not be read.\n\nShow a list of these files?" },
        { { broken, missing }, "2 files you selected could not be read.\n\nShow a list of these files?" },
    };

    for (const auto& c : cases)
    {
        // Both cases share one fixture, so the report of the first pass has to go before the
        // second is counted.
        f.fileReports.clear();
        // Asking for the first new file to become current must have no effect when no file could
        // be added.
        EXPECT_EQ (f.playlist->addFiles (c.files, true, false, -1), 2);
        f.drainMessages();

        EXPECT_EQ (f.names(), "ab");
        EXPECT_EQ (f.selection(), "");
        EXPECT_EQ (f.playlist->getCurrentTrack(), nullptr);
        EXPECT_TRUE (f.log.messages.isEmpty());
        // One report covers the whole block, however many files in it failed. The check is an
        // assertion because the next line takes the first element.
        ASSERT_EQ (f.fileReports.size(), 1u);

        const auto& report = f.fileReports.front();
        EXPECT_EQ (report.title, "Error reading files");
        EXPECT_EQ (report.message, juce::String (c.message));
        EXPECT_EQ (report.listTitle, "Invalid Files");

        juce::String list = "A valid audio format reader could not be created for the following files. \n"
                            "To reach this point the file type must be a valid format but is not readable, "
                            "the file is possibly corrupted. \n\n";

        // Paths are listed in the order in which they were passed, each ended by CRLF.
        for (const auto& file : c.files)
            list << file.getFullPathName() << "\r\n";

        EXPECT_EQ (report.listText, list);
    }
}

// The current mark belongs to a track and not to a row number. Here d is current at row 3, moves
// to row 4 when x is inserted above it, and to row 2 after a and b are deleted, without the player
// being told that its track has gone.
TEST (PlaylistComponent, CurrentRowSurvivesOtherRowsChanging)
{
    PlaylistFixture f;
    f.playlist->addFiles (f.makeFiles ("abcde"), false, true, -1);
    f.playlist->selectTrack (3);

    f.select ({ 0 });
    f.playlist->addFiles (f.makeFiles ("x"), false, false, -1);   // before the current row
    EXPECT_EQ (f.names(), "axbcde");
    EXPECT_EQ (f.currentName(), "d");

    f.select ({ 0, 2 });
    // The key arrives with row 2, but the whole selection goes: a at row 0 and b at row 2 both
    // disappear from "axbcde".
    f.playlist->deleteKeyPressed (2);
    f.drainMessages();
    EXPECT_EQ (f.names(), "xcde");
    EXPECT_EQ (f.currentName(), "d");
    EXPECT_EQ (f.log.count ("Current Track Deleted"), 0);
    // Asking for the next path also moves the current mark, here from d to e. The deletion below
    // depends on that, since row 3 is now the current one.
    EXPECT_TRUE (f.playlist->getNextTrackPath().endsWith ("e.wav"));

    // Rows 1 and 3 of "xcde" are c and e. As e is current, this deletion sends the message that
    // the earlier one did not.
    f.select ({ 1, 3 });
    f.playlist->deleteSelectedRows();
    f.drainMessages();
    EXPECT_EQ (f.names(), "xd");
    EXPECT_EQ (f.log.count ("Current Track Deleted"), 1);
    EXPECT_EQ (f.playlist->getCurrentTrack(), nullptr);
    EXPECT_EQ (f.playlist->getNextTrackPath(), "");
    EXPECT_EQ (f.playlist->getPreviousTrackPath(), "");
    EXPECT_EQ (f.selection(), "");

    // Counts the marks on the rows themselves, since a stale flag could remain on a row even when
    // the playlist reports no current track.
    int currentMarks = 0;

    for (const auto& row : f.playlist->getRows())
        currentMarks += row.isCurrent ? 1 : 0;

    EXPECT_EQ (currentMarks, 0);
}

// Both calls return a path and step the mark in one go, so the order of the lines below matters.
// At either end they return an empty string and leave the mark where it is: after the failed step
// past c, c is still current and the step back gives b.
TEST (PlaylistComponent, NextAndPreviousMoveTheMarkWithoutMessages)
{
    PlaylistFixture f;
    f.playlist->addFiles (f.makeFiles ("abc"), false, true, -1);
    // With no current row there is nothing to step from, so the answer is empty even though the
    // list holds three tracks.
    EXPECT_EQ (f.playlist->getNextTrackPath(), "");
    EXPECT_FALSE (f.playlist->isCurrentTrackFirst());

    f.playlist->selectTrack (0);
    f.drainMessages();
    // Choosing row 0 sent a message of its own. It is dropped here so that the final check sees
    // only what stepping sent.
    f.log.messages.clear();

    EXPECT_TRUE (f.playlist->isCurrentTrackFirst());
    EXPECT_EQ (f.playlist->getPreviousTrackPath(), "");
    EXPECT_EQ (f.playlist->getNextTrackPath(), f.makeFiles ("b")[0].getFullPathName());
    EXPECT_FALSE (f.playlist->isCurrentTrackFirst());
    EXPECT_EQ (f.playlist->getNextTrackPath(), f.makeFiles ("c")[0].getFullPathName());
    EXPECT_EQ (f.playlist->getNextTrackPath(), "");
    EXPECT_EQ (f.currentName(), "c");
    EXPECT_EQ (f.playlist->getPreviousTrackPath(), f.makeFiles ("b")[0].getFullPathName());
    EXPECT_EQ (f.currentName(), "b");
    // Stepping back from c to b must also take the mark off row 2, or two rows would be painted as
    // current.
    EXPECT_FALSE (f.playlist->getRows()[2].isCurrent);
    f.drainMessages();
    EXPECT_TRUE (f.log.messages.isEmpty());
}

// Two double clicks on row 1 and Return on row 2 make three messages. The second double click
// changes no row, so a shortcut that skipped rows already current would leave the count at 2.
TEST (PlaylistComponent, ChoosingARowAlwaysSendsNewTrackSelected)
{
    PlaylistFixture f;
    f.playlist->addFiles (f.makeFiles ("abc"), false, true, -1);
    const auto now = juce::Time::getCurrentTime();
    // The event is built by hand with a click count of 2 and no drag. Both component arguments are
    // the playlist, and the times for the event and its mouse-down are the same.
    const juce::MouseEvent doubleClick (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                        f.playlist.get(), f.playlist.get(), now, {}, now, 2, false);

    f.playlist->cellDoubleClicked (1, AnalysisColumn::fileName, doubleClick);
    f.playlist->cellDoubleClicked (1, AnalysisColumn::fileName, doubleClick);   // again: the player reloads it

    f.select ({ 2 });
    // Return goes to the table and not to the playlist around it, and must be reported as used.
    EXPECT_TRUE (f.playlist->getTable().keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    f.drainMessages();

    EXPECT_EQ (f.log.count ("New Track Selected"), 3);
    EXPECT_EQ (f.currentName(), "c");
    EXPECT_FALSE (f.playlist->getRows()[1].isCurrent);
}

TEST (PlaylistComponent, ClearSaysCurrentTrackDeletedOnlyWhenARowWasCurrent)
{
    PlaylistFixture f;
    f.playlist->addFiles (f.makeFiles ("ab"), false, true, -1);
    f.playlist->clearPlaylist();
    f.drainMessages();
    EXPECT_EQ (f.playlist->getNumRows(), 0);
    EXPECT_TRUE (f.log.messages.isEmpty());

    f.playlist->addFiles (f.makeFiles ("ab"), true, true, -1);
    f.drainMessages();
    f.playlist->clearPlaylist();
    f.drainMessages();
    EXPECT_EQ (f.log.messages, juce::StringArray ({ "New Track Selected", "Current Track Deleted" }));
    EXPECT_EQ (f.playlist->getCurrentTrack(), nullptr);
    EXPECT_EQ (f.playlist->getNextTrackPath(), "");
}

// Moving rows between playlists works through their paths: read them from the source, delete them
// there, add them to the target. With x selected in the target, b and d go in at rows 1 and 2,
// giving "xbdy" with just the new rows selected.
TEST (PlaylistComponent, HostMovesAndCopiesRowsByPath)
{
    PlaylistFixture source;
    PlaylistFixture target;
    source.playlist->addFiles (source.makeFiles ("abcd"), false, true, -1);
    target.playlist->addFiles (target.makeFiles ("xy"), false, true, -1);
    target.select ({ 0 });

    source.select ({ 1, 3 });
    // Read before the deletion below, which takes the selected rows and the selection with them.
    const auto paths = source.playlist->getSelectedPaths();
    juce::StringArray expected;
    expected.add (source.makeFiles ("b")[0].getFullPathName());
    expected.add (source.makeFiles ("d")[0].getFullPathName());
    EXPECT_EQ (paths, expected);

    source.playlist->deleteSelectedRows();
    // This overload takes paths alone. It places the block by the target's selection and makes no
    // track current.
    target.playlist->addFiles (paths);

    EXPECT_EQ (source.names(), "ac");
    EXPECT_EQ (target.names(), "xbdy");
    EXPECT_EQ (target.selection(), "1,2");
    EXPECT_EQ (target.playlist->getCurrentTrack(), nullptr);
}

// Row 2 is the anchor and stays selected throughout. The range grows down to 4, shrinks back to 2,
// then grows up to 0 and shrinks again, so passing over the anchor turns a shrinking range into a
// growing one on the other side.
TEST (PlaylistComponent, KeyboardRangeSelectionShrinksBackTowardItsAnchor)
{
    PlaylistFixture f;
    f.playlist->addFiles (f.makeFiles ("abcdef"), false, true, -1);
    auto& table = f.playlist->getTable();
    const juce::KeyPress shiftDown (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0);
    const juce::KeyPress shiftUp (juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0);

    table.selectRow (2);
    struct Step { juce::KeyPress key; const char* selection; };
    // The steps share one table and each begins with the selection the step before it left, so
    // they can't be reordered or tried alone.
    const Step steps[] = {
        { shiftDown, "2,3" }, { shiftDown, "2,3,4" }, { shiftUp, "2,3" }, { shiftUp, "2" },
        { shiftUp, "1,2" },   { shiftUp, "0,1,2" },   { shiftDown, "1,2" }, { shiftDown, "2" },
    };

    for (const auto& step : steps)
    {
        table.keyPressed (step.key);
        EXPECT_EQ (f.selection(), juce::String (step.selection));
    }

    // Shift+A selects all and is used up; Escape deselects; other Shift keys stay for the deck's commands.
    EXPECT_TRUE (f.playlist->keyPressed (juce::KeyPress ('A', juce::ModifierKeys::shiftModifier, 'A')));
    EXPECT_EQ (f.selection(), "0,1,2,3,4,5");
    // False means the key was not used, so a parent component gets its chance at it. The selection
    // check after the next key shows that neither key changed anything.
    EXPECT_FALSE (f.playlist->keyPressed (juce::KeyPress (juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (f.playlist->keyPressed (juce::KeyPress ('a', juce::ModifierKeys::noModifiers, 'a')));
    EXPECT_EQ (f.selection(), "0,1,2,3,4,5");
    EXPECT_TRUE (f.playlist->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (f.selection(), "");
}

// Clicks and keys through a window on screen. Only Shift+Up and Shift+Down from the keyboard shrink
// a range back toward its anchor or collapse it onto the anchor; selecting everything and
// Ctrl+clicks keep what they select, whichever row the anchor is on, and a Shift+arrow after
// Ctrl+clicks only adds a row, as there is no one range to shrink.
TEST (PlaylistComponent, SelectionFollowsClicksAndKeys)
{
   #if defined(__SANITIZE_ADDRESS__)
    // The first keyboard focus opens the X input method, whose memory the dynamically loaded
    // X library keeps until the process ends.
    __lsan::ScopedDisabler keepsXInputMethod;
   #endif

    using juce::KeyPress;
    using juce::ModifierKeys;
    const KeyPress shiftDown (KeyPress::downKey, ModifierKeys::shiftModifier, 0);
    const KeyPress shiftUp (KeyPress::upKey, ModifierKeys::shiftModifier, 0);
    const KeyPress shiftA ('A', ModifierKeys::shiftModifier, 'A');
    // JUCE's command modifier is Ctrl on Windows and Linux and Command on macOS. The text
    // character is 0 because such a shortcut types nothing.
    const KeyPress ctrlA ('a', ModifierKeys::commandModifier, 0);
    const ModifierKeys ctrl (ModifierKeys::commandModifier);

    // A step clicks a row (with the given keys held) or, for row -1, presses a key.
    struct Step
    {
        int row;
        ModifierKeys keys;
        KeyPress key;
    };
    const auto click = [] (int row, ModifierKeys keys = {}) { return Step { row, keys, {} }; };
    const auto press = [] (KeyPress key) { return Step { -1, {}, key }; };

    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        const char* selection;
    };

    // For rows picked one by one, the arrow starts from the row clicked last. After clicks on 4
    // and 1, Shift+Down adds row 2 and gives "1,2,4"; after 2 and 5, Shift+Up adds row 4 and gives
    // "2,4,5".
    const Case cases[] = {
        { "Shift+Down twice, then back up", { click (2), press (shiftDown), press (shiftDown), press (shiftUp) }, "2,3" },
        { "back onto the anchor", { click (2), press (shiftDown), press (shiftDown), press (shiftUp), press (shiftUp) }, "2" },
        { "Shift+Up, then back down", { click (3), press (shiftUp), press (shiftUp), press (shiftDown) }, "2,3" },
        { "Shift+Up from the last row", { click (5), press (shiftUp) }, "4,5" },
        { "Shift+A, anchor on the last row", { click (5), press (shiftA) }, "0,1,2,3,4,5" },
        { "Shift+A, anchor on the first row", { click (0), press (shiftA) }, "0,1,2,3,4,5" },
        { "Ctrl+A, anchor on the last row", { click (5), press (ctrlA) }, "0,1,2,3,4,5" },
        { "Ctrl+clicks 2, 5, 4", { click (2), click (5, ctrl), click (4, ctrl) }, "2,4,5" },
        { "Ctrl+clicks 4, 2, 3", { click (4), click (2, ctrl), click (3, ctrl) }, "2,3,4" },
        { "Ctrl+click takes a row away", { click (2), click (3, ctrl), click (4, ctrl), click (3, ctrl) }, "2,4" },
        { "Ctrl+clicks 2 and 5, then Shift+Up", { click (2), click (5, ctrl), press (shiftUp) }, "2,4,5" },
        { "Ctrl+clicks 4 and 1, then Shift+Down", { click (4), click (1, ctrl), press (shiftDown) }, "1,2,4" },
        { "a plain click selects one row", { click (2), click (4, ctrl), click (1) }, "1" },
        { "Shift+click selects a range", { click (1), click (4, ModifierKeys::shiftModifier) }, "1,2,3,4" },
        { "Escape clears", { click (1), press (shiftDown), press (KeyPress (KeyPress::escapeKey)) }, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new fixture for each case keeps an anchor or selection left by one case out of the
        // next.
        PlaylistFixture f;
        f.playlist->addFiles (f.makeFiles ("abcdef"), false, true, -1);
        f.playlist->addToDesktop (0);
        f.playlist->setVisible (true);
        auto& table = f.playlist->getTable();
        // Adding to an empty list selects row 0, so this makes sure that the steps alone decide
        // the result.
        table.deselectAllRows();
        QuorvinTest::WindowInput input (*f.playlist);

        for (const auto& step : c.steps)
        {
            // The row's position is relative to the table, and the offset moves the click off the
            // row's corner and into its cells. Each key press must be reported as used, Escape
            // included.
            if (step.row >= 0)
                input.click (table, table.getRowPosition (step.row, true).getPosition().translated (60, 5), step.keys);
            else
                EXPECT_TRUE (input.press (step.key));
        }

        EXPECT_TRUE (table.hasKeyboardFocus (false));
        EXPECT_EQ (f.selection(), juce::String (c.selection));
        EXPECT_EQ (f.playlist->getCurrentTrack(), nullptr);   // no click counted as a double click
        f.playlist->removeFromDesktop();
    }
}

TEST (PlaylistComponent, DividerKeepsBothSidesWithinTheirLimits)
{
    // A restored line of 0 means that none is set, and the divider then starts in the middle: 500
    // for a width of 1000.
    struct Case { int width; int restoredLine; int expected; };
    // Limits are worked out from the right edge too. For a width of 1000, a line at 900 comes back
    // to 1000 - 250 = 750; for 400 the same subtraction gives 150. The 700 limit puts a 2000 wide
    // playlist at 1300.
    const Case cases[] = {
        { 400, 0, 150 },      // narrower than both minimums: the table's rule wins
        { 2000, 1000, 1300 }, // the analysis side is at most 700 wide
        { 1000, 0, 500 },
        { 1000, 100, 300 },   // raised to 250, then the analysis side's 700 limit
        { 1000, 900, 750 },
        { 1000, 600, 600 },
    };

    juce::AudioFormatManager formatManager;

    for (const auto& c : cases)
    {
        PlaylistComponent playlist (formatManager);

        if (c.restoredLine != 0)
            playlist.setCentreLine (c.restoredLine);

        // Setting the size runs the first layout. A restored line has been set by then and must
        // outlast it.
        playlist.setSize (c.width, 300);
        EXPECT_EQ (playlist.getCentreLine(), c.expected) << c.width << " " << c.restoredLine;
        // While the analysis side is hidden the table fills the full width, although the divider's
        // place is already known.
        EXPECT_EQ (playlist.getTable().getBounds(), juce::Rectangle<int> (0, 0, c.width, 300));

        // Laying out again (here by showing the analysis side) keeps the divider where it is.
        playlist.setAnalysisPanelVisible (true);
        EXPECT_EQ (playlist.getCentreLine(), c.expected);
        // The bar takes 4 pixels, two on each side of the line. With the line at 600 of 1000, the
        // table is 598 wide and the panel starts at 602 with a width of 398.
        EXPECT_EQ (playlist.getTable().getBounds(), juce::Rectangle<int> (0, 0, c.expected - 2, 300));
        EXPECT_EQ (playlist.getAnalysisPanelBounds(), juce::Rectangle<int> (c.expected + 2, 0, c.width - c.expected - 2, 300));
    }

    // A line restored after the first layout is the one used.
    PlaylistComponent playlist (formatManager);
    playlist.setSize (1000, 300);
    // The layout above had put the divider at 500, so this shows that a later call replaces that
    // default.
    playlist.setCentreLine (600);
    EXPECT_EQ (playlist.getCentreLine(), 600);
}

// A real drag on the bar between the table and the analysis panel of a deck on screen: the divider
// follows the drag within its limits, a later layout does not move it again, and the deck's saved
// state brings it back.
TEST (PlaylistComponent, DraggingTheBarMovesTheDividerAndTheSavedLine)
{
    juce::Component window;
    window.setSize (900, 700);
    window.addToDesktop (0);
    window.setVisible (true);
    QuorvinTest::DeckRig rig (false);
    window.addAndMakeVisible (*rig.deck);
    auto& playlist = rig.deck->getPlaylist();
    QuorvinTest::WindowInput input (window);

    auto& analysis = rig.deck->getAnalysisButton();
    input.click (analysis, analysis.getLocalBounds().getCentre());
    ASSERT_TRUE (playlist.isAnalysisPanelVisible());

    const int start = playlist.getCentreLine();
    const auto dividerAt = [&] (int c) { return juce::Point<int> (c, playlist.getHeight() / 2); };
    // Checks the line, both components beside it and the saved attribute together, as each could
    // be updated without the others.
    const auto expectDividerAt = [&] (int c)
    {
        const int height = playlist.getHeight();
        EXPECT_EQ (playlist.getCentreLine(), c);
        EXPECT_EQ (playlist.getTable().getBounds(), juce::Rectangle<int> (0, 0, c - 2, height));
        EXPECT_EQ (playlist.getAnalysisPanel().getBounds(), juce::Rectangle<int> (c + 2, 0, playlist.getWidth() - c - 2, height));
        EXPECT_EQ (rig.deck->createDeckState (0)->getIntAttribute ("playlist_centre_line"), c);
    };

    // The numbers are distances from the point where the drag began, not steps to be added up, so
    // the drag ends 60 to the right and not 105.
    input.drag (playlist, dividerAt (start), { 10, 35, 60 });
    expectDividerAt (start + 60);

    // Laid out again for another reason: no drag is applied twice.
    playlist.resized();
    rig.deck->setSize (900, 701);
    expectDividerAt (start + 60);

    // A much wider deck (a maximised window) holds the analysis side to its 700 px; back at the
    // first width the divider is where it was dragged to, not where the wide layout pushed it.
    rig.deck->setSize (2400, 701);
    // The limit moves only the shown line here. The dragged place has to be remembered apart from
    // it, or going back to 900 could not bring it back.
    EXPECT_EQ (playlist.getCentreLine(), playlist.getWidth() - 700);
    rig.deck->setSize (900, 701);
    expectDividerAt (start + 60);

    // Dragged far left: the table keeps its 250 px, and the way back starts from there.
    input.drag (playlist, dividerAt (start + 60), { -400, -1000 });
    expectDividerAt (250);
    // From 250, a drag of 40 gives 290. If the overshoot to the left still counted, the same drag
    // would leave the divider at its limit.
    input.drag (playlist, dividerAt (250), { 40 });
    expectDividerAt (290);

    // A deck restored from the saved state shows the divider where it was left.
    const auto saved = rig.deck->createDeckState (0);
    QuorvinTest::DeckRig restored (false);
    restored.deck->restoreDeckState (saved.get());
    restored.deck->getPlaylist().setAnalysisPanelVisible (true);
    EXPECT_EQ (restored.deck->getPlaylist().getCentreLine(), 290);

    window.removeChildComponent (rig.deck.get());
}

// Row 2 is current and row 1 is selected, so the four cases tell the two current colours, the
// selected grey and the plain background apart. The rows that are not current are read while
// playing, when the indicator must colour only row 2.
TEST (PlaylistComponent, CurrentRowIsGreenWhilePlayingAndDarkRedOtherwise)
{
    PlaylistFixture f;
    f.playlist->addFiles (f.makeFiles ("abcd"), false, true, -1);
    f.playlist->selectTrack (2);
    f.select ({ 1 });

    // A point in the Duration cell left of its centred text.
    const auto pixelOfRow = [&] (int row)
    {
        // Painted anew for each call, so the picture shows the indicator state that was just set.
        const auto image = QuorvinTest::renderComponent (*f.playlist);
        const auto rowArea = f.playlist->getTable().getRowPosition (row, true);
        const int x = f.playlist->getTable().getHeader().getColumnPosition (2).getX() + 4;
        // The alpha is forced to full so that the comparison rests on the colour channels alone.
        return image.getPixelAt (x, rowArea.getCentreY()).withAlpha (1.0f);
    };

    struct Case { bool playing; int row; juce::uint32 colour; };
    const Case cases[] = {
        { false, 2, 0xff8b0000 }, { true, 2, 0xff008000 }, { true, 1, 0xff808080 }, { true, 0, 0xff2d2d2d },
    };

    for (const auto& c : cases)
    {
        f.playlist->setPlayingIndicator (c.playing);
        EXPECT_EQ (pixelOfRow (c.row).getARGB(), c.colour) << "row " << c.row << (c.playing ? " playing" : "");
    }

    // The "#" cell writes the row number.
    EXPECT_EQ (f.playlist->getRows()[3].playlistPosition, 4);
}

TEST (PlaylistComponent, ErrorReadingFilesOffersTheListInATextWindow)
{
    juce::AudioFormatManager formatManager;
    Quorvin::registerDeckAudioFormats (formatManager);
    PlaylistComponent playlist (formatManager);
    playlist.setBounds (100, 100, 800, 300);
    playlist.addToDesktop (0);
    playlist.setVisible (true);

    QuorvinTest::TemporaryFolder folder;
    const auto broken = folder.get().getChildFile ("broken.ogg");
    broken.replaceWithText ("no audio here");
    playlist.addFiles ({ broken }, true, false, -1);
    QuorvinTest::waitForRowDetails (playlist);

    auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Error reading files");
    box->exitModalState (1);

    PopupTextWindow* window = nullptr;
    QuorvinTest::pumpUntil ([&]
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* w = dynamic_cast<PopupTextWindow*> (juce::Desktop::getInstance().getComponent (i)))
                window = w;

        return window != nullptr;
    }, 3000);

    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Invalid Files");
    EXPECT_EQ (window->getBounds().getCentre(), playlist.getScreenBounds().getCentre());
    EXPECT_EQ (window->getWidth(), 500);
    EXPECT_TRUE (window->getEditor().getText().startsWith ("A valid audio format reader could not be created"));
    EXPECT_TRUE (window->getEditor().getText().contains (broken.getFullPathName()));
    window->closeButtonPressed();
}

// Focus entering the table and focus leaving for a component outside the playlist must each send
// the message.
TEST (PlaylistComponent, FocusMovingInsideThePlaylistIsAnnounced)
{
   #if defined(__SANITIZE_ADDRESS__)
    // The first keyboard focus opens the X input method, whose memory the dynamically loaded
    // X library keeps until the process ends.
    __lsan::ScopedDisabler keepsXInputMethod;
   #endif

    PlaylistFixture f;
    juce::Component outside;
    outside.setWantsKeyboardFocus (true);
    juce::Component window;
    window.setBounds (0, 0, 1400, 500);
    window.addAndMakeVisible (*f.playlist);
    window.addAndMakeVisible (outside);
    window.addToDesktop (0);
    window.setVisible (true);

    f.playlist->getTable().grabKeyboardFocus();
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return f.log.count ("Focus Changed") >= 1; }, 2000));

    // Entering may log the message more than once, so leaving is judged by growth over this count
    // and not by a fixed number.
    const int gained = f.log.count ("Focus Changed");
    outside.grabKeyboardFocus();
    EXPECT_TRUE (QuorvinTest::pumpUntil ([&] { return f.log.count ("Focus Changed") > gained; }, 2000));
}

// Rows deleted, inserted and saved while the background reader is still filling them: each row
// ends with its own file's details, deleted rows are never filled or reported, and an unreadable
// file's row goes and is reported once with its intake.
TEST (PlaylistComponent, RowsMayChangeWhileTheirDetailsAreRead)
{
    PlaylistFixture f;
    juce::MemoryBlock slow, fast;
    const auto slowFile = f.folder.get().getChildFile ("slow.wav");
    const auto fastFile = f.folder.get().getChildFile ("fast.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (slowFile, { std::vector<float> (100, 0.1f) }, 22050.0, 16));
    ASSERT_TRUE (QuorvinTest::writeWav (fastFile, { std::vector<float> (100, 0.1f), std::vector<float> (100, 0.1f) }, 48000.0, 24));
    ASSERT_TRUE (slowFile.loadFileAsData (slow) && fastFile.loadFileAsData (fast));

    // Rates by name: "s" files are mono 22050 Hz, "f" files stereo 48000 Hz, "bad" files text.
    const std::set<int> badAt { 3, 50, 700, 900, 1100 };
    const auto makeFiles = [&] (const juce::String& tag, int count)
    {
        juce::Array<juce::File> files;

        for (int i = 0; i < count; ++i)
        {
            const bool bad = tag == "a" && badAt.count (i) > 0;
            const auto prefix = bad ? "bad" : (i % 2 == 0 ? "s" : "f");
            const auto file = f.folder.get().getChildFile (prefix + tag + juce::String (i) + ".wav");

            if (bad)
                file.replaceWithText ("not audio");
            else
                file.replaceWithData ((i % 2 == 0 ? slow : fast).getData(), (i % 2 == 0 ? slow : fast).getSize());

            files.add (file);
        }

        return files;
    };

    const auto first = makeFiles ("a", 1200);
    const auto second = makeFiles ("b", 100);

    f.playlist->addFiles (first, false, true, -1);
    f.select ({});
    f.playlist->getTable().selectRangeOfRows (10, 99);
    f.playlist->deleteSelectedRows();
    f.select ({ 5 });
    f.playlist->addFiles (second, false, false, -1);

    // Saved while rows are still being read: every row is listed, in order.
    const auto saved = f.folder.get().getChildFile ("saved.xml");
    ASSERT_TRUE (f.playlist->savePlaylist (saved).wasOk());
    juce::StringArray shown;

    for (const auto& row : f.playlist->getRows())
        shown.add (row.fullPath);

    EXPECT_EQ (shown.size(), 1200 - 90 + 100);
    EXPECT_TRUE (shown.contains (first[3].getFullPathName()));
    std::unique_ptr<juce::XmlElement> element;
    ASSERT_TRUE (PlaylistFile::read (saved, element).wasOk());
    ASSERT_EQ (element->getNumChildElements(), shown.size());

    for (int i = 0; i < shown.size(); ++i)
        ASSERT_EQ (element->getChildElement (i)->getStringAttribute ("Path"), shown[i]) << i;

    ASSERT_TRUE (QuorvinTest::waitForRowDetails (*f.playlist));
    f.drainMessages();

    // The rows that stay are the kept ones in order, the second block after first[5] (row 4 once
    // the unreadable row 3 has gone).
    const auto& rows = f.playlist->getRows();
    ASSERT_EQ ((int) rows.size(), 1200 - 90 + 100 - 4);
    EXPECT_EQ (rows[4].file, first[5]);
    EXPECT_EQ (rows[5].file, second[0]);
    EXPECT_EQ (rows[104].file, second[99]);
    EXPECT_EQ (rows[105].file, first[6]);

    for (const auto& row : rows)
    {
        const bool isSlow = row.name.startsWithChar ('s');
        ASSERT_TRUE (row.readable && ! row.detailsPending) << row.fullPath;
        ASSERT_FALSE (row.name.startsWith ("bad")) << row.fullPath;
        EXPECT_EQ (row.sampleRate, isSlow ? 22050.0 : 48000.0) << row.fullPath;
        EXPECT_EQ (row.numChannels, isSlow ? 1 : 2) << row.fullPath;
        EXPECT_EQ (row.bitsPerSample, isSlow ? 16 : 24) << row.fullPath;
    }

    // One report for the first intake, naming its unreadable files that were not deleted first.
    ASSERT_EQ (f.fileReports.size(), 1u);
    EXPECT_TRUE (f.fileReports[0].message.startsWith ("4 files you selected could not be read."));

    for (int i : badAt)
        EXPECT_EQ (f.fileReports[0].listText.contains (first[i].getFullPathName() + "\r\n"), i != 50) << i;

    EXPECT_EQ (f.playlist->getPlaylistXml()->getNumChildElements(), (int) rows.size());
}

// A file to be loaded at once is read ahead of a large intake still being read, so Auto-Play does
// not wait for thousands of other rows.
TEST (PlaylistComponent, AutoPlayRowIsReadAheadOfEarlierRows)
{
    PlaylistFixture f;
    const auto many = manyCopies (f, 3000);
    ASSERT_EQ (many.size(), 3000);

    f.playlist->addFiles (many, false, true, -1);
    f.playlist->addFiles (f.makeFiles ("x"), true, true, -1);
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return f.playlist->getCurrentTrack() != nullptr; }, 10000));

    int pending = 0;

    for (const auto& row : f.playlist->getRows())
        pending += row.detailsPending ? 1 : 0;

    EXPECT_EQ (f.currentName(), "x");
    EXPECT_GT (pending, 1000);
    EXPECT_EQ (f.log.count ("New Track Selected"), 1);
    f.drainMessages();
    EXPECT_EQ (f.playlist->getCurrentRowIndex(), 3000);
}

// Play-Next and Previous may reach rows whose details are still being read: a file that turns out
// unreadable is stepped over, so the player never loads nothing and replays the track it had.
TEST (PlaylistComponent, NextAndPreviousStepOverRowsStillWaitingThatCannotBeRead)
{
    PlaylistFixture f;
    const auto good = f.makeFiles ("abc");
    const auto bad = f.folder.get().getChildFile ("bad.wav");
    ASSERT_TRUE (bad.replaceWithText ("no audio here"));

    // Nothing is delivered before the message loop runs, so every row is still waiting here.
    f.playlist->addFiles ({ good[0], bad, bad, good[1], bad, good[2] }, false, true, -1);
    f.playlist->selectTrack (0);

    EXPECT_EQ (f.playlist->getNextTrackPath(), good[1].getFullPathName());
    EXPECT_EQ (f.playlist->getCurrentRowIndex(), 3);
    EXPECT_EQ (f.playlist->getNextTrackPath(), good[2].getFullPathName());
    EXPECT_EQ (f.playlist->getPreviousTrackPath(), good[1].getFullPathName());
    EXPECT_EQ (f.playlist->getPreviousTrackPath(), good[0].getFullPathName());
    EXPECT_EQ (f.playlist->getPreviousTrackPath(), "");
    EXPECT_EQ (f.currentName(), "a");

    // Past the last readable row there is no next track, and the mark stays.
    f.playlist->selectTrack (3);
    f.playlist->getNextTrackPath();
    EXPECT_EQ (f.playlist->getCurrentRowIndex(), 5);
    EXPECT_EQ (f.playlist->getNextTrackPath(), "");
    EXPECT_EQ (f.playlist->getCurrentRowIndex(), 5);

    f.drainMessages();
    EXPECT_EQ (f.names(), "abc");
    EXPECT_EQ (f.currentName(), "c");
    EXPECT_EQ (f.log.count ("Current Track Deleted"), 0);
    ASSERT_EQ (f.fileReports.size(), 1u);
    EXPECT_TRUE (f.fileReports[0].message.startsWith ("3 files you selected could not be read."));
}

// Rows put in above rows still waiting are filled first: the details arrive in table order, not in
// the order the files came.
TEST (PlaylistComponent, RowsInsertedAboveWaitingRowsAreFilledFirst)
{
    PlaylistFixture f;
    const auto many = manyCopies (f, 3000);
    ASSERT_EQ (many.size(), 3000);

    f.playlist->addFiles (many, false, true, -1);
    f.select ({ 0 });
    f.playlist->addFiles (f.makeFiles ("xyz"), false, false, -1);
    ASSERT_EQ (f.playlist->getRows()[1].name, "x");

    const auto waiting = [&f] (int from, int to)
    {
        int n = 0;

        for (int i = from; i < to; ++i)
            n += f.playlist->getRows()[(size_t) i].detailsPending ? 1 : 0;

        return n;
    };

    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return waiting (1, 4) == 0; }, 10000));
    EXPECT_GT (waiting (4, 3003), 1000);
    f.drainMessages();
    EXPECT_EQ (waiting (0, 3003), 0);
}
