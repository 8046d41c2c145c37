/*
 * Turns dB controls into linear factors and runs each block through input gain, limiter and output
 * gain. The message thread publishes a whole parameter set, which the audio thread takes at the
 * start of a block or prepare takes while no block runs. The smallest gain of each block becomes a
 * meter reading that travels back through two atomics.
 */
#include "effects/LimiterProcessor.h"

#include <cmath>

namespace Quorvin
{
LimiterProcessor::LimiterProcessor()
{
    // Sets the limit to 1.0 from the default 0 dB; the release is unchanged, so no coefficient is
    // computed before a sample rate exists.
    applyParameters (parameters);
}

double LimiterProcessor::decibelsToFactor (double decibels) noexcept
{
    return decibels > -100.0 ? std::pow (10.0, decibels / 20.0) : 0.0;
}

void LimiterProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    // No block runs now: the latest values apply before the limiter is sized.
    LimiterParameters pending;
    if (exchange.take (pending))
        active = pending;

    limiter.limit = decibelsToFactor (active.thresholdDb);
    // Assigned directly because the prepare call below derives the coefficient from it.
    limiter.releaseMs = active.releaseMs;
    limiter.prepare (spec);
    displaySampleRate = spec.sampleRate;
}

void LimiterProcessor::setParameters (const LimiterParameters& newParameters)
{
    parameters = newParameters;
    parameters.releaseMs = juce::jlimit (1.0, 1000.0, parameters.releaseMs);
    exchange.publish (parameters);
}

void LimiterProcessor::applyParameters (const LimiterParameters& newParameters) noexcept
{
    // Compared before active is overwritten. setRelease puts the gain back to unity, so a
    // threshold change alone must not trigger it.
    const bool releaseMoved = newParameters.releaseMs != active.releaseMs;
    active = newParameters;
    limiter.limit = decibelsToFactor (active.thresholdDb);

    if (releaseMoved)
        limiter.setRelease (active.releaseMs);
}

float LimiterProcessor::nextShownReduction (float shown, double blockMinGain, int numSamples, double sampleRate) noexcept
{
    // A gain of 0.5 gives about -6.02 dB and so a reading of 6.02; zero has no logarithm and ends
    // at full scale.
    const double levelDb = blockMinGain > 0.0 ? juce::jmax (-100.0, 20.0 * std::log10 (blockMinGain)) : -100.0;
    const auto reading = (float) juce::jlimit (0.0, (double) maxShownReduction, -levelDb);

    if (reading > shown)
        return reading;

    if (reading < shown)
    {
        // At 44100 Hz, 441 samples lower the bar by 24 * 441 / 44100 = 0.24 dB.
        const auto fall = (float) (maxShownReduction * numSamples / (sampleRate * fallTimeSeconds));
        return juce::jmax (0.0f, shown - fall);
    }

    return shown;
}

void LimiterProcessor::applyGain (const juce::AudioSourceChannelInfo& block, float gain) noexcept
{
    if (gain == 1.0f)
        return;

    for (int channel = 0; channel < block.buffer->getNumChannels(); ++channel)
        block.buffer->applyGain (channel, block.startSample, block.numSamples, gain);
}

void LimiterProcessor::processBlock (const juce::AudioSourceChannelInfo& block) noexcept
{
    LimiterParameters pending;
    // Taken before the on check, or a switched-off stage would never learn that it was switched
    // on.
    if (exchange.take (pending))
        applyParameters (pending);

    if (! active.on || block.buffer == nullptr || block.numSamples <= 0)
        return;

    applyGain (block, (float) decibelsToFactor (active.inputGainDb));
    limiter.process (block);

    const float shown = shownReduction.load (std::memory_order_relaxed);
    const float next = nextShownReduction (shown, limiter.blockMinGain, block.numSamples, displaySampleRate);

    if (next != shown)
    {
        shownReduction.store (next, std::memory_order_relaxed);
        readingReady.store (true, std::memory_order_release);
    }

    applyGain (block, (float) decibelsToFactor (active.outputGainDb));
}

bool LimiterProcessor::takeReading (float& reductionDb) noexcept
{
    // The exchange clears the flag, so one posted reading is reported once.
    if (! readingReady.exchange (false, std::memory_order_acquire))
        return false;

    reductionDb = shownReduction.load (std::memory_order_relaxed);
    return true;
}

void LimiterProcessor::clearReading() noexcept
{
    shownReduction.store (0.0f, std::memory_order_relaxed);
    readingReady.store (false, std::memory_order_relaxed);
}
} // namespace Quorvin
