#pragma once

#include "app/AppSettings.h"
#include "effects/EQBandFilter.h"
#include "ui/Sliders.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace Quorvin
{
class EQBandButton;

/** One equaliser band's panel: its controls and the filter they drive. Everything here runs on
    the message thread except `process`, which the equaliser calls on the audio thread. */
class EQBand final : public juce::Component,
                     public juce::ActionBroadcaster,
                     private juce::Slider::Listener,
                     private juce::ComboBox::Listener,
                     private juce::Button::Listener
{
public:
    /** The band's messages to its equaliser. */
    static inline const juce::String deleteMessage { "Delete visible band" };
    static inline const juce::String onStateMessage { "Band on state changed" };
    static inline const juce::String curveMessage { "Update response curve" };

    EQBand (double sampleRate, juce::TextButton& equaliserOnButton, const EQBandValues* values);
    ~EQBand() override;

    void setValues (const EQBandValues& values);
    EQBandValues getValues() const;

    /** Message thread, never while the audio thread processes this band. */
    void prepare (const juce::dsp::ProcessSpec& spec);
    void setBandNumber (int number);
    int getBandNumber() const noexcept { return bandNumber; }
    void updateAlpha();

    bool isOn() const { return onButton.getToggleState(); }
    bool hasNoGain() const noexcept { return noGain; }
    double getMagnitudeForFrequency (double frequency) const noexcept { return filter.getMagnitudeForFrequency (frequency); }

    /** Audio thread: filters the block in place when the band is on. */
    void process (const juce::AudioSourceChannelInfo& block) noexcept { filter.process (block); }

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::TextButton onButton;
    juce::TextButton deleteButton { "X" };
    Slider::HorizontalSlider frequencySlider;
    Slider::HorizontalSlider qSlider;
    Slider::HorizontalCentreSlider gainSlider;
    juce::ComboBox typeBox;
    juce::ComboBox slopeBox;

    // The band's handle on the response graph, set by the equaliser right after construction;
    // the equaliser owns it and destroys it before the band.
    EQBandButton* handle = nullptr;

private:
    void sliderValueChanged (juce::Slider*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void buttonClicked (juce::Button*) override;

    void applyTypeState();
    void updateCoefficients();

    EQBandFilter filter;
    juce::TextButton& eqOnButton;
    int bandNumber = 1;
    bool noGain = false;
    bool typeInitialised = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQBand)
};
} // namespace Quorvin
