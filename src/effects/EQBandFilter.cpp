#include "effects/EQBandFilter.h"

#include <array>

namespace Quorvin
{
namespace
{
// Above about half the sample rate the cookbook formulas give no stable section (the band's
// range reaches 20 kHz whatever the rate), so the frequency stops just below it.
constexpr double highestFrequencyRatio = 0.499;

BiquadCoefficients normalised (const std::array<float, 6>& raw) noexcept
{
    const float a0 = raw[3];

    if (! (std::abs (a0) > 0.0f) || ! std::isfinite (a0))
        return {};

    return { raw[0] / a0, raw[1] / a0, raw[2] / a0, raw[4] / a0, raw[5] / a0 };
}

// In place, so the audio thread never allocates: the set always holds one second-order section.
void writeSection (juce::dsp::IIR::Coefficients<float>& target, const BiquadCoefficients& section) noexcept
{
    auto* c = target.getRawCoefficients();
    c[0] = section.b0;
    c[1] = section.b1;
    c[2] = section.b2;
    c[3] = section.a1;
    c[4] = section.a2;
}
} // namespace

BiquadCoefficients computeBandCoefficients (const EQBandValues& values, double sampleRate) noexcept
{
    if (! (sampleRate > 0.0))
        return {};

    using Makers = juce::dsp::IIR::ArrayCoefficients<float>;

    const auto highest = (float) (sampleRate * highestFrequencyRatio);
    const float f = juce::jmin ((float) juce::jlimit (20.0, 20000.0, values.frequency), highest);
    const float q = (float) juce::jlimit (0.1, 25.0, values.q);
    const float gainDb = (float) juce::jlimit (-24.0, 24.0, values.gain);
    const float g = gainDb > -100.0f ? std::pow (10.0f, gainDb / 20.0f) : 0.0f;
    // The makers take A = sqrt (gain); the floor keeps A above zero.
    const float gainFactor = juce::jmax (1.0e-15f, g);

    switch (values.filterType)
    {
        case EQFilterType::peak:      return normalised (Makers::makePeakFilter (sampleRate, f, q, gainFactor));
        case EQFilterType::lowPass:   return normalised (Makers::makeLowPass (sampleRate, f));
        case EQFilterType::highPass:  return normalised (Makers::makeHighPass (sampleRate, f));
        case EQFilterType::lowShelf:  return normalised (Makers::makeLowShelf (sampleRate, f, q, gainFactor));
        case EQFilterType::highShelf: return normalised (Makers::makeHighShelf (sampleRate, f, q, gainFactor));
        default:              return {};
    }
}

EQBandFilter::EQBandFilter (double initialSampleRate)
    : sampleRate (initialSampleRate),
      coefficients (new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f)),
      processingCoefficients (new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f))
{
    updateCoefficients();
}

void EQBandFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    const auto channels = (int) spec.numChannels;

    while (filters.size() > channels)
        filters.removeLast();

    while (filters.size() < channels)
        filters.add (new juce::dsp::IIR::Filter<float> (processingCoefficients));

    for (auto* filter : filters)
        filter->reset();

    sampleRate = spec.sampleRate;
    updateCoefficients();

    // No block runs now: apply at once, so a hand-over made at the old rate cannot follow.
    Settings settings;
    if (exchange.take (settings))
        applySettings (settings);
}

void EQBandFilter::setValues (const EQBandValues& newValues)
{
    values = newValues;
    updateCoefficients();
}

void EQBandFilter::updateCoefficients()
{
    Settings settings;
    settings.on = values.on;

    if (sampleRate > 0.0)
    {
        settings.section = computeBandCoefficients (values, sampleRate);
        writeSection (*coefficients, settings.section);
    }
    else
    {
        // Without a rate the filters keep the section they have; only the on state moves.
        const auto* c = coefficients->getRawCoefficients();
        settings.section = { c[0], c[1], c[2], c[3], c[4] };
    }

    exchange.publish (settings);
}

void EQBandFilter::applySettings (const Settings& settings) noexcept
{
    bandOn = settings.on;
    writeSection (*processingCoefficients, settings.section);
}

void EQBandFilter::process (const juce::AudioSourceChannelInfo& block) noexcept
{
    Settings settings;
    if (exchange.take (settings))
        applySettings (settings);

    if (! bandOn || block.buffer == nullptr || block.numSamples <= 0)
        return;

    const int channels = juce::jmin (block.buffer->getNumChannels(), filters.size());

    for (int channel = 0; channel < channels; ++channel)
    {
        float* data = block.buffer->getWritePointer (channel, block.startSample);
        juce::dsp::AudioBlock<float> channelBlock (&data, 1, (size_t) block.numSamples);
        auto* filter = filters.getUnchecked (channel);
        filter->process (juce::dsp::ProcessContextReplacing<float> (channelBlock));
        filter->snapToZero();
    }
}

double EQBandFilter::getMagnitudeForFrequency (double frequency) const noexcept
{
    if (! (sampleRate > 0.0))
        return 1.0;

    return coefficients->getMagnitudeForFrequency (frequency, sampleRate);
}
} // namespace Quorvin
