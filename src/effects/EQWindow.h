#pragma once

#include "app/AppSettings.h"
#include "app/TimerRelay.h"
#include "effects/EQComponent.h"
#include "ui/DesktopWindowComponent.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace Quorvin
{
/** The window holding one equaliser: "Deck EQ" in each deck (with pan), "Output EQ" in the host
    (without pan). It passes settings, preparation and audio blocks through to its equaliser.

    The owner registers `getSpectrumTickListener()` with its 33 ms tick relay (and removes it
    before the window goes): the tick moves the spectrum behind the response curve. */
class EQWindow final : public DesktopWindowComponent,
                       private TimerRelayListener
{
public:
    /** The owner gives the window its size. */
    EQWindow (const juce::String& title, bool showPan, juce::TextButton& opener);
    ~EQWindow() override;

    void layoutContent() override;

    /** Message thread. */
    void setSettings (const AppSettings& settings);
    /** Message thread: fills the equaliser's fields; the caller provides an empty band list. */
    void getSettings (AppSettings& settings) const;

    /** Audio thread: the equaliser's processing; the spectrum is fed only while the window is shown. */
    void processBlock (const juce::AudioSourceChannelInfo& block) noexcept;

    /** Message thread, while this window's processBlock is not running or between blocks. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** The listener to register for the relayed interface tick (message thread). */
    TimerRelayListener& getSpectrumTickListener() noexcept { return *this; }

    /** Whether the audio thread now treats the window as shown. */
    bool isWindowShown() const noexcept { return windowShown.load (std::memory_order_relaxed); }

    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    EQComponent eqComponent;

private:
    void timerRelayCallback() override;
    void updateWindowShown();

    // Written on the message thread when the window is shown or hidden, read per block by the audio thread.
    std::atomic<bool> windowShown { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQWindow)
};
} // namespace Quorvin
