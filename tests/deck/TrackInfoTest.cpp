/*
 * Checks how a row of track details is filled from an audio file and how its values turn into
 * column texts. The audio comes from three sources: files made by sox and ffmpeg, hand-written WAV
 * headers with exact sizes and odd rates, and a fake format that reports details such as a NaN
 * rate. Tests that read files register formats with a manager, call `TrackInfo::readFromFile` and
 * look at `readable` before they compare texts. The fake format copies its current `details` into
 * the reader it creates, so a test must set them before it reads.
 */
#include "deck/DeckAudioFormats.h"
#include "deck/TrackInfo.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quorvin;

namespace
{
// Tries the folders in order and takes the first match. When the tool is in none of them the
// result is a null file, whose `existsAsFile()` is false; the sox and ffmpeg test uses that to
// decide whether to skip.
juce::File findTool (const juce::String& name)
{
    for (auto folder : { "/usr/bin", "/usr/local/bin", "/bin" })
    {
        const auto tool = juce::File (folder).getChildFile (name);

        if (tool.existsAsFile())
            return tool;
    }

    return {};
}

// Runs a tool directly (no shell) and reports whether it made a non-empty file.
bool runTool (const juce::StringArray& arguments, const juce::File& output)
{
    juce::ChildProcess process;

    // Flags of 0 ask for neither output nor error stream, so there is no pipe that a talkative
    // tool could fill while nobody reads it.
    if (! process.start (arguments, 0))
        return false;

    process.waitForProcessToFinish (30000);
    // The size check covers a tool that exits with 0 but leaves nothing behind: `getSize()` gives
    // 0 for a missing file as well as for an empty one.
    return process.getExitCode() == 0 && output.getSize() > 0;
}

// Writes the lowest `bytes` bytes of the value, lowest first. 8000 is 0x1f40, so four bytes come
// out as 40 1f 00 00. `bytes` must not exceed 4, because shifting a 32-bit value by 32 or more is
// undefined.
void writeLittleEndian (juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte ((char) ((value >> (8 * i)) & 0xff));
}

// A PCM WAV whose header says what the test wants, true or not.
void writeCraftedWav (const juce::File& file, int channels, juce::uint32 sampleRate, int bits,
                      juce::uint32 declaredDataBytes, size_t actualDataBytes)
{
    juce::MemoryOutputStream out;
    // Bytes per frame: one channel of 16 bits gives 1 * 16 / 8 = 2.
    const auto blockAlign = (juce::uint32) (channels * bits / 8);
    out.write ("RIFF", 4);
    // The RIFF size counts what follows it: 4 bytes for WAVE, 24 for the format chunk, 8 for the
    // data chunk's header, then the data. It uses the actual byte count even when the data chunk
    // below claims another one.
    writeLittleEndian (out, (juce::uint32) (36 + actualDataBytes), 4);
    out.write ("WAVEfmt ", 8);
    writeLittleEndian (out, 16, 4);
    // Format tag 1 marks plain PCM.
    writeLittleEndian (out, 1, 2);
    writeLittleEndian (out, (juce::uint32) channels, 2);
    writeLittleEndian (out, sampleRate, 4);
    writeLittleEndian (out, sampleRate * blockAlign, 4);
    writeLittleEndian (out, blockAlign, 2);
    writeLittleEndian (out, (juce::uint32) bits, 2);
    out.write ("data", 4);
    // This is the one field that can disagree with the bytes written after it, which lets a tiny
    // file claim gigabytes of audio.
    writeLittleEndian (out, declaredDataBytes, 4);

    for (size_t i = 0; i < actualDataBytes; ++i)
        out.writeByte (0);

    file.replaceWithData (out.getData(), out.getDataSize());
}

// A reader that only reports the details it is given, as a crafted header might.
struct ClaimedDetails
{
    // The field types match those of `juce::AudioFormatReader`, so extreme values such as
    // 0xffffffff channels reach the code under test unchanged.
    double sampleRate;
    juce::int64 lengthInSamples;
    unsigned int numChannels;
    unsigned int bitsPerSample;
};

class ClaimingReader final : public juce::AudioFormatReader
{
public:
    // The base class gets a null stream because the format has already deleted the real one. The
    // details go into the base's public fields, which is where callers look for them.
    explicit ClaimingReader (const ClaimedDetails& details) : juce::AudioFormatReader (nullptr, "Claim")
    {
        sampleRate = details.sampleRate;
        lengthInSamples = details.lengthInSamples;
        numChannels = details.numChannels;
        bitsPerSample = details.bitsPerSample;
    }

    // Reading samples fails, so a row built from this reader can rest on the reported details
    // alone.
    bool readSamples (int* const*, int, int, juce::int64, int) override { return false; }
};

class ClaimingFormat final : public juce::AudioFormat
{
public:
    ClaimingFormat() : juce::AudioFormat ("Claim", ".claim") {}

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    // Accepts whatever the file is called, so the name test can use paths without an extension or
    // with a foreign one.
    bool canHandleFile (const juce::File&) override { return true; }

    // The stream belongs to the format once it is passed in, and the reader made here does not
    // keep it, so it has to be deleted at this point. The new reader gets a copy of `details`;
    // later changes affect the next reader, not this one.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool) override
    {
        delete stream; // the claims need no bytes
        return new ClaimingReader (details);
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    // Tests change this through the raw pointer they keep after registering the format.
    ClaimedDetails details {};
};
} // namespace

//==============================================================================
TEST (TrackInfo, ColumnTextsOfRealFilesMadeBySoxAndFfmpeg)
{
    struct Case
    {
        const char* tool;
        const char* fileName;
        std::vector<const char*> arguments; // between the tool and the output file
        const char* format;
        const char* sampleRate;
        const char* bits;
        const char* channels;
        const char* duration;
        const char* name;
    };

    // The tones last 3.6 s and show 00:00:03, so the fraction is dropped. The name loses just its
    // last extension ("a.b.wav" gives "a.b") and keeps its case, while the format is upper case.
    // The MP3 rows expect an empty bits text, the OGG row 16.
    const std::vector<Case> cases = {
        { "sox", "tone.wav", { "-n", "-r", "44100", "-c", "2", "-b", "16" }, "WAV", "44100", "16", "2", "00:00:03", "tone" },
        { "sox", "a.b.wav", { "-n", "-r", "48000", "-c", "1", "-b", "24" }, "WAV", "48000", "24", "1", "00:00:03", "a.b" },
        { "sox", "tone.flac", { "-n", "-r", "22050", "-c", "1", "-b", "24" }, "FLAC", "22050", "24", "1", "00:00:03", "tone" },
        { "sox", "tone.ogg", { "-n", "-r", "44100", "-c", "2" }, "OGG", "44100", "16", "2", "00:00:03", "tone" },
        { "ffmpeg", "tone.mp3", {}, "MP3", "48000", "", "2", "00:00:03", "tone" },
        { "ffmpeg", "LOUD.MP3", {}, "MP3", "48000", "", "2", "00:00:03", "LOUD" },
    };

    // The cases need both tools, so one missing tool skips the whole test before a file is made.
    if (! findTool ("sox").existsAsFile() || ! findTool ("ffmpeg").existsAsFile())
        GTEST_SKIP() << "needs sox and ffmpeg";

    QuorvinTest::TemporaryFolder folder;
    juce::AudioFormatManager formatManager;
    registerDeckAudioFormats (formatManager);

    for (const auto& c : cases)
    {
        const auto tool = findTool (c.tool);

        const auto file = folder.get().getChildFile (c.fileName);
        // The first entry is the program to run, as `juce::ChildProcess` expects.
        juce::StringArray arguments { tool.getFullPathName() };

        if (juce::String (c.tool) == "sox")
        {
            for (auto* a : c.arguments)
                arguments.add (a);

            // The order matters to sox: options placed before the output name describe that file,
            // and what follows the name is the effect that generates the tone.
            arguments.addArray ({ file.getFullPathName(), "synth", "3.6", "sine", "440" });
        }
        else
        {
            // The sine source is mono; `-ac 2` makes the two channels the table expects. The rate
            // of 48000 is set in the source itself. `-f mp3` fixes the container, so the
            // upper-case extension plays no part in the choice.
            arguments.addArray ({ "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3.6",
                                  "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", file.getFullPathName() });
        }

        ASSERT_TRUE (runTool (arguments, file)) << arguments.joinIntoString (" ");

        const auto row = TrackInfo::readFromFile (file, formatManager);
        SCOPED_TRACE (c.fileName);
        // Stops here on failure, since the texts of an unreadable row would add only noise.
        ASSERT_TRUE (row.readable);
        EXPECT_EQ (row.fullPath, file.getFullPathName());
        EXPECT_EQ (row.getColumnText (AnalysisColumn::fileName), juce::String (c.name));
        EXPECT_EQ (row.getColumnText (AnalysisColumn::filePath), file.getFullPathName());
        EXPECT_EQ (row.getColumnText (AnalysisColumn::format), juce::String (c.format));
        EXPECT_EQ (row.getColumnText (AnalysisColumn::sampleRate), juce::String (c.sampleRate));
        EXPECT_EQ (row.getColumnText (AnalysisColumn::bits), juce::String (c.bits));
        EXPECT_EQ (row.getColumnText (AnalysisColumn::channels), juce::String (c.channels));
        EXPECT_EQ (row.getColumnText (AnalysisColumn::duration), juce::String (c.duration));
        // A megabyte is 1,000,000 bytes here. Dividing by 10,000 gives hundredths of a megabyte,
        // which are rounded and then scaled back: 125,000 bytes is 12.5, rounds to 13 and shows as
        // 0.13 MB.
        EXPECT_EQ (row.getColumnText (AnalysisColumn::fileSize),
                   juce::String::formatted ("%.2f MB", std::round ((double) file.getSize() / 1.0e4) / 100.0));
        // Reading the header neither analyses the track nor makes it the current one.
        EXPECT_FALSE (row.isCurrent || row.analysed);
    }
}

TEST (TrackInfo, SizeTextOfExactByteCountsRoundsHalvesUp)
{
    // 44 header bytes plus data: the sizes are exact, so the text shows the rounding alone.
    struct Case { size_t fileBytes; const char* size; const char* duration; };
    // Worked through: 125,000 - 44 = 124,956 frames, which at 8000 Hz last 15.6 s and show as 15.
    // The last row has 5,000 frames, 0.6 s, and its 0.5044 hundredths of a megabyte round up to
    // 0.01 MB.
    const Case cases[] = {
        { 1234567, "1.23 MB", "00:02:34" },   // 1,234,523 one-byte frames at 8000 Hz
        { 125000, "0.13 MB", "00:00:15" },    // exactly 0.125 MB
        { 5044, "0.01 MB", "00:00:00" },
    };

    QuorvinTest::TemporaryFolder folder;
    juce::AudioFormatManager formatManager;
    formatManager.registerBasicFormats();

    for (const auto& c : cases)
    {
        const auto file = folder.get().getChildFile ("exact" + juce::String ((juce::int64) c.fileBytes) + ".wav");
        // The subtraction is unsigned, so a case must ask for at least 44 bytes.
        const auto dataBytes = c.fileBytes - 44;
        writeCraftedWav (file, 1, 8000, 8, (juce::uint32) dataBytes, dataBytes);
        // The expected texts hold only for the exact size, so a short write has to stop the test
        // here.
        ASSERT_EQ (file.getSize(), (juce::int64) c.fileBytes);

        const auto row = TrackInfo::readFromFile (file, formatManager);
        ASSERT_TRUE (row.readable);
        EXPECT_EQ (row.getColumnText (AnalysisColumn::fileSize), juce::String (c.size));
        EXPECT_EQ (row.getColumnText (AnalysisColumn::duration), juce::String (c.duration));
    }
}

TEST (TrackInfo, CraftedWavHeadersGiveSaneTexts)
{
    QuorvinTest::TemporaryFolder folder;
    juce::AudioFormatManager formatManager;
    formatManager.registerBasicFormats();

    // The highest rate the WAV reader takes: a few samples last no whole second.
    const auto fastFile = folder.get().getChildFile ("fast.wav");
    // 100 bytes of 16-bit mono are 50 frames. The rate, 2147483647, is the largest signed 32-bit
    // value; its text keeps six significant digits.
    writeCraftedWav (fastFile, 1, 0x7fffffffu, 16, 100, 100);
    const auto fast = TrackInfo::readFromFile (fastFile, formatManager);
    ASSERT_TRUE (fast.readable);
    EXPECT_EQ (fast.getColumnText (AnalysisColumn::duration), "00:00:00");
    EXPECT_EQ (fast.getColumnText (AnalysisColumn::sampleRate), "2.14748e+09");

    // A data chunk that claims four gigabytes at 1 Hz: past the 32-bit range of seconds.
    const auto longFile = folder.get().getChildFile ("long.wav");
    // At one byte per frame and 1 Hz the claimed 4,294,967,280 bytes are as many seconds:
    // 1,193,046 hours and 1,680 s, which is 28 minutes. Only 16 bytes of data are really there.
    writeCraftedWav (longFile, 1, 1, 8, 0xfffffff0u, 16);
    const auto longRow = TrackInfo::readFromFile (longFile, formatManager);
    ASSERT_TRUE (longRow.readable);
    EXPECT_EQ (longRow.durationText, "1193046:28:00");

    // A zero rate: no reader, so no row, and nothing divided.
    const auto zeroFile = folder.get().getChildFile ("zero.wav");
    writeCraftedWav (zeroFile, 1, 0, 16, 100, 100);
    EXPECT_FALSE (TrackInfo::readFromFile (zeroFile, formatManager).readable);
}

TEST (TrackInfo, ClaimedReaderDetailsNeverOverflow)
{
    struct Case { ClaimedDetails details; const char* duration; const char* sampleRate; const char* channels; const char* bits; };
    const auto maxLength = std::numeric_limits<juce::int64>::max();
    // The longest length is 9,223,372,036,854,775,807 samples; at 1 Hz that leaves 1,807 s after
    // the whole hours, so 30:07. A rate of 0.5 truncates to 0 and gives dashes although its own
    // text stays "0.5". A NaN or infinite rate shows as "0". Counts above the signed 32-bit range
    // are held at 2147483647.
    const Case cases[] = {
        { { 1.0, maxLength, 2, 16 }, "2562047788015215:30:07", "1", "2", "16" },
        { { 1.0e300, maxLength, 2, 16 }, "00:00:00", "1e+300", "2", "16" },
        { { 0.0, 1000, 2, 16 }, "--:--:--", "0", "2", "16" },
        { { 0.5, 1000, 2, 16 }, "--:--:--", "0.5", "2", "16" },
        { { std::numeric_limits<double>::quiet_NaN(), 1000, 2, 16 }, "--:--:--", "0", "2", "16" },
        { { std::numeric_limits<double>::infinity(), 1000, 2, 16 }, "--:--:--", "0", "2", "16" },
        { { 44100.0, -5, 2, 16 }, "--:--:--", "44100", "2", "16" },
        { { 44100.0, 44100, 0xffffffffu, 0xffffffffu }, "00:00:01", "44100", "2147483647", "2147483647" },
    };

    QuorvinTest::TemporaryFolder folder;
    const auto file = folder.get().getChildFile ("crafted.claim");
    file.replaceWithText ("claims");

    juce::AudioFormatManager formatManager;
    auto* format = new ClaimingFormat();
    // The manager takes ownership of the format, so `format` stays usable only as long as
    // `formatManager` lives and must not be deleted here.
    formatManager.registerFormat (format, true);

    for (const auto& c : cases)
    {
        format->details = c.details;
        const auto row = TrackInfo::readFromFile (file, formatManager);
        SCOPED_TRACE (c.duration);
        ASSERT_TRUE (row.readable);
        EXPECT_EQ (row.getColumnText (AnalysisColumn::duration), juce::String (c.duration));
        EXPECT_EQ (row.getColumnText (AnalysisColumn::sampleRate), juce::String (c.sampleRate));
        EXPECT_EQ (row.getColumnText (AnalysisColumn::channels), juce::String (c.channels));
        EXPECT_EQ (row.getColumnText (AnalysisColumn::bits), juce::String (c.bits));
        // The text comes from the file's extension; the name test shows the same fake format
        // giving "WAV" for a .wav path.
        EXPECT_EQ (row.format, "CLAIM");
    }
}

TEST (TrackInfo, DurationTextDropsTheFractionAndGrowsPastTwoHourDigits)
{
    struct Case { juce::int64 samples; double rate; const char* expected; };
    // In the fourth case 44100 / 44100.9 is just under 1 and would show 00:00:00; with the rate
    // cut to 44100 first it is exactly 1. The casts to `int64` make the products 64-bit, which the
    // 15,876,000,000 samples of the third case need.
    const Case cases[] = {
        { (juce::int64) (59.9 * 44100), 44100.0, "00:00:59" },
        { (3 * 3600 + 2 * 60 + 5) * (juce::int64) 48000, 48000.0, "03:02:05" },
        { 100 * 3600 * (juce::int64) 44100, 44100.0, "100:00:00" },   // more samples than an int holds
        { 44100, 44100.9, "00:00:01" },                                 // the rate is truncated first
        { 0, 44100.0, "00:00:00" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TrackInfo::formatDurationText (c.samples, c.rate), juce::String (c.expected)) << c.samples;
}

TEST (TrackInfo, ColumnTextsOfNumbersAndIds)
{
    TrackInfo row;
    // Column ids run from 1 to 17, so 0 and 18 are the nearest values outside and give empty text.
    EXPECT_EQ (row.getColumnText (0), "");
    EXPECT_EQ (row.getColumnText (18), "");
    EXPECT_EQ (row.getColumnText (AnalysisColumn::time), "");

    // Counts through the level columns by number, which relies on their ids being consecutive.
    // Levels that were never set read as 0.00 dB, not as blanks.
    for (int id = AnalysisColumn::lufs; id <= AnalysisColumn::peakRight; ++id)
        EXPECT_EQ (row.getColumnText (id), "0.00 dB") << id;

    row.playlistPosition = 12;
    row.sizeMB = 3.52;
    row.lufs = -23.456f;
    // An exact tie in binary, as is `peakLeft`: both must round away from zero, to 0.13 and -0.13.
    row.truePeakMax = 0.125f;
    row.rmsStereo = -100.0;
    row.rmsLeft = -0.005;
    row.rmsRight = 1234.5;
    row.peakLeft = -0.125;
    row.peakRight = -6.0;
    row.sampleRate = 11025.5;
    row.analysisTime = "00:00:01.500";

    struct Case { int id; const char* expected; };
    const Case cases[] = {
        { AnalysisColumn::playlistPosition, "12" }, { AnalysisColumn::fileSize, "3.52 MB" },
        { AnalysisColumn::lufs, "-23.46 dB" },      { AnalysisColumn::truePeakMax, "0.13 dB" },
        { AnalysisColumn::rmsStereo, "-100.00 dB" }, { AnalysisColumn::rmsLeft, "-0.01 dB" },
        { AnalysisColumn::rmsRight, "1234.50 dB" },  { AnalysisColumn::peakLeft, "-0.13 dB" },
        { AnalysisColumn::peakRight, "-6.00 dB" },   { AnalysisColumn::sampleRate, "11025.5" },
        { AnalysisColumn::time, "00:00:01.500" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (row.getColumnText (c.id), juce::String (c.expected)) << c.id;

    const char* const names[] = { "Playlist Position", "File name", "FilePath", "Format", "File Size", "Duration",
                                  "Channels", "Sample Rate", "Bits", "LUFS", "TPMax", "RMS Stereo", "RMS Left",
                                  "RMS Right", "Peak Left", "Peak Right", "Time" };

    // Ids start at 1 and the array at 0, hence the offset. The order of `names` is therefore the
    // order of the ids.
    for (int id = 1; id <= 17; ++id)
        EXPECT_EQ (Analyse::getColumnName (id), juce::String (names[id - 1]));

    EXPECT_EQ (Analyse::getColumnName (0), "???");
    EXPECT_EQ (Analyse::getColumnName (18), "???");
}

TEST (TrackInfo, UnreadableFilesGiveEmptyRowsWithoutBlocking)
{
    QuorvinTest::TemporaryFolder folder;
    juce::AudioFormatManager formatManager;
    formatManager.registerBasicFormats();

    const auto text = folder.get().getChildFile ("notes.wav");
    text.replaceWithText ("not audio at all");
    const auto noExtension = folder.get().getChildFile ("README");
    noExtension.replaceWithText ("read me");
    // The .wav ending matters: the name looks like audio, so the file has to be turned down for
    // what it is.
    const auto fifo = folder.get().getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    for (const auto& file : { text, noExtension, fifo, folder.get(), juce::File() })
    {
        // A FIFO opened for reading waits for a writer; the row must come back at once.
        auto pending = std::async (std::launch::async, [&] { return TrackInfo::readFromFile (file, formatManager); });

        if (pending.wait_for (std::chrono::seconds (5)) != std::future_status::ready)
        {
            // Opening the write end releases a thread stuck in opening the FIFO. Without this the
            // future's destructor would wait for that thread and the test would hang, not fail.
            // `O_NONBLOCK` makes the call return at once if nobody is reading.
            const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            pending.wait();
            ::close (writer);
            FAIL() << "reading " << file.getFullPathName() << " blocked";
        }

        const auto row = pending.get();
        EXPECT_FALSE (row.readable) << file.getFullPathName();
        EXPECT_TRUE (row.fullPath.isEmpty() && row.name.isEmpty() && row.format.isEmpty() && row.durationText.isEmpty());
        EXPECT_EQ (row.sampleRate, 0.0);
    }

}

TEST (TrackInfo, NameAndFormatFollowTheLastDotAfterTheLastSeparator)
{
    struct Case { const char* path; const char* name; const char* format; const char* bits; };
    // A dot in a folder name does not count, so "x.y/song" has no format. A leading dot does
    // count: ".hidden" gives an empty name and the format HIDDEN.
    const Case cases[] = {
        { "a.b.wav", "a.b", "WAV", "16" },  { "x.y/song", "song", "", "16" }, { "README", "README", "", "16" },
        { "x.mp3", "x", "MP3", "" },        { "x.MP3", "x", "MP3", "" },      { "x.Mp3", "x", "MP3", "" },
        { "x.wma", "x", "WMA", "16" },      { "x.y/.hidden", "", "HIDDEN", "16" },
    };

    QuorvinTest::TemporaryFolder folder;
    juce::AudioFormatManager formatManager;
    auto* format = new ClaimingFormat();
    // The reader claims 16 bits for each path, so the blank bits of the MP3 rows follow from the
    // extension, whatever its case.
    format->details = { 44100.0, 44100, 2, 16 };
    formatManager.registerFormat (format, true);

    for (const auto& c : cases)
    {
        const auto file = folder.get().getChildFile (c.path);
        // Creates missing parent folders too, which the "x.y/" paths need.
        file.create();
        const auto row = TrackInfo::readFromFile (file, formatManager);
        SCOPED_TRACE (c.path);
        ASSERT_TRUE (row.readable);
        EXPECT_EQ (row.name, juce::String (c.name));
        EXPECT_EQ (row.format, juce::String (c.format));
        EXPECT_EQ (row.getColumnText (AnalysisColumn::bits), juce::String (c.bits));
        // The number behind the text is 0 when the text is blank.
        EXPECT_EQ (row.bitsPerSample, juce::String (c.bits).isEmpty() ? 0 : 16);
    }
}
