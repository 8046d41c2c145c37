#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quorvin
{
/** A read-only text in a window of its own. Create it with new: it deletes itself when closed. */
class PopupTextWindow final : public juce::DocumentWindow
{
public:
    PopupTextWindow (juce::String title, juce::String text, juce::Rectangle<int> bounds);

    void closeButtonPressed() override;

    juce::TextEditor& getEditor() noexcept { return content.editor; }

private:
    class PopupTextWindowContent final : public juce::Component
    {
    public:
        void resized() override { editor.setBounds (getLocalBounds()); }
        juce::TextEditor editor;
    };

    PopupTextWindowContent content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopupTextWindow)
};
} // namespace Quorvin
