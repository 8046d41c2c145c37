#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quorvin
{
/** The strip that shows the loaded track's name. */
class TrackNameLabel final : public juce::Component
{
public:
    TrackNameLabel() = default;

    void paint (juce::Graphics&) override;

    /** Stores the text and repaints. */
    void setTrackName (const juce::String& name);
    const juce::String& getTrackName() const noexcept { return text; }

    /** Where the name is fitted for a component of this size (never a negative size). */
    static juce::Rectangle<int> textBox (int width, int height) noexcept;

private:
    juce::String text { "No File Loaded" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackNameLabel)
};
} // namespace Quorvin
