/*
 * Computes one gain per sample for all channels and applies it to a delayed copy of the signal.
 * Each sample's peak gives a wanted gain; a sliding window keeps the lowest of these, a release
 * step lets it recover slowly, and a cascade of moving averages rounds off the steps. The delay
 * and the cascade are both sized from the attack time, which is why the gain is already down when
 * the peak comes out. prepare must run before process has any effect.
 */
#include "effects/LookaheadLimiter.h"

#include <cmath>
#include <limits>

namespace Quorvin
{
namespace
{
int nextPowerOfTwoAtLeast (int value)
{
    int size = 1;
    while (size < value)
        size <<= 1;
    return size;
}

// Three stages whose combined response is close to a Gaussian bump.
const std::vector<double> smootherRatios { 0.404078562416, 0.334851475794, 0.261069961789 };
} // namespace

//==============================================================================
void SlidingMaxWindow::resize (int newLength)
{
    length = juce::jmax (1, newLength);
    // A push comes before the matching advance, so the ring briefly holds length + 1 entries. A
    // length of 881 needs 882 and gets 1024.
    const auto capacity = (size_t) nextPowerOfTwoAtLeast (length + 1);
    values.assign (capacity, std::numeric_limits<double>::lowest());
    times.assign (capacity, 0);
    mask = (int64_t) capacity - 1;
    reset();
}

void SlidingMaxWindow::reset() noexcept
{
    // Equal head and tail mean an empty queue, so the old values need no clearing.
    now = head = tail = 0;
}

void SlidingMaxWindow::push (double value) noexcept
{
    // Older entries no larger than the new one can never be the maximum again.
    while (tail > head && values[(size_t) ((tail - 1) & mask)] <= value)
        --tail;

    values[(size_t) (tail & mask)] = value;
    times[(size_t) (tail & mask)] = now;
    ++tail;
}

void SlidingMaxWindow::advance() noexcept
{
    ++now;

    // Drops entries by age. With a length of 3 and now at 5, times 2, 3 and 4 stay.
    while (head < tail && times[(size_t) (head & mask)] < now - length)
        ++head;
}

double SlidingMaxWindow::getMaximum() const noexcept
{
    return head < tail ? values[(size_t) (head & mask)] : std::numeric_limits<double>::lowest();
}

//==============================================================================
void RunningSumBuffer::resize (int newLength)
{
    length = juce::jmax (1, newLength);
    if (sums.size() < (size_t) length + 1)
        sums.resize ((size_t) length + 1);
    reset (0.0);
}

void RunningSumBuffer::reset (double value) noexcept
{
    // A ramp makes the differences come out as if value had been pushed all along: for length 3
    // and value 1 the sums are 0, 1, 2, 3, and pushing 1 returns 1 - (1 - 3) = 3.
    for (int i = 0; i <= length; ++i)
        sums[(size_t) i] = i * value;

    // The next push wraps to the start and re-bases on the full sum.
    position = length;
    sumAtLastWrap = 0.0;
}

double RunningSumBuffer::push (double input) noexcept
{
    if (position == length)
    {
        // Re-base: sums written from here on count from zero, older ones from the old base.
        sumAtLastWrap = sums[(size_t) length];
        position = 0;
        sums[0] = input;
    }
    else
    {
        ++position;
        sums[(size_t) position] = sums[(size_t) position - 1] + input;
    }

    // The slot after the current one holds the sum from L pushes ago. With L = 3, zero history and
    // inputs 1 to 5, the last push wraps: the new sum is 5, the oldest is 3 - 10 = -7, and the
    // result is 12 = 3 + 4 + 5.
    const int oldest = position == length ? 0 : position + 1;
    const double oldestSum = oldest > position ? sums[(size_t) oldest] - sumAtLastWrap : sums[(size_t) oldest];
    return sums[(size_t) position] - oldestSum;
}

//==============================================================================
void MovingAverageFilter::setLength (int newLength)
{
    buffer.resize (newLength);
    multiplier = 1.0 / buffer.getLength();
}

//==============================================================================
void MovingAverageCascade::build (const std::vector<double>& ratios, int totalLength)
{
    // Averages in series span the sum of their lengths minus one each, plus one, so only
    // totalLength - 1 samples are shared out. For 220, the 219 split as 88, 73 and 57 after
    // truncation; the first stage lost most and gets the missing one, giving lengths 90, 74 and
    // 58.
    const int span = juce::jmax (1, totalLength) - 1;
    double ratioSum = 0.0;
    for (auto r : ratios)
        ratioSum += r;

    std::vector<int> extra (ratios.size());
    std::vector<double> remainder (ratios.size());
    int used = 0;

    for (size_t i = 0; i < ratios.size(); ++i)
    {
        const double share = ratios[i] / ratioSum * span;
        extra[i] = (int) share;
        remainder[i] = extra[i] - share;
        used += extra[i];
    }

    // Hand the samples lost to truncation to the stages that lost most.
    while (used < span)
    {
        size_t most = 0;
        for (size_t i = 1; i < remainder.size(); ++i)
            if (remainder[i] < remainder[most])
                most = i;

        ++extra[most];
        // Moves this stage to the back of the order, so the next spare sample goes to another one.
        remainder[most] += 1.0;
        ++used;
    }

    stages.resize (ratios.size());
    for (size_t i = 0; i < stages.size(); ++i)
        stages[i].setLength (extra[i] + 1);
}

void MovingAverageCascade::reset (double value) noexcept
{
    for (auto& stage : stages)
        stage.reset (value);
}

double MovingAverageCascade::process (double input) noexcept
{
    for (auto& stage : stages)
        input = stage.process (input);
    return input;
}

//==============================================================================
void DelayRing::resize (int delaySamples)
{
    delay = juce::jmax (0, delaySamples);
    // A power of two above the delay lets the mask wrap even a negative read index; a delay of 220
    // gets 256 slots.
    samples.assign ((size_t) nextPowerOfTwoAtLeast (delay + 3), 0.0f);
    mask = (int) samples.size() - 1;
    writeIndex = 0;
}

//==============================================================================
void LookaheadLimiter::prepare (const juce::dsp::ProcessSpec& newSpec)
{
    smoothedGain = 1.0;
    spec = newSpec;
    const double sr = spec.sampleRate;

    attackSamples = (int) (attackMs * 0.001 * sr);
    // The share of the remaining distance recovered per sample: 40 ms at 44100 Hz gives 1 / 1765.
    releaseCoefficient = 1.0 / (releaseMs * 0.001 * sr + 1.0);

    // The window must outlast the delay, so that the low gain still fills the whole smoother when
    // the peak comes out. At 44100 Hz it is 220 + 661 = 881 samples.
    peakWindow.resize (attackSamples + (int) (holdMs * 0.001 * sr));
    smoother.build (smootherRatios, attackSamples);
    // Starts every average at unity; a zero history would fade the signal in.
    smoother.reset (1.0);

    delayRings.resize (spec.numChannels);
    for (auto& ring : delayRings)
        ring.resize (attackSamples);
}

void LookaheadLimiter::setRelease (double newReleaseMs) noexcept
{
    releaseMs = newReleaseMs;
    smoothedGain = 1.0;
    releaseCoefficient = 1.0 / (releaseMs * 0.001 * spec.sampleRate + 1.0);
}

void LookaheadLimiter::process (const juce::AudioSourceChannelInfo& block) noexcept
{
    // Set before the early return, so a skipped block reports no reduction.
    blockMinGain = 1.0;

    // Nothing is sized before the first prepare.
    if (block.buffer == nullptr || block.numSamples <= 0 || peakWindow.getLength() == 0)
        return;

    // Channels beyond the prepared ones are left as they are, without delay or gain.
    const int channels = juce::jmin (block.buffer->getNumChannels(), (int) delayRings.size());
    float* const* data = block.buffer->getArrayOfWritePointers();
    const int end = block.startSample + block.numSamples;

    for (int i = block.startSample; i < end; ++i)
    {
        // The loudest channel sets the gain for all of them, which keeps their balance.
        double peak = 0.0;
        for (int channel = 0; channel < channels; ++channel)
            peak = juce::jmax (peak, (double) std::abs (data[channel][i]));

        // A peak of 2.0 with a limit of 1.0 wants 0.5. The strict comparison also keeps silence
        // from dividing by zero when the limit is 0.
        const double wanted = peak > limit ? limit / peak : 1.0;

        // Negated, because the window finds maxima and the lowest gain is needed.
        peakWindow.push (-wanted);
        peakWindow.advance();
        const double lowestWanted = -peakWindow.getMaximum();

        // Falls at once, recovers at the release rate.
        const double released = smoothedGain + (lowestWanted - smoothedGain) * releaseCoefficient;
        // From 0.5 towards 1.0 at 1 / 1765, the next gain is about 0.50028. The minimum keeps the
        // result from passing the lowest wanted gain.
        smoothedGain = juce::jmin (lowestWanted, released);

        const auto gain = (float) smoother.process (smoothedGain);

        for (int channel = 0; channel < channels; ++channel)
            data[channel][i] = delayRings[(size_t) channel].process (data[channel][i]) * gain;

        blockMinGain = juce::jmin (blockMinGain, (double) gain);
    }
}
} // namespace Quorvin
