/*
 * Checks the window that holds the deck's time stretch, mono and limiter panels: its layouts,
 * saved settings, audio processing and the colour it gives the deck's FX button. The fixture
 * builds a window around a button and a playing flag, and tests drive it through clicks, layout
 * choices or setSettings. After setSettings they drain posted messages before checking, so that
 * changes delivered that way have arrived. Settings are read back with getSettings, and sound is
 * checked by passing blocks through processBlock. The last test runs the window inside a whole
 * deck.
 */
#include "effects/DeckFXWindow.h"

#include "deck/DeckTestRig.h"

#include "EffectsTestSupport.h"
#include "support/TestSupport.h"

using namespace Quorvin;
using namespace EffectsTest;

namespace
{
const juce::Colour activeColour { 0xff006400 }, activeOnColour { 0xff228b22 };
const juce::Colour inactiveColour { 0xff3c3c3c }, inactiveOnColour { 0xff808080 };

// The window never shows its state here directly; the helpers read it from the colours set on the
// outside button.
struct FxWindow : public ::testing::Test
{
    juce::Colour buttonColour() const { return fxButton.findColour (juce::TextButton::buttonColourId); }
    juce::Colour onColour() const { return fxButton.findColour (juce::TextButton::buttonOnColourId); }

    void expectGreen() const
    {
        EXPECT_EQ (buttonColour(), activeColour);
        EXPECT_EQ (onColour(), activeOnColour);
    }

    void expectGrey() const
    {
        EXPECT_EQ (buttonColour(), inactiveColour);
        EXPECT_EQ (onColour(), inactiveOnColour);
    }

    /** The user picking an item from the layout box. */
    void chooseLayout (int id) { window.layoutBox.setSelectedId (id, juce::sendNotificationSync); }

    static void expectBounds (const juce::Component& c, juce::Rectangle<int> expected, const char* what)
    {
        EXPECT_EQ (c.getBounds(), expected) << what;
    }

    juce::TextButton fxButton { "FX" };
    // The window is constructed from the button and this flag, so both are declared before it and
    // destroyed after it.
    std::atomic<bool> playing { true };
    DeckFXWindow window { fxButton, playing };
};

// Looks through the whole tree below the parent, but not at the parent itself, which may take the
// focus.
bool anyDescendantWantsFocus (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (child->getWantsKeyboardFocus() || anyDescendantWantsFocus (*child))
            return true;
    return false;
}
} // namespace

TEST_F (FxWindow, StartsHorizontalWithThePanelsSideBySide)
{
    EXPECT_EQ (window.titleBar.title, "Deck FX");
    EXPECT_EQ (window.layoutBox.getText(), "Horizontal");
    EXPECT_EQ (window.layoutBox.getSelectedId(), 1);
    EXPECT_EQ (window.getBounds().getWidth(), 850);
    EXPECT_EQ (window.getBounds().getHeight(), 350);
    EXPECT_FALSE (anyDescendantWantsFocus (window)) << "Escape and the deck's keys must reach the window";

    AppSettings settings;
    // Set to the opposite first, so a true value afterwards must have been written by getSettings.
    settings.isLandscape = false;
    window.getSettings (settings);
    EXPECT_TRUE (settings.isLandscape);

    // Content (3, 25, 844, 322); the 35 px strip leaves (3, 60, 844, 287); panels 824 wide, 277 high.
    expectBounds (window.resetButton, { 345, 30, 75, 25 }, "Reset FX");
    expectBounds (window.layoutBox, { 430, 30, 75, 25 }, "layout box");
    expectBounds (window.timeStretch, { 13, 60, 274, 277 }, "time stretch");
    expectBounds (window.mono, { 287, 60, 274, 277 }, "mono");
    // 824 / 3 is cut to 274, and the last panel takes the remaining 276, so the row ends exactly
    // at the margin.
    expectBounds (window.limiter, { 561, 60, 276, 277 }, "limiter");
}

TEST_F (FxWindow, FxButtonIsGreenWhileAnyEffectIsOn)
{
    juce::Button* toggles[] = { &window.mono.monoButton, &window.limiter.limiterButton, &window.timeStretch.timePitchButton };

    // Each effect is switched on and off alone, so each one must be able to turn the button green
    // and, as the last one on, grey again.
    for (auto* toggle : toggles)
    {
        SCOPED_TRACE (toggle->getButtonText().toStdString());
        click (*toggle);
        expectGreen();
        click (*toggle);
        expectGrey();
    }

    click (window.mono.monoButton);
    click (window.limiter.limiterButton);
    EXPECT_TRUE (window.mono.isMonoOn() && window.limiter.isLimiterOn()) << "the flags the audio thread reads";
    click (window.mono.monoButton);
    EXPECT_FALSE (window.mono.isMonoOn());
    expectGreen();  // the limiter is still on
    click (window.limiter.limiterButton);
    expectGrey();
}

TEST_F (FxWindow, LayoutChoiceResizesAndCanBeChosenAgain)
{
    window.setTopLeftPosition (40, 50);

    chooseLayout (2);
    EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (40, 50, 350, 750));
    EXPECT_EQ (window.layoutBox.getText(), "Vert");
    // The selected id goes back to 0 while the text stays. Choosing id 2 again is then a change of
    // selection, so it can undo the 500 x 500 size set below.
    EXPECT_EQ (window.layoutBox.getSelectedId(), 0);
    EXPECT_FALSE (window.isLandscapeLayout());

    window.setSize (500, 500);
    chooseLayout (2);
    // The choice sets the size only; the position stays at 40, 50.
    EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (40, 50, 350, 750)) << "the same choice applies again";
    EXPECT_EQ (window.layoutBox.getText(), "Vert");

    chooseLayout (1);
    EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (40, 50, 850, 350));
    EXPECT_EQ (window.layoutBox.getText(), "Horiz");
    EXPECT_TRUE (window.isLandscapeLayout());
}

TEST_F (FxWindow, RestoresTheSavedLayout)
{
    // Restoring the vertical layout resizes the window, while the horizontal one leaves the 900 x
    // 400 given beforehand. The text stays at the full "Horizontal" there, unlike the "Horiz" that
    // a choice from the box leaves.
    struct Case { bool isLandscape; juce::Rectangle<int> size; const char* text; };
    const Case cases[] = {
        { false, { 0, 0, 350, 750 }, "Vert" },
        { true, { 0, 0, 900, 400 }, "Horizontal" },  // stays as its owner sized it
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.isLandscape);
        juce::TextButton button;
        DeckFXWindow restored { button, playing };
        restored.setSize (900, 400);

        AppSettings settings;
        settings.isLandscape = c.isLandscape;
        settings.monoOn = true;
        restored.setSettings (settings);
        QuorvinTest::drainPostedMessages();

        EXPECT_EQ (restored.getLocalBounds(), c.size);
        EXPECT_EQ (restored.layoutBox.getText(), c.text);
        EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), activeColour) << "restored MONO colours the button";

        AppSettings saved;
        // Starts out wrong on purpose, so that the comparison fails if getSettings leaves the
        // value alone.
        saved.isLandscape = ! c.isLandscape;
        restored.getSettings (saved);
        EXPECT_EQ (saved.isLandscape, c.isLandscape);
        EXPECT_TRUE (saved.monoOn);
    }
}

TEST_F (FxWindow, ResetFxReturnsTheEffectsToTheirBuiltState)
{
    // The expected values come from an untouched window, so this test does not repeat the default
    // gain, frequency, threshold and release.
    AppSettings built;
    window.getSettings (built);

    AppSettings changed = built;
    changed.monoOn = true;
    changed.midSide = true;
    changed.midGain = 0.5;
    changed.xOverFreq = 1000.0;
    changed.limiterOn = true;
    changed.limiterThreshold = -6.0;
    changed.limiterRelease = 200.0;
    changed.timeStretchOn = true;
    changed.semiTonesSlider = 12.0;
    changed.isLandscape = false;
    window.setSettings (changed);
    // Set on the panel itself; it is the stretcher option that must survive the reset, read back
    // as pitch 2.
    window.timeStretch.optionsPanel.pitchCombo.setSelectedId (2, juce::sendNotificationSync);
    QuorvinTest::drainPostedMessages();
    // Proves that the changes took hold, without which the grey button at the end would mean
    // nothing.
    expectGreen();

    // No messages are drained after this, so the reset has to reach the settings and the button
    // colour before the handler returns.
    window.resetButton.onClick();

    AppSettings after;
    window.getSettings (after);
    EXPECT_FALSE (after.timeStretchOn);
    EXPECT_EQ (after.semiTonesSlider, 0.0);
    EXPECT_FALSE (after.monoOn);
    EXPECT_FALSE (after.midSide);
    EXPECT_EQ (after.midGain, built.midGain);
    EXPECT_EQ (after.xOverFreq, built.xOverFreq);
    EXPECT_FALSE (after.limiterOn);
    EXPECT_EQ (after.limiterThreshold, built.limiterThreshold);
    EXPECT_EQ (after.limiterRelease, built.limiterRelease);
    EXPECT_FALSE (after.isLandscape) << "the layout stays";
    EXPECT_EQ (after.pitch, 2) << "the stretcher's options stay";
    expectGrey();
}

TEST_F (FxWindow, InsideTheDeckOnlyResetFxSitsCentredInTheStrip)
{
    // These come before setSize, because resizing lays out the children and the layout depends on
    // whether the title is shown.
    window.titleShown = false;
    window.titleBar.setVisible (false);
    window.showBorder();
    window.setSize (1000, 290);

    EXPECT_FALSE (window.layoutBox.isVisible());
    // Content (3, 3, 994, 284); strip y 3 to 38.
    expectBounds (window.resetButton, { 463, 8, 75, 25 }, "Reset FX");
    expectBounds (window.timeStretch, { 13, 38, 324, 239 }, "time stretch");
    expectBounds (window.mono, { 337, 38, 324, 239 }, "mono");
    // The panels share 994 - 20 = 974 px: twice 324, and 326 for the last. Their height is 284 -
    // 35 - 10 = 239.
    expectBounds (window.limiter, { 661, 38, 326, 239 }, "limiter");

    // A restored Vertical layout keeps the size the deck gave the window and, with no way to
    // change it here, the panels side by side.
    AppSettings settings;
    window.getSettings (settings);
    settings.isLandscape = false;
    window.setSettings (settings);
    QuorvinTest::drainPostedMessages();
    // The stored choice and the visible arrangement differ here: the window reports a vertical
    // layout, yet the bounds below are those of the side-by-side panels.
    EXPECT_FALSE (window.isLandscapeLayout());
    EXPECT_EQ (window.getLocalBounds(), juce::Rectangle<int> (0, 0, 1000, 290));
    expectBounds (window.timeStretch, { 13, 38, 324, 239 }, "time stretch");
    expectBounds (window.limiter, { 661, 38, 326, 239 }, "limiter");
}

TEST_F (FxWindow, VerticalSplitTakesThirdsOfTheContentHeight)
{
    chooseLayout (2);
    window.setSize (350, 28 + 35 + 300);  // 300 px of content below the button strip

    // Each third is taken from the full 300 px, before margins, unlike the widths in the
    // horizontal layout. The first panel starts 10 px down, at 70, and the last ends 10 px above
    // the bottom, at 350, which leaves it 80 px.
    expectBounds (window.timeStretch, { 13, 70, 324, 100 }, "time stretch");
    expectBounds (window.mono, { 13, 170, 324, 100 }, "mono");
    expectBounds (window.limiter, { 13, 270, 324, 80 }, "limiter");
}

TEST_F (FxWindow, ProcessesMonoThenLimiterOnlyWhileSwitchedOn)
{
    // L = 1.6, R = 0. Mono first gives 0.8 on both, which the limiter leaves alone; the other
    // order would limit L to 1.0 and then give 0.5. Read after the limiter's 220-sample delay.
    struct Case { bool mono, limiter; float left, right, shownReduction; };
    // Only the limiter on its own has anything to reduce: bringing 1.6 down to 1.0 is about 4.08
    // dB. With both on, the reduction of 0 shows that mono came first.
    const Case cases[] = {
        { false, false, 1.6f, 0.0f, 0.0f },
        { true, false, 0.8f, 0.8f, 0.0f },
        { false, true, 1.0f, 0.0f, (float) -decibels (1.0 / 1.6) },
        { true, true, 0.8f, 0.8f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mono " << c.mono << ", limiter " << c.limiter);
        juce::TextButton button;
        DeckFXWindow fx { button, playing };
        // Done before any block is processed, with the same rate and block size as the audio
        // below.
        fx.prepare ({ 44100.0, 1024, 2 });

        AppSettings settings;
        fx.getSettings (settings);
        settings.monoOn = c.mono;
        settings.limiterOn = c.limiter;
        fx.setSettings (settings);
        QuorvinTest::drainPostedMessages();

        juce::AudioBuffer<float> block (2, 1024);
        juce::FloatVectorOperations::fill (block.getWritePointer (0), 1.6f, 1024);
        block.clear (1, 0, 1024);
        fx.processBlock ({ &block, 0, 1024 });

        // Sample 1000 lies well past the 220-sample delay, and the input is constant, so the same
        // reading fits the cases with and without the limiter.
        EXPECT_NEAR (block.getSample (0, 1000), c.left, 1.0e-4f);
        EXPECT_NEAR (block.getSample (1, 1000), c.right, 1.0e-4f);

        // Called by hand, so the test need not wait for a timer.
        fx.timerRelayCallback();  // the window's tick reaches the limiter's bar
        EXPECT_NEAR (fx.limiter.getShownReduction(), c.shownReduction, 0.01f);
    }
}

TEST_F (FxWindow, ProcessBlockAllocatesNothing)
{
    window.prepare ({ 48000.0, 512, 2 });
    AppSettings settings;
    window.getSettings (settings);
    settings.monoOn = true;
    settings.xOver = true;
    settings.limiterOn = true;
    // -12 dB is an amplitude of about 0.25, well below the 0.9 sines, so the limiter has to work
    // while allocations are being watched.
    settings.limiterThreshold = -12.0;
    window.setSettings (settings);
    QuorvinTest::drainPostedMessages();

    juce::AudioBuffer<float> block (2, 512);
    fillSine (block, 0, 440.0, 48000.0, 0.9f);
    fillSine (block, 1, 660.0, 48000.0, 0.9f);

    // Armed only now, after the settings, messages and buffers are done, since those may allocate.
    // The loop holds nothing but processBlock, and its 10,240 samples run far past the limiter's
    // delay.
    QuorvinTest::AllocationDetector::arm();
    for (int i = 0; i < 20; ++i)
        window.processBlock ({ &block, 0, 512 });
    EXPECT_EQ (QuorvinTest::AllocationDetector::disarm(), 0);
    EXPECT_GT (window.limiter.getProcessor().getShownReduction(), 0.0f) << "both stages ran";
}

// Inside the deck the window has no layout box, so a saved Vertical layout (or one saved without
// "isLandscape") must not stack the panels into a strip too short for their controls.
TEST (FxWindowInsideTheDeck, ARestoredVerticalLayoutShowsEveryControl)
{
    struct Case { const char* name; const char* element; };
    // A missing attribute must act like the vertical layout, which is why both cases share all the
    // expectations below.
    const Case cases[] = {
        { "Vertical", R"(<DECK_STATE_0><FX_WINDOW isLandscape="0"/></DECK_STATE_0>)" },
        { "no isLandscape", R"(<DECK_STATE_0><FX_WINDOW/></DECK_STATE_0>)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QuorvinTest::DeckRig rig (false);
        auto& deck = *rig.deck;
        deck.setSize (1400, 700);
        // The parsed element is a temporary that is destroyed when this statement ends.
        deck.restoreDeckState (juce::parseXML (c.element).get());
        QuorvinTest::drainPostedMessages();
        // Opens the window the way a user would, and the deck gives it the size checked below.
        deck.getFxButton().onClick();

        auto& window = deck.getFxWindow();
        // isShowing also needs every parent to be on screen, so being visible is accepted as well.
        ASSERT_TRUE (window.isShowing() || window.isVisible());
        ASSERT_EQ (window.getLocalBounds(), juce::Rectangle<int> (0, 0, 1000, 290));
        EXPECT_FALSE (window.isLandscapeLayout()) << "the saved layout is kept for the desktop window";

        // Every visible control lies wholly inside its parent, and so inside the window.
        int controls = 0;
        // A std::function, because the lambda has to call itself by name. Bounds are relative to
        // the direct parent, so the check goes down level by level; with each panel inside the
        // window, every control it reaches is too.
        std::function<void (juce::Component&)> check = [&] (juce::Component& parent)
        {
            for (auto* child : parent.getChildren())
            {
                // Skips the whole subtree, as children of a hidden component are not seen whatever
                // their bounds.
                if (! child->isVisible())
                    continue;

                ++controls;
                EXPECT_FALSE (child->getBounds().isEmpty()) << child->getName() << " in " << parent.getName();
                EXPECT_TRUE (parent.getLocalBounds().contains (child->getBounds()))
                    << child->getName() << " " << child->getBounds().toString() << " in " << parent.getName() << " "
                    << parent.getLocalBounds().toString();
                check (*child);
            }
        };

        for (juce::Component* panel : { (juce::Component*) &window.timeStretch, (juce::Component*) &window.mono, (juce::Component*) &window.limiter })
        {
            EXPECT_TRUE (window.getLocalBounds().contains (panel->getBounds())) << panel->getBounds().toString();
            check (*panel);
        }

        // Guards against an empty pass: with no visible children found, the checks above would all
        // succeed without testing anything.
        EXPECT_GT (controls, 20);

        // Shown as a desktop window it takes the saved layout again.
        window.titleShown = true;
        window.setSize (window.verticalBounds.getWidth(), window.verticalBounds.getHeight());
        EXPECT_EQ (window.timeStretch.getX(), window.mono.getX()) << "stacked";
        EXPECT_LT (window.timeStretch.getY(), window.mono.getY());
    }
}
