#pragma once

#include "app/TimerRelay.h"
#include "metering/SpectrumAnalyserEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quorvin
{
/** The short-time spectrum behind an equaliser's response curve: a translucent white area from
    20 Hz to 20 kHz, -70 dB at the bottom edge to 0 dB at the top.

    Threads: `pushBuffer` is called on the audio thread, once per block while the spectrum is on;
    the analysis, the fall and the outline are computed on the message thread at the relayed tick.
    `prepareToPlay` and `reset` are called while no block is being pushed. */
class SpectrumAnalyzer final : public juce::Component,
                               public TimerRelayListener
{
public:
    SpectrumAnalyzer() = default;

    /** Sizes the mono mix for the block size, takes the rate, then resets. */
    void prepareToPlay (const juce::dsp::ProcessSpec& spec) { engine.prepare (spec); }

    /** Empties the pending audio and puts every point on the bottom edge. */
    void reset() noexcept { engine.reset(); }

    /** Audio thread. Allocates nothing, never waits. */
    void pushBuffer (const juce::AudioSourceChannelInfo& block) noexcept { engine.pushBuffer (block); }

    /** Message thread: pixels a point falls per tick when no louder block arrives. */
    void setFallSpeed (int pixelsPerTick) noexcept { engine.setFallSpeed (pixelsPerTick); }
    int getFallSpeed() const noexcept { return engine.getFallSpeed(); }

    /** Message thread: the equaliser's "Slow" (1), "Med" (2) or "Fast" (3); other ids change nothing. */
    void setSpeedId (int speedId) noexcept
    {
        engine.setFallSpeed (SpectrumAnalyzerEngine::fallSpeedForSpeedId (speedId, engine.getFallSpeed()));
    }

    /** Message thread, about 30 times a second. */
    void timerRelayCallback() override { updateSpectrum(); }

    /** Analyses the waiting stretch if any, moves the points and repaints the whole area. */
    void updateSpectrum();

    void resized() override;
    void paint (juce::Graphics& g) override;

    const SpectrumAnalyzerEngine& getEngine() const noexcept { return engine; }
    const juce::Path& getDisplayedPath() const noexcept { return displayedPath; }

private:
    SpectrumAnalyzerEngine engine;
    juce::Path displayedPath, workPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumAnalyzer)
};
} // namespace Quorvin
