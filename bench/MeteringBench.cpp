#include "metering/Ebu128LoudnessMeter.h"
#include "metering/LevelMeterEngine.h"
#include "metering/TruePeakMeter.h"

#include "../tests/metering/MeteringTestSignals.h"

#include <benchmark/benchmark.h>

#include <chrono>

#if QUORVIN_HAVE_EBUR128
 #include <ebur128.h>
#endif

using namespace Quorvin;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double programmeSeconds = 600.0;

/** Ten minutes of stereo pink noise at 48 kHz, stepped in level, made once. */
const QuorvinTest::StereoSignal& programme()
{
    static const auto signal = QuorvinTest::makeSteppedPinkNoise (
        rate, QuorvinTest::repeatSegments ({ { 20.0, -6.0 }, { 10.0, -20.0 }, { 30.0, 0.0 } }, (int) (programmeSeconds / 60.0)));
    return signal;
}

const std::vector<float>& interleavedProgramme()
{
    static const auto interleaved = []
    {
        const auto& s = programme();
        std::vector<float> v ((size_t) s.size() * 2);

        for (size_t i = 0; i < (size_t) s.size(); ++i)
        {
            v[i * 2] = s.left[i];
            v[i * 2 + 1] = s.right[i];
        }

        return v;
    }();
    return interleaved;
}

/** Our loudness and true-peak meters over the whole programme, as batch analysis runs them. */
float measureOurs()
{
    const auto& s = programme();
    Ebu128LoudnessMeter loudness;
    TruePeakMeter truePeak;
    loudness.prepareToPlay (rate, 2, blockSize, 20);
    truePeak.prepare (2, rate, blockSize);

    float* channels[] = { const_cast<float*> (s.left.data()), const_cast<float*> (s.right.data()) };

    for (int start = 0; start < s.size(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, s.size() - start);
        juce::AudioBuffer<float> view (channels, 2, start, n);  // refers to the samples, copies nothing
        const juce::AudioSourceChannelInfo block (&view, 0, n);
        loudness.processBlock (block);
        truePeak.process (block);
    }

    return loudness.getIntegratedLoudness() + truePeak.maxLevelDb;
}

#if QUORVIN_HAVE_EBUR128
double measureLibebur128()
{
    const auto& v = interleavedProgramme();
    auto* state = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    const size_t frames = v.size() / 2;

    for (size_t start = 0; start < frames; start += blockSize)
        ebur128_add_frames_float (state, v.data() + start * 2, std::min ((size_t) blockSize, frames - start));

    double integrated = 0.0, peakLeft = 0.0, peakRight = 0.0;
    ebur128_loudness_global (state, &integrated);
    ebur128_true_peak (state, 0, &peakLeft);
    ebur128_true_peak (state, 1, &peakRight);
    ebur128_destroy (&state);
    return integrated + std::max (peakLeft, peakRight);
}
#endif

double secondsOf (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

// Throughput of both meters over ten minutes in memory, beside libebur128 (integrated loudness
// and true peak) on the same buffer in the same run: times real time each, and their ratio.
static void BM_LoudnessAndTruePeakAgainstLibebur128 (benchmark::State& state)
{
    programme();
    interleavedProgramme();
    double ours = 0.0, peer = 0.0;

    for (auto _ : state)
    {
        ours += secondsOf ([] { benchmark::DoNotOptimize (measureOurs()); });
#if QUORVIN_HAVE_EBUR128
        peer += secondsOf ([] { benchmark::DoNotOptimize (measureLibebur128()); });
#endif
    }

    const auto iterations = (double) state.iterations();
    state.counters["quorvin_x_realtime"] = programmeSeconds * iterations / ours;
#if QUORVIN_HAVE_EBUR128
    state.counters["libebur128_x_realtime"] = programmeSeconds * iterations / peer;
    state.counters["quorvin_over_libebur128"] = peer / ours;
#endif
}
BENCHMARK (BM_LoudnessAndTruePeakAgainstLibebur128)->Unit (benchmark::kSecond)->Iterations (2);

/** Runs `measure` on consecutive 512-sample blocks of the programme and reports the time per
    block as a share of the block's duration. */
template <typename Measure>
static void runPerBlock (benchmark::State& state, Measure&& measure)
{
    const auto& s = programme();
    float* channels[] = { const_cast<float*> (s.left.data()), const_cast<float*> (s.right.data()) };
    int start = 0;
    const auto began = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        juce::AudioBuffer<float> view (channels, 2, start, blockSize);  // refers to the samples
        measure (juce::AudioSourceChannelInfo (&view, 0, blockSize));
        start = (start + blockSize) % (s.size() - blockSize);
    }

    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
    state.counters["percent_of_block_budget"] = 100.0 * seconds / (double) state.iterations() / (blockSize / rate);
}

// One level meter of type LUFS/TP per 512-sample block at 48 kHz, as a share of the block's
// real-time budget (goal: under 0.5 % of one core).
static void BM_LevelMeterLufsTruePeakBlock (benchmark::State& state)
{
    LevelMeterEngine meter;
    LevelMeterOptions options;
    options.meterType = lufsTruePeakMeter;
    meter.setOptions (options);
    meter.prepareToPlay (rate, blockSize);
    runPerBlock (state, [&] (const auto& block) { meter.measureBlock (block); });
}
BENCHMARK (BM_LevelMeterLufsTruePeakBlock)->Unit (benchmark::kMicrosecond);

// The two inner meters of the block above, one at a time.
static void BM_LoudnessMeterBlock (benchmark::State& state)
{
    Ebu128LoudnessMeter meter;
    meter.prepareToPlay (rate, 2, blockSize, 33);
    runPerBlock (state, [&] (const auto& block) { meter.processBlock (block); });
}
BENCHMARK (BM_LoudnessMeterBlock)->Unit (benchmark::kMicrosecond);

static void BM_TruePeakMeterBlock (benchmark::State& state)
{
    TruePeakMeter meter;
    meter.prepare (2, rate, blockSize);
    runPerBlock (state, [&] (const auto& block) { meter.process (block); });
}
BENCHMARK (BM_TruePeakMeterBlock)->Unit (benchmark::kMicrosecond);
