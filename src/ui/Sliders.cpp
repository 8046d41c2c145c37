/*
 * Draws flat bar sliders and turns the volume, pan and mute controls into atomics for the audio
 * thread to read. Each slider paint() first splits its area with layoutValueBox(), then derives
 * bar and thumb from the current value and draws background, bar, thumb, outlines and text in that
 * order, so the text ends up on top. Value changes take a separate path: the slider and button
 * callbacks store the new gains and the mute flag, and nothing here applies them to samples.
 */
#include "ui/Sliders.h"

#include "app/Palette.h"
#include "app/ProductConstants.h"

namespace Quorvin::Slider
{
namespace
{
const juce::Colour sliderBackgroundColour { 0xff0f0f0f };
const juce::Colour barColour { 0xff4b4b4b };
const juce::Colour thumbColour { 0xff969696 };
} // namespace

HorizontalSlider::HorizontalSlider()
{
    // A rotary drag style on a bar-shaped slider: a drag in either direction moves the value
    // relative to where it was, so a click does not make it jump.
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    setSliderSnapsToMousePosition (false);
}

// Position 1 puts the box on the left, 2 on the right; with 0 both areas cover the whole component
// and the text lies over the bar. The gap is taken out of the box width, not added to it: 300 px
// wide with a box of 60 and a gap of 10 at position 2 gives a slider from 0 to 240 and a box from
// 250 to 300.
void HorizontalSlider::layoutValueBox()
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    sliderArea = valueBoxArea = { 0.0f, 0.0f, w, h };

    // A component narrower than the box leaves the slider a width of zero, never a negative one.
    const float l = juce::jmin (w, (float) valueBoxWidth);
    const float gap = (float) valueBoxGap;

    if (valueBoxPosition == 1)
    {
        sliderArea = { l, 0.0f, w - l, h };
        valueBoxArea = { 0.0f, 0.0f, juce::jmax (0.0f, l - gap), h };
    }
    else if (valueBoxPosition == 2)
    {
        sliderArea = { 0.0f, 0.0f, w - l, h };
        valueBoxArea = { w - l + gap, 0.0f, juce::jmax (0.0f, l - gap), h };
    }
}

void HorizontalSlider::paintBackground (juce::Graphics& g)
{
    g.setColour (sliderBackgroundColour);
    g.fillRect (sliderArea);

    if (valueBoxPosition != 0)
        g.fillRect (valueBoxArea);
}

void HorizontalSlider::paintOutlines (juce::Graphics& g)
{
    g.setColour (Palette::sliderOutlineColour);
    g.drawRect (sliderArea, 1.0f);

    if (valueBoxPosition != 0)
        g.drawRect (valueBoxArea, 1.0f);
}

void HorizontalSlider::paintValueText (juce::Graphics& g)
{
    if (! showValueText)
        return;

    g.setFont (textFont);
    g.setColour (Palette::sliderTextColour);
    g.drawText (valueText, valueBoxArea, juce::Justification::centred, true);
}

void HorizontalSlider::paint (juce::Graphics& g)
{
    // Laid out on each paint because the box fields are public and can change without a resize.
    layoutValueBox();

    const float sw = sliderArea.getWidth();
    const auto p = (float) valueToProportionOfLength (getValue());
    // The 6 px are the 4 px thumb plus a margin of 1 px at each end. With sw = 106 and p = 1 the
    // bar runs from 1 to 101 and the thumb from 101 to 105.
    barArea = { sliderArea.getX() + 1.0f, sliderArea.getY(), juce::jmax (0.0f, p * (sw - 6.0f)), sliderArea.getHeight() };
    thumbArea = { barArea.getRight(), 0.0f, 4.0f, sliderArea.getHeight() };

    paintBackground (g);
    g.setColour (barColour);
    g.fillRect (barArea);
    g.setColour (thumbColour);
    g.fillRect (thumbArea);
    paintOutlines (g);

    if (showDecibels)
        valueText = gainToDecibelText (getValue(), minusInfinityDb, decibelDecimals);
    else
        valueText = juce::String (getValue()) + getTextValueSuffix();

    paintValueText (g);
}

void HorizontalSlider::resized()
{
    textFont = juce::Font (getHeight() < 26 ? 12.5f : 25.0f);
}

//==============================================================================
void HorizontalCentreSlider::paint (juce::Graphics& g)
{
    layoutValueBox();

    const float sw = sliderArea.getWidth();
    const float h = (float) getHeight();
    const float half = sw * 0.5f;
    const float centre = sliderArea.getX() + half;
    // Shortens the travel by 3 px, half the thumb plus 1 px, so the thumb stays inside the outline
    // at full deflection. With sw = 206, half the maximum gives len = 0.5 * 103 * (100 / 103) =
    // 50.
    const float k = half > 0.0f ? (half - 3.0f) / half : 0.0f;
    const double value = getValue();

    thumbArea = { centre - 2.0f, 1.0f, 4.0f, sliderArea.getHeight() - 2.0f };
    barArea = {};

    if (value > 0.0 && getMaximum() != 0.0)
    {
        const auto len = (float) (value / getMaximum()) * half * k;
        barArea = { centre, 0.0f, len, h };
        thumbArea.setX (centre + len - 2.0f);
    }
    else if (value < 0.0 && getMinimum() != 0.0)
    {
        // Value and minimum are both negative here, so the ratio and the length come out positive
        // and the bar is laid out leftwards from the centre.
        const auto len = (float) (value / getMinimum()) * half * k;
        barArea = { centre - len, 0.0f, len, h };
        thumbArea.setX (centre - len - 2.0f);
    }

    paintBackground (g);
    g.setColour (barColour);
    g.fillRect (barArea);
    g.setColour (thumbColour);
    g.fillRect (thumbArea);
    paintOutlines (g);

    if (! showValueText)
        return;

    if (textFromValue)
        valueText = getTextFromValue (value);
    else if (std::abs (value) < getInterval() * 0.5)
        valueText = "0" + getTextValueSuffix();
    else
        valueText = juce::String (value) + getTextValueSuffix();

    paintValueText (g);
}

//==============================================================================
PanSliderComponent::PanSliderComponent()
{
    textFromValue = true;
    setRange (-90.0, 90.0, 1.0);
    setDoubleClickReturnValue (true, 0.0);
}

// Maps the value to p from -1 to +1 and lowers only the far channel. At -45, p = 45 * 2 / 180 - 1
// = -0.5, which gives left 1.0 and right 0.5; at +90 the left gain is 0.
std::pair<double, double> PanSliderComponent::gainsForPan (double value) noexcept
{
    const double p = (value + 90.0) * 2.0 / 180.0 - 1.0;

    if (p < 0.0)
        return { 1.0, 1.0 + p };

    if (p > 0.0)
        return { 1.0 - p, 1.0 };

    return { 1.0, 1.0 };
}

void PanSliderComponent::valueChanged()
{
    const double value = getValue();
    const auto [left, right] = gainsForPan (value);
    panPosition.store ((value + 90.0) * 2.0 / 180.0 - 1.0);
    leftGain.store (left);
    rightGain.store (right);
}

juce::String PanSliderComponent::getTextFromValue (double value)
{
    if (value == 0.0)
        return "C";

    if (value < 0.0)
        return juce::String (-value) + "L";

    return juce::String (value) + "R";
}
} // namespace Quorvin::Slider

namespace Quorvin
{
VolumeAndPanComponent::VolumeAndPanComponent()
{
    muteButton.setClickingTogglesState (true);
    muteButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff8b0000));
    // A click and any other notified state change both end in the same store, so repeating it does
    // no harm.
    muteButton.onClick = [this] { muted.store (muteButton.getToggleState()); };
    muteButton.onStateChange = [this] { muted.store (muteButton.getToggleState()); };

    volumeSlider.setRange (0.0, 1.0, 0.001);
    // Puts 0.25 at the middle of the travel, giving quiet levels more room than a linear scale
    // would.
    volumeSlider.setSkewFactorFromMidPoint (0.25);
    // Sent without notification; the volume atomic already starts at the same 1.0.
    volumeSlider.setValue (1.0, juce::dontSendNotification);
    volumeSlider.showDecibels = true;
    volumeSlider.valueBoxPosition = 2;
    volumeSlider.onValueChange = [this] { volumeChanged(); };

    panSlider.valueBoxPosition = 2;

    for (auto* c : std::initializer_list<juce::Component*> { &muteButton, &volumeSlider, &panSlider })
    {
        c->setWantsKeyboardFocus (false);
        c->setMouseClickGrabsKeyboardFocus (false);
        addAndMakeVisible (c);
    }

    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

void VolumeAndPanComponent::volumeChanged()
{
    volume.store ((float) volumeSlider.getValue());
}

void VolumeAndPanComponent::setMute (bool shouldMute)
{
    muteButton.setToggleState (shouldMute, juce::dontSendNotification);
    // The silent toggle above runs neither button callback, so the flag has to be stored here.
    muted.store (shouldMute);
}

void VolumeAndPanComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int m = juce::jmin (w, h);
    // MUTE is a square unless the component is narrower than it is high. At 400 x 60 it takes 60
    // px, and the sliders get x = 70, width 330 and two rows of 25 px with 10 px between them.
    muteButton.setBounds (0, 0, m, h);

    for (auto* s : { static_cast<Slider::HorizontalSlider*> (&volumeSlider), static_cast<Slider::HorizontalSlider*> (&panSlider) })
    {
        s->valueBoxWidth = 60;
        s->valueBoxGap = 10;
    }

    const int r = w - m;
    const int g = juce::jmin (r, 10);
    const int half = h / 2;
    volumeSlider.setBounds (m + g, 0, r - g, juce::jmax (0, half - 5));
    panSlider.setBounds (m + g, half + 5, r - g, juce::jmax (0, h - half - 5));
}

void VolumeAndPanComponent::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff282a28));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 7.0f);
}
} // namespace Quorvin
