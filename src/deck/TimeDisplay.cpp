/*
 * Shows a playback position as text in a centred label. Another thread may store the position at
 * any time; each relayed tick loads it, formats it for the current mode and writes it to the
 * label.
 */
#include "deck/TimeDisplay.h"

#include "app/Palette.h"

#include <cmath>

namespace Quorvin
{
TimerComponent::TimerComponent()
{
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, Palette::displayTextColour);
    label.setFont (juce::Font (fontHeight, fontStyle));
    label.setText ("00:00.000", juce::dontSendNotification);
    addAndMakeVisible (label);
}

juce::String TimerComponent::formatTime (double seconds, bool showHours)
{
    // A time from a broken reader or before the start shows as zero, never as garbage.
    if (! std::isfinite (seconds) || seconds < 0.0)
        seconds = 0.0;

    const auto s = (juce::int64) seconds;
    // The fraction is cut, not rounded, so 59.9996 shows as 00:59.999 and the last field never
    // reaches 1000.
    const auto fraction = seconds - (double) s;

    if (showHours)
        return juce::String::formatted ("%02d:%02d:%02d.%01d", (int) (s / 3600), (int) ((s % 3600) / 60),
                                        (int) (s % 60), (int) (fraction * 10.0));

    // Whole hours are dropped in this form: 3725.5 seconds gives 02:05.500, against 01:02:05.5 in
    // hours mode.
    return juce::String::formatted ("%02d:%02d.%03d", (int) ((s % 3600) / 60), (int) (s % 60),
                                    (int) (fraction * 1000.0));
}

void TimerComponent::updateTimeText()
{
    label.setText (formatTime (position.load(), hoursMode), juce::dontSendNotification);
}

void TimerComponent::timerRelayCallback()
{
    updateTimeText();
}

// Changes only the font height, 50 to 37.5 for hours, and the flag; the text takes the new form at
// the next updateTimeText.
void TimerComponent::setHoursMode (bool showHours)
{
    if (showHours == hoursMode)
        return;

    label.setFont (juce::Font (fontHeight * (showHours ? 0.75f : 1.0f), fontStyle));
    hoursMode = showHours;
}

void TimerComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff282a28));
}

void TimerComponent::resized()
{
    label.setBounds (getLocalBounds());
}
} // namespace Quorvin
