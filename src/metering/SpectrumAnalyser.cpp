/*
 * Builds each new outline in workPath and swaps it into displayedPath, so paint just fills a
 * finished shape and analyses nothing.
 */
#include "metering/SpectrumAnalyser.h"

namespace Quorvin
{
void SpectrumAnalyzer::updateSpectrum()
{
    engine.updateSpectrum (workPath);
    displayedPath.swapWithPath (workPath);
    repaint();
}

void SpectrumAnalyzer::resized()
{
    engine.setSize (getWidth(), getHeight());
}

void SpectrumAnalyzer::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xffffffff).withAlpha (0.25f));
    g.fillPath (displayedPath);
}
} // namespace Quorvin
