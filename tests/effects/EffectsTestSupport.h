#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <cmath>
#include <functional>
#include <vector>

// Signals, measurements and block feeding shared by the effect tests.
namespace EffectsTest
{
inline void fillSine (juce::AudioBuffer<float>& buffer, int channel, double frequency, double sampleRate,
                      float amplitude, double phase = 0.0)
{
    auto* data = buffer.getWritePointer (channel);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        data[i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate + phase);
}

/** Frequency of x[from, to) from its rising zero crossings, interpolated between samples. */
inline double zeroCrossingFrequency (const float* x, size_t from, size_t to, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (size_t i = from + 1; i < to; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + (double) x[i - 1] / (double) (x[i - 1] - x[i]);

            if (first < 0.0)
                first = t;
            else
                ++crossings;

            last = t;
        }
    }

    return crossings > 0 ? sampleRate * crossings / (last - first) : 0.0;
}

inline double rms (const float* data, int numSamples)
{
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += (double) data[i] * data[i];
    return std::sqrt (sum / juce::jmax (1, numSamples));
}

/** A click as far as the button's callbacks can tell: the state flips and onClick runs. */
inline void click (juce::Button& button)
{
    button.setToggleState (! button.getToggleState(), juce::sendNotificationSync);
}

inline double decibels (double ratio) { return 20.0 * std::log10 (ratio); }

/** Feeds `signal` through `process` in stretches of varying length and offset inside a larger
    buffer, and fails the test if any sample outside a stretch is touched. */
inline void runInStretches (juce::AudioBuffer<float>& signal,
                            const std::function<void (const juce::AudioSourceChannelInfo&)>& process)
{
    static constexpr int lengths[] = { 512, 37, 480, 1, 256, 511, 100, 512 };
    static constexpr float sentinel = 7.0f;
    const int channels = signal.getNumChannels();
    juce::AudioBuffer<float> work (channels, 512 + 16);
    int touchedOutside = 0;

    for (int position = 0, k = 0; position < signal.getNumSamples(); ++k)
    {
        const int length = juce::jmin (lengths[k % 8], signal.getNumSamples() - position);
        const int offset = 3 + k % 5;

        for (int channel = 0; channel < channels; ++channel)
        {
            juce::FloatVectorOperations::fill (work.getWritePointer (channel), sentinel, work.getNumSamples());
            work.copyFrom (channel, offset, signal, channel, position, length);
        }

        process (juce::AudioSourceChannelInfo (&work, offset, length));

        for (int channel = 0; channel < channels; ++channel)
        {
            const float* data = work.getReadPointer (channel);
            for (int i = 0; i < work.getNumSamples(); ++i)
                if ((i < offset || i >= offset + length) && data[i] != sentinel)
                    ++touchedOutside;

            signal.copyFrom (channel, position, work, channel, offset, length);
        }

        position += length;
    }

    EXPECT_EQ (touchedOutside, 0) << "samples outside the given stretch were changed";
}

/** runInStretches, counting the heap allocations made inside `process` calls. */
inline int64_t runCountingAllocations (juce::AudioBuffer<float>& signal,
                                       const std::function<void (const juce::AudioSourceChannelInfo&)>& process)
{
    int64_t allocations = 0;
    runInStretches (signal, [&] (const juce::AudioSourceChannelInfo& block)
    {
        QuorvinTest::AllocationDetector::arm();
        process (block);
        allocations += QuorvinTest::AllocationDetector::disarm();
    });
    return allocations;
}

/** The samples of a WAV file, one vector per channel; empty when unreadable. */
inline std::vector<std::vector<float>> readWav (const juce::File& file)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);

    std::vector<std::vector<float>> channels;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        channels.emplace_back (buffer.getReadPointer (channel), buffer.getReadPointer (channel) + buffer.getNumSamples());
    return channels;
}

/** Runs sox with the given arguments; false when it is missing or fails. */
inline bool runSox (const juce::StringArray& arguments)
{
    juce::StringArray command { "sox" };
    command.addArray (arguments);
    juce::ChildProcess sox;
    if (! sox.start (command, juce::ChildProcess::wantStdErr))
        return false;
    const auto messages = sox.readAllProcessOutput();
    return sox.waitForProcessToFinish (20000) && sox.getExitCode() == 0;
}

inline bool soxAvailable()
{
    return juce::File ("/usr/bin/sox").existsAsFile();
}
} // namespace EffectsTest
