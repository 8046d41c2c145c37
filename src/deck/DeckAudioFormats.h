#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace Quorvin
{
/** Registers the audio formats a deck reads (WAV, AIFF, FLAC, Ogg Vorbis, MP3) into `manager`,
    WAV first as the default. Every reader they make holds to what the file really contains:
    its length is what the bytes hold and what the decoder delivers, a damaged stretch reads as
    silence instead of failing or crashing, and non-finite samples read as 0. */
void registerDeckAudioFormats (juce::AudioFormatManager& manager);
} // namespace Quorvin
