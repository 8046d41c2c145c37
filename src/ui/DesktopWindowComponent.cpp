/*
 * Keeps a list of the panels shown as desktop windows and gives them a common frame, title strip
 * and closing behaviour. showAsDesktopWindow adds a window to the list, and closing, hiding with
 * removal or destroying it takes it out again. Taking the windows off the desktop leaves the list
 * alone, because restoreDesktopWindows works from it. A window that comes to the front restacks
 * the other listed ones and the anchor behind itself.
 */
#include "ui/DesktopWindowComponent.h"

#include "platform/WindowStacking.h"

#include <algorithm>

namespace Quorvin
{
std::vector<juce::Component*> openDesktopWindows;
juce::Component* desktopWindowsAnchor = nullptr;

void takeDesktopWindowsOffDesktop()
{
    for (auto* window : openDesktopWindows)
        window->removeFromDesktop();
}

void restoreDesktopWindows()
{
    for (auto* window : openDesktopWindows)
    {
        if (window->isOnDesktop())
        {
            window->setVisible (true);
            window->toFront (true);
        }
        else
        {
            window->addToDesktop (0);
            window->setVisible (true);
        }

        window->grabKeyboardFocus();
    }
}

void forgetDesktopWindow (juce::Component* window)
{
    openDesktopWindows.erase (std::remove (openDesktopWindows.begin(), openDesktopWindows.end(), window), openDesktopWindows.end());
}

void showAsDesktopWindow (juce::Component& window, bool show, bool removeFromDesktopWhenHidden)
{
    if (show)
    {
        if (window.isOnDesktop())
        {
            window.setVisible (true);
            window.toFront (true);
            window.grabKeyboardFocus();
            return;
        }

        // On the desktop first, then visible: DesktopWindowComponent::visibilityChanged sets the
        // first position only for a window that is already on the desktop.
        window.addToDesktop (0);
        window.setVisible (true);
        window.grabKeyboardFocus();

        if (std::find (openDesktopWindows.begin(), openDesktopWindows.end(), &window) == openDesktopWindows.end())
            openDesktopWindows.push_back (&window);

        return;
    }

    if (removeFromDesktopWhenHidden)
    {
        window.removeFromDesktop();
        forgetDesktopWindow (&window);
    }
    else
    {
        // The window stays on the desktop and in the list, so the next show only has to make it
        // visible and raise it.
        window.setVisible (false);
    }
}

DesktopWindowComponent::DesktopWindowComponent (juce::String title, juce::Button* opener) : openerButton (opener)
{
    // An opaque component must fill its whole area itself; paint does so with fillAll.
    setOpaque (true);
    setWantsKeyboardFocus (true);
    addAndMakeVisible (titleBar);
    titleBar.title = std::move (title);
    titleBar.onClose = [this] { closeWindow(); };
}

DesktopWindowComponent::~DesktopWindowComponent()
{
    // The list never holds a destroyed window.
    forgetDesktopWindow (this);
}

void DesktopWindowComponent::closeWindow()
{
    removeFromDesktop();
    forgetDesktopWindow (this);
}

void DesktopWindowComponent::showBorder()
{
    borderShown = true;
    repaint();
}

void DesktopWindowComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    titleBar.setBounds (1, 1, w - 1, 24);
    // The inset of 3 matches the frame's thickness. With the title shown, a 300 by 200 window gets
    // { 3, 25, 294, 172 }, which ends 3 above the bottom edge; jmax keeps tiny windows from giving
    // negative sizes.
    contentArea = { 3, 3, juce::jmax (0, w - 6), juce::jmax (0, h - 6) };

    if (titleShown)
        contentArea = { 3, 25, juce::jmax (0, w - 6), juce::jmax (0, h - 28) };

    layoutContent();
}

void DesktopWindowComponent::visibilityChanged()
{
    // Positions the window once, so later shows keep the place it was moved to. Without an opener
    // it is never positioned here.
    if (positioned || ! isOnDesktop() || ! isVisible() || openerButton == nullptr)
        return;

    if (auto* parent = openerButton->getParentComponent())
    {
        const auto parentArea = parent->getScreenBounds();
        // Centred across the opener's parent, level with the opener: a parent at x 100, 800 wide,
        // puts a 300 wide window at 100 + 400 - 150 = 350.
        setTopLeftPosition (parentArea.getX() + parent->getWidth() / 2 - getWidth() / 2, openerButton->getScreenY());
        positioned = true;
    }
}

void DesktopWindowComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0f110f));
}

// Drawn after the children so that none of them can cover the frame.
void DesktopWindowComponent::paintOverChildren (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff282a28));
    const int w = getWidth();
    const int h = getHeight();

    if (borderShown)
        g.drawRoundedRectangle (juce::Rectangle<float> (1.0f, 1.0f, (float) juce::jmax (0, w - 2), (float) juce::jmax (0, h - 2)), 7.0f, 3.0f);
    else
        g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h), 3.0f);
}

bool DesktopWindowComponent::keyPressed (const juce::KeyPress& key)
{
    if (isPlainEscape (key))
    {
        closeWindow();
        return true;
    }

    return false;
}

void DesktopWindowComponent::broughtToFront()
{
    for (auto* other : openDesktopWindows)
        if (other != this)
            WindowStacking::placeBehind (*other, *this);

    if (desktopWindowsAnchor != nullptr)
        WindowStacking::placeBehind (*desktopWindowsAnchor, *this);
}
} // namespace Quorvin
