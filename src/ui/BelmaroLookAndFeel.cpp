/*
 * Supplies fixed colours, a minimum thumb size and the table header drawing, and leaves the rest
 * to LookAndFeel_V4. The colours apply only after setDefaultColours has been called; nothing in
 * the class calls it.
 */
#include "ui/BelmaroLookAndFeel.h"

namespace Quorvin
{
void BelmaroLookAndFeel::setDefaultColours()
{
    setColour (juce::Slider::backgroundColourId, juce::Colour (0xff0f0f0f));
    setColour (juce::Slider::trackColourId, juce::Colour (0xfff5f5f5));
    setColour (juce::Slider::thumbColourId, juce::Colour (0xff969696));
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xfff5f5f5));
    setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xfff5f5f5));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xffd3d3d3));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xff000000));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xff3c3c3c));
}

int BelmaroLookAndFeel::getMinimumScrollbarThumbSize (juce::ScrollBar&)
{
    return 4;
}

void BelmaroLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& columnName,
                                                int columnId, int width, int height, bool, bool, int columnFlags)
{
    auto area = juce::Rectangle<int> (width, height).reduced (4, 0);

    if ((columnFlags & (juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards)) != 0)
    {
        // The strip is cut out of the area, so the name cannot run under the triangle. In a column
        // of 100 by 24 the area is 92 wide and the strip min(92, 24 / 2) = 12, which leaves 80 for
        // the name.
        auto strip = area.removeFromRight (juce::jmin (area.getWidth(), height / 2)).reduced (2).toFloat();
        juce::Path triangle;
        // y grows downwards, so -0.8 puts the tip above the base: a forward sort points up, a
        // backward one down.
        const float h = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0 ? -0.8f : 0.8f;
        triangle.addTriangle (0.0f, 0.0f, 0.5f, h, 1.0f, 0.0f);
        g.setColour (juce::Colour (0x99000000));
        g.fillPath (triangle, triangle.getTransformToScaleToFit (strip, true));
    }

    g.setColour (header.findColour (juce::TableHeaderComponent::textColourId));
    g.setFont (juce::Font ((float) height * 0.5f, juce::Font::bold));
    const auto justification = (columnId == 2 || columnId == 3) ? juce::Justification::centredLeft : juce::Justification::centred;
    g.drawFittedText (columnName, area, justification, 1);
}
} // namespace Quorvin
