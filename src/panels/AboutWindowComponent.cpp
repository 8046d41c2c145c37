/*
 * Shows a fixed credits text below a logo in a 700 by 400 pop-up. The constructor builds the text
 * once; each paint draws the base panel first, then the logo and the text on top of it. Both areas
 * are cut from contentArea at the same height, so the text begins where the logo band ends.
 */
#include "panels/AboutWindowComponent.h"

#include "app/Palette.h"
#include "app/ProductConstants.h"

namespace Quorvin
{
AboutWindowComponent::AboutWindowComponent (PopupDisplayComponent*& currentPopupPointer)
    : PopupDisplayComponent (700, 400, currentPopupPointer)
{
    const juce::String lineEnd ("\r\n");

    // Twelve line ends make twelve lines, just what maximumLines allows; a longer text needs a
    // higher limit too.
    aboutText << "version: " << productVersion << lineEnd
              << " " << lineEnd
              << productDisplayName << " uses the following libraries:" << lineEnd // none of them is MIT licensed here
              << " JUCE DSP, Copyright (c) 2015-2022 Raw Material Software Ltd (GPLv3) " << lineEnd
              << " Ebu128LoudnessMeter, Copyright (c) 2026 the " << productDisplayName << " developers " << lineEnd
              << " " << lineEnd
              << productDisplayName << " uses the Rubber Band Library, published by Particular Programs Ltd" << lineEnd
              << " " << lineEnd
              << "Contact: " << supportEmailAddress << lineEnd
              << " " << lineEnd
              << " " << lineEnd
              << "Copyright (c) 2026 the " << productDisplayName << " developers" << lineEnd;
}

juce::Rectangle<int> AboutWindowComponent::getLogoBand() const noexcept
{
    // With 240 pixels of content height the band takes 75; with 40 it takes all 40 and the text
    // gets none. getTextArea() must keep to the same limit.
    const int b = juce::jmin (contentArea.getHeight(), 75);
    return { contentArea.getX() + (contentArea.getWidth() - 300) / 2, contentArea.getY(), 300, b };
}

juce::Rectangle<int> AboutWindowComponent::getTextArea() const noexcept
{
    const int b = juce::jmin (contentArea.getHeight(), 75);
    return contentArea.withTrimmedTop (b);
}

void AboutWindowComponent::paint (juce::Graphics& g)
{
    PopupDisplayComponent::paint (g);

    // Decoded at each paint: nothing of the image is kept while the panel is hidden.
    const auto logo = loadLogoImage();

    if (logo.isValid())
        g.drawImage (logo, getLogoBand().toFloat(),
                     juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);

    g.setColour (Palette::panelTextColour);
    g.setFont (juce::Font (20.0f));
    g.drawFittedText (aboutText, getTextArea(), juce::Justification::centredTop, maximumLines);
}
} // namespace Quorvin
