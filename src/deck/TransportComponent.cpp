/*
 * Builds the four transport buttons from vector icons and lays them out side by side. The
 * constructor draws the icon paths first and then hands them to the buttons, while `resized` gives
 * the buttons equal widths; what a click does is set from outside.
 */
#include "deck/TransportComponent.h"

namespace Quorvin
{
namespace
{
juce::Path triangle (float x1, float y1, float x2, float y2, float x3, float y3)
{
    juce::Path p;
    p.addTriangle (x1, y1, x2, y2, x3, y3);
    return p;
}
} // namespace

TransportComponent::TransportComponent()
{
    skipBackwardIcon = triangle (5.0f, 10.0f, 15.0f, 0.0f, 15.0f, 20.0f);
    skipBackwardIcon.addRectangle (0.0f, 0.0f, 5.0f, 20.0f);
    playIcon = triangle (0.0f, 0.0f, 0.0f, 20.0f, 20.0f, 10.0f);
    stopIcon.addRectangle (0.0f, 3.0f, 20.0f, 20.0f);
    skipForwardIcon = triangle (0.0f, 0.0f, 0.0f, 20.0f, 10.0f, 10.0f);
    skipForwardIcon.addRectangle (10.0f, 0.0f, 5.0f, 20.0f);

    const juce::Colour playOn (0xff90ee90);
    playButton.setOnColours (playOn, playOn, playOn);
    // The on colour appears while the toggle state is set, which is how the button shows that the
    // deck plays.
    playButton.shouldUseOnColours (true);

    struct Setup { juce::ShapeButton& button; const juce::Path& icon; int border; };
    for (auto& s : { Setup { skipBackwardButton, skipBackwardIcon, 5 }, Setup { playButton, playIcon, 5 },
                     Setup { stopButton, stopIcon, 7 }, Setup { skipForwardButton, skipForwardIcon, 5 } })
    {
        // The shape is stretched to the button without keeping its proportions, so the icon
        // coordinates matter only relative to one another.
        s.button.setShape (s.icon, false, false, false);
        s.button.setBorderSize (juce::BorderSize<int> (s.border));
        addAndMakeVisible (s.button);
    }

    // The deck keeps the keyboard focus on its waveform or playlist.
    for (auto* b : { &playButton, &stopButton })
    {
        b->setWantsKeyboardFocus (false);
        b->setMouseClickGrabsKeyboardFocus (false);
    }
}

void TransportComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff282a28));
}

void TransportComponent::resized()
{
    // Whole pixels: a width of 203 gives four buttons of 50 and leaves 3 pixels free on the right.
    const auto w = getWidth() / 4;
    const auto h = getHeight();
    skipBackwardButton.setBounds (0, 0, w, h);
    playButton.setBounds (w, 0, w, h);
    stopButton.setBounds (2 * w, 0, w, h);
    skipForwardButton.setBounds (3 * w, 0, w, h);
}
} // namespace Quorvin
