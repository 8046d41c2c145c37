#include "deck/DeckAudioFormats.h"

#include <sndfile.h>

#include <cmath>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace Quorvin
{
namespace
{
// Every format is read through libsndfile, whose decoders are fuzzed upstream and which keeps a
// PCM file's length within what its bytes hold.

/** Which containers a format accepts, and whether its length needs checking against the
    decoder, because the header's count of a compressed stream may promise more than follows. */
struct FormatDescription
{
    const char* name;
    std::initializer_list<const char*> extensions;
    std::initializer_list<int> containers;
    bool compressed;
};

const FormatDescription descriptions[] = {
    { "WAV file", { ".wav", ".bwf" }, { SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_RF64 }, false },
    { "AIFF file", { ".aiff", ".aif" }, { SF_FORMAT_AIFF }, false },
    { "FLAC file", { ".flac" }, { SF_FORMAT_FLAC }, true },
    { "Ogg-Vorbis file", { ".ogg" }, { SF_FORMAT_OGG }, true },
    { "MP3 file", { ".mp3" }, { SF_FORMAT_MPEG }, true },
};

constexpr int maxChannels = 1024;   // the library's own limit

// The library keeps the error of a failed open in one global; opens are rare and never on the audio thread.
std::mutex openLock;

sf_count_t streamLength (void* stream) { return static_cast<juce::InputStream*> (stream)->getTotalLength(); }
sf_count_t streamTell (void* stream) { return static_cast<juce::InputStream*> (stream)->getPosition(); }
sf_count_t streamWrite (const void*, sf_count_t, void*) { return 0; }

sf_count_t streamSeek (sf_count_t offset, int whence, void* user)
{
    auto* stream = static_cast<juce::InputStream*> (user);
    const auto base = whence == SEEK_CUR ? stream->getPosition() : whence == SEEK_END ? stream->getTotalLength() : 0;
    stream->setPosition (base + offset);
    return stream->getPosition();
}

sf_count_t streamRead (void* destination, sf_count_t count, void* user)
{
    return static_cast<juce::InputStream*> (user)->read (destination, (int) juce::jlimit ((sf_count_t) 0, (sf_count_t) 0x7fffffff, count));
}

SF_VIRTUAL_IO streamCallbacks { streamLength, streamSeek, streamRead, streamWrite, streamTell };

/** One open decoder on a stream, closed when it goes. */
struct SoundFile
{
    SoundFile (juce::InputStream& stream, const FormatDescription& description)
    {
        const std::lock_guard<std::mutex> lock (openLock);
        stream.setPosition (0);
        handle = sf_open_virtual (&streamCallbacks, SFM_READ, &info, &stream);

        if (handle != nullptr && ! accepts (description))
            close();
    }

    ~SoundFile() { close(); }

    bool accepts (const FormatDescription& description) const
    {
        const int container = info.format & SF_FORMAT_TYPEMASK;

        for (auto accepted : description.containers)
            if (accepted == container)
                return info.channels > 0 && info.samplerate > 0 && info.frames >= 0;

        return false;
    }

    void close()
    {
        if (handle != nullptr)
            sf_close (handle);

        handle = nullptr;
    }

    /** Whether the decoder delivers the frame at `position`. */
    bool delivers (sf_count_t position, float* frame)
    {
        return handle != nullptr && sf_seek (handle, position, SEEK_SET) == position && sf_readf_float (handle, frame, 1) == 1;
    }

    SNDFILE* handle = nullptr;
    SF_INFO info {};

    JUCE_DECLARE_NON_COPYABLE (SoundFile)
};

unsigned int bitsOf (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return 8;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II: case SF_FORMAT_MPEG_LAYER_III: return 32;
        case SF_FORMAT_DOUBLE: return 64;
        default: return 16;
    }
}

/** Reads through one decoder. Whatever the decoder cannot deliver, and every sample that is not
    a finite number, reads as 0, so a damaged file plays as silence where it is damaged. */
class SoundFileReader final : public juce::AudioFormatReader
{
public:
    SoundFileReader (juce::InputStream* stream, const FormatDescription& description,
                     std::unique_ptr<SoundFile> openFile, juce::int64 length)
        : juce::AudioFormatReader (stream, description.name), file (std::move (openFile))
    {
        sampleRate = file->info.samplerate;
        numChannels = (unsigned int) file->info.channels;
        lengthInSamples = length;
        bitsPerSample = bitsOf (file->info.format);
        usesFloatingPointData = true;
        interleaved.allocate ((size_t) (framesPerChunk * file->info.channels), true);
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);

        if (numSamples <= 0)
            return true;

        if (startSampleInFile != position)
            position = sf_seek (file->handle, startSampleInFile, SEEK_SET) == startSampleInFile ? startSampleInFile : -1;

        int done = 0;

        while (position >= 0 && done < numSamples)
        {
            const int wanted = juce::jmin (framesPerChunk, numSamples - done);
            const int got = (int) juce::jmax ((sf_count_t) 0, sf_readf_float (file->handle, interleaved, wanted));
            copyOut (destChannels, numDestChannels, startOffsetInDestBuffer + done, got);
            done += got;
            position += got;

            if (got < wanted)
                position = -1;   // the decoder gave up here; ask it to find its place again next time
        }

        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destChannels[ch] != nullptr)
                juce::zeromem (destChannels[ch] + startOffsetInDestBuffer + done, sizeof (float) * (size_t) (numSamples - done));

        return true;
    }

private:
    static constexpr int framesPerChunk = 1024;

    void copyOut (int* const* destChannels, int numDestChannels, int offset, int frames) const noexcept
    {
        const int channels = (int) numChannels;

        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            auto* dest = reinterpret_cast<float*> (destChannels[ch]);

            if (dest == nullptr)
                continue;

            dest += offset;

            if (ch >= channels)
            {
                juce::zeromem (dest, sizeof (float) * (size_t) frames);
                continue;
            }

            for (int i = 0; i < frames; ++i)
            {
                const float sample = interleaved[i * channels + ch];
                dest[i] = std::isfinite (sample) ? sample : 0.0f;
            }
        }
    }

    std::unique_ptr<SoundFile> file;
    juce::HeapBlock<float> interleaved;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (SoundFileReader)
};

/** The length a compressed stream really has: the header's count when its last frame decodes,
    else the end of what decodes, found by halving. Each probe opens afresh, because a decoder
    that failed a seek may refuse to seek again. */
juce::int64 deliveredLength (juce::InputStream& stream, const FormatDescription& description, juce::int64 claimed)
{
    std::vector<float> frame ((size_t) maxChannels);

    const auto delivers = [&] (juce::int64 position)
    {
        SoundFile probe (stream, description);
        return probe.delivers (position, frame.data());
    };

    if (claimed <= 0 || delivers (claimed - 1))
        return juce::jmax ((juce::int64) 0, claimed);

    if (! delivers (0))
        return 0;

    juce::int64 good = 0, bad = claimed - 1;

    while (bad - good > 1)
    {
        const auto middle = good + (bad - good) / 2;
        (delivers (middle) ? good : bad) = middle;
    }

    return good + 1;
}

class DeckAudioFormat final : public juce::AudioFormat
{
public:
    explicit DeckAudioFormat (const FormatDescription& d)
        : juce::AudioFormat (d.name, juce::StringArray (d.extensions.begin(), (int) d.extensions.size())), description (d)
    {
    }

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return description.compressed; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        std::unique_ptr<juce::InputStream> owned (stream);
        auto file = stream != nullptr ? std::make_unique<SoundFile> (*stream, description) : nullptr;

        if (file == nullptr || file->handle == nullptr || file->info.channels > maxChannels)
        {
            if (! deleteStreamIfOpeningFails)
                owned.release();

            return nullptr;
        }

        auto length = (juce::int64) file->info.frames;

        if (description.compressed)
        {
            length = deliveredLength (*stream, description, length);
            file = std::make_unique<SoundFile> (*stream, description);

            if (file->handle == nullptr)
            {
                if (! deleteStreamIfOpeningFails)
                    owned.release();

                return nullptr;
            }
        }

        return new SoundFileReader (owned.release(), description, std::move (file), length);
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    const FormatDescription& description;
};
} // namespace

void registerDeckAudioFormats (juce::AudioFormatManager& manager)
{
    bool first = true;

    for (const auto& description : descriptions)
    {
        manager.registerFormat (new DeckAudioFormat (description), first);
        first = false;
    }
}
} // namespace Quorvin
