#include "app/MainAudioAppComponent.h"
#include "app/PreviousStateFile.h"
#include "app/ProductConstants.h"
#include "effects/EQBandFilter.h"
#include "support/RealMouse.h"
#include "support/TestSupport.h"
#include "ui/DesktopWindowComponent.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace Quorvin;
using QuorvinTest::NullAudioIODevice;
using QuorvinTest::pumpMessages;
using QuorvinTest::pumpUntil;

namespace
{
void putOnDesktop (MainAudioAppComponent& host)
{
    host.setTopLeftPosition (120, 80);
    host.addToDesktop (0);
    host.setVisible (true);
}

int timesListed (const juce::Component& window)
{
    return (int) std::count (openDesktopWindows.begin(), openDesktopWindows.end(), &window);
}

/** A host whose current deck plays a steady 1 kHz sine through the test null device; the peak
    of each block that leaves the callback is kept for the last few blocks. The device runs at
    96 kHz, not at the equaliser's rate before its first preparation, so an unprepared
    equaliser shows. */
struct PlayingHost
{
    static constexpr int recentBlocks = 8;
    static constexpr float amplitude = 0.25f;
    static constexpr double rate = 96000.0;

    PlayingHost()
    {
        // Set before the device opens and cleared after it closes: the audio thread calls it.
        observeBlocks ({});

        host = std::make_unique<MainAudioAppComponent> (nullptr);
        EXPECT_TRUE (QuorvinTest::openNullDevice (host->deviceManager, rate).isEmpty());
        host->addTimerRelayListener (&ticks);
        pumpMessages (100); // the device change reaches the deck

        const int length = (int) rate * 10;
        std::vector<float> sine ((size_t) length);

        for (int i = 0; i < length; ++i)
            sine[(size_t) i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate);

        const auto file = folder.get().getChildFile ("sine.wav");
        EXPECT_TRUE (QuorvinTest::writeWav (file, { sine, sine }, rate, 24));

        auto& player = host->getCurrentDeck()->getPlayer();
        player.onWarning = [] (const juce::String&, const juce::String&) {};
        player.loadFile (file.getFullPathName());

        if (player.getState() == Stopped)
            player.playButtonClicked();

        EXPECT_TRUE (pumpUntil ([this] { return host->getCurrentDeck()->playing.load(); }, 3000));
    }

    ~PlayingHost()
    {
        host->removeTimerRelayListener (&ticks);
        host->deviceManager.closeAudioDevice();
        NullAudioIODevice::setBlockObserver ({});
        host.reset();
    }

    /** Waits until every one of the last few blocks peaks within the tolerance of the level. */
    bool settlesAt (float level, float tolerance, int timeoutMs = 3000)
    {
        const auto start = written.load();

        return pumpUntil ([&]
        {
            if (written.load() < start + recentBlocks)
                return false;

            for (const auto& p : peaks)
                if (std::abs (p.load() - level) > tolerance)
                    return false;

            return true;
        }, timeoutMs);
    }

    float latestPeak() const { return peaks[(size_t) ((written.load() + recentBlocks - 1) % recentBlocks)].load(); }

    /** The level of the loudest spectrum point and its frequency. */
    std::pair<float, double> loudestSpectrumPoint() const
    {
        const auto& engine = host->getOutputEqWindow().eqComponent.spectrum.getEngine();
        int loudest = 0;

        for (int i = 0; i < 512; ++i)
            if (engine.isPointDrawn (i) && engine.getPointLevelDb (i) > engine.getPointLevelDb (loudest))
                loudest = i;

        return { engine.getPointLevelDb (loudest), SpectrumAnalyzerEngine::pointFrequency (loudest) };
    }

    /** Waits until the spectrum has analysed audio rendered from now on: blocks enough for
        several analysis stretches, then ticks with more blocks between them (each tick analyses
        at most the one stretch that waits). */
    bool spectrumCaughtUp()
    {
        const auto blocksFrom = written.load();

        if (! pumpUntil ([&] { return written.load() >= blocksFrom + 40; }, 5000))
            return false;

        for (int i = 0; i < 3; ++i)
        {
            const auto blocks = written.load();
            const auto tick = ticks.count.load();

            if (! pumpUntil ([&] { return written.load() >= blocks + 10 && ticks.count.load() > tick; }, 2000))
                return false;
        }

        return true;
    }

    // Relayed after the output spectrum, so a count says the spectrum has had its tick.
    struct TickCounter final : TimerRelayListener
    {
        void timerRelayCallback() override { count.fetch_add (1); }
        std::atomic<int> count { 0 };
    } ticks;

    /** Keeps the peaks and then calls `hook` (if any) on the audio thread after each block. The
        observer is swapped under the device's lock, so no block is still in the old hook when
        this returns. */
    void observeBlocks (std::function<void (int, int)> hook)
    {
        NullAudioIODevice::setBlockObserver ([this, hook = std::move (hook)] (const float* const* channels, int numChannels, int numSamples)
        {
            float peak = 0.0f;

            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < numSamples; ++i)
                    peak = juce::jmax (peak, std::abs (channels[c][i]));

            const auto n = written.load();
            peaks[(size_t) (n % recentBlocks)].store (peak);
            written.store (n + 1);

            if (hook)
                hook (numChannels, numSamples);
        });
    }

    QuorvinTest::TemporaryFolder folder;
    std::array<std::atomic<float>, recentBlocks> peaks {};
    std::atomic<juce::int64> written { 0 };
    std::unique_ptr<MainAudioAppComponent> host;
};
} // namespace

// The button opens the one output equaliser window, 900 x 500, next to it; a second press
// brings that window forward instead of opening another; closing takes it off the list.
TEST (OutputEq, ButtonOpensOneWindowBesideTheButton)
{
    MainAudioAppComponent host (nullptr);
    putOnDesktop (host);

    auto& window = host.getOutputEqWindow();
    auto& button = host.getOutputEqButton();
    EXPECT_TRUE (button.isEnabled());
    EXPECT_FALSE (button.getWantsKeyboardFocus());
    EXPECT_FALSE (window.isOnDesktop());
    EXPECT_EQ (window.titleBar.title, "Output EQ");
    EXPECT_FALSE (window.eqComponent.gainComponent.isPanShown()) << "the output equaliser has no pan";

    const auto listedBefore = openDesktopWindows.size();
    button.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return window.isOnDesktop(); }, 2000));
    auto* peer = window.getPeer();

    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (window.getWidth(), 900);
    EXPECT_EQ (window.getHeight(), 500);
    EXPECT_EQ (window.getScreenX(), host.getScreenX() + host.getWidth() / 2 - 450);
    EXPECT_EQ (window.getScreenY(), button.getScreenY());
    EXPECT_EQ (timesListed (window), 1);
    EXPECT_EQ (openDesktopWindows.size(), listedBefore + 1);
    EXPECT_TRUE (pumpUntil ([&] { return window.isWindowShown(); }, 2000));

    button.triggerClick();
    pumpMessages (50);
    EXPECT_EQ (window.getPeer(), peer) << "the same window, not a second one";
    EXPECT_EQ (timesListed (window), 1);
    EXPECT_EQ (openDesktopWindows.size(), listedBefore + 1);

    // Closed, it is no longer fed as shown; opened again it keeps where it was.
    window.setTopLeftPosition (300, 200);
    window.closeWindow();
    EXPECT_EQ (timesListed (window), 0);
    EXPECT_TRUE (pumpUntil ([&] { return ! window.isWindowShown(); }, 2000));

    button.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return window.isOnDesktop(); }, 2000));
    EXPECT_EQ (window.getScreenPosition(), juce::Point<int> (300, 200));
    EXPECT_EQ (timesListed (window), 1);
}

// Closed with its close button, the window opens again with one click on "Output EQ".
TEST (OutputEq, OneClickReopensAfterTheCloseButton)
{
    MainAudioAppComponent host (nullptr);
    putOnDesktop (host);
    auto& window = host.getOutputEqWindow();
    auto& button = host.getOutputEqButton();
    pumpMessages (50);

    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE (QuorvinTest::clickOn (button));
        ASSERT_TRUE (pumpUntil ([&] { return window.isOnDesktop(); }, 2000)) << "round " << round;

        // Press and release on the close button; a release meant for a window that has left the
        // desktop goes nowhere, as with the windowing system.
        auto& strip = window.titleBar;
        const juce::Point<int> close (strip.getWidth() - strip.getHeight(), strip.getHeight() / 2);
        ASSERT_TRUE (QuorvinTest::mouseButtonAt (strip, close, true));
        QuorvinTest::mouseButtonAt (strip, close, false);
        pumpMessages (50);
        ASSERT_FALSE (window.isOnDesktop()) << "round " << round;
        EXPECT_EQ (timesListed (window), 0);
    }
}

// The host's keys still work while the output equaliser's window holds the focus.
TEST (OutputEq, HostKeysWorkInTheOutputEqWindow)
{
    MainAudioAppComponent host (nullptr);
    auto& window = host.getOutputEqWindow();
    host.getOutputEqButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return window.isOnDesktop(); }, 2000));
    // Other test processes share the X server and may take the focus meanwhile: ask again.
    ASSERT_TRUE (pumpUntil ([&]
    {
        if (! window.hasKeyboardFocus (true))
            window.grabKeyboardFocus();

        return window.hasKeyboardFocus (true);
    }, 2000));

    ASSERT_FALSE (host.getVolumeAndPan().muted.load());
    window.getPeer()->handleKeyPress (juce::KeyPress ('0'));
    EXPECT_TRUE (host.getVolumeAndPan().muted.load());

    // Escape stays the window's own: it closes it.
    window.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (window.isOnDesktop());
}

// What leaves the callback passes the output equaliser before MUTE, volume and pan.
TEST (OutputEq, ShapesWhatLeavesTheCallbackBeforeMute)
{
    PlayingHost rig;
    auto& window = rig.host->getOutputEqWindow();
    const float tolerance = 0.01f * PlayingHost::amplitude;
    ASSERT_TRUE (rig.settlesAt (PlayingHost::amplitude, tolerance)) << "untouched at 0 dB: " << rig.latestPeak();

    const float plus6 = PlayingHost::amplitude * std::pow (10.0f, 6.0f / 20.0f);
    const std::vector<EQBandValues> toneBand { EQBandValues { true, EQFilterType::peak, 0, 1000.0, 6.0, 1.0 } };

    struct Case
    {
        const char* name;
        bool on;
        double gain;
        std::vector<EQBandValues> bands;
        bool mute;
        float expected;
    };

    const Case cases[] = {
        { "output gain +6 dB", true, 6.0, {}, false, plus6 },
        { "a +6 dB peak band at the tone", true, 0.0, toneBand, false, plus6 },
        { "the band with the equaliser off", false, 0.0, toneBand, false, PlayingHost::amplitude },
        { "the gain with the equaliser off still applies", false, 6.0, {}, false, plus6 },
        { "MUTE silences the raised output", true, 6.0, toneBand, true, 0.0f },
        { "back to flat", true, 0.0, {}, false, PlayingHost::amplitude },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AppSettings settings;
        settings.bypass = c.on;
        settings.gain = c.gain;
        settings.bands = c.bands;
        window.setSettings (settings);
        rig.host->getVolumeAndPan().setMute (c.mute);

        const float caseTolerance = c.mute ? 0.0f : tolerance;
        EXPECT_TRUE (rig.settlesAt (c.expected, caseTolerance)) << "last block peaked at " << rig.latestPeak();
    }
}

// The whole callback, with the output equaliser's bands and gain on and its spectrum fed
// into its shown window, allocates nothing on the audio thread.
TEST (OutputEq, CallbackWithBandsAndSpectrumAllocatesNothing)
{
    PlayingHost rig;
    auto& window = rig.host->getOutputEqWindow();

    AppSettings settings;
    settings.gain = 3.0;
    settings.spectrum_on = true;
    settings.bands = { EQBandValues { true, EQFilterType::peak, 0, 1000.0, 6.0, 1.0 },
                       EQBandValues { true, EQFilterType::lowShelf, 0, 120.0, -4.0, 0.7 },
                       EQBandValues { true, EQFilterType::highPass, 0, 40.0, 0.0, 0.7 } };
    window.setSettings (settings);
    rig.host->getOutputEqButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return window.isWindowShown(); }, 2000));
    ASSERT_TRUE (rig.settlesAt (PlayingHost::amplitude * std::pow (10.0f, 9.0f / 20.0f), 0.02f));

    // Counting runs from the end of one block to the end of the next, on the audio thread.
    std::atomic<bool> counting { true }, armed { false }, done { false };
    std::atomic<juce::int64> allocations { 0 }, countedBlocks { 0 };

    // The hook reads this test's locals: it goes before they do, on any way out.
    const juce::ScopeGuard<std::function<void()>> unhook { [&rig] { rig.observeBlocks ({}); } };
    rig.observeBlocks ([&] (int, int)
    {
        if (armed.load())
        {
            allocations.fetch_add (QuorvinTest::AllocationDetector::disarm());
            countedBlocks.fetch_add (1);
            armed.store (false);
        }

        if (counting.load())
        {
            QuorvinTest::AllocationDetector::arm();
            armed.store (true);
        }
        else
        {
            done.store (true);
        }
    });

    ASSERT_TRUE (pumpUntil ([&] { return countedBlocks.load() >= 40; }, 5000));
    counting.store (false);
    ASSERT_TRUE (pumpUntil ([&] { return done.load(); }, 2000));
    EXPECT_EQ (allocations.load(), 0);

    // The spectrum was fed: the point at the tone stands well above the floor.
    ASSERT_TRUE (rig.spectrumCaughtUp());
    auto [level, frequency] = rig.loudestSpectrumPoint();
    EXPECT_GT (level, -30.0f);
    EXPECT_NEAR (frequency, 1000.0, 50.0);

    // MUTE comes after the equaliser: the output is silent, the spectrum still shows the tone.
    rig.host->getVolumeAndPan().setMute (true);
    EXPECT_TRUE (rig.settlesAt (0.0f, 0.0f));
    ASSERT_TRUE (rig.spectrumCaughtUp());
    std::tie (level, frequency) = rig.loudestSpectrumPoint();
    EXPECT_GT (level, -30.0f);
    EXPECT_NEAR (frequency, 1000.0, 50.0);
}

namespace
{
struct OutputEqState : ::testing::Test
{
    void SetUp() override { applicationDataFolder = folder.get(); }
    void TearDown() override { applicationDataFolder = juce::File(); }

    juce::File stateFile() const { return folder.get().getChildFile (previousStateFileName); }

    void writeState (const juce::String& xml)
    {
        auto root = juce::parseXML (xml);
        ASSERT_NE (root, nullptr);
        ASSERT_TRUE (writeEncryptedXmlFile (*root, stateFile(), savedStateKeyText()));
    }

    static AppSettings outputEqOf (MainAudioAppComponent& host)
    {
        AppSettings settings;
        host.getOutputEqWindow().getSettings (settings);
        return settings;
    }

    QuorvinTest::TemporaryFolder folder;
};

void expectSameBands (const std::vector<EQBandValues>& actual, const std::vector<EQBandValues>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE ("band " + std::to_string (i));
        EXPECT_EQ (actual[i].on, expected[i].on);
        EXPECT_EQ (actual[i].filterType, expected[i].filterType);
        EXPECT_EQ (actual[i].slopeType, 0);
        EXPECT_NEAR (actual[i].frequency, expected[i].frequency, 1.0e-6 * expected[i].frequency);
        EXPECT_NEAR (actual[i].gain, expected[i].gain, 1.0e-9);
        EXPECT_NEAR (actual[i].q, expected[i].q, 1.0e-9);
    }
}
} // namespace

// Written at exit, read at the next start: the output equaliser comes back as it was left.
TEST_F (OutputEqState, OutputEqualiserRoundTrips)
{
    AppSettings written;
    written.bypass = false;
    written.gain = 4.5;
    written.spectrum_on = false;
    written.spectrum_speed = 3;
    written.bands = { EQBandValues { true, EQFilterType::peak, 0, 250.0, 3.0, 2.0 },
                      EQBandValues { false, EQFilterType::highShelf, 0, 8000.0, -6.0, 0.7 },
                      EQBandValues { true, EQFilterType::lowPass, 0, 15000.0, 0.0, 0.71 } };
    {
        MainAudioAppComponent host (nullptr);
        host.getOutputEqWindow().setSettings (written);
        pumpMessages (30);
    }

    const auto saved = readEncryptedXmlFile (stateFile(), savedStateKeyText());
    ASSERT_NE (saved, nullptr);
    auto* element = saved->getChildByName ("MASTER_EQ_AND_SPECTRUM");
    ASSERT_NE (element, nullptr);
    juce::StringArray childNames;

    for (auto* child : saved->getChildIterator())
        childNames.add (child->getTagName());

    EXPECT_LT (childNames.indexOf ("MASTER_EQ_AND_SPECTRUM"), childNames.indexOf ("DECK_STATE_0"));
    EXPECT_EQ (element->getNumAttributes(), 5);
    EXPECT_EQ (element->getAttributeName (0), "spectrum_on");
    EXPECT_EQ (element->getAttributeName (4), "gain");
    EXPECT_FALSE (element->hasAttribute ("pan"));
    EXPECT_EQ (element->getIntAttribute ("num_bands"), 3);
    EXPECT_NE (element->getChildByName ("band_2"), nullptr);

    MainAudioAppComponent host (nullptr);
    pumpMessages (30);
    const auto restored = outputEqOf (host);
    EXPECT_FALSE (restored.bypass);
    EXPECT_EQ (restored.gain, 4.5);
    EXPECT_FALSE (restored.spectrum_on);
    EXPECT_EQ (restored.spectrum_speed, 3);
    expectSameBands (restored.bands, written.bands);
}

// Files written before this version: an element as the older program wrote it still restores,
// missing attributes take their defaults, and a file without the element gives the defaults.
// The host's "Output EQ" button shows whether the restored equaliser changes the sound.
TEST_F (OutputEqState, OlderFilesRestoreTheOutputEqualiser)
{
    struct Case
    {
        const char* name;
        const char* element;
        bool on;
        double gain;
        bool spectrumOn;
        int speed;
        std::vector<EQBandValues> bands;
        bool openerActive;
    };

    const Case cases[] = {
        { "no element: the defaults", "", true, 0.0, true, 2, {}, false },
        { "an older element with a missing band",
          "<MASTER_EQ_AND_SPECTRUM spectrum_on=\"1\" spectrum_speed=\"1\" num_bands=\"2\" bypass=\"1\" gain=\"-3.5\">"
          "<band_1 on=\"1\" filter_type=\"4\" slope_type=\"0\" freq=\"120\" gain=\"2\" q=\"0.9\"/></MASTER_EQ_AND_SPECTRUM>",
          true, -3.5, true, 1, { EQBandValues { true, EQFilterType::lowShelf, 0, 120.0, 2.0, 0.9 } }, true },
        { "an empty element: its own defaults", "<MASTER_EQ_AND_SPECTRUM/>", false, 1.0, false, 2, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeState (juce::String ("<PREVIOUS_STATE num_decks=\"1\">") + c.element + "</PREVIOUS_STATE>");

        MainAudioAppComponent host (nullptr);
        pumpMessages (30);
        const auto restored = outputEqOf (host);
        EXPECT_EQ (restored.bypass, c.on);
        EXPECT_EQ (restored.gain, c.gain);
        EXPECT_EQ (restored.spectrum_on, c.spectrumOn);
        EXPECT_EQ (restored.spectrum_speed, c.speed);
        expectSameBands (restored.bands, c.bands);
        EXPECT_EQ (host.getOutputEqButton().findColour (juce::TextButton::buttonColourId),
                   juce::Colour (c.openerActive ? 0xff006400 : 0xff3c3c3c));
    }
}
