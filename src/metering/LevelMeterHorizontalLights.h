#pragma once

#include "app/TimerRelay.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <vector>

namespace Quorvin
{
/** The main window's output meter: two rows of nine round LEDs (left channel above right), lit
    from the left by the block peak of the final output. It rises at once and falls linearly in
    about half a second.

    Threads: `measureBlock` runs on the audio thread and owns the ramps; `paint` reads the two
    published levels. The fall time set on the message thread is taken at the next block. */
class LevelMeterHorizontalLights final : public juce::Component,
                                         public TimerRelayListener
{
public:
    LevelMeterHorizontalLights();

    /** Message thread: the fall time for this rate (0.5 s), taken at the next measured block,
        where the ramps stop where they are. */
    void prepareToPlay (double sampleRate) noexcept;

    /** Audio thread, after the output stage, for every block. Allocates nothing. */
    void measureBlock (const juce::AudioSourceChannelInfo& block) noexcept;

    void timerRelayCallback() override { repaint(); }

    /** The width that fits nine LEDs of a component this high. */
    static int getPreferredWidth (int height) noexcept;

    /** Message thread: the displayed level of a channel, in dB (-100 for silence). */
    float getLevelDb (int channel) const noexcept { return displayedDb[(size_t) juce::jlimit (0, 1, channel)].load(); }
    /** LEDs lit for a level. */
    int getNumLitLeds (float levelDb) const noexcept;

    void resized() override;
    void paint (juce::Graphics&) override;

    static constexpr int numLeds = 9;
    static constexpr float silenceDb = -100.0f;

private:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    // Audio thread only.
    std::array<float, 2> blockPeakDb { silenceDb, silenceDb };
    std::array<Ramp, 2> levelRamps;

    std::atomic<int> pendingRampLength { -1 };   // set on the message thread, taken per block
    std::array<std::atomic<float>, 2> displayedDb;  // written per block, read by paint

    const std::vector<int> thresholdsDb { -99, -60, -30, -18, -12, -9, -6, -3, 0 };
    float ledPitch = 1.0f;
    float ledGap = 1.0f;
    int leftMargin = 1;
    int totalWidth = 0;
    juce::Rectangle<int> backgroundArea;
    const std::vector<juce::Colour> ledColours;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeterHorizontalLights)
};
} // namespace Quorvin
