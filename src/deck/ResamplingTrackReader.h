#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace Quorvin
{
/** Reads a whole track at another sample rate, converted as it is read by a very-high-quality
    resampler (soxr), and delivers exactly the track's length at that rate: round (L x out / in)
    frames. At the track's own rate (or when the file names no rate) the samples pass unchanged.

    Threads: built on any thread; then used by one thread only (the export's worker). */
class ResamplingTrackReader final
{
public:
    ResamplingTrackReader (juce::AudioFormatReader& reader, double outputRate);
    ~ResamplingTrackReader();

    /** False when the resampler could not be set up. */
    bool isReady() const noexcept { return ready; }

    /** Frames this reader delivers in all. */
    juce::int64 getLengthInFrames() const noexcept { return outputLength; }

    /** Frames still to come. */
    juce::int64 getFramesLeft() const noexcept { return outputLength - delivered; }

    /** How much of the track has been read, 0 to 1. */
    double getProgress() const noexcept;

    /** Fills the first frames of every channel of `buffer` with the next min (numFrames, frames left)
        frames; returns how many, or -1 when the track could not be read. */
    int read (juce::AudioBuffer<float>& buffer, int numFrames);

private:
    bool refillInput();

    juce::AudioFormatReader& source;
    const int numChannels;
    juce::int64 outputLength = 0;
    juce::int64 delivered = 0;
    juce::int64 inputPosition = 0;
    bool ready = false;

    // The resampler and its input, only while the rates differ.
    struct Resampler;
    std::unique_ptr<Resampler> resampler;
    juce::AudioBuffer<float> input;
    int inputFrames = 0;   // valid frames in `input`
    int inputUsed = 0;     // of those, already taken by the resampler
    bool inputEnded = false;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
};
} // namespace Quorvin
