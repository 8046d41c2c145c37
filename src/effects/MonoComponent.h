#pragma once

#include "app/AppSettings.h"
#include "effects/MonoProcessor.h"
#include "ui/Sliders.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace Quorvin
{
/** The deck's mono / crossover / mid-side panel and the processor the audio thread runs. */
class MonoComponent final : public juce::Component
{
public:
    MonoComponent();
    ~MonoComponent() override;

    /** Message thread, or the export's worker, never while a block runs. */
    void prepare (const juce::dsp::ProcessSpec& spec) { mono.prepare (spec); }
    /** Audio thread (or the export's worker): the tool on exactly the block's stretch. */
    void processBlock (const juce::AudioSourceChannelInfo& block) noexcept { mono.processBlock (block); }

    void getSettings (AppSettings& settings) const;
    void setSettings (const AppSettings& settings);

    void paint (juce::Graphics&) override;
    void resized() override;

    const MonoProcessor& getProcessor() const noexcept { return mono; }

    /** Audio thread: whether "MONO" is on (an atomic copy of the toggle, kept by the message thread). */
    bool isMonoOn() const noexcept { return monoOn.load (std::memory_order_acquire); }

    juce::TextButton monoButton { "MONO" };
    juce::TextButton xOverButton { "X-Over" }, lowButton { "Low" }, highButton { "High" };
    Slider::HorizontalSlider xOverFreqSlider;
    juce::TextButton midSideButton { "Mid/Side" }, midButton { "Mid" }, sideButton { "Side" };
    Slider::HorizontalSlider midGainSlider, sideGainSlider;
    juce::Label xOverFreqLabel, midGainLabel, sideGainLabel;

private:
    void modeClicked (juce::TextButton& mode, juce::TextButton& otherMode);
    void soloClicked (juce::TextButton& solo, juce::TextButton& otherSolo);
    void updateEnabledLook();
    void publishParameters();

    MonoProcessor mono;
    std::atomic<bool> monoOn { false }; // written on the message thread, read by the audio thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MonoComponent)
};
} // namespace Quorvin
