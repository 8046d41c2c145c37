/*
 * Shows a centred panel over a veil, one popup at a time. The popups share a pointer held by
 * reference, so its owner must outlive them; show closes the popup it names and then claims it.
 * The close button and Escape both end in closeButtonClicked, which hides the popup and runs
 * onClose.
 */
#include "ui/PopupDisplayComponent.h"

#include "app/Palette.h"

namespace Quorvin
{
PopupDisplayComponent::PopupDisplayComponent (int width, int height, PopupDisplayComponent*& currentPopupPointer)
    : panelArea (0, 0, width, height), currentPopup (currentPopupPointer)
{
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);
    addAndMakeVisible (closeButton);
    closeButton.onClick = [this] { closeButtonClicked(); };
}

PopupDisplayComponent::~PopupDisplayComponent()
{
    if (currentPopup == this)
        currentPopup = nullptr;
}

void PopupDisplayComponent::show (bool shouldShow)
{
    if (shouldShow)
    {
        if (currentPopup != nullptr)
            currentPopup->show (false);

        currentPopup = this;
        // In front of every sibling, also the other always-on-top ones: the veil covers its area.
        toFront (false);
        setVisible (true);
        grabKeyboardFocus();
        return;
    }

    setVisible (false);
    // Cleared before onClose runs, so that a popup opened from that callback keeps its claim on
    // the pointer.
    currentPopup = nullptr;

    if (onClose)
        onClose();
}

void PopupDisplayComponent::closeButtonClicked()
{
    show (false);
}

bool PopupDisplayComponent::keyPressed (const juce::KeyPress& key)
{
    if (isPlainEscape (key))
    {
        closeButtonClicked();
        return true;
    }

    return false;
}

// Closes the popup on Escape when the key reaches the listened component instead of the popup;
// other keys return false and travel on.
bool PopupEscapeKeyListener::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (currentPopup == nullptr || ! currentPopup->isShowing() || ! isPlainEscape (key))
        return false;

    currentPopup->closeButtonClicked();
    return true;
}

void PopupDisplayComponent::resized()
{
    const int w = panelArea.getWidth();
    const int h = panelArea.getHeight();
    // Only the position changes here, the size stays as constructed: a 400 by 300 panel in a 1000
    // by 700 host lands at 300, 200.
    panelArea.setPosition (getWidth() / 2 - w / 2, getHeight() / 2 - h / 2);

    const int t = (int) outlineThickness;
    titleArea = { panelArea.getX() + t, panelArea.getY() + t, juce::jmax (0, w - 2 * t), juce::jmax (0, titleHeight - 2 * t) };
    closeButton.setBounds (titleArea.getRight() - titleHeight, panelArea.getY() + t, titleHeight, titleHeight);

    contentArea = panelArea;
    // jmin keeps the cuts within the height that is left, so a panel shorter than its title gets
    // an empty content area.
    contentArea.removeFromTop (juce::jmin (titleHeight, contentArea.getHeight()));
    contentArea.removeFromTop (juce::jmin (contentGap, contentArea.getHeight()));
}

void PopupDisplayComponent::paint (juce::Graphics& g)
{
    g.fillAll (Palette::backdropVeilColour);
    g.setColour (juce::Colour (0xff282a28));
    g.fillRect (panelArea);
    g.setColour (Palette::popupOutlineColour);
    g.drawRect (panelArea.toFloat(), outlineThickness);

    g.setColour (Palette::panelTextColour);
    g.setFont (juce::Font ((float) titleArea.getHeight() - outlineThickness));
    g.drawText (title, titleArea, juce::Justification::centred, true);
}
} // namespace Quorvin
