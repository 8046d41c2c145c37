#pragma once

#include "app/TimerRelay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace Quorvin
{
/** The deck's large elapsed-time display, refreshed on the relayed tick. */
class TimerComponent final : public juce::Component,
                             public TimerRelayListener
{
public:
    TimerComponent();

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerRelayCallback() override;

    /** Shows `position` in the current mode. */
    void updateTimeText();
    /** Hours mode shows hh:mm:ss.t in a smaller font; the deck sets it per loaded track. */
    void setHoursMode (bool showHours);
    bool isHoursMode() const noexcept { return hoursMode; }

    /** The text the display shows for a time in either mode. */
    static juce::String formatTime (double seconds, bool showHours);

    juce::String getText() const { return label.getText(); }
    juce::Font getFont() const { return label.getFont(); }

    // Stored by the audio render every block, read on the tick.
    std::atomic<double> position { 0.0 };

private:
    juce::Label label;
    bool hoursMode = false;
    float fontHeight = 50.0f;
    int fontStyle = juce::Font::bold;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimerComponent)
};
} // namespace Quorvin
