/*
 * Checks the deck's meters against audio it really plays, and the settings popups its buttons
 * open. The meter test runs on the null device and polls the displayed levels. The popup tests
 * open no device: they click a button, pump messages because triggerClick acts asynchronously,
 * then compare the rig's popup pointer with the expected component.
 */
#include "deck/DeckTestRig.h"

#include <gtest/gtest.h>

using namespace Quorvin;
using namespace QuorvinTest;

namespace
{
juce::File makeSine (const juce::File& folder, float amplitude, double seconds)
{
    const int length = (int) (seconds * 48000.0);
    std::vector<std::vector<float>> data (2, std::vector<float> ((size_t) length));

    // 997 shares no factor with 48000, so one second of tone hits 48000 different phases and the
    // highest sample comes very close to the amplitude.
    for (int i = 0; i < length; ++i)
        data[0][(size_t) i] = data[1][(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / 48000.0);

    auto file = folder.getChildFile ("sine.wav");
    EXPECT_TRUE (writeWav (file, data, 48000.0, 24));
    return file;
}
} // namespace

TEST (DeckMeters, BothMetersReadWhatTheDeckPlays)
{
    DeckRig rig;
    // Five seconds of tone outlast the three-second poll below.
    rig.loadAndPlay (makeSine (rig.folder.get(), 0.5f, 5.0));

    auto& input = rig.deck->getInputMeter();
    auto& output = rig.deck->getOutputMeter();
    EXPECT_EQ (input.getMeterName(), "Pre-FX");
    EXPECT_EQ (output.getMeterName(), "Post-FX");

    // With no effects yet, both read the file's peak: -6.02 dBFS.
    ASSERT_TRUE (pumpUntil ([&]
    {
        // Refreshed by hand on each poll; input channel 0 and output channel 1 together cover both
        // sides.
        rig.deck->timerRelayCallback();
        return std::abs (input.getDisplayedValue (0) + 6.02f) < 0.2f && std::abs (output.getDisplayedValue (1) + 6.02f) < 0.2f;
    }, 3000)) << input.getDisplayedValue (0) << " " << output.getDisplayedValue (1);

    EXPECT_EQ (input.getBounds(), rig.deck->getInputMeterArea());
    EXPECT_EQ (output.getBounds(), rig.deck->getOutputMeterArea());
}

TEST (DeckMeters, OptionsButtonsShowTheirOwnSettings)
{
    DeckRig rig (false);
    rig.deck->getInputMeter().optionsButton.triggerClick();
    pumpMessages (30);
    EXPECT_EQ (rig.popup, &rig.deck->getInputMeterSettings());
    // In the 900 x 700 deck this is x 10, y 0, 880 wide and 690 high.
    EXPECT_EQ (rig.deck->getInputMeterSettings().getBounds(), rig.deck->getLocalBounds().withTrimmedLeft (10).withTrimmedRight (10).withHeight (690));

    rig.deck->getOutputMeter().optionsButton.triggerClick();
    pumpMessages (30);
    EXPECT_EQ (rig.popup, &rig.deck->getOutputMeterSettings());
    // Opening the second popup must hide the first.
    EXPECT_FALSE (rig.deck->getInputMeterSettings().isVisible());
}

TEST (DeckMeters, AnalysisOptionsShowOverTheDeck)
{
    DeckRig rig (false);
    rig.deck->getAnalysisButton().triggerClick();
    pumpMessages (30);
    rig.deck->getPlaylist().getAnalysisPanel().getOptionsButton().triggerClick();
    pumpMessages (30);
    EXPECT_EQ (rig.popup, &rig.deck->getAnalysisOptions());
    EXPECT_EQ (rig.deck->getAnalysisOptions().getBounds(), rig.deck->getInputMeterSettings().getBounds());
}
