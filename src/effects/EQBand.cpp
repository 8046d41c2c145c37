/*
 * Builds one band's control panel and turns its settings into filter values. Slider moves, type
 * choices and clicks on the band's on button end in updateCoefficients, which collects the
 * controls into an EQBandValues and gives it to the filter for the audio thread's next block. The
 * controls themselves are the band's state: getValues reads them back and setValues fills them.
 * The equaliser hears of changes through action messages, which JUCE posts, so it reacts only
 * after the band's own handler has returned.
 */
#include "effects/EQBand.h"

#include "app/Palette.h"
#include "effects/EQGraph.h"

namespace Quorvin
{
namespace
{
void noFocus (juce::Component& component)
{
    component.setWantsKeyboardFocus (false);
    component.setMouseClickGrabsKeyboardFocus (false);
}

// Fades with its control. The captioned controls are all 25 high, so moving the bounds up by 25
// puts the text right above: a control at y 75 has its caption at y 50.
void drawCaption (juce::Graphics& g, const juce::Component& control, const juce::String& text)
{
    g.setColour (Palette::panelTextColour.withMultipliedAlpha (control.getAlpha()));
    g.drawText (text, control.getBounds().translated (0, -25), juce::Justification::centred, true);
}
} // namespace

EQBand::EQBand (double sampleRate, juce::TextButton& equaliserOnButton, const EQBandValues* values)
    : filter (sampleRate), eqOnButton (equaliserOnButton)
{
    noFocus (*this);

    onButton.setClickingTogglesState (true);
    onButton.setToggleState (true, juce::dontSendNotification);
    onButton.setColour (juce::TextButton::buttonColourId, Palette::bandOffColour);
    onButton.setColour (juce::TextButton::buttonOnColourId, Palette::bandOnColour);
    onButton.setButtonText ("1");
    onButton.addListener (this);
    // The message is posted, so the equaliser can destroy this band without the button's click
    // still running.
    deleteButton.onClick = [this] { sendActionMessage (deleteMessage); };

    frequencySlider.setRange (20.0, 20000.0, 1.0);
    frequencySlider.setSkewFactorFromMidPoint (2000.0);
    frequencySlider.setTextValueSuffix ("Hz");

    qSlider.setRange (0.1, 25.0, 0.001);
    qSlider.setSkewFactorFromMidPoint (1.0);
    qSlider.setValue (0.6, juce::dontSendNotification);
    qSlider.setDoubleClickReturnValue (true, 1.0);

    gainSlider.setRange (-24.0, 24.0, 0.1);
    gainSlider.setTextValueSuffix ("dB");
    gainSlider.setDoubleClickReturnValue (true, 0.0);

    typeBox.addItemList ({ "Peak", "LPF", "HPF", "LShelf", "HShelf" }, 1);
    typeBox.setTextWhenNothingSelected ("Type");

    // The slope has no defined effect, so its selector never opens.
    slopeBox.addItemList ({ "6dB", "12dB", "24dB" }, 1);
    slopeBox.setTextWhenNothingSelected ("Slope");
    slopeBox.setEnabled (false);
    slopeBox.setAlpha (0.25f);

    for (juce::Component* child : std::initializer_list<juce::Component*> { &onButton, &deleteButton, &frequencySlider, &qSlider,
                                                                             &gainSlider, &typeBox, &slopeBox })
    {
        noFocus (*child);
        addAndMakeVisible (child);
    }

    for (auto* slider : { static_cast<juce::Slider*> (&frequencySlider), static_cast<juce::Slider*> (&qSlider),
                          static_cast<juce::Slider*> (&gainSlider) })
        slider->addListener (this);

    // Registered before the first selection, so the synchronous change runs comboBoxChanged at
    // once: a new band starts as a peak at 1000 Hz, and given values then overwrite that.
    typeBox.addListener (this);
    typeBox.setSelectedId (EQFilterType::peak, juce::sendNotificationSync);

    if (values != nullptr)
        setValues (*values);
}

EQBand::~EQBand()
{
    onButton.removeListener (this);
}

// Fills the controls without notifications, so the filter gets no half-loaded mix; the update at
// the end hands over the whole set. The sliders limit what they are given: a frequency of 0
// becomes 20 Hz, a Q of 0 becomes 0.1.
void EQBand::setValues (const EQBandValues& values)
{
    onButton.setToggleState (values.on, juce::dontSendNotification);
    // A type the selector does not list would filter as nothing and be saved as 0.
    const bool knownType = values.filterType >= EQFilterType::peak && values.filterType <= EQFilterType::highShelf;
    typeBox.setSelectedId (knownType ? values.filterType : (int) EQFilterType::peak, juce::dontSendNotification);
    frequencySlider.setValue (values.frequency, juce::dontSendNotification);
    gainSlider.setValue (values.gain, juce::dontSendNotification);
    qSlider.setValue (values.q, juce::dontSendNotification);
    applyTypeState();
    updateAlpha();
    typeInitialised = true;
    updateCoefficients();
}

EQBandValues EQBand::getValues() const
{
    EQBandValues values;
    values.on = onButton.getToggleState();
    values.filterType = typeBox.getSelectedId();
    values.slopeType = juce::jmax (0, slopeBox.getSelectedId());
    values.frequency = frequencySlider.getValue();
    values.gain = gainSlider.getValue();
    values.q = qSlider.getValue();
    return values;
}

void EQBand::prepare (const juce::dsp::ProcessSpec& spec)
{
    filter.prepare (spec);
}

void EQBand::setBandNumber (int number)
{
    bandNumber = number;
    onButton.setButtonText (juce::String (number));

    if (handle != nullptr)
        handle->setButtonText (juce::String (number));
}

void EQBand::updateAlpha()
{
    // Full strength needs the equaliser, the band and the slider itself enabled: for a low-pass in
    // a running band, frequency shows at 1.0 while Q and gain stay at 0.5.
    const float enabledAlpha = eqOnButton.getToggleState() && onButton.getToggleState() ? 1.0f : 0.5f;

    for (auto* slider : { static_cast<juce::Slider*> (&frequencySlider), static_cast<juce::Slider*> (&qSlider),
                          static_cast<juce::Slider*> (&gainSlider) })
        slider->setAlpha (slider->isEnabled() ? enabledAlpha : 0.5f);
}

void EQBand::applyTypeState()
{
    const int type = typeBox.getSelectedId();
    // The low-pass and high-pass sections are computed from the frequency alone, so Q and gain
    // have nothing to act on.
    noGain = type == EQFilterType::lowPass || type == EQFilterType::highPass;
    qSlider.setEnabled (! noGain);
    gainSlider.setEnabled (! noGain);
    frequencySlider.setEnabled (true);
}

void EQBand::updateCoefficients()
{
    filter.setValues (getValues());
}

void EQBand::sliderValueChanged (juce::Slider*)
{
    updateCoefficients();
    sendActionMessage (curveMessage);
}

void EQBand::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &typeBox)
        return;

    applyTypeState();
    updateAlpha();

    // The slider holds 0 at once and tells its listener later; going back to a peak then starts
    // from 0 dB, not from the old gain.
    if (noGain)
        gainSlider.setValue (0.0, juce::sendNotificationAsync);

    // On the first selection the 1000 Hz is already in place for the update below, and the
    // slider's later callback sends the curve message, so this branch does not.
    if (! typeInitialised)
    {
        frequencySlider.setValue (1000.0, juce::sendNotificationAsync);
        typeInitialised = true;
    }
    else
    {
        sendActionMessage (curveMessage);
    }

    updateCoefficients();
}

void EQBand::buttonClicked (juce::Button* button)
{
    if (button != &onButton)
        return;

    // With the equaliser off, the sliders stay at 0.5 whatever the band's state; the equaliser
    // calls updateAlpha on its bands when it is switched on.
    if (eqOnButton.getToggleState())
        updateAlpha();

    // The filter takes the band's on state with its next block.
    updateCoefficients();
    sendActionMessage (onStateMessage);
}

void EQBand::paint (juce::Graphics& g)
{
    g.setColour (Palette::eqPanelColour.withAlpha (0.75f));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 7.0f);

    drawCaption (g, qSlider, "Q");
    drawCaption (g, gainSlider, "Band Gain");
    drawCaption (g, frequencySlider, "Frequency");
    drawCaption (g, typeBox, "Type");
    drawCaption (g, slopeBox, "Slope");
    drawCaption (g, onButton, "On");
}

void EQBand::resized()
{
    qSlider.setBounds (5, 25, 75, 25);
    gainSlider.setBounds (90, 25, 75, 25);
    frequencySlider.setBounds (5, 75, 160, 25);
    typeBox.setBounds (175, 25, 75, 25);
    slopeBox.setBounds (175, 75, 75, 25);
    deleteButton.setBounds (260, 25, 25, 25);
    onButton.setBounds (260, 75, 25, 25);
}
} // namespace Quorvin
