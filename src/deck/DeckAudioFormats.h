#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace Quorvin
{
/** Registers the audio formats a deck reads (WAV, AIFF, FLAC, Ogg Vorbis, MP3) into `manager`,
    WAV first as the default. Every reader they make holds to what the file really contains:
    its length is what the bytes hold and what the decoder delivers, a damaged stretch reads as
    silence instead of failing or crashing, and non-finite samples read as 0. */
void registerDeckAudioFormats (juce::AudioFormatManager& manager);

/** A reader whose long reads (a decode from a file's start up to a far place) can be cut short
    from another thread. Owners find it by `dynamic_cast`, so other readers still work. */
class InterruptibleReader
{
public:
    virtual ~InterruptibleReader() = default;

    /** Any thread: while `on`, a read in progress stops between decoded chunks and the rest of
        it reads as silence. The first read after it is lifted finds its place again. */
    virtual void setReadsCancelled (bool on) noexcept = 0;
};
} // namespace Quorvin
