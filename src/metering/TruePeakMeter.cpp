#include "metering/TruePeakMeter.h"

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace Quorvin
{
void HalfBandUpsampler::prepare (float normalisedTransitionWidth, float stopbandDb, int numChannels, int maxInputSamples)
{
    const auto design = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (normalisedTransitionWidth,
                                                                                                  stopbandDb);
    const auto* fir = design->getRawCoefficients();
    const int length = (int) design->getFilterOrder() + 1;  // odd: the centre tap stands alone
    const int half = length / 2;

    // Only every other tap is non-zero; the history keeps one input per two filter positions.
    historyLength = (length + 1) / 2;
    centreIndex = (half + 1) / 2;
    centreTap = fir[half];
    pairTaps.clear();

    for (int k = 0; k < half; k += 2)
        pairTaps.push_back (fir[k]);

    histories.assign ((size_t) ((historyLength - 1) * juce::jmax (1, numChannels)), 0.0f);
    extended.assign ((size_t) (historyLength - 1 + juce::jmax (1, maxInputSamples)), 0.0f);
    evens.assign ((size_t) juce::jmax (1, maxInputSamples), 0.0f);
}

void HalfBandUpsampler::reset() noexcept
{
    std::fill (histories.begin(), histories.end(), 0.0f);
}

void HalfBandUpsampler::process (int channel, const float* in, float* out, int n) noexcept
{
    const int kept = historyLength - 1;
    float* history = histories.data() + (size_t) (kept * channel);
    float* x = extended.data();
    float* even = evens.data();

    // The gain of 2 makes up for the zeros the upsampling puts between the samples.
    std::copy (history, history + kept, x);

    for (int k = 0; k < n; ++k)
        x[kept + k] = 2.0f * in[k];

    // Input i sees x[i] (oldest) to x[i + kept] (itself); each mirrored pair shares its tap. The
    // outputs are summed in tap order in every path, so all paths give the same samples.
    const float* taps = pairTaps.data();
    const int numPairs = (int) pairTaps.size();
    int i = 0;

#if defined (__SSE2__)
    for (; i + 8 <= n; i += 8)
    {
        __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();

        for (int j = 0; j < numPairs; ++j)
        {
            const __m128 tap = _mm_set1_ps (taps[j]);
            const float* older = x + i + j;
            const float* newer = x + i + kept - j;
            low = _mm_add_ps (low, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (older), _mm_loadu_ps (newer)), tap));
            high = _mm_add_ps (high, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (older + 4), _mm_loadu_ps (newer + 4)), tap));
        }

        _mm_storeu_ps (even + i, low);
        _mm_storeu_ps (even + i + 4, high);
    }
#endif

    for (; i < n; ++i)
    {
        float sum = 0.0f;

        for (int j = 0; j < numPairs; ++j)
            sum += (x[i + j] + x[i + kept - j]) * taps[j];

        even[i] = sum;
    }

    for (int k = 0; k < n; ++k)
    {
        out[2 * k] = even[k];
        out[2 * k + 1] = x[k + centreIndex] * centreTap;
    }

    std::copy (x + n, x + n + kept, history);
}

//==============================================================================
void TruePeakMeter::prepare (int numChannels, double sampleRate, int maxBlockSize)
{
    numChannels = juce::jmax (1, numChannels);
    maxLevelDb = silenceDb;
    channelLevelsDb.assign ((size_t) numChannels, silenceDb);
    blockPeaks.assign ((size_t) numChannels, 0.0f);

    // 4x below 96 kHz, 2x from there: at least 192 kHz after oversampling. The stages take the
    // framework's maximum-quality settings: the first narrower, the later ones 10 dB less deep.
    numStages = (sampleRate > 0.0 && 192000.0 / sampleRate > 2.0) ? 2 : 1;

    maxSamplesPerPiece = juce::jmax (1, maxBlockSize);

    for (int s = 0; s < numStages; ++s)
        stages[(size_t) s].prepare (s == 0 ? 0.05f : 0.10f, -90.0f + 10.0f * (float) s, numChannels,
                                    maxSamplesPerPiece << s);

    // Enough zeros to carry the last input through the first stage and then the second.
    int delay = 0;

    for (int s = 0; s < numStages; ++s)
        delay += stages[(size_t) s].getDelayLength() >> s;

    silence.assign ((size_t) delay + 1, 0.0f);

    stageOutput.assign ((size_t) maxSamplesPerPiece * 2, 0.0f);
    finalOutput.assign ((size_t) maxSamplesPerPiece * 4, 0.0f);
}

int TruePeakMeter::getOversamplingFactor() const noexcept
{
    return numStages == 0 ? 0 : 1 << numStages;
}

void TruePeakMeter::reset() noexcept
{
    maxLevelDb = silenceDb;
    std::fill (channelLevelsDb.begin(), channelLevelsDb.end(), silenceDb);
}

float TruePeakMeter::upsampledPeak (int channel, const float* input, int numSamples) noexcept
{
    float peak = 0.0f;

    for (int done = 0; done < numSamples;)
    {
        const int piece = juce::jmin (numSamples - done, maxSamplesPerPiece);
        float* output = numStages == 1 ? finalOutput.data() : stageOutput.data();
        stages[0].process (channel, input + done, output, piece);

        if (numStages == 2)
            stages[1].process (channel, stageOutput.data(), finalOutput.data(), 2 * piece);

        const auto range = juce::FloatVectorOperations::findMinAndMax (finalOutput.data(), piece << numStages);
        peak = juce::jmax (peak, std::abs (range.getStart()), std::abs (range.getEnd()));
        done += piece;
    }

    return peak;
}

void TruePeakMeter::storeLevels (size_t measuredChannels) noexcept
{
    for (size_t c = 0; c < channelLevelsDb.size(); ++c)
    {
        const float level = c < measuredChannels ? magnitudeToDb (blockPeaks[c]) : silenceDb;
        channelLevelsDb[c] = level;
        maxLevelDb = juce::jmax (maxLevelDb, level);
    }
}

void TruePeakMeter::process (const juce::AudioSourceChannelInfo& block) noexcept
{
    if (numStages == 0 || block.buffer == nullptr)
        return;

    // Only the block's own channels go through, so a mono block never reads a stale second channel.
    const auto measured = (size_t) juce::jmin (block.buffer->getNumChannels(), (int) channelLevelsDb.size());

    for (size_t c = 0; c < measured; ++c)
        blockPeaks[c] = upsampledPeak ((int) c, block.buffer->getReadPointer ((int) c, block.startSample), block.numSamples);

    storeLevels (measured);
}

void TruePeakMeter::flush() noexcept
{
    if (numStages == 0)
        return;

    for (size_t c = 0; c < channelLevelsDb.size(); ++c)
        blockPeaks[c] = upsampledPeak ((int) c, silence.data(), (int) silence.size());

    storeLevels (channelLevelsDb.size());
}
} // namespace Quorvin
