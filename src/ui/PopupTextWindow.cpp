/*
 * Puts a read-only, scrollable text into a desktop window that frees itself when its close button
 * is pressed.
 */
#include "ui/PopupTextWindow.h"

namespace Quorvin
{
PopupTextWindow::PopupTextWindow (juce::String title, juce::String text, juce::Rectangle<int> bounds)
    : juce::DocumentWindow (title, juce::Colour (0xff282a28), juce::DocumentWindow::allButtons, true)
{
    auto& editor = content.editor;
    editor.setMultiLine (true, false);
    editor.setReadOnly (true);
    editor.setScrollbarsShown (true);
    editor.setText (text, false);
    content.addAndMakeVisible (editor);

    // The content is a member, so the window must not delete it; its size follows from setBounds()
    // below.
    setContentNonOwned (&content, false);
    setResizable (true, false);
    setBounds (bounds);
    setVisible (true);
}

void PopupTextWindow::closeButtonPressed()
{
    // Nothing else refers to the window: it owns itself.
    clearContentComponent();
    delete this;
}
} // namespace Quorvin
