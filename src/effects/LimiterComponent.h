#pragma once

#include "app/AppSettings.h"
#include "app/TimerRelay.h"
#include "effects/LimiterProcessor.h"
#include "ui/Sliders.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace Quorvin
{
/** The deck's limiter panel: the "Limiter" toggle, Input, Threshold, Release and Output,
    the gain-reduction bar, and the limiter stage the audio thread runs. */
class LimiterComponent final : public juce::Component,
                               public TimerRelayListener
{
public:
    /** `deckPlaying` is the deck's playing flag (set by the audio side, read on the tick). */
    explicit LimiterComponent (const std::atomic<bool>& deckPlaying);
    ~LimiterComponent() override;

    /** Message thread, or the export's worker, never while a block runs. */
    void prepare (const juce::dsp::ProcessSpec& spec);
    /** Audio thread (or the export's worker): the limiter stage on exactly the block's stretch. */
    void processBlock (const juce::AudioSourceChannelInfo& block) noexcept { limiter.processBlock (block); }

    /** Message thread, on the relayed interface tick: moves the gain-reduction bar. */
    void timerRelayCallback() override;

    void getSettings (AppSettings& settings) const;
    void setSettings (const AppSettings& settings);

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    juce::TextButton limiterButton { "Limiter" };

    static constexpr float maxShownReduction = LimiterProcessor::maxShownReduction;

    // Read access for the owner and tests.
    const LimiterProcessor& getProcessor() const noexcept { return limiter; }
    juce::Rectangle<float> getBarArea() const noexcept { return barArea; }
    juce::Rectangle<float> getCoverArea() const noexcept { return barCover.getRectangle().getBoundingBox(); }
    float getShownReduction() const noexcept { return shownReduction; }

    /** Audio thread: whether "Limiter" is on (an atomic copy of the toggle, kept by the message thread). */
    bool isLimiterOn() const noexcept { return limiterOn.load (std::memory_order_acquire); }

    Slider::HorizontalCentreSlider inputSlider;
    Slider::HorizontalSlider thresholdSlider, releaseSlider, outputSlider;

private:
    void publishParameters();
    void updateEnabledLook();
    void setCover (juce::Rectangle<float> area);

    LimiterProcessor limiter;
    std::atomic<bool> limiterOn { false }; // written on the message thread, read by the audio thread
    float shownReduction = 0.0f; // message thread's copy of the last reading shown
    const std::atomic<bool>& deckPlaying;
    juce::Rectangle<float> barArea;
    juce::DrawableRectangle barCover;
    juce::Label inputLabel, thresholdLabel, releaseLabel, outputLabel;
    juce::Colour textColour { 0xfff5f5f5 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimiterComponent)
};
} // namespace Quorvin
