/*
 * Drives the mono tool's panel through its own buttons and sliders, then checks the alpha, toggle
 * states, bounds and audio that result. The fixture sizes and prepares a fresh panel for each
 * test, so a test starts from the panel's initial state and the expected bounds belong to a 280 by
 * 300 panel. Two lists group the controls that dim together, one for the crossover mode and one
 * for Mid/Side. The audio test feeds the left channel only, because the right one then tells
 * untouched, mono and side-only output apart.
 */
#include "effects/MonoComponent.h"

#include "EffectsTestSupport.h"
#include "support/TestSupport.h"

using namespace Quorvin;
using namespace EffectsTest;

namespace
{
struct MonoPanel : public ::testing::Test
{
    MonoPanel()
    {
        panel.setSize (280, 300);
        panel.prepare ({ 48000.0, 512, 2 });
    }

    std::vector<juce::Component*> xOverControls() { return { &panel.lowButton, &panel.highButton, &panel.xOverFreqSlider, &panel.xOverFreqLabel }; }
    std::vector<juce::Component*> midSideControls()
    {
        return { &panel.midButton, &panel.sideButton, &panel.midGainSlider, &panel.sideGainSlider, &panel.midGainLabel, &panel.sideGainLabel };
    }

    MonoComponent panel;
};
} // namespace

TEST_F (MonoPanel, ModesExcludeEachOtherAndDimTheirControls)
{
    click (panel.monoButton);
    // MONO alone lights neither mode, so the crossover controls stay dim until their own button is
    // on. The tolerance is needed because JUCE stores alpha in 8 bits, which cannot hold 0.25
    // exactly.
    for (auto* c : xOverControls())
        EXPECT_NEAR (c->getAlpha(), 0.25f, 0.01f);

    click (panel.midSideButton);
    for (auto* c : midSideControls())
        EXPECT_NEAR (c->getAlpha(), 1.0f, 0.01f);

    click (panel.xOverButton);
    EXPECT_FALSE (panel.midSideButton.getToggleState());
    for (auto* c : midSideControls())
        EXPECT_NEAR (c->getAlpha(), 0.25f, 0.01f);
    for (auto* c : xOverControls())
        EXPECT_NEAR (c->getAlpha(), 1.0f, 0.01f);

    click (panel.midSideButton);
    EXPECT_FALSE (panel.xOverButton.getToggleState());
    for (auto* c : xOverControls())
        EXPECT_NEAR (c->getAlpha(), 0.25f, 0.01f);

    // MONO off dims everything but itself.
    click (panel.monoButton);
    EXPECT_NEAR (panel.xOverButton.getAlpha(), 0.25f, 0.01f);
    EXPECT_NEAR (panel.midButton.getAlpha(), 0.25f, 0.01f);
    EXPECT_NEAR (panel.monoButton.getAlpha(), 1.0f, 0.01f);
}

TEST_F (MonoPanel, SolosOfOneModeExcludeEachOther)
{
    struct Case { juce::TextButton* first; juce::TextButton* second; };
    for (const auto& c : { Case { &panel.lowButton, &panel.highButton }, Case { &panel.highButton, &panel.lowButton },
                           Case { &panel.midButton, &panel.sideButton }, Case { &panel.sideButton, &panel.midButton } })
    {
        // A click toggles, so both buttons must start off for it to switch them on. Listing each
        // pair in both orders shows that the exclusion works in either direction.
        c.first->setToggleState (false, juce::dontSendNotification);
        c.second->setToggleState (false, juce::dontSendNotification);
        click (*c.first);
        click (*c.second);
        EXPECT_TRUE (c.second->getToggleState()) << c.second->getButtonText();
        EXPECT_FALSE (c.first->getToggleState()) << c.first->getButtonText();
    }
}

TEST_F (MonoPanel, SettingsRoundTripAndStayDimmedWithMonoOff)
{
    AppSettings settings;
    settings.monoOn = false;
    settings.xOver = true;
    settings.xOverFreq = 250.0;
    settings.soloLow = true;
    settings.midGain = 0.5;
    settings.sideGain = 0.25;
    panel.setSettings (settings);
    QuorvinTest::pumpMessages (20);

    AppSettings read;
    panel.getSettings (read);
    EXPECT_FALSE (read.monoOn);
    EXPECT_TRUE (read.xOver);
    EXPECT_DOUBLE_EQ (read.xOverFreq, 250.0);
    EXPECT_TRUE (read.soloLow);
    EXPECT_FALSE (read.soloHigh);
    EXPECT_FALSE (read.midSide);
    EXPECT_DOUBLE_EQ (read.midGain, 0.5);
    EXPECT_DOUBLE_EQ (read.sideGain, 0.25);

    // The restored crossover is on, yet MONO off outranks it, so both groups are dim.
    for (auto* c : xOverControls())
        EXPECT_NEAR (c->getAlpha(), 0.25f, 0.01f);
    for (auto* c : midSideControls())
        EXPECT_NEAR (c->getAlpha(), 0.25f, 0.01f);
}

TEST_F (MonoPanel, ControlsReachTheProcessor)
{
    juce::AudioBuffer<float> block (2, 64);
    auto run = [&]
    {
        // Processing is in place, so the input is rebuilt on each run: left 1, right 0. The right
        // sample then reads 0 when untouched and 0.5 when it holds the mean.
        block.clear();
        juce::FloatVectorOperations::fill (block.getWritePointer (0), 1.0f, 64);
        panel.processBlock ({ &block, 0, 64 });
    };

    run();
    EXPECT_EQ (block.getSample (1, 5), 0.0f) << "MONO off";

    click (panel.monoButton);
    run();
    EXPECT_FLOAT_EQ (block.getSample (1, 5), 0.5f);

    // Mid/Side with no mid: L = (L - R) / 2, R = -L.
    click (panel.midSideButton);
    // Mid and side are both 0.5 for this input. With mid at 0 only the side is left, added on the
    // left and subtracted on the right.
    panel.midGainSlider.setValue (0.0, juce::sendNotificationSync);
    run();
    EXPECT_FLOAT_EQ (block.getSample (0, 5), 0.5f);
    EXPECT_FLOAT_EQ (block.getSample (1, 5), -0.5f);
}

TEST_F (MonoPanel, LaysOutInRowsAndPaints)
{
    EXPECT_EQ (panel.monoButton.getBounds(), juce::Rectangle<int> (102, 10, 75, 25));
    EXPECT_EQ (panel.xOverButton.getBounds(), juce::Rectangle<int> (10, 45, 73, 25));
    EXPECT_EQ (panel.highButton.getBounds(), juce::Rectangle<int> (196, 45, 73, 25));
    EXPECT_EQ (panel.xOverFreqLabel.getBounds(), juce::Rectangle<int> (10, 80, 75, 25));
    EXPECT_EQ (panel.xOverFreqSlider.getBounds(), juce::Rectangle<int> (85, 80, 185, 25));
    EXPECT_EQ (panel.midSideButton.getBounds(), juce::Rectangle<int> (10, 115, 73, 25));
    EXPECT_EQ (panel.midGainSlider.getBounds(), juce::Rectangle<int> (85, 150, 185, 25));
    EXPECT_EQ (panel.sideGainSlider.getBounds(), juce::Rectangle<int> (85, 185, 185, 25));

    const auto image = QuorvinTest::renderComponent (panel);
    QuorvinTest::writePng (image, "MonoComponent");
    // The last row ends at y = 210, so this point lies below the controls and shows the panel's
    // background.
    EXPECT_EQ (image.getPixelAt (140, 280), juce::Colour (0xff282a28));
}
