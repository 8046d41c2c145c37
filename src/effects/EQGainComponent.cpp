/*
 * Scales audio blocks by one gain and, with pan shown, a separate factor for each side, and draws
 * the two sliders that set them. A move of either slider, or a call to setShowPan, ends in
 * publishStage on the message thread, which hands over gain, pan factors and flag together.
 * processBlock first takes that set into its own copy and then works from the copy alone, so one
 * block cannot mix old and new values.
 */
#include "effects/EQGainComponent.h"

#include "app/Palette.h"

namespace Quorvin
{
EQGainComponent::EQGainComponent()
{
    gainSlider.setRange (-24.0, 24.0, 0.1);
    // 0 dB matches the default factor of 1.0 in both gain fields, so nothing has to be published
    // here.
    gainSlider.setValue (0.0, juce::dontSendNotification);
    gainSlider.setTextValueSuffix ("dB");
    gainSlider.setDoubleClickReturnValue (true, 0.0);
    gainSlider.onValueChange = [this] { gainChanged(); };
    panSlider.onValueChange = [this] { publishStage(); };

    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);

    for (auto* slider : { static_cast<juce::Slider*> (&gainSlider), static_cast<juce::Slider*> (&panSlider) })
    {
        slider->setWantsKeyboardFocus (false);
        slider->setMouseClickGrabsKeyboardFocus (false);
        addAndMakeVisible (slider);
    }
}

void EQGainComponent::gainChanged()
{
    const double decibels = gainSlider.getValue();
    // 0 dB gives exactly 1.0, the value processBlock tests for to skip its work; the slider's
    // ends, -24 and +24 dB, give about 0.063 and 15.85.
    gain = decibels > -100.0 ? (float) std::pow (10.0, decibels / 20.0) : 0.0f;
    publishStage();
}

void EQGainComponent::publishStage()
{
    const auto [left, right] = Slider::PanSliderComponent::gainsForPan (panSlider.getValue());
    exchange.publish ({ gain, panSlider.getValue() / 90.0, left, right, showPan });
}

void EQGainComponent::setShowPan (bool shouldShowPan)
{
    showPan = shouldShowPan;
    panSlider.setVisible (showPan);
    publishStage();
    // Must follow the new flag, because resized places the pan slider only while showPan is set.
    resized();
    repaint();
}

void EQGainComponent::setEnabledLook (bool enabled)
{
    gainSlider.setAlpha (enabled ? 1.0f : 0.5f);
    panSlider.setAlpha (enabled ? 1.0f : 0.5f);
}

void EQGainComponent::processBlock (const juce::AudioSourceChannelInfo& block) noexcept
{
    exchange.take (stage);

    auto* buffer = block.buffer;

    if (buffer == nullptr || block.numSamples <= 0 || (stage.gain == 1.0f && stage.panPosition == 0.0))
        return;

    const int channels = buffer->getNumChannels();

    if (channels == 2)
    {
        if (buffer->hasBeenCleared())
            return;

        // With pan hidden both sides get the plain gain, whatever the pan slider holds.
        const float left = stage.showPan ? stage.gain * (float) stage.leftGain : stage.gain;
        const float right = stage.showPan ? stage.gain * (float) stage.rightGain : stage.gain;
        buffer->applyGain (0, block.startSample, block.numSamples, left);
        buffer->applyGain (1, block.startSample, block.numSamples, right);
        return;
    }

    // Pan has no meaning beside two channels.
    for (int channel = 0; channel < channels; ++channel)
        buffer->applyGain (channel, block.startSample, block.numSamples, stage.gain);
}

void EQGainComponent::paint (juce::Graphics& g)
{
    g.setColour (Palette::eqPanelColour.withAlpha (0.75f));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 7.0f);

    g.setColour (Palette::panelTextColour);
    if (showGain)
        g.drawText ("Gain", gainSlider.getBounds().translated (0, -25), juce::Justification::centred, true);
    if (showPan)
        g.drawText ("Pan", panSlider.getBounds().translated (0, -25), juce::Justification::centred, true);
}

void EQGainComponent::resized()
{
    gainSlider.setBounds (5, 25, 75, 25);
    if (showPan)
        panSlider.setBounds (5, 75, 75, 25);
}
} // namespace Quorvin
