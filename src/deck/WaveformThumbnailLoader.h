#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <memory>

namespace Quorvin
{
/** Fills a thumbnail from a reader in large sequential blocks on the thumbnail cache's thread,
    then stores it in the cache. Reading whole blocks (rather than one short read per thumbnail
    sample) keeps a long track's load fast at a fine thumbnail resolution. */
class WaveformThumbnailLoader final : private juce::TimeSliceClient
{
public:
    WaveformThumbnailLoader (juce::AudioThumbnail& thumbnailToFill, juce::AudioThumbnailCache& cacheToUse);
    ~WaveformThumbnailLoader() override;

    /** Message thread: resets the thumbnail for the reader's audio and starts filling it. */
    void start (std::unique_ptr<juce::AudioFormatReader> reader, juce::int64 hashCode);
    /** Message thread: stops filling, waiting for a block in progress to finish. */
    void stop();

    /** Samples read per block. */
    static constexpr int blockSize = 65536;
    /** Longest run of blocks per turn on the cache's thread. */
    static constexpr double sliceMilliseconds = 15.0;

private:
    int useTimeSlice() override;   // the cache's thread

    juce::AudioThumbnail& thumbnail;
    juce::AudioThumbnailCache& cache;
    std::unique_ptr<juce::AudioFormatReader> source;   // the cache's thread while running
    juce::AudioBuffer<float> block;
    juce::int64 nextSample = 0, totalSamples = 0, hash = 0;

    JUCE_DECLARE_NON_COPYABLE (WaveformThumbnailLoader)
};
} // namespace Quorvin
