#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>

namespace Quorvin::Slider
{
/** A flat bar slider that fills from the left, with its value as text over the bar or in a box. */
class HorizontalSlider : public juce::Slider
{
public:
    HorizontalSlider();

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::String valueText;
    bool showValueText = true;
    bool showDecibels = false;
    juce::Font textFont;
    int decibelDecimals = 1;
    int valueBoxPosition = 0;
    int valueBoxWidth = 75;
    int valueBoxGap = 0;
    float minusInfinityDb = -100.0f;
    juce::Rectangle<float> sliderArea, barArea, valueBoxArea, thumbArea;

protected:
    void layoutValueBox();
    void paintBackground (juce::Graphics&);
    void paintOutlines (juce::Graphics&);
    void paintValueText (juce::Graphics&);
};

/** The bipolar form: the bar grows from the centre. */
class HorizontalCentreSlider : public HorizontalSlider
{
public:
    void paint (juce::Graphics&) override;

    bool textFromValue = false;
};

/** Stereo pan from -90 (left) to +90 (right), keeping the two channel gains.
    The gains are read by the audio thread; every write is one atomic store. */
class PanSliderComponent final : public HorizontalCentreSlider
{
public:
    PanSliderComponent();

    void valueChanged() override;
    juce::String getTextFromValue (double value) override;

    /** Gains for a pan value from -90 to +90: the far side falls linearly, the near side stays at 1. */
    static std::pair<double, double> gainsForPan (double value) noexcept;

    std::atomic<double> panPosition { 0.0 };
    std::atomic<double> leftGain { 1.0 };
    std::atomic<double> rightGain { 1.0 };
};
} // namespace Quorvin::Slider

namespace Quorvin
{
/** The master "MUTE" toggle, volume slider and pan slider. */
class VolumeAndPanComponent final : public juce::Component
{
public:
    VolumeAndPanComponent();

    void paint (juce::Graphics&) override;
    void resized() override;

    void volumeChanged();

    /** Sets MUTE and the value the audio thread reads, whatever changes it (click, key, restore). */
    void setMute (bool shouldMute);

    juce::TextButton muteButton { "MUTE" };
    Slider::HorizontalSlider volumeSlider;
    std::atomic<float> volume { 1.0f };
    std::atomic<bool> muted { false }; // mirror of muteButton, read by the audio thread
    Slider::PanSliderComponent panSlider;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VolumeAndPanComponent)
};
} // namespace Quorvin
