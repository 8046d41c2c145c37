/*
 * Keeps a deck's playlist as a vector of rows shown in a JUCE table, and handles adding, moving,
 * removing, playing, analysing and saving them. Added files become rows at once and are grouped
 * into an intake; a background reader later hands back details by row id, which fill a row in or
 * cause its removal, and an intake is closed when its last row is settled. Row indexes shift while
 * row ids do not, so a change to the order or number of rows has to be followed by updateContent()
 * and findCurrentRow(). Changes of the current track go out as text-only action messages.
 */
#include "deck/PlaylistComponent.h"

#include "app/Palette.h"
#include "deck/DeckAudioFormats.h"
#include "deck/DeckFileIntake.h"
#include "deck/PlaylistFile.h"
#include "platform/FileBrowser.h"

#include <unordered_set>

namespace Quorvin
{
// An action message carries only its text, so a listener tells these events apart by comparing
// with these strings.
const juce::String PlaylistComponent::newTrackSelectedMessage { "New Track Selected" };
const juce::String PlaylistComponent::currentTrackDeletedMessage { "Current Track Deleted" };
const juce::String PlaylistComponent::focusChangedMessage { "Focus Changed" };
// Marks a drag as one of playlist rows. isInterestedInDragSource() compares against it, while the
// rows themselves travel in draggedRows.
const juce::String PlaylistComponent::rowDragDescription { "Row Drag" };

namespace
{
// JUCE reads these as alpha, red, green, blue; the leading ff makes each colour opaque, so a later
// fill of a row fully covers an earlier one.
const juce::Colour panelColour { 0xff282a28 };
const juce::Colour evenRowColour { 0xff2d2d2d };
const juce::Colour currentPlayingColour { 0xff008000 };
const juce::Colour currentStoppedColour { 0xff8b0000 };
const juce::Colour positionCellColour { 0xff000000 };
const juce::Colour selectedPositionCellColour { 0xff555555 };
const juce::Colour analysedOutlineColour { 0xff006400 };

constexpr int minimumColumnWidth = 30;
// Wider than any screen the table is seen on, so no column can push the others out of reach.
constexpr int maximumColumnWidth = 4000;
constexpr int minimumSideWidth = 250;
constexpr int maximumAnalysisWidth = 700;
// Half of the divider bar's width on each side of the centre line, so the bar is 4 px wide.
constexpr int resizeBarHalfWidth = 2;

std::unique_ptr<juce::AudioFormatManager> makeBasicFormatManager()
{
    auto manager = std::make_unique<juce::AudioFormatManager>();
    registerDeckAudioFormats (*manager);
    return manager;
}
} // namespace

// Decodes with the caller's format manager, which is held by reference and must outlive this
// component. The analysis options are its own.
PlaylistComponent::PlaylistComponent (juce::AudioFormatManager& deckFormatManager)
    : formatManager (deckFormatManager),
      ownAnalysisOptions (std::make_unique<Analyse::OptionsComponent> (ownCurrentPopup)),
      analysisPanel (formatManager, *ownAnalysisOptions)
{
    setUp();
}

// Stands alone with its own format manager and options. C++ initialises members in the order the
// class declares them, so ownFormatManager has to be declared before formatManager, and
// ownAnalysisOptions before analysisPanel.
PlaylistComponent::PlaylistComponent()
    : ownFormatManager (makeBasicFormatManager()),
      formatManager (*ownFormatManager),
      ownAnalysisOptions (std::make_unique<Analyse::OptionsComponent> (ownCurrentPopup)),
      analysisPanel (formatManager, *ownAnalysisOptions)
{
    setUp();
}

// Shares analysis options that belong to the caller. ownAnalysisOptions stays null here, which is
// why setUpAnalysisPanel() and the destructor test it before touching the listener list.
PlaylistComponent::PlaylistComponent (Analyse::OptionsComponent& analysisOptions, juce::AudioFormatManager& deckFormatManager)
    : formatManager (deckFormatManager),
      analysisPanel (formatManager, analysisOptions)
{
    setUp();
}

PlaylistComponent::~PlaylistComponent()
{
    // The reader goes first: its callback captures this and works on the rows, the table and the
    // panel.
    detailsReader.reset();
    // The table holds a plain pointer to its model, which is this object, so it is cut before the
    // members are destroyed.
    table.setModel (nullptr);

    if (ownAnalysisOptions != nullptr)
        ownAnalysisOptions->removeActionListener (&analysisPanel);
}

void PlaylistComponent::setUp()
{
    // The list is kept after the header is filled, because restoreHeaderState() looks up a
    // column's starting width in it. The position column starts at 25, below the general minimum
    // of 30.
    columns = { { AnalysisColumn::playlistPosition, "#", 25 },
                { AnalysisColumn::fileName, "File Name", 200 },
                { AnalysisColumn::duration, "Duration", 75 },
                { AnalysisColumn::format, "Format", 75 },
                { AnalysisColumn::sampleRate, "Sample Rate", 100 },
                { AnalysisColumn::bits, "Bits", 35 },
                { AnalysisColumn::fileSize, "Size MB", 75 },
                { AnalysisColumn::channels, "Channels", 75 },
                { AnalysisColumn::filePath, "File Path", 500 } };

    auto& header = table.getHeader();

    // In JUCE notSortable still leaves a column visible, resizable and draggable. Only sorting is
    // off, as the row order is the order that moveCurrentRow() steps through.
    for (const auto& column : columns)
        header.addColumn (column.title, column.id, column.width, minimumColumnWidth, maximumColumnWidth,
                          juce::TableHeaderComponent::notSortable);

    // paint() draws a rounded panel behind the table, which an opaque list background would cover.
    table.setColour (juce::ListBox::backgroundColourId, Palette::transparentColour);
    table.setColour (juce::ListBox::outlineColourId, Palette::playlistOutlineColour);
    header.setColour (juce::TableHeaderComponent::backgroundColourId, Palette::tableHeaderBackgroundColour);
    header.setColour (juce::TableHeaderComponent::textColourId, Palette::tableHeaderTextColour);
    header.setColour (juce::TableHeaderComponent::outlineColourId, Palette::tableHeaderOutlineColour);
    table.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, Palette::scrollBarThumbColour);
    table.getHorizontalScrollBar().setColour (juce::ScrollBar::thumbColourId, Palette::scrollBarThumbColour);
    table.setMultipleSelectionEnabled (true);
    table.setModel (this);
    addAndMakeVisible (table);
    setUpAnalysisPanel();
    // The bar reports its movement through this pointer, and resized() takes it up with
    // consumeDelta().
    resizeBar.dragDelta = &dragDelta;
    addAndMakeVisible (resizeBar);
    // Created last, so that the table and the panel are ready for the first results.
    // detailsArrived() changes components, so the reader has to call back on the message thread.
    detailsReader = std::make_unique<TrackDetailsReader> (formatManager, [this] (std::vector<TrackDetailsReader::Result>& results)
    {
        detailsArrived (results);
    });
}

//==============================================================================
int PlaylistComponent::addFiles (const juce::Array<juce::File>& files, bool selectFirstNew, bool appendAtEnd, int insertBefore,
                                 ReadingProblems problems)
{
    // Returns the index of the first new row. The selection is read before anything moves, as it
    // decides where the block goes; a SparseSet is ordered, so its last element is the lowest
    // selected row on screen.
    const auto selection = table.getSelectedRows();
    const int lastSelected = selection.isEmpty() ? -1 : selection[selection.size() - 1];
    // An intake groups the files of one call, so that they share one error report and one "make
    // the first readable row current" request.
    const int intakeId = nextIntakeId++;
    auto& intake = intakes[intakeId];
    intake.selectFirstNew = selectFirstNew;
    intake.problems = std::move (problems);

    // Rows show at once with what the listing gives; the details are read in the background, so
    // that no file (a long MP3 without a length header, a slow share) holds the window.
    std::vector<TrackInfo> newRows;
    std::vector<TrackDetailsReader::Request> requests;
    newRows.reserve ((size_t) files.size());
    requests.reserve ((size_t) files.size());

    for (const auto& file : files)
    {
        if (file.getFullPathName().isEmpty())
        {
            // An empty path gets no row and nothing to read; it only appears in the report of
            // failed files.
            intake.failed.add (file);
            continue;
        }

        auto row = TrackInfo::fromListing (file);
        // The id stays with the row while its index changes, and it is how a late result finds its
        // row or learns that the row has gone.
        row.rowId = nextRowId++;
        pendingRows[row.rowId] = intakeId;
        requests.push_back ({ row.rowId, file });
        newRows.push_back (std::move (row));
    }

    // remaining counts down as rows are settled, while rowsMade keeps the starting number for the
    // comparison in finishIntakes().
    intake.remaining = (int) newRows.size();
    intake.rowsMade = intake.remaining;

    const bool hadRows = ! rows.empty();
    int firstNew = (int) rows.size();

    // With 5 rows and row 1 as the last selected, insertBefore = -1 gives index 2. insertBefore =
    // 9 is capped to 5, the end. With nothing selected, a negative value also means the end.
    if (hadRows && ! appendAtEnd)
    {
        if (insertBefore < 0)
            firstNew = lastSelected >= 0 ? juce::jmin (lastSelected + 1, (int) rows.size()) : (int) rows.size();
        else
            firstNew = juce::jmin (insertBefore, (int) rows.size());
    }

    const int added = (int) newRows.size();
    rows.insert (rows.begin() + firstNew, std::make_move_iterator (newRows.begin()), std::make_move_iterator (newRows.end()));
    numRows = (int) rows.size();
    updateContent();
    // Rows put in above the current one push it down, so its index is looked up again.
    findCurrentRow();

    table.deselectAllRows();

    if (added > 0)
    {
        // The block's first row anchors later keyboard range selection.
        const int first = hadRows ? firstNew : 0;
        // Filling an empty playlist selects only its first row. Adding to existing rows selects
        // the whole new block: 3 rows at index 2 select 2 to 4.
        const int last = hadRows ? firstNew + added - 1 : 0;
        anchorRow = first;
        table.selectRangeOfRows (first, last);
    }

    // With no rows made no result will ever arrive to close the intake, so it is closed here and
    // its problems are reported now.
    if (intake.remaining == 0)
        finishIntakes ({ intakeId });

    // A row to be loaded at once is read before the rows still waiting from earlier intakes; else
    // rows put in above waiting ones are read before them, so that the table fills from the top.
    const bool waitingBelow = ! selectFirstNew && (size_t) added < pendingRows.size() && firstNew + added < numRows;
    // The rows are already in the table and in pendingRows at this point, so a result can be
    // matched as soon as it comes.
    detailsReader->request (std::move (requests), selectFirstNew);

    if (waitingBelow)
        readWaitingRowsInTableOrder();

    return firstNew;
}

// Hands the reader the ids of the waiting rows from top to bottom. Rows already settled are left
// out, since nothing remains to be read for them.
void PlaylistComponent::readWaitingRowsInTableOrder()
{
    if (pendingRows.empty())
        return;

    std::vector<juce::uint64> waiting;
    waiting.reserve (pendingRows.size());

    for (const auto& row : rows)
        if (row.detailsPending && pendingRows.count (row.rowId) > 0)
            waiting.push_back (row.rowId);

    detailsReader->reorder (waiting);
}

//==============================================================================
void PlaylistComponent::refreshRowIndex()
{
    // The id lookup is built only when needed. Code that changes the row order or count just sets
    // rowIndexStale, so one rebuild serves a whole batch of results.
    if (! rowIndexStale)
        return;

    rowIndexById.clear();
    rowIndexById.reserve (rows.size());

    for (size_t i = 0; i < rows.size(); ++i)
        rowIndexById[rows[i].rowId] = i;

    rowIndexStale = false;
}

// Works in stages. All results are matched first, with unreadable rows only marked, because
// removing one at once would shift the indexes the lookup holds. Then the marked rows go together,
// the waiting current-track requests are served, and the finished intakes are closed.
void PlaylistComponent::detailsArrived (std::vector<TrackDetailsReader::Result>& results)
{
    refreshRowIndex();
    // One flag per row, sized only when the first unreadable file turns up; empty therefore means
    // that nothing has to be removed.
    std::vector<char> unreadable;
    // Holds ids rather than indexes, as the removal below may shift the rows before they are used.
    std::vector<juce::uint64> toMakeCurrent;
    bool selectedRowFilled = false;   // the analysis panel may be showing it
    std::vector<int> finished;

    for (auto& result : results)
    {
        // A row removed while it was read was accounted for when it went.
        const auto pending = pendingRows.find (result.rowId);
        const auto at = rowIndexById.find (result.rowId);

        if (pending == pendingRows.end())
            continue;

        if (at == rowIndexById.end())
        {
            // The row has gone but is still counted. Without this step its intake would never
            // reach zero, and its report would never be shown.
            forgetPendingRow (result.rowId, finished);
            continue;
        }

        auto& intake = intakes[pending->second];
        auto& row = rows[at->second];

        if (result.details.readable)
        {
            row.takeDetailsFrom (result.details);
            ++intake.readable;
            table.repaintRow ((int) at->second);
            selectedRowFilled = selectedRowFilled || table.isRowSelected ((int) at->second);

            // exchange() clears the request as it is read, so only the first readable row of the
            // intake becomes current. Unreadable ones before it leave the request standing.
            if (std::exchange (intake.selectFirstNew, false))
                toMakeCurrent.push_back (row.rowId);
        }
        else
        {
            // Only readable rows are kept: this one goes, and its file is reported with its intake's.
            if (unreadable.empty())
                unreadable.resize (rows.size(), 0);

            unreadable[at->second] = 1;
            // The file is noted now, while the row still exists.
            intake.failed.add (row.file);
        }

        if (--intake.remaining == 0)
            finished.push_back (pending->second);

        // Erased last, because the iterator still supplies the intake id in the lines above.
        pendingRows.erase (pending);
    }

    if (! unreadable.empty())
    {
        // The result maps old indexes to new ones, with -1 for a removed row. Rows A B C D with B
        // unreadable give 0, -1, 1, 2.
        const auto newIndex = removeRows (unreadable);

        // The rows that stay keep their selection, and a row drag under way keeps the rows it carries.
        const auto remapped = [&newIndex] (const juce::SparseSet<int>& set)
        {
            juce::SparseSet<int> kept;

            for (int r = 0; r < set.getNumRanges(); ++r)
                for (int i = set.getRange (r).getStart(); i < set.getRange (r).getEnd(); ++i)
                    if (juce::isPositiveAndBelow (i, (int) newIndex.size()) && newIndex[(size_t) i] >= 0)
                        kept.addRange ({ newIndex[(size_t) i], newIndex[(size_t) i] + 1 });

            return kept;
        };

        const auto kept = remapped (table.getSelectedRows());
        draggedRows = remapped (draggedRows);

        // If the anchor row itself was removed, its -1 becomes 0 and the anchor falls back to the
        // top row.
        if (juce::isPositiveAndBelow (anchorRow, (int) newIndex.size()))
            anchorRow = juce::jmax (0, newIndex[(size_t) anchorRow]);

        updateContent();
        findCurrentRow();
        // The selection was only renumbered, so selectedRowsChanged() is not triggered; it would
        // take this for a new choice and could move the anchor. The panel is refreshed below
        // instead.
        table.setSelectedRows (kept, juce::dontSendNotification);
        table.repaint();
    }

    // The panel is handed pointers into the rows vector, so it gets a new set after a removal as
    // well as after a selected row was filled in.
    if (selectedRowFilled || ! unreadable.empty())
        analysisSelectionChanged();

    for (const auto id : toMakeCurrent)
    {
        // selectTrack() needs an index, and the removal above has made the lookup stale.
        refreshRowIndex();

        if (const auto at = rowIndexById.find (id); at != rowIndexById.end())
            selectTrack ((int) at->second);
    }

    // Comes last because closing an intake may bring back replaced rows, which would make the
    // indexes used above meaningless.
    finishIntakes (finished);
}

// Counts a row out of its intake without a result. Intakes that reach zero are only collected:
// finishIntakes() can replace the rows, so callers run it after their own loop over the rows has
// ended.
void PlaylistComponent::forgetPendingRow (juce::uint64 rowId, std::vector<int>& finishedIntakes)
{
    const auto pending = pendingRows.find (rowId);

    if (pending == pendingRows.end())
        return;

    // The intake is sure to exist here, since it is erased only once none of its rows is pending.
    if (--intakes[pending->second].remaining == 0)
        finishedIntakes.push_back (pending->second);

    pendingRows.erase (pending);
}

// Closes intakes with nothing left to read, undoes a Replace that brought in nothing, and shows
// the error report. Ids already closed are skipped.
void PlaylistComponent::finishIntakes (const std::vector<int>& finishedIntakes)
{
    for (const int id : finishedIntakes)
    {
        const auto intake = intakes.find (id);

        if (intake == intakes.end())
            continue;

        // What is needed later is taken out first, since the entry is erased before steps that may
        // create a new intake or open a notice.
        const auto failed = intake->second.failed;
        const auto problems = std::move (intake->second.problems);
        // A row removed by the user before it was read counts as neither readable nor failed. With
        // 3 rows made, 2 failed and 1 removed, 2 is not 3, so the old rows do not return.
        const bool addedNothing = intake->second.readable == 0 && failed.size() == intake->second.rowsMade;
        intakes.erase (intake);

        if (id == replacingIntake)
        {
            // Both members are reset before the rows are brought back, so the same Replace cannot
            // be undone twice.
            replacingIntake = 0;
            auto previous = std::move (replacedRows);
            replacedRows.clear();

            // Unless the user has put other rows in meanwhile.
            if (addedNothing && rows.empty())
                bringBackReplacedRows (std::move (previous));
        }

        // One box for the whole intake, once every row of it has been read.
        if (! failed.isEmpty() || ! problems.isEmpty())
            fileListReportPresenter (DeckFileIntake::makeErrorReadingReport (problems, failed), *this);
    }
}

// Puts the rows set aside by a Replace back into the table with the ids they had. Their isCurrent
// flags came along too, so findCurrentRow() finds the earlier current row again.
void PlaylistComponent::bringBackReplacedRows (std::vector<TrackInfo> previous)
{
    rows = std::move (previous);
    numRows = (int) rows.size();

    // Rows that were still waiting when they were replaced are read again.
    const int intakeId = nextIntakeId++;
    auto& intake = intakes[intakeId];
    std::vector<TrackDetailsReader::Request> requests;

    for (const auto& row : rows)
    {
        if (row.detailsPending)
        {
            // dropAllRows() took these ids out of pendingRows, so without a new entry their
            // results would be ignored.
            pendingRows[row.rowId] = intakeId;
            requests.push_back ({ row.rowId, row.file });
        }
    }

    intake.remaining = intake.rowsMade = (int) requests.size();

    // Nothing to wait for, so the new intake is dropped without a report.
    if (intake.remaining == 0)
        intakes.erase (intakeId);

    table.deselectAllRows();
    updateContent();
    findCurrentRow();
    table.repaint();
    analysisSelectionChanged();
    detailsReader->request (std::move (requests));
}

// Removes the flagged rows, gives up their pending reads, and returns the new index of each old
// row, or -1. It leaves currentRow and the table as they were; the caller must run updateContent()
// and findCurrentRow() afterwards.
std::vector<int> PlaylistComponent::removeRows (const std::vector<char>& doomed)
{
    // One pass, so that removing many of many rows stays linear.
    std::vector<int> newIndex (rows.size(), -1);
    std::unordered_set<juce::uint64> forgotten;
    std::vector<int> finished;
    size_t kept = 0;

    for (size_t i = 0; i < rows.size(); ++i)
    {
        if (i < doomed.size() && doomed[i] != 0)
        {
            // i counts in the old order, the one currentRow still refers to, so the comparison
            // holds even after earlier rows were dropped.
            if (hasCurrent && (int) i == currentRow)
            {
                sendActionMessage (currentTrackDeletedMessage);
                hasCurrent = false;
            }

            if (pendingRows.count (rows[i].rowId) > 0)
            {
                forgotten.insert (rows[i].rowId);
                forgetPendingRow (rows[i].rowId, finished);
            }

            continue;
        }

        newIndex[i] = (int) kept;

        // Skipping kept == i avoids moving a row onto itself, which could empty its strings.
        if (kept != i)
            rows[kept] = std::move (rows[i]);

        ++kept;
    }

    rows.erase (rows.begin() + (std::ptrdiff_t) kept, rows.end());
    numRows = (int) rows.size();
    rowIndexStale = true;
    // Takes the removed rows off the reader's list. A result that still arrives finds no pending
    // entry and is ignored.
    detailsReader->forget (forgotten);
    // Run once the vector is consistent again, because closing an intake may show a report or
    // replace the rows.
    finishIntakes (finished);
    return newIndex;
}

// Empties the list without announcing the loss of the current track; clearPlaylist() does that
// itself, and a Replace leaves it out on purpose. currentRow is out of date until the caller runs
// findCurrentRow().
void PlaylistComponent::dropAllRows()
{
    std::vector<int> finished;

    for (const auto& row : rows)
        forgetPendingRow (row.rowId, finished);

    detailsReader->forgetAll();
    rows.clear();
    numRows = 0;
    rowIndexStale = true;
    finishIntakes (finished);
}

// Inserts after the last selected row, or at the end without a selection. juce::File expects
// absolute paths.
void PlaylistComponent::addFiles (const juce::StringArray& paths)
{
    juce::Array<juce::File> files;

    for (const auto& path : paths)
        files.add (juce::File (path));

    addFiles (files, false, false, -1);
}

// The pointers lead into the rows vector and hold only until rows are next inserted, removed or
// moved. The range check covers a selection that is briefly ahead of the rows.
juce::Array<TrackInfo*> PlaylistComponent::getSelectedTracks()
{
    juce::Array<TrackInfo*> tracks;
    const auto selection = table.getSelectedRows();

    for (int i = 0; i < selection.size(); ++i)
        if (juce::isPositiveAndBelow (selection[i], (int) rows.size()))
            tracks.add (&rows[(size_t) selection[i]]);

    return tracks;
}

juce::StringArray PlaylistComponent::getSelectedPaths() const
{
    juce::StringArray paths;
    const auto selection = table.getSelectedRows();

    for (int i = 0; i < selection.size(); ++i)
        if (juce::isPositiveAndBelow (selection[i], (int) rows.size()))
            paths.add (rows[(size_t) selection[i]].fullPath);

    return paths;
}

void PlaylistComponent::setUpAnalysisPanel()
{
    // addChildComponent() leaves the panel hidden until setAnalysisPanelVisible() shows it.
    addChildComponent (analysisPanel);
    analysisPanel.onAnalyseClicked = [this] { analyseButtonClicked(); };
    analysisPanel.findRowsForPath = [this] (const juce::String& path) { return findRowsForPath (path); };
    // The repaint brings up the outline that paintCell() draws around the position of an analysed
    // row.
    analysisPanel.onBatchFinished = [this]
    {
        analysisSelectionChanged();
        table.repaint();
    };

    if (ownAnalysisOptions != nullptr)
        ownAnalysisOptions->addActionListener (&analysisPanel);
}

void PlaylistComponent::analyseButtonClicked()
{
    const auto selection = getSelectedTracks();
    analysisPanel.analyseTracks (selection);
    // Shows the panel the same tracks again, now that their analysis has been asked for.
    analysisPanel.selectionChanged (selection);
}

void PlaylistComponent::analysisSelectionChanged()
{
    analysisPanel.selectionChanged (getSelectedTracks());
}

void PlaylistComponent::layOutAnalysisPanel()
{
    analysisPanel.setBounds (analysisPanelBounds);
}

// Returns all rows with this path that are not yet analysed, so one result can serve a file that
// is listed several times.
juce::Array<TrackInfo*> PlaylistComponent::findRowsForPath (const juce::String& fullPath)
{
    // Looked up when a file's results arrive: rows may have moved or gone since the batch began.
    juce::Array<TrackInfo*> found;

    for (auto& row : rows)
        if (! row.analysed && row.file.getFullPathName() == fullPath)
            found.add (&row);

    return found;
}

// Also serves the Remove item of the row menu. The row argument is ignored: what goes is the
// selection.
void PlaylistComponent::deleteKeyPressed (int)
{
    const auto selection = table.getSelectedRows();
    std::vector<char> doomed (rows.size(), 0);

    for (int r = 0; r < selection.getNumRanges(); ++r)
        for (int i = selection.getRange (r).getStart(); i < selection.getRange (r).getEnd(); ++i)
            if (juce::isPositiveAndBelow (i, (int) rows.size()))
                doomed[(size_t) i] = 1;

    removeRows (doomed);
    // The selected indexes would now point at other rows, so the selection is cleared rather than
    // carried over.
    table.deselectAllRows();
    updateContent();
    findCurrentRow();
}

void PlaylistComponent::clearPlaylist()
{
    // A Replace still being read must not bring back what the user has just cleared.
    replacingIntake = 0;
    replacedRows.clear();

    if (hasCurrent)
    {
        sendActionMessage (currentTrackDeletedMessage);
        hasCurrent = false;
    }

    dropAllRows();
    updateContent();
    findCurrentRow();
}

// Makes a row current and announces it. An index out of range, such as -1 when Return is pressed
// without a selection, is ignored. Choosing the row that is already current sends the message
// again.
void PlaylistComponent::selectTrack (int row)
{
    if (! juce::isPositiveAndBelow (row, (int) rows.size()))
        return;

    // Clears the old flag first: at most one row may carry isCurrent, since findCurrentRow() stops
    // at the first it meets.
    if (hasCurrent)
        rows[(size_t) currentRow].isCurrent = false;

    hasCurrent = true;
    currentRow = row;
    rows[(size_t) row].isCurrent = true;
    sendActionMessage (newTrackSelectedMessage);
    table.repaint();
}

// Null without a current track. The pointer goes stale as soon as rows are inserted, removed or
// moved.
TrackInfo* PlaylistComponent::getCurrentTrack()
{
    return hasCurrent ? &rows[(size_t) currentRow] : nullptr;
}

juce::String PlaylistComponent::getNextTrackPath()
{
    return moveCurrentRow (1);
}

juce::String PlaylistComponent::getPreviousTrackPath()
{
    return moveCurrentRow (-1);
}

// Returns the path of the new current track and sends no message, unlike selectTrack(); loading it
// is up to the caller. An empty string means that there is no current track or no usable row in
// that direction, and the current row then stays.
juce::String PlaylistComponent::moveCurrentRow (int step)
{
    if (! hasCurrent)
        return {};

    // A row still waiting for its details may turn out unreadable, and the player would keep the
    // track it had: it is read now and stepped over when it cannot be; the reader removes it later.
    int target = currentRow + step;

    // With row 2 current and step 1, a waiting row 3 that cannot be read is passed over; if row 4
    // needs no reading, the loop ends there with target = 4.
    for (; juce::isPositiveAndBelow (target, (int) rows.size()) && rows[(size_t) target].detailsPending; target += step)
    {
        const auto details = TrackInfo::readFromFile (rows[(size_t) target].file, formatManager);

        if (details.readable)
        {
            // The row stays in pendingRows, so the reader's own result still arrives and counts it
            // out of its intake.
            rows[(size_t) target].takeDetailsFrom (details);
            break;
        }
    }

    if (! juce::isPositiveAndBelow (target, (int) rows.size()))
        return {};

    rows[(size_t) currentRow].isCurrent = false;
    rows[(size_t) target].isCurrent = true;
    currentRow = target;
    table.repaint();
    return rows[(size_t) target].fullPath;
}

void PlaylistComponent::setPlayingIndicator (bool isPlaying)
{
    playingIndicator = isPlaying;
    table.repaint();
}

void PlaylistComponent::setAnalysisPanelVisible (bool shouldBeVisible)
{
    analysisPanelVisible = shouldBeVisible;
    analysisPanel.setVisible (shouldBeVisible);
    resized();
}

// 0 stands for "not set" in these fields: resized() then starts from the restored line, or from
// half the width if that is 0 too.
void PlaylistComponent::setCentreLine (int newCentreLine)
{
    // The restored line wins over the one of an earlier layout.
    baseCentreLine = newCentreLine;
    chosenCentreLine = 0;
    centreLine = 0;
    resized();
}

juce::String PlaylistComponent::getHeaderState() const
{
    return table.getHeader().toString();
}

void PlaylistComponent::restoreHeaderState (const juce::String& state)
{
    auto& header = table.getHeader();
    header.restoreFromString (state);

    // The header takes the stored widths as they stand; a damaged one could hide every other column.
    for (int i = 0; i < header.getNumColumns (false); ++i)
    {
        const int id = header.getColumnIdOfIndex (i, false);
        const int width = header.getColumnWidth (id);
        const auto column = std::find_if (columns.begin(), columns.end(), [id] (const auto& c) { return c.id == id; });
        // The position column may keep its starting width of 25. For it 25 passes and 20 becomes
        // 30, and in any column a stored 9000 becomes 4000.
        const int narrowest = column != columns.end() ? juce::jmin (minimumColumnWidth, column->width) : minimumColumnWidth;

        if (width < narrowest || width > maximumColumnWidth)
            header.setColumnWidth (id, juce::jlimit (minimumColumnWidth, maximumColumnWidth, width));
    }
}

int PlaylistComponent::getColumnAutoSizeWidth (int columnId)
{
    const auto& header = table.getHeader();
    // JUCE's stock look draws header titles in bold at half the header height, so the title is
    // measured in the same font.
    const juce::Font titleFont ((float) header.getHeight() * 0.5f, juce::Font::bold);
    int width = titleFont.getStringWidth (header.getColumnName (columnId)) + 8;

    for (size_t i = 0; i < rows.size(); ++i)
    {
        // The position text is made from the index, because the stored playlistPosition is only
        // refreshed when the cell is painted.
        const auto text = columnId == AnalysisColumn::playlistPosition ? juce::String ((int) i + 1) : rows[i].getColumnText (columnId);
        width = juce::jmax (width, cellFont.getStringWidth (text) + 6);   // the cell's margins and its line
    }

    return juce::jlimit (minimumColumnWidth, maximumColumnWidth, width);
}

//==============================================================================
void PlaylistComponent::updateContent()
{
    // To be called after each change of order or count, with numRows already set: the last index,
    // the table and the XML copy are renewed from it.
    rowIndexStale = true;
    lastRowIndex = numRows - 1;
    table.updateContent();

    if (numRows > 0)
        updatePlaylistXml();
    else
        playlistXml.reset();
}

// Finds the current index again from the isCurrent flag, which travels with the row through moves
// and removals. Without a flagged row hasCurrent ends up false.
void PlaylistComponent::findCurrentRow()
{
    hasCurrent = false;
    currentRow = -1;

    for (size_t i = 0; i < rows.size(); ++i)
    {
        if (rows[i].isCurrent)
        {
            hasCurrent = true;
            currentRow = (int) i;
            return;
        }
    }
}

//==============================================================================
void PlaylistComponent::paintRowBackground (juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected)
{
    // Later fills cover earlier ones: the current row's colour wins over the selection, and the
    // drop bar lies on top of both.
    if (rowIsSelected)
        g.fillAll (Palette::playlistSelectedRowColour);
    else if (rowNumber % 2 == 0)
        g.fillAll (evenRowColour);

    if (juce::isPositiveAndBelow (rowNumber, (int) rows.size()) && rows[(size_t) rowNumber].isCurrent)
        g.fillAll (playingIndicator ? currentPlayingColour : currentStoppedColour);

    paintDropBar (g, rowNumber, width, height);
}

void PlaylistComponent::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected)
{
    if (! juce::isPositiveAndBelow (rowNumber, (int) rows.size()))
        return;

    auto& row = rows[(size_t) rowNumber];
    juce::String text;

    if (columnId == AnalysisColumn::playlistPosition)
    {
        // Renumbered as it is painted, so the position follows moves without a pass over all rows.
        row.playlistPosition = rowNumber + 1;
        text = juce::String (row.playlistPosition);
        g.fillAll (rowIsSelected ? selectedPositionCellColour : positionCellColour);

        if (row.analysed)
        {
            g.setColour (analysedOutlineColour);
            g.drawRect (0, 0, width, height, 3);
        }
    }
    else
    {
        text = row.getColumnText (columnId);
    }

    const bool isTextColumn = columnId == AnalysisColumn::fileName || columnId == AnalysisColumn::filePath;
    g.setColour (Palette::playlistTextColour);
    g.setFont (cellFont);
    // The text keeps 2 px clear on each side; the last argument lets JUCE shorten overlong text
    // with dots.
    g.drawText (text, 2, 0, width - 4, height,
                isTextColumn ? juce::Justification::centredLeft : juce::Justification::centred, true);

    const bool darkLine = rowIsSelected && columnId != AnalysisColumn::playlistPosition;
    g.setColour (darkLine ? Palette::playlistSelectedLineColour : Palette::playlistCellLineColour);
    g.fillRect (width - 1, 0, 1, height);
}

void PlaylistComponent::cellDoubleClicked (int rowNumber, int, const juce::MouseEvent&)
{
    selectTrack (rowNumber);
}

void PlaylistComponent::returnKeyPressed (int lastRowSelected)
{
    selectTrack (lastRowSelected);
}

void PlaylistComponent::backgroundClicked (const juce::MouseEvent&)
{
    table.deselectAllRows();
    repaint();
}

// Keeps the anchor for keyboard ranges. JUCE has already extended the selection when this runs, so
// shrinking means deselecting the row that the arrow left. deselectRow() and selectRow() lead back
// into this method.
void PlaylistComponent::selectedRowsChanged (int lastRowSelected)
{
    const auto selection = table.getSelectedRows();
    const int count = selection.size();
    const bool arrowExtension = table.takeArrowExtension();

    if (count == 1)
    {
        anchorRow = lastRowSelected;
    }
    else if (count > 1 && arrowExtension && selection.getNumRanges() == 1)
    {
        // Shift+Up and Shift+Down shrink a range back toward its anchor instead of only growing it.
        // Clicks and select-all keep what they select, and rows picked apart by Ctrl+clicks are no
        // range to shrink: the arrow only adds its row there.
        const int first = selection[0];
        // One past the last selected row. Anchor 2 and rows 2 to 5 give end = 6; Shift+Up makes 4
        // the last row, 4 == 6 - 2, and row 5 is deselected.
        const int end = selection[count - 1] + 1;

        if (lastRowSelected == end - 2 && anchorRow < lastRowSelected)
        {
            table.deselectRow (end - 1);
        }
        else if (lastRowSelected == first + 1 && lastRowSelected < anchorRow)
        {
            // The same at the upper edge: with anchor 5 and rows 2 to 5, Shift+Down reaches row 3,
            // and row 2 is deselected.
            table.deselectRow (first);
        }
        else if (lastRowSelected == anchorRow)
        {
            // The arrow is back on the anchor, so only that row remains. Clearing the selection
            // gives a count of 0, which leaves anchorRow untouched for the next line.
            table.deselectAllRows();
            table.selectRow (anchorRow);
        }
    }

    analysisSelectionChanged();
}

// The flag is up only while the base class handles the key. Selection changes are reported during
// that call, so selectedRowsChanged() can tell an arrow from a click.
bool PlaylistComponent::Table::keyPressed (const juce::KeyPress& key)
{
    const bool arrow = key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::downKey);
    extendingByArrowKey = arrow && key.getModifiers().isShiftDown();
    const bool used = juce::TableListBox::keyPressed (key);

    // A key that changed no selection leaves nothing behind for the next change.
    extendingByArrowKey = false;
    return used;
}

bool PlaylistComponent::keyPressed (const juce::KeyPress& key)
{
    // The modifiers are compared exactly: Shift together with Ctrl or Alt does not match and the
    // key is passed on.
    if (key.getModifiers() == juce::ModifierKeys::shiftModifier && key.getTextCharacter() == 'A')
    {
        table.selectRangeOfRows (0, lastRowIndex);
        return true;
    }

    if (key == juce::KeyPress::escapeKey)
    {
        table.deselectAllRows();
        return true;
    }

    return false;
}

void PlaylistComponent::focusOfChildComponentChanged (FocusChangeType)
{
    sendActionMessage (focusChangedMessage);
}

void PlaylistComponent::paint (juce::Graphics& g)
{
    g.setColour (panelColour);
    g.fillRoundedRectangle (table.getBounds().toFloat(), 7.0f);

    if (analysisPanelVisible)
        g.fillRoundedRectangle (analysisPanelBounds.toFloat(), 7.0f);
}

void PlaylistComponent::resized()
{
    const int width = getWidth();

    // 0 means that no line was restored. While the width is still 0 the value stays 0, so a later
    // layout tries again.
    if (baseCentreLine == 0)
        baseCentreLine = width / 2;

    // The table keeps 250 px, the analysis panel 250 to 700 px; when both minimums do not fit the
    // table's wins. Applied together, so a second layout never moves the divider again.
    const auto withinLimits = [width] (int c)
    {
        // At a width of 1000 the line is held between 300, where the panel has its full 700, and
        // 750: 100 becomes 300 and 900 becomes 750. A width of 0 comes from a layout before there
        // is a size, and limiting would then give -250.
        return width == 0 ? c : juce::jmin (juce::jmax (c, minimumSideWidth, width - maximumAnalysisWidth), width - minimumSideWidth);
    };

    // The divider's drag hands over a change once; a later layout must not add it again. A drag
    // moves the divider from where it is shown; any other layout puts it back where it was left,
    // so a window made wide and narrow again does not lose it.
    if (const int delta = ResizeBarBase::consumeDelta (dragDelta); delta != 0)
        chosenCentreLine = withinLimits (centreLine + delta);
    else if (chosenCentreLine == 0)
        chosenCentreLine = baseCentreLine;

    // The limited value is shown, but chosenCentreLine keeps the user's own, so a narrow window
    // does not overwrite it.
    const int c = withinLimits (chosenCentreLine);
    centreLine = c;

    // With the panel hidden the table takes everything, while the divider is still worked out
    // above and is ready when the panel returns.
    if (! analysisPanelVisible)
    {
        table.setBounds (getLocalBounds());
        resizeBar.setBounds ({});
        analysisPanelBounds = {};
        layOutAnalysisPanel();
        return;
    }

    // For c = 500 the table covers 0 to 498, the bar 498 to 502, and the panel starts at 502. jmax
    // keeps widths from going negative in a very small window.
    table.setBounds (0, 0, juce::jmax (0, c - resizeBarHalfWidth), getHeight());
    resizeBar.setBounds (c - resizeBarHalfWidth, 0, 2 * resizeBarHalfWidth, getHeight());
    analysisPanelBounds = { c + resizeBarHalfWidth, 0, juce::jmax (0, width - c - resizeBarHalfWidth), getHeight() };
    layOutAnalysisPanel();
    repaint();
}

//==============================================================================
void PlaylistComponent::updatePlaylistXml()
{
    // Rebuilt in full on every content change, so that saving and getPlaylistXml() need no access
    // to the rows.
    juce::StringArray paths;

    for (const auto& row : rows)
        paths.add (row.fullPath);

    playlistXml = PlaylistFile::createElement (paths);
}

// Hands out a copy that the caller owns, or null for an empty playlist.
std::unique_ptr<juce::XmlElement> PlaylistComponent::getPlaylistXml() const
{
    return playlistXml != nullptr ? std::make_unique<juce::XmlElement> (*playlistXml) : nullptr;
}

juce::Result PlaylistComponent::savePlaylist (const juce::File& target)
{
    // An empty playlist is written as an element without paths. The temporary element lives until
    // write() has returned, as it belongs to the same full expression.
    const auto result = PlaylistFile::write (target, playlistXml != nullptr ? *playlistXml
                                                                            : *PlaylistFile::createElement ({}));

    if (result.failed())
        PlaylistFile::noticePresenter ("Error saving playlist",
                                       "The playlist could not be saved to\n" + target.getFullPathName() + "\n\n"
                                           + result.getErrorMessage() + "\n\nAny earlier file of that name is unchanged.",
                                       *this);

    return result;
}

// Failures are both shown to the user and returned. Success means that the list itself was read;
// files it names may still be missing or turn out unreadable later.
juce::Result PlaylistComponent::loadPlaylistFile (const juce::String& path, bool replace, bool selectFirstNew)
{
    auto result = juce::Result::ok();
    std::unique_ptr<juce::XmlElement> element;

    // The path is checked as text first, because juce::File expects an absolute path of the
    // running platform.
    if (! PlaylistFile::isAbsolutePathOfThisPlatform (path))
        result = juce::Result::fail ("The file does not exist.");
    else if (! PlaylistFile::hasPlaylistExtension (path))
        result = juce::Result::fail (PlaylistFile::extensionRule);
    else
        result = PlaylistFile::read (juce::File (path), element);

    if (result.failed())
    {
        PlaylistFile::noticePresenter ("Error reading playlist", path + "\n\n" + result.getErrorMessage(), *this);
        return result;
    }

    loadPlaylistXml (*element, replace, selectFirstNew, juce::File (path).getParentDirectory());
    return result;
}

void PlaylistComponent::loadPlaylistXml (const juce::XmlElement& element, bool replace, bool selectFirstNew,
                                         const juce::File& playlistFolder)
{
    const auto listed = PlaylistFile::listPaths (element, playlistFolder);

    // A Replace that would add nothing leaves the rows as they are.
    std::vector<TrackInfo> previous;

    if (replace && ! listed.found.isEmpty())
    {
        // The player keeps the track it has loaded: no "Current Track Deleted". The rows are kept
        // aside until the new ones are read, and come back if none of those reads as audio.
        previous = rows;
        // The rows were copied, not moved, because dropAllRows() goes through them to cancel their
        // pending reads.
        dropAllRows();
        table.deselectAllRows();
        updateContent();
        findCurrentRow();
    }

    if (! listed.missing.isEmpty())
        PlaylistFile::noticePresenter ("File(s) not found", PlaylistFile::makeMissingFilesMessage (listed.missing), *this);

    if (! listed.found.isEmpty())
    {
        if (replace)
        {
            // Set before addFiles(), which may already close the intake, and after dropAllRows(),
            // which may close the intake of an earlier Replace and clear replacedRows.
            replacingIntake = nextIntakeId;   // the intake addFiles makes
            replacedRows = std::move (previous);
        }

        addFiles (listed.found, selectFirstNew, false, -1);
    }
}

//==============================================================================
PlaylistComponent::ModalPopupDismissMouseEater::ModalPopupDismissMouseEater (PlaylistComponent& playlist)
    : owner (&playlist)
{
    // Lies over the table while the row menu is open and takes the click that closes it, so that
    // this click does not change the selection.
    setInterceptsMouseClicks (true, true);
}

void PlaylistComponent::ModalPopupDismissMouseEater::mouseDown (const juce::MouseEvent&)
{
    // Not deleted here: this object is still inside its own mouse handling.
    juce::Component::SafePointer<PlaylistComponent> playlist (owner);

    // The safe pointer turns null if the playlist is deleted before the message is handled.
    juce::MessageManager::callAsync ([playlist]
    {
        if (playlist != nullptr)
            playlist->menuCover.reset();
    });
}

// A submenu entry encodes its deck as base id plus deck number, with the base itself meaning a new
// deck; contextMenuResult() subtracts the base again. Without otherDeckNumbers both submenus stay
// empty, and JUCE greys them out.
juce::PopupMenu PlaylistComponent::createRowMenu()
{
    juce::PopupMenu menu, moveTo, copyTo;
    menu.addItem (removeItem, "Remove");
    menu.addItem (duplicateItem, "Duplicate");

    if (otherDeckNumbers != nullptr)
    {
        const auto others = otherDeckNumbers();

        // Three other decks and this one make four, the highest number offered below, so no new
        // deck is offered then.
        if (others.size() < 3)
        {
            moveTo.addItem (moveToNewDeckItem, "New deck");
            copyTo.addItem (copyToNewDeckItem, "New deck");
        }

        for (int number : others)
        {
            // A number outside 1 to 4 is skipped, as its id could fall into the next block of ids.
            if (number < 1 || number > 4)
                continue;

            moveTo.addItem (moveToNewDeckItem + number, "Deck " + juce::String (number));
            copyTo.addItem (copyToNewDeckItem + number, "Deck " + juce::String (number));
        }
    }

    menu.addSubMenu ("Move to", moveTo);
    menu.addSubMenu ("Copy to", copyTo);

    if (table.getNumSelectedRows() == 1)
        menu.addItem (showInFileBrowserItem, "Show in " + FileBrowser::name());

    return menu;
}

void PlaylistComponent::showRowMenu()
{
    auto menu = createRowMenu();

    menuCover = std::make_unique<ModalPopupDismissMouseEater> (*this);
    addAndMakeVisible (*menuCover);
    menuCover->setBounds (table.getBounds());
    menuCover->toFront (false);

    // Asynchronous, so that nothing (a deck deleted meanwhile) changes under a waiting call.
    juce::Component::SafePointer<PlaylistComponent> safeThis (this);
    menu.setLookAndFeel (&getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options(), [safeThis] (int itemId)
    {
        if (safeThis == nullptr)
            return;

        // The cover goes before the chosen action runs, so the table is free again whatever the
        // action does.
        safeThis->menuCover.reset();
        safeThis->contextMenuResult (itemId);
    });
}

// The range tests need the ids to be ordered: move block, copy block, then the file browser item.
// JUCE passes 0 for a dismissed menu, which asks for nothing.
void PlaylistComponent::contextMenuResult (int itemId)
{
    if (itemId == removeItem)
    {
        deleteKeyPressed (-1);
    }
    else if (itemId >= moveToNewDeckItem && itemId < copyToNewDeckItem)
    {
        // moveToNewDeckItem + 3 becomes deck 3, and 0 a new deck. The flag tells a move from a
        // copy; the rows are not removed here.
        if (listener != nullptr)
            listener->sendFilesToDeck (itemId - moveToNewDeckItem, true);
    }
    else if (itemId >= copyToNewDeckItem && itemId < showInFileBrowserItem)
    {
        if (listener != nullptr)
            listener->sendFilesToDeck (itemId - copyToNewDeckItem, false);
    }
    else if (itemId == showInFileBrowserItem)
    {
        if (auto selected = getSelectedTracks(); ! selected.isEmpty())
            FileBrowser::reveal (selected.getFirst()->file);
    }
    else if (itemId == duplicateItem)
    {
        // The files are copied out first, because addFiles() grows the vector and leaves the row
        // pointers dangling. The copies land after the last selected row.
        juce::Array<juce::File> files;

        for (auto* row : getSelectedTracks())
            files.add (row->file);

        if (! files.isEmpty())
            addFiles (files, false, false, -1);
    }
}

void PlaylistComponent::cellClicked (int, int, const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        showRowMenu();
}

//==============================================================================
juce::var PlaylistComponent::getDragSourceDescription (const juce::SparseSet<int>& currentlySelectedRows)
{
    // Without a drag container around the playlist no drag can start, and no bar must stay behind.
    if (juce::DragAndDropContainer::findParentDragContainerFor (this) == nullptr)
        return {};

    // The drag carries only a text, so the rows are remembered here. detailsArrived() renumbers
    // them if unreadable rows go during the drag.
    draggedRows = currentlySelectedRows;
    rowDragOver = true;
    repaint();
    return rowDragDescription;
}

bool PlaylistComponent::isInterestedInDragSource (const SourceDetails& details)
{
    // Only this playlist's own rows: `draggedRows` describes no other drag.
    return details.description.toString() == rowDragDescription && isParentOf (details.sourceComponent.get());
}

void PlaylistComponent::itemDragEnter (const SourceDetails& details)
{
    // Placed at once, so that no bar of an earlier drag shows before the first move.
    insertIndex = getInsertionIndexAt (details.localPosition);
    rowDragOver = true;
    repaint();
}

void PlaylistComponent::itemDragMove (const SourceDetails& details)
{
    insertIndex = getInsertionIndexAt (details.localPosition);
    table.repaint();
    repaint();
}

void PlaylistComponent::itemDragExit (const SourceDetails&)
{
    rowDragOver = false;
    repaint();
}

void PlaylistComponent::itemDropped (const SourceDetails& details)
{
    moveDraggedRows (getInsertionIndexAt (details.localPosition));
    rowDragOver = false;
    repaint();
}

// Drag positions are relative to this component, while the table expects its own coordinates.
int PlaylistComponent::getInsertionIndexAt (juce::Point<int> position) const
{
    const auto inTable = position - table.getPosition();
    return table.getInsertionIndexForPosition (inTable.x, inTable.y);
}

int PlaylistComponent::firstSelectedRow() const
{
    return table.getNumSelectedRows() > 0 ? table.getSelectedRow (0) : -1;
}

// t is an index in the full list, before the dragged rows are taken out.
void PlaylistComponent::moveDraggedRows (int t)
{
    // Rows may have changed since the drag began (files arriving from a second start).
    juce::SparseSet<int> dragged;

    for (int i = 0; i < draggedRows.size(); ++i)
        if (juce::isPositiveAndBelow (draggedRows[i], (int) rows.size()))
            dragged.addRange ({ draggedRows[i], draggedRows[i] + 1 });

    const int n = dragged.size();

    // Beside the table, or every row dragged: the rows stay as they are.
    if (n == 0 || n >= numRows || t < 0)
        return;

    const int first = firstSelectedRow();

    if (first >= 0 && first < t)
    {
        // A downward drop on a dragged row would land the rows on themselves: they stay.
        if (dragged.contains (t))
            return;

        // The block lands below the row it was dropped on.
        t = t - n + 1;
    }

    std::vector<TrackInfo> block, remaining;

    // Splits the rows in one pass and keeps the order within both parts. The rows are moved whole,
    // so ids and isCurrent flags go with them.
    for (size_t i = 0; i < rows.size(); ++i)
        (dragged.contains ((int) i) ? block : remaining).push_back (std::move (rows[i]));

    // The remaining list is shorter than the one t was counted in. Of A to E, B dropped past the
    // end has t = 5, capped to the 4 remaining rows. D dropped on row 1 goes in at 1, which gives
    // A D B C E.
    const int firstIndex = juce::jmin (t, (int) remaining.size());
    remaining.insert (remaining.begin() + firstIndex, std::make_move_iterator (block.begin()), std::make_move_iterator (block.end()));
    rows = std::move (remaining);

    table.deselectAllRows();
    // Set before the selection, as selectRangeOfRows() triggers selectedRowsChanged(), and that
    // does not set an anchor for several rows.
    anchorRow = firstIndex;
    table.selectRangeOfRows (firstIndex, firstIndex + n - 1);
    findCurrentRow();
    updateContent();
    readWaitingRowsInTableOrder();
    repaint();
}

//==============================================================================
bool PlaylistComponent::isInterestedInFileDrag (const juce::StringArray&)
{
    // Any file drag is accepted; which files are usable is decided on the drop. The flag lets
    // getDropBar() draw its bar.
    fileDragInterested = true;
    return true;
}

void PlaylistComponent::fileDragEnter (const juce::StringArray&, int x, int y)
{
    insertIndex = getInsertionIndexAt ({ x, y });
    fileDragOver = true;
    repaint();
}

void PlaylistComponent::fileDragMove (const juce::StringArray&, int x, int y)
{
    insertIndex = getInsertionIndexAt ({ x, y });
    table.repaint();
    repaint();
}

void PlaylistComponent::fileDragExit (const juce::StringArray&)
{
    fileDragOver = false;
    fileDragInterested = false;
    rowDragOver = false;
    repaint();
}

void PlaylistComponent::filesDropped (const juce::StringArray& paths, int x, int y)
{
    const int t = getInsertionIndexAt ({ x, y });
    fileDragOver = false;
    fileDragInterested = false;
    repaint();

    // Without a filter nothing sorts the files, and the drop is ignored.
    if (fileFilter == nullptr)
        return;

    juce::Array<juce::File> items;

    for (const auto& path : paths)
        if (PlaylistFile::isAbsolutePathOfThisPlatform (path))
            items.add (juce::File (path));

    // The filter opens folders and reports files of no known format; beside the table t is -1,
    // which places the rows after the last selected row or at the end.
    auto filtered = fileFilter (items);

    // Problems found by the filter travel with the accepted files, so the user gets one report
    // once those are read. With nothing accepted no intake is made, and they are reported at once.
    if (! filtered.accepted.isEmpty())
        addFiles (filtered.accepted, false, false, t, std::move (filtered.problems));
    else if (! filtered.problems.isEmpty())
        fileListReportPresenter (DeckFileIntake::makeErrorReadingReport (filtered.problems, {}), *this);
}

//==============================================================================
PlaylistComponent::DropBar PlaylistComponent::getDropBar (int rowNumber) const
{
    // Shows where a drop would land, so it has to follow the same rules as moveDraggedRows().
    const int t = insertIndex;

    if (rowDragOver)
    {
        // A single row has nowhere to go, and a drop onto a dragged row is not marked as a target.
        if (numRows < 2 || draggedRows.contains (rowNumber))
            return DropBar::none;

        if (t >= numRows)
            return rowNumber == numRows - 1 ? DropBar::bottom : DropBar::none;

        if (rowNumber != t)
            return DropBar::none;

        const int first = firstSelectedRow();

        if (first == t)
            return DropBar::none;

        // With row 1 selected and t = 3 the bar is at the bottom of row 3, since a downward move
        // lands below that row. An upward move lands above its target, so the bar is at the top.
        return first >= 0 && first < t ? DropBar::bottom : DropBar::top;
    }

    // Beside the table t is -1 and no bar is drawn, although a file drop there still adds the
    // files.
    if (! fileDragInterested || t < 0)
        return DropBar::none;

    if (numRows == 1)
        return rowNumber == 0 ? (t == 0 ? DropBar::top : DropBar::bottom) : DropBar::none;

    if (t >= numRows)
        return rowNumber == numRows - 1 ? DropBar::bottom : DropBar::none;

    return rowNumber == t ? DropBar::top : DropBar::none;
}

void PlaylistComponent::paintDropBar (juce::Graphics& g, int rowNumber, int width, int height)
{
    constexpr int barHeight = 3;
    const auto bar = getDropBar (rowNumber);

    if (bar == DropBar::none)
        return;

    g.setColour (juce::Colour (0xfff8f8ff));
    g.fillRect (0, bar == DropBar::top ? 0 : height - barHeight, width, barHeight);
}

void PlaylistComponent::paintOverChildren (juce::Graphics& g)
{
    // Drawn after the children, so the tint and the frame lie over the table and the panel.
    if (! isFileDragVeilShowing())
        return;

    g.setColour (juce::Colour (0xff0000ff));
    g.drawRect (getLocalBounds(), 1);
    g.setColour (juce::Colours::white.withAlpha (0.125f));
    g.fillAll();
}

void PlaylistComponent::childBoundsChanged (juce::Component* child)
{
    // A layout while the row menu is open moves the table, and the cover has to follow to keep
    // taking its clicks.
    if (child == &table && menuCover != nullptr)
        menuCover->setBounds (table.getBounds());
}
} // namespace Quorvin
