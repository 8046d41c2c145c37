#include "effects/TimeStretchProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** A steady stereo tone, cheap enough not to weigh on the measurement. */
class ToneSource final : public juce::AudioSource
{
public:
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        for (int i = 0; i < info.numSamples; ++i, phase += 0.1309)
            for (int c = 0; c < info.buffer->getNumChannels(); ++c)
                info.buffer->setSample (c, info.startSample + i, 0.5f * (float) std::sin (phase));
    }

private:
    double phase = 0.0;
};

// One 512-frame block at 48 kHz; "budgetShare" is the fraction of the block's 10.7 ms the render takes.
void renderBlock (benchmark::State& state)
{
    const double timeRatio = (double) state.range (0) / 100.0;
    const double pitchScale = (double) state.range (1) / 100.0;
    const int options = (int) state.range (2);

    Quorvin::TimeStretchProcessor stretch;
    stretch.prepare ({ sampleRate, (juce::uint32) blockSize, 2 }, options);
    stretch.setRatios ({ timeRatio, pitchScale });

    ToneSource source;
    juce::AudioBuffer<float> buffer (2, blockSize);
    const juce::AudioSourceChannelInfo info (&buffer, 0, blockSize);

    for (int i = 0; i < 100; ++i)
        stretch.renderFrom (source, info);

    for (auto _ : state)
    {
        stretch.renderFrom (source, info);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const double blockSeconds = blockSize / sampleRate;
    state.counters["budgetShare"] = benchmark::Counter ((double) state.iterations() * blockSeconds,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// Neutral, the slowest and fastest the controls reach, an octave up, and the costliest options
// (High Quality pitch, Preserved formant).
BENCHMARK (renderBlock)
    ->Args ({ 100, 100, 0 })
    ->Args ({ 220, 100, 0 })
    ->Args ({ 45, 100, 0 })
    ->Args ({ 100, 200, 0 })
    ->Args ({ 100, 200, 0x02000000 | 0x01000000 })
    ->Unit (benchmark::kMicrosecond);
