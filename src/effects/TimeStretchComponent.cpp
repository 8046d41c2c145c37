/*
 * Turns a deck's speed and pitch controls into a time ratio and a pitch scale and hands them to
 * the stretcher that does the audio work. The time ratio counts output length, so doubling the
 * speed halves it. Two pairs are kept side by side, one for the normal sliders and one for
 * vari-speed, and applyCurrentPair sends whichever the Vari-Speed switch selects. Until prepare
 * has built a stretcher, moves of the sliders and time buttons are undone, while option choices
 * are stored for later. A restore sets the controls mostly without notification, then brings
 * controls and ratios into agreement before sending the result.
 */
#include "effects/TimeStretchComponent.h"

#include "app/Palette.h"

#include <cmath>

namespace Quorvin
{
namespace
{
    struct TimeButtonSpec
    {
        const char* text;
        float multiplier;
    };

    // The position in this table is what getSettings stores as timeButtonID, so reordering the
    // rows would change what saved settings select. The layout in resized divides the width by
    // five to match.
    constexpr TimeButtonSpec timeButtonSpecs[] = { { "1/2x", 0.5f }, { "3/4x", 0.75f }, { "1x", 1.0f }, { "1.5x", 1.5f }, { "2x", 2.0f } };
    // Must point at the "1x" row above; it is the fallback whenever no valid button is known.
    constexpr int oneXIndex = 2;
    // Index in stretcherOptions of the first combo's value: row 0 of the options panel writes
    // entry 3, row 4 entry 7.
    constexpr int firstQualityWord = 3;
    constexpr int rowHeight = 25;
    constexpr int releaseCheckMilliseconds = 250;

    const juce::Colour panelColour { 0xff282a28 };

    double semitonesToPitch (double semitones) { return std::pow (2.0, semitones / 12.0); }

    // An offset to add to a pitch, not a factor: 50 cents give about 0.0293, so 12 semitones plus
    // 50 cents make 2.0293, where multiplying would make 2.0586. showPitchScale has to invert this
    // same sum.
    double centsOffset (double cents) { return std::pow (2.0, cents / 1200.0) - 1.0; }

    constexpr double speedLimit = 10.0, semitoneLimit = 12.0, centLimit = 50.0;

    // NaN and infinity fail as well as 0 and negatives, so a value that passes can be divided by
    // and put through a logarithm.
    bool isAboveZero (double value) { return std::isfinite (value) && value > 0.0; }
} // namespace

TimeStretchComponent::TimeStretchComponent()
{
    timePitchButton.setClickingTogglesState (true);
    timePitchButton.setColour (juce::TextButton::buttonOnColourId, Palette::effectToggleOnColour);
    // The clear request goes out before applyTimePitchLook stores timePitchOn, so within this
    // handler the audio thread is not told to use the stretcher before it is told to drop the old
    // audio.
    timePitchButton.onClick = [this]
    {
        // What it held since it was switched off belongs to another place in the track.
        if (timePitchButton.getToggleState())
            stretcher.clearHeldAudio();

        applyTimePitchLook();
    };
    // Fires for hover and press changes too, where it just stores the same value again.
    timePitchButton.onStateChange = [this] { timePitchOn.store (timePitchButton.getToggleState()); };
    addAndMakeVisible (timePitchButton);

    for (const auto& spec : timeButtonSpecs)
    {
        auto button = std::make_unique<TimeButton>();
        button->setButtonText (spec.text);
        button->multiplier = spec.multiplier;
        button->setRadioGroupId (1);
        button->setClickingTogglesState (true);
        button->setColour (juce::TextButton::buttonOnColourId, Palette::effectToggleOnColour);
        button->addListener (this);
        addAndMakeVisible (*button);
        timeButtons.push_back (std::move (button));
    }

    // Borrowed pointer: the vector owns the button, and since it holds unique_ptrs the address
    // would survive a reallocation.
    oneXButton = timeButtons[oneXIndex].get();
    oneXButton->setToggleState (true, juce::dontSendNotification);

    // The listener is added after the range and start value are set, so construction never reaches
    // sliderValueChanged. The double-click value of 0 doubles as the neutral position that
    // sliderValueChanged falls back to before prepare.
    auto setUpSlider = [this] (Slider::HorizontalCentreSlider& slider, double limit, double step, const juce::String& suffix) {
        slider.setRange (-limit, limit, step);
        slider.setValue (0.0, juce::dontSendNotification);
        slider.setDoubleClickReturnValue (true, 0.0);
        slider.setTextValueSuffix (suffix);
        slider.addListener (this);
        addAndMakeVisible (slider);
    };

    setUpSlider (speedSlider, speedLimit, 0.1, "%");
    setUpSlider (semiTonesSlider, semitoneLimit, 1.0, {});
    setUpSlider (centsSlider, centLimit, 1.0, {});
    setUpSlider (variSpeedSlider, variSpeedRange, 0.01, "%");
    // Shares the space of the normal rows, so it starts hidden to match a Vari-Speed button that
    // starts off.
    variSpeedSlider.setVisible (false);

    for (auto* label : { &centsLabel, &semiTonesLabel, &speedLabel })
    {
        label->setJustificationType (juce::Justification::centredRight);
        label->setColour (juce::Label::textColourId, Palette::panelTextColour);
        addAndMakeVisible (label);
    }

    variSpeedButton.setClickingTogglesState (true);
    variSpeedButton.setColour (juce::TextButton::buttonOnColourId, Palette::effectToggleOnColour);
    variSpeedButton.onClick = [this] { setVariSpeedMode (variSpeedButton.getToggleState()); };
    resetButton.onClick = [this] { reset(); };
    optionsButton.onClick = [this] {
        optionsPanel.setVisible (true);
        optionsPanel.toFront (false);
    };

    addAndMakeVisible (variSpeedButton);
    addAndMakeVisible (optionsButton);
    addAndMakeVisible (resetButton);

    optionsPanel.addComboListener (this);
    addChildComponent (optionsPanel);

    applyTimePitchLook();

    // The deck keeps the keyboard for its commands; effect controls never take it.
    for (auto* child : getChildren())
    {
        // Has to run after the controls are added, because getChildren lists just the components
        // present at that moment.
        child->setWantsKeyboardFocus (false);
        child->setMouseClickGrabsKeyboardFocus (false);
    }
}

// Stops the timer first, so timerCallback cannot reach the stretcher while the members are being
// destroyed.
TimeStretchComponent::~TimeStretchComponent()
{
    stopTimer();
}

// Each entry holds the complete flag value of one choice, so replacing an entry swaps that choice
// without masking out old bits; entries of 0 add nothing.
int TimeStretchComponent::optionWord() const noexcept
{
    int word = 0;

    for (auto option : stretcherOptions)
        word |= option;

    return word;
}

// The pair goes first: the stretcher remembers the last ratios it was given and builds itself with
// them.
void TimeStretchComponent::prepare (const juce::dsp::ProcessSpec& spec)
{
    applyCurrentPair();
    stretcher.prepare (spec, optionWord());
}

void TimeStretchComponent::renderFrom (juce::AudioSource& source, const juce::AudioSourceChannelInfo& info) noexcept
{
    stretcher.renderFrom (source, info);
}

int TimeStretchComponent::processAndRetrieve (juce::AudioBuffer<float>& block, int numSamples, bool isFinal)
{
    return stretcher.processAndRetrieve (block, numSamples, isFinal);
}

int TimeStretchComponent::retrieveAvailable (juce::AudioBuffer<float>& block)
{
    return stretcher.retrieveAvailable (block);
}

// Reads the stretcher's pair rather than the timeRatio field, so in vari-speed mode this is the
// vari-speed value, held within the stretcher's limits.
double TimeStretchComponent::getTimeRatio() const noexcept
{
    return stretcher.isPrepared() ? stretcher.getRatios().timeRatio : 0.0;
}

double TimeStretchComponent::getPitchScale() const noexcept
{
    return stretcher.isPrepared() ? stretcher.getRatios().pitchScale : 0.0;
}

// Sends the pair whatever the mode, and leaves baseRatio, semitonePitch and the sliders alone. A
// later move of a normal control computes from those and replaces what was set here.
void TimeStretchComponent::setRatios (double newTimeRatio, double newPitchScale)
{
    timeRatio = newTimeRatio;
    pitchScale = newPitchScale;
    stretcher.setRatios ({ timeRatio, pitchScale });
}

// The mode comes from the button's toggle state. Both pairs stay stored, so switching back and
// forth returns each mode to its own speed and pitch.
void TimeStretchComponent::applyCurrentPair()
{
    // The stretcher ignores pairs that are not above 0 (a deck without a stretcher reports 0).
    if (variSpeedButton.getToggleState())
        stretcher.setRatios ({ variSpeedTimeRatio, variSpeedPitchScale });
    else
        stretcher.setRatios ({ timeRatio, pitchScale });
}

// Plus 20 % gives time 0.9 and pitch 1.2. The slider's range of 50 keeps both ratios positive; a
// value of -100 would make the pitch 0, which the stretcher ignores.
TimeStretchRatios TimeStretchComponent::variSpeedRatiosFor (double percent) noexcept
{
    // Below 0 the same line is followed, so slowing down lengthens by half as much as it lowers:
    // -50 % gives pitch 0.5 and time 1.25, never 0.
    return { 1.0 - 0.5 * percent / 100.0, 1.0 + percent / 100.0 };
}

// Dims the controls without disabling them: they still change the ratios while the switch is off,
// and the stretcher has the new pair when it is switched on.
void TimeStretchComponent::applyTimePitchLook()
{
    const float alpha = timePitchButton.getToggleState() ? 1.0f : 0.25f;

    for (auto& button : timeButtons)
        button->setAlpha (alpha);

    for (juce::Component* c : { (juce::Component*) &speedSlider, (juce::Component*) &semiTonesSlider, (juce::Component*) &centsSlider,
                                (juce::Component*) &variSpeedSlider, (juce::Component*) &speedLabel, (juce::Component*) &semiTonesLabel,
                                (juce::Component*) &centsLabel })
        c->setAlpha (alpha);

    timePitchOn.store (timePitchButton.getToggleState());
}

// Swaps the visible controls, then sends the other mode's pair. That pair is chosen from
// variSpeedButton, not from the argument, so the button must already be in the matching state when
// this is called.
void TimeStretchComponent::setVariSpeedMode (bool shouldBeOn)
{
    for (auto& button : timeButtons)
        button->setVisible (! shouldBeOn);

    for (juce::Component* c : { (juce::Component*) &speedSlider, (juce::Component*) &semiTonesSlider, (juce::Component*) &centsSlider,
                                (juce::Component*) &speedLabel, (juce::Component*) &semiTonesLabel, (juce::Component*) &centsLabel })
        c->setVisible (! shouldBeOn);

    variSpeedSlider.setVisible (shouldBeOn);

    if (stretcher.isPrepared())
        applyCurrentPair();
}

void TimeStretchComponent::buttonClicked (juce::Button* button)
{
    auto* timeButton = dynamic_cast<TimeButton*> (button);

    // A radio group also reports the buttons it turns off; only the one turned on counts.
    if (timeButton == nullptr || ! timeButton->getToggleState())
        return;

    // No stretcher to drive yet: the selection returns to 1x, quietly, so this handler is not
    // entered again.
    if (! stretcher.isPrepared())
    {
        oneXButton->setToggleState (true, juce::dontSendNotification);
        return;
    }

    // The 2x button gives 0.5 and the 3/4x button about 1.333.
    const double ratio = 1.0 / (double) timeButton->multiplier;

    // An exact comparison works because baseRatio comes from the same division. Clicking the
    // button already in use therefore keeps the Speed offset instead of zeroing it.
    if (ratio == baseRatio)
        return;

    baseRatio = timeRatio = ratio;
    applyCurrentPair();
    // If Speed was off centre, its callback arrives later and computes baseRatio * 1.0, the ratio
    // already set here.
    speedSlider.setValue (0.0, juce::sendNotificationAsync);
}

void TimeStretchComponent::sliderValueChanged (juce::Slider* slider)
{
    // Snaps the slider back to neutral. The notification brings it here once more, but setting the
    // same value again sends nothing, so it ends there.
    if (! stretcher.isPrepared())
    {
        slider->setValue (slider->getDoubleClickReturnValue(), juce::sendNotificationAsync);
        return;
    }

    const double value = slider->getValue();

    if (slider == &speedSlider)
    {
        // Speed scales the button's ratio linearly: with 2x chosen (0.5), +10 gives 0.45 and -10
        // gives 0.55.
        timeRatio = baseRatio * (1.0 - value / 100.0);
    }
    else if (slider == &semiTonesSlider)
    {
        // A new semitone step starts with no cents. The cents callback that may follow adds an
        // offset of 0 to semitonePitch and so lands on the same pitch.
        semitonePitch = pitchScale = semitonesToPitch (value);
        centsSlider.setValue (0.0, juce::sendNotificationAsync);
    }
    else if (slider == &centsSlider)
    {
        // The cents offset is added to the semitone pitch, not multiplied with it.
        pitchScale = semitonePitch + centsOffset (value);
    }
    else if (slider == &variSpeedSlider)
    {
        const auto pair = variSpeedRatiosFor (value);
        variSpeedTimeRatio = pair.timeRatio;
        variSpeedPitchScale = pair.pitchScale;
    }

    applyCurrentPair();
}

void TimeStretchComponent::comboBoxChanged (juce::ComboBox* combo)
{
    // The order of getCombos ties three things together: the row passed to optionValueFor, the
    // entry in stretcherOptions and the ids array in setSettings.
    const auto combos = optionsPanel.getCombos();
    const auto row = (int) (std::find (combos.begin(), combos.end(), combo) - combos.begin());
    const int value = TimeStretcherOptionsComponent::optionValueFor (row, combo->getSelectedId());

    if (value < 0)
        return;

    // Kept even before the first prepare, so the stretcher built then matches what the combos show.
    stretcherOptions[(size_t) (firstQualityWord + row)] = value;

    if (stretcher.isPrepared())
    {
        // While the deck is heard through the stretcher the new options arrive by cross-fade;
        // otherwise they replace the old stretcher at once.
        stretcher.setOptions (optionWord(), isTimePitchOn());
        // The audio thread only sets replaced stretchers aside, so the message thread has to come
        // back to free them.
        startTimer (releaseCheckMilliseconds);
    }
}

// Frees what has been set aside and keeps the timer going while a replacement is still offered or
// fading in.
void TimeStretchComponent::timerCallback()
{
    if (! stretcher.releaseRetired())
        stopTimer();
}

// The sliders are zeroed without callbacks, so all six ratio fields are set by hand, covering both
// modes. The pair in use is then sent once more.
void TimeStretchComponent::reset()
{
    oneXButton->setToggleState (true, juce::sendNotification);

    for (auto* slider : { &speedSlider, &semiTonesSlider, &centsSlider, &variSpeedSlider })
        slider->setValue (0.0, juce::dontSendNotification);

    baseRatio = semitonePitch = timeRatio = pitchScale = variSpeedTimeRatio = variSpeedPitchScale = 1.0;

    if (stretcher.isPrepared())
        applyCurrentPair();
}

// With no button on, the result is the button count, one past the last index; setSettings and
// showTimeRatio both turn that into 1x.
int TimeStretchComponent::selectedTimeButtonIndex() const noexcept
{
    for (size_t i = 0; i < timeButtons.size(); ++i)
        if (timeButtons[i]->getToggleState())
            return (int) i;

    return (int) timeButtons.size();
}

// Saves the control positions and the ratios they led to. On restore the ratios take precedence,
// and the positions serve to rebuild any that are unusable.
void TimeStretchComponent::getSettings (AppSettings& settings) const
{
    settings.pitch = optionsPanel.pitchCombo.getSelectedId();
    settings.formant = optionsPanel.formantCombo.getSelectedId();
    settings.phase = optionsPanel.phaseCombo.getSelectedId();
    settings.transients = optionsPanel.transientsCombo.getSelectedId();
    settings.detector = optionsPanel.detectorCombo.getSelectedId();

    settings.timeStretchOn = timePitchButton.getToggleState();
    settings.timeButtonID = selectedTimeButtonIndex();
    settings.speedSlider = speedSlider.getValue();
    settings.semiTonesSlider = semiTonesSlider.getValue();
    settings.centsSlider = centsSlider.getValue();
    settings.variSpeedOn = variSpeedButton.getToggleState();
    settings.variSpeedSlider = variSpeedSlider.getValue();
    settings.timeRatio = timeRatio;
    settings.pitchScale = pitchScale;
    settings.varispeedTimeRatio = variSpeedTimeRatio;
    settings.varispeedPitchScale = variSpeedPitchScale;
}

// The order matters: options, then control positions, then the bases derived from them, then the
// ratios, and last the adjustment of controls to ratios. The Vari-Speed button may send an interim
// pair on the way; the call at the end replaces it.
void TimeStretchComponent::setSettings (const AppSettings& settings)
{
    const auto combos = optionsPanel.getCombos();
    const int ids[] = { settings.pitch, settings.formant, settings.phase, settings.transients, settings.detector };

    for (size_t i = 0; i < combos.size(); ++i)
    {
        // An id the combo does not list keeps the option in use, and the combo names it.
        int id = ids[i];

        if (TimeStretcherOptionsComponent::optionValueFor ((int) i, id) < 0)
            for (int item = 1; item <= combos[i]->getNumItems(); ++item)
                if (TimeStretcherOptionsComponent::optionValueFor ((int) i, item) == stretcherOptions[firstQualityWord + i])
                    id = item;

        // Synchronous, so comboBoxChanged has stored the choice in stretcherOptions before the
        // next row is handled.
        combos[i]->setSelectedId (id, juce::sendNotificationSync);
    }

    timePitchButton.setToggleState (settings.timeStretchOn, juce::sendNotification);

    const int index = juce::isPositiveAndBelow (settings.timeButtonID, (int) timeButtons.size()) ? settings.timeButtonID : oneXIndex;
    // Quiet on purpose: buttonClicked would zero Speed, and before prepare it would force the
    // selection back to 1x.
    timeButtons[(size_t) index]->setToggleState (true, juce::dontSendNotification);

    speedSlider.setValue (settings.speedSlider, juce::dontSendNotification);
    semiTonesSlider.setValue (settings.semiTonesSlider, juce::dontSendNotification);
    centsSlider.setValue (settings.centsSlider, juce::dontSendNotification);

    // Notified, because setVariSpeedMode has to show the right set of controls.
    variSpeedButton.setToggleState (settings.variSpeedOn, juce::sendNotification);
    variSpeedSlider.setValue (settings.variSpeedSlider, juce::dontSendNotification);

    // Done here because buttonClicked did not run. Both bases must be ready before the fallbacks
    // below use them.
    baseRatio = 1.0 / (double) timeButtons[(size_t) index]->multiplier;
    semitonePitch = semitonesToPitch (semiTonesSlider.getValue());

    // A ratio that is not above 0 (a missing key, a damaged file) is rebuilt from what the controls show.
    const auto variSpeedPair = variSpeedRatiosFor (variSpeedSlider.getValue());
    // With 2x and Speed at 10 restored, a stored ratio of 0 becomes 0.5 * 0.9 = 0.45.
    timeRatio = isAboveZero (settings.timeRatio) ? settings.timeRatio : baseRatio * (1.0 - speedSlider.getValue() / 100.0);
    pitchScale = isAboveZero (settings.pitchScale) ? settings.pitchScale : semitonePitch + centsOffset (centsSlider.getValue());
    variSpeedTimeRatio = isAboveZero (settings.varispeedTimeRatio) ? settings.varispeedTimeRatio : variSpeedPair.timeRatio;
    variSpeedPitchScale = isAboveZero (settings.varispeedPitchScale) ? settings.varispeedPitchScale : variSpeedPair.pitchScale;

    // A hand-edited or foreign file may hold a pair the saved controls do not make: the controls
    // then show the nearest pair they can make, and that is what is heard and saved again.
    showTimeRatio();
    showPitchScale();
    showVariSpeedPair();

    applyCurrentPair();
}

namespace
{
    // The tolerance is relative to b, so it suits small and large ratios alike; it absorbs
    // rounding, not a real difference.
    bool nearlyEqual (double a, double b) { return std::abs (a - b) <= 1e-9 * std::abs (b); }
} // namespace

void TimeStretchComponent::showTimeRatio()
{
    if (nearlyEqual (baseRatio * (1.0 - speedSlider.getValue() / 100.0), timeRatio))
        return;

    // The time button from whose ratio Speed reaches this one with the least error; the one saved
    // wins a tie.
    const auto errorFrom = [this] (size_t i)
    {
        const double base = 1.0 / (double) timeButtons[i]->multiplier;
        const double speed = juce::jlimit (-speedLimit, speedLimit, (1.0 - timeRatio / base) * 100.0);
        // The logarithm weighs too long and too short alike: twice the ratio and half of it are
        // equally wrong.
        return std::abs (std::log (base * (1.0 - speed / 100.0) / timeRatio));
    };

    size_t best = (size_t) selectedTimeButtonIndex();

    if (best >= timeButtons.size())
        best = oneXIndex;

    double bestError = errorFrom (best);

    for (size_t i = 0; i < timeButtons.size(); ++i)
    {
        // The small margin stops rounding noise from displacing the button chosen so far.
        if (const double error = errorFrom (i); error < bestError - 1e-12)
        {
            bestError = error;
            best = i;
        }
    }

    timeButtons[best]->setToggleState (true, juce::dontSendNotification);
    baseRatio = 1.0 / (double) timeButtons[best]->multiplier;
    speedSlider.setValue ((1.0 - timeRatio / baseRatio) * 100.0, juce::dontSendNotification);
    // Read back from the slider, which has limited the value and rounded it to steps of 0.1, so
    // what is heard matches what is shown.
    timeRatio = baseRatio * (1.0 - speedSlider.getValue() / 100.0);
}

// Finds the semitone and cents positions whose sum comes closest. A pitch of 1.2 becomes 3
// semitones (1.1892) and 19 cents (0.0110), and pitchScale is then set to about 1.2002.
void TimeStretchComponent::showPitchScale()
{
    if (nearlyEqual (semitonePitch + centsOffset (centsSlider.getValue()), pitchScale))
        return;

    // The semitone step nearest the pitch, then the cents that make up the rest.
    const double semitones = juce::jlimit (-semitoneLimit, semitoneLimit, std::round (12.0 * std::log2 (pitchScale)));
    double bestSemitones = semitones, bestError = std::numeric_limits<double>::max();

    // Since cents are added rather than multiplied, the step nearest by logarithm need not leave
    // the smallest error, so its neighbours compete too.
    for (double s : { semitones - 1.0, semitones, semitones + 1.0 })
    {
        if (std::abs (s) > semitoneLimit)
            continue;

        // Solves pitch = semitone pitch + cents factor - 1 for the cents factor.
        const double rest = pitchScale - semitonesToPitch (s) + 1.0;
        const double cents = rest > 0.0 ? juce::jlimit (-centLimit, centLimit, std::round (1200.0 * std::log2 (rest))) : -centLimit;
        const double error = std::abs (semitonesToPitch (s) + centsOffset (cents) - pitchScale);

        if (error < bestError)
        {
            bestError = error;
            bestSemitones = s;
        }
    }

    semiTonesSlider.setValue (bestSemitones, juce::dontSendNotification);
    // Each stage reads its slider back, so the cents make up for the semitone step really shown.
    semitonePitch = semitonesToPitch (semiTonesSlider.getValue());
    const double rest = pitchScale - semitonePitch + 1.0;
    centsSlider.setValue (rest > 0.0 ? 1200.0 * std::log2 (rest) : -centLimit, juce::dontSendNotification);
    pitchScale = semitonePitch + centsOffset (centsSlider.getValue());
}

// A saved time of 1.0 with pitch 1.25 gives a fraction of 0.2: the slider goes to 20 and the pair
// becomes 0.9 and 1.2.
void TimeStretchComponent::showVariSpeedPair()
{
    const auto shown = variSpeedRatiosFor (variSpeedSlider.getValue());

    if (nearlyEqual (shown.timeRatio, variSpeedTimeRatio) && nearlyEqual (shown.pitchScale, variSpeedPitchScale))
        return;

    // The point of the slider's line nearest the saved pair (least squares in both ratios).
    const double fraction = (variSpeedPitchScale - 0.5 * variSpeedTimeRatio - 0.5) / 1.25;
    variSpeedSlider.setValue (fraction * 100.0, juce::dontSendNotification);
    const auto pair = variSpeedRatiosFor (variSpeedSlider.getValue());
    variSpeedTimeRatio = pair.timeRatio;
    variSpeedPitchScale = pair.pitchScale;
}

void TimeStretchComponent::paint (juce::Graphics& g)
{
    g.setColour (panelColour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 7.0f);
}

// Drawn last so the outline stays visible over the options panel, which covers the whole area. The
// 1 pixel inset keeps the 2 pixel stroke inside the bounds.
void TimeStretchComponent::paintOverChildren (juce::Graphics& g)
{
    g.setColour (Palette::effectPanelOutlineColour);
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 7.0f, 2.0f);
}

// Heights are fixed and widths follow the panel: the rows start at 10, 45, 80, 115, 150 and 185,
// so the last one ends at 210. The jmax calls keep widths from going negative in a very narrow
// panel.
void TimeStretchComponent::resized()
{
    const int w = getWidth();
    optionsPanel.setBounds (getLocalBounds());

    timePitchButton.setBounds ((w - 75) / 2, 10, 75, rowHeight);

    const int buttonsY = timePitchButton.getBottom() + 10;

    // At a width of 300 each button gets a 60 pixel column and is 50 wide, starting at 5, 65, 125,
    // 185 and 245.
    for (size_t k = 0; k < timeButtons.size(); ++k)
        timeButtons[k]->setBounds (5 + (int) k * (w / 5), buttonsY, juce::jmax (0, w / 5 - 10), rowHeight);

    const int labelWidth = juce::jmin (w - 40, 75);

    auto layoutRow = [&] (juce::Label& label, juce::Slider& slider, int y) {
        label.setBounds (20, y, labelWidth, rowHeight);
        slider.setBounds (20 + labelWidth, y, juce::jmax (0, w - 20 - (20 + labelWidth)), rowHeight);
    };

    const int speedY = buttonsY + rowHeight + 10;
    const int semiTonesY = speedY + rowHeight + 10;
    const int centsY = semiTonesY + 35;
    layoutRow (speedLabel, speedSlider, speedY);
    layoutRow (semiTonesLabel, semiTonesSlider, semiTonesY);
    layoutRow (centsLabel, centsSlider, centsY);

    const int bottomY = centsY + rowHeight + 10;
    const int third = w / 3;
    variSpeedButton.setBounds ((third - 80) / 2, bottomY, 80, rowHeight);
    optionsButton.setBounds (third + (third - 80) / 2, bottomY, 80, rowHeight);
    resetButton.setBounds (2 * third + (third - 80) / 2, bottomY, 80, rowHeight);

    const int gapTop = timePitchButton.getBottom();
    // Centred between the switch and the bottom row, over the space the hidden normal rows leave
    // free: y runs from 85 to 135.
    variSpeedSlider.setBounds ((w - (w - 40)) / 2, gapTop + (bottomY - gapTop - 50) / 2, juce::jmax (0, w - 40), 50);
}
} // namespace Quorvin
