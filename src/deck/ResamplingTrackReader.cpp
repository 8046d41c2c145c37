/*
 * Pulls a track from an audio format reader block by block, either copied straight through or
 * converted by a soxr stream. The constructor picks the path and fixes the output length; read
 * serves each request and calls refillInput whenever soxr has used up the last block of source
 * frames. inputPosition counts source frames fetched for soxr, while delivered counts output
 * frames handed out. Both only move forward, so one object makes one pass over the track.
 */
#include "deck/ResamplingTrackReader.h"

#include <soxr.h>

#include <cmath>

namespace Quorvin
{
namespace
{
constexpr int inputBlockFrames = 8192;
}

// Ties the soxr handle to the reader's lifetime, so it is released even when the constructor
// returns early.
struct ResamplingTrackReader::Resampler
{
    ~Resampler()
    {
        if (handle != nullptr)
            soxr_delete (handle);
    }

    soxr_t handle = nullptr;
};

ResamplingTrackReader::ResamplingTrackReader (juce::AudioFormatReader& reader, double outputRate)
    : source (reader), numChannels ((int) reader.numChannels)
{
    const auto trackLength = juce::jmax ((juce::int64) 0, reader.lengthInSamples);
    const double trackRate = reader.sampleRate;
    const bool convert = std::isfinite (trackRate) && trackRate > 0.0 && outputRate > 0.0 && trackRate != outputRate;

    // Fixed once here: 1000 frames going from 44100 to 48000 Hz come to 1088.4, so 1088 are
    // delivered.
    outputLength = convert ? (juce::int64) std::llround ((double) trackLength * outputRate / trackRate) : trackLength;
    outputPointers.assign ((size_t) numChannels, nullptr);

    if (! convert)
    {
        ready = true;
        return;
    }

    // Channels apart (as the buffers hold them), 32-bit float both ways, the very-high-quality recipe.
    const auto ioSpec = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto qualitySpec = soxr_quality_spec (SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    resampler = std::make_unique<Resampler>();
    resampler->handle = soxr_create (trackRate, outputRate, (unsigned) numChannels, &error, &ioSpec, &qualitySpec, nullptr);

    if (error != nullptr || resampler->handle == nullptr)
        return;

    input.setSize (numChannels, inputBlockFrames);
    inputPointers.assign ((size_t) numChannels, nullptr);
    ready = true;
}

ResamplingTrackReader::~ResamplingTrackReader() = default;

// Counts output frames when copying, but fetched source frames when converting, which can run
// ahead of what was delivered. An empty track reports 1.
double ResamplingTrackReader::getProgress() const noexcept
{
    if (resampler == nullptr)
        return outputLength > 0 ? (double) delivered / (double) outputLength : 1.0;

    return source.lengthInSamples > 0 ? (double) inputPosition / (double) source.lengthInSamples : 1.0;
}

// Overwrites the block, so it may only run once every frame in it is used. A 20000-frame track
// gives 8192, 8192 and 3616 frames, and the next call sets inputEnded; that still returns true, as
// false means only a failed read.
bool ResamplingTrackReader::refillInput()
{
    const auto left = juce::jmax ((juce::int64) 0, source.lengthInSamples - inputPosition);
    inputFrames = (int) juce::jmin ((juce::int64) inputBlockFrames, left);
    inputUsed = 0;

    if (inputFrames == 0)
    {
        inputEnded = true;
        return true;
    }

    if (! source.read (input.getArrayOfWritePointers(), numChannels, inputPosition, inputFrames))
        return false;

    inputPosition += inputFrames;
    return true;
}

int ResamplingTrackReader::read (juce::AudioBuffer<float>& buffer, int numFrames)
{
    if (! ready)
        return -1;

    const int wanted = (int) juce::jmin ((juce::int64) juce::jmin (numFrames, buffer.getNumSamples()), getFramesLeft());

    if (wanted <= 0)
        return 0;

    if (resampler == nullptr)
    {
        if (! source.read (buffer.getArrayOfWritePointers(), numChannels, delivered, wanted))
            return -1;

        delivered += wanted;
        return wanted;
    }

    int produced = 0;

    while (produced < wanted)
    {
        if (! inputEnded && inputUsed == inputFrames && ! refillInput())
            return -1;

        for (int c = 0; c < numChannels; ++c)
        {
            inputPointers[(size_t) c] = input.getReadPointer (c, juce::jmin (inputUsed, input.getNumSamples() - 1));
            outputPointers[(size_t) c] = buffer.getWritePointer (c, produced);
        }

        size_t taken = 0, made = 0;

        // A null input after the end tells the resampler to give out what it still holds.
        const auto error = soxr_process (resampler->handle,
                                         inputEnded ? nullptr : (soxr_in_t) inputPointers.data(), inputEnded ? 0 : (size_t) (inputFrames - inputUsed), &taken,
                                         (soxr_out_t) outputPointers.data(), (size_t) (wanted - produced), &made);

        if (error != nullptr)
            return -1;

        // soxr may take part of the input, or give out nothing while it fills, so the two counts
        // advance separately and the loop goes round again.
        inputUsed += (int) taken;
        produced += (int) made;

        // Drained before the exact length (the resampler rounds its own way): the rest is silence.
        if (inputEnded && made == 0)
        {
            for (int c = 0; c < numChannels; ++c)
                buffer.clear (c, produced, wanted - produced);

            produced = wanted;
        }
    }

    delivered += produced;
    return produced;
}
} // namespace Quorvin
