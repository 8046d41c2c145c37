#include "deck/DeckAudioFormats.h"
#include "deck/DeckTestRig.h"
#include "deck/ReadAheadBufferSource.h"
#include "deck/TrackInfo.h"
#include "deck/WaveformThumbnailLoader.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
using namespace Quorvin;
using QuorvinTest::DeckRig;
using QuorvinTest::pumpMessages;
using QuorvinTest::pumpUntil;

// The deck's formats, owned by the test (a static one would outlive the framework's leak checks).
struct DeckFormats : juce::AudioFormatManager
{
    DeckFormats() { registerDeckAudioFormats (*this); }
};

bool haveTools()
{
    return juce::File ("/usr/bin/sox").existsAsFile() && juce::File ("/usr/bin/ffmpeg").existsAsFile();
}

// Runs a tool directly (no shell) and reports whether it made a non-empty file.
bool makes (const juce::StringArray& arguments, const juce::File& output)
{
    juce::ChildProcess process;

    if (! process.start (arguments, 0))
        return false;

    process.waitForProcessToFinish (60000);
    return output.getSize() > 0;
}

juce::File soxTone (const juce::File& folder, const juce::String& name, const juce::StringArray& options, double seconds)
{
    const auto file = folder.getChildFile (name);
    juce::StringArray arguments { "/usr/bin/sox", "-n" };
    arguments.addArray (options);
    arguments.addArray ({ file.getFullPathName(), "synth", juce::String (seconds), "sine", "440", "vol", "0.5" });
    EXPECT_TRUE (makes (arguments, file)) << name;
    return file;
}

// How many frames ffmpeg decodes from a file: the reference for where its samples end.
juce::int64 framesFfmpegDecodes (const juce::File& file, int channels)
{
    const auto raw = file.getSiblingFile (file.getFileName() + ".raw");
    const juce::StringArray arguments { "/usr/bin/ffmpeg", "-nostdin", "-loglevel", "quiet", "-y", "-i", file.getFullPathName(),
                                        "-f", "f32le", "-acodec", "pcm_f32le", raw.getFullPathName() };
    EXPECT_TRUE (makes (arguments, raw)) << file.getFileName();
    return raw.getSize() / (4 * channels);
}

// An MP3 of a 440 Hz sine made by ffmpeg's LAME encoder with the given options.
bool lameSine (const juce::File& file, double seconds, int channels, const juce::StringArray& options)
{
    juce::StringArray arguments { "/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=44100:duration=" + juce::String (seconds),
                                  "-ac", juce::String (channels), "-c:a", "libmp3lame" };
    arguments.addArray (options);
    arguments.add (file.getFullPathName());
    return makes (arguments, file);
}

// Marks the first MP3 frame header from `from` on as 48000 Hz instead of 44100 Hz, which the
// decoder takes for a change of format; returns whether there was one.
bool damageFrameHeader (juce::MemoryBlock& bytes, size_t from)
{
    auto* raw = static_cast<juce::uint8*> (bytes.getData());
    size_t at = from;

    while (at + 3 < bytes.getSize() && ! (raw[at] == 0xff && (raw[at + 1] & 0xfe) == 0xfa && (raw[at + 2] & 0x0c) == 0))
        ++at;

    if (at + 3 >= bytes.getSize())
        return false;

    raw[at + 2] |= 0x04;
    return true;
}

juce::uint32 bitsOf (float value)
{
    juce::uint32 bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

// Whether reads after seeks across the file give what one read from its start gave there.
void expectSeeksLandWhereTheWholeReadDid (juce::AudioFormatManager& formats, const juce::File& file);

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

juce::File writeBytes (const juce::File& file, const void* data, size_t size)
{
    file.replaceWithData (data, size);
    return file;
}

std::unique_ptr<juce::AudioFormatReader> open (juce::AudioFormatManager& formats, const juce::File& file)
{
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> all ((int) reader.numChannels, (int) reader.lengthInSamples);
    EXPECT_TRUE (reader.read (&all, 0, all.getNumSamples(), 0, true, true));
    return all;
}

// Sends what the process writes to its standard error into a file while it lives.
class StandardErrorCapture
{
public:
    explicit StandardErrorCapture (const juce::File& file) : capture (file)
    {
        std::fflush (stderr);
        saved = ::dup (STDERR_FILENO);
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2 (fd, STDERR_FILENO);
        ::close (fd);
    }

    /** Ends the capture and returns what was written. */
    juce::String finish()
    {
        if (saved >= 0)
        {
            std::fflush (stderr);
            ::dup2 (saved, STDERR_FILENO);
            ::close (saved);
            saved = -1;
        }

        return capture.loadFileAsString();
    }

    ~StandardErrorCapture() { finish(); }

private:
    juce::File capture;
    int saved = -1;
};

// Every way the deck reads a file: the row's details, whole reads, a far seek and back, and the thumbnail.
void readAsTheDeckDoes (juce::AudioFormatManager& formats, const juce::File& file)
{
    TrackInfo::readFromFile (file, formats);
    auto reader = open (formats, file);

    if (reader == nullptr || reader->numChannels > 2)
        return;

    juce::AudioFormatReaderSource source (reader.get(), false);
    source.prepareToPlay (2048, 48000.0);
    juce::AudioBuffer<float> block (2, 2048);

    for (const auto start : { (juce::int64) 0, reader->lengthInSamples - 100, reader->lengthInSamples + 5000, (juce::int64) 10 })
    {
        source.setNextReadPosition (start);

        for (int i = 0; i < 4; ++i)
            source.getNextAudioBlock ({ &block, 0, 2048 });
    }

    source.releaseResources();

    juce::AudioThumbnailCache cache (2);
    juce::AudioThumbnail thumbnail (512, formats, cache);
    WaveformThumbnailLoader loader (thumbnail, cache);
    loader.start (open (formats, file), 1);
    pumpUntil ([&] { return thumbnail.isFullyLoaded(); }, 5000);
    loader.stop();
}
} // namespace

TEST (DeckAudioFormats, TheFrameworksFormatNamesAndExtensions)
{
    DeckFormats deck;
    juce::AudioFormatManager basic;
    basic.registerBasicFormats();

    ASSERT_EQ (deck.getNumKnownFormats(), basic.getNumKnownFormats());
    EXPECT_EQ (deck.getDefaultFormat()->getFormatName(), basic.getDefaultFormat()->getFormatName());

    for (int i = 0; i < basic.getNumKnownFormats(); ++i)
    {
        EXPECT_EQ (deck.getKnownFormat (i)->getFormatName(), basic.getKnownFormat (i)->getFormatName());
        EXPECT_EQ (deck.getKnownFormat (i)->getFileExtensions(), basic.getKnownFormat (i)->getFileExtensions());
    }

    EXPECT_EQ (deck.getWildcardForAllFormats(), basic.getWildcardForAllFormats());
}

// Each extension reads its own containers, also behind ID3v2 tags (read through our own stream,
// the library took a tag for the start of the file); the bytes of another format under that name
// are refused.
TEST (DeckAudioFormats, EachExtensionReadsItsOwnContainersOnly)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    const auto wav = soxTone (folder.get(), "t.wav", { "-r", "8000", "-c", "1" }, 0.5);
    const auto rf64 = folder.get().getChildFile ("t64.wav");
    ASSERT_TRUE (makes ({ "/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=8000:duration=0.5", "-rf64", "always", rf64.getFullPathName() }, rf64));
    const auto aiff = soxTone (folder.get(), "t.aiff", { "-r", "8000", "-c", "1" }, 0.5);
    const auto flac = soxTone (folder.get(), "t.flac", { "-r", "8000", "-c", "1" }, 0.5);
    const auto ogg = soxTone (folder.get(), "t.ogg", { "-r", "8000", "-c", "1" }, 0.5);

    // Two tags, as some taggers leave them.
    juce::MemoryBlock tags;

    for (int i = 0; i < 2; ++i)
    {
        const juce::uint8 header[] = { 'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20 };
        tags.append (header, sizeof (header));
        tags.ensureSize (tags.getSize() + 20, true);
    }

    const auto tagged = [&] (const juce::File& file, const char* name)
    {
        auto bytes = tags;
        const auto body = bytesOf (file);
        bytes.append (body.getData(), body.getSize());
        return writeBytes (folder.get().getChildFile (name), bytes.getData(), bytes.getSize());
    };

    const auto renamed = [&] (const juce::File& file, const char* name)
    {
        const auto bytes = bytesOf (file);
        return writeBytes (folder.get().getChildFile (name), bytes.getData(), bytes.getSize());
    };

    struct Case { juce::File file; bool opens; };
    const Case cases[] = { { wav, true }, { rf64, true }, { aiff, true }, { flac, true }, { ogg, true },
                           { tagged (wav, "tagged.wav"), true }, { tagged (flac, "tagged.flac"), true },
                           { renamed (ogg, "ogg.flac"), false }, { renamed (ogg, "ogg.wav"), false },
                           { renamed (flac, "flac.wav"), false }, { renamed (wav, "wav.aiff"), false },
                           { renamed (aiff, "aiff.flac"), false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        auto reader = open (formats, c.file);
        EXPECT_EQ (reader != nullptr, c.opens);

        if (reader != nullptr)
        {
            EXPECT_EQ (reader->lengthInSamples, 4000);
        }
    }
}

// A header may promise any length; the bytes that follow decide it.
TEST (DeckAudioFormats, APcmFileIsNoLongerThanItsBytes)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;

    struct Case { const char* name; const char* chunk; int headerBytesAfterChunk; };
    const Case cases[] = { { "cut.wav", "data", 8 }, { "cut.aiff", "SSND", 16 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = soxTone (folder.get(), juce::String ("whole-") + c.name, { "-r", "8000", "-c", "2", "-b", "16" }, 10.0);
        const auto bytes = bytesOf (whole);
        // The sample data follows the chunk's header; keep none, 0.5 s and 2 s of it.
        const auto* raw = static_cast<const char*> (bytes.getData());
        size_t chunkAt = 0;

        while (chunkAt + 4 < bytes.getSize() && std::memcmp (raw + chunkAt, c.chunk, 4) != 0)
            ++chunkAt;

        ASSERT_LT (chunkAt + 4, bytes.getSize());
        const auto samplesAt = chunkAt + (size_t) c.headerBytesAfterChunk;

        for (const juce::int64 keptFrames : { (juce::int64) 0, (juce::int64) 4000, (juce::int64) 16000 })
        {
            const auto cut = writeBytes (folder.get().getChildFile (juce::String (keptFrames) + c.name), raw, samplesAt + (size_t) keptFrames * 4);
            auto reader = open (formats, cut);
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->lengthInSamples, keptFrames);
            EXPECT_EQ (TrackInfo::readFromFile (cut, formats).durationText,
                       TrackInfo::formatDurationText (keptFrames, 8000.0));
        }
    }

    // The header alone, claiming 10 s: an empty track.
    const auto whole = soxTone (folder.get(), "tenseconds.wav", { "-r", "8000", "-c", "1", "-b", "16" }, 10.0);
    const auto headerOnly = writeBytes (folder.get().getChildFile ("header.wav"), bytesOf (whole).getData(), 44);
    ASSERT_EQ (headerOnly.getSize(), 44);
    auto reader = open (formats, headerOnly);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 0);
    EXPECT_EQ (TrackInfo::readFromFile (headerOnly, formats).durationText, "00:00:00");
}

// A compressed stream cut short: the track is as long as what decodes, and sounds to its end.
TEST (DeckAudioFormats, ACompressedFileThatEndsEarlyEndsWhereItsSamplesEnd)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;

    // The decoders may differ from ffmpeg by the part frame (or page) at the cut and, for MP3, by
    // the encoder delay one of them trims at the start.
    struct Case { const char* name; bool bySox; juce::int64 tolerance; };
    const Case cases[] = { { "cut.flac", true, 4096 }, { "cut.ogg", true, 4096 }, { "cut.mp3", false, 4 * 1152 } };
    constexpr double rate = 44100.0;
    constexpr double seconds = 12.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = folder.get().getChildFile (juce::String ("whole-") + c.name);

        if (c.bySox)
            soxTone (folder.get(), whole.getFileName(), { "-r", "44100", "-c", "1" }, seconds);
        else
            ASSERT_TRUE (lameSine (whole, seconds, 1, { "-b:a", "128k" }));

        const auto bytes = bytesOf (whole);
        const auto cut = writeBytes (folder.get().getChildFile (c.name), bytes.getData(), bytes.getSize() / 2);
        const auto expected = framesFfmpegDecodes (cut, 1);
        ASSERT_GT (expected, (juce::int64) (1.0 * rate));
        ASSERT_LT (expected, (juce::int64) (0.75 * seconds * rate));

        auto reader = open (formats, cut);
        ASSERT_NE (reader, nullptr);
        EXPECT_NEAR ((double) reader->lengthInSamples, (double) expected, (double) c.tolerance);
        EXPECT_EQ (TrackInfo::readFromFile (cut, formats).durationText,
                   TrackInfo::formatDurationText (reader->lengthInSamples, rate));

        // The tone goes on up to the end: no stretch of silence before it.
        juce::AudioBuffer<float> last (1, 4410);
        reader->read (&last, 0, last.getNumSamples(), reader->lengthInSamples - 2 * last.getNumSamples(), true, true);
        EXPECT_GT (last.getRMSLevel (0, 0, last.getNumSamples()), 0.05f);
    }
}

// A FLAC written to a pipe, as ffmpeg writes it: the encoder cannot go back to fill in the total,
// so the stream header says the length is unknown and no seek table follows.
juce::MemoryBlock pipedFlac (double seconds)
{
    juce::ChildProcess process;
    juce::MemoryBlock bytes;
    const juce::StringArray arguments { "/usr/bin/ffmpeg", "-nostdin", "-loglevel", "quiet", "-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=44100:duration=" + juce::String (seconds),
                                        "-ac", "2", "-c:a", "flac", "-f", "flac", "pipe:1" };

    if (process.start (arguments, juce::ChildProcess::wantStdOut))
    {
        char buffer[65536];

        for (int got; (got = process.readProcessOutput (buffer, (int) sizeof (buffer))) > 0;)
            bytes.append (buffer, (size_t) got);
    }

    return bytes;
}

// A FLAC may leave its length unknown (0 in the stream header), which the decoder reports as the
// largest count there is. The track is as long as it decodes, and damage on the way does not end
// it early: the frames after it still play.
TEST (DeckAudioFormats, AFlacOfUnknownLengthIsAsLongAsWhatDecodes)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;

    // A sox file with its total cleared: the total is the low 36 bits of bytes 13 to 17 of the
    // first metadata block's body.
    auto cleared = bytesOf (soxTone (folder.get(), "whole.flac", { "-r", "44100", "-c", "2" }, 2.0));
    auto* raw = static_cast<juce::uint8*> (cleared.getData());
    ASSERT_GT (cleared.getSize(), 42u);
    ASSERT_EQ (std::memcmp (raw, "fLaC", 4), 0);
    raw[8 + 13] &= 0xf0;
    std::memset (raw + 8 + 14, 0, 4);

    const auto piped = pipedFlac (60.0);
    ASSERT_GT (piped.getSize(), 100000u);
    auto damaged = piped;
    static_cast<juce::uint8*> (damaged.getData())[damaged.getSize() / 2] ^= 0x10;

    // ffmpeg drops the frame it cannot decode, where the deck plays silence.
    struct Case { const char* name; const juce::MemoryBlock& bytes; juce::int64 tolerance; };
    const Case cases[] = { { "cleared.flac", cleared, 0 }, { "piped.flac", piped, 0 }, { "damaged.flac", damaged, 2 * 4608 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeBytes (folder.get().getChildFile (c.name), c.bytes.getData(), c.bytes.getSize());
        auto reader = open (formats, file);
        ASSERT_NE (reader, nullptr);
        EXPECT_NEAR ((double) reader->lengthInSamples, (double) framesFfmpegDecodes (file, 2), (double) c.tolerance);
    }
}

// Ogg's page checksum: CRC-32 with polynomial 0x04c11db7, no reflection, over the page with its
// checksum field zeroed.
void resealOggPage (juce::uint8* page, size_t size)
{
    std::memset (page + 22, 0, 4);
    juce::uint32 crc = 0;

    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (juce::uint32) page[i] << 24;

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }

    for (int i = 0; i < 4; ++i)
        page[22 + i] = (juce::uint8) (crc >> (8 * i));
}

struct OggPage { size_t at, size; };

// The pages of an Ogg file, up to the first place that does not start one.
std::vector<OggPage> oggPagesOf (const juce::MemoryBlock& bytes)
{
    const auto* raw = static_cast<const juce::uint8*> (bytes.getData());
    std::vector<OggPage> pages;

    for (size_t at = 0; at + 27 <= bytes.getSize() && std::memcmp (raw + at, "OggS", 4) == 0;)
    {
        const size_t segments = raw[at + 26];
        size_t size = 27 + segments;

        for (size_t i = 0; i < segments && at + 27 + i < bytes.getSize(); ++i)
            size += raw[at + 27 + i];

        pages.push_back ({ at, size });
        at += size;
    }

    return pages;
}

juce::uint64 granuleOf (const juce::uint8* raw, const OggPage& p)
{
    juce::uint64 g = 0;

    for (int i = 7; i >= 0; --i)
        g = (g << 8) | raw[p.at + 6 + (size_t) i];

    return g;
}

// Sets a page's granule position and gives it a valid checksum again.
void setGranule (juce::uint8* raw, const OggPage& p, juce::uint64 granule)
{
    for (int b = 0; b < 8; ++b)
        raw[p.at + 6 + (size_t) b] = (juce::uint8) (granule >> (8 * b));

    resealOggPage (raw + p.at, p.size);
}

// Granule positions that jump to near the largest count part way through an Ogg file: the
// decoder then finds every position up to that count, but the track is only what decodes.
TEST (DeckAudioFormats, AnOggWhoseGranulesJumpPastWhatItHoldsIsAsLongAsWhatDecodes)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    const auto whole = soxTone (folder.get(), "whole.ogg", { "-r", "44100", "-c", "1" }, 30.0);
    auto bytes = bytesOf (whole);
    auto* raw = static_cast<juce::uint8*> (bytes.getData());
    const auto pages = oggPagesOf (bytes);
    ASSERT_GT (pages.size(), 6u);

    const auto shift = (juce::uint64) std::numeric_limits<juce::int64>::max() - 10 - granuleOf (raw, pages.back());

    // The header pages at the start keep their numbers.
    for (size_t i = pages.size() / 2; i < pages.size(); ++i)
        setGranule (raw, pages[i], granuleOf (raw, pages[i]) + shift);

    const auto jumping = writeBytes (folder.get().getChildFile ("jumping.ogg"), bytes.getData(), bytes.getSize());
    auto reader = open (formats, jumping);
    ASSERT_NE (reader, nullptr);
    // The reference decoder may keep or drop the part page where the numbers jump.
    EXPECT_NEAR ((double) reader->lengthInSamples, (double) framesFfmpegDecodes (jumping, 1), 4096.0);
    EXPECT_EQ (TrackInfo::readFromFile (jumping, formats).durationText, "00:00:30");
}

// NaN and infinities in a float file read as 0, so they reach no meter, filter or waveform: the
// file plays and meters exactly as the same file with zeros there.
TEST (DeckAudioFormats, NonFiniteSamplesReadAndPlayAsZeros)
{
    QuorvinTest::TemporaryFolder folder;
    constexpr int length = 24000;
    std::vector<std::vector<float>> zeros (2, std::vector<float> (length));

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            zeros[(size_t) ch][(size_t) i] = 0.5f * std::sin (0.03f * (float) (i * (ch + 1)));

    struct Spot { int channel, index; float value; };
    const Spot spots[] = { { 0, 100, std::numeric_limits<float>::quiet_NaN() },
                           { 1, 5000, std::numeric_limits<float>::infinity() },
                           { 0, 12000, -std::numeric_limits<float>::infinity() },
                           { 1, length - 1, -std::numeric_limits<float>::quiet_NaN() } };

    auto poisoned = zeros;

    for (const auto& s : spots)
    {
        zeros[(size_t) s.channel][(size_t) s.index] = 0.0f;
        poisoned[(size_t) s.channel][(size_t) s.index] = s.value;
    }

    const auto zeroFile = folder.get().getChildFile ("zeros.wav");
    const auto poisonedFile = folder.get().getChildFile ("poisoned.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (zeroFile, zeros, 48000.0, 32));
    ASSERT_TRUE (QuorvinTest::writeWav (poisonedFile, poisoned, 48000.0, 32));

    // What a reader gives.
    {
        DeckFormats formats;
        auto zeroReader = open (formats, zeroFile);
        auto poisonedReader = open (formats, poisonedFile);
        ASSERT_TRUE (zeroReader != nullptr && poisonedReader != nullptr);
        const auto expected = readAll (*zeroReader);
        const auto got = readAll (*poisonedReader);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < got.getNumSamples(); ++i)
                ASSERT_EQ (bitsOf (got.getSample (ch, i)), bitsOf (expected.getSample (ch, i))) << "channel " << ch << ", sample " << i;
    }

    // What a deck plays, and what its meters show afterwards.
    struct Played { std::vector<juce::uint32> samples; float pre[2], post[2]; };

    const auto play = [] (const juce::File& file)
    {
        Played played;
        DeckRig rig (false);
        rig.player().loadFile (file.getFullPathName());
        rig.player().playButtonClicked();
        EXPECT_TRUE (rig.waitForState (Playing));
        juce::AudioBuffer<float> block (2, 512);

        for (int n = 0; n < length / 512; ++n)
        {
            QuorvinTest::renderReadyBlock (*rig.deck, block);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block.getNumSamples(); ++i)
                    played.samples.push_back (bitsOf (block.getSample (ch, i)));
        }

        rig.deck->timerRelayCallback();

        for (int ch = 0; ch < 2; ++ch)
        {
            played.pre[ch] = rig.deck->getInputMeter().getDisplayedValue (ch);
            played.post[ch] = rig.deck->getOutputMeter().getDisplayedValue (ch);
        }

        return played;
    };

    const auto expected = play (zeroFile);
    const auto got = play (poisonedFile);
    EXPECT_TRUE (got.samples == expected.samples);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (got.pre[ch], expected.pre[ch]);
        EXPECT_EQ (got.post[ch], expected.post[ch]);
        EXPECT_TRUE (std::isfinite (got.pre[ch]) && std::isfinite (got.post[ch]));
    }
}

// Ogg streams chained one after another play as one track while their links agree on the layout;
// a file whose links differ is not read at all rather than read into the wrong channels.
TEST (DeckAudioFormats, ChainedOggStreamsAreReadOnlyWhenTheirLinksAgree)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    const auto stereoA = soxTone (folder.get(), "a.ogg", { "-r", "44100", "-c", "2" }, 1.0);
    const auto stereoB = soxTone (folder.get(), "b.ogg", { "-r", "44100", "-c", "2" }, 2.0);
    const auto mono = soxTone (folder.get(), "m.ogg", { "-r", "44100", "-c", "1" }, 2.0);

    const auto chain = [&] (const juce::File& first, const juce::File& second, const juce::String& name)
    {
        juce::MemoryBlock bytes = bytesOf (first);
        bytes.append (bytesOf (second).getData(), (size_t) second.getSize());
        return writeBytes (folder.get().getChildFile (name), bytes.getData(), bytes.getSize());
    };

    const auto agreeing = chain (stereoA, stereoB, "agreeing.ogg");
    auto reader = open (formats, agreeing);
    ASSERT_NE (reader, nullptr);
    // ffmpeg drops a few samples at the end of each link that libvorbisfile keeps.
    EXPECT_NEAR ((double) reader->lengthInSamples, (double) (framesFfmpegDecodes (stereoA, 2) + framesFfmpegDecodes (stereoB, 2)), 256.0);
    EXPECT_GT (reader->lengthInSamples, (juce::int64) (2.9 * 44100));
    EXPECT_EQ (reader->numChannels, 2u);

    // Read from its start, the chain begins with its first link (libvorbisfile, opened on a chain
    // of sox's files, stands in the second), and a read after a seek gives what that read gave.
    const auto first = readAll (*open (formats, stereoA));
    const auto chained = readAll (*reader);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < first.getNumSamples(); ++i)
            ASSERT_EQ (bitsOf (chained.getSample (ch, i)), bitsOf (first.getSample (ch, i))) << "channel " << ch << ", frame " << i;

    expectSeeksLandWhereTheWholeReadDid (formats, agreeing);

    const auto differing = chain (stereoA, mono, "differing.ogg");
    EXPECT_EQ (open (formats, differing), nullptr);
    EXPECT_FALSE (TrackInfo::readFromFile (differing, formats).readable);
    readAsTheDeckDoes (formats, differing);
}

// A FLAC whose frames disagree with its stream header: a stereo stream's header followed by the
// frames of a mono stream, each one whole and with its checksums right, so the decoder takes
// them; the reads land in those frames after seeks, as the read-ahead's do.
TEST (DeckAudioFormats, FlacFramesThatDisagreeWithTheStreamHeaderReadWithoutCrashing)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    const auto stereo = bytesOf (soxTone (folder.get(), "stereo.flac", { "-r", "44100", "-c", "2", "-b", "16" }, 2.0));
    const auto mono = bytesOf (soxTone (folder.get(), "mono.flac", { "-r", "44100", "-c", "1", "-b", "16" }, 2.0));

    // Where the frames start: after "fLaC" and the metadata blocks, the last of which has bit 7 set.
    const auto firstFrame = [] (const juce::MemoryBlock& flac)
    {
        const auto* raw = static_cast<const juce::uint8*> (flac.getData());
        size_t at = 4;

        for (bool last = false; ! last && at + 4 <= flac.getSize();)
        {
            last = (raw[at] & 0x80) != 0;
            at += 4 + (size_t) ((raw[at + 1] << 16) | (raw[at + 2] << 8) | raw[at + 3]);
        }

        return at;
    };

    juce::MemoryBlock spliced (stereo.getData(), firstFrame (stereo));
    spliced.append (static_cast<const char*> (mono.getData()) + firstFrame (mono), mono.getSize() - firstFrame (mono));
    const auto file = writeBytes (folder.get().getChildFile ("disagreeing.flac"), spliced.getData(), spliced.getSize());

    auto reader = open (formats, file);
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> block (2, 2048);

    for (juce::int64 start = 5000; start < reader->lengthInSamples; start += 4096)
        reader->read (&block, 0, block.getNumSamples(), start, true, true);

    readAsTheDeckDoes (formats, file);
}

// A damaged frame in the middle of a compressed file is silence where it is damaged, and the track
// goes on after it as ffmpeg decodes it: the decoder does not stay silent for the rest of the file.
TEST (DeckAudioFormats, AfterADamagedFrameTheTrackGoesOn)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    constexpr double rate = 44100.0;
    const auto silentFrames = [] (const juce::AudioBuffer<float>& all)
    {
        juce::int64 zeros = 0;

        for (int i = 0; i < all.getNumSamples(); ++i)
            zeros += all.getSample (0, i) == 0.0f ? 1 : 0;

        return zeros;
    };

    for (const auto* name : { "damaged.flac", "damaged.mp3" })
    {
        SCOPED_TRACE (name);
        const auto whole = folder.get().getChildFile (juce::String ("whole-") + name);

        if (whole.hasFileExtension ("flac"))
            soxTone (folder.get(), whole.getFileName(), { "-r", "44100", "-c", "1", "-b", "16" }, 6.0);
        else
            ASSERT_TRUE (lameSine (whole, 6.0, 1, { "-b:a", "128k" }));

        // About a quarter of the way in: a stretch of FLAC bytes, or the rate of one MP3 frame's header
        // (44100 made 48000), which the decoder takes for a change of format.
        auto bytes = bytesOf (whole);
        auto* raw = static_cast<juce::uint8*> (bytes.getData());
        const auto from = bytes.getSize() / 4;

        if (whole.hasFileExtension ("flac"))
        {
            for (size_t i = from; i < from + 16; ++i)
                raw[i] ^= 0xff;
        }
        else
        {
            ASSERT_TRUE (damageFrameHeader (bytes, from)) << "no frame header";
        }

        const auto file = writeBytes (folder.get().getChildFile (name), bytes.getData(), bytes.getSize());
        auto reader = open (formats, file);
        ASSERT_NE (reader, nullptr);
        const auto decodedByFfmpeg = framesFfmpegDecodes (file, 1);
        ASSERT_GT (decodedByFfmpeg, (juce::int64) (5.0 * rate));

        // In one read of the whole track, and in the read-ahead's blocks.
        const auto all = readAll (*reader);
        juce::AudioBuffer<float> inBlocks (1, (int) reader->lengthInSamples);
        inBlocks.clear();
        auto chunked = open (formats, file);

        for (int start = 0; start < inBlocks.getNumSamples(); start += 32768)
            chunked->read (&inBlocks, start, juce::jmin (32768, inBlocks.getNumSamples() - start), start, true, true);

        for (const auto* read : std::initializer_list<const juce::AudioBuffer<float>*> { &all, &inBlocks })
        {
            // At most what ffmpeg drops, plus one of the read's own chunks and the sine's zero crossings.
            EXPECT_LT (silentFrames (*read), juce::jmax ((juce::int64) 0, reader->lengthInSamples - decodedByFfmpeg) + 8192 + 200);
            EXPECT_GT (read->getRMSLevel (0, read->getNumSamples() - 44100, 44100), 0.7f * read->getRMSLevel (0, 0, 44100));
        }
    }
}

// An MP3 without a Xing header only has an estimate of its length, a little past its real end. Its
// row still shows the length ffmpeg decodes, and reading it takes no more than a moment, since a
// playlist reads every row it adds while the user waits.
TEST (DeckAudioFormats, AnEstimatedLengthIsMeasuredExactlyAndQuickly)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    const auto file = folder.get().getChildFile ("no header.mp3");
    ASSERT_TRUE (lameSine (file, 600.0, 2, { "-b:a", "192k", "-write_xing", "0" }));

    auto reader = open (formats, file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, framesFfmpegDecodes (file, 2));

    constexpr int rows = 5;
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (int i = 0; i < rows; ++i)
        EXPECT_EQ (TrackInfo::readFromFile (file, formats).durationText, "00:10:00");

    EXPECT_LT ((juce::Time::getMillisecondCounterHiRes() - start) / rows, 250.0) << "milliseconds per row";
}

// Checking that a FLAC's last frame decodes must not cost a decode of the whole file: the decoder
// finds a place inside a short last frame only by decoding up to it, so the check reads the end
// through from a stretch before it.
TEST (DeckAudioFormats, AFlacRowIsReadQuicklyWhateverItsLastFrame)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    const auto file = soxTone (folder.get(), "four minutes.flac", { "-r", "44100", "-c", "2" }, 240.0);

    auto fastest = std::numeric_limits<double>::max();

    for (int i = 0; i < 3; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_EQ (TrackInfo::readFromFile (file, formats).durationText, "00:04:00");
        fastest = juce::jmin (fastest, juce::Time::getMillisecondCounterHiRes() - start);
    }

    // A decode up to the last frame took about 150 ms here; reading the end through takes a few.
    EXPECT_LT (fastest, 50.0) << "milliseconds per row";
}

// A variable bit rate MP3 without a Xing header only has an estimate of its length, from its first
// frame's bit rate, which may be far off. With the header or without it, the track is as long as
// its frames decode to, and it sounds to its end.
TEST (DeckAudioFormats, AVariableBitRateMp3IsAsLongAsItsFramesDecode)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;

    for (const bool header : { true, false })
    {
        SCOPED_TRACE (header ? "with a Xing header" : "without one");
        const auto file = folder.get().getChildFile (header ? "header.mp3" : "no header.mp3");
        juce::StringArray options { "-q:a", "2" };

        if (! header)
            options.addArray ({ "-write_xing", "0" });

        ASSERT_TRUE (lameSine (file, 7.34, 2, options));
        auto reader = open (formats, file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, framesFfmpegDecodes (file, 2));
        EXPECT_EQ (TrackInfo::readFromFile (file, formats).durationText, "00:00:07");

        juce::AudioBuffer<float> last (2, 4410);
        reader->read (&last, 0, last.getNumSamples(), reader->lengthInSamples - 2 * last.getNumSamples(), true, true);
        EXPECT_GT (last.getRMSLevel (0, 0, last.getNumSamples()), 0.05f);
    }
}

// Damaged MP3s read quietly: whatever the decoder has to say about them stays out of the player's output.
TEST (DeckAudioFormats, ReadingDamagedMp3sWritesNothingToStandardError)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    const auto whole = folder.get().getChildFile ("whole.mp3");
    ASSERT_TRUE (lameSine (whole, 6.0, 2, { "-b:a", "128k" }));
    const auto bytes = bytesOf (whole);

    // Cut short of what its Xing header counts, a frame header changed, and a stretch of noise.
    auto changed = bytes;
    ASSERT_TRUE (damageFrameHeader (changed, changed.getSize() / 3));
    auto noisy = bytes;
    juce::Random random (7);

    for (size_t i = noisy.getSize() / 2; i < noisy.getSize() / 2 + 3000; ++i)
        static_cast<juce::uint8*> (noisy.getData())[i] = (juce::uint8) random.nextInt (256);

    const juce::File damaged[] = { writeBytes (folder.get().getChildFile ("cut.mp3"), bytes.getData(), bytes.getSize() / 2),
                                   writeBytes (folder.get().getChildFile ("changed.mp3"), changed.getData(), changed.getSize()),
                                   writeBytes (folder.get().getChildFile ("noisy.mp3"), noisy.getData(), noisy.getSize()) };

    StandardErrorCapture capture (folder.get().getChildFile ("stderr.txt"));

    for (const auto& file : damaged)
        readAsTheDeckDoes (formats, file);

    EXPECT_EQ (capture.finish(), juce::String());
}

// A long MP3 of 192 kb/s stereo: one minute of frames made by ffmpeg, repeated (a stream of
// frames joins as it is); empty if ffmpeg fails.
juce::MemoryBlock minutesOfMp3 (const juce::File& folder, int minutes)
{
    const auto minute = folder.getChildFile ("minute.mp3");
    juce::MemoryBlock all;

    if (! lameSine (minute, 60.0, 2, { "-b:a", "192k", "-write_xing", "0" }))
        return all;

    const auto frames = bytesOf (minute);

    for (int i = 0; i < minutes; ++i)
        all.append (frames.getData(), frames.getSize());

    return all;
}

// A click far into a long MP3: the reader lands there at once, so the deck's read-ahead refills
// within a moment instead of leaving the deck silent while it reads its way through the file.
TEST (DeckAudioFormats, AFarSeekInALongMp3IsQuick)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;

    const auto all = minutesOfMp3 (folder.get(), 20);
    ASSERT_GT (all.getSize(), 0u);
    const auto file = writeBytes (folder.get().getChildFile ("twenty minutes.mp3"), all.getData(), all.getSize());
    auto reader = open (formats, file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (TrackInfo::readFromFile (file, formats).durationText, "00:20:00");

    // What the read-ahead reads after a seek, at 19:00 and then at 2:00.
    juce::AudioBuffer<float> ahead (2, 32768);

    for (const double seconds : { 1140.0, 120.0 })
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        reader->read (&ahead, 0, ahead.getNumSamples(), (juce::int64) (seconds * 44100.0), true, true);
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        EXPECT_LT (elapsed, 50.0) << "milliseconds to read at " << seconds << " s";
        EXPECT_GT (ahead.getRMSLevel (0, 0, ahead.getNumSamples()), 0.05f);
    }
}

// MP3 frames of one layout followed by frames of the other, as when a mono and a stereo stream
// are joined: the track reads in the layout it begins with, the second part mixed down or
// spread to both channels, and sounds to its end.
TEST (DeckAudioFormats, Mp3FramesThatChangeLayoutReadInTheFirstLayout)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    const juce::File parts[] = { folder.get().getChildFile ("mono.mp3"), folder.get().getChildFile ("stereo.mp3") };

    for (int channels = 1; channels <= 2; ++channels)
        ASSERT_TRUE (lameSine (parts[channels - 1], 2.0, channels, { "-b:a", "128k", "-write_xing", "0" }));

    for (int first = 0; first < 2; ++first)
    {
        const auto& second = parts[1 - first];
        SCOPED_TRACE (parts[first].getFileName() + " then " + second.getFileName());
        auto joined = bytesOf (parts[first]);
        joined.append (bytesOf (second).getData(), (size_t) second.getSize());
        const auto file = writeBytes (folder.get().getChildFile ("joined.mp3"), joined.getData(), joined.getSize());

        auto reader = open (formats, file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int) reader->numChannels, first + 1);
        EXPECT_NEAR ((double) reader->lengthInSamples, 4.0 * 44100.0, 4 * 1152.0);

        const auto all = readAll (*reader);
        const int half = all.getNumSamples() / 2;

        for (int ch = 0; ch < all.getNumChannels(); ++ch)
        {
            EXPECT_GT (all.getRMSLevel (ch, 4410, half - 8820), 0.05f);
            EXPECT_GT (all.getRMSLevel (ch, half + 4410, half - 8820), 0.05f);
        }

        // Mono frames spread to both channels alike.
        if (all.getNumChannels() == 2)
        {
            for (int i = half + 4410; i < all.getNumSamples(); ++i)
                ASSERT_EQ (all.getSample (0, i), all.getSample (1, i)) << "sample " << i;
        }
    }
}

namespace
{
// `count` frames from `start`, as the read-ahead asks for them after a seek.
juce::AudioBuffer<float> readAt (juce::AudioFormatReader& reader, juce::int64 start, int count)
{
    juce::AudioBuffer<float> part ((int) reader.numChannels, count);
    EXPECT_TRUE (reader.read (&part, 0, count, start, true, true));
    return part;
}

// Whether a read from `start` gives what the whole read from the start gave there.
void expectSameSamplesAt (juce::AudioFormatReader& reader, const juce::AudioBuffer<float>& whole, juce::int64 start, int count)
{
    const auto part = readAt (reader, start, count);

    for (int ch = 0; ch < part.getNumChannels(); ++ch)
        for (int i = 0; i < count && start + i < whole.getNumSamples(); ++i)
            ASSERT_EQ (bitsOf (part.getSample (ch, i)), bitsOf (whole.getSample (ch, (int) start + i)))
                << "channel " << ch << ", frame " << start + i << " after a seek to " << start;
}

// A fresh reader's reads after seeks, far in and back, give what a whole read from the start gave there.
void expectSeeksLandWhereTheWholeReadDid (juce::AudioFormatManager& formats, const juce::File& file)
{
    auto whole = open (formats, file);
    auto reader = open (formats, file);
    ASSERT_TRUE (whole != nullptr && reader != nullptr);
    const auto all = readAll (*whole);
    const auto length = whole->lengthInSamples;

    for (const auto start : { length * 3 / 4, length / 4, length - 5000, length / 2, (juce::int64) 2048 })
        expectSameSamplesAt (*reader, all, juce::jmax ((juce::int64) 0, start), 8192);
}

// What a fuzz input of the audio-intake target holds: its first byte picks the extension.
juce::File fuzzInput (const juce::File& folder, const char* name, const char* extension)
{
    const auto bytes = bytesOf (juce::File (juce::String (QUORVIN_FUZZ_CORPUS) + "/audio_intake/" + name));
    EXPECT_GT (bytes.getSize(), 1u) << name;
    return writeBytes (folder.getChildFile (juce::String (name) + extension), static_cast<const char*> (bytes.getData()) + 1,
                       juce::jmax ((size_t) 1, bytes.getSize()) - 1);
}

// FLAC frame headers from `from` on: a sync code whose header checksum (CRC-8, polynomial 0x07) holds.
std::vector<size_t> flacFramesOf (const juce::MemoryBlock& bytes, size_t from)
{
    const auto* raw = static_cast<const juce::uint8*> (bytes.getData());
    std::vector<size_t> frames;

    for (size_t at = from; at + 16 < bytes.getSize(); ++at)
    {
        if (raw[at] != 0xff || (raw[at + 1] & 0xfe) != 0xf8)
            continue;

        size_t end = at + 4;

        for (auto first = raw[end++]; (first & 0xc0) == 0xc0; first = (juce::uint8) (first << 1))
            ++end;

        const int blockCode = raw[at + 2] >> 4, rateCode = raw[at + 2] & 0x0f;
        end += (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0);
        juce::uint8 crc = 0;

        for (size_t i = at; i < end; ++i)
        {
            crc ^= raw[i];

            for (int bit = 0; bit < 8; ++bit)
                crc = (juce::uint8) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }

        if (end < bytes.getSize() && crc == raw[end])
            frames.push_back (at);
    }

    return frames;
}

// The bytes with the stretch [a, b) and the stretch [b, c) after it changed places.
juce::MemoryBlock withStretchesSwapped (const juce::MemoryBlock& bytes, size_t a, size_t b, size_t c)
{
    const auto* raw = static_cast<const char*> (bytes.getData());
    juce::MemoryBlock swapped (raw, a);
    swapped.append (raw + b, c - b);
    swapped.append (raw + a, b - a);
    swapped.append (raw + c, bytes.getSize() - c);
    return swapped;
}
} // namespace

// An Ogg whose pages are damaged in ways the decoder's own seek does not survive (stretches
// between pages lost, a page of another stream, granule positions that leap), found by fuzzing:
// read as the deck reads it, across and after far seeks, it neither faults nor crashes, and a
// read far in gives what the read from the start gave there.
TEST (DeckAudioFormats, AnOggWhosePagesCannotBeTrustedReadsByDecodingForward)
{
    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    const auto file = fuzzInput (folder.get(), "ogg-seek-negative-memmove", ".ogg");

    readAsTheDeckDoes (formats, file);

    auto reader = open (formats, file);
    ASSERT_NE (reader, nullptr);
    ASSERT_GT (reader->lengthInSamples, 0);
    expectSeeksLandWhereTheWholeReadDid (formats, file);
}

// Damaged files whose seeks cannot be trusted: a FLAC whose stream header gives its smallest
// frame as 65535 frames (its frames intact), a FLAC written to a pipe with two frames swapped, an
// Ogg with two pages swapped, and an Ogg whose last page's granule position reads -1 (its checksum
// valid). Each is as long as ffmpeg decodes it, and a read after a seek gives what the read
// from the start gave there.
TEST (DeckAudioFormats, AFileWhoseSeeksFailIsAsLongAsWhatDecodesAndPlaysRight)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;

    auto largeBlocks = bytesOf (soxTone (folder.get(), "tone.flac", { "-r", "44100", "-c", "2" }, 60.0));
    ASSERT_EQ (std::memcmp (largeBlocks.getData(), "fLaC", 4), 0);
    static_cast<juce::uint8*> (largeBlocks.getData())[8] = 0xff;   // the first metadata block's body starts at 8
    static_cast<juce::uint8*> (largeBlocks.getData())[9] = 0xff;

    const auto piped = pipedFlac (30.0);
    const auto flacFrames = flacFramesOf (piped, 42);
    ASSERT_GT (flacFrames.size(), 100u);
    const auto swappedFlac = withStretchesSwapped (piped, flacFrames[0], flacFrames[1], flacFrames[2]);

    const auto ogg = bytesOf (soxTone (folder.get(), "tone.ogg", { "-r", "44100", "-c", "2" }, 30.0));
    const auto pages = oggPagesOf (ogg);
    ASSERT_GT (pages.size(), 10u);
    const auto swappedOgg = withStretchesSwapped (ogg, pages[2].at, pages[3].at, pages[4].at);   // the first two of audio

    auto unnumbered = ogg;
    setGranule (static_cast<juce::uint8*> (unnumbered.getData()), pages.back(), ~(juce::uint64) 0);

    // ffmpeg drops a FLAC frame whose number is out of place (4608 frames) where the deck plays it,
    // and libsndfile read from the start gives part of a frame more there (3072 frames); ffmpeg may
    // also keep or drop a swapped page's part packets.
    struct Case { const char* name; const juce::MemoryBlock& bytes; double tolerance; };
    const Case cases[] = { { "smallest frame 65535.flac", largeBlocks, 0.0 }, { "piped, frames swapped.flac", swappedFlac, 4608.0 + 3072.0 },
                           { "pages swapped.ogg", swappedOgg, 2048.0 }, { "last granule -1.ogg", unnumbered, 0.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeBytes (folder.get().getChildFile (c.name), c.bytes.getData(), c.bytes.getSize());
        auto whole = open (formats, file);
        ASSERT_NE (whole, nullptr);
        EXPECT_NEAR ((double) whole->lengthInSamples, (double) framesFfmpegDecodes (file, 2), c.tolerance);
        EXPECT_GT (whole->lengthInSamples, 44100);

        if (whole->lengthInSamples > 44100)
            expectSeeksLandWhereTheWholeReadDid (formats, file);
    }
}

// An RF64 whose ds64 chunk gives its data as the largest size there is: the file opens as long as
// its bytes hold, and nothing on the way overflows.
TEST (DeckAudioFormats, AnRf64ClaimingTheLargestDataSizeIsAsLongAsItsBytes)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    const auto made = folder.get().getChildFile ("made.wav");
    ASSERT_TRUE (makes ({ "/usr/bin/ffmpeg", "-nostdin", "-loglevel", "quiet", "-y", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "1", "-c:a", "pcm_s16le",
                          "-rf64", "always", made.getFullPathName() }, made));

    auto bytes = bytesOf (made);
    auto* raw = static_cast<juce::uint8*> (bytes.getData());
    ASSERT_EQ (std::memcmp (raw, "RF64", 4), 0);
    ASSERT_EQ (std::memcmp (raw + 12, "ds64", 4), 0);

    // The ds64 body: the RIFF size, then the data size, both 64-bit little-endian.
    const auto largest = (juce::uint64) std::numeric_limits<juce::int64>::max();

    for (int b = 0; b < 8; ++b)
        raw[20 + 8 + b] = (juce::uint8) (largest >> (8 * b));

    const auto file = writeBytes (folder.get().getChildFile ("largest.wav"), bytes.getData(), bytes.getSize());
    readAsTheDeckDoes (formats, file);

    if (auto reader = open (formats, file))
    {
        EXPECT_LE (reader->lengthInSamples, (juce::int64) bytes.getSize() / 2);
    }
}

// A read that starts far past the end, 2^31 frames and more, gives silence and writes only the
// frames asked for.
TEST (DeckAudioFormats, AReadFarPastTheEndWritesOnlyWhatWasAskedFor)
{
    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    const auto file = folder.get().getChildFile ("short.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (file, std::vector<std::vector<float>> (2, std::vector<float> (1000, 0.25f)), 44100.0, 16));
    auto reader = open (formats, file);
    ASSERT_NE (reader, nullptr);

    constexpr int asked = 50, guard = 4096;
    const auto end = reader->lengthInSamples;

    for (const auto start : { end + (1LL << 31), end + (1LL << 32) - 100, end + (1LL << 32) - guard, std::numeric_limits<juce::int64>::max() - 10 })
    {
        SCOPED_TRACE (start);
        std::vector<std::vector<int>> channels (2, std::vector<int> (asked + guard, 0x5a5a5a5a));
        int* destinations[] = { channels[0].data(), channels[1].data() };
        EXPECT_TRUE (reader->readSamples (destinations, 2, 0, start, asked));

        for (const auto& samples : channels)
        {
            for (int i = 0; i < asked; ++i)
                ASSERT_EQ (samples[(size_t) i], 0) << "frame " << i;

            for (int i = asked; i < asked + guard; ++i)
                ASSERT_EQ (samples[(size_t) i], 0x5a5a5a5a) << "written past the buffer at " << i;
        }
    }
}

namespace
{
// What this thread has read through its read calls so far, by the kernel's count (other threads'
// reads are not in it).
juce::int64 bytesReadByThisThread()
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/thread-self/io").loadFileAsString());

    for (const auto& line : lines)
        if (line.startsWith ("rchar:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return -1;
}

// What a test that counts the bytes a reader reads lacks here; empty when nothing.
std::string missingForCountingBytes()
{
    if (! haveTools())
        return "needs sox and ffmpeg";

    return bytesReadByThisThread() < 0 ? "needs the kernel's count of bytes read" : "";
}
} // namespace

// A long MP3 opened again (its row, the deck, the waveform and the analysis each open it) is not
// read through again: what the first open found out from its frames is kept with the file's size
// and time. A changed file is read through afresh, and every open reads the same samples.
TEST (DeckAudioFormats, AnMp3OpenedAgainIsNotReadThroughAgain)
{
    if (const auto missing = missingForCountingBytes(); ! missing.empty())
        GTEST_SKIP() << missing;

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    const auto all = minutesOfMp3 (folder.get(), 10);
    ASSERT_GT (all.getSize(), 0u);
    const auto file = writeBytes (folder.get().getChildFile ("ten minutes.mp3"), all.getData(), all.getSize());
    const auto size = (juce::int64) all.getSize();

    const auto openCounting = [&] (juce::int64& read)
    {
        const auto before = bytesReadByThisThread();
        auto reader = open (formats, file);
        read = bytesReadByThisThread() - before;
        return reader;
    };

    juce::int64 first = 0, second = 0, changed = 0;
    auto firstReader = openCounting (first);
    auto secondReader = openCounting (second);
    ASSERT_TRUE (firstReader != nullptr && secondReader != nullptr);
    EXPECT_GE (first, size);
    EXPECT_LT (second, size / 50) << "bytes read by the second open of a " << size << "-byte file";
    EXPECT_EQ (secondReader->lengthInSamples, firstReader->lengthInSamples);
    EXPECT_NEAR ((double) firstReader->lengthInSamples, 600.0 * 44100.0, 20 * 1152.0);   // each minute brings its own padding

    for (const auto start : { (juce::int64) (540.0 * 44100.0), (juce::int64) (60.5 * 44100.0) })
    {
        const auto expected = readAt (*firstReader, start, 8192);
        const auto got = readAt (*secondReader, start, 8192);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 8192; ++i)
                ASSERT_EQ (bitsOf (got.getSample (ch, i)), bitsOf (expected.getSample (ch, i))) << "frame " << start + i;
    }

    // Written again, the file is new to the reader, though its size is the same.
    writeBytes (file, all.getData(), all.getSize());
    auto changedReader = openCounting (changed);
    ASSERT_NE (changedReader, nullptr);
    EXPECT_GE (changed, size);

    // Opened on two threads at once, as the playlist's worker reads a new row while the deck opens
    // it to play: the file is read through once between them, one waiting for what the other finds.
    writeBytes (file, all.getData(), all.getSize());
    std::atomic<int> ready { 0 };
    juce::int64 atOnce[2] {}, lengths[2] {};
    std::vector<std::thread> threads;

    for (int i = 0; i < 2; ++i)
    {
        threads.emplace_back ([&, i]
        {
            for (++ready; ready.load() < 2;)
                std::this_thread::yield();

            lengths[i] = openCounting (atOnce[i])->lengthInSamples;
        });
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (lengths[0], firstReader->lengthInSamples);
    EXPECT_EQ (lengths[1], firstReader->lengthInSamples);
    EXPECT_LT (atOnce[0] + atOnce[1], size * 3 / 2) << "bytes read by the two opens: " << atOnce[0] << " and " << atOnce[1];
}

// A file written again within the moment its filesystem's clock can tell (two seconds on FAT,
// one on older ones), or given its old time back (`touch -r`, `cp -p`), keeps its path, size and
// time. What was found about the old bytes must not stand for the new: here the new ones break
// the checksum of a page near the end, so their seeks cannot be trusted. (An encoder writes a
// new serial number into every page, a tagger rewrites the first pages.)
TEST (DeckAudioFormats, AFileWrittenAgainWithItsSizeAndTimeIsMeasuredAfresh)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    const auto file = soxTone (folder.get(), "tone.ogg", { "-r", "44100", "-c", "1" }, 30.0);
    auto bytes = bytesOf (file);
    const auto pages = oggPagesOf (bytes);
    ASSERT_GT (pages.size(), 6u);
    const auto intactLength = open (formats, file)->lengthInSamples;

    const auto& broken = pages[pages.size() - 2];
    static_cast<juce::uint8*> (bytes.getData())[broken.at + broken.size - 1] ^= 0x55;
    const auto fresh = writeBytes (folder.get().getChildFile ("fresh.ogg"), bytes.getData(), bytes.getSize());
    const auto freshLength = open (formats, fresh)->lengthInSamples;
    ASSERT_LT (freshLength, intactLength) << "the page with a wrong checksum is lost";

    const auto path = std::filesystem::u8path (file.getFullPathName().toRawUTF8());
    const auto time = std::filesystem::last_write_time (path);
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (0);
        out.write (bytes.getData(), bytes.getSize());
    }
    std::filesystem::last_write_time (path, time);
    ASSERT_EQ (file.getSize(), (juce::int64) bytes.getSize());

    auto reader = open (formats, file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, freshLength);
    expectSeeksLandWhereTheWholeReadDid (formats, file);
}

// Taggers put an ID3v2 tag before an Ogg file or an ID3v1 tag after it; the decoder skips both.
// Such a file is as long as the untagged one and is still sought in, not decoded up to each place:
// a seek back from near the end reads a small part of what decoding up to there would.
TEST (DeckAudioFormats, AnOggWithATagBeforeOrAfterItsPagesIsSoughtIn)
{
    if (const auto missing = missingForCountingBytes(); ! missing.empty())
        GTEST_SKIP() << missing;

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    const auto plain = folder.get().getChildFile ("plain.ogg");
    ASSERT_TRUE (makes ({ "/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=600",
                          "-c:a", "libvorbis", plain.getFullPathName() }, plain));
    const auto bytes = bytesOf (plain);
    auto untagged = open (formats, plain);
    ASSERT_NE (untagged, nullptr);
    const auto late = untagged->lengthInSamples * 9 / 10, early = untagged->lengthInSamples * 8 / 10;
    const auto expected = readAt (*untagged, early, 4096);

    juce::MemoryBlock id3v2;
    const juce::uint8 header[] = { 'I', 'D', '3', 3, 0, 0, 0, 0, 0x08, 0 };   // 1024 bytes of frames follow
    id3v2.append (header, sizeof (header));
    id3v2.append (juce::MemoryBlock (1024, true).getData(), 1024);
    id3v2.append (bytes.getData(), bytes.getSize());

    juce::MemoryBlock id3v1 (bytes);
    id3v1.append ("TAG", 3);
    id3v1.append (juce::MemoryBlock (125, true).getData(), 125);

    for (const auto& [name, tagged] : { std::pair { "before.ogg", &id3v2 }, std::pair { "after.ogg", &id3v1 } })
    {
        SCOPED_TRACE (name);
        const auto file = writeBytes (folder.get().getChildFile (name), tagged->getData(), tagged->getSize());
        auto reader = open (formats, file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, untagged->lengthInSamples);

        readAt (*reader, late, 4096);
        const auto before = bytesReadByThisThread();
        const auto got = readAt (*reader, early, 4096);
        const auto read = bytesReadByThisThread() - before;
        EXPECT_LT (read, (juce::int64) bytes.getSize() / 10) << "bytes read by a seek back to 80 % of a " << bytes.getSize() << "-byte file";

        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (bitsOf (got.getSample (0, i)), bitsOf (expected.getSample (0, i))) << "frame " << early + i;
    }
}

// Readers of one file made at once on several threads, as the row, the deck's read-ahead and the
// waveform's workers make them: each finds the same length and reads the same samples after a
// far seek, whether it scanned the file or found the scan kept.
TEST (DeckAudioFormats, ReadersOfOneFileMadeOnSeveralThreadsAgree)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    const auto all = minutesOfMp3 (folder.get(), 3);
    ASSERT_GT (all.getSize(), 0u);
    const auto file = writeBytes (folder.get().getChildFile ("three minutes.mp3"), all.getData(), all.getSize());

    constexpr int readers = 4, frames = 4096;
    const auto start = (juce::int64) (150.0 * 44100.0);
    std::vector<juce::int64> lengths (readers, -1);
    std::vector<juce::AudioBuffer<float>> parts (readers);
    std::vector<std::thread> threads;

    for (int i = 0; i < readers; ++i)
    {
        threads.emplace_back ([&, i]
        {
            if (auto reader = open (formats, file))
            {
                lengths[(size_t) i] = reader->lengthInSamples;
                parts[(size_t) i].setSize (2, frames);
                reader->read (&parts[(size_t) i], 0, frames, start, true, true);
            }
        });
    }

    for (auto& thread : threads)
        thread.join();

    for (int i = 0; i < readers; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_NEAR ((double) lengths[(size_t) i], 180.0 * 44100.0, 6 * 1152.0);
        ASSERT_EQ (lengths[(size_t) i], lengths[0]);
        ASSERT_EQ (parts[(size_t) i].getNumSamples(), frames);

        for (int ch = 0; ch < 2; ++ch)
            for (int f = 0; f < frames; ++f)
                ASSERT_EQ (bitsOf (parts[(size_t) i].getSample (ch, f)), bitsOf (parts[0].getSample (ch, f))) << "frame " << f;
    }
}

// A far seek in a long Ogg whose pages cannot be trusted decodes up to the new place on the
// read-ahead thread. Releasing the read-ahead meanwhile (what an eject or the next load does on
// the message thread) waits for that thread's slice, so the decode stops soon instead of running
// on; read-ahead made again afterwards still plays the file's own samples there.
TEST (DeckAudioFormats, AReleaseDuringALongDecodeForwardIsQuick)
{
    if (! haveTools())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    DeckFormats formats;
    const auto file = folder.get().getChildFile ("long.ogg");
    ASSERT_TRUE (makes ({ "/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=22050:duration=1200", "-ac", "1", "-c:a", "libvorbis", "-q:a", "0",
                          file.getFullPathName() }, file));
    auto bytes = bytesOf (file);
    const auto pages = oggPagesOf (bytes);
    ASSERT_GT (pages.size(), 6u);
    const auto& broken = pages[pages.size() - 2];
    static_cast<juce::uint8*> (bytes.getData())[broken.at + broken.size - 1] ^= 0x55;   // its checksum fails
    writeBytes (file, bytes.getData(), bytes.getSize());

    auto reader = open (formats, file);
    ASSERT_NE (reader, nullptr);
    const auto far = reader->lengthInSamples * 9 / 10;
    const auto expected = readAt (*open (formats, file), far, 4096);

    juce::TimeSliceThread thread ("read-ahead");
    thread.startThread();
    juce::AudioFormatReaderSource readerSource (reader.get(), false);
    ReadAheadBufferSource readAhead (readerSource, thread, 32768, 1);
    readAhead.prepareToPlay (512, 22050.0);

    const auto decodeStarted = juce::Time::getMillisecondCounterHiRes();
    readAhead.setNextReadPosition (far);
    juce::Thread::sleep (20);
    ASSERT_FALSE (readAhead.isBufferedAhead (1)) << "the decode up to the new place is still running";

    const auto before = juce::Time::getMillisecondCounterHiRes();
    readAhead.releaseResources();
    const auto waited = juce::Time::getMillisecondCounterHiRes() - before;
    EXPECT_LT (waited, 50.0) << "the decode had run " << before - decodeStarted << " ms";

    readAhead.prepareToPlay (512, 22050.0);
    pumpUntil ([&] { return readAhead.isBufferedAhead (4096); }, 5000);
    ASSERT_TRUE (readAhead.isBufferedAhead (4096));
    juce::AudioBuffer<float> played (1, 4096);
    readAhead.getNextAudioBlock (juce::AudioSourceChannelInfo (played));

    for (int i = 0; i < 4096; i += 97)
        ASSERT_FLOAT_EQ (played.getSample (0, i), expected.getSample (0, i)) << "at " << far + i;

    readAhead.releaseResources();
    thread.stopThread (2000);

    // The deck: an eject, or the next track's load, during such a decode.
    const auto next = QuorvinTest::makeTrack (folder.get(), "next.wav", 1.0);
    const auto farSeconds = (double) far / reader->sampleRate;
    const std::function<void (TrackDeck&)> actions[] = { [] (TrackDeck& deck) { deck.actionListenerCallback ("Current Track Deleted"); },
                                                         [&] (TrackDeck& deck) { deck.loadFile (next.getFullPathName()); } };

    for (const auto& action : actions)
    {
        DeckRig rig (false);
        rig.player().loadFile (file.getFullPathName());
        ASSERT_NE (rig.player().readAhead, nullptr);
        rig.player().seekTo (farSeconds);
        juce::Thread::sleep (20);
        ASSERT_FALSE (rig.player().readAhead->isBufferedAhead (1)) << "the decode up to the new place is still running";

        const auto start = juce::Time::getMillisecondCounterHiRes();
        action (rig.player());
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 50.0);
    }
}
