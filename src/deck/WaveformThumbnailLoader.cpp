#include "deck/WaveformThumbnailLoader.h"

namespace Quorvin
{
WaveformThumbnailLoader::WaveformThumbnailLoader (juce::AudioThumbnail& thumbnailToFill, juce::AudioThumbnailCache& cacheToUse)
    : thumbnail (thumbnailToFill), cache (cacheToUse)
{
}

WaveformThumbnailLoader::~WaveformThumbnailLoader()
{
    stop();
}

void WaveformThumbnailLoader::start (std::unique_ptr<juce::AudioFormatReader> reader, juce::int64 hashCode)
{
    stop();

    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->sampleRate <= 0.0 || reader->numChannels == 0)
        return;

    totalSamples = reader->lengthInSamples;
    nextSample = 0;
    hash = hashCode;
    block.setSize ((int) reader->numChannels, (int) juce::jmin ((juce::int64) blockSize, totalSamples));
    thumbnail.reset ((int) reader->numChannels, reader->sampleRate, totalSamples);
    source = std::move (reader);
    cache.getTimeSliceThread().addTimeSliceClient (this);
}

void WaveformThumbnailLoader::stop()
{
    // Waits for a block in progress; afterwards the cache's thread no longer touches this loader.
    cache.getTimeSliceThread().removeTimeSliceClient (this);
    source.reset();
}

int WaveformThumbnailLoader::useTimeSlice()
{
    if (source == nullptr)
        return -1;

    // Several blocks per slice: the thread pauses a millisecond between slices, and a slice
    // short enough keeps `stop` from waiting long.
    const auto sliceEnd = juce::Time::getMillisecondCounterHiRes() + sliceMilliseconds;

    while (nextSample < totalSamples)
    {
        const auto count = (int) juce::jmin ((juce::int64) block.getNumSamples(), totalSamples - nextSample);

        if (! source->read (&block, 0, count, nextSample, true, true))
            block.clear (0, count);   // an unreadable stretch shows as silence rather than stale data

        thumbnail.addBlock (nextSample, block, 0, count);
        nextSample += count;

        if (juce::Time::getMillisecondCounterHiRes() >= sliceEnd)
            break;
    }

    if (nextSample < totalSamples)
        return 0;

    cache.storeThumb (thumbnail, hash);
    source.reset();
    return -1;
}
} // namespace Quorvin
