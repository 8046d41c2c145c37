/*
 * Shows the output level as two rows of LEDs. Each audio block advances a ramp per channel,
 * compares it with the block's peak and stores the result in an atomic, which painting later
 * checks against a fixed list of thresholds. A new fall time waits in another atomic until the
 * next block, so only the audio thread touches the ramps once it is running.
 */
#include "metering/LevelMeterHorizontalLights.h"

#include "metering/TruePeakMeter.h"

namespace Quorvin
{
namespace
{
std::vector<juce::Colour> makeLedColours()
{
    // The order and number must match thresholdsDb, since paint uses one index for both: four
    // green up to -18, yellow at -12 and -9, orange at -6 and -3, red at 0.
    std::vector<juce::Colour> colours (4, juce::Colour (0xff008000));
    colours.insert (colours.end(), 2, juce::Colour (0xffffff00));
    colours.insert (colours.end(), 2, juce::Colour (0xffffa500));
    colours.push_back (juce::Colour (0xffff0000));
    return colours;
}
} // namespace

LevelMeterHorizontalLights::LevelMeterHorizontalLights()
    : ledColours (makeLedColours())
{
    for (size_t c = 0; c < 2; ++c)
    {
        // With a length of 0 the level drops at once until prepareToPlay supplies a real fall
        // time.
        levelRamps[c].reset (0);
        levelRamps[c].setCurrentAndTargetValue (silenceDb);
        displayedDb[c].store (silenceDb);
    }

    setInterceptsMouseClicks (false, false);
}

void LevelMeterHorizontalLights::prepareToPlay (double sampleRate) noexcept
{
    pendingRampLength.store (juce::jmax (0, (int) std::floor (sampleRate * 0.5)));
}

void LevelMeterHorizontalLights::measureBlock (const juce::AudioSourceChannelInfo& block) noexcept
{
    // Taking the value leaves -1, meaning nothing is pending, so each new length is applied once;
    // 0 is a valid length.
    const int newLength = pendingRampLength.exchange (-1);

    for (size_t c = 0; c < 2; ++c)
    {
        if (newLength >= 0)
        {
            // Saved because reset would move the ramp to its target.
            const float now = levelRamps[c].getCurrentValue();
            levelRamps[c].reset (newLength);
            levelRamps[c].setCurrentAndTargetValue (now);
        }
    }

    if (block.buffer == nullptr || block.numSamples <= 0)
        return;

    const int channels = juce::jmin (2, block.buffer->getNumChannels());

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto c = (size_t) ch;
        // The largest magnitude: a signal clipping only below zero lights the LEDs too.
        blockPeakDb[c] = magnitudeToDb (block.buffer->getMagnitude (ch, block.startSample, block.numSamples));

        auto& ramp = levelRamps[c];
        ramp.skip (block.numSamples);

        if (ramp.getCurrentValue() > blockPeakDb[c])
            ramp.setTargetValue (blockPeakDb[c]);
        else
            ramp.setCurrentAndTargetValue (blockPeakDb[c]);

        displayedDb[c].store (ramp.getCurrentValue(), std::memory_order_relaxed);
    }
}

int LevelMeterHorizontalLights::getPreferredWidth (int height) noexcept
{
    // A height of 20 gives nine steps of 10 plus 2 pixels, so 92.
    return (int) ((float) numLeds * ((float) height / 2.0f) + 2.0f);
}

// A threshold counts when it is reached exactly: -12 lights five LEDs, and -100 lights none.
int LevelMeterHorizontalLights::getNumLitLeds (float levelDb) const noexcept
{
    int lit = 0;

    for (int threshold : thresholdsDb)
        if (levelDb >= (float) threshold)
            ++lit;

    return lit;
}

void LevelMeterHorizontalLights::resized()
{
    // Two rows share the height, so at 20 the pitch is 10, the gap 2 and the LED 6 across.
    ledPitch = (float) getHeight() / 2.0f;
    ledGap = 0.2f * ledPitch;
    totalWidth = getPreferredWidth (getHeight());
    backgroundArea = { 0, 0, totalWidth, getHeight() };
}

void LevelMeterHorizontalLights::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff3c3c3c));
    g.fillRect (backgroundArea);

    const float side = ledPitch - 2.0f * ledGap;

    for (int i = 0; i < 2; ++i)
    {
        // Read once per row, so a block arriving during painting cannot split a row between two
        // levels.
        const float level = getLevelDb (i);

        for (int j = 0; j < numLeds; ++j)
        {
            const bool lit = level >= (float) thresholdsDb[(size_t) j];
            g.setColour (lit ? ledColours[(size_t) j] : juce::Colour (0xff000000));
            g.fillEllipse ((float) leftMargin + (float) j * ledPitch + ledGap,
                           (float) i * (float) getHeight() / 2.0f + ledGap, side, side);
        }
    }
}
} // namespace Quorvin
