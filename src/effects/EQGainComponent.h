#pragma once

#include "app/RealtimeHandover.h"
#include "ui/Sliders.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace Quorvin
{
/** The level (and, on a deck, pan) stage every equaliser applies after its bands, with its
    "Gain" / "Pan" panel. The sliders live on the message thread; `processBlock` on the audio
    thread takes their values as one whole set at a block's start. */
class EQGainComponent final : public juce::Component
{
public:
    EQGainComponent();

    /** Message thread: the linear gain from the gain slider's dB value. */
    void gainChanged();

    /** Audio thread: scales exactly the block's stretch; never allocates. */
    void processBlock (const juce::AudioSourceChannelInfo& block) noexcept;

    void setEnabledLook (bool enabled);
    /** Message thread, before audio starts. */
    void setShowPan (bool shouldShowPan);
    bool isPanShown() const noexcept { return showPan; }

    void paint (juce::Graphics&) override;
    void resized() override;

    Slider::HorizontalCentreSlider gainSlider;
    Slider::PanSliderComponent panSlider;

private:
    struct Stage
    {
        float gain = 1.0f;
        double panPosition = 0.0, leftGain = 1.0, rightGain = 1.0;
        bool showPan = true;
    };

    void publishStage();

    // Message thread.
    float gain = 1.0f;
    bool showGain = true;
    bool showPan = true;

    ValueExchange<Stage> exchange;
    Stage stage; // audio thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQGainComponent)
};
} // namespace Quorvin
