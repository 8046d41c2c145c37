#pragma once

#include "app/AppSettings.h"
#include "app/RealtimeHandover.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace Quorvin
{
/** One biquad section's five values, already divided by a0. */
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

/** The band's filter types, as the type box's ids and the saved "filter_type". */
namespace EQFilterType
{
enum : int
{
    peak = 1,
    lowPass = 2,
    highPass = 3,
    lowShelf = 4,
    highShelf = 5
};
} // namespace EQFilterType

/** The band's section for a record at a sample rate, in single precision as JUCE's
    cookbook makers compute it; unity for a rate of 0 or an unknown type. */
BiquadCoefficients computeBandCoefficients (const EQBandValues& values, double sampleRate) noexcept;

/** The signal side of one equaliser band: one second-order section per channel, all on one
    coefficient set. Settings come from the message thread as whole values (on state and the
    section) and are applied at the start of the next processed block. */
class EQBandFilter final
{
public:
    /** Without a sample rate (0) no coefficients are computed until prepare. */
    explicit EQBandFilter (double initialSampleRate = 0.0);

    /** Message thread, never while another thread processes: one filter per channel of the
        spec, their state cleared, the section recomputed at the new rate. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Message thread: recomputes the section (when a rate is known) and hands it over. */
    void setValues (const EQBandValues& newValues);
    const EQBandValues& getValues() const noexcept { return values; }

    /** Audio thread: filters each channel that has a filter over exactly the block's stretch,
        in place, unless the band is off. Never allocates. */
    void process (const juce::AudioSourceChannelInfo& block) noexcept;

    /** Message thread: the coefficient set last computed, for the response curve. */
    const juce::dsp::IIR::Coefficients<float>& getCoefficients() const noexcept { return *coefficients; }
    double getMagnitudeForFrequency (double frequency) const noexcept;
    double getSampleRate() const noexcept { return sampleRate; }

private:
    struct Settings
    {
        bool on = true;
        BiquadCoefficients section;
    };

    void updateCoefficients();
    void applySettings (const Settings& settings) noexcept;

    // Message thread.
    EQBandValues values;
    double sampleRate = 0.0;
    juce::dsp::IIR::Coefficients<float>::Ptr coefficients;

    ValueExchange<Settings> exchange;

    // Audio thread (and prepare, while no block runs).
    bool bandOn = true;
    juce::dsp::IIR::Coefficients<float>::Ptr processingCoefficients;
    juce::OwnedArray<juce::dsp::IIR::Filter<float>> filters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQBandFilter)
};
} // namespace Quorvin
