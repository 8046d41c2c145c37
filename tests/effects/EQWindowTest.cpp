/*
 * Drives an equaliser window without a real audio device or timer: audio goes in through
 * processBlock, the spectrum tick is called by hand, and the results are read from the analyser,
 * the settings or the processed buffer. prepare runs before audio is fed, with blocks of at most
 * 512 samples. The analyser shows new audio only after a tick, and only if the window was shown
 * while the audio passed. Visibility therefore has to be set up before feeding, and hiding a
 * parent is noticed only at the next tick.
 */
#include "effects/EQWindow.h"

#include "EffectsTestSupport.h"
#include "support/TestSupport.h"

#include <cstring>

using namespace Quorvin;
using namespace EffectsTest;

namespace
{
constexpr double rate = 44100.0;

// The window starts off the desktop here; tests that need it shown must put it there themselves.
struct EqualiserWindow : public ::testing::Test
{
    EqualiserWindow()
    {
        window.setSize (900, 500);
        window.prepare ({ rate, 512, 2 });
    }

    ~EqualiserWindow() override { window.closeWindow(); }

    // One tick's worth of a full-scale 1 kHz tone, then the tick.
    void feedToneAndTick()
    {
        // 4096 samples make eight blocks of 512, the block size given to prepare.
        juce::AudioBuffer<float> tone (2, 4096);
        fillSine (tone, 0, 1000.0, rate, 1.0f);
        fillSine (tone, 1, 1000.0, rate, 1.0f);
        for (int start = 0; start < 4096; start += 512)
            window.processBlock (juce::AudioSourceChannelInfo (&tone, start, 512));
        // Called directly, so the test neither waits for a timer nor depends on its timing.
        window.getSpectrumTickListener().timerRelayCallback();
    }

    float loudestPointDb() const
    {
        const auto& engine = window.eqComponent.spectrum.getEngine();
        // The start value has to lie below the analyser's floor, otherwise a silent spectrum would
        // report it instead of floorDb.
        float loudest = -1000.0f;
        for (int i = 0; i < SpectrumAnalyzerEngine::numPoints; ++i)
            loudest = juce::jmax (loudest, engine.getPointLevelDb (i));
        return loudest;
    }

    // Declared before the window, which keeps a pointer to it: members are destroyed in reverse
    // order, so the button outlives the window.
    juce::TextButton opener;
    EQWindow window { "Output EQ", false, opener };
};
} // namespace

TEST_F (EqualiserWindow, PlacesItsEqualiserInsideTheContentArea)
{
    EXPECT_EQ (window.titleBar.title, "Output EQ");
    EXPECT_EQ (window.openerButton, &opener);
    EXPECT_TRUE (window.eqComponent.isVisible());
    EXPECT_FALSE (window.eqComponent.gainComponent.isPanShown());

    // Content (3, 25, 894, 472): 10 px in from the sides and the bottom, flush with the top.
    EXPECT_EQ (window.eqComponent.getBounds(), juce::Rectangle<int> (13, 25, 874, 462));
    // Narrower than the margins: 900 leaves 900 - 26 = 874, but 20 would leave -6, and the width
    // has to stop at 0.
    window.setSize (20, 30);
    EXPECT_EQ (window.eqComponent.getBounds(), juce::Rectangle<int> (13, 25, 0, 10));

    juce::TextButton deckOpener;
    EQWindow deckWindow ("Deck EQ", true, deckOpener);
    EXPECT_TRUE (deckWindow.eqComponent.gainComponent.isPanShown());
    // Keyboard focus belongs to the deck window itself, not to the equaliser, its On button or the
    // title bar's children.
    EXPECT_TRUE (deckWindow.getWantsKeyboardFocus());
    EXPECT_FALSE (deckWindow.eqComponent.getWantsKeyboardFocus());
    EXPECT_FALSE (deckWindow.eqComponent.onButton.getWantsKeyboardFocus());
    for (auto* child : deckWindow.titleBar.getChildren())
        EXPECT_FALSE (child->getWantsKeyboardFocus());
}

TEST_F (EqualiserWindow, SettingsPassThroughToTheEqualiser)
{
    AppSettings settings;
    settings.bypass = false;
    settings.gain = 4.5;
    settings.spectrum_on = false;
    settings.spectrum_speed = 1;
    // The second band is off and must still come back, in the same order.
    settings.bands = { { true, 1, 0, 250.0, -3.0, 1.2 }, { false, 3, 0, 80.0, 0.0, 0.71 } };
    window.setSettings (settings);
    // Gives updates posted to the message queue time to run before the settings are read back.
    QuorvinTest::pumpMessages (30);

    AppSettings read;
    window.getSettings (read);
    EXPECT_FALSE (read.bypass);
    EXPECT_DOUBLE_EQ (read.gain, 4.5);
    EXPECT_FALSE (read.spectrum_on);
    EXPECT_EQ (read.spectrum_speed, 1);
    // An assertion that ends the test, because the lines below index into the bands.
    ASSERT_EQ (read.bands.size(), 2u);
    EXPECT_DOUBLE_EQ (read.bands[0].frequency, 250.0);
    EXPECT_EQ (read.bands[1].filterType, 3);
    // The stored setting and the speed in use are different numbers: setting 1 becomes fall speed
    // 2.
    EXPECT_EQ (window.eqComponent.spectrum.getFallSpeed(), 2);
}

TEST_F (EqualiserWindow, SpectrumIsFedOnlyWhileTheWindowIsShown)
{
    // Off the desktop nothing is shown, so the analyser stays on its floor.
    feedToneAndTick();
    EXPECT_FALSE (window.isWindowShown());
    EXPECT_FLOAT_EQ (loudestPointDb(), SpectrumAnalyzerEngine::floorDb);

    showAsDesktopWindow (window, true, false);
    EXPECT_TRUE (window.isWindowShown());
    feedToneAndTick();
    EXPECT_GT (loudestPointDb(), -3.0f);

    // Hidden: the next stretch never reaches it, and with Spectrum off neither.
    window.eqComponent.spectrum.reset();
    // The reset comes first, since levels left from the shown stretch would hide whether new audio
    // got through.
    showAsDesktopWindow (window, false, false);
    EXPECT_FALSE (window.isWindowShown());
    feedToneAndTick();
    EXPECT_FLOAT_EQ (loudestPointDb(), SpectrumAnalyzerEngine::floorDb);

    showAsDesktopWindow (window, true, false);
    // A click flips the toggle, so this one turns Spectrum off and the later one turns it on
    // again.
    click (window.eqComponent.spectrumButton);
    EXPECT_FALSE (window.eqComponent.spectrumButton.getToggleState());
    feedToneAndTick();
    EXPECT_FLOAT_EQ (loudestPointDb(), SpectrumAnalyzerEngine::floorDb);

    // Closed with its close button it is off the desktop, and the next tick notices.
    click (window.eqComponent.spectrumButton);
    window.closeWindow();
    window.getSpectrumTickListener().timerRelayCallback();
    EXPECT_FALSE (window.isWindowShown());
}

TEST (EqualiserWindowGain, GainStageScalesAsItsPanelSays)
{
    // Linear factors per channel for the deck (pan) and the output (no pan) windows.
    struct Case { bool deck; double gainDb, pan; int channels; double left, right; };
    const double minusSix = std::pow (10.0, -6.0 / 20.0);
    // Pan lowers the channel it moves away from and leaves the other at full level: 45 to the
    // right gives left 0.5, right 1. A single channel ignores pan, and so does the output window.
    const Case cases[] = {
        { true, 0.0, 0.0, 2, 1.0, 1.0 },
        { true, -6.0, 0.0, 2, minusSix, minusSix },
        { true, 0.0, 45.0, 2, 0.5, 1.0 },
        { true, 0.0, -90.0, 1, 1.0, 1.0 },
        { false, 0.0, 45.0, 2, 1.0, 1.0 },
        { false, -6.0, -45.0, 2, minusSix, minusSix },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.deck ? "deck " : "output ") + juce::String (c.gainDb) + " dB, pan " + juce::String (c.pan));
        juce::TextButton opener;
        EQWindow window (c.deck ? "Deck EQ" : "Output EQ", c.deck, opener);
        window.prepare ({ rate, 512, (juce::uint32) c.channels });
        window.eqComponent.gainComponent.gainSlider.setValue (c.gainDb, juce::sendNotificationSync);
        // Set for output windows too, where the slider is not shown and must have no effect.
        window.eqComponent.gainComponent.panSlider.setValue (c.pan, juce::sendNotificationSync);

        juce::AudioBuffer<float> signal (c.channels, 1024);
        for (int ch = 0; ch < c.channels; ++ch)
            fillSine (signal, ch, 440.0, rate, 0.5f);
        // Processing overwrites the signal in place, so the reference has to be copied beforehand.
        const juce::AudioBuffer<float> original (signal);
        // The 1024 samples arrive as stretches of 512, 37 and 475, each at a different offset in
        // the work buffer.
        runInStretches (signal, [&] (const juce::AudioSourceChannelInfo& block) { window.processBlock (block); });

        for (int ch = 0; ch < c.channels; ++ch)
        {
            const double expected = ch == 0 ? c.left : c.right;
            for (int i = 0; i < 1024; i += 37)
                EXPECT_NEAR (signal.getSample (ch, i), original.getSample (ch, i) * expected, 1.0e-6);
        }

        // At unity gain the samples must be bit for bit the same; the tolerance above would let
        // tiny changes pass.
        if (c.left == 1.0 && c.right == 1.0)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ (std::memcmp (signal.getReadPointer (ch), original.getReadPointer (ch), sizeof (float) * 1024), 0);
        }
    }
}

TEST_F (EqualiserWindow, ProcessingWithTheSpectrumAllocatesNothing)
{
    // Shown and with a band that is on, so the counted calls include the filter and the spectrum
    // feed. Only allocations inside processBlock count, not this setup.
    showAsDesktopWindow (window, true, false);
    const EQBandValues boost { true, 1, 0, 1000.0, 6.0, 0.71 };
    window.eqComponent.addBandButtonClicked (&boost);

    juce::AudioBuffer<float> signal (2, 8192);
    fillSine (signal, 0, 1000.0, rate, 0.5f);
    fillSine (signal, 1, 300.0, rate, 0.5f);
    // 8192 samples run through the whole list of stretch lengths, which adds up to 2409, more than
    // three times, including the single-sample one.
    EXPECT_EQ (runCountingAllocations (signal, [&] (const juce::AudioSourceChannelInfo& block) { window.processBlock (block); }), 0);
}

TEST (EqualiserWindowInDeck, ShownFollowsTheDeckItSitsIn)
{
    // A deck keeps its window as a plain child; hiding the deck sends the window nothing, the tick notices.
    juce::Component deck;
    // The deck must itself be visible on the desktop, or its child could never count as shown.
    deck.setSize (900, 500);
    deck.addToDesktop (0);
    deck.setVisible (true);

    juce::TextButton opener;
    EQWindow window ("Deck EQ", true, opener);
    window.setBounds (0, 0, 900, 500);
    window.setVisible (false);
    deck.addChildComponent (window);
    EXPECT_FALSE (window.isWindowShown());

    // The window's own visibility takes effect at once, without a tick.
    window.setVisible (true);
    EXPECT_TRUE (window.isWindowShown());

    deck.setVisible (false);
    window.getSpectrumTickListener().timerRelayCallback();
    EXPECT_FALSE (window.isWindowShown());

    deck.setVisible (true);
    window.getSpectrumTickListener().timerRelayCallback();
    EXPECT_TRUE (window.isWindowShown());

    // Leaving the deck is also noticed at once, unlike the deck being hidden.
    deck.removeChildComponent (&window);
    EXPECT_FALSE (window.isWindowShown());
}
