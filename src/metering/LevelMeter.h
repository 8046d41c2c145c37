#pragma once

#include "app/AppSettings.h"
#include "app/TimerRelay.h"
#include "metering/LevelMeterEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

namespace Quorvin
{
/** One deck's vertical two-channel level meter ("Pre-FX" or "Post-FX"): per channel a bar, a
    peak line, a reading and a clip marker over a cached scale; a label names the measurement and
    "Options" opens its settings panel. A click on the meter resets it.

    Threads: `measureBlock` runs on the audio thread and owns every measuring state through the
    engine; everything else runs on the message thread, whose resets and option changes reach
    the audio side as one whole value taken at the start of the next measured block. */
class LevelMeter final : public juce::Component,
                         public TimerRelayListener
{
public:
    /** `deckAudioRunning` is the deck's flag, true while its audio is rendered and measured. */
    LevelMeter (const juce::String& name, const std::atomic<bool>& deckAudioRunning);
    ~LevelMeter() override;

    /** Message thread, when the deck is prepared and before its audio runs (never beside
        `measureBlock`): sizes the inner meters and times the ramps for the rate. */
    void prepareToPlay (double sampleRate, int samplesPerBlock);

    /** Audio thread, once per rendered block. Allocates nothing, never waits. */
    void measureBlock (const juce::AudioSourceChannelInfo& block) noexcept { engine.measureBlock (block); }

    /** The relayed interface tick: lets the readings fall while the deck renders nothing, then
        takes them and redraws. */
    void timerRelayCallback() override;

    /** The settings panel's changes: 1 meter type (resets), 2 level decay, 3 peak decay (seconds),
        4 LUFS type, 5 LUFS target (1-based item of the target list). */
    void setOption (int which, int value, double seconds);
    void setPeakHold (bool shouldHold);
    void setClipHold (bool shouldHold);
    void setTrackReset (bool shouldReset) noexcept { trackReset = shouldReset; }

    /** Copies this meter's settings into the in_ block ("Pre-FX") or the out_ block ("Post-FX"). */
    void getSettings (AppSettings& settings) const;
    /** Applies the matching block: type, holds and decay times all take effect. */
    void setSettings (const AppSettings& settings);
    /** A decay time read from a file as the meter takes it: within the panel's choices, or the
        current one when it is no time at all. */
    static double restoredDecayTime (double seconds, double current) noexcept;

    /** Clears the readings, held maxima, clip latch and loudness measurement. */
    void resetMeter();

    bool isTrackResetOn() const noexcept { return trackReset; }
    juce::String getMeterLabelText() const;

    int getMeterType() const noexcept { return meterType; }
    int getLufsType() const noexcept { return lufsType; }
    double getLevelDecayTime() const noexcept { return levelDecayTime; }
    double getPeakDecayTime() const noexcept { return peakDecayTime; }
    int getLufsTarget() const noexcept { return lufsTarget; }
    bool isPeakHoldOn() const noexcept { return peakHold; }
    bool isClipHoldOn() const noexcept { return clipHold; }
    bool isClipLatched() const noexcept { return clipLatched; }
    const juce::String& getMeterName() const noexcept { return meterName; }
    const juce::StringArray& getLufsTargetItems() const noexcept { return lufsTargetItems; }
    const juce::Label& getTypeLabel() const noexcept { return typeLabel; }

    // What the last tick put on screen, per channel.
    float getDisplayedValue (int channel) const noexcept { return shown[index (channel)].displayed; }
    float getBarLevel (int channel) const noexcept { return shown[index (channel)].barLevel; }
    bool isClipMarkerShown (int channel) const noexcept { return shown[index (channel)].clipMarker; }
    bool isPeakLineShown (int channel) const noexcept { return shown[index (channel)].peakLine; }
    juce::String getReadingText (int channel) const { return peakTexts[index (channel)].getText(); }
    juce::Rectangle<float> getInnerTrack (int channel) const noexcept { return innerTracks[index (channel)]; }
    juce::Rectangle<int> getScaleColumn() const noexcept { return scaleColumn; }
    const std::vector<std::pair<int, int>>& getScaleTicks() const noexcept;

    /** The reading: tenths, no trailing zeros; "-" and the infinity sign at or below the floor. */
    static juce::String formatReading (float valueDb, float floor);
    /** Green below -12, yellow to -6, orange below 0, red from 0. */
    static juce::Colour levelColour (float valueDb);
    /** From the target up in 6 dB steps while below -3, then down in 6 dB steps above -65. */
    static std::vector<int> makeLufsScaleTicks (int target);

    void mouseDown (const juce::MouseEvent&) override;
    void resized() override;
    void paint (juce::Graphics&) override;

    juce::TextButton optionsButton { "Options" };

    /** One reading under a bar: black, centred, on one line. */
    class PeakText final : public juce::Component
    {
    public:
        void setText (const juce::String& newText);
        const juce::String& getText() const noexcept { return text; }
        void paint (juce::Graphics&) override;

    private:
        juce::String text;
    };

private:
    struct Shown
    {
        float displayed = LevelMeterEngine::floorDb;
        float barLevel = LevelMeterEngine::floorDb;
        bool clipMarker = false;
        bool peakLine = false;
    };

    static size_t index (int channel) noexcept { return (size_t) juce::jlimit (0, 1, channel); }
    void publishOptions();
    void updateDisplay();
    void setMeterType (int newType);
    void setLufsTarget (int newTarget);
    void updateLabel();
    void updateLufsScaleTicks();
    void drawScaleImage();
    int heightOf (float valueDb) const noexcept;
    float yOf (float valueDb, size_t channel) const noexcept;

    juce::StringArray lufsTargetItems;
    bool peakHold = false;
    bool clipHold = false;
    bool clipLatched = false;  // message thread's view; the audio side latches per block
    bool trackReset = true;
    int meterType = peakMeter;
    double levelDecayTime = 0.5;
    double peakDecayTime = 3.0;
    int lufsType = momentaryLufs;
    int lufsTarget = -14;
    float floorDb = LevelMeterEngine::floorDb;
    float rangeDb = 70.0f;
    const juce::StringArray typeShortNames { "", "Peak", "TP", "RMS", "RMS/PK", "LUFS", "LUFS/TP" };
    const juce::StringArray lufsSuffixes { "", "-M", "-S", "-I" };
    juce::String meterName;
    const std::atomic<bool>& deckAudioRunning;
    juce::Label typeLabel;
    uint32_t resetCount = 0;
    LevelMeterEngine engine;

    // Layout and drawing.
    juce::Rectangle<int> resetArea, nameRow, optionsRow, labelRow, scaleColumn;
    std::array<juce::Rectangle<int>, 2> clipAreas, trackAreas, textAreas;
    std::array<juce::Rectangle<float>, 2> innerTracks;
    float innerHeight = 0.0f;
    float pixelsPerDb = 0.0f;
    std::vector<std::pair<int, int>> decibelTicks, lufsScaleTicks;  // value, pixel height
    std::array<juce::DrawableRectangle, 2> barCovers, clipMarkers, peakLines;
    std::array<juce::Rectangle<float>, 2> coverRects, peakLineRects;
    std::array<juce::Colour, 2> peakLineColours;
    std::array<PeakText, 2> peakTexts;
    std::array<Shown, 2> shown;
    juce::Image scaleImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
} // namespace Quorvin
