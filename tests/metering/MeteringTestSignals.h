#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <functional>
#include <vector>

// Test signals made here: stepped sines, pink noise, and a feeder that hands them to a meter
// in blocks of a chosen size.
namespace QuorvinTest
{
/** A stretch of signal at one level: dBFS of the sine's peak, or the noise's gain in dB. */
struct Segment
{
    double seconds;
    double levelDb;
};

inline std::vector<Segment> repeatSegments (const std::vector<Segment>& pattern, int times)
{
    std::vector<Segment> all;

    for (int i = 0; i < times; ++i)
        all.insert (all.end(), pattern.begin(), pattern.end());

    return all;
}

/** A stereo signal, channel by channel, held in memory. */
struct StereoSignal
{
    std::vector<float> left, right;
    double sampleRate = 48000.0;

    int size() const noexcept { return (int) left.size(); }
};

/** Both channels the same sine, with continuous phase across the segments (boundaries at
    whole samples). The phase is in degrees. */
inline StereoSignal makeSteppedSine (double sampleRate, double frequency, const std::vector<Segment>& segments,
                                     double phaseDegrees = 0.0)
{
    StereoSignal s;
    s.sampleRate = sampleRate;
    const double step = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    double phase = phaseDegrees * juce::MathConstants<double>::pi / 180.0;
    double elapsed = 0.0;
    int64_t written = 0;

    for (const auto& seg : segments)
    {
        elapsed += seg.seconds;
        const auto end = (int64_t) std::llround (elapsed * sampleRate);
        const double amplitude = std::pow (10.0, seg.levelDb / 20.0);

        for (; written < end; ++written)
        {
            const auto v = (float) (amplitude * std::sin (phase));
            s.left.push_back (v);
            s.right.push_back (v);
            phase = std::fmod (phase + step, juce::MathConstants<double>::twoPi);
        }
    }

    return s;
}

/** Pink noise (Paul Kellet's filter over seeded white noise), independent in each channel,
    its gain stepped per segment. Unit gain has an RMS of about -14 dBFS. */
inline StereoSignal makeSteppedPinkNoise (double sampleRate, const std::vector<Segment>& segments, int64_t seed = 1234)
{
    StereoSignal s;
    s.sampleRate = sampleRate;
    juce::Random random (seed);
    double state[2][7] = {};
    double elapsed = 0.0;
    int64_t written = 0;

    for (const auto& seg : segments)
    {
        elapsed += seg.seconds;
        const auto end = (int64_t) std::llround (elapsed * sampleRate);
        const double gain = std::pow (10.0, seg.levelDb / 20.0) * 0.05;

        for (; written < end; ++written)
        {
            float out[2];

            for (int c = 0; c < 2; ++c)
            {
                auto* b = state[c];
                const double white = random.nextDouble() * 2.0 - 1.0;
                b[0] = 0.99886 * b[0] + white * 0.0555179;
                b[1] = 0.99332 * b[1] + white * 0.0750759;
                b[2] = 0.96900 * b[2] + white * 0.1538520;
                b[3] = 0.86650 * b[3] + white * 0.3104856;
                b[4] = 0.55000 * b[4] + white * 0.5329522;
                b[5] = -0.7616 * b[5] - white * 0.0168980;
                const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
                b[6] = white * 0.115926;
                out[c] = (float) (pink * gain);
            }

            s.left.push_back (out[0]);
            s.right.push_back (out[1]);
        }
    }

    return s;
}

/** Hands the signal over in blocks of blockSize samples (the last one shorter); `afterBlock`
    sees the sample count measured so far. */
inline void feedInBlocks (const StereoSignal& signal, int blockSize,
                          const std::function<void (const juce::AudioSourceChannelInfo&)>& measure,
                          const std::function<void (int64_t samplesSoFar)>& afterBlock = {})
{
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int start = 0; start < signal.size(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, signal.size() - start);
        buffer.copyFrom (0, 0, signal.left.data() + start, n);
        buffer.copyFrom (1, 0, signal.right.data() + start, n);
        measure (juce::AudioSourceChannelInfo (&buffer, 0, n));

        if (afterBlock)
            afterBlock (start + n);
    }
}
} // namespace QuorvinTest
