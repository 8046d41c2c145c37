#include "metering/TruePeakMeter.h"

namespace Quorvin
{
void TruePeakMeter::prepare (int numChannels, double sampleRate, int maxBlockSize)
{
    numChannels = juce::jmax (1, numChannels);
    maxLevelDb = silenceDb;
    channelLevelsDb.assign ((size_t) numChannels, silenceDb);
    blockPeaks.assign ((size_t) numChannels, 0.0f);

    // 4x below 96 kHz, 2x from there: at least 192 kHz after oversampling.
    const size_t stages = (sampleRate > 0.0 && 192000.0 / sampleRate > 2.0) ? 2 : 1;
    maxSamplesPerPiece = juce::jmax (1, maxBlockSize);

    oversampler = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) numChannels, stages,
                                                                     juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                                                     true, false);
    oversampler->initProcessing ((size_t) maxSamplesPerPiece);
}

int TruePeakMeter::getOversamplingFactor() const noexcept
{
    return oversampler != nullptr ? (int) oversampler->getOversamplingFactor() : 0;
}

void TruePeakMeter::reset() noexcept
{
    maxLevelDb = silenceDb;
    std::fill (channelLevelsDb.begin(), channelLevelsDb.end(), silenceDb);
}

void TruePeakMeter::process (const juce::AudioSourceChannelInfo& block) noexcept
{
    if (oversampler == nullptr || block.buffer == nullptr)
        return;

    // Only the block's own channels go through, so a mono block never reads a stale second channel.
    const auto measured = (size_t) juce::jmin (block.buffer->getNumChannels(), (int) channelLevelsDb.size());
    std::fill (blockPeaks.begin(), blockPeaks.end(), 0.0f);

    for (int done = 0; done < block.numSamples;)
    {
        const int piece = juce::jmin (block.numSamples - done, maxSamplesPerPiece);
        const juce::dsp::AudioBlock<const float> input (block.buffer->getArrayOfReadPointers(), measured,
                                                        (size_t) (block.startSample + done), (size_t) piece);
        const auto upsampled = oversampler->processSamplesUp (input);

        for (size_t c = 0; c < measured; ++c)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (upsampled.getChannelPointer (c),
                                                                           (int) upsampled.getNumSamples());
            blockPeaks[c] = juce::jmax (blockPeaks[c], std::abs (range.getStart()), std::abs (range.getEnd()));
        }

        done += piece;
    }

    for (size_t c = 0; c < channelLevelsDb.size(); ++c)
    {
        const float level = c < measured ? magnitudeToDb (blockPeaks[c]) : silenceDb;
        channelLevelsDb[c] = level;
        maxLevelDb = juce::jmax (maxLevelDb, level);
    }
}
} // namespace Quorvin
