#pragma once

#include "ui/TitleBar.h"

#include <vector>

namespace Quorvin
{
/** The separate desktop windows now on the desktop, in the order they were put there.
    Message thread only. */
extern std::vector<juce::Component*> openDesktopWindows;

/** The main window, kept directly behind the desktop windows; set by the main window. */
extern juce::Component* desktopWindowsAnchor;

/** Takes every listed window off the desktop, keeping the list (before the main window minimises). */
void takeDesktopWindowsOffDesktop();

/** Puts every listed window back on the desktop, visible and focused (when the main window is restored). */
void restoreDesktopWindows();

/** Base of the panels shown as separate borderless desktop windows, under their own title strip. */
class DesktopWindowComponent : public juce::Component
{
public:
    DesktopWindowComponent (juce::String title, juce::Button* openerButton);
    ~DesktopWindowComponent() override;

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void broughtToFront() override;

    /** Lays out the derived window's controls inside `contentArea`. */
    virtual void layoutContent() = 0;

    /** Takes the window off the desktop and out of the list. */
    void closeWindow();

    /** Draws the rounded border in place of the square frame. */
    void showBorder();

    TitleBar::PopUpTitleBarComponent titleBar { this };
    juce::Rectangle<int> contentArea;
    bool positioned = false;
    juce::Button* openerButton;
    bool borderShown = false;
    bool titleShown = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DesktopWindowComponent)
};

/** Shows a window on the desktop (listing it once) or hides it, taking it off when asked. */
void showAsDesktopWindow (juce::Component& window, bool show, bool removeFromDesktopWhenHidden);

/** Removes every occurrence of the window from the list. */
void forgetDesktopWindow (juce::Component* window);
} // namespace Quorvin
