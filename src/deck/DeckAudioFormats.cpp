#include "deck/DeckAudioFormats.h"

#include <sndfile.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace Quorvin
{
namespace
{
// The files are read through Debian's libsndfile and libvorbisfile, whose decoders are fuzzed
// upstream; libsndfile also keeps a PCM file's length within what its bytes hold.

constexpr int maxChannels = 1024;   // libsndfile's own limit

enum class Library { sndfile, vorbisfile };

/** Which containers a format accepts, and whether its length needs checking against the
    decoder, because the header's count of a compressed stream may promise more than follows. */
struct FormatDescription
{
    const char* name;
    std::initializer_list<const char*> extensions;
    Library library;
    std::initializer_list<int> containers;
    bool compressed;
};

const FormatDescription descriptions[] = {
    { "WAV file", { ".wav", ".bwf" }, Library::sndfile, { SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_RF64 }, false },
    { "AIFF file", { ".aiff", ".aif" }, Library::sndfile, { SF_FORMAT_AIFF }, false },
    { "FLAC file", { ".flac" }, Library::sndfile, { SF_FORMAT_FLAC }, true },
    // libsndfile's Ogg reader leaks on some damaged headers; libvorbisfile is read directly.
    { "Ogg-Vorbis file", { ".ogg" }, Library::vorbisfile, {}, true },
    { "MP3 file", { ".mp3" }, Library::sndfile, { SF_FORMAT_MPEG }, true },
};

/** One open decoder on a stream; it closes when it goes. */
class Decoder
{
public:
    virtual ~Decoder() = default;

    /** Whether the next read starts at `frame`. */
    virtual bool seek (juce::int64 frame) = 0;
    /** Interleaved frames into `destination`; returns how many the decoder delivered. */
    virtual int read (float* destination, int frames) = 0;

    int channels = 0;
    int sampleRate = 0;
    juce::int64 frames = 0;
    unsigned int bits = 16;

    bool isUsable() const noexcept { return channels > 0 && channels <= maxChannels && sampleRate > 0 && frames >= 0; }
};

//==============================================================================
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

// The library keeps the error of a failed open in one global; opens are rare and never on the audio thread.
std::mutex sndfileOpenLock;

sf_count_t sfLength (void* stream) { return static_cast<juce::InputStream*> (stream)->getTotalLength(); }
sf_count_t sfTell (void* stream) { return static_cast<juce::InputStream*> (stream)->getPosition(); }
sf_count_t sfWrite (const void*, sf_count_t, void*) { return 0; }

sf_count_t sfSeek (sf_count_t offset, int whence, void* user)
{
    auto* stream = static_cast<juce::InputStream*> (user);
    const auto base = whence == SEEK_CUR ? stream->getPosition() : whence == SEEK_END ? stream->getTotalLength() : 0;
    stream->setPosition (base + offset);
    return stream->getPosition();
}

sf_count_t sfRead (void* destination, sf_count_t count, void* user)
{
    return static_cast<juce::InputStream*> (user)->read (destination, (int) juce::jlimit ((sf_count_t) 0, (sf_count_t) 0x7fffffff, count));
}

SF_VIRTUAL_IO sfCallbacks { sfLength, sfSeek, sfRead, sfWrite, sfTell };

class SndfileDecoder final : public Decoder
{
public:
    SndfileDecoder (juce::InputStream& stream, const FormatDescription& description)
    {
        SF_INFO info {};
        {
            const std::lock_guard<std::mutex> lock (sndfileOpenLock);
            stream.setPosition (0);
            handle = sf_open_virtual (&sfCallbacks, SFM_READ, &info, &stream);
        }

        if (handle == nullptr)
            return;

        const int container = info.format & SF_FORMAT_TYPEMASK;

        for (auto accepted : description.containers)
            knownContainer = knownContainer || accepted == container;

        channels = info.channels;
        sampleRate = info.samplerate;
        frames = info.frames;
        bits = bitsOf (info.format);
    }

    ~SndfileDecoder() override
    {
        if (handle != nullptr)
            sf_close (handle);
    }

    bool opened() const noexcept { return handle != nullptr && knownContainer; }

    bool seek (juce::int64 frame) override { return sf_seek (handle, frame, SEEK_SET) == frame; }

    int read (float* destination, int count) override
    {
        return (int) juce::jlimit ((sf_count_t) 0, (sf_count_t) count, sf_readf_float (handle, destination, count));
    }

private:
    SNDFILE* handle = nullptr;
    bool knownContainer = false;
};

//==============================================================================
size_t ovRead (void* destination, size_t size, size_t count, void* user)
{
    const auto bytes = (juce::int64) juce::jmin ((size_t) 0x7fffffff, size * count);
    return size == 0 ? 0 : (size_t) juce::jmax (0, static_cast<juce::InputStream*> (user)->read (destination, (int) bytes)) / size;
}

int ovSeek (void* user, ogg_int64_t offset, int whence)
{
    auto* stream = static_cast<juce::InputStream*> (user);
    const auto base = whence == SEEK_CUR ? stream->getPosition() : whence == SEEK_END ? stream->getTotalLength() : 0;
    return stream->setPosition (base + offset) ? 0 : -1;
}

long ovTell (void* user) { return (long) static_cast<juce::InputStream*> (user)->getPosition(); }

class VorbisDecoder final : public Decoder
{
public:
    explicit VorbisDecoder (juce::InputStream& stream)
    {
        stream.setPosition (0);

        if (ov_open_callbacks (&stream, &file, nullptr, 0, ov_callbacks { ovRead, ovSeek, nullptr, ovTell }) != 0)
            return;

        isOpen = true;
        const auto* first = ov_info (&file, 0);

        if (first == nullptr)
            return;

        // Chained streams must agree on their layout, or one link's samples would land in another's.
        for (int link = 1; link < ov_streams (&file); ++link)
            if (const auto* info = ov_info (&file, link); info == nullptr || info->channels != first->channels || info->rate != first->rate)
                return;

        channels = first->channels;
        sampleRate = (int) juce::jlimit (0L, 0x7fffffffL, first->rate);
        frames = juce::jmax ((ogg_int64_t) 0, ov_pcm_total (&file, -1));
    }

    ~VorbisDecoder() override
    {
        if (isOpen)
            ov_clear (&file);
    }

    bool opened() const noexcept { return isOpen; }

    bool seek (juce::int64 frame) override { return ov_pcm_seek (&file, frame) == 0; }

    int read (float* destination, int count) override
    {
        int done = 0, holes = 0;

        while (done < count)
        {
            float** planes = nullptr;
            int link = 0;
            const auto got = ov_read_float (&file, &planes, count - done, &link);

            if (got == OV_HOLE && ++holes < maxHolesPerRead)
                continue;   // a lost page: the decoder goes on after it

            const auto* info = ov_info (&file, link);

            if (got <= 0 || info == nullptr || info->channels != channels)
                break;

            for (int i = 0; i < (int) got; ++i)
                for (int ch = 0; ch < channels; ++ch)
                    destination[(done + i) * channels + ch] = planes[ch][i];

            done += (int) got;
        }

        return done;
    }

private:
    static constexpr int maxHolesPerRead = 64;

    OggVorbis_File file {};
    bool isOpen = false;
};

std::unique_ptr<Decoder> openDecoder (juce::InputStream& stream, const FormatDescription& description)
{
    if (description.library == Library::vorbisfile)
    {
        auto decoder = std::make_unique<VorbisDecoder> (stream);
        return decoder->opened() && decoder->isUsable() ? std::move (decoder) : nullptr;
    }

    auto decoder = std::make_unique<SndfileDecoder> (stream, description);
    return decoder->opened() && decoder->isUsable() ? std::move (decoder) : nullptr;
}

//==============================================================================
/** Reads through one decoder. Whatever the decoder cannot deliver, and every sample that is not
    a finite number, reads as 0, so a damaged file plays as silence where it is damaged. */
class DecoderReader final : public juce::AudioFormatReader
{
public:
    DecoderReader (juce::InputStream* stream, const FormatDescription& formatDescription,
                   std::unique_ptr<Decoder> openDecoder, juce::int64 length)
        : juce::AudioFormatReader (stream, formatDescription.name), description (formatDescription), decoder (std::move (openDecoder))
    {
        sampleRate = decoder->sampleRate;
        numChannels = (unsigned int) decoder->channels;
        lengthInSamples = length;
        bitsPerSample = decoder->bits;
        usesFloatingPointData = true;
        interleaved.allocate ((size_t) (framesPerChunk * decoder->channels), true);
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);

        int resumes = 0;

        for (int done = 0; done < numSamples;)
        {
            const auto at = startSampleInFile + done;
            const int wanted = juce::jmin (framesPerChunk, numSamples - done);
            int got = 0;

            if (position == at || (resumes++ < maxResumesPerRead && resumeAt (at)))
            {
                got = decoder->read (interleaved, wanted);
                copyOut (destChannels, numDestChannels, startOffsetInDestBuffer + done, got);

                // A short read met damage (or the end): the decoder finds its place again next time.
                position = got == wanted ? at + got : -1;
                decoderFailed = decoderFailed || got < wanted;
            }

            if (got == 0)
            {
                // Nothing decodes here: this stretch is silence, and the decoder is tried again after it.
                for (int ch = 0; ch < numDestChannels; ++ch)
                    if (destChannels[ch] != nullptr)
                        juce::zeromem (destChannels[ch] + startOffsetInDestBuffer + done, sizeof (float) * (size_t) wanted);

                got = wanted;
            }

            done += got;
        }

        return true;
    }

private:
    static constexpr int framesPerChunk = 1024;

    // Each resume may open the file afresh; past this many in one read the rest of it is silence.
    static constexpr int maxResumesPerRead = 16;

    /** Whether the next read starts at `frame`. A decoder that met damage may refuse to seek again,
        or seek and then deliver nothing, so a fresh one is opened on the same stream instead. */
    bool resumeAt (juce::int64 frame)
    {
        if (decoderFailed || ! decoder->seek (frame))
        {
            auto fresh = openDecoder (*input, description);

            // The file may have changed under us: only a decoder of the same layout fits the buffers.
            if (fresh == nullptr || fresh->channels != (int) numChannels || ! fresh->seek (frame))
                return false;

            decoder = std::move (fresh);
            decoderFailed = false;
        }

        position = frame;
        return true;
    }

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

    const FormatDescription& description;
    std::unique_ptr<Decoder> decoder;
    juce::HeapBlock<float> interleaved;
    juce::int64 position = 0;
    bool decoderFailed = false;

    JUCE_DECLARE_NON_COPYABLE (DecoderReader)
};

/** The length a compressed stream really has: the header's count when its last frame decodes,
    else the end of what decodes. A count that is an estimate lies a little past the end, so the
    search looks back from it in growing steps, halves what is left, and reads the last stretch
    through. Each probe opens afresh, because a decoder that failed a seek may refuse to seek again. */
juce::int64 deliveredLength (juce::InputStream& stream, const FormatDescription& description, juce::int64 claimed)
{
    constexpr juce::int64 readThroughFrames = 1 << 16;
    constexpr int chunkFrames = 4096;
    std::vector<float> chunk ((size_t) (maxChannels * chunkFrames));

    const auto delivers = [&] (juce::int64 position)
    {
        auto probe = openDecoder (stream, description);
        return probe != nullptr && probe->seek (position) && probe->read (chunk.data(), 1) == 1;
    };

    if (claimed <= 0 || delivers (claimed - 1))
        return juce::jmax ((juce::int64) 0, claimed);

    juce::int64 good = -1, bad = claimed - 1;

    for (juce::int64 step = readThroughFrames; good < 0; step *= 2)
    {
        const auto at = juce::jmax ((juce::int64) 0, bad - step);

        if (delivers (at))
            good = at;
        else if (at == 0)
            return 0;
        else
            bad = at;
    }

    while (bad - good > readThroughFrames)
    {
        const auto middle = good + (bad - good) / 2;
        (delivers (middle) ? good : bad) = middle;
    }

    // Up to the first frame that does not come.
    juce::int64 end = good + 1;

    if (auto probe = openDecoder (stream, description); probe != nullptr && probe->seek (good))
    {
        for (auto at = good; at < bad;)
        {
            const auto got = probe->read (chunk.data(), (int) juce::jmin ((juce::int64) chunkFrames, bad - at));
            at += got;
            end = juce::jmax (end, at);

            if (got <= 0)
                break;
        }
    }

    return end;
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
        auto decoder = stream != nullptr ? openDecoder (*stream, description) : nullptr;

        if (decoder != nullptr && description.compressed)
        {
            const auto length = deliveredLength (*stream, description, decoder->frames);
            decoder = openDecoder (*stream, description);

            if (decoder != nullptr)
                decoder->frames = length;
        }

        if (decoder == nullptr)
        {
            if (! deleteStreamIfOpeningFails)
                owned.release();

            return nullptr;
        }

        const auto length = decoder->frames;
        return new DecoderReader (owned.release(), description, std::move (decoder), length);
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
