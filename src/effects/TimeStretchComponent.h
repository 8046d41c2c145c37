#pragma once

#include "app/AppSettings.h"
#include "effects/TimeStretchProcessor.h"
#include "effects/TimeStretcherOptionsComponent.h"
#include "ui/Sliders.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace Quorvin
{
/** A deck's time-stretch panel: the "Time/Pitch" switch, speed multipliers, fine speed, semitones,
    cents, vari-speed and the options overlay, and the stretcher they drive.

    Threads: the controls, prepare, setSettings, reset and the option changes run on the message
    thread; renderFrom runs on the audio thread; the export's own instance is used by its worker
    thread after prepare. Ratios and options cross to the stretcher through TimeStretchProcessor. */
class TimeStretchComponent final : public juce::Component,
                                   public juce::Button::Listener,
                                   public juce::Slider::Listener,
                                   public juce::ComboBox::Listener,
                                   private juce::Timer
{
public:
    /** A speed-multiplier radio button. */
    class TimeButton final : public juce::TextButton
    {
    public:
        float multiplier = 1.0f;
    };

    TimeStretchComponent();
    ~TimeStretchComponent() override;

    /** Message thread: builds the stretcher for this rate, block size and channel count, with the
        current options and the ratios of the current mode. The old stretcher's audio is dropped. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Audio thread: whether the deck's audio goes through the stretcher (a copy of "Time/Pitch"). */
    bool isTimePitchOn() const noexcept { return timePitchOn.load(); }

    /** Any thread: the stretcher drops what it holds at its next block (a seek or a new track). */
    void clearHeldAudio() noexcept { stretcher.clearHeldAudio(); }

    /** Audio thread: fills the block from the stretcher, pulling from `source` as needed. */
    void renderFrom (juce::AudioSource& source, const juce::AudioSourceChannelInfo& info) noexcept;

    /** Export thread: feeds the block's samples; writes a block back once one is ready. Returns the
        samples written (0 or numSamples). */
    int processAndRetrieve (juce::AudioBuffer<float>& block, int numSamples, bool isFinal);

    /** The same for a whole buffer of one block. */
    int processAndRetrieve (juce::AudioBuffer<float>& block, bool isFinal) { return processAndRetrieve (block, block.getNumSamples(), isFinal); }

    /** Export thread, after the final block: up to one block of what remains; 0 when empty. */
    int retrieveAvailable (juce::AudioBuffer<float>& block);

    /** Export thread: silence to feed first, and output to drop then, for output in line with input. */
    int getStartPad() { return stretcher.getStartPad(); }
    int getStartDelay() { return stretcher.getStartDelay(); }

    /** The stretcher's time ratio and pitch scale; 0 before the first prepare. */
    double getTimeRatio() const noexcept;
    double getPitchScale() const noexcept;

    /** Stores the normal mode's pair and hands it to the stretcher (the export's instance uses this). */
    void setRatios (double newTimeRatio, double newPitchScale);

    /** Back to neutral speed and pitch; "Time/Pitch", "Vari-Speed" and the options stay. */
    void reset();

    void getSettings (AppSettings& settings) const;
    void setSettings (const AppSettings& settings);

    void setVariSpeedMode (bool shouldBeOn);

    void buttonClicked (juce::Button*) override;
    void sliderValueChanged (juce::Slider*) override;
    void comboBoxChanged (juce::ComboBox*) override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    juce::TextButton timePitchButton { "Time/Pitch" };
    juce::TextButton optionsButton { "Options" };

    // RealTime, a spare word, ChannelsTogether, then pitch, formant, phase, transients, detector.
    std::array<int, 8> stretcherOptions { TimeStretchProcessor::realTimeOption, 0, TimeStretchProcessor::channelsTogetherOption, 0, 0, 0, 0, 0 };
    TimeStretchProcessor stretcher;
    TimeStretcherOptionsComponent optionsPanel;
    std::vector<std::unique_ptr<TimeButton>> timeButtons;
    TimeButton* oneXButton = nullptr;

    double baseRatio = 1.0;
    double semitonePitch = 1.0;
    double timeRatio = 1.0;
    double pitchScale = 1.0;
    double variSpeedTimeRatio = 1.0;
    double variSpeedPitchScale = 1.0;

    juce::TextButton resetButton { "Reset" };
    juce::TextButton variSpeedButton { "Vari-Speed" };
    double variSpeedRange = 50.0;
    Slider::HorizontalCentreSlider speedSlider, semiTonesSlider, centsSlider, variSpeedSlider;
    juce::Label centsLabel { {}, "Cents" }, semiTonesLabel { {}, "Semi-Tones" }, speedLabel { {}, "Speed" };

    /** The vari-speed pair for a slider value v in percent: pitch follows v, time moves half as much. */
    static TimeStretchRatios variSpeedRatiosFor (double percent) noexcept;

private:
    void timerCallback() override;
    void applyTimePitchLook();
    void applyCurrentPair();
    int optionWord() const noexcept;
    int selectedTimeButtonIndex() const noexcept;
    /** After a restore: the controls set to show the pair that plays, and the pair to what they show. */
    void showTimeRatio();
    void showPitchScale();
    void showVariSpeedPair();

    std::atomic<bool> timePitchOn { false }; // mirror of timePitchButton, read by the audio thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeStretchComponent)
};
} // namespace Quorvin
