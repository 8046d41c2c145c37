/*
 * Builds a panel of toggles and sliders for mono, crossover and mid/side processing and passes its
 * state to the audio side. User changes end in publishParameters, which reads all the controls
 * through getSettings and hands over one complete set, so saved settings and audible values come
 * from the same reading. The two modes exclude each other, as do the two solos within each mode.
 * Dimming shows which controls currently have an effect but does not disable them.
 */
#include "effects/MonoComponent.h"

#include "app/Palette.h"

namespace Quorvin
{
namespace
{
const juce::Colour panelColour { 0xff282a28 };

void setUpToggle (juce::TextButton& button, juce::Colour onColour)
{
    // The button flips its own state before onClick runs, so the handlers read the new state.
    button.setClickingTogglesState (true);
    button.setColour (juce::TextButton::buttonOnColourId, onColour);
    // Clicking or tabbing leaves the keyboard focus where it was.
    button.setWantsKeyboardFocus (false);
    button.setMouseClickGrabsKeyboardFocus (false);
}

void setUpGainSlider (Slider::HorizontalSlider& slider)
{
    slider.setRange (0.0, 1.0, 0.001);
    // Starts at the top of the range, a factor of 1.0, which leaves the level unchanged.
    slider.setValue (1.0, juce::dontSendNotification);
    slider.showDecibels = true;
}

void setUpLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredRight);
    label.setColour (juce::Label::textColourId, Palette::panelTextColour);
}

void layOutThirds (juce::Rectangle<int> row, std::initializer_list<juce::Component*> children)
{
    // Integer division can leave up to two pixels unused on the right: a width of 200 gives cells
    // of 66, each child 46 wide after the side margins.
    const int third = row.getWidth() / 3;
    for (auto* child : children)
        child->setBounds (row.removeFromLeft (third).reduced (10, 0));
}

void layOutLabelled (juce::Label& label, juce::Component& slider, int y, int w)
{
    // At a width of 300 the label takes 75 and the slider 205, starting at 85. Below 95 the label
    // shrinks first, and the slider is left with no width.
    const int labelWidth = juce::jmin (w - 20, 75);
    label.setBounds (10, y, labelWidth, 25);
    slider.setBounds (10 + labelWidth, y, juce::jmax (0, w - 10 - (10 + labelWidth)), 25);
}
} // namespace

MonoComponent::MonoComponent()
{
    setUpToggle (monoButton, Palette::effectToggleOnColour);
    setUpToggle (xOverButton, Palette::effectToggleOnColour);
    setUpToggle (midSideButton, Palette::effectToggleOnColour);
    for (auto* solo : { &lowButton, &highButton, &midButton, &sideButton })
        setUpToggle (*solo, Palette::soloOnColour);

    // Switching mono changes the dimming of every other control, so the look is refreshed as well
    // as the parameters.
    monoButton.onClick = [this] { updateEnabledLook(); publishParameters(); };
    xOverButton.onClick = [this] { modeClicked (xOverButton, midSideButton); };
    midSideButton.onClick = [this] { modeClicked (midSideButton, xOverButton); };
    lowButton.onClick = [this] { soloClicked (lowButton, highButton); };
    highButton.onClick = [this] { soloClicked (highButton, lowButton); };
    midButton.onClick = [this] { soloClicked (midButton, sideButton); };
    sideButton.onClick = [this] { soloClicked (sideButton, midButton); };

    xOverFreqSlider.setRange (20.0, 20000.0, 1.0);
    // Puts 2000 Hz at half the slider's travel, giving the low frequencies more room than a linear
    // scale would.
    xOverFreqSlider.setSkewFactorFromMidPoint (2000.0);
    xOverFreqSlider.setValue (100.0, juce::dontSendNotification);
    xOverFreqSlider.setTextValueSuffix ("Hz");
    setUpGainSlider (midGainSlider);
    setUpGainSlider (sideGainSlider);

    // The audio thread takes a whole copy of the controls; it never reads a slider.
    for (auto* slider : { &xOverFreqSlider, &midGainSlider, &sideGainSlider })
    {
        // Attached after the starting values are set, so setup causes no publishing until the
        // single call at the end of the constructor.
        slider->onValueChange = [this] { publishParameters(); };
        slider->setWantsKeyboardFocus (false);
    }

    setUpLabel (xOverFreqLabel, "X-Over Freq");
    setUpLabel (midGainLabel, "Mid Gain");
    setUpLabel (sideGainLabel, "Side Gain");

    for (auto* child : std::initializer_list<juce::Component*> { &monoButton, &xOverButton, &lowButton, &highButton,
                                                                 &xOverFreqLabel, &xOverFreqSlider, &midSideButton,
                                                                 &midButton, &sideButton, &midGainLabel, &midGainSlider,
                                                                 &sideGainLabel, &sideGainSlider })
        addAndMakeVisible (child);

    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);

    updateEnabledLook();
    // Hands over the starting values, so the audio side matches the panel before anything is
    // clicked.
    publishParameters();
}

MonoComponent::~MonoComponent() = default;

void MonoComponent::modeClicked (juce::TextButton& mode, juce::TextButton& otherMode)
{
    // The two modes exclude each other; the other's own callback dims its controls.
    if (mode.getToggleState() && otherMode.getToggleState())
        otherMode.setToggleState (false, juce::sendNotificationSync);

    updateEnabledLook();
    publishParameters();
}

void MonoComponent::soloClicked (juce::TextButton& solo, juce::TextButton& otherSolo)
{
    // No notification is needed here: dimming does not depend on the solos, and the publish below
    // covers both buttons.
    if (solo.getToggleState() && otherSolo.getToggleState())
        otherSolo.setToggleState (false, juce::dontSendNotification);

    publishParameters();
}

void MonoComponent::updateEnabledLook()
{
    // Mono sets the upper bound for everything below it. With mono off all the other controls sit
    // at 0.25; with mono and crossover on, the crossover group is at 1.0 and the mid/side group at
    // 0.25.
    const float x = monoButton.getToggleState() ? 1.0f : 0.25f;
    xOverButton.setAlpha (x);
    midSideButton.setAlpha (x);

    const float xOverAlpha = xOverButton.getToggleState() ? x : 0.25f;
    for (auto* child : std::initializer_list<juce::Component*> { &lowButton, &highButton, &xOverFreqSlider, &xOverFreqLabel })
        child->setAlpha (xOverAlpha);

    const float midSideAlpha = midSideButton.getToggleState() ? x : 0.25f;
    for (auto* child : std::initializer_list<juce::Component*> { &midButton, &sideButton, &midGainSlider, &sideGainSlider,
                                                                 &midGainLabel, &sideGainLabel })
        child->setAlpha (midSideAlpha);

    repaint();
}

void MonoComponent::publishParameters()
{
    // A scratch object: getSettings fills in this panel's fields and the others are ignored.
    AppSettings settings;
    getSettings (settings);

    MonoParameters p;
    p.on = settings.monoOn;
    p.xOver = settings.xOver;
    p.xOverFrequency = settings.xOverFreq;
    p.soloLow = settings.soloLow;
    p.soloHigh = settings.soloHigh;
    p.midSide = settings.midSide;
    p.midSolo = settings.midSolo;
    p.sideSolo = settings.sideSolo;
    p.midGain = (float) settings.midGain;
    p.sideGain = (float) settings.sideGain;
    mono.setParameters (p);
    // Stored after the parameters have been handed over, so the flag does not run ahead of them.
    monoOn.store (p.on, std::memory_order_release);
}

void MonoComponent::getSettings (AppSettings& settings) const
{
    // Writes only this panel's fields, so other parts of the same settings object keep their
    // values.
    settings.monoOn = monoButton.getToggleState();
    settings.xOver = xOverButton.getToggleState();
    settings.xOverFreq = xOverFreqSlider.getValue();
    settings.soloHigh = highButton.getToggleState();
    settings.soloLow = lowButton.getToggleState();
    settings.midSide = midSideButton.getToggleState();
    settings.midSolo = midButton.getToggleState();
    settings.sideSolo = sideButton.getToggleState();
    settings.midGain = midGainSlider.getValue();
    settings.sideGain = sideGainSlider.getValue();
}

void MonoComponent::setSettings (const AppSettings& settings)
{
    // Each toggle that changes runs its click handler at once, so the exclusions hold here too. If
    // the settings ask for both of a pair, the one set later wins: mid/side over crossover, low
    // over high, side over mid.
    monoButton.setToggleState (settings.monoOn, juce::sendNotificationSync);
    xOverButton.setToggleState (settings.xOver, juce::sendNotificationSync);
    // The slider callbacks arrive later, but the new values are already readable by the publish at
    // the end of this method.
    xOverFreqSlider.setValue (settings.xOverFreq, juce::sendNotificationAsync);
    highButton.setToggleState (settings.soloHigh, juce::sendNotificationSync);
    lowButton.setToggleState (settings.soloLow, juce::sendNotificationSync);
    midSideButton.setToggleState (settings.midSide, juce::sendNotificationSync);
    midButton.setToggleState (settings.midSolo, juce::sendNotificationSync);
    sideButton.setToggleState (settings.sideSolo, juce::sendNotificationSync);
    midGainSlider.setValue (settings.midGain, juce::sendNotificationAsync);
    sideGainSlider.setValue (settings.sideGain, juce::sendNotificationAsync);
    // Toggles that already had the requested state run no handler, so the look and the parameters
    // are brought up to date here in any case.
    updateEnabledLook();
    publishParameters();
}

void MonoComponent::resized()
{
    const int w = getWidth();
    monoButton.setBounds ((w - 75) / 2, 10, 75, 25);

    // Rows are 25 high and 35 apart, starting at y = 45, 80, 115, 150 and 185. The last one ends
    // at 210, whatever the height of the component.
    int y = monoButton.getBottom() + 10;
    layOutThirds ({ 0, y, w, 25 }, { &xOverButton, &lowButton, &highButton });
    y += 35;
    layOutLabelled (xOverFreqLabel, xOverFreqSlider, y, w);
    y += 35;
    layOutThirds ({ 0, y, w, 25 }, { &midSideButton, &midButton, &sideButton });
    y += 35;
    layOutLabelled (midGainLabel, midGainSlider, y, w);
    y += 35;
    layOutLabelled (sideGainLabel, sideGainSlider, y, w);
}

void MonoComponent::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (panelColour);
    g.fillRoundedRectangle (bounds, 7.0f);
    g.setColour (Palette::effectPanelOutlineColour);
    // Drawn after the fill so that it stays visible; the stroke is centred on the edge, so about
    // one of its two pixels falls inside the bounds.
    g.drawRoundedRectangle (bounds, 7.0f, 2.0f);
}
} // namespace Quorvin
