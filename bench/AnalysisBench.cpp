#include "metering/BatchAnalysis.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace Quorvin;

namespace
{
constexpr double analysisRate = 48000.0;
constexpr double fileSeconds = 600.0;

/** Ten minutes of stereo 24-bit noise at 48 kHz, stepped in level, written once to a temporary file. */
const juce::File& tenMinuteFile()
{
    static const juce::File file = []
    {
        auto f = juce::File::createTempFile (".wav");
        const int length = (int) (analysisRate * fileSeconds);
        const int chunk = 48000;
        juce::AudioBuffer<float> buffer (2, chunk);
        juce::Random random (1);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (f), analysisRate, 2, 24, {}, 0));

        for (int start = 0; start < length; start += chunk)
        {
            const float gain = (start / chunk) % 3 == 0 ? 0.05f : 0.4f;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < chunk; ++i)
                    buffer.setSample (ch, i, gain * (random.nextFloat() * 2.0f - 1.0f));

            writer->writeFromAudioSampleBuffer (buffer, 0, chunk);
        }

        return f;
    }();
    return file;
}

struct FileRemover
{
    ~FileRemover() { tenMinuteFile().deleteFile(); }
};
} // namespace

// What one analysis job's worker does for a ten-minute stereo 48 kHz WAV: read it in 512-sample
// blocks and measure loudness, true peak, RMS and peaks. Reported as times real time.
static void BM_AnalyseTenMinuteStereoFile (benchmark::State& state)
{
    static FileRemover remover;
    juce::WavAudioFormat wav;
    double seconds = 0.0;

    for (auto _ : state)
    {
        const auto began = std::chrono::steady_clock::now();
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::FileInputStream (tenMinuteFile()), true));
        TrackMeasurement measurement;
        std::atomic<double> progress { 0.0 };
        const auto outcome = BackgroundAnalyseTrack::measureReader (*reader, measurement, [] { return false; }, progress);
        benchmark::DoNotOptimize (outcome);
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
    }

    state.counters["x_realtime"] = fileSeconds * (double) state.iterations() / seconds;
}
BENCHMARK (BM_AnalyseTenMinuteStereoFile)->Unit (benchmark::kSecond)->Iterations (3);
