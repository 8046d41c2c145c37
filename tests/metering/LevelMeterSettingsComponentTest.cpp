/*
 * Checks a meter's settings panel together with a real LevelMeter, with no window or audio. Each
 * test builds a fresh Panel, drives the controls as a user would, and compares the panel's state
 * with the meter's. Control changes flow from the panel into the meter at once, while changes made
 * directly to the meter are read back when the panel is shown. Ids, not item positions, tie the
 * boxes to the values.
 */
#include "app/ProductConstants.h"
#include "metering/LevelMeterSettingsComponent.h"

#include <gtest/gtest.h>

using namespace Quorvin;

namespace
{
// Members are built in declaration order, so the popup pointer and the flag must stay above the
// meter, and the meter above the panel that is constructed from it.
struct Panel
{
    Panel() : meter (preFxMeterName, deckPlaying), panel (preFxMeterName, meter, currentPopup)
    {
        panel.setBounds (0, 0, 400, 400);
    }

    // The synchronous notification runs the box's handler before this returns, so the meter can be
    // checked on the next line. Choosing the id already selected sends nothing.
    void choose (juce::ComboBox& box, int id) { box.setSelectedId (id, juce::sendNotificationSync); }

    // Flips the state silently and then calls the handler itself, so it runs exactly once. This
    // also bypasses the enabled state, and onClick must be assigned.
    void click (juce::ToggleButton& toggle)
    {
        toggle.setToggleState (! toggle.getToggleState(), juce::dontSendNotification);
        toggle.onClick();
    }

    PopupDisplayComponent* currentPopup = nullptr;
    std::atomic<bool> deckPlaying { false };
    LevelMeter meter;
    LevelMeterSettingsComponent panel;
};
} // namespace

TEST (LevelMeterSettingsComponent, ControlsStartFromTheMeterAndSpellTheirItems)
{
    Panel p;
    EXPECT_EQ (p.panel.typeBox.getSelectedId(), (int) peakMeter);
    EXPECT_EQ (p.panel.levelDecayBox.getText(), juce::String ("0.5 secs"));
    EXPECT_EQ (p.panel.peakDecayBox.getText(), juce::String ("3.0 secs"));
    EXPECT_EQ (p.panel.lufsTypeBox.getItemText (2), juce::String ("Integrated"));
    EXPECT_EQ (p.panel.lufsTargetBox.getText(), juce::String ("-14dB"));
    EXPECT_TRUE (p.panel.trackResetToggle.getToggleState());

    // The last row is one-way: 0.25 s matches no item and gives id 0, but id 0 gives back 0.0, not
    // 0.25.
    struct Decay { int id; double seconds; };
    for (const auto& d : { Decay { 1, 0.1 }, Decay { 2, 0.5 }, Decay { 3, 1.0 }, Decay { 4, 3.0 }, Decay { 5, 5.0 }, Decay { 0, 0.25 } })
    {
        EXPECT_EQ (LevelMeterSettingsComponent::decayIdForSeconds (d.seconds), d.id);
        EXPECT_EQ (LevelMeterSettingsComponent::secondsForDecayId (d.id), d.id == 0 ? 0.0 : d.seconds);
    }

    // One past the last item, id 5, also falls back to 0.0.
    EXPECT_EQ (LevelMeterSettingsComponent::secondsForDecayId (6), 0.0);
}

TEST (LevelMeterSettingsComponent, EnableRuleFollowsTheType)
{
    Panel p;
    p.click (p.panel.peakHoldToggle);
    p.click (p.panel.clipHoldToggle);
    // Both holds must be switched on while the type is still PEAK, or the unticked boxes below
    // would prove nothing.
    ASSERT_TRUE (p.meter.isPeakHoldOn());

    // LUFS disables and unticks the holds; the meter keeps them.
    p.choose (p.panel.typeBox, lufsMeter);
    EXPECT_EQ (p.meter.getMeterType(), (int) lufsMeter);
    EXPECT_FALSE (p.panel.peakHoldToggle.isEnabled());
    EXPECT_FALSE (p.panel.peakHoldToggle.getToggleState());
    EXPECT_FALSE (p.panel.clipHoldToggle.getToggleState());
    EXPECT_FALSE (p.panel.levelDecayBox.isEnabled());
    EXPECT_FALSE (p.panel.peakDecayBox.isEnabled());
    EXPECT_TRUE (p.panel.lufsTypeBox.isEnabled());
    EXPECT_TRUE (p.meter.isPeakHoldOn());
    EXPECT_TRUE (p.meter.isClipHoldOn());

    // LUFS/TP after LUFS leaves them disabled; PEAK enables them, still unticked.
    p.choose (p.panel.typeBox, lufsTruePeakMeter);
    EXPECT_FALSE (p.panel.peakHoldToggle.isEnabled());
    p.choose (p.panel.typeBox, peakMeter);
    EXPECT_TRUE (p.panel.peakHoldToggle.isEnabled());
    EXPECT_FALSE (p.panel.peakHoldToggle.getToggleState());
    EXPECT_FALSE (p.panel.lufsTargetBox.isEnabled());

    // LUFS/TP straight after PEAK keeps the holds and the peak decay.
    p.choose (p.panel.typeBox, lufsTruePeakMeter);
    EXPECT_TRUE (p.panel.peakHoldToggle.isEnabled());
    EXPECT_TRUE (p.panel.peakDecayBox.isEnabled());
    EXPECT_FALSE (p.panel.levelDecayBox.isEnabled());
}

TEST (LevelMeterSettingsComponent, ChangesReachTheMeter)
{
    Panel p;
    p.choose (p.panel.levelDecayBox, 1);
    p.choose (p.panel.peakDecayBox, 5);
    // The label's "-I" comes from this choice, its "LUFS/TP" from the type chosen next.
    p.choose (p.panel.lufsTypeBox, integratedLufs);
    p.choose (p.panel.typeBox, lufsTruePeakMeter);
    p.choose (p.panel.lufsTargetBox, 1);
    // The toggle starts ticked, so one click turns the reset off.
    p.click (p.panel.trackResetToggle);

    EXPECT_EQ (p.meter.getLevelDecayTime(), 0.1);
    EXPECT_EQ (p.meter.getPeakDecayTime(), 5.0);
    EXPECT_EQ (p.meter.getLufsTarget(), -8);  // " -8dB"
    EXPECT_EQ (p.meter.getMeterLabelText(), juce::String ("LUFS/TP-I"));
    EXPECT_FALSE (p.meter.isTrackResetOn());
}

// Settings restored after the panel was built show when it opens.
TEST (LevelMeterSettingsComponent, ShowingThePanelReadsTheMeterAgain)
{
    Panel p;
    AppSettings settings;
    // The input block is the one a meter named preFxMeterName reads. Level decay 1.0 s should
    // select id 3 and peak decay 5.0 s id 5.
    settings.inputMeterSettings = { true, true, 1.0, 5.0, rmsPeakMeter, shortTermLufs };
    p.meter.setSettings (settings);

    p.panel.show (true);
    // Showing the panel also registers it in the popup pointer it was given.
    EXPECT_EQ (p.currentPopup, &p.panel);
    EXPECT_EQ (p.panel.typeBox.getSelectedId(), (int) rmsPeakMeter);
    EXPECT_EQ (p.panel.levelDecayBox.getSelectedId(), 3);
    EXPECT_EQ (p.panel.peakDecayBox.getSelectedId(), 5);
    EXPECT_EQ (p.panel.lufsTypeBox.getSelectedId(), (int) shortTermLufs);
    EXPECT_TRUE (p.panel.peakHoldToggle.getToggleState());
    EXPECT_FALSE (p.panel.lufsTypeBox.isEnabled());

    // A decay time no item carries selects nothing.
    settings.inputMeterSettings.smoothedLevelDecayTime = 2.0;
    p.meter.setSettings (settings);
    // Closed first, so that the next show is a real opening and reads the meter again.
    p.panel.show (false);
    p.panel.show (true);
    // Id 0 is the combo box's "nothing selected", replacing the earlier id 3.
    EXPECT_EQ (p.panel.levelDecayBox.getSelectedId(), 0);
}
