// Opening a long MP3 with the deck's formats, as its playlist row, the deck, the waveform's two
// readers and the analysis each do: the first open of a file scans its frames (its exact length
// and seek index), an open of the same file again finds that scan kept. Twenty minutes of
// 192 kb/s stereo, one minute encoded by ffmpeg repeated (a stream of frames joins as it is).
#include "deck/DeckAudioFormats.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

namespace
{
/** The MP3, made once per run; an empty file when ffmpeg fails. */
juce::File twentyMinuteMp3()
{
    static const auto file = [] {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quorvin-formats-bench");
        folder.createDirectory();
        const auto minute = folder.getChildFile ("minute.mp3");
        juce::ChildProcess ffmpeg;
        const juce::StringArray command { "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=220:sample_rate=44100:duration=60",
                                          "-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0", minute.getFullPathName() };

        if (! (ffmpeg.start (command, juce::ChildProcess::wantStdErr) && ffmpeg.waitForProcessToFinish (120000) && ffmpeg.getExitCode() == 0))
            return juce::File();

        juce::MemoryBlock one, all;
        minute.loadFileAsData (one);

        for (int i = 0; i < 20; ++i)
            all.append (one.getData(), one.getSize());

        const auto f = folder.getChildFile ("twenty minutes.mp3");
        return f.replaceWithData (all.getData(), all.getSize()) ? f : juce::File();
    }();
    return file;
}

double millisecondsToOpen (juce::AudioFormatManager& formats, const juce::File& file)
{
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    benchmark::DoNotOptimize (reader.get());
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

/** Each iteration gives the file a new modification time, so its first open is a first one. */
void BM_OpenLongMp3Twice (benchmark::State& state)
{
    const auto file = twentyMinuteMp3();

    if (file == juce::File())
    {
        state.SkipWithError ("ffmpeg could not make the MP3");
        return;
    }

    juce::AudioFormatManager formats;
    Quorvin::registerDeckAudioFormats (formats);
    const auto path = std::filesystem::u8path (file.getFullPathName().toRawUTF8());
    double first = 0.0, second = 0.0;
    int iterations = 0;

    for (auto _ : state)
    {
        std::filesystem::last_write_time (path, std::filesystem::last_write_time (path) + std::chrono::seconds (1));
        const auto firstOpen = millisecondsToOpen (formats, file);
        const auto secondOpen = millisecondsToOpen (formats, file);
        state.SetIterationTime ((firstOpen + secondOpen) / 1000.0);
        first += firstOpen;
        second += secondOpen;
        ++iterations;
    }

    state.counters["first_open_ms"] = first / juce::jmax (1, iterations);
    state.counters["second_open_ms"] = second / juce::jmax (1, iterations);
}
} // namespace

BENCHMARK (BM_OpenLongMp3Twice)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
