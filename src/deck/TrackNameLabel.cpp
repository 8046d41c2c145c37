/*
 * Draws the deck's name strip: setting a name stores it and asks for a repaint, and painting fits
 * it on one centred line, two pixels in from either side.
 */
#include "deck/TrackNameLabel.h"

#include "app/Palette.h"

namespace Quorvin
{
void TrackNameLabel::setTrackName (const juce::String& name)
{
    text = name;
    repaint();
}

juce::Rectangle<int> TrackNameLabel::textBox (int width, int height) noexcept
{
    return { 2, 0, juce::jmax (0, width - 4), juce::jmax (0, height) };
}

void TrackNameLabel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff282a28));
    g.setColour (Palette::displayTextColour);
    g.setFont ((float) getHeight() * 0.6f);

    const auto box = textBox (getWidth(), getHeight());
    if (! box.isEmpty())
        g.drawFittedText (text, box, juce::Justification::centred, 1);
}
} // namespace Quorvin
