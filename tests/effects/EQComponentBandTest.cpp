/*
 * Drives the controls of a single equaliser band and reads the outcome back from its values,
 * enabled states and transparency. Each test gets a fresh band and the equaliser's on button it
 * depends on. Changes are sent synchronously, so their effects can mostly be checked on the next
 * line.
 */
#include "effects/EQBand.h"

#include "EffectsTestSupport.h"
#include "support/TestSupport.h"

using namespace Quorvin;
using namespace EffectsTest;

namespace
{
struct EqualiserBand : public ::testing::Test
{
    EqualiserBand() { eqOn.setClickingTogglesState (true); eqOn.setToggleState (true, juce::dontSendNotification); }

    std::vector<juce::Slider*> sliders() { return { &band->frequencySlider, &band->qSlider, &band->gainSlider }; }

    juce::TextButton eqOn;
    // Declared after eqOn, which is therefore built before the band and destroyed after it. The
    // band is built while eqOn is still off, since the fixture's constructor body runs later. The
    // null pointer means no stored values.
    std::unique_ptr<EQBand> band = std::make_unique<EQBand> (48000.0, eqOn, nullptr);
};
} // namespace

TEST_F (EqualiserBand, StartsAsAPeakAtOneKilohertz)
{
    QuorvinTest::pumpMessages (20);
    const auto values = band->getValues();
    EXPECT_TRUE (values.on);
    EXPECT_EQ (values.filterType, EQFilterType::peak);
    EXPECT_EQ (values.slopeType, 0);
    EXPECT_DOUBLE_EQ (values.frequency, 1000.0);
    EXPECT_DOUBLE_EQ (values.gain, 0.0);
    EXPECT_DOUBLE_EQ (values.q, 0.6);
    EXPECT_FALSE (band->slopeBox.isEnabled());
    band->setBandNumber (3);
    EXPECT_EQ (band->onButton.getButtonText(), "3");
}

TEST_F (EqualiserBand, PassFiltersDisableQAndGainWhetherChosenOrRestored)
{
    band->gainSlider.setValue (6.0, juce::sendNotificationSync);
    band->frequencySlider.setValue (3000.0, juce::sendNotificationSync);
    band->typeBox.setSelectedId (EQFilterType::lowPass, juce::sendNotificationSync);
    QuorvinTest::pumpMessages (20);
    EXPECT_TRUE (band->hasNoGain());
    EXPECT_FALSE (band->qSlider.isEnabled());
    EXPECT_FALSE (band->gainSlider.isEnabled());
    // Choosing a pass filter discards the 6 dB set above; returning to a peak enables the slider
    // again but leaves it at 0.
    EXPECT_DOUBLE_EQ (band->gainSlider.getValue(), 0.0);
    EXPECT_DOUBLE_EQ (band->frequencySlider.getValue(), 3000.0);

    band->typeBox.setSelectedId (EQFilterType::peak, juce::sendNotificationSync);
    EXPECT_TRUE (band->gainSlider.isEnabled());
    EXPECT_DOUBLE_EQ (band->gainSlider.getValue(), 0.0);

    // Stored values are clamped by the sliders.
    const EQBandValues stored { true, EQFilterType::highPass, 0, 50000.0, 30.0, 0.0 };
    // This goes through the constructor, with no change event from the type box. The out-of-range
    // 50000 Hz comes back as 20000 and the q of 0 as 0.1.
    EQBand restored (48000.0, eqOn, &stored);
    EXPECT_TRUE (restored.hasNoGain());
    EXPECT_FALSE (restored.qSlider.isEnabled());
    EXPECT_DOUBLE_EQ (restored.getValues().frequency, 20000.0);
    EXPECT_DOUBLE_EQ (restored.getValues().q, 0.1);
}

TEST_F (EqualiserBand, SlidersDimUnlessBothOnStatesAreOn)
{
    struct Case { bool eqIsOn, bandIsOn; float alpha; };
    for (const auto& c : { Case { true, true, 1.0f }, Case { false, true, 0.5f }, Case { true, false, 0.5f } })
    {
        eqOn.setToggleState (c.eqIsOn, juce::dontSendNotification);
        band->onButton.setToggleState (c.bandIsOn, juce::dontSendNotification);
        // The toggles above were set without notification, so the dimming has to be refreshed by
        // hand.
        band->updateAlpha();
        for (auto* slider : sliders())
            EXPECT_NEAR (slider->getAlpha(), c.alpha, 0.01f);
    }

    eqOn.setToggleState (true, juce::dontSendNotification);
    band->onButton.setToggleState (true, juce::dontSendNotification);
    band->typeBox.setSelectedId (EQFilterType::highPass, juce::sendNotificationSync);
    EXPECT_NEAR (band->frequencySlider.getAlpha(), 1.0f, 0.01f);
    // With both buttons on, the gain slider stays dimmed because a high-pass has no gain, while
    // frequency is at full strength.
    EXPECT_NEAR (band->gainSlider.getAlpha(), 0.5f, 0.01f);
}
