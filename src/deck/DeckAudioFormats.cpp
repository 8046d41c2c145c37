#include "deck/DeckAudioFormats.h"

#include <mpg123.h>
#include <sndfile.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <array>
#include <atomic>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Quorvin
{
namespace
{
// The files are read through Debian's libsndfile, libvorbisfile and libmpg123, whose decoders are
// fuzzed upstream; libsndfile also keeps a PCM file's length within what its bytes hold.

constexpr int maxChannels = 1024;   // libsndfile's own limit

enum class Library { sndfile, vorbisfile, mpg123 };

/** Which containers a format accepts, and whether its length needs checking against the
    decoder, because the header's count of a compressed stream may promise more than follows.
    The check reads the last `endStretch` frames: longer than a frame where the decoder finds a
    place inside a short last frame only by decoding the whole file up to it. */
struct FormatDescription
{
    const char* name;
    std::initializer_list<const char*> extensions;
    Library library;
    std::initializer_list<int> containers;
    bool compressed;
    juce::int64 endStretch = 1;
};

const FormatDescription descriptions[] = {
    { "WAV file", { ".wav", ".bwf" }, Library::sndfile, { SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_RF64 }, false },
    { "AIFF file", { ".aiff", ".aif" }, Library::sndfile, { SF_FORMAT_AIFF }, false },
    { "FLAC file", { ".flac" }, Library::sndfile, { SF_FORMAT_FLAC }, true, 1 << 17 },   // frames run to 65535
    // libsndfile's Ogg reader leaks on some damaged headers; libvorbisfile is read directly.
    { "Ogg-Vorbis file", { ".ogg" }, Library::vorbisfile, {}, true },
    // libsndfile stops an MP3 at its estimated length and prints the decoder's notes: libmpg123 is read directly.
    { "MP3 file", { ".mp3" }, Library::mpg123, {}, true },
};

/** What reading a compressed file through once tells about it, found at its first open and
    shared by every reader of it since. */
struct WholeFile
{
    juce::int64 length = 0;
    // Its seeks cannot be trusted: a place in it is found by decoding from its start.
    bool forwardOnly = false;
    // The MP3 decoder's index of its frames, from one scan over them.
    bool mp3Scanned = false;
    std::vector<off_t> mp3Offsets;
    off_t mp3Step = 0;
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

/** `base` moved by `offset`; -1 where that lies before 0 or past the largest position (a damaged
    header may ask for a seek by any 64-bit count). */
juce::int64 offsetFrom (juce::int64 base, juce::int64 offset) noexcept
{
    constexpr auto largest = std::numeric_limits<juce::int64>::max(), smallest = std::numeric_limits<juce::int64>::min();

    if ((offset > 0 && base > largest - offset) || (offset < 0 && base < smallest - offset))
        return -1;

    return base + offset < 0 ? -1 : base + offset;
}

/** Where a seek of the C libraries' kind lands: `offset` from the start, `position` or the
    stream's end; -1 where it lands nowhere. */
juce::int64 seekTarget (juce::InputStream& stream, juce::int64 position, juce::int64 offset, int whence)
{
    return offsetFrom (whence == SEEK_CUR ? position : whence == SEEK_END ? stream.getTotalLength() : 0, offset);
}

// The library keeps the error of a failed open in one global; opens are rare and never on the audio thread.
std::mutex sndfileOpenLock;

/** What the library reads: the stream from where its container starts, past any ID3v2 tags (the
    library skips those itself only when it opens a file by name). */
struct SndfileSource
{
    juce::InputStream& stream;
    juce::int64 start;
};

SndfileSource& sourceOf (void* user) { return *static_cast<SndfileSource*> (user); }

sf_count_t sfLength (void* user) { return sourceOf (user).stream.getTotalLength() - sourceOf (user).start; }
sf_count_t sfTell (void* user) { return sourceOf (user).stream.getPosition() - sourceOf (user).start; }
sf_count_t sfWrite (const void*, sf_count_t, void*) { return 0; }

sf_count_t sfSeek (sf_count_t offset, int whence, void* user)
{
    auto& source = sourceOf (user);
    const auto target = whence == SEEK_SET ? offsetFrom (source.start, offset)
                                           : seekTarget (source.stream, source.stream.getPosition(), offset, whence);

    if (target < source.start)
        return -1;

    source.stream.setPosition (target);
    return source.stream.getPosition() - source.start;
}

sf_count_t sfRead (void* destination, sf_count_t count, void* user)
{
    return sourceOf (user).stream.read (destination, (int) juce::jlimit ((sf_count_t) 0, (sf_count_t) 0x7fffffff, count));
}

SF_VIRTUAL_IO sfCallbacks { sfLength, sfSeek, sfRead, sfWrite, sfTell };

/** Where one of these containers starts in the stream, after any ID3v2 tags; none if it holds
    another. Nothing else reaches the library's parsers: some, such as its Ogg reader, leak on
    damaged headers. */
std::optional<juce::int64> containerStart (juce::InputStream& stream, std::initializer_list<int> containers)
{
    stream.setPosition (0);
    juce::uint8 head[10];

    for (int tag = 0; tag < 16; ++tag)
    {
        const auto at = stream.getPosition();

        if (stream.read (head, 10) != 10)
            return std::nullopt;

        if (std::memcmp (head, "ID3", 3) != 0)
        {
            stream.setPosition (at);
            break;
        }

        const auto size = (juce::int64) ((head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f));
        stream.setPosition (at + 10 + size);
    }

    const auto start = stream.getPosition();
    char magic[4];

    if (stream.read (magic, 4) != 4)
        return std::nullopt;

    const auto is = [&] (const char* m) { return std::memcmp (magic, m, 4) == 0; };

    for (auto container : containers)
    {
        const bool matches = container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX ? is ("RIFF") || is ("RIFX")
                           : container == SF_FORMAT_RF64 ? is ("RF64") || is ("BW64")
                           : container == SF_FORMAT_AIFF ? is ("FORM")
                           : container == SF_FORMAT_FLAC && is ("fLaC");

        if (matches)
            return start;
    }

    return std::nullopt;
}

class SndfileDecoder final : public Decoder
{
public:
    SndfileDecoder (juce::InputStream& stream, const FormatDescription& description)
    {
        const auto start = containerStart (stream, description.containers);

        if (! start.has_value())
            return;

        source = std::make_unique<SndfileSource> (SndfileSource { stream, *start });
        SF_INFO info {};
        {
            const std::lock_guard<std::mutex> lock (sndfileOpenLock);
            stream.setPosition (*start);
            handle = sf_open_virtual (&sfCallbacks, SFM_READ, &info, source.get());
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
    std::unique_ptr<SndfileSource> source;   // the library keeps its address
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
    const auto target = seekTarget (*stream, stream->getPosition(), offset, whence);
    return target >= 0 && stream->setPosition (target) ? 0 : -1;
}

long ovTell (void* user) { return (long) static_cast<juce::InputStream*> (user)->getPosition(); }

/** Where the first Ogg capture pattern ("OggS") lies from `from` on, within `within` bytes; -1 if
    none. A stretch that cannot be read counts as holding one at `from`. */
juce::int64 nextCapture (juce::InputStream& stream, juce::int64 from, juce::int64 within)
{
    constexpr int chunk = 1 << 16;
    juce::HeapBlock<char> bytes ((size_t) chunk + 3);

    for (juce::int64 at = from; at < from + within;)
    {
        if (! stream.setPosition (at))
            return from;

        const auto got = stream.read (bytes, (int) juce::jmin ((juce::int64) chunk + 3, from + within - at));

        if (got < 4)
            return -1;

        for (int i = 0; i + 4 <= got; ++i)
            if (std::memcmp (bytes + i, "OggS", 4) == 0)
                return at + i;

        at += got - 3;
    }

    return -1;
}

/** Whether an Ogg file's pages are what the decoder's seek relies on: each page whole, where the
    last one ended, its checksum right; one stream at a time, its pages numbered in order; and
    granule positions that only grow, by no more than the packets ending on the page can hold.
    The seek bisects on these, and on a file that breaks them it can corrupt memory. Bytes before
    the first page (the decoder looks that far for it) or after the last stream has ended, with
    no page start among them, are a tagger's and never read as pages. */
bool oggPagesHold (juce::InputStream& stream)
{
    static const auto crcTable = []
    {
        std::array<juce::uint32, 256> table {};

        for (juce::uint32 i = 0; i < 256; ++i)
        {
            auto crc = i << 24;

            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;

            table[i] = crc;
        }

        return table;
    }();

    constexpr juce::int64 framesPerPacket = 4096;             // half the largest Vorbis block
    constexpr juce::int64 largestGranule = (juce::int64) 1 << 62;   // sums of these stay in range

    const auto littleEndian = [] (const juce::uint8* bytes, int count)
    {
        juce::uint64 value = 0;

        for (int i = count; --i >= 0;)
            value = (value << 8) | bytes[i];

        return value;
    };

    std::vector<juce::uint8> page (27 + 255 + 255 * 255);
    bool inStream = false;
    int streams = 0;
    juce::uint32 serial = 0, sequence = 0;
    juce::int64 granule = 0;
    constexpr juce::int64 firstPageWithin = 1 << 16;   // as far as the decoder looks for it

    if (const auto first = nextCapture (stream, 0, firstPageWithin); first < 0 || ! stream.setPosition (first))
        return false;

    for (;;)
    {
        const auto pageStart = stream.getPosition();
        const auto head = stream.read (page.data(), 27);

        if (head == 0 && stream.isExhausted())
            return streams > 0;

        if (head != 27 || std::memcmp (page.data(), "OggS", 4) != 0)
            return streams > 0 && ! inStream && nextCapture (stream, pageStart, stream.getTotalLength() - pageStart) < 0;

        if (page[4] != 0 || (page[5] & ~7) != 0)
            return false;

        const int segments = page[26];
        int body = 0, packetsEnded = 0;

        if (stream.read (page.data() + 27, segments) != segments)
            return false;

        for (int i = 0; i < segments; ++i)
        {
            body += page[(size_t) (27 + i)];
            packetsEnded += page[(size_t) (27 + i)] < 255 ? 1 : 0;
        }

        if (stream.read (page.data() + 27 + segments, body) != body)
            return false;

        const auto checksum = (juce::uint32) littleEndian (page.data() + 22, 4);
        std::memset (page.data() + 22, 0, 4);
        juce::uint32 crc = 0;

        for (int i = 0; i < 27 + segments + body; ++i)
            crc = (crc << 8) ^ crcTable[((crc >> 24) ^ page[(size_t) i]) & 0xff];

        const auto pageSerial = (juce::uint32) littleEndian (page.data() + 14, 4);
        const auto pageSequence = (juce::uint32) littleEndian (page.data() + 18, 4);
        const auto pageGranule = (juce::int64) littleEndian (page.data() + 6, 8);
        const bool continued = (page[5] & 1) != 0, first = (page[5] & 2) != 0, last = (page[5] & 4) != 0;

        if (crc != checksum)
            return false;

        if (first)
        {
            // Chained streams follow one another; streams interleaved in one stretch are not seekable here.
            if (inStream || continued)
                return false;

            ++streams;
            serial = pageSerial;
            granule = 0;
        }
        else if (! inStream || pageSerial != serial || pageSequence != sequence)
        {
            return false;
        }

        sequence = pageSequence + 1;

        if (packetsEnded == 0)
        {
            if (pageGranule != -1 && pageGranule != granule)
                return false;
        }
        else
        {
            // A stream may begin at any position, and grows from there.
            if (pageGranule < granule || pageGranule > largestGranule
                || (granule > 0 && pageGranule - granule > framesPerPacket * packetsEnded))
                return false;

            granule = pageGranule;
        }

        inStream = ! last;
    }
}

class VorbisDecoder final : public Decoder
{
public:
    /** Unless `seeks`, the decoder never seeks to a frame: it reads from the start only. (Opened
        on a stream it cannot seek in, it would lose what follows damage, unlike a file read from
        the start.) */
    VorbisDecoder (juce::InputStream& stream, bool seeks) : seeksToFrames (seeks)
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
        rate = first->rate;
        sampleRate = (int) juce::jlimit (0L, 0x7fffffffL, first->rate);
        frames = juce::jmax ((ogg_int64_t) 0, ov_pcm_total (&file, -1));

        // Opened on some chains, the decoder stands at the start of the second link.
        if (seeksToFrames && ov_streams (&file) > 1)
            ov_pcm_seek (&file, 0);
    }

    ~VorbisDecoder() override
    {
        if (isOpen)
            ov_clear (&file);
    }

    bool opened() const noexcept { return isOpen; }

    bool seek (juce::int64 frame) override { return seeksToFrames && ov_pcm_seek (&file, frame) == 0; }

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

            if (got <= 0 || info == nullptr || info->channels != channels || info->rate != rate)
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
    long rate = 0;
    bool seeksToFrames = true, isOpen = false;
};

//==============================================================================
/** The stream as the MP3 decoder reads it: through a buffer of its own, since a scan over the
    frames reads a few bytes at a time, and placed afresh on every refill, since another decoder
    may have moved the same stream in between. */
class BufferedStream final
{
public:
    explicit BufferedStream (juce::InputStream& source) : stream (source) {}

    juce::int64 read (char* destination, size_t bytes)
    {
        size_t done = 0;

        while (done < bytes)
        {
            if (position >= bufferStart && position < bufferStart + buffered)
            {
                const auto part = juce::jmin (bytes - done, (size_t) (bufferStart + buffered - position));
                std::memcpy (destination + done, buffer.get() + (position - bufferStart), part);
                position += (juce::int64) part;
                done += part;
                continue;
            }

            if (! stream.setPosition (position))
                break;

            const auto got = stream.read (buffer.get(), bufferBytes);

            if (got <= 0)
                break;

            bufferStart = position;
            buffered = got;
        }

        return (juce::int64) done;
    }

    juce::int64 seek (juce::int64 offset, int whence)
    {
        const auto target = seekTarget (stream, position, offset, whence);

        if (target < 0)
            return -1;

        position = target;
        return position;
    }

private:
    static constexpr int bufferBytes = 1 << 16;

    juce::InputStream& stream;
    juce::HeapBlock<char> buffer { (size_t) bufferBytes };
    juce::int64 bufferStart = 0, position = 0;
    int buffered = 0;

    JUCE_DECLARE_NON_COPYABLE (BufferedStream)
};

mpg123_ssize_t mpgRead (void* user, void* destination, size_t bytes)
{
    return (mpg123_ssize_t) static_cast<BufferedStream*> (user)->read (static_cast<char*> (destination), bytes);
}

off_t mpgSeek (void* user, off_t offset, int whence)
{
    return (off_t) static_cast<BufferedStream*> (user)->seek (offset, whence);
}

class Mpg123Decoder final : public Decoder
{
public:
    /** A file already scanned is not scanned again: its index and length are `known`. */
    Mpg123Decoder (juce::InputStream& stream, const WholeFile& known) : source (stream)
    {
        int error = MPG123_OK;
        handle = mpg123_new (nullptr, &error);

        if (handle == nullptr)
            return;

        // Float samples at the stream's own rate, never resampled; gapless, so the encoder's delay
        // and padding are trimmed; and quiet, since a damaged file would fill the player's output.
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates (&rates, &rateCount);
        mpg123_format_none (handle);

        for (size_t i = 0; i < rateCount; ++i)
            mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        mpg123_param (handle, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_SKIP_ID3V2, 0.0);

        long rate = 0;
        int encoding = 0;

        if (mpg123_replace_reader_handle (handle, mpgRead, mpgSeek, nullptr) != MPG123_OK
            || mpg123_open_handle (handle, &source) != MPG123_OK
            || mpg123_getformat (handle, &rate, &decodedChannels, &encoding) != MPG123_OK
            || encoding != MPG123_ENC_FLOAT_32 || ! isLayout (decodedChannels))
            return;

        // Once the stream has begun, the decoder looks past damage of any length for the frames
        // after it, instead of ending the track there.
        mpg123_param (handle, MPG123_RESYNC_LIMIT, -1, 0.0);

        // One pass over the frames counts them exactly (a header's count may be an estimate, or
        // promise more than follows) and indexes them, so that a seek far in lands at once.
        if (known.mp3Scanned)
        {
            if (! known.mp3Offsets.empty())
                mpg123_set_index (handle, const_cast<off_t*> (known.mp3Offsets.data()), known.mp3Step, known.mp3Offsets.size());

            frames = known.length;
        }
        else
        {
            mpg123_scan (handle);
            frames = juce::jmax ((off_t) 0, mpg123_length (handle));
        }

        channels = decodedChannels;
        sampleRate = (int) juce::jlimit (0L, 0x7fffffffL, rate);
        bits = 32;
        isOpen = mpg123_seek (handle, 0, SEEK_SET) == 0;
    }

    ~Mpg123Decoder() override
    {
        if (handle != nullptr)
            mpg123_delete (handle);
    }

    bool opened() const noexcept { return isOpen; }

    /** Keeps the decoder's index of the frames it scanned in `whole`. */
    void keepScanIn (WholeFile& whole) const
    {
        off_t* offsets = nullptr;
        off_t step = 0;
        size_t fill = 0;
        whole.mp3Scanned = true;

        if (mpg123_index (handle, &offsets, &step, &fill) == MPG123_OK && offsets != nullptr)
        {
            whole.mp3Offsets.assign (offsets, offsets + fill);
            whole.mp3Step = step;
        }
    }

    bool seek (juce::int64 frame) override { return mpg123_seek (handle, (off_t) frame, SEEK_SET) == frame; }

    int read (float* destination, int count) override
    {
        int done = 0;

        for (int idle = 0; done < count && idle < maxIdleReads;)
        {
            // A stream whose frames change from mono to stereo or back reads in the layout it began with.
            const bool direct = decodedChannels == channels;
            auto* target = direct ? destination + done * channels : scratch.get();
            const int wanted = direct ? count - done : juce::jmin (count - done, scratchFrames);
            size_t bytes = 0;
            const auto result = mpg123_read (handle, target, (size_t) (wanted * decodedChannels) * sizeof (float), &bytes);
            const int got = (int) (bytes / (sizeof (float) * (size_t) decodedChannels));

            if (! direct)
                remix (destination + done * channels, got);

            done += got;
            idle = got > 0 ? 0 : idle + 1;

            if (result == MPG123_NEW_FORMAT)
            {
                long rate = 0;
                int encoding = 0;

                if (mpg123_getformat (handle, &rate, &decodedChannels, &encoding) != MPG123_OK
                    || encoding != MPG123_ENC_FLOAT_32 || ! isLayout (decodedChannels))
                    break;
            }
            else if (result != MPG123_OK)
            {
                break;
            }
        }

        return done;
    }

private:
    static constexpr int scratchFrames = 1152;
    static constexpr int maxIdleReads = 64;

    static bool isLayout (int count) noexcept { return count == 1 || count == 2; }

    void remix (float* destination, int count) const noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            if (channels == 1)
                destination[i] = 0.5f * (scratch[2 * i] + scratch[2 * i + 1]);
            else
                destination[2 * i] = destination[2 * i + 1] = scratch[i];
        }
    }

    BufferedStream source;
    mpg123_handle* handle = nullptr;
    juce::HeapBlock<float> scratch { (size_t) (2 * scratchFrames) };
    int decodedChannels = 0;
    bool isOpen = false;

    // The decoder holds the address of `source`.
    JUCE_DECLARE_NON_COPYABLE (Mpg123Decoder)
};

std::unique_ptr<Decoder> openDecoder (juce::InputStream& stream, const FormatDescription& description, const WholeFile& whole)
{
    const auto usable = [] (auto decoder) -> std::unique_ptr<Decoder>
    {
        return decoder->opened() && decoder->isUsable() ? std::move (decoder) : nullptr;
    };

    if (description.library == Library::vorbisfile)
        return usable (std::make_unique<VorbisDecoder> (stream, ! whole.forwardOnly));

    if (description.library == Library::mpg123)
        return usable (std::make_unique<Mpg123Decoder> (stream, whole));

    return usable (std::make_unique<SndfileDecoder> (stream, description));
}

//==============================================================================
/** Reads on from `at`, where the decoder stands, towards `until` through `chunk`, which holds
    `chunkFrames` frames; returns where it stopped: `until`, or the first frame that did not come. */
juce::int64 readOn (Decoder& decoder, juce::int64 at, juce::int64 until, float* chunk, int chunkFrames,
                   const std::atomic<bool>* cancelled = nullptr)
{
    while (at < until && (cancelled == nullptr || ! cancelled->load (std::memory_order_relaxed)))
    {
        const auto got = decoder.read (chunk, (int) juce::jmin ((juce::int64) chunkFrames, until - at));

        if (got <= 0)
            break;

        at += got;
    }

    return at;
}

juce::int64 readOn (Decoder& decoder, juce::int64 at, juce::int64 until)
{
    constexpr juce::int64 chunkFrames = 4096;
    std::vector<float> chunk ((size_t) (decoder.channels * juce::jlimit ((juce::int64) 0, chunkFrames, until - at)));
    return readOn (decoder, at, until, chunk.data(), (int) (chunk.size() / (size_t) juce::jmax (1, decoder.channels)));
}

/** Reads through one decoder. Whatever the decoder cannot deliver, and every sample that is not
    a finite number, reads as 0, so a damaged file plays as silence where it is damaged. */
class DecoderReader final : public juce::AudioFormatReader,
                            public InterruptibleReader
{
public:
    DecoderReader (juce::InputStream* stream, const FormatDescription& formatDescription,
                   std::unique_ptr<Decoder> openDecoder, std::shared_ptr<const WholeFile> wholeFile)
        : juce::AudioFormatReader (stream, formatDescription.name), description (formatDescription),
          whole (std::move (wholeFile)), decoder (std::move (openDecoder))
    {
        sampleRate = decoder->sampleRate;
        numChannels = (unsigned int) decoder->channels;
        lengthInSamples = decoder->frames;
        bitsPerSample = decoder->bits;
        usesFloatingPointData = true;
        interleaved.allocate ((size_t) (framesPerChunk * decoder->channels), true);
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Past the end reads as silence. (The framework's own clearing takes what is left as an
        // int, which a start 2^31 frames past the end turns into a count larger than the buffer.)
        const auto available = startSampleInFile >= 0 && startSampleInFile < lengthInSamples ? lengthInSamples - startSampleInFile : 0;

        if (available < numSamples)
        {
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (destChannels[ch] != nullptr)
                    juce::zeromem (destChannels[ch] + startOffsetInDestBuffer + available, sizeof (float) * (size_t) (numSamples - available));

            numSamples = (int) available;
        }

        int resumes = 0;

        for (int done = 0; done < numSamples;)
        {
            if (cancelled.load (std::memory_order_relaxed))
            {
                for (int ch = 0; ch < numDestChannels; ++ch)
                    if (destChannels[ch] != nullptr)
                        juce::zeromem (destChannels[ch] + startOffsetInDestBuffer + done, sizeof (float) * (size_t) (numSamples - done));

                break;
            }

            const auto at = startSampleInFile + done;
            const int wanted = juce::jmin (framesPerChunk, numSamples - done);
            int got = 0;

            if (position == at || (resumes++ < maxResumesPerRead && resumeAt (at)))
            {
                got = decoder->read (interleaved, wanted);
                copyOut (destChannels, numDestChannels, startOffsetInDestBuffer + done, got);
                decoderAt = at + got;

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

    void setReadsCancelled (bool on) noexcept override { cancelled.store (on, std::memory_order_relaxed); }

private:
    static constexpr int framesPerChunk = 1024;

    // Each resume may open the file afresh; past this many in one read the rest of it is silence.
    static constexpr int maxResumesPerRead = 16;

    /** Whether the next read starts at `frame`. A decoder that met damage may refuse to seek again,
        or seek and then deliver nothing, so a fresh one is opened on the same stream instead. */
    bool resumeAt (juce::int64 frame)
    {
        if (whole->forwardOnly)
            return decodeForwardTo (frame);

        if (decoderFailed || ! decoder->seek (frame))
        {
            auto fresh = openDecoder (*input, description, *whole);

            // The file may have changed under us: only a decoder of the same layout fits the buffers.
            if (fresh == nullptr || fresh->channels != (int) numChannels || ! fresh->seek (frame))
                return false;

            decoder = std::move (fresh);
            decoderFailed = false;
        }

        position = frame;
        return true;
    }

    /** The decoder reads its way to `frame`, from its start again if it has passed it. Where it
        stops short, it has nothing more to give: its length is where a decoder from the start stops. */
    bool decodeForwardTo (juce::int64 frame)
    {
        if (frame < decoderAt)
        {
            auto fresh = openDecoder (*input, description, *whole);

            if (fresh == nullptr || fresh->channels != (int) numChannels)
                return false;

            decoder = std::move (fresh);
            decoderAt = 0;
        }

        // Stopped short (by the end or a cancel), the decoder stands where it stopped, not at `position`.
        position = -1;
        decoderAt = readOn (*decoder, decoderAt, frame, interleaved, framesPerChunk, &cancelled);

        if (decoderAt < frame)
            return false;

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
    std::shared_ptr<const WholeFile> whole;
    std::unique_ptr<Decoder> decoder;
    juce::HeapBlock<float> interleaved;
    juce::int64 position = 0, decoderAt = 0;
    bool decoderFailed = false;
    std::atomic<bool> cancelled { false };   // raised by the owner's thread while the reading thread reads

    JUCE_DECLARE_NON_COPYABLE (DecoderReader)
};

/** No codec read here makes more frames than this from one byte of its file (a FLAC frame of a
    constant runs to 65535 frames in about ten bytes; a Vorbis packet gives at most 4096). */
constexpr juce::int64 maxFramesPerByte = 8192;

/** The most frames the stream's bytes could hold, if its decoder claims more. */
std::optional<juce::int64> mostItsBytesHold (juce::InputStream& stream, juce::int64 frames)
{
    const auto bytes = stream.getTotalLength();

    if (bytes < 0 || frames / maxFramesPerByte <= bytes)
        return std::nullopt;

    return bytes * maxFramesPerByte;
}

/** The length a compressed stream really has: the header's count when its last frame decodes,
    else the end of what decodes. A count that is an estimate lies a little past the end, so the
    search looks back from it in growing steps, halves what is left, and reads the last stretch
    through. Each probe opens afresh, because a decoder that failed a seek may refuse to seek again.
    None where the seeks cannot be trusted: not even the start can be sought, or frames come from
    where a seek found none. */
std::optional<juce::int64> deliveredLength (juce::InputStream& stream, const FormatDescription& description,
                                            const WholeFile& whole, juce::int64 claimed)
{
    constexpr juce::int64 readThroughFrames = 1 << 16;

    const auto delivers = [&] (juce::int64 position)
    {
        auto probe = openDecoder (stream, description, whole);
        return probe != nullptr && probe->seek (position) && readOn (*probe, position, position + 1) > position;
    };

    if (claimed <= 0 || delivers (claimed - 1))
        return juce::jmax ((juce::int64) 0, claimed);

    juce::int64 good = -1, bad = claimed - 1;

    // The step stops growing once it reaches the start: an unknown length is claimed as the largest count.
    for (juce::int64 step = readThroughFrames; good < 0; step = step >= bad - step ? bad : step * 2)
    {
        const auto at = juce::jmax ((juce::int64) 0, bad - step);

        if (delivers (at))
            good = at;
        else if (at == 0)
            return std::nullopt;
        else
            bad = at;
    }

    while (bad - good > readThroughFrames)
    {
        const auto middle = good + (bad - good) / 2;
        (delivers (middle) ? good : bad) = middle;
    }

    // Up to the first frame that does not come; one past where a probe found none means the probes were wrong.
    juce::int64 end = good + 1;

    if (auto probe = openDecoder (stream, description, whole); probe != nullptr && probe->seek (good))
        end = juce::jmax (end, readOn (*probe, good, bad + 1));

    if (end > bad)
        return std::nullopt;

    return end;
}

/** How many frames a fresh decoder delivers, read from the start to where it stops, or to the
    most the bytes could hold. */
juce::int64 framesDecodedThrough (juce::InputStream& stream, const FormatDescription& description, const WholeFile& whole)
{
    const auto bytes = stream.getTotalLength();
    const auto most = bytes >= 0 && bytes < std::numeric_limits<juce::int64>::max() / maxFramesPerByte ? bytes * maxFramesPerByte
                                                                                                         : std::numeric_limits<juce::int64>::max();
    auto decoder = openDecoder (stream, description, whole);
    return decoder != nullptr ? readOn (*decoder, 0, most) : 0;
}

/** Whether the decoder's count holds: the frames up to its end come. */
bool deliversItsLastFrame (Decoder& decoder, juce::int64 stretch)
{
    const auto from = juce::jmax ((juce::int64) 0, decoder.frames - stretch);
    return decoder.frames == 0 || (decoder.seek (from) && readOn (decoder, from, decoder.frames) == decoder.frames);
}

/** Reads a compressed file through as far as its length needs: whether its pages hold, its
    frames' index, and its length. None if no decoder opens it. */
std::shared_ptr<const WholeFile> measure (juce::InputStream& stream, const FormatDescription& description)
{
    auto whole = std::make_shared<WholeFile>();

    if (description.library == Library::vorbisfile)
        whole->forwardOnly = ! oggPagesHold (stream);

    auto decoder = openDecoder (stream, description, *whole);

    if (decoder == nullptr)
        return nullptr;

    if (auto* mp3 = dynamic_cast<Mpg123Decoder*> (decoder.get()))
        mp3->keepScanIn (*whole);

    // A count the bytes cannot hold is an unknown length (a FLAC written to a pipe), whose
    // frames still carry their places, so the end is searched for; or Ogg granule positions that
    // leap, which the decoder's places follow, so only a decode counts.
    std::optional<juce::int64> length = decoder->frames;

    if (whole->forwardOnly)
        length.reset();
    else if (const auto most = mostItsBytesHold (stream, decoder->frames))
        length = description.library == Library::vorbisfile ? std::nullopt : deliveredLength (stream, description, *whole, *most);
    else if (! deliversItsLastFrame (*decoder, description.endStretch))
        length = deliveredLength (stream, description, *whole, decoder->frames);

    decoder.reset();

    // Where seeks cannot be trusted, or nothing was found though frames may decode, the length
    // is what decodes from the start, and every place in the file is found the same way.
    if (! length.has_value() || *length == 0)
    {
        whole->length = framesDecodedThrough (stream, description, *whole);
        whole->forwardOnly = whole->forwardOnly || whole->length > 0;
    }
    else
    {
        whole->length = *length;
    }

    return whole;
}

/** What was found from reading each compressed file through once, kept by its path, size,
    modification time, identity and the bytes at its two ends, so that the file's other readers
    (its row, the deck, the waveform's, the analysis) need not read it through again. Readers are
    made on the message thread, the playlist's and the waveform's workers and the analysis
    threads, all through this one lock; a reader that asks for a file another thread is reading
    through waits for what that finds. The most recently used files are kept. */
class WholeFileCache final
{
public:
    struct Key
    {
        std::string path;
        std::uintmax_t size = 0;
        std::int64_t modified = 0;
        juce::uint64 identity = 0;
        juce::uint64 ends = 0;
        const FormatDescription* format = nullptr;

        bool operator== (const Key& other) const
        {
            return path == other.path && size == other.size && modified == other.modified && identity == other.identity
                && ends == other.ends && format == other.format;
        }
    };

    /** What `measure` finds for the file, found once: kept from before, or waited for while
        another thread measures the same file. */
    template <typename Measure>
    std::shared_ptr<const WholeFile> obtain (const Key& key, Measure&& measure)
    {
        std::unique_lock<std::mutex> lock (mutex);

        for (;;)
        {
            if (auto known = find (key))
                return known;

            if (std::find (measuring.begin(), measuring.end(), key) == measuring.end())
                break;

            measured.wait (lock);
        }

        measuring.push_back (key);
        lock.unlock();

        struct Done
        {
            WholeFileCache& cache;
            const Key& key;
            std::shared_ptr<const WholeFile> whole;

            ~Done()
            {
                {
                    const std::lock_guard<std::mutex> relock (cache.mutex);
                    cache.measuring.erase (std::find (cache.measuring.begin(), cache.measuring.end(), key));

                    if (whole != nullptr)
                        cache.keep (key, whole);
                }

                cache.measured.notify_all();
            }
        } done { *this, key, nullptr };

        done.whole = measure();
        return done.whole;
    }

private:
    // An entry holds an MP3's index of at most a few thousand offsets.
    static constexpr size_t capacity = 256;

    // Under the lock.
    std::shared_ptr<const WholeFile> find (const Key& key)
    {
        for (auto entry = entries.begin(); entry != entries.end(); ++entry)
        {
            if (entry->first == key)
            {
                entries.splice (entries.begin(), entries, entry);
                return entries.front().second;
            }
        }

        return nullptr;
    }

    // Under the lock.
    void keep (const Key& key, std::shared_ptr<const WholeFile> whole)
    {
        entries.remove_if ([&] (const auto& entry) { return entry.first == key; });
        entries.emplace_front (key, std::move (whole));

        if (entries.size() > capacity)
            entries.pop_back();
    }

    std::mutex mutex;
    std::condition_variable measured;
    std::list<std::pair<Key, std::shared_ptr<const WholeFile>>> entries;   // the most recently used first
    std::vector<Key> measuring;
};

WholeFileCache& wholeFileCache()
{
    static WholeFileCache cache;
    return cache;
}

/** A hash of the stream's first and last bytes: a file written again keeps its size and time
    where its filesystem counts time coarsely or the writer gives the old time back. */
juce::uint64 endsOf (juce::InputStream& stream)
{
    constexpr int stretch = 1 << 14;
    juce::HeapBlock<juce::uint8> bytes ((size_t) stretch);
    juce::uint64 hash = 14695981039346656037ull;

    for (const auto from : { (juce::int64) 0, juce::jmax ((juce::int64) 0, stream.getTotalLength() - stretch) })
    {
        stream.setPosition (from);
        const auto got = stream.read (bytes, stretch);

        for (int i = 0; i < got; ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ull;
    }

    return hash;
}

/** The file a stream reads, by its path, size, modification time to the nanosecond where the
    system keeps it, its identity on its volume and the bytes at its ends; none for a stream that
    is not a file's. */
std::optional<WholeFileCache::Key> keyOf (juce::InputStream& stream, const FormatDescription& description)
{
    const auto* fileStream = dynamic_cast<juce::FileInputStream*> (&stream);

    if (fileStream == nullptr)
        return std::nullopt;

    const auto& file = fileStream->getFile();
    const auto name = file.getFullPathName();
    const auto path = std::filesystem::u8path (name.toRawUTF8());
    std::error_code sizeError, timeError;
    const auto size = std::filesystem::file_size (path, sizeError);
    const auto modified = std::filesystem::last_write_time (path, timeError);

    if (sizeError || timeError || (juce::int64) size != stream.getTotalLength())
        return std::nullopt;

    return WholeFileCache::Key { name.toStdString(), size, (std::int64_t) modified.time_since_epoch().count(),
                                 file.getFileIdentifier(), endsOf (stream), &description };
}

/** What reading the compressed file through once found: from the cache when another reader of
    the same file found it already, or is finding it now. */
std::shared_ptr<const WholeFile> wholeFileOf (juce::InputStream& stream, const FormatDescription& description)
{
    const auto key = keyOf (stream, description);

    if (! key.has_value())
        return measure (stream, description);

    return wholeFileCache().obtain (*key, [&] { return measure (stream, description); });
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
        std::shared_ptr<const WholeFile> whole;
        std::unique_ptr<Decoder> decoder;

        if (stream != nullptr)
            whole = description.compressed ? wholeFileOf (*stream, description) : std::make_shared<const WholeFile>();

        if (whole != nullptr)
            decoder = openDecoder (*stream, description, *whole);

        if (decoder == nullptr)
        {
            if (! deleteStreamIfOpeningFails)
                owned.release();

            return nullptr;
        }

        if (description.compressed)
            decoder->frames = whole->length;

        return new DecoderReader (owned.release(), description, std::move (decoder), std::move (whole));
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
