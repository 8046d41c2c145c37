#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quorvin
{
/** The deck's four icon buttons: skip back, play, stop, skip forward. The deck sets their
    `onClick`; the player sets the play button's toggle state as the transport state changes. */
class TransportComponent final : public juce::Component
{
public:
    TransportComponent();

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ShapeButton skipBackwardButton { "Skip Backward", juce::Colour (0xff555555), juce::Colour (0xff555555), juce::Colour (0xff808080) };
    juce::ShapeButton playButton { "Play Button", juce::Colour (0xff006400), juce::Colour (0xff006400), juce::Colour (0xff90ee90) };
    juce::ShapeButton stopButton { "Stop Button", juce::Colour (0xff8b0000), juce::Colour (0xff8b0000), juce::Colour (0xffff0000) };
    juce::ShapeButton skipForwardButton { "Skip Forward", juce::Colour (0xff555555), juce::Colour (0xff555555), juce::Colour (0xff808080) };

private:
    juce::Path skipBackwardIcon, playIcon, stopIcon, skipForwardIcon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportComponent)
};
} // namespace Quorvin
