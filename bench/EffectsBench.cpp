// The effect processors on one 512-sample stereo block at 48 kHz. "percent_of_block_budget" is
// the share of the block's real-time duration (10.67 ms) that processing one block costs.
#include "effects/EQBandFilter.h"
#include "effects/LimiterProcessor.h"
#include "effects/MonoProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// Every processor below is prepared with this spec, so it has to match the two-channel, 512-sample
// buffer that runBlocks hands over.
const juce::dsp::ProcessSpec benchSpec { sampleRate, (juce::uint32) blockSize, 2 };

// The fixed seed gives the same noise in every run. Samples span -1.5 up to just under 1.5, so
// some peaks lie above full scale.
juce::AudioBuffer<float> makeNoise()
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (1);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (channel, i, 1.5f * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

template <typename Process>
void runBlocks (benchmark::State& state, Process&& process)
{
    const auto noise = makeNoise();
    juce::AudioBuffer<float> buffer (2, blockSize);

    double totalSeconds = 0.0;

    // Timed by hand, so that refilling the block is not counted.
    for (auto _ : state)
    {
        // Processing overwrites the buffer, so without a fresh copy a gain would compound from one
        // iteration to the next. Passing true keeps the existing allocation.
        buffer.makeCopyOf (noise, true);
        const auto start = std::chrono::steady_clock::now();
        process (juce::AudioSourceChannelInfo (&buffer, 0, blockSize));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // Counts only because each registration below adds UseManualTime; without that the library
        // would use its own clock, refill included.
        state.SetIterationTime (elapsed.count());
        totalSeconds += elapsed.count();
    }

    const double budgetSeconds = blockSize / sampleRate;
    // With a budget of 512 / 48000 = 10.67 ms, an average of 53.3 us per block gives 0.5. The
    // guard avoids dividing by zero when no iteration ran.
    if (state.iterations() > 0)
        state.counters["percent_of_block_budget"] = 100.0 * totalSeconds / (double) state.iterations() / budgetSeconds;
}

void EQBand (benchmark::State& state)
{
    Quorvin::EQBandFilter band;
    Quorvin::EQBandValues values;
    values.filterType = Quorvin::EQFilterType::peak;
    values.gain = 6.0;
    band.setValues (values);
    band.prepare (benchSpec);
    runBlocks (state, [&] (const juce::AudioSourceChannelInfo& block) { band.process (block); });
}

void EightEQBands (benchmark::State& state)
{
    std::vector<std::unique_ptr<Quorvin::EQBandFilter>> bands;
    for (int i = 0; i < 8; ++i)
    {
        Quorvin::EQBandValues values;
        // The types run 1, 2, 3, 4, 5, 1, 2, 3, and the frequencies on the next line climb from
        // 50, 200 and 450 up to 3200.
        values.filterType = 1 + i % 5;
        values.frequency = 50.0 * (i + 1) * (i + 1);
        values.gain = 3.0;
        bands.push_back (std::make_unique<Quorvin::EQBandFilter>());
        bands.back()->setValues (values);
        bands.back()->prepare (benchSpec);
    }
    runBlocks (state, [&] (const juce::AudioSourceChannelInfo& block)
    {
        // The bands run in series on the same block, each filtering what the one before it left
        // there.
        for (auto& band : bands)
            band->process (block);
    });
}

void Limiter (benchmark::State& state)
{
    Quorvin::LimiterProcessor limiter;
    // These values are positional, so reordering the parameters they fill would change the
    // settings without an error here.
    limiter.setParameters ({ true, 3.0, -6.0, 40.0, -1.0 });
    limiter.prepare (benchSpec);
    runBlocks (state, [&] (const juce::AudioSourceChannelInfo& block) { limiter.processBlock (block); });
}

// The two flags come from the captures at the end of the file, which never set both together;
// midGain is the same in all of them.
void MonoTool (benchmark::State& state, bool xOver, bool midSide)
{
    Quorvin::MonoProcessor mono;
    Quorvin::MonoParameters parameters;
    parameters.on = true;
    parameters.xOver = xOver;
    parameters.midSide = midSide;
    parameters.midGain = 0.7f;
    mono.setParameters (parameters);
    mono.prepare (benchSpec);
    runBlocks (state, [&] (const juce::AudioSourceChannelInfo& block) { mono.processBlock (block); });
}
} // namespace

BENCHMARK (EQBand)->UseManualTime();
BENCHMARK (EightEQBands)->UseManualTime();
BENCHMARK (Limiter)->UseManualTime();
BENCHMARK_CAPTURE (MonoTool, Plain, false, false)->UseManualTime();
BENCHMARK_CAPTURE (MonoTool, Crossover, true, false)->UseManualTime();
BENCHMARK_CAPTURE (MonoTool, MidSide, false, true)->UseManualTime();
