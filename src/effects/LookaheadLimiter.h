#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace Quorvin
{
/** The maximum of the last N values pushed, exact for every N, in amortised constant time
    (a monotonic queue in a power-of-two ring). */
class SlidingMaxWindow final
{
public:
    /** Not real-time: sizes the ring and forgets everything pushed. */
    void resize (int newLength);
    void reset() noexcept;

    void push (double value) noexcept;
    /** Moves the window on by one sample; the oldest value leaves once N have been pushed after it. */
    void advance() noexcept;
    /** The largest value in the window; the lowest double while nothing was pushed. */
    double getMaximum() const noexcept;

    int getLength() const noexcept { return length; }

private:
    std::vector<double> values;
    std::vector<int64_t> times;
    int64_t now = 0, head = 0, tail = 0;
    int64_t mask = 0;
    int length = 0;
};

/** Running sums of the last L + 1 inputs, re-based at every wrap so they never grow. */
class RunningSumBuffer final
{
public:
    void resize (int newLength);
    /** Makes the buffer as if it had only ever seen `value`. */
    void reset (double value) noexcept;
    /** Adds `input` and returns the sum of the last L inputs. */
    double push (double input) noexcept;

    int getLength() const noexcept { return length; }

private:
    std::vector<double> sums;
    double sumAtLastWrap = 0.0;
    int position = 0;
    int length = 0;
};

/** The plain mean of the last L inputs: one addition, one subtraction and one multiplication. */
class MovingAverageFilter final
{
public:
    void setLength (int newLength);
    void reset (double value) noexcept { buffer.reset (value); }
    double process (double input) noexcept { return buffer.push (input) * multiplier; }
    int getLength() const noexcept { return buffer.getLength(); }

private:
    RunningSumBuffer buffer;
    double multiplier = 1.0;
};

/** Moving averages in series whose impulse response spans exactly the total length given. */
class MovingAverageCascade final
{
public:
    /** Not real-time: shares `totalLength` among stages in proportion to `ratios`. */
    void build (const std::vector<double>& ratios, int totalLength);
    void reset (double value) noexcept;
    double process (double input) noexcept;

    int getNumStages() const noexcept { return (int) stages.size(); }
    int getStageLength (int index) const noexcept { return stages[(size_t) index].getLength(); }

private:
    std::vector<MovingAverageFilter> stages;
};

/** One channel's delay line of the look-ahead. */
class DelayRing final
{
public:
    void resize (int delaySamples);
    float process (float input) noexcept
    {
        samples[(size_t) writeIndex] = input;
        const float delayed = samples[(size_t) ((writeIndex - delay) & mask)];
        writeIndex = (writeIndex + 1) & mask;
        return delayed;
    }
    int getSize() const noexcept { return (int) samples.size(); }

private:
    std::vector<float> samples;
    int writeIndex = 0, mask = 0, delay = 0;
};

/** A brick-wall limiter that delays the signal by its attack time and lowers the gain ahead of
    every peak, so that no sample leaves it with a magnitude above `limit`. */
class LookaheadLimiter final
{
public:
    /** Not real-time (message thread, or the worker that owns the chain): sizes every buffer,
        clears the delay and starts at unity gain. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Limits exactly the block's stretch of each prepared channel, in place. Never allocates. */
    void process (const juce::AudioSourceChannelInfo& block) noexcept;

    /** Same thread as process: takes a new release time and restarts the release from unity. */
    void setRelease (double newReleaseMs) noexcept;

    double limit = 1.0;
    double attackMs = 5.0;
    double holdMs = 15.0;
    double releaseMs = 40.0;
    double blockMinGain = 1.0;

    int getAttackSamples() const noexcept { return attackSamples; }
    int getWindowLength() const noexcept { return peakWindow.getLength(); }
    double getReleaseCoefficient() const noexcept { return releaseCoefficient; }
    const MovingAverageCascade& getSmoother() const noexcept { return smoother; }
    int getDelayRingSize() const noexcept { return delayRings.empty() ? 0 : delayRings.front().getSize(); }

private:
    SlidingMaxWindow peakWindow;
    MovingAverageCascade smoother;
    std::vector<DelayRing> delayRings;
    double releaseCoefficient = 1.0;
    double smoothedGain = 1.0;
    int attackSamples = 0;
    juce::dsp::ProcessSpec spec { 0.0, 0, 0 };
};
} // namespace Quorvin
