#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace Quorvin
{
/** A deck's playlist. This first form keeps the list of paths only; the table comes later. */
class PlaylistComponent : public juce::Component
{
public:
    /** Told when the user moves or copies rows to another deck (0: a new deck). */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sendFilesToDeck (int deckNumber, bool removeFromSource) = 0;
    };

    /** Appends files at the end, changing no selection. */
    void addFiles (const juce::StringArray& paths) { rows.addArray (paths); }

    /** Full paths of the selected rows, in playlist order. */
    juce::StringArray getSelectedPaths() const;

    /** Removes the selected rows, as the delete key does. */
    void deleteSelectedRows();

    void setSelectedRows (const juce::SparseSet<int>& selection) { selectedRows = selection; }
    const juce::StringArray& getPaths() const noexcept { return rows; }

    std::function<juce::Array<int>()> getOtherDeckNumbers;
    Listener* listener = nullptr;

private:
    juce::StringArray rows;
    juce::SparseSet<int> selectedRows;
};
} // namespace Quorvin
