/*
 * Turns audio blocks into a falling spectrum outline across two threads. pushBuffer mixes to mono
 * and gathers 2048 samples, handOverFifo copies a full stretch into fftData and raises
 * nextBlockReady, and updateSpectrum analyses it on a later tick. The flag changes last on both
 * sides, after the work on fftData is done. A new rate or size marks the points as drawn again,
 * because shared bins are then found anew.
 */
#include "metering/SpectrumAnalyserEngine.h"

#include <algorithm>
#include <cmath>

namespace Quorvin
{
namespace
{
// A bin-centred full-scale sine through the normalised window reaches half the transform size.
constexpr float fullScaleMagnitude = (float) SpectrumAnalyzerEngine::fftSize / 2.0f;
// Far above the top edge; keeps the pixel arithmetic finite for runaway input.
constexpr float ceilingDb = 70.0f;
} // namespace

SpectrumAnalyzerEngine::SpectrumAnalyzerEngine()
{
    computePointBins();
    reset();
}

void SpectrumAnalyzerEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    const auto blockSize = (int) spec.maximumBlockSize;

    // A block size of 0 keeps the current buffer; a capacity of 0 would stop pushBuffer's loop
    // from advancing.
    if (blockSize > 0 && blockSize != monoBuffer.getNumSamples())
        monoBuffer.setSize (1, blockSize);

    if (spec.sampleRate > 0.0)
        sampleRate = spec.sampleRate;

    computePointBins();
    reset();
}

void SpectrumAnalyzerEngine::reset() noexcept
{
    fifo.fill (0.0f);
    fftData.fill (0.0f);
    nextBlockReady.store (false, std::memory_order_release);
    fifoIndex = 0;
    pointLevelsDb.fill (floorDb);
    pointY.fill (height);
    pointDrawn.fill (true);
}

void SpectrumAnalyzerEngine::pushBuffer (const juce::AudioSourceChannelInfo& block) noexcept
{
    const auto* buffer = block.buffer;
    const int channels = buffer != nullptr ? buffer->getNumChannels() : 0;

    if (channels <= 0 || block.numSamples <= 0)
        return;

    const float gain = 1.0f / (float) channels;
    auto* mono = monoBuffer.getWritePointer (0);
    const int capacity = monoBuffer.getNumSamples();

    // A block longer than prepared is mixed in prepared-size pieces rather than growing the buffer here.
    for (int done = 0; done < block.numSamples;)
    {
        const int count = std::min (capacity, block.numSamples - done);
        const int start = block.startSample + done;

        juce::FloatVectorOperations::copyWithMultiply (mono, buffer->getReadPointer (0, start), gain, count);

        for (int ch = 1; ch < channels; ++ch)
            juce::FloatVectorOperations::addWithMultiply (mono, buffer->getReadPointer (ch, start), gain, count);

        for (int i = 0; i < count; ++i)
        {
            // Checked before storing, so a full FIFO is handed over when sample 2049 arrives.
            if (fifoIndex == fftSize)
                handOverFifo();

            fifo[(size_t) fifoIndex++] = mono[i];
        }

        done += count;
    }
}

void SpectrumAnalyzerEngine::handOverFifo() noexcept
{
    // While the last stretch still waits for the message thread this one is dropped whole.
    if (! nextBlockReady.load (std::memory_order_acquire))
    {
        // The transform needs twice its size as work space, so the second half is cleared of the
        // last results.
        std::fill (fftData.begin() + fftSize, fftData.end(), 0.0f);
        std::copy (fifo.begin(), fifo.end(), fftData.begin());
        nextBlockReady.store (true, std::memory_order_release);
    }

    fifoIndex = 0;
}

void SpectrumAnalyzerEngine::setSize (int newWidth, int newHeight) noexcept
{
    width = std::max (0, newWidth);
    height = std::max (0, newHeight);
    pixelsPerDb = (float) height / rangeDb;
    pointY.fill (height);
    pointDrawn.fill (true);
}

double SpectrumAnalyzerEngine::pointFrequency (int point) noexcept
{
    const double low = std::log10 (20.0), high = std::log10 (20000.0);
    // Equal steps in the exponent: point 0 is 20 Hz, point 256 about 632 Hz, and point 511 just
    // under 20 kHz.
    return std::pow (10.0, low + (high - low) * point / numPoints);
}

void SpectrumAnalyzerEngine::computePointBins() noexcept
{
    // Bins past half the transform mirror the ones below it; at rates under 40 kHz the top
    // points stop at the last real bin instead.
    for (int i = 0; i < numPoints; ++i)
        pointBins[(size_t) i] = std::min (fftSize / 2, juce::roundToInt (pointFrequency (i) * fftSize / sampleRate));
}

int SpectrumAnalyzerEngine::targetY (float levelDb) const noexcept
{
    // At height 140 there are 2 pixels per dB: 0 dB gives 0, -70 gives 140, and silence at -100
    // gives 200, below the bottom edge.
    return (int) ((float) height - (levelDb + rangeDb) * pixelsPerDb);
}

int SpectrumAnalyzerEngine::fallSpeedForSpeedId (int speedId, int current) noexcept
{
    switch (speedId)
    {
        case 1: return slowFallSpeed;
        case 2: return mediumFallSpeed;
        case 3: return fastFallSpeed;
        default: return current;
    }
}

void SpectrumAnalyzerEngine::analyse() noexcept
{
    window.multiplyWithWindowingTable (fftData.data(), (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (fftData.data());
}

bool SpectrumAnalyzerEngine::updateSpectrum (juce::Path& outline)
{
    outline.clear();
    outline.startNewSubPath (0.0f, (float) height);

    // Read once, as the audio thread may raise the flag during the loop; that stretch then waits
    // for the next tick.
    const bool fresh = nextBlockReady.load (std::memory_order_acquire);

    if (fresh)
        analyse();

    // Each point averages the bins after its left neighbour's. At 44.1 kHz point 0 has bin 1, so
    // starting at -1 makes it the mean of bins 0 and 1.
    int previousBin = -1;

    for (int i = 0; i < numPoints; ++i)
    {
        const auto p = (size_t) i;

        if (! pointDrawn[p])
            continue;

        int target = pointY[p];

        if (fresh)
        {
            const int bin = pointBins[p];

            // Bins never decrease from left to right, so an equal bin leaves nothing to average
            // and would divide by zero below. The point stays out until reset or setSize.
            if (bin == previousBin)
            {
                pointDrawn[p] = false;
                continue;
            }

            float sum = 0.0f;

            for (int b = previousBin + 1; b <= bin; ++b)
                sum += fftData[(size_t) b];

            // A magnitude of 1 is about -60 dB against the full scale of 1024; anything lower is
            // taken as silence.
            const float magnitude = sum / (float) (bin - previousBin);
            // Written so that a non-finite magnitude reads as silence.
            const float levelDb = magnitude >= 1.0f ? std::min (ceilingDb, juce::Decibels::gainToDecibels (magnitude / fullScaleMagnitude, silenceDb))
                                                    : silenceDb;
            pointLevelsDb[p] = std::max (floorDb, levelDb);
            target = targetY (levelDb);
            previousBin = bin;
        }

        int& y = pointY[p];

        // A louder point jumps up at once and an equal fresh one holds. Otherwise it sinks, from
        // 50 to 55 at speed 5, and stops at height. Without a fresh stretch target equals y, so it
        // sinks too.
        if (target < y || (fresh && target == y))
            y = target;
        else
            y = std::min (height, y + fallSpeed);

        outline.lineTo ((float) (i * width / numPoints), (float) y);
    }

    outline.lineTo ((float) width, (float) height);
    outline.closeSubPath();

    // Lowered last, since the audio thread may overwrite fftData as soon as it sees this.
    if (fresh)
        nextBlockReady.store (false, std::memory_order_release);

    return fresh;
}
} // namespace Quorvin
