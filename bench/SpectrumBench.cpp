#include "metering/SpectrumAnalyserEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

using namespace Quorvin;

namespace
{
constexpr double spectrumRate = 48000.0;
constexpr int spectrumBlock = 512;

/** One second of a stereo tone, read block by block in a loop. */
juce::AudioBuffer<float> spectrumTone()
{
    juce::AudioBuffer<float> buffer (2, (int) spectrumRate);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto v = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / spectrumRate);
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v);
    }

    return buffer;
}
} // namespace

// The audio thread's share: one stereo 512-sample push at 48 kHz, as a share of the block's
// real-time budget. A tick analyses every fourth block, as the 33 ms tick does at this rate.
static void BM_SpectrumPushBlock (benchmark::State& state)
{
    SpectrumAnalyzerEngine engine;
    engine.prepare ({ spectrumRate, (juce::uint32) spectrumBlock, 2 });
    engine.setSize (600, 300);
    auto tone = spectrumTone();
    juce::Path outline;
    int start = 0, blocks = 0;
    double pushSeconds = 0.0;

    for (auto _ : state)
    {
        const auto began = std::chrono::steady_clock::now();
        engine.pushBuffer (juce::AudioSourceChannelInfo (&tone, start, spectrumBlock));
        pushSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();

        start = (start + spectrumBlock) % (tone.getNumSamples() - spectrumBlock);

        if (++blocks % 4 == 0)
        {
            state.PauseTiming();
            engine.updateSpectrum (outline);
            state.ResumeTiming();
        }
    }

    state.counters["percent_of_block_budget"] = 100.0 * pushSeconds / (double) state.iterations() / (spectrumBlock / spectrumRate);
}
BENCHMARK (BM_SpectrumPushBlock)->Unit (benchmark::kMicrosecond);

// The message thread's share: one tick with a new stretch (window, transform, 512 points, outline).
static void BM_SpectrumTickWithNewStretch (benchmark::State& state)
{
    SpectrumAnalyzerEngine engine;
    engine.prepare ({ spectrumRate, (juce::uint32) SpectrumAnalyzerEngine::fftSize + 1, 2 });
    engine.setSize (600, 300);
    auto tone = spectrumTone();
    juce::Path outline;

    for (auto _ : state)
    {
        state.PauseTiming();
        engine.pushBuffer (juce::AudioSourceChannelInfo (&tone, 0, SpectrumAnalyzerEngine::fftSize + 1));
        state.ResumeTiming();
        benchmark::DoNotOptimize (engine.updateSpectrum (outline));
    }
}
BENCHMARK (BM_SpectrumTickWithNewStretch)->Unit (benchmark::kMicrosecond);
