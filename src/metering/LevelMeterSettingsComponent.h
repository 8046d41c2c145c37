#pragma once

#include "metering/LevelMeter.h"
#include "ui/PopupDisplayComponent.h"

namespace Quorvin
{
/** The in-window panel for one level meter's options, titled after the meter. Every change
    applies to the meter at once. Message thread only. */
class LevelMeterSettingsComponent final : public PopupDisplayComponent
{
public:
    LevelMeterSettingsComponent (const juce::String& meterName, LevelMeter& meterToSet, PopupDisplayComponent*& currentPopupPointer);

    /** Sets every control from the meter without notification (done whenever the panel is
        shown, so settings restored after it was built are what it shows). */
    void refreshFromMeter();

    /** Seconds of a decay item id (1 to 5); 0 for any other id. */
    static double secondsForDecayId (int id) noexcept;
    static constexpr int numDecayChoices = 5;
    /** The decay item id whose seconds equal these exactly; 0 for none. */
    static int decayIdForSeconds (double seconds) noexcept;

    void resized() override;
    void paint (juce::Graphics&) override;
    void visibilityChanged() override;

    juce::ComboBox typeBox, levelDecayBox, peakDecayBox, lufsTypeBox, lufsTargetBox;
    juce::ToggleButton peakHoldToggle, clipHoldToggle, trackResetToggle;

private:
    void applyEnableRule();

    const juce::StringArray typeItems { "PEAK", "TRUE PEAK", "RMS", "RMS/PK", "LUFS", "LUFS/TP" };
    const juce::StringArray decayItems { "0.1 secs", "0.5 secs", "1.0 secs", "3.0 secs", "5.0 secs" };
    const juce::StringArray lufsTypeItems { "Momentary", "Short Term", "Integrated" };
    LevelMeter& meter;
    int controlWidth = 130;
    int rowHeight = 30;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeterSettingsComponent)
};
} // namespace Quorvin
