#pragma once

#include "deck/DeckFileIntake.h"
#include "deck/ResizeBar.h"
#include "deck/TrackDetailsReader.h"
#include "deck/TrackInfo.h"
#include "metering/BatchAnalysis.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quorvin
{
/** A deck's playlist: a table of `TrackInfo` rows with one current row, the track the deck's
    player loads. Message thread only.

    Action messages sent: "New Track Selected" when a row is made current, "Current Track Deleted"
    when the current row is removed, "Focus Changed" when the focus inside the playlist changes. */
class PlaylistComponent : public juce::Component,
                          public juce::TableListBoxModel,
                          public juce::ActionBroadcaster,
                          public juce::DragAndDropTarget,
                          public juce::FileDragAndDropTarget
{
public:
    /** Told when the user moves or copies rows to another deck (0: a new deck). */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sendFilesToDeck (int deckNumber, bool removeFromSource) = 0;
    };

    static const juce::String newTrackSelectedMessage;
    static const juce::String currentTrackDeletedMessage;
    static const juce::String focusChangedMessage;

    /** The description under which playlist rows are dragged. */
    static const juce::String rowDragDescription;

    /** Reads new rows with the deck's format manager, which must outlive the playlist. */
    explicit PlaylistComponent (juce::AudioFormatManager& deckFormatManager);

    /** A playlist with a format manager of its own (the basic formats). */
    PlaylistComponent();

    /** The deck's playlist: its analysis panel lists what the deck's options panel says. The deck
        registers the panel as a listener of the options and removes it before either goes. */
    PlaylistComponent (Analyse::OptionsComponent& analysisOptions, juce::AudioFormatManager& deckFormatManager);

    ~PlaylistComponent() override;

    //==============================================================================
    /** Makes a row per file at once, from its name, and has the details read in the background, in
        order; a file that turns out unreadable loses its row, and the intake's unreadable files are
        reported together ("Error reading files") once all its rows are read. The block goes at the
        end when the list is empty or `appendAtEnd`; else after the last selected row (or at the end)
        when `insertIndex` < 0; else before row `insertIndex`. The new rows become the selection.
        With `selectFirstNew` the first new row that reads as audio becomes current ("New Track
        Selected") when its details arrive. What the intake's search could not take (`problems`) is
        reported in the same box. Returns the index of the first new row. */
    int addFiles (const juce::Array<juce::File>& files, bool selectFirstNew, bool appendAtEnd, int insertIndex,
                  ReadingProblems problems = {});

    /** Rows moved or copied from another deck: no row made current, no forced append. */
    void addFiles (const juce::StringArray& paths);

    /** The selected rows in ascending order; pointers valid until the rows change. */
    juce::Array<TrackInfo*> getSelectedTracks();

    /** Full paths of the selected rows, in playlist order. */
    juce::StringArray getSelectedPaths() const;

    /** Removes the selected rows, as the delete key does. */
    void deleteSelectedRows() { deleteKeyPressed (-1); }

    /** Removes every row ("Current Track Deleted" first when a row is current). */
    void clearPlaylist();

    /** Makes a row current and sends "New Track Selected", also when it already was current. */
    void selectTrack (int row);

    /** The current row, or null. */
    TrackInfo* getCurrentTrack();

    /** The current row's index, or -1. */
    int getCurrentRowIndex() const noexcept { return hasCurrent ? currentRow : -1; }

    bool isCurrentTrackFirst() const noexcept { return hasCurrent && currentRow == 0; }

    /** Moves the current mark one row down and returns that row's path; the empty text (and no
        change) without a current row or at the last row. Sends nothing: the player loads it. */
    juce::String getNextTrackPath();

    /** As `getNextTrackPath`, one row up. */
    juce::String getPreviousTrackPath();

    /** On while the deck plays the current row: its row is painted green, else dark red. */
    void setPlayingIndicator (bool isPlaying);
    bool getPlayingIndicator() const noexcept { return playingIndicator; }

    /** Shows or hides the place right of the table that the analysis panel takes. */
    void setAnalysisPanelVisible (bool shouldBeVisible);
    bool isAnalysisPanelVisible() const noexcept { return analysisPanelVisible; }

    /** The divider between table and analysis panel, restored from and written to the deck state. */
    void setCentreLine (int newCentreLine);
    int getCentreLine() const noexcept { return centreLine; }

    /** The header's column order, widths and visibility as text, for the deck state. */
    juce::String getHeaderState() const;
    void restoreHeaderState (const juce::String& state);

    const std::vector<TrackInfo>& getRows() const noexcept { return rows; }

    /** True while rows wait for the background reader to fill in their details. */
    bool isReadingDetails() const noexcept { return ! pendingRows.empty(); }
    juce::TableListBox& getTable() noexcept { return table; }
    juce::Rectangle<int> getAnalysisPanelBounds() const noexcept { return analysisPanelBounds; }
    Analyse::Component& getAnalysisPanel() noexcept { return analysisPanel; }

    /** Filters files dropped on the table; the deck sets it to its audio file filter. */
    std::function<FilteredFiles (const juce::Array<juce::File>&)> fileFilter;

    /** The 1-based numbers of the other decks; set by the host. */
    std::function<juce::Array<int>()> otherDeckNumbers;


    Listener* listener = nullptr;

    //==============================================================================
    int getNumRows() override { return numRows; }
    void paintRowBackground (juce::Graphics&, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics&, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    /** Fits the column's title and every row's text, within the table's limits. */
    int getColumnAutoSizeWidth (int columnId) override;
    void cellDoubleClicked (int rowNumber, int columnId, const juce::MouseEvent&) override;
    void backgroundClicked (const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void deleteKeyPressed (int lastRowSelected) override;
    void returnKeyPressed (int lastRowSelected) override;

    bool keyPressed (const juce::KeyPress&) override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    // The playlist as a "PLAYLIST_DATA" element and as a file.

    /** Rebuilds the cached element from the rows (dropped while there are none). */
    void updatePlaylistXml();

    /** A copy of the cached element for the caller to own, or null while there are no rows. */
    std::unique_ptr<juce::XmlElement> getPlaylistXml() const;

    /** Writes the rows to `target` through a temporary file beside it (an empty playlist gives an
        empty "PLAYLIST_DATA"); a failure is reported and leaves any earlier file as it was. */
    juce::Result savePlaylist (const juce::File& target);

    /** Loads a ".xml" playlist file (the extension exactly in lower case); a file that is missing,
        too large or not XML is reported and changes nothing. */
    juce::Result loadPlaylistFile (const juce::String& path, bool replace, bool selectFirstNew);

    /** Adds the listed paths that exist (after the last selected row, or at the end), or with
        `replace` first drops every row without "Current Track Deleted"; missing paths are
        reported in one "File(s) not found" box. A Replace that finds no file keeps the rows.
        Relative paths are taken from `playlistFolder` (the playlist file's folder). */
    void loadPlaylistXml (const juce::XmlElement& element, bool replace, bool selectFirstNew,
                          const juce::File& playlistFolder = {});

    //==============================================================================
    // The row menu and drag and drop.

    /** Catches the click that dismisses the row menu, so that it does not reach the table. */
    class ModalPopupDismissMouseEater final : public juce::Component
    {
    public:
        explicit ModalPopupDismissMouseEater (PlaylistComponent& owner);
        void mouseDown (const juce::MouseEvent&) override;

    private:
        PlaylistComponent* owner;
    };

    enum RowMenuItem
    {
        removeItem = 1,
        moveToNewDeckItem = 2,     // 3 to 6: move to deck 1 to 4
        copyToNewDeckItem = 7,     // 8 to 11: copy to deck 1 to 4
        showInFileBrowserItem = 12,
        duplicateItem = 13
    };

    /** The row menu for the current selection and deck count. */
    juce::PopupMenu createRowMenu();

    /** Carries out a chosen row menu item (0 and unknown ids do nothing). */
    void contextMenuResult (int itemId);

    /** Where the drop bar is drawn on a row during a drag. */
    enum class DropBar { none, top, bottom };
    DropBar getDropBar (int rowNumber) const;

    /** The row boundary nearest to a point of this component, 0 to the row count, or -1 beside the table. */
    int getInsertionIndexAt (juce::Point<int> position) const;

    /** Moves the rows of the latest row drag to insertion index `t` and selects them there. */
    void moveDraggedRows (int t);

    bool isMenuCoverShowing() const noexcept { return menuCover != nullptr; }
    bool isFileDragVeilShowing() const noexcept { return fileDragOver && fileDragInterested; }

    void cellClicked (int rowNumber, int columnId, const juce::MouseEvent&) override;
    juce::var getDragSourceDescription (const juce::SparseSet<int>& currentlySelectedRows) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragMove (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void paintOverChildren (juce::Graphics&) override;
    void childBoundsChanged (juce::Component* child) override;

private:
    struct Column
    {
        int id;
        juce::String title;
        int width;
    };

    /** The table, which tells the playlist when a selection change comes from Shift+Up or
        Shift+Down: only those shrink a range back toward its anchor. */
    class Table final : public juce::TableListBox
    {
    public:
        bool keyPressed (const juce::KeyPress&) override;

        /** True once after a selection change made by Shift+Up or Shift+Down. */
        bool takeArrowExtension() noexcept { return std::exchange (extendingByArrowKey, false); }

    private:
        bool extendingByArrowKey = false;
    };

    void setUp();
    void updateContent();

    // The background reading of new rows' details (message thread).
    struct Intake
    {
        int remaining = 0;                 // rows still waiting for their details
        juce::Array<juce::File> failed;    // files that turned out unreadable, in order
        bool selectFirstNew = false;       // until the first readable row has been made current
        int rowsMade = 0;                  // rows this intake put in
        int readable = 0;                  // of them, rows whose details arrived readable
        ReadingProblems problems;          // met before the rows were made, reported with the failed
    };

    void detailsArrived (std::vector<TrackDetailsReader::Result>& results);
    void refreshRowIndex();
    void readWaitingRowsInTableOrder();
    void forgetPendingRow (juce::uint64 rowId, std::vector<int>& finishedIntakes);
    void finishIntakes (const std::vector<int>& finishedIntakes);
    void dropAllRows();
    void bringBackReplacedRows (std::vector<TrackInfo> previous);
    std::vector<int> removeRows (const std::vector<char>& doomed);
    void findCurrentRow();
    juce::String moveCurrentRow (int step);

    void setUpAnalysisPanel();
    void analyseButtonClicked();
    void analysisSelectionChanged();
    void layOutAnalysisPanel();
    juce::Array<TrackInfo*> findRowsForPath (const juce::String& fullPath);

    std::unique_ptr<juce::AudioFormatManager> ownFormatManager;
    juce::AudioFormatManager& formatManager;
    PopupDisplayComponent* ownCurrentPopup = nullptr;
    std::unique_ptr<Analyse::OptionsComponent> ownAnalysisOptions;  // only without the deck's
    Analyse::Component analysisPanel;
    Table table;
    juce::Font cellFont { 14.0f, juce::Font::plain };
    int numRows = 0;
    int anchorRow = 0;
    int lastRowIndex = -1;
    std::vector<Column> columns;
    std::vector<TrackInfo> rows;
    bool hasCurrent = false;
    bool playingIndicator = false;
    int currentRow = -1;   // index into rows, meaningful only while hasCurrent
    bool analysisPanelVisible = false;
    juce::Rectangle<int> analysisPanelBounds;
    HorizontalResizeBar resizeBar;   // the divider between table and analysis panel
    int centreLine = 0;         // as laid out, within the limits of the width
    int chosenCentreLine = 0;   // where it was dragged or restored to; 0 until the first layout
    int baseCentreLine = 0;
    int dragDelta = 0;     // written by resizeBar, used up by the next layout

    void showRowMenu();
    void paintDropBar (juce::Graphics&, int rowNumber, int width, int height);
    int firstSelectedRow() const;

    std::unique_ptr<juce::XmlElement> playlistXml;   // mirrors the rows; null while there are none
    juce::SparseSet<int> draggedRows;
    bool fileDragOver = false;
    bool fileDragInterested = false;
    bool rowDragOver = false;
    int insertIndex = -1;
    std::unique_ptr<ModalPopupDismissMouseEater> menuCover;

    juce::uint64 nextRowId = 1;
    int nextIntakeId = 1;
    std::unordered_map<int, Intake> intakes;
    std::unordered_map<juce::uint64, int> pendingRows;          // row id -> its intake
    std::unordered_map<juce::uint64, size_t> rowIndexById;      // rebuilt after the rows change
    bool rowIndexStale = true;
    int replacingIntake = 0;                    // a Replace whose rows are still being read
    std::vector<TrackInfo> replacedRows;        // what it replaced, back when it adds nothing
    std::unique_ptr<TrackDetailsReader> detailsReader;          // goes first: its worker uses formatManager

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaylistComponent)
};
} // namespace Quorvin
