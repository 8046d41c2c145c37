#include "deck/PlaylistComponent.h"

namespace Quorvin
{
juce::StringArray PlaylistComponent::getSelectedPaths() const
{
    juce::StringArray paths;

    for (int i = 0; i < rows.size(); ++i)
        if (selectedRows.contains (i))
            paths.add (rows[i]);

    return paths;
}

void PlaylistComponent::deleteSelectedRows()
{
    for (int i = rows.size(); --i >= 0;)
        if (selectedRows.contains (i))
            rows.remove (i);

    selectedRows.clear();
}
} // namespace Quorvin
