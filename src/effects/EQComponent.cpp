/*
 * Runs the equaliser: it holds the bands and their handles on the graph, filters audio through
 * them, draws the combined response and stores the settings as XML. Bands and handles stay in
 * step, with the same index in both arrays, and one band panel shows at a time. The message thread
 * changes the band list under bandListLock; the audio thread only tries the lock and skips the
 * filters when it is taken. Band messages mark the curve dirty and the next paint rebuilds it. The
 * XML functions work on AppSettings, which getSettings fills from the controls and setSettings
 * applies to them.
 */
#include "effects/EQComponent.h"

#include "app/Palette.h"
#include "ui/EffectButtonColours.h"

#include <limits>
#include <map>

namespace Quorvin
{
namespace
{
void noFocus (juce::Component& component)
{
    component.setWantsKeyboardFocus (false);
    component.setMouseClickGrabsKeyboardFocus (false);
}

void setUpToggle (juce::TextButton& button)
{
    button.setClickingTogglesState (true);
    button.setToggleState (true, juce::dontSendNotification);
    button.setColour (juce::TextButton::buttonColourId, Palette::effectToggleOffColour);
    button.setColour (juce::TextButton::buttonOnColourId, Palette::effectToggleOnColour);
}
} // namespace

EQComponent::EQComponent (juce::TextButton& opener) : openerButton (opener)
{
    noFocus (*this);
    setUpToggle (onButton);
    setUpToggle (spectrumButton);
    spectrumButton.onClick = [this] { spectrumOn.store (spectrumButton.getToggleState()); };

    speedBox.addItemList ({ "Slow", "Med", "Fast" }, 1);
    speedBox.setSelectedId (2, juce::dontSendNotification);
    speedBox.onChange = [this] { spectrumSpeedChanged(); };

    resetButton.onClick = [this] { resetEq(); };
    addBandButton.onClick = [this] { addBandButtonClicked (nullptr); };
    previousBandButton.onClick = [this] { previousBandClicked(); };
    nextBandButton.onClick = [this] { nextBandClicked(); };

    spectrum.setInterceptsMouseClicks (false, false);

    // JUCE paints children in the order they are added: the spectrum lies at the back, the drawing
    // layer over it and the controls on top. Bands and handles are added later and land above
    // these.
    for (juce::Component* child : std::initializer_list<juce::Component*> { &spectrum, &drawingLayer, &addBandButton, &onButton, &previousBandButton,
                                                                             &nextBandButton, &gainComponent, &spectrumButton,
                                                                             &speedBox, &resetButton })
    {
        noFocus (*child);
        addAndMakeVisible (child);
    }

    setBandNavigationEnabled (false);
    onButton.addListener (this);
    gainComponent.gainSlider.addListener (this);
    gainComponent.panSlider.addListener (this);
    applyOpenerRule();
}

EQComponent::~EQComponent()
{
    gainComponent.panSlider.removeListener (this);
    gainComponent.gainSlider.removeListener (this);
    onButton.removeListener (this);
    // Handles listen to bands and bands refer to onButton, so both go here, before the members are
    // destroyed.
    removeAllBands();
}

// Bands run in series and in place, so each one filters the output of the band before it. The
// analyser comes last and gets the signal after filters and gain.
void EQComponent::processBlock (const juce::AudioSourceChannelInfo& block, bool windowShown) noexcept
{
    if (block.buffer == nullptr || block.numSamples <= 0)
        return;

    // While the message thread changes the band list or prepares, this block passes unfiltered
    // and unanalysed (but with its gain).
    const juce::SpinLock::ScopedTryLockType lock (bandListLock);

    if (lock.isLocked() && equaliserOn.load (std::memory_order_relaxed))
        for (auto* band : bands)
            band->process (block);

    gainComponent.processBlock (block);

    // The lock counts here too, because prepare sets up the spectrum while holding it.
    if (lock.isLocked() && windowShown && spectrumOn.load (std::memory_order_relaxed))
        spectrum.pushBuffer (block);
}

// Keeps the spec for bands added later. Preparing a band clears its filter state, so the call made
// for one new band resets the others as well.
void EQComponent::prepare (const juce::dsp::ProcessSpec& newSpec)
{
    spec = newSpec;

    const juce::SpinLock::ScopedLockType lock (bandListLock);
    spectrum.prepareToPlay (spec);

    for (auto* band : bands)
        band->prepare (spec);
}

// Null values give a band with its defaults, as the Add button does; loading passes saved ones. At
// maximumBands nothing is added.
void EQComponent::addBandButtonClicked (const EQBandValues* values)
{
    if (bands.size() < maximumBands)
    {
        for (auto* band : bands)
            band->setVisible (false);

        auto band = std::make_unique<EQBand> (spec.sampleRate, onButton, values);
        band->addActionListener (this);
        band->onButton.addListener (this);
        addAndMakeVisible (band.get());
        auto* bandToShow = band.get();

        {
            // This scope must end before prepare below, which takes the same lock: a SpinLock is
            // not re-entrant and would wait for itself for ever. Until prepared, the band has no
            // channel filters and passes the signal unchanged.
            const juce::SpinLock::ScopedLockType lock (bandListLock);
            bands.add (band.release());
        }

        auto* handle = handles.add (new EQBandButton (*bandToShow, graphArea));
        // Given its parent before it joins the radio group, since JUCE looks for the group's other
        // buttons among the parent's children.
        addAndMakeVisible (handle);
        // Toggled on, it turns every other handle off, which hides their bands.
        handle->setRadioGroupId (1);
        handle->onClick = [this, handle] { bandHandleClicked (*handle); };
        bandToShow->handle = handle;

        bands.getLast()->setBandNumber (bands.size());
        prepare (spec);
        resized();
    }

    if (bands.size() > 1)
        setBandNavigationEnabled (true);

    applyOpenerRule();
}

void EQComponent::showBand (int index)
{
    for (int i = 0; i < bands.size(); ++i)
        bands.getUnchecked (i)->setVisible (i == index);
}

void EQComponent::bandHandleClicked (EQBandButton& handle)
{
    // A handle turned off by its radio group sends a click too; only the selected one shows.
    if (handle.getToggleState())
        showBand (handles.indexOf (&handle));
}

int EQComponent::getSelectedHandleIndex() const
{
    for (int i = 0; i < handles.size(); ++i)
        if (handles.getUnchecked (i)->getToggleState())
            return i;

    return -1;
}

int EQComponent::getVisibleBandIndex() const
{
    for (int i = 0; i < bands.size(); ++i)
        if (bands.getUnchecked (i)->isVisible())
            return i;

    return -1;
}

// The delete message does not name its band, but an X can only be clicked on the visible panel, so
// that band is meant.
void EQComponent::deleteVisibleBand()
{
    const int index = getVisibleBandIndex();

    if (index < 0)
        return;

    // The handle listens to its band, so it goes first.
    handles.remove (index);

    std::unique_ptr<EQBand> deleted;
    {
        const juce::SpinLock::ScopedLockType lock (bandListLock);
        deleted.reset (bands.removeAndReturn (index));
    }

    // Destroyed outside the lock: the audio thread no longer sees it.
    const bool wasOn = deleted->isOn();
    deleted.reset();

    // The next band takes over the selection, or the last one if the end was deleted: after
    // removing the second of three, index 1 is the former third, renumbered 2 below. triggerClick
    // posts its click, so the panel appears after this method has returned.
    if (index < handles.size())
        handles.getUnchecked (index)->triggerClick();
    else if (! handles.isEmpty())
        handles.getLast()->triggerClick();

    for (int i = 0; i < bands.size(); ++i)
        bands.getUnchecked (i)->setBandNumber (i + 1);

    if (wasOn)
    {
        applyOpenerRule();
        markCurveDirty();
    }
    else if (bands.isEmpty())
    {
        // Even a band that is off keeps a flat 0 dB line on the graph; with no bands there is no
        // line.
        responseCurve.clear();
        drawingLayer.repaint();
        curveDirty = false;
    }

    if (bands.size() < 2)
        setBandNavigationEnabled (false);

    resized();
}

void EQComponent::removeAllBands()
{
    handles.clear();

    // Declared outside the locked scope, so only the swap happens under the lock and the bands are
    // destroyed after its release. The handles went first because they listen to the bands.
    juce::OwnedArray<EQBand> retired;
    {
        const juce::SpinLock::ScopedLockType lock (bandListLock);
        retired.swapWith (bands);
    }
}

void EQComponent::resetEq()
{
    removeAllBands();
    responseCurve.clear();
    drawingLayer.repaint();
    onButton.setToggleState (true, juce::sendNotificationSync);
    gainComponent.gainSlider.setValue (0.0, juce::sendNotificationAsync);
    gainComponent.panSlider.setValue (0.0, juce::sendNotificationAsync);
    // The slider callbacks come later, so the flag and the button colour are set now; the
    // callbacks then find 0 and change neither.
    levelActive = false;
    setEffectButtonColours (openerButton, false);
    setBandNavigationEnabled (false);
    resized();
}

// Wraps round: with three bands, the first steps back to the third. Setting the toggle
// synchronously clears the old handle through the radio group and runs the new one's click, which
// shows its panel.
void EQComponent::previousBandClicked()
{
    const int index = getSelectedHandleIndex();

    if (index >= 0)
        handles.getUnchecked (index == 0 ? handles.size() - 1 : index - 1)->setToggleState (true, juce::sendNotificationSync);
}

void EQComponent::nextBandClicked()
{
    const int index = getSelectedHandleIndex();

    if (index >= 0 && handles.size() >= 2)
        handles.getUnchecked (index == handles.size() - 1 ? 0 : index + 1)->setToggleState (true, juce::sendNotificationSync);
}

void EQComponent::spectrumSpeedChanged()
{
    spectrum.setSpeedId (speedBox.getSelectedId());
}

void EQComponent::setBandNavigationEnabled (bool enabled)
{
    for (auto* arrow : { &previousBandButton, &nextBandButton })
    {
        arrow->setEnabled (enabled);
        arrow->setAlpha (enabled ? 1.0f : 0.25f);
    }
}

bool EQComponent::anyBandOn() const
{
    for (auto* band : bands)
        if (band->isOn())
            return true;

    return false;
}

bool EQComponent::isBandOnButton (const juce::Button* button) const
{
    for (auto* band : bands)
        if (button == &band->onButton)
            return true;

    return false;
}

bool EQComponent::isEqActive() const
{
    return onButton.getToggleState() && (levelActive || anyBandOn());
}

void EQComponent::applyOpenerRule()
{
    setEffectButtonColours (openerButton, isEqActive());
}

void EQComponent::onStateChanged()
{
    const bool on = onButton.getToggleState();
    equaliserOn.store (on);
    applyOpenerRule();
    drawingLayer.setActive (on);
    gainComponent.setEnabledLook (on);

    // The bands dim their sliders by onButton's state but do not listen to it, so they are told
    // here.
    for (auto* band : bands)
        band->updateAlpha();
}

void EQComponent::actionListenerCallback (const juce::String& message)
{
    if (message == EQBand::deleteMessage)
    {
        deleteVisibleBand();
    }
    else if (message == EQBand::onStateMessage)
    {
        markCurveDirty();
        applyOpenerRule();
    }
    else if (message == EQBand::curveMessage)
    {
        markCurveDirty();
    }
}

void EQComponent::buttonClicked (juce::Button* button)
{
    if (button == &onButton)
        onStateChanged();
}

void EQComponent::sliderValueChanged (juce::Slider* slider)
{
    // Less than one step from zero counts as zero: with a step of 0.1, 0.05 does and 0.1 does not.
    // The step must not be 0, or even a value of 0 would count as moved.
    const auto outsideStep = [] (const juce::Slider& s)
    {
        const double step = s.getInterval();
        return ! (-step < s.getValue() && s.getValue() < step);
    };

    if (slider == &gainComponent.gainSlider || slider == &gainComponent.panSlider)
        levelActive = outsideStep (*slider);

    applyOpenerRule();
}

// A true settings.bypass means the equaliser is on; getSettings writes it in the same sense.
void EQComponent::setSettings (const AppSettings& settings)
{
    onButton.setToggleState (settings.bypass, juce::sendNotificationSync);
    // The audio thread must follow even when the state did not change.
    equaliserOn.store (onButton.getToggleState());
    gainComponent.gainSlider.setValue (settings.gain, juce::sendNotificationAsync);
    gainComponent.panSlider.setValue (settings.eqPan, juce::sendNotificationAsync);
    gainComponent.setEnabledLook (settings.bypass);

    // Old bands go first, or they would use up places below maximumBands. Each added band hides
    // those before it, so the last one added ends up on show.
    removeAllBands();
    for (const auto& values : settings.bands)
        addBandButtonClicked (&values);

    applyOpenerRule();
    // isPositiveAndNotGreaterThan lets 0 through, hence the second test: 1 to 3 are kept, while 0
    // or 4 falls back to the default speed.
    const bool knownSpeed = juce::isPositiveAndNotGreaterThan (settings.spectrum_speed, speedBox.getNumItems()) && settings.spectrum_speed > 0;
    speedBox.setSelectedId (knownSpeed ? settings.spectrum_speed : AppSettings().spectrum_speed, juce::sendNotificationAsync);
    spectrumButton.setToggleState (settings.spectrum_on, juce::sendNotificationSync);
    spectrumOn.store (spectrumButton.getToggleState());
    drawingLayer.setActive (onButton.getToggleState());
}

void EQComponent::getSettings (AppSettings& settings) const
{
    settings.bypass = onButton.getToggleState();
    settings.spectrum_on = spectrumButton.getToggleState();
    settings.spectrum_speed = juce::jmax (0, speedBox.getSelectedId());
    settings.gain = gainComponent.gainSlider.getValue();
    settings.eqPan = gainComponent.panSlider.getValue();

    // Appends, so the record must come with an empty band list; the order here becomes the saved
    // band index.
    for (auto* band : bands)
        settings.bands.push_back (band->getValues());
}

void EQComponent::paint (juce::Graphics& g)
{
    g.setColour (Palette::titleBarColour);
    g.fillRoundedRectangle (spectrumArea.toFloat(), 7.0f);

    // The layer is painted after this, so it strokes the fresh path in the same pass.
    if (curveDirty)
        rebuildResponseCurve();
}

void EQComponent::markCurveDirty()
{
    // The whole graph repaints: a band panel's own repaint would leave the curve outside it stale.
    curveDirty = true;
    repaint();
}

void EQComponent::updateResponseCurve()
{
    rebuildResponseCurve();
    repaint();
}

// Computes one point per pixel of width, spaced evenly in the logarithm of the frequency: between
// limits of 20 Hz and 20 kHz the middle pixel would stand for about 632 Hz. It reads the
// coefficients kept for the message thread, not the set the audio thread filters with, so it takes
// no lock.
void EQComponent::rebuildResponseCurve()
{
    responseCurve.clear();
    // Cleared before the early return, or an equaliser without bands would rebuild at every paint.
    curveDirty = false;

    if (bands.isEmpty())
        return;

    const int n = getWidth();
    const double low = std::log10 (EQGraph::lowestFrequency), high = std::log10 (EQGraph::highestFrequency);

    // A path point takes three floats, and one start point comes on top of the n lines: 2403
    // floats for a width of 800.
    responseCurve.preallocateSpace (3 * (n + 1));

    for (int i = 0; i < n; ++i)
    {
        const double f = std::pow (10.0, low + (high - low) * i / n);
        double magnitude = 1.0;

        // The bands are in series, so their gains multiply: two at 2.0 give 4.0, about 12 dB.
        for (auto* band : bands)
            if (band->isOn())
                magnitude *= band->getMagnitudeForFrequency (f);

        const double level = juce::Decibels::gainToDecibels (magnitude, -100.0);
        const auto y = (float) gainToY (level);

        if (i == 0)
            responseCurve.startNewSubPath ((float) graphArea.getX(), y);

        responseCurve.lineTo ((float) (graphArea.getX() + i), y);
    }
}

void EQComponent::paintOverChildren (juce::Graphics& g)
{
    g.setColour (Palette::panelTextColour);
    g.drawText ("On", onButton.getBounds().translated (0, -onButton.getHeight()), juce::Justification::centred, true);
    g.drawText ("Add", addBandButton.getBounds().translated (0, -addBandButton.getHeight()), juce::Justification::centred, true);
}

void EQComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    drawingLayer.setBounds (0, 0, w, h);
    const int stripHeight = juce::jmin (35, h);
    spectrumArea = { 0, 35, w, h - 35 };
    spectrum.setBounds (spectrumArea.withHeight (juce::jmax (0, h - 35)));

    const int y0 = (stripHeight - 25) / 2;
    // Three controls, each 75 wide with gaps of 10, the middle one centred: at a width of 800 they
    // start at 277, 362 and 447.
    const int resetX = (w - 75) / 2 - 85;
    resetButton.setBounds (resetX, y0, 75, 25);
    spectrumButton.setBounds (resetX + 85, y0, 75, 25);
    speedBox.setBounds (resetX + 170, y0, 75, 25);

    juce::Rectangle<int> panel { w / 2 - 222, h - 130, 445, 110 };
    controlStrip = panel.removeFromLeft (70);
    gainArea = panel.removeFromLeft (85);
    bandArea = panel;
    gainComponent.setBounds (gainArea);

    for (auto* band : bands)
        band->setBounds (bandArea);

    const int x = controlStrip.getX(), y = controlStrip.getY();
    onButton.setBounds (x + 5, y + 25, 25, 25);
    addBandButton.setBounds (x + 40, y + 25, 25, 25);
    previousBandButton.setBounds (x + 5, y + 75, 25, 25);
    nextBandButton.setBounds (x + 40, y + 75, 25, 25);

    // The graph starts at y 45 and ends 10 above the panels: with the panels at y 370 its height
    // is 315 and it ends at 360.
    graphArea = { spectrumArea.getX(), juce::jmin (45, bandArea.getY() - 10), spectrumArea.getWidth(),
                  juce::jmax (0, bandArea.getY() - 55) };

    for (auto* handle : handles)
        handle->updatePosition();

    markCurveDirty();
}

namespace
{
const juce::String deckEqName { "EQ_SETTINGS" };
const juce::String outputEqName { "MASTER_EQ_AND_SPECTRUM" };

// The caller has to write num_bands as well, since readBands skips children whose index is not
// below it.
void writeBands (const AppSettings& settings, juce::XmlElement& element)
{
    for (size_t i = 0; i < settings.bands.size(); ++i)
    {
        const auto& band = settings.bands[i];
        auto* child = element.createNewChildElement ("band_" + juce::String ((int) i));
        child->setAttribute ("on", band.on ? 1 : 0);
        child->setAttribute ("filter_type", band.filterType);
        child->setAttribute ("slope_type", band.slopeType);
        child->setAttribute ("freq", band.frequency);
        child->setAttribute ("gain", band.gain);
        child->setAttribute ("q", band.q);
    }
}

// The index of a child named "band_" and a plain decimal index (as the writer spells it), or -1.
int bandIndexOf (const juce::XmlElement& child)
{
    const auto name = child.getTagName();

    if (! name.startsWith ("band_"))
        return -1;

    const auto digits = name.substring (5);

    // Ten digits fit the 64-bit parse but can exceed an int, which the last line turns into -1, as
    // for 2147483648. A leading zero is refused so that band_7 and band_07 cannot both mean 7.
    if (digits.isEmpty() || digits.length() > 10 || ! digits.containsOnly ("0123456789") || (digits.length() > 1 && digits[0] == '0'))
        return -1;

    const auto index = digits.getLargeIntValue();
    return index <= std::numeric_limits<int>::max() ? (int) index : -1;
}

// The band elements present, in index order, the first of each index below "num_bands";
// missing indices are skipped. Walking the children rather than the indices keeps a huge
// count from a damaged file cheap. No more bands are read than the equaliser holds.
void readBands (const juce::XmlElement& element, AppSettings& settings)
{
    // With num_bands at 3 and the children band_2, band_0 and band_5, this gives band_0, then
    // band_2; the next save writes them as 0 and 1. A missing or negative count gives no bands.
    settings.bands.clear();
    const int count = element.getIntAttribute ("num_bands", 0);
    std::map<int, const juce::XmlElement*> children;

    for (const auto* child : element.getChildIterator())
    {
        const auto index = bandIndexOf (*child);

        if (index >= 0 && index < count)
            children.emplace (index, child);   // keeps the first of a repeated index
    }

    for (const auto& [index, child] : children)
    {
        if ((int) settings.bands.size() >= EQComponent::maximumBands)
            break;

        EQBandValues band;
        band.on = child->getBoolAttribute ("on", false);
        // Zeros are put right when a band takes them over: type 0 becomes a peak, and the sliders
        // raise frequency and Q to 20 Hz and 0.1.
        band.filterType = child->getIntAttribute ("filter_type", 0);
        band.slopeType = child->getIntAttribute ("slope_type", 0);
        band.frequency = readFiniteDouble (*child, "freq", 0.0);
        band.gain = readFiniteDouble (*child, "gain", 0.0);
        band.q = readFiniteDouble (*child, "q", 0.0);
        settings.bands.push_back (band);
    }
}
} // namespace

// The spectrum attributes sit on the deck element itself, the rest in a child. Each call adds a
// new child and reading takes the first, so the element should not hold one yet.
void writeDeckEqState (const AppSettings& settings, juce::XmlElement& deckElement)
{
    deckElement.setAttribute ("spectrum_on", settings.spectrum_on ? 1 : 0);
    deckElement.setAttribute ("spectrum_speed", settings.spectrum_speed);

    auto* element = deckElement.createNewChildElement (deckEqName);
    element->setAttribute ("num_bands", (int) settings.bands.size());
    element->setAttribute ("bypass", settings.bypass ? 1 : 0);
    element->setAttribute ("gain", settings.gain);
    element->setAttribute ("pan", settings.eqPan);
    writeBands (settings, *element);
}

bool readDeckEqState (const juce::XmlElement& deckElement, AppSettings& settings)
{
    const auto* element = deckElement.getChildByName (deckEqName);

    // Without the child the settings stay untouched, and the caller learns it from the result.
    if (element == nullptr)
        return false;

    settings.spectrum_on = deckElement.getBoolAttribute ("spectrum_on", false);
    settings.spectrum_speed = deckElement.getIntAttribute ("spectrum_speed", 0);
    settings.bypass = element->getBoolAttribute ("bypass", false);
    settings.gain = readFiniteDouble (*element, "gain", 0.0);
    settings.eqPan = readFiniteDouble (*element, "pan", 0.0);
    readBands (*element, settings);
    return true;
}

std::unique_ptr<juce::XmlElement> createOutputEqElement (const AppSettings& settings)
{
    auto element = std::make_unique<juce::XmlElement> (outputEqName);
    element->setAttribute ("spectrum_on", settings.spectrum_on ? 1 : 0);
    element->setAttribute ("spectrum_speed", settings.spectrum_speed);
    element->setAttribute ("num_bands", (int) settings.bands.size());
    element->setAttribute ("bypass", settings.bypass ? 1 : 0);
    element->setAttribute ("gain", settings.gain);
    writeBands (settings, *element);
    return element;
}

// A null or differently named element gives the defaults and no bands. The output element holds no
// pan, so eqPan is left as it was on both paths.
void readOutputEqElement (const juce::XmlElement* element, AppSettings& settings)
{
    if (element == nullptr || ! element->hasTagName (outputEqName))
    {
        const AppSettings defaults;
        settings.bypass = defaults.bypass;
        settings.gain = defaults.gain;
        settings.spectrum_on = defaults.spectrum_on;
        settings.spectrum_speed = defaults.spectrum_speed;
        settings.bands.clear();
        return;
    }

    settings.spectrum_on = element->getBoolAttribute ("spectrum_on", false);
    settings.spectrum_speed = element->getIntAttribute ("spectrum_speed", 2);
    settings.bypass = element->getBoolAttribute ("bypass", false);
    settings.gain = readFiniteDouble (*element, "gain", 1.0);
    readBands (*element, settings);
}
} // namespace Quorvin
