/*
 * Drives the limiter panel the way the program does: settings and clicks on the message side,
 * audio through processBlock, and ticks through timerRelayCallback. A block leaves a gain
 * reduction behind, the next tick picks it up, and the cover over the bar moves to show it. A
 * display check therefore needs the toggle on, a loud block and then a tick, in that order. The
 * fixture gives each test a fresh panel that starts switched off.
 */
#include "effects/LimiterComponent.h"

#include "EffectsTestSupport.h"
#include "support/TestSupport.h"

using namespace Quorvin;
using namespace EffectsTest;

namespace
{
struct LimiterPanel : public ::testing::Test
{
    LimiterPanel()
    {
        panel.setSize (400, 300);
        panel.prepare ({ 44100.0, 512, 2 });
    }

    /** One 441-sample block holding a single peak, through the panel as the audio thread runs it. */
    void processPeak (float peak)
    {
        // At 44.1 kHz this is 10 ms, longer than the 220-sample look-ahead, so the peak at sample
        // 0 also leaves within the block and its full reduction is reached.
        juce::AudioBuffer<float> block (2, 441);
        block.clear();
        block.setSample (0, 0, peak);
        panel.processBlock ({ &block, 0, 441 });
    }

    // Declared before the panel because members are constructed in this order and the panel is
    // built from it. Tests flip it later to stand for the deck stopping.
    std::atomic<bool> playing { true };
    LimiterComponent panel { playing };
};
} // namespace

TEST_F (LimiterPanel, StartsOffDimmedWithTheDefaultValues)
{
    EXPECT_FALSE (panel.limiterButton.getToggleState());
    // The casts give the braced list one element type. JUCE keeps alpha in 8 bits, so 0.25 comes
    // back slightly off and needs the tolerance.
    for (auto* slider : { (juce::Component*) &panel.inputSlider, (juce::Component*) &panel.thresholdSlider,
                          (juce::Component*) &panel.releaseSlider, (juce::Component*) &panel.outputSlider })
        EXPECT_NEAR (slider->getAlpha(), 0.25f, 0.01f);
    EXPECT_NEAR (panel.limiterButton.getAlpha(), 1.0f, 0.01f);

    AppSettings settings;
    // Set to a value other than the expected one, so the 40.0 below can only come from
    // getSettings.
    settings.limiterRelease = 0.0;
    panel.getSettings (settings);
    EXPECT_FALSE (settings.limiterOn);
    EXPECT_EQ (settings.limiterInput, 0.0);
    EXPECT_EQ (settings.limiterThreshold, 0.0);
    EXPECT_EQ (settings.limiterRelease, 40.0);
    EXPECT_EQ (settings.limiterOutput, 0.0);

    click (panel.limiterButton);
    EXPECT_NEAR (panel.thresholdSlider.getAlpha(), 1.0f, 0.01f);
}

TEST_F (LimiterPanel, ControlsReachTheLimiterAndSettingsRoundTrip)
{
    AppSettings settings;
    settings.limiterOn = true;
    settings.limiterInput = 0.0;
    settings.limiterThreshold = -6.0;
    settings.limiterRelease = 250.0;
    settings.limiterOutput = -3.0;
    panel.setSettings (settings);
    QuorvinTest::pumpMessages (20);

    AppSettings read;
    panel.getSettings (read);
    EXPECT_TRUE (read.limiterOn);
    EXPECT_DOUBLE_EQ (read.limiterThreshold, -6.0);
    EXPECT_DOUBLE_EQ (read.limiterRelease, 250.0);
    EXPECT_DOUBLE_EQ (read.limiterOutput, -3.0);
    EXPECT_NEAR (panel.releaseSlider.getAlpha(), 1.0f, 0.01f);

    // A peak of 2.0 leaves at the threshold times the output gain.
    juce::AudioBuffer<float> block (2, 2048);
    block.clear();
    block.setSample (1, 10, 2.0f);
    panel.processBlock ({ &block, 0, 2048 });
    // Threshold and output gain add up in decibels: -6 - 3 = -9 dB, a factor of about 0.355.
    EXPECT_NEAR (block.getMagnitude (0, 2048), std::pow (10.0f, -9.0f / 20.0f), 1e-5f);

    // Off: the block passes untouched.
    click (panel.limiterButton);
    block.clear();
    block.setSample (1, 10, 2.0f);
    panel.processBlock ({ &block, 0, 2048 });
    // Exact equality at the same index: switched off, the panel applies neither gain nor
    // look-ahead delay.
    EXPECT_EQ (block.getSample (1, 10), 2.0f);
}

TEST_F (LimiterPanel, TickMovesTheCoverOverTheBar)
{
    click (panel.limiterButton);
    const auto bar = panel.getBarArea();
    EXPECT_EQ (bar, juce::Rectangle<float> (10.0f, 165.0f, 380.0f, 25.0f));
    EXPECT_EQ (panel.getCoverArea(), bar);

    processPeak (4.0f); // 12.04 dB of reduction
    panel.timerRelayCallback();
    EXPECT_NEAR (panel.getShownReduction(), 12.04f, 0.01f);
    const auto cover = panel.getCoverArea();
    // The bar spans 24 dB over 380 pixels. With 12.04 dB shown, the cover keeps 11.96 / 24 of the
    // width, about 189 pixels, and starts near x = 200.6.
    EXPECT_NEAR (cover.getX(), bar.getRight() - (24.0f - 12.04f) / 24.0f * bar.getWidth(), 0.1f);
    EXPECT_EQ (cover.getRight(), bar.getRight());
    EXPECT_EQ (cover.getHeight(), bar.getHeight());

    // The deck stops: the next tick shows no reduction.
    playing = false;
    // No block runs in between, so the tick alone has to drop the old reduction.
    panel.timerRelayCallback();
    EXPECT_EQ (panel.getCoverArea(), bar);
    EXPECT_EQ (panel.getShownReduction(), 0.0f);

    // The toggle goes off with a reduction shown: the same.
    playing = true;
    processPeak (4.0f);
    panel.timerRelayCallback();
    EXPECT_LT (panel.getCoverArea().getWidth(), bar.getWidth());
    click (panel.limiterButton);
    panel.timerRelayCallback();
    EXPECT_EQ (panel.getCoverArea(), bar);
}

TEST_F (LimiterPanel, LaysOutAndPaints)
{
    EXPECT_EQ (panel.limiterButton.getBounds(), juce::Rectangle<int> (162, 10, 75, 30));
    EXPECT_EQ (panel.inputSlider.getBounds(), juce::Rectangle<int> (10, 65, 185, 25));
    EXPECT_EQ (panel.outputSlider.getBounds(), juce::Rectangle<int> (205, 65, 185, 25));
    EXPECT_EQ (panel.thresholdSlider.getBounds(), juce::Rectangle<int> (10, 115, 185, 25));
    EXPECT_EQ (panel.releaseSlider.getBounds(), juce::Rectangle<int> (205, 115, 185, 25));

    click (panel.limiterButton);
    processPeak (4.0f);
    panel.timerRelayCallback();
    // With 12.04 dB shown the cover starts near x = 201, which puts the two pixels tested below on
    // either side of its edge.
    const auto image = QuorvinTest::renderComponent (panel);
    QuorvinTest::writePng (image, "LimiterComponent");
    // Dark green where the reduction shows, black cover beyond it.
    EXPECT_EQ (image.getPixelAt (20, 177), juce::Colour (0xff006400));
    EXPECT_EQ (image.getPixelAt (380, 177), juce::Colour (0xff000000));
}
