#include "deck/DeckAudioFormats.h"
#include "deck/DeckFileIntake.h"
#include "deck/PlaylistComponent.h"
#include "deck/PlaylistFile.h"
#include "support/MessageStallMeter.h"

#include <benchmark/benchmark.h>

using namespace Quorvin;

// The longest the message thread is held while files are added to a playlist and their rows are
// filled in, reported as the counter "worst_stall_ms" (the window freezes for that long).
namespace
{
/** A folder of its own under the temporary folder, removed with this object. */
struct BenchFolder
{
    explicit BenchFolder (const juce::String& name)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorvin-bench-" + name, {}))
    {
        folder.createDirectory();
    }

    ~BenchFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

/** Copies of one file's bytes under numbered names with the given extension. */
juce::Array<juce::File> copies (const juce::MemoryBlock& bytes, const juce::File& folder, int count, const juce::String& extension)
{
    juce::Array<juce::File> files;

    for (int i = 0; i < count; ++i)
    {
        files.add (folder.getChildFile (juce::String (i).paddedLeft ('0', 5) + extension));
        files.getLast().replaceWithData (bytes.getData(), bytes.getSize());
    }

    return files;
}

juce::MemoryBlock smallWav()
{
    juce::MemoryBlock bytes;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 2, 16, {}, 0));
    juce::AudioBuffer<float> buffer (2, 4410);
    buffer.clear();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    writer.reset();
    return bytes;
}

/** An MP3 of 320 kb/s without a length header, so that its length is found by reading it all. */
juce::MemoryBlock headerlessMp3 (const juce::File& folder, int seconds)
{
    const auto file = folder.getChildFile ("source.mp3");
    juce::ChildProcess ffmpeg;
    juce::MemoryBlock bytes;

    if (ffmpeg.start (juce::StringArray { "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=440:duration=" + juce::String (seconds) + ":sample_rate=44100",
                                          "-ac", "2", "-c:a", "libmp3lame", "-b:a", "320k", "-write_xing", "0",
                                          file.getFullPathName() }))
        ffmpeg.waitForProcessToFinish (60000);

    if (file.existsAsFile())
        file.loadFileAsData (bytes);

    file.deleteFile();
    return bytes;
}

/** Reports land nowhere, so that no box opens while the benchmark runs. */
struct SilentReports
{
    SilentReports()
    {
        fileListReportPresenter = [] (const FileListReport&, juce::Component&) {};
        PlaylistFile::noticePresenter = [] (const juce::String&, const juce::String&, juce::Component&) {};
    }

    ~SilentReports()
    {
        fileListReportPresenter = showFileListReport;
        PlaylistFile::noticePresenter = PlaylistFile::showNotice;
    }
};

/** Runs one intake per iteration into a fresh playlist and reports the worst stall seen. */
void measureIntake (benchmark::State& state, int expectedRows,
                    const std::function<void (DeckFileIntake&, PlaylistComponent&)>& add)
{
    SilentReports silent;
    juce::AudioFormatManager formats;
    registerDeckAudioFormats (formats);
    double worst = 0.0;

    for (auto _ : state)
    {
        juce::Component deck;
        PlaylistComponent playlist (formats);
        DeckFileIntake intake (deck, playlist, formats);
        QuorvinTest::MessageStallMeter meter;
        worst = juce::jmax (worst, meter.measure ([&] { add (intake, playlist); },
                                                  [&] { return (int) playlist.getRows().size() == expectedRows && ! playlist.isReadingDetails(); }));

        if ((int) playlist.getRows().size() != expectedRows)
            state.SkipWithError ("not every row was added");
    }

    state.counters["worst_stall_ms"] = worst;
}
} // namespace

// A folder of 40 one-minute MP3s without a length header (each is read whole for its length).
static void BM_IntakeFolderOfHeaderlessMp3s (benchmark::State& state)
{
    constexpr int count = 40;
    BenchFolder where ("mp3");
    const auto bytes = headerlessMp3 (where.folder, 60);

    if (bytes.isEmpty())
    {
        state.SkipWithError ("needs ffmpeg with libmp3lame");
        return;
    }

    const auto music = where.folder.getChildFile ("music");
    music.createDirectory();
    copies (bytes, music, count, ".mp3");
    measureIntake (state, count, [&] (DeckFileIntake& intake, PlaylistComponent&) { intake.folderChosen (music); });
}

// A playlist file of 10,000 entries, each a short WAV.
static void BM_IntakePlaylistOfTenThousand (benchmark::State& state)
{
    constexpr int count = 10000;
    BenchFolder where ("playlist");
    juce::StringArray paths;

    for (const auto& file : copies (smallWav(), where.folder, count, ".wav"))
        paths.add (file.getFullPathName());

    const auto list = where.folder.getChildFile ("list.xml");
    PlaylistFile::write (list, *PlaylistFile::createElement (paths));
    measureIntake (state, count, [&] (DeckFileIntake&, PlaylistComponent& playlist)
    {
        playlist.loadPlaylistFile (list.getFullPathName(), false, false);
    });
}

// A folder of 5,000 short WAVs.
static void BM_IntakeFolderOfFiveThousandWavs (benchmark::State& state)
{
    constexpr int count = 5000;
    BenchFolder where ("wavs");
    const auto music = where.folder.getChildFile ("music");
    music.createDirectory();
    copies (smallWav(), music, count, ".wav");
    measureIntake (state, count, [&] (DeckFileIntake& intake, PlaylistComponent&) { intake.folderChosen (music); });
}

BENCHMARK (BM_IntakeFolderOfHeaderlessMp3s)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (BM_IntakePlaylistOfTenThousand)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (BM_IntakeFolderOfFiveThousandWavs)->Unit (benchmark::kMillisecond)->Iterations (2);
