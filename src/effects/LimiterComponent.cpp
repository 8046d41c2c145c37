/*
 * Mirrors an on/off button and four sliders into a limiter and shows the gain reduction it
 * reports. Each control change ends in publishParameters, which hands the limiter a complete set
 * of values and then stores the on flag. In the other direction the timer tick takes a reading
 * from the limiter and resizes barCover. The bar itself is painted at full width beneath that
 * black cover, so moving the cover's left edge to the right reveals more of it.
 */
#include "effects/LimiterComponent.h"

#include "app/Palette.h"

namespace Quorvin
{
namespace
{
const juce::Colour panelColour { 0xff282a28 };
const juce::Colour reductionColour { 0xff006400 };

struct SliderSetup
{
    double minimum, maximum, step, initial, doubleClickValue;
    const char* suffix;
};

void setUpSlider (juce::Slider& slider, const SliderSetup& setup)
{
    // The range comes first because setValue clips to it: under a slider's default range of 0 to
    // 10, the release time's 40 ms would become 10.
    slider.setRange (setup.minimum, setup.maximum, setup.step);
    slider.setValue (setup.initial, juce::dontSendNotification);
    slider.setTextValueSuffix (setup.suffix);
    slider.setDoubleClickReturnValue (true, setup.doubleClickValue);
    slider.setWantsKeyboardFocus (false);
}

void setUpLabel (juce::Label& label, const juce::String& text, juce::Component& slider)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, Palette::panelTextColour);
    // Places the label above its slider and lets it follow, so resized positions sliders alone and
    // leaves 25 px above them for the text.
    label.attachToComponent (&slider, false);
}
} // namespace

LimiterComponent::LimiterComponent (const std::atomic<bool>& playingFlag)
    : deckPlaying (playingFlag)
{
    limiterButton.setClickingTogglesState (true);
    limiterButton.setColour (juce::TextButton::buttonOnColourId, Palette::effectToggleOnColour);
    limiterButton.onClick = [this]
    {
        updateEnabledLook();
        publishParameters();
    };
    addAndMakeVisible (limiterButton);

    setUpSlider (inputSlider, { -24.0, 24.0, 0.1, 0.0, 0.0, "dB" });
    setUpSlider (thresholdSlider, { -24.0, 0.0, 0.1, 0.0, 0.0, "dB" });
    setUpSlider (releaseSlider, { 1.0, 1000.0, 1.0, 40.0, 1.0, "ms" });
    setUpSlider (outputSlider, { -24.0, 0.0, 0.1, 0.0, 0.0, "dB" });

    for (auto* slider : { (juce::Slider*) &inputSlider, (juce::Slider*) &thresholdSlider,
                          (juce::Slider*) &releaseSlider, (juce::Slider*) &outputSlider })
    {
        // Every control is mirrored into the value the audio thread takes; none is read there.
        slider->onValueChange = [this] { publishParameters(); };
        addAndMakeVisible (slider);
    }

    setUpLabel (inputLabel, "Input", inputSlider);
    setUpLabel (thresholdLabel, "Threshold", thresholdSlider);
    setUpLabel (releaseLabel, "Release", releaseSlider);
    setUpLabel (outputLabel, "Output", outputSlider);

    barCover.setFill (juce::FillType (juce::Colour (0xff000000)));
    // As a child it is painted after paint, which fills the bar, and before paintOverChildren,
    // which draws the scale on top.
    addAndMakeVisible (barCover);

    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    limiterButton.setWantsKeyboardFocus (false);
    limiterButton.setMouseClickGrabsKeyboardFocus (false);

    updateEnabledLook();
    // The initial values were set without notification, before the callbacks existed, so the
    // limiter gets its first set here.
    publishParameters();
}

LimiterComponent::~LimiterComponent() = default;

void LimiterComponent::prepare (const juce::dsp::ProcessSpec& spec)
{
    limiter.prepare (spec);
}

void LimiterComponent::publishParameters()
{
    const bool on = limiterButton.getToggleState();
    limiter.setParameters ({ on, inputSlider.getValue(), thresholdSlider.getValue(),
                             releaseSlider.getValue(), outputSlider.getValue() });
    // Stored last and with release order, so a thread that acquires the flag finds the parameters
    // that go with it already set.
    limiterOn.store (on, std::memory_order_release);
}

void LimiterComponent::updateEnabledLook()
{
    const float alpha = limiterButton.getToggleState() ? 1.0f : 0.25f;

    for (auto* child : { (juce::Component*) &inputSlider, (juce::Component*) &thresholdSlider,
                         (juce::Component*) &releaseSlider, (juce::Component*) &outputSlider,
                         (juce::Component*) &inputLabel, (juce::Component*) &thresholdLabel,
                         (juce::Component*) &releaseLabel, (juce::Component*) &outputLabel })
        child->setAlpha (alpha);

    // withAlpha replaces the alpha instead of multiplying it, so repeated calls do not fade the
    // text further.
    textColour = textColour.withAlpha (alpha);
    repaint();
}

void LimiterComponent::setCover (juce::Rectangle<float> area)
{
    // An unchanged area is skipped, so ticks with a steady reading do not rebuild the drawable.
    if (barCover.getRectangle().getBoundingBox() != area)
        barCover.setRectangle (juce::Parallelogram<float> (area));
}

void LimiterComponent::timerRelayCallback()
{
    // With the deck stopped or the limiter off the bar must not freeze at its last reading. The
    // reset is skipped while both the shown value and the limiter's own are zero.
    if ((! deckPlaying.load() || ! limiterButton.getToggleState())
        && (shownReduction > 0.0f || limiter.getShownReduction() > 0.0f))
    {
        // A cover over the whole bar stands for no reduction.
        setCover (barArea);
        limiter.clearReading();
        shownReduction = 0.0f;
    }

    float reading = 0.0f;
    // Without a reading to take, the cover stays where it is.
    if (limiter.takeReading (reading))
    {
        shownReduction = reading;
        // A reading of 0 puts the edge at the bar's left and covers everything; half of
        // maxShownReduction puts it in the middle. Beyond the maximum the edge would pass the
        // bar's right end, so jmin below stops it there with an empty cover.
        const float left = barArea.getRight() - ((maxShownReduction - reading) / maxShownReduction) * barArea.getWidth();
        setCover (juce::Rectangle<float>::leftTopRightBottom (juce::jmin (left, barArea.getRight()), barArea.getY(),
                                                              barArea.getRight(), barArea.getBottom()));
    }
}

void LimiterComponent::getSettings (AppSettings& settings) const
{
    settings.limiterOn = limiterButton.getToggleState();
    settings.limiterInput = inputSlider.getValue();
    settings.limiterThreshold = thresholdSlider.getValue();
    settings.limiterRelease = releaseSlider.getValue();
    settings.limiterOutput = outputSlider.getValue();
}

void LimiterComponent::setSettings (const AppSettings& settings)
{
    // Runs onClick at once, but only if the state changes; updateEnabledLook is therefore called
    // again below for the case where it does not.
    limiterButton.setToggleState (settings.limiterOn, juce::sendNotificationSync);
    inputSlider.setValue (settings.limiterInput, juce::sendNotificationAsync);
    thresholdSlider.setValue (settings.limiterThreshold, juce::sendNotificationAsync);
    releaseSlider.setValue (settings.limiterRelease, juce::sendNotificationAsync);
    outputSlider.setValue (settings.limiterOutput, juce::sendNotificationAsync);
    updateEnabledLook();
    // The audio thread need not wait for the sliders' own notifications.
    publishParameters();
}

void LimiterComponent::resized()
{
    const int w = getWidth();
    limiterButton.setBounds ((w - 75) / 2, 10, 75, 30);

    // The 30 px taken off both halves together are two margins and the gap between: a width of 200
    // gives 10 + 85 + 10 + 85 + 10.
    const int s = (int) (w / 2.0 - 15.0);
    inputSlider.setBounds (10, limiterButton.getBottom() + 25, s, 25);
    outputSlider.setBounds (inputSlider.getRight() + 10, inputSlider.getY(), s, 25);
    thresholdSlider.setBounds (10, inputSlider.getBottom() + 25, s, 25);
    releaseSlider.setBounds (thresholdSlider.getRight() + 10, thresholdSlider.getY(), s, 25);

    barArea = juce::Rectangle<int> (10, thresholdSlider.getBottom() + 25, w - 20, 25).toFloat();
    // The old cover belongs to the old bar, so a new layout starts fully covered until a reading
    // arrives.
    setCover (barArea);
}

void LimiterComponent::paint (juce::Graphics& g)
{
    g.setColour (panelColour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 7.0f);
    g.setColour (reductionColour);
    // Filled at full width whatever the reading; barCover hides the part that is not in use.
    g.fillRect (barArea);
}

void LimiterComponent::paintOverChildren (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    g.setColour (textColour);
    g.drawText ("Gain Reduction dB:", juce::Rectangle<float> (0.0f, barArea.getY() - 20.0f, w, 20.0f),
                juce::Justification::centred, true);

    for (const int value : { 0, 6, 12, 18, 24 })
    {
        // The box is 25 px wide, so starting 12 px to the left centres the number under its place
        // on the bar. The line below uses the same centre, left + 12.5.
        const float left = barArea.getX() - 12.0f + (float) value * barArea.getWidth() / maxShownReduction;
        const juce::Rectangle<float> box (left, barArea.getBottom(), 25.0f, 25.0f);
        g.setColour (textColour);
        g.drawText (juce::String (value), box, juce::Justification::centred, true);

        if (value > 0 && value < 24)
        {
            // This alpha replaces the one set by updateEnabledLook, so the lines look the same
            // with the limiter on or off. The cast selects the 0 to 255 overload rather than the
            // float one.
            g.setColour (textColour.withAlpha ((juce::uint8) 0x40));
            g.fillRect (juce::Rectangle<float> (left + 12.5f, barArea.getY(), 1.0f, barArea.getHeight()));
        }
    }

    g.setColour (Palette::effectPanelOutlineColour);
    g.drawRoundedRectangle (getLocalBounds().toFloat(), 7.0f, 2.0f);
}
} // namespace Quorvin
