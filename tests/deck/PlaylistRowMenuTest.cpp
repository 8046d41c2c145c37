/*
 * Tests what a user does to playlist rows with the mouse: the right-click menu, dragging rows to
 * another place and dropping files from outside. Menus and drop bars are turned into short
 * strings, and rows go by one-letter file names, so a whole state can be compared as one word.
 * Drags are played by calling the drag-and-drop callbacks in turn, with positions worked out from
 * the table's row height. The rows, the selection, the current row and the bars are then compared
 * with a table of cases.
 */
#include "deck/PlaylistTestFixture.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
 #include <sanitizer/lsan_interface.h>
#endif

using namespace Quorvin;
using QuorvinTest::PlaylistTestFixture;

namespace
{
#if JUCE_WINDOWS
const juce::String fileBrowserName ("Explorer");
#elif JUCE_MAC
const juce::String fileBrowserName ("Finder");
#else
const juce::String fileBrowserName;
#endif

// "id:text" per item, sub-menus as "text[...]".
juce::String describe (const juce::PopupMenu& menu)
{
    juce::StringArray items;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        // A sub-menu is given by its text without an ID and described by recursion; one that has
        // no items comes out as empty brackets.
        if (item.subMenu != nullptr)
            items.add (item.text + "[" + describe (*item.subMenu) + "]");
        else
            items.add (juce::String (item.itemID) + ":" + item.text);
    }

    return items.joinIntoString (" ");
}

// Takes the host's place and notes each request as text: "4 move" is deck 4 with the rows to be
// removed from this one, and deck number 0 stands for a new deck.
struct DeckCalls final : public PlaylistComponent::Listener
{
    void sendFilesToDeck (int deckNumber, bool removeFromSource) override
    {
        calls.add (juce::String (deckNumber) + (removeFromSource ? " move" : " copy"));
    }

    juce::StringArray calls;
};

// Row drags need a drag container around the playlist, as the deck is.
struct DragFixture : public PlaylistTestFixture
{
    DragFixture() { deck.addAndMakeVisible (*playlist); }

    // Destroyed before the base fixture's playlist. A JUCE component lets go of its children
    // without deleting them, so the playlist outlives this parent.
    struct Deck final : public juce::Component, public juce::DragAndDropContainer {} deck;
};

// The point of a row boundary (0 to the row count) inside the table.
juce::Point<int> boundary (PlaylistComponent& playlist, int index)
{
    auto& table = playlist.getTable();
    // Twenty pixels in from the left and, below the header, index whole rows down: index 3 is the
    // line between rows 2 and 3. This holds while the table is not scrolled.
    return table.getPosition() + juce::Point<int> (20, table.getHeaderHeight() + index * table.getRowHeight());
}

// Carries the description and the source component of the playlist's own row drags;
// isInterestedInDragSource turns a drag away if either differs.
juce::DragAndDropTarget::SourceDetails rowDrag (PlaylistComponent& playlist, juce::Point<int> position)
{
    return { PlaylistComponent::rowDragDescription, &playlist.getTable(), position };
}

// Starts a row drag of the selected rows and moves it to a boundary, as the framework does.
void dragTo (PlaylistComponent& playlist, int index)
{
    // Comes first because this is where the playlist learns which rows were picked up; the
    // description it returns is not needed here.
    playlist.getDragSourceDescription (playlist.getTable().getSelectedRows());
    playlist.itemDragEnter (rowDrag (playlist, boundary (playlist, index)));
    playlist.itemDragMove (rowDrag (playlist, boundary (playlist, index)));
}

// One character per row: T for a bar at its top, B for one at its bottom and a dot for none.
juce::String bars (PlaylistComponent& playlist)
{
    juce::String text;

    for (int row = 0; row < playlist.getNumRows(); ++row)
    {
        const auto bar = playlist.getDropBar (row);
        text << (bar == PlaylistComponent::DropBar::none ? "." : bar == PlaylistComponent::DropBar::top ? "T" : "B");
    }

    return text;
}
} // namespace

// The item ID carries the deck number: 2 plus the number for a move and 7 plus the number for a
// copy, with 0 for a new deck. Copying to deck 3 is therefore item 10. Decks are listed in the
// order the hook returns them.
TEST (PlaylistRowMenu, SubMenusOfferANewDeckOnlyWhileFewerThanFourDecksExist)
{
    struct Case
    {
        // This deck is not among them, so three others make four in all and the new-deck item
        // goes.
        juce::Array<int> others;
        bool hookSet;
        const char* expectedDecks;   // the "Move to" and "Copy to" parts
    };

    const Case cases[] = {
        { {}, false, "Move to[] Copy to[]" },
        { {}, true, "Move to[2:New deck] Copy to[7:New deck]" },
        { { 3, 1 }, true, "Move to[2:New deck 5:Deck 3 3:Deck 1] Copy to[7:New deck 10:Deck 3 8:Deck 1]" },
        { { 1, 2, 4 }, true, "Move to[3:Deck 1 4:Deck 2 6:Deck 4] Copy to[8:Deck 1 9:Deck 2 11:Deck 4]" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expectedDecks);
        PlaylistTestFixture f;
        f.playlist->addFiles (f.makeFiles ("abc"), false, true, -1);

        if (c.hookSet)
            f.playlist->otherDeckNumbers = [others = c.others] { return others; };

        f.select ({ 0, 2 });
        // Compares the whole menu, so a "Show in" item offered for two selected rows would fail
        // here.
        EXPECT_EQ (describe (f.playlist->createRowMenu()), "1:Remove 13:Duplicate " + juce::String (c.expectedDecks));

        // "Show in " only for a single selected row.
        f.select ({ 1 });
        EXPECT_TRUE (describe (f.playlist->createRowMenu()).endsWith ("] 12:Show in " + fileBrowserName));
    }
}

// Feeds the menu's result in directly, without showing a menu. Duplicating b and d from rows 1 and
// 3 puts the copies at rows 4 and 5 and selects them, while removing leaves no selection.
TEST (PlaylistRowMenu, ItemsRemoveDuplicateAndSendRowsToTheHost)
{
    struct Case
    {
        int itemId;
        const char* expectedOrder;
        const char* expectedSelection;
        const char* expectedCall;
    };

    // 0 is what a JUCE menu returns when it is dismissed, and 99 belongs to no item; both change
    // nothing. Item 6 is a move to deck 4 (6 - 2) and item 9 a copy to deck 2 (9 - 7). A move
    // leaves the rows in place here, since the host is merely told that they should go.
    const Case cases[] = {
        { 0, "abcde", "1,3", "" },
        { 99, "abcde", "1,3", "" },
        { 1, "ace", "", "" },
        { 13, "abcdbde", "4,5", "" },   // the copies go right after the last selected row
        { 2, "abcde", "1,3", "0 move" },
        { 6, "abcde", "1,3", "4 move" },
        { 7, "abcde", "1,3", "0 copy" },
        { 9, "abcde", "1,3", "2 copy" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.itemId);
        PlaylistTestFixture f;
        DeckCalls host;
        f.playlist->listener = &host;
        f.playlist->addFiles (f.makeFiles ("abcde"), false, true, -1);
        // Row c is current but not selected, so it outlasts the removal of b and d and must stay
        // current in each case.
        f.playlist->selectTrack (2);
        f.select ({ 1, 3 });

        f.playlist->contextMenuResult (c.itemId);

        EXPECT_EQ (f.names(), juce::String (c.expectedOrder));
        EXPECT_EQ (f.selection(), juce::String (c.expectedSelection));
        EXPECT_EQ (host.calls.joinIntoString (","), juce::String (c.expectedCall));
        EXPECT_EQ (f.currentName(), "c");   // duplicates are never made current
    }
}

TEST (PlaylistRowMenu, ShowInFileBrowserNeverHandsThePathToAShell)
{
    PlaylistTestFixture f;
    // The command in the folder's name uses a relative path, so a shell started by this process
    // would create its file in the working directory.
    const auto marker = juce::File::getCurrentWorkingDirectory().getChildFile ("revealed-by-shell");
    // A file left by an earlier run would make the test fail for no reason.
    marker.deleteFile();

    // The folder's name holds the command twice, in backquotes and in $(...), the two forms a
    // shell would carry out even inside double quotes.
    f.playlist->addFiles (f.makeFiles ("a", "x`touch revealed-by-shell`$(touch revealed-by-shell)"), false, true, -1);
    ASSERT_EQ (f.playlist->getNumRows(), 1);
    f.select ({ 0 });
    f.playlist->contextMenuResult (PlaylistComponent::showInFileBrowserItem);

    // A shell would run as a separate process, so it gets some time before the absence of the file
    // means anything.
    QuorvinTest::pumpMessages (300);
    EXPECT_FALSE (marker.exists());
    marker.deleteFile();
}

TEST (PlaylistRowMenu, RightClickCoversTheTableUntilTheMenuGoes)
{
   #if defined(__SANITIZE_ADDRESS__)
    // The menu window takes the keyboard focus, which opens the X input method; the dynamically
    // loaded X library keeps its memory until the process ends.
    __lsan::ScopedDisabler keepsXInputMethod;
   #endif

    PlaylistTestFixture f;
    f.playlist->addFiles (f.makeFiles ("abc"), false, true, -1);
    f.playlist->setAnalysisPanelVisible (true);
    // Gives the playlist a window of its own, since it has no parent component here.
    f.playlist->addToDesktop (0);
    f.playlist->setVisible (true);

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent rightClick (source, {}, juce::ModifierKeys::rightButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                       &f.playlist->getTable(), &f.playlist->getTable(), juce::Time::getCurrentTime(),
                                       {}, juce::Time::getCurrentTime(), 1, false);
    // Returns with the menu open instead of waiting for a choice, so the cover can be examined at
    // once.
    f.playlist->cellClicked (0, 2, rightClick);

    ASSERT_TRUE (f.playlist->isMenuCoverShowing());
    // JUCE paints the last child on top, so this also checks that the cover lies in front of the
    // table.
    const auto* cover = f.playlist->getChildComponent (f.playlist->getNumChildComponents() - 1);
    EXPECT_EQ (cover->getBounds(), f.playlist->getTable().getBounds());

    // The cover follows the table when the playlist is laid out again.
    f.playlist->setCentreLine (700);
    EXPECT_EQ (cover->getBounds(), f.playlist->getTable().getBounds());

    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (QuorvinTest::pumpUntil ([&] { return ! f.playlist->isMenuCoverShowing(); }, 2000));
    EXPECT_EQ (f.names(), "abc");

    // A click on the cover removes it later, outside its own mouse handling.
    f.playlist->cellClicked (0, 2, rightClick);
    ASSERT_TRUE (f.playlist->isMenuCoverShowing());
    auto* eater = dynamic_cast<PlaylistComponent::ModalPopupDismissMouseEater*> (
        f.playlist->getChildComponent (f.playlist->getNumChildComponents() - 1));
    ASSERT_NE (eater, nullptr);
    eater->mouseDown (rightClick);
    EXPECT_TRUE (f.playlist->isMenuCoverShowing());
    QuorvinTest::drainPostedMessages();
    EXPECT_FALSE (f.playlist->isMenuCoverShowing());

    // Closes a menu that may still be open before the playlist's window is taken away.
    juce::PopupMenu::dismissAllActiveMenus();
    QuorvinTest::drainPostedMessages();
    f.playlist->removeFromDesktop();
}

// Going down, rows land below the row at the index: c dropped at 6 comes after g. Going up they
// land above it: f and i dropped at 1 come before b. An index past the end counts as below the
// last row. Scattered rows end up side by side in their old order, and a drop that would change
// nothing shows no bar.
TEST (PlaylistRowMenu, DroppedRowsLandBelowTheRowDroppedOnWhenMovingDown)
{
    struct Case
    {
        std::initializer_list<int> dragged;
        int index;
        const char* expectedOrder;
        const char* expectedSelection;
        const char* expectedBars;   // during the drag, before the drop
    };

    // Ten rows a to j; "current" is row e (4).
    const Case cases[] = {
        { { 2 }, 6, "abdefgchij", "6", "......B..." },
        { { 2 }, 0, "cabdefghij", "0", "T........." },
        { { 2 }, 2, "abcdefghij", "2", ".........." },   // its own top: stays
        { { 2, 3 }, 10, "abefghijcd", "8,9", ".........B" },
        { { 7 }, 10, "abcdefgijh", "9", ".........B" },
        { { 1, 2, 3 }, 6, "aefgbcdhij", "4,5,6", "......B..." },
        { { 1, 2, 3 }, 2, "abcdefghij", "1,2,3", ".........." },  // onto itself moving down: stays
        { { 5, 8 }, 1, "afibcdeghj", "1,2", ".T........" },
        { { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, 3, "abcdefghij", "0,1,2,3,4,5,6,7,8,9", ".........." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.index) + " " + c.expectedOrder);
        DragFixture f;
        f.playlist->addFiles (f.makeFiles ("abcdefghij"), false, true, -1);
        f.playlist->selectTrack (4);
        f.select (c.dragged);

        dragTo (*f.playlist, c.index);
        EXPECT_EQ (bars (*f.playlist), juce::String (c.expectedBars));

        f.playlist->itemDropped (rowDrag (*f.playlist, boundary (*f.playlist, c.index)));

        EXPECT_EQ (f.names(), juce::String (c.expectedOrder));
        EXPECT_EQ (f.selection(), juce::String (c.expectedSelection));
        EXPECT_EQ (f.currentName(), "e");
        // The index has to follow the track and not its old place: when rows 1 to 3 go below row
        // 6, e moves from row 4 to row 1.
        EXPECT_EQ (f.playlist->getRows()[(size_t) f.playlist->getCurrentRowIndex()].name, "e");
        EXPECT_EQ (bars (*f.playlist), "..........");   // no bar once dropped

        const auto element = f.playlist->getPlaylistXml();
        ASSERT_NE (element, nullptr);
        // The cached element must name the new first row, so it has to be brought up to date by
        // the drop as well.
        EXPECT_TRUE (element->getChildElement (0)->getStringAttribute ("Path").endsWith (juce::String::charToString (c.expectedOrder[0]) + ".wav"));
    }
}

TEST (PlaylistRowMenu, RowDropsBesideTheTableOrFromElsewhereChangeNothing)
{
    DragFixture f;
    f.playlist->addFiles (f.makeFiles ("abcd"), false, true, -1);
    // The panel takes up space to the right of the table, which gives the drop below a point
    // inside the playlist but beside the rows.
    f.playlist->setAnalysisPanelVisible (true);
    f.select ({ 1 });
    // Passes over the table first, so a place for the rows has already been shown. Letting go
    // beside the table must not fall back on it.
    dragTo (*f.playlist, 3);

    const juce::Point<int> besideTable { f.playlist->getTable().getRight() + 20, boundary (*f.playlist, 3).y };
    f.playlist->itemDropped (rowDrag (*f.playlist, besideTable));
    EXPECT_EQ (f.names(), "abcd");

    // Outside a drag container no drag starts, and no bar is left behind.
    PlaylistTestFixture alone;
    alone.playlist->addFiles (alone.makeFiles ("ab"), false, true, -1);
    alone.select ({ 0 });
    // A void description tells the JUCE table not to start a drag.
    EXPECT_TRUE (alone.playlist->getDragSourceDescription (alone.playlist->getTable().getSelectedRows()).isVoid());
    alone.playlist->itemDragMove (rowDrag (*alone.playlist, boundary (*alone.playlist, 2)));
    EXPECT_EQ (bars (*alone.playlist), "..");

    // A drag that did not start in this playlist is not taken.
    juce::Label elsewhere;
    EXPECT_FALSE (f.playlist->isInterestedInDragSource ({ PlaylistComponent::rowDragDescription, &elsewhere, {} }));
    EXPECT_FALSE (f.playlist->isInterestedInDragSource ({ "Something else", &f.playlist->getTable(), {} }));
    EXPECT_TRUE (f.playlist->isInterestedInDragSource (rowDrag (*f.playlist, {})));
}

TEST (PlaylistRowMenu, DroppedFilesGoInWhereTheyFallThroughTheDecksFilter)
{
    struct Case
    {
        int index;   // -1: over the analysis panel
        const char* expectedOrder;
        const char* expectedBars;
    };

    // Unlike dragged rows, files go in exactly at the boundary: index 2 puts x and y before c.
    // Beside the table the selection decides instead, so they follow row 2, the last one selected.
    const Case cases[] = {
        { 0, "xyabcd", "T..." },
        { 2, "abxycd", "..T." },
        { 4, "abcdxy", "...B" },
        { -1, "abcxyd", "...." },   // after the last selected row
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expectedOrder);
        PlaylistTestFixture f;
        DeckFileIntake intake (*f.playlist, *f.playlist, f.formatManager);
        // The playlist hands the dropped paths to this hook, which is where the folder is opened
        // up and the picture sorted out.
        f.playlist->fileFilter = [&intake] (const juce::Array<juce::File>& in) { return intake.filter (in); };
        f.playlist->addFiles (f.makeFiles ("abcd"), false, true, -1);
        f.playlist->setAnalysisPanelVisible (true);
        f.select ({ 0, 2 });

        // A folder holding an audio file and a picture, then a file of its own.
        f.makeFiles ("x", "dropped");
        f.folder.get().getChildFile ("dropped/z.png").replaceWithText ("not audio");
        const juce::StringArray paths (f.folder.get().getChildFile ("dropped").getFullPathName(),
                                       f.makeFiles ("y", "single")[0].getFullPathName());

        const auto position = c.index >= 0 ? boundary (*f.playlist, c.index)
                                           : juce::Point<int> (f.playlist->getTable().getRight() + 20, 40);

        EXPECT_TRUE (f.playlist->isInterestedInFileDrag (paths));
        f.playlist->fileDragEnter (paths, position.x, position.y);
        f.playlist->fileDragMove (paths, position.x, position.y);
        EXPECT_TRUE (f.playlist->isFileDragVeilShowing());
        EXPECT_EQ (bars (*f.playlist), juce::String (c.expectedBars));

        f.playlist->filesDropped (paths, position.x, position.y);

        EXPECT_EQ (f.names(), juce::String (c.expectedOrder));
        EXPECT_EQ (f.currentName(), "none");
        EXPECT_FALSE (f.playlist->isFileDragVeilShowing());
        // Six dots, since the two new rows are counted as well.
        EXPECT_EQ (bars (*f.playlist), "......");
        ASSERT_EQ (f.fileReports.size(), 1u);   // the picture
        EXPECT_EQ (f.fileReports[0].title, "Invalid Files");
    }
}

TEST (PlaylistRowMenu, FileDragBarsAndVeilGoWhenTheDragLeaves)
{
    PlaylistTestFixture f;
    const auto paths = juce::StringArray (f.makeFiles ("x")[0].getFullPathName());

    struct Case
    {
        const char* rows;
        int index;
        const char* expectedBars;
    };

    // The boundary after the last row has no row below it to carry a top bar, so it shows as a
    // bottom bar on the last row.
    const Case cases[] = {
        { "a", 0, "T" },
        { "a", 1, "B" },
        { "ab", 1, ".T" },
        { "ab", 2, ".B" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rows) + " " + juce::String (c.index));
        f.playlist->clearPlaylist();
        f.playlist->addFiles (f.makeFiles (c.rows), false, true, -1);

        const auto position = boundary (*f.playlist, c.index);
        f.playlist->isInterestedInFileDrag (paths);
        f.playlist->fileDragEnter (paths, position.x, position.y);
        EXPECT_EQ (bars (*f.playlist), juce::String (c.expectedBars));   // placed on entry, before any move
        f.playlist->fileDragMove (paths, position.x, position.y);
        EXPECT_EQ (bars (*f.playlist), juce::String (c.expectedBars));

        f.playlist->fileDragExit (paths);
        EXPECT_FALSE (f.playlist->isFileDragVeilShowing());
        // The rows are as many as before: leaving takes the bar and the veil away and adds
        // nothing.
        EXPECT_EQ (bars (*f.playlist), juce::String::repeatedString (".", juce::String (c.rows).length()));
    }

    // Without the deck's filter nothing is taken.
    const int rowsBefore = f.playlist->getNumRows();
    f.playlist->filesDropped (paths, 10, 40);
    EXPECT_EQ (f.playlist->getNumRows(), rowsBefore);
}

// Rows that turn out unreadable go while a row drag is under way: the rows dropped are the ones
// the user picked up, not whatever now stands at their old places.
TEST (PlaylistRowMenu, ARowDragCarriesItsRowsWhenUnreadableRowsGoMeanwhile)
{
    DragFixture f;
    const auto good = f.makeFiles ("abcde");
    const auto bad = f.folder.get().getChildFile ("bad.wav");
    ASSERT_TRUE (bad.replaceWithText ("no audio here"));
    // The unreadable file stands ahead of the row that will be dragged, so c is at row 3 now and
    // moves up to row 2 when the bad row goes.
    f.playlist->addFiles ({ good[0], bad, good[1], good[2], good[3], good[4] }, false, true, -1);

    f.select ({ 3 });
    dragTo (*f.playlist, 0);
    // Lets the reading of the files finish in the middle of the drag; the two checks below confirm
    // that the bad row has gone and the selection has moved along with c.
    f.drainMessages();
    ASSERT_EQ (f.names(), "abcde");
    ASSERT_EQ (f.selection(), "2");

    f.playlist->itemDropped (rowDrag (*f.playlist, boundary (*f.playlist, 0)));
    // Row 3, remembered from the pick-up as a bare index, would now mean d and give "dabce".
    EXPECT_EQ (f.names(), "cabde");
    EXPECT_EQ (f.selection(), "0");
}
