/*
 * Turns a block of two or more channels into a plain mono sum, mono lows under the channels' own
 * highs, or stereo rebuilt from scaled mid and side. setParameters clamps the controls and
 * publishes them; processBlock takes them once at its start, so active stays fixed for the whole
 * block. The block is then cut into pieces that fit the scratch buffers, and each piece goes
 * through one of the three modes. prepare must come first, since it sizes the filters and buffers.
 */
#include "effects/MonoProcessor.h"

#include <cmath>

namespace Quorvin
{
namespace
{
// The crossover stays below half the sample rate, where the filter is still stable.
constexpr double highestCrossoverRatio = 0.499;
} // namespace

//==============================================================================
void SafetyLimiter::prepare (double sampleRate, double releaseMs) noexcept
{
    // One-pole step per sample: 1 ms at 44100 Hz gives 1 - exp(-1 / 44.1), about 0.0224, so the
    // gain closes some 2.2 % of its distance to 1 with each sample.
    releaseCoefficient = (float) (1.0 - std::exp (-1.0 / (releaseMs * 0.001 * sampleRate)));
    reset();
}

void SafetyLimiter::process (float* const* channels, int numChannels, int startSample, int numSamples) noexcept
{
    for (int i = startSample; i < startSample + numSamples; ++i)
    {
        float peak = 0.0f;
        // One peak over the channels gives one shared gain, so limiting does not shift the stereo
        // balance.
        for (int channel = 0; channel < numChannels; ++channel)
            peak = juce::jmax (peak, std::abs (channels[channel][i]));

        gain += (1.0f - gain) * releaseCoefficient;

        // The gain never exceeds 1, so the peak here is above 1 and the division cannot hit 0. A
        // peak of 2 sets the gain to 0.5, and the samples after it are scaled too while the gain
        // climbs back.
        if (peak * gain > 1.0f)
            gain = 1.0f / peak;

        if (gain < 1.0f)
            for (int channel = 0; channel < numChannels; ++channel)
                channels[channel][i] = juce::jlimit (-1.0f, 1.0f, channels[channel][i] * gain);
    }
}

//==============================================================================
MonoProcessor::MonoProcessor()
{
    highPassFilter.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    lowPassFilter.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    active = parameters;
}

void MonoProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    // Values published since the last block are taken here as well, so the cutoff set below is the
    // newest one.
    MonoParameters pending;
    if (exchange.take (pending))
        active = pending;

    sampleRate = spec.sampleRate;
    maximumBlockSize = (int) spec.maximumBlockSize;
    preparedChannels = (int) spec.numChannels;

    for (auto* filter : { &highPassFilter, &lowPassFilter })
    {
        filter->reset();
        filter->prepare (spec);
        filter->setCutoffFrequency ((float) juce::jmin (active.xOverFrequency, sampleRate * highestCrossoverRatio));
    }

    for (auto* scratch : { &monoBuffer, &midBuffer, &sideBuffer })
        scratch->setSize (1, juce::jmax (1, maximumBlockSize));

    safetyLimiter.prepare (sampleRate, 1.0);
}

void MonoProcessor::setParameters (const MonoParameters& newParameters)
{
    parameters = newParameters;
    parameters.xOverFrequency = juce::jlimit (20.0, 20000.0, parameters.xOverFrequency);
    // processMidSide relies on this upper limit: it scales only when a gain is below 1.
    parameters.midGain = juce::jlimit (0.0f, 1.0f, parameters.midGain);
    parameters.sideGain = juce::jlimit (0.0f, 1.0f, parameters.sideGain);
    exchange.publish (parameters);
}

void MonoProcessor::processBlock (const juce::AudioSourceChannelInfo& block) noexcept
{
    MonoParameters pending;
    if (exchange.take (pending))
        active = pending;

    // Changes are taken above even while the tool is off. A maximumBlockSize of 0 must stop here,
    // because the loop below steps by it and would never end.
    if (! active.on || block.buffer == nullptr || block.numSamples <= 0 || maximumBlockSize <= 0)
        return;

    // The filters hold state for the prepared channels only.
    channelCount = juce::jmin (block.buffer->getNumChannels(), preparedChannels);

    if (channelCount < 2)
        return;

    channelGain = 1.0f / (float) channelCount;

    // A setting of 20000 Hz at a sample rate of 32000 is held to 15968. The coefficients are
    // recalculated only when this value differs from the filter's.
    const auto cutoff = (float) juce::jmin (active.xOverFrequency, sampleRate * highestCrossoverRatio);
    if (cutoff != lowPassFilter.getCutoffFrequency())
    {
        lowPassFilter.setCutoffFrequency (cutoff);
        highPassFilter.setCutoffFrequency (cutoff);
    }

    // Scratch buffers hold one prepared block; a longer stretch runs in pieces.
    for (int done = 0; done < block.numSamples; done += maximumBlockSize)
        processChunk (*block.buffer, channelCount, block.startSample + done,
                      juce::jmin (maximumBlockSize, block.numSamples - done));
}

void MonoProcessor::processChunk (juce::AudioBuffer<float>& buffer, int channels, int start, int numSamples) noexcept
{
    // The crossover wins when both modes are set.
    if (active.xOver)
    {
        processCrossover (buffer, channels, start, numSamples);
    }
    else if (active.midSide)
    {
        processMidSide (buffer, channels, start, numSamples);
    }
    else
    {
        fillMonoBuffer (buffer, channels, start, numSamples);
        for (int channel = 0; channel < channels; ++channel)
            buffer.copyFrom (channel, start, monoBuffer, 0, 0, numSamples);
    }
}

void MonoProcessor::fillMonoBuffer (const juce::AudioBuffer<float>& buffer, int channels, int start, int numSamples) noexcept
{
    monoBuffer.clear (0, 0, numSamples);
    for (int channel = 0; channel < channels; ++channel)
        monoBuffer.addFrom (0, 0, buffer, channel, start, numSamples, channelGain);
}

void MonoProcessor::processCrossover (juce::AudioBuffer<float>& buffer, int channels, int start, int numSamples) noexcept
{
    // The sum has to be taken before the channels are high-passed in place.
    fillMonoBuffer (buffer, channels, start, numSamples);

    float* mono = monoBuffer.getWritePointer (0);
    for (int i = 0; i < numSamples; ++i)
        mono[i] = lowPassFilter.processSample (0, mono[i]);

    for (int channel = 0; channel < channels; ++channel)
    {
        float* data = buffer.getWritePointer (channel, start);
        for (int i = 0; i < numSamples; ++i)
            data[i] = highPassFilter.processSample (channel, data[i]);
    }

    // The high-pass has run even though its output is dropped here, so its state is current when
    // the solo ends.
    if (active.soloLow)
        for (int channel = 0; channel < channels; ++channel)
            buffer.clear (channel, start, numSamples);

    if (! active.soloHigh)
        for (int channel = 0; channel < channels; ++channel)
            buffer.addFrom (channel, start, monoBuffer, 0, 0, numSamples);

    // Filtered lows and highs can add up to more than full scale.
    safetyLimiter.process (buffer.getArrayOfWritePointers(), channels, start, numSamples);
    lowPassFilter.snapToZero();
    highPassFilter.snapToZero();
}

void MonoProcessor::processMidSide (juce::AudioBuffer<float>& buffer, int channels, int start, int numSamples) noexcept
{
    // A part skipped by a solo must add silence, not the previous piece's samples.
    midBuffer.clear (0, 0, numSamples);
    sideBuffer.clear (0, 0, numSamples);

    if (! active.sideSolo)
    {
        midBuffer.copyFrom (0, 0, buffer, 0, start, numSamples);
        midBuffer.addFrom (0, 0, buffer, 1, start, numSamples);
        if (active.midGain < 1.0f)
            midBuffer.applyGain (0, 0, numSamples, active.midGain);
    }

    if (! active.midSolo)
    {
        sideBuffer.copyFrom (0, 0, buffer, 0, start, numSamples);
        sideBuffer.addFrom (0, 0, buffer, 1, start, numSamples, -1.0f);
        if (active.sideGain < 1.0f)
            sideBuffer.applyGain (0, 0, numSamples, active.sideGain);
    }

    for (int channel = 0; channel < channels; ++channel)
        buffer.clear (channel, start, numSamples);

    // Left 0.8 and right 0.2 give mid 1.0 and side 0.6, and halving their sum and difference
    // returns 0.8 and 0.2. Channels past the second stay silent.
    buffer.addFrom (0, start, midBuffer, 0, 0, numSamples, 0.5f);
    buffer.addFrom (0, start, sideBuffer, 0, 0, numSamples, 0.5f);
    buffer.addFrom (1, start, midBuffer, 0, 0, numSamples, 0.5f);
    buffer.addFrom (1, start, sideBuffer, 0, 0, numSamples, -0.5f);
}
} // namespace Quorvin
