#pragma once

#include "app/AppSettings.h"
#include "app/TimerRelay.h"
#include "effects/LimiterComponent.h"
#include "effects/MonoComponent.h"
#include "effects/TimeStretchComponent.h"
#include "ui/DesktopWindowComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <map>

namespace Quorvin
{
/** A deck's "Deck FX" window: the time stretcher, the mono tool and the limiter, side by side or
    stacked, with "Reset FX" and the layout choice. It colours the deck's FX button while any of the
    three is on and relays the interface tick to the limiter panel.

    Threads: `processBlock` runs on the audio thread (or the export's worker while the deck is
    paused); everything else on the message thread. */
class DeckFXWindow final : public DesktopWindowComponent,
                           public juce::Button::Listener,
                           public TimerRelayListener,
                           public TimerRelayBroadcaster
{
public:
    /** `fxButton` is the deck's FX button (opener and effect indicator); `deckPlaying` is the
        deck's playing flag, which the limiter panel reads on the tick. */
    DeckFXWindow (juce::Button& fxButton, const std::atomic<bool>& deckPlaying);
    ~DeckFXWindow() override;

    /** Prepares the time stretcher, the mono tool and the limiter, in that order; never while a block runs. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Audio thread (or the export's worker): the mono tool, then the limiter, each only while its
        toggle is on, on exactly the block's stretch. Never allocates, locks or waits. */
    void processBlock (const juce::AudioSourceChannelInfo& block) noexcept;

    /** Restores the layout (Vertical when `isLandscape` is false, applied asynchronously), then the
        mono tool's, the limiter's and the time stretcher's settings. Inside the deck (no title
        bar) the panels always sit side by side; the layout is kept for the desktop window. */
    void setSettings (const AppSettings& settings);
    /** Fills in `isLandscape` and the three panels' settings. */
    void getSettings (AppSettings& settings) const;

    /** "Reset FX": the mono tool and the limiter as built, the stretcher back to neutral with
        "Time/Pitch" off. The layout and the stretcher's options stay. */
    void resetEffects();

    /** The layout box's choice: Vertical (350 x 750) or Horizontal (850 x 350), keeping the position. */
    void layoutChanged();

    void layoutContent() override;
    void buttonClicked (juce::Button*) override;
    /** Message thread, on the deck's relayed tick: passed on to the limiter panel. */
    void timerRelayCallback() override;

    /** The deck renders through this stretcher and the export reads its ratios. */
    TimeStretchComponent& getTimeStretch() noexcept { return timeStretch; }
    const TimeStretchComponent& getTimeStretch() const noexcept { return timeStretch; }
    MonoComponent& getMono() noexcept { return mono; }
    LimiterComponent& getLimiter() noexcept { return limiter; }

    bool isLandscapeLayout() const noexcept { return isLandscape; }

    TimeStretchComponent timeStretch;
    MonoComponent mono;
    LimiterComponent limiter;

    const juce::Rectangle<int> landscapeBounds { 0, 0, 850, 350 };
    const juce::Rectangle<int> verticalBounds { 0, 0, 350, 750 };

    juce::TextButton resetButton { "Reset FX" };
    juce::ComboBox layoutBox;

private:
    void updateFxButtonColours();

    juce::Button& fxButton;
    AppSettings defaultSettings;
    bool isLandscape = true;
    const juce::StringArray layoutItems { "Horizontal", "Vertical" };
    const std::map<int, juce::String> shortLayoutTexts { { 1, "Horiz" }, { 2, "Vert" } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeckFXWindow)
};
} // namespace Quorvin
