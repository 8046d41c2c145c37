/*
 * Shows a two-channel level meter whose full-height colour bands, ticks and captions are drawn
 * once into an image at layout. At each timer tick a black cover is sized over each channel's
 * bands so that only the part below the current level shows, and the peak line, clip marker and
 * reading are updated. Levels come from the engine, which receives its settings as one set through
 * publishOptions(). A reset is a raised counter in that set, and the display stays at the floor
 * until the engine has carried it out. Layout must come before drawing, because every dB position
 * depends on the pixels per dB computed in resized().
 */
#include "metering/LevelMeter.h"

#include "app/Palette.h"
#include "app/ProductConstants.h"
#include "metering/LevelMeterSettingsComponent.h"

namespace Quorvin
{
namespace
{
const juce::Colour panelColour { 0xff282a28 };
const juce::Colour greenBand { 0xff008000 };
const juce::Colour yellowBand { 0xffffff00 };
const juce::Colour orangeBand { 0xffffa500 };
const juce::Colour clipRed { 0xffff0000 };
const juce::Colour black { 0xff000000 };
const juce::Colour white { 0xffffffff };

// The LUFS targets the settings panel offers, in whole LUFS.
constexpr int highestLufsTarget = -8;
constexpr int lowestLufsTarget = -24;

const juce::String infinitySign = juce::String::charToString ((juce::juce_wchar) 0x221e);

// Moves a drawable only when its rectangle differs from the cached one, so a steady level costs no
// repaint. resized() clears the caches so that the next update compares against a fresh start.
void placeRectangle (juce::DrawableRectangle& drawable, juce::Rectangle<float>& cached, juce::Rectangle<float> rect)
{
    if (cached == rect)
        return;

    cached = rect;
    drawable.setRectangle (juce::Parallelogram<float> (rect));
}
} // namespace

//==============================================================================
void LevelMeter::PeakText::setText (const juce::String& newText)
{
    // Called at every display update, so an unchanged reading must not trigger a repaint.
    if (newText == text)
        return;

    text = newText;
    repaint();
}

void LevelMeter::PeakText::paint (juce::Graphics& g)
{
    g.setColour (black);
    // The text is 6 pixels lower than its box, but never below 1, since a font needs a positive
    // height even before the first layout.
    g.setFont (juce::Font ((float) juce::jmax (1, getHeight() - 6)));
    g.drawFittedText (text, getLocalBounds(), juce::Justification::centred, 1);
}

//==============================================================================
LevelMeter::LevelMeter (const juce::String& name, const std::atomic<bool>& audioRunningFlag)
    : meterName (name), deckAudioRunning (audioRunningFlag)
{
    // Item i holds the target -8 - i, so the 17 items run from " -8dB" to "-24dB". setOption()
    // relies on this order and on the "dB" ending when it turns an item back into a number.
    for (int t = highestLufsTarget; t >= lowestLufsTarget; --t)
        lufsTargetItems.add ((juce::String (t) + "dB").paddedLeft (' ', 5));

    // The second value is the tick's height in pixels, which stays 0 until resized() knows the
    // scale.
    for (int v = -6; v >= -60; v -= 6)
        decibelTicks.emplace_back (v, 0);

    updateLufsScaleTicks();

    typeLabel.setJustificationType (juce::Justification::centred);
    typeLabel.setColour (juce::Label::textColourId, Palette::displayTextColour);
    typeLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (typeLabel);
    addAndMakeVisible (optionsButton);

    for (size_t c = 0; c < 2; ++c)
    {
        barCovers[c].setFill (black);
        clipMarkers[c].setFill (clipRed);
        peakLines[c].setFill (white);
        peakLineColours[c] = white;

        // The parts are added hidden, and the order sets the stacking: the peak line must lie
        // above the cover that blackens the bar. They let clicks through so that mouseDown() can
        // reset the meter from anywhere on the bars.
        for (juce::Component* part : { (juce::Component*) &barCovers[c], (juce::Component*) &clipMarkers[c],
                                       (juce::Component*) &peakLines[c], (juce::Component*) &peakTexts[c] })
        {
            part->setInterceptsMouseClicks (false, false);
            addChildComponent (part);
        }

        barCovers[c].setVisible (true);
        peakTexts[c].setVisible (true);
        peakTexts[c].setText (formatReading (floorDb, floorDb));
    }

    updateLabel();
    publishOptions();
}

LevelMeter::~LevelMeter() = default;

void LevelMeter::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // The options go over first, so the engine prepares with the settings in use now.
    publishOptions();
    engine.prepareToPlay (sampleRate, samplesPerBlock);
}

void LevelMeter::publishOptions()
{
    // Always passes the complete set, including the reset counter, so a change to one field never
    // leaves the others behind. The hold switches are absent because only updateDisplay() uses
    // them.
    LevelMeterOptions options;
    options.meterType = meterType;
    options.lufsType = lufsType;
    options.levelDecayTime = levelDecayTime;
    options.peakDecayTime = peakDecayTime;
    options.resetCount = resetCount;
    engine.setOptions (options);
}

//==============================================================================
void LevelMeter::setOption (int which, int value, double seconds)
{
    // Cases 1, 4 and 5 read the whole-number value, cases 2 and 3 the seconds; an unknown case
    // changes nothing.
    switch (which)
    {
        case 1:
            setMeterType (value);
            break;

        case 2:
            levelDecayTime = seconds;
            publishOptions();
            break;

        case 3:
            peakDecayTime = seconds;
            publishOptions();
            break;

        case 4:
            lufsType = value;
            publishOptions();
            updateLabel();
            break;

        case 5:
            // The value is a 1-based item number: 1 gives -8 and 17 gives -24. The range test
            // alone accepts 0, which would look up item -1, hence the second condition.
            if (juce::isPositiveAndNotGreaterThan (value, lufsTargetItems.size()) && value > 0)
                setLufsTarget (lufsTargetItems[value - 1].upToFirstOccurrenceOf ("dB", false, false).trim().getIntValue());
            break;

        default:
            break;
    }
}

void LevelMeter::setMeterType (int newType)
{
    if (newType != meterType)
    {
        // Only the plain LUFS meter has its own bands and ticks, so the scale image is redrawn
        // just when that type is entered or left. This must be worked out before meterType is
        // overwritten.
        const bool scaleChanges = newType == lufsMeter || meterType == lufsMeter;
        meterType = newType;
        // Levels of the old type mean nothing for the new one. The reset also publishes the
        // options, so the new type must already be stored.
        resetMeter();

        if (scaleChanges)
            resized();
    }

    updateLabel();
}

void LevelMeter::setLufsTarget (int newTarget)
{
    if (newTarget == lufsTarget)
        return;

    lufsTarget = newTarget;
    updateLufsScaleTicks();
    resized();
}

void LevelMeter::setPeakHold (bool shouldHold)
{
    // Only selects which value is displayed, so switching it needs neither a reset nor a message
    // to the engine.
    peakHold = shouldHold;
}

void LevelMeter::setClipHold (bool shouldHold)
{
    // Clips are latched whether or not hold is on, so switching it on also shows a clip that
    // happened since the last reset.
    clipHold = shouldHold;
}

void LevelMeter::getSettings (AppSettings& settings) const
{
    // The meter's name decides which settings block it owns; a meter with any other name saves
    // nothing.
    MeterSettings* block = meterName == preFxMeterName ? &settings.inputMeterSettings
                         : meterName == postFxMeterName ? &settings.outputMeterSettings
                                                        : nullptr;

    if (block == nullptr)
        return;

    block->maxPeakHold = peakHold;
    block->clipHold = clipHold;
    block->smoothedLevelDecayTime = levelDecayTime;
    block->smoothedPeakDecayTime = peakDecayTime;
    block->meterTypeSelection = meterType;
    block->lufsMeterTypeSelection = lufsType;
    block->lufsTarget = lufsTarget;
}

double LevelMeter::restoredDecayTime (double seconds, double current) noexcept
{
    // Not a time at all: the meter keeps its own. Beyond the panel's choices: the nearest end of them.
    if (! std::isfinite (seconds) || seconds <= 0.0)
        return current;

    // The limits are passed lowest first, so decay id 1 must remain the shortest time and the last
    // id the longest.
    return juce::jlimit (LevelMeterSettingsComponent::secondsForDecayId (1),
                         LevelMeterSettingsComponent::secondsForDecayId (LevelMeterSettingsComponent::numDecayChoices), seconds);
}

void LevelMeter::setSettings (const AppSettings& settings)
{
    const MeterSettings* block = meterName == preFxMeterName ? &settings.inputMeterSettings
                               : meterName == postFxMeterName ? &settings.outputMeterSettings
                                                              : nullptr;

    if (block == nullptr)
        return;

    peakHold = block->maxPeakHold;
    clipHold = block->clipHold;
    levelDecayTime = restoredDecayTime (block->smoothedLevelDecayTime, levelDecayTime);
    peakDecayTime = restoredDecayTime (block->smoothedPeakDecayTime, peakDecayTime);
    // An id the panel does not list would leave the meter without a caption and the box empty.
    const int lufs = block->lufsMeterTypeSelection;
    lufsType = lufs >= momentaryLufs && lufs <= integratedLufs ? lufs : (int) momentaryLufs;

    // Only a target the panel offers; anything else read from a file keeps the one in use.
    if (block->lufsTarget >= lowestLufsTarget && block->lufsTarget <= highestLufsTarget)
        setLufsTarget (block->lufsTarget);

    // The decay times reach the ramps with this hand-over, not only at the next prepare.
    publishOptions();
    const int type = block->meterTypeSelection;
    // The type comes last because setMeterType() also refreshes the caption, which depends on the
    // LUFS type set above. With an unchanged type it publishes nothing, so it cannot replace the
    // hand-over before it.
    setMeterType (type >= peakMeter && type <= lufsTruePeakMeter ? type : (int) peakMeter);
}

void LevelMeter::resetMeter()
{
    // The engine is not cleared from here: the new count travels with the options, and
    // updateDisplay() shows the floor until the engine reports that count as done.
    ++resetCount;
    clipLatched = false;

    for (size_t c = 0; c < 2; ++c)
    {
        // The markers are hidden here so that a click takes effect at once, not at the next tick.
        clipMarkers[c].setVisible (false);
        shown[c].clipMarker = false;
    }

    publishOptions();
}

juce::String LevelMeter::getMeterLabelText() const
{
    auto text = typeShortNames[meterType];  // empty when out of range

    if (meterType == lufsMeter || meterType == lufsTruePeakMeter)
        text += lufsSuffixes[lufsType];

    return text;
}

void LevelMeter::updateLabel()
{
    typeLabel.setText (getMeterLabelText(), juce::sendNotification);
}

//==============================================================================
juce::String LevelMeter::formatReading (float valueDb, float floor)
{
    // The floor stands for silence, so it reads as minus infinity instead of a number.
    if (valueDb <= floor)
        return "-" + infinitySign;

    // Rounds to tenths, and the format drops a trailing zero: -12.34 reads "-12.3" and -12.0 reads
    // "-12".
    const double tenths = std::round ((double) valueDb * 10.0) / 10.0;
    return juce::String::formatted ("%.6g", tenths);
}

// Each limit belongs to the higher band: exactly -12 is yellow, -6 orange and 0 red. The limits
// match the bands drawn in drawScaleImage().
juce::Colour LevelMeter::levelColour (float valueDb)
{
    if (valueDb < -12.0f)
        return greenBand;

    if (valueDb < -6.0f)
        return yellowBand;

    return valueDb < 0.0f ? orangeBand : clipRed;
}

std::vector<int> LevelMeter::makeLufsScaleTicks (int target)
{
    int top = target;

    // Climbs in steps of 6 while the next tick stays below -3, so the target itself is always on a
    // tick. Target -23 climbs to -5 and gives -5, -11, -17, -23 down to -59; target -8 cannot
    // climb and starts at -8.
    while (top + 6 < -3)
        top += 6;

    std::vector<int> ticks;

    for (int v = top; v > -65; v -= 6)
        ticks.push_back (v);

    return ticks;
}

void LevelMeter::updateLufsScaleTicks()
{
    lufsScaleTicks.clear();

    for (int v : makeLufsScaleTicks (lufsTarget))
        lufsScaleTicks.emplace_back (v, heightOf ((float) v));
}

const std::vector<std::pair<int, int>>& LevelMeter::getScaleTicks() const noexcept
{
    // The combined LUFS and true-peak type uses the decibel scale, because its peak reading is in
    // dB.
    return meterType == lufsMeter ? lufsScaleTicks : decibelTicks;
}

int LevelMeter::heightOf (float valueDb) const noexcept
{
    // Pixels above the bottom of the track, cut to a whole number: -rangeDb gives 0, and 0 dB the
    // full inner height.
    return (int) ((valueDb + rangeDb) * pixelsPerDb);
}

float LevelMeter::yOf (float valueDb, size_t channel) const noexcept
{
    return innerTracks[channel].getY() + innerHeight - (float) heightOf (valueDb);
}

//==============================================================================
void LevelMeter::timerRelayCallback()
{
    // The engine moves first, so the display shows this tick's values.
    engine.fallWhileIdle (deckAudioRunning.load());
    updateDisplay();
}

void LevelMeter::updateDisplay()
{
    // Until the audio side has carried out the last reset, the meter shows the reset state.
    const bool resetPending = engine.isResetPending (resetCount);

    // A latch from before the reset is ignored while the reset is pending; otherwise the marker
    // just cleared would come back.
    if (! resetPending && engine.isClipLatched())
        clipLatched = true;

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto c = (size_t) ch;
        // The engine is asked before the pending test so that the call happens at every tick. In
        // the other order && would skip it, and a clip from before the reset could appear
        // afterwards.
        const bool clippedSinceLastTick = engine.takeClipSinceLastLook (ch) && ! resetPending;
        const float level = resetPending ? floorDb : juce::jmax (floorDb, engine.getLevelDb (ch));
        const float peak = resetPending ? floorDb : juce::jmax (floorDb, engine.getPeakDb (ch));
        const float held = resetPending ? floorDb : juce::jmax (floorDb, engine.getHeldMaxDb (ch));
        // The LUFS meter has no separate peak, so its reading is the bar's own level.
        const float displayed = meterType == lufsMeter ? level : (peakHold ? held : peak);

        // Both channels share one latch, so with clip hold on, a clip in one channel keeps both
        // markers lit.
        if (displayed >= 0.0f)
            clipLatched = true;

        auto& s = shown[c];
        s.displayed = displayed;
        s.barLevel = level;

        const auto& inner = innerTracks[c];
        // The cover hangs from the top, where 0 dB lies: at 4 pixels per dB a level of -10 dB
        // covers 40 pixels. Above 0 dB the result would be negative, so it is held at 0 and the
        // whole bar shows.
        const int coverHeight = juce::jmax (0, (int) (innerHeight - (level + rangeDb) * pixelsPerDb));
        placeRectangle (barCovers[c], coverRects[c], inner.withHeight ((float) coverHeight));

        // From 0 dB upwards the clip marker takes the line's place. Equal decay times also hide
        // the line, whether or not peak hold is on.
        s.peakLine = displayed < 0.0f && meterType != lufsMeter && levelDecayTime != peakDecayTime;

        if (s.peakLine)
        {
            const auto colour = meterType == lufsTruePeakMeter ? white : levelColour (displayed);

            if (colour != peakLineColours[c])
            {
                peakLineColours[c] = colour;
                peakLines[c].setFill (colour);
            }

            // At the floor the line would fall just below the track, so it is kept on the last
            // pixel row.
            const float y = juce::jmin (yOf (displayed, c), inner.getBottom() - 1.0f);
            placeRectangle (peakLines[c], peakLineRects[c], { inner.getX(), y, inner.getWidth(), 1.0f });
        }

        peakLines[c].setVisible (s.peakLine);

        s.clipMarker = displayed >= 0.0f || clippedSinceLastTick || (clipHold && clipLatched);
        clipMarkers[c].setVisible (s.clipMarker);

        peakTexts[c].setText (formatReading (displayed, floorDb));
    }
}

//==============================================================================
void LevelMeter::mouseDown (const juce::MouseEvent& e)
{
    // Clicks on the options button go to the button, so they do not reset the meter.
    if (resetArea.contains (e.getPosition()))
        resetMeter();
}

void LevelMeter::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    resetArea = { 6, 0, juce::jmax (0, w - 12), h };
    // Each cut shrinks what is left, so the order fixes the layout: the name on top, then from the
    // bottom a gap, the options button and the type label.
    auto work = resetArea;
    nameRow = work.removeFromTop (20);
    work.removeFromBottom (5);
    optionsRow = work.removeFromBottom (20);
    labelRow = work.removeFromBottom (20);

    const int span = juce::jmax (0, w - 12);
    // Each bar gets half the width less a tenth, and the scale the rest: a span of 100 gives 40,
    // 20 and 40.
    const int columnWidth = span / 2 - span / 10;
    std::array<juce::Rectangle<int>, 2> columns { work.withWidth (columnWidth),
                                                  work.withTrimmedLeft (work.getWidth() - columnWidth) };
    scaleColumn = work.withTrimmedLeft (columnWidth).withTrimmedRight (columnWidth);

    for (size_t c = 0; c < 2; ++c)
    {
        auto column = columns[c];
        clipAreas[c] = column.removeFromTop (20);
        textAreas[c] = column.removeFromBottom (20);
        column.removeFromBottom (3);
        trackAreas[c] = column;
        innerTracks[c] = column.toFloat().reduced (1.0f);
        // The old positions no longer apply, so the caches are emptied before updateDisplay()
        // places the parts again.
        coverRects[c] = {};
        peakLineRects[c] = {};
    }

    // Both columns have the same height, so channel 0 serves for both. The scale must be set
    // before any tick height is computed below.
    innerHeight = juce::jmax (0.0f, innerTracks[0].getHeight());
    pixelsPerDb = innerHeight / rangeDb;

    for (auto& tick : decibelTicks)
        tick.second = heightOf ((float) tick.first);

    updateLufsScaleTicks();

    typeLabel.setBounds (labelRow);
    optionsButton.setBounds (optionsRow);

    for (size_t c = 0; c < 2; ++c)
    {
        peakTexts[c].setBounds (textAreas[c]);
        // The marker takes at most 17 of the area's 20 pixels, which leaves a black gap above the
        // bar.
        const auto marker = clipAreas[c].withHeight (juce::jmin (17, clipAreas[c].getHeight())).toFloat();
        clipMarkers[c].setRectangle (juce::Parallelogram<float> (marker));
    }

    // An image needs a positive size, and a component may be laid out before it has one.
    if (w > 1 && h > 1)
        drawScaleImage();

    updateDisplay();
}

void LevelMeter::drawScaleImage()
{
    scaleImage = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), true);
    juce::Graphics g (scaleImage);
    g.fillAll (panelColour);

    g.setColour (white);
    g.setFont (juce::Font (14.0f));
    g.drawText (meterName, nameRow, juce::Justification::centred, false);

    const bool lufsScale = meterType == lufsMeter;

    for (size_t c = 0; c < 2; ++c)
    {
        const auto inner = innerTracks[c];
        // The y axis runs downwards, so the higher level gives the top edge.
        const auto band = [&] (float fromDb, float toDb, juce::Colour colour)
        {
            const float top = yOf (toDb, c);
            const float bottom = yOf (fromDb, c);
            g.setColour (colour);
            g.fillRect (juce::Rectangle<float> (inner.getX(), top, inner.getWidth(), bottom - top));
        };

        if (lufsScale)
        {
            // Here the colour change marks the target: green up to it, orange from it to 0.
            band (-rangeDb, (float) lufsTarget, greenBand);
            band ((float) lufsTarget, 0.0f, orangeBand);
        }
        else
        {
            band (-rangeDb, -12.0f, greenBand);
            band (-12.0f, -6.0f, yellowBand);
            band (-6.0f, 0.0f, orangeBand);
        }

        g.setColour (white);
        g.fillRect (textAreas[c].withTrimmedTop (1).withTrimmedBottom (1));
        g.setColour (black);
        g.fillRect (clipAreas[c]);
    }

    const auto& ticks = getScaleTicks();
    const auto scale = scaleColumn.toFloat();
    const auto labelAt = [&] (const juce::String& text, float y)
    {
        g.drawText (text, juce::Rectangle<float> (scale.getX(), y - 3.0f, scale.getWidth(), 6.0f),
                    juce::Justification::centred, false);
    };

    g.setColour (white);
    g.setFont (juce::Font (9.0f));
    // The two ends are written separately, since the tick lists contain neither 0 nor the floor.
    labelAt ("0", innerTracks[0].getY());
    labelAt (infinitySign, innerTracks[0].getBottom());

    // Labels leave out the minus sign, so the tick at -6 reads "6".
    for (const auto& tick : ticks)
        labelAt (juce::String (-tick.first), yOf ((float) tick.first, 0));

    g.setColour (black);

    for (size_t c = 0; c < 2; ++c)
    {
        const auto inner = innerTracks[c];
        const auto line = [&] (float y)
        {
            // Skips lines outside the track and snaps the rest to whole pixels, so that they stay
            // sharp.
            if (y >= inner.getY() && y < inner.getBottom())
                g.fillRect (juce::Rectangle<float> (inner.getX(), std::floor (y), inner.getWidth(), 1.0f));
        };

        for (const auto& tick : ticks)
            line (yOf ((float) tick.first, c));

        if (ticks.size() < 2)
            continue;

        // Minor lines half-way between the ticks, and on beyond the first and the last.
        const float k = (float) (ticks[0].second - ticks[1].second) / 2.0f;

        // On a very low meter the tick heights can coincide and k becomes 0, which would keep the
        // loops below from ever ending.
        if (k < 1.0f)
            continue;

        for (const auto& tick : ticks)
            line (yOf ((float) tick.first, c) + k);

        for (float y = yOf ((float) ticks.front().first, c) - k; y >= inner.getY(); y -= k)
            line (y);

        // With a smaller step these lines would run together into a black area at the bottom of
        // the bar.
        if (k >= 2.0f)
            for (float y = yOf ((float) ticks.back().first, c) + k; y < inner.getBottom(); y += k)
                line (y);
    }
}

void LevelMeter::paint (juce::Graphics& g)
{
    // Until a layout with a usable size has drawn the image, only the panel colour is shown.
    if (scaleImage.isValid())
        g.drawImageAt (scaleImage, 0, 0);
    else
        g.fillAll (panelColour);
}
} // namespace Quorvin
