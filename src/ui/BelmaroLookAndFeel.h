#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quorvin
{
/** The main window's look: its default colours, flat table headers and small scroll-bar thumbs. */
class BelmaroLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    /** Sets the program's default colours. */
    void setDefaultColours();

    int getMinimumScrollbarThumbSize (juce::ScrollBar&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName, int columnId,
                                int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags) override;
};
} // namespace Quorvin
