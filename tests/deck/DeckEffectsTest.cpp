#include "deck/DeckAudioFormats.h"
#include "deck/DeckTestRig.h"

#include <rubberband/RubberBandStretcher.h>

#include <functional>
#include <thread>

namespace
{
using namespace Quorvin;
using QuorvinTest::DeckRig;
using QuorvinTest::makeTrack;
using QuorvinTest::pumpMessages;
using QuorvinTest::pumpUntil;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Renders a deck on a thread of its own, as the device does, but never ahead of the read-ahead
    buffer, so the counts below depend on the audio alone and not on how fast the disk is read. */
class RenderThread
{
public:
    using BlockCheck = std::function<void (const juce::AudioBuffer<float>&, double position)>;

    explicit RenderThread (MainComponent& d, BlockCheck check = {}) : deck (d), onBlock (std::move (check))
    {
        thread = std::thread ([this] { run(); });
    }

    ~RenderThread() { stop(); }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    std::atomic<juce::int64> samples { 0 };
    std::atomic<double> maxPosition { 0.0 };

private:
    void run()
    {
        juce::AudioBuffer<float> block (2, blockSize);
        auto& player = deck.getPlayer();

        while (running.load())
        {
            // A stretcher may pull several transport blocks for one block it gives.
            for (int wait = 0; wait < 400 && running.load(); ++wait)
            {
                if (player.isBufferedAhead (8 * blockSize))
                    break;

                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            deck.getNextAudioBlock ({ &block, 0, blockSize });
            samples += blockSize;
            const double position = deck.getCurrentPosition();

            if (position > maxPosition.load())
                maxPosition = position;

            if (onBlock)
                onBlock (block, position);

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    MainComponent& deck;
    BlockCheck onBlock;
    std::atomic<bool> running { true };
    std::thread thread;
};

/** "Time/Pitch" on or off, clicked as the user does. */
void setTimePitch (MainComponent& deck, bool on)
{
    deck.getTimeStretch().timePitchButton.setToggleState (on, juce::sendNotificationSync);
}

/** A stereo tone of `hz` at `amplitude`, in a file of `fileRate`. */
juce::File makeToneAt (const juce::File& folder, const juce::String& name, double seconds, double hz, float amplitude,
                       double fileRate = rate)
{
    const int length = (int) (seconds * fileRate);
    std::vector<std::vector<float>> data (2, std::vector<float> ((size_t) length));

    for (auto& channel : data)
        for (int i = 0; i < length; ++i)
            channel[(size_t) i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / fileRate);

    auto file = folder.getChildFile (name);
    EXPECT_TRUE (QuorvinTest::writeWav (file, data, fileRate, 24));
    return file;
}

/** A stereo 1 kHz tone of constant amplitude. */
juce::File makeTone (const juce::File& folder, const juce::String& name, double seconds, float amplitude)
{
    return makeToneAt (folder, name, seconds, 1000.0, amplitude);
}

/** Loads a track and brings the deck to Playing without any audio thread: the transport starts
    at once, the render below pulls it on this thread. */
void loadAndConfirmPlaying (DeckRig& rig, const juce::File& file)
{
    rig.player().loadFile (file.getFullPathName());
    rig.player().playButtonClicked();
    ASSERT_TRUE (rig.waitForState (Playing));
}

void renderReadyBlock (MainComponent& deck, juce::AudioBuffer<float>& block)
{
    QuorvinTest::renderReadyBlock (deck, block, 8 * block.getNumSamples());
}

float peakOf (const juce::AudioBuffer<float>& block)
{
    return juce::jmax (block.getMagnitude (0, 0, block.getNumSamples()), block.getMagnitude (1, 0, block.getNumSamples()));
}

/** Clicks the speed-multiplier button with this text. */
void clickTimeButton (MainComponent& deck, const juce::String& text)
{
    for (auto& button : deck.getTimeStretch().timeButtons)
        if (button->getButtonText() == text)
            button->setToggleState (true, juce::sendNotificationSync);
}
} // namespace

// With "Time/Pitch" on the deck plays through the stretcher: at a time ratio of 2 the track lasts
// about twice as long, at 0.5 half as long; its position still runs through the whole track and the
// deck stops at its end.
TEST (DeckEffects, StretchedDeckPlaysForTheStretchedTimeAndReachesItsEnd)
{
    struct Case
    {
        const char* name;
        bool timePitch;
        const char* button;
        double expectedRatio;
    };

    const Case cases[] = {
        { "Time/Pitch off", false, "1x", 1.0 },
        { "1/2x", true, "1/2x", 2.0 },
        { "2x", true, "2x", 0.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeckRig rig (false);
        const double seconds = 1.5;
        const auto track = makeTrack (rig.folder.get(), "track.wav", seconds, rate);
        rig.player().loadFile (track.getFullPathName());
        setTimePitch (*rig.deck, c.timePitch);
        clickTimeButton (*rig.deck, c.button);
        EXPECT_NEAR (rig.deck->getTimeStretch().getTimeRatio(), c.expectedRatio, 1e-9);

        std::atomic<juce::int64> movedAt { -1 }, endAt { -1 };
        std::atomic<juce::int64> rendered { 0 };
        RenderThread render (*rig.deck, [&] (const juce::AudioBuffer<float>&, double position)
        {
            rendered += blockSize;

            if (position > 0.0 && movedAt.load() < 0)
                movedAt = rendered.load();

            if (position >= seconds - 1e-3 && endAt.load() < 0)
                endAt = rendered.load();
        });

        rig.player().playButtonClicked();
        ASSERT_TRUE (rig.waitForState (Playing));
        ASSERT_TRUE (pumpUntil ([&] { return rig.state() == Stopped; }, 20000));
        render.stop();

        EXPECT_GE (render.maxPosition.load(), seconds - 1e-3);
        ASSERT_GE (movedAt.load(), 0);
        ASSERT_GT (endAt.load(), movedAt.load());
        const double played = (double) (endAt.load() - movedAt.load()) / rate;
        EXPECT_NEAR (played / seconds, c.expectedRatio, 0.1 * c.expectedRatio);
        EXPECT_EQ (rig.player().getPosition(), 0.0) << "back at the start once stopped";
    }
}

// The loop wraps at its end while stretched, also when the stretcher pulls several transport
// blocks for one block it gives (a time ratio of 0.5).
TEST (DeckEffects, LoopWrapsWhileStretched)
{
    DeckRig rig (false);
    const auto track = makeTrack (rig.folder.get(), "track.wav", 3.0, rate);
    rig.player().loadFile (track.getFullPathName());
    auto& w = rig.deck->getWaveform();
    w.loopStart.store (0.5);
    w.loopEnd.store (1.0);
    rig.setToggles (false, true, false, false);
    setTimePitch (*rig.deck, true);
    clickTimeButton (*rig.deck, "2x");

    std::atomic<int> wraps { 0 };
    std::atomic<double> last { 0.0 };
    RenderThread render (*rig.deck, [&] (const juce::AudioBuffer<float>&, double position)
    {
        if (position < last.load() - 0.25)
            ++wraps;

        last = position;
    });

    rig.player().playButtonClicked();
    ASSERT_TRUE (rig.waitForState (Playing));
    ASSERT_TRUE (pumpUntil ([&] { return wraps.load() >= 3; }, 20000));
    render.stop();

    // A pull that reaches the loop end goes on at the loop start: the position comes within a
    // pull of the end, never past it.
    EXPECT_LE (render.maxPosition.load(), 1.0);
    EXPECT_GE (render.maxPosition.load(), 1.0 - (blockSize + 8) / rate);
    EXPECT_EQ (rig.state(), Playing);
    EXPECT_GE (last.load(), 0.5 - 1e-3);
}

// The effects chain runs only once the player has confirmed Playing: not in the blocks of a start
// that is still Starting, not in the fade-out of a pause, not while paused.
TEST (DeckEffects, ChainRunsOnlyWhilePlaying)
{
    DeckRig rig (false);
    const auto track = makeTrack (rig.folder.get(), "track.wav", 3.0, rate);
    rig.player().loadFile (track.getFullPathName());

    RenderThread render (*rig.deck);
    rig.player().playButtonClicked();
    const auto startedAt = render.samples.load();

    // No message handled meanwhile, so the player is still Starting.
    while (render.samples.load() < startedAt + 10 * blockSize)
        juce::Thread::sleep (1);

    EXPECT_EQ (rig.state(), Starting);
    EXPECT_EQ (rig.deck->getFxChainBlockCount(), 0);

    ASSERT_TRUE (rig.waitForState (Playing));
    ASSERT_TRUE (pumpUntil ([&] { return rig.deck->getFxChainBlockCount() > 10; }, 3000));

    rig.deck->pauseIfPlaying();   // returns once the fade-out block was rendered, unprocessed
    const auto atPause = rig.deck->getFxChainBlockCount();
    ASSERT_TRUE (rig.waitForState (Paused));
    const auto paused = render.samples.load();
    ASSERT_TRUE (pumpUntil ([&] { return render.samples.load() > paused + 10 * blockSize; }, 3000));
    EXPECT_EQ (rig.deck->getFxChainBlockCount(), atPause);
}

// Export needs a loaded track; otherwise the deck warns and shows no pop-up.
TEST (DeckEffects, ExportWithoutATrackWarns)
{
    DeckRig rig (false);
    rig.deck->exportAudioButtonClicked();
    ASSERT_EQ (rig.warnings.size(), 1);
    EXPECT_EQ (rig.warnings[0], "Warning!|No track is loaded.");
    EXPECT_FALSE (rig.deck->isExportInProgress());
}

// "Deck EQ" and "FX" show their windows inside the deck's upper area, with a border and no title
// strip; the effects window is at most 1000 px wide, 290 px high and centred.
TEST (DeckEffects, PanelsShowInsideTheUpperArea)
{
    struct Case
    {
        int width;
        int fxWidth;
    };

    for (const auto& c : { Case { 900, 900 - 20 }, Case { 1400, 1000 } })
    {
        SCOPED_TRACE (c.width);
        DeckRig rig (false);
        auto& deck = *rig.deck;
        deck.setSize (c.width, 700);

        for (DesktopWindowComponent* window : { (DesktopWindowComponent*) &deck.getEqWindow(), (DesktopWindowComponent*) &deck.getFxWindow() })
        {
            EXPECT_FALSE (window->isVisible());
            EXPECT_FALSE (window->titleShown);
            EXPECT_FALSE (window->titleBar.isVisible());
            EXPECT_TRUE (window->borderShown);
            EXPECT_EQ (window->getParentComponent(), &deck);
        }

        deck.getDeckEqButton().onClick();
        EXPECT_TRUE (deck.getEqWindow().isVisible());
        EXPECT_FALSE (deck.getEqWindow().isOnDesktop());
        EXPECT_EQ (deck.getEqWindow().getBounds(), deck.getUpperPanelArea());
        EXPECT_FALSE (deck.getPlaylist().isVisible() || deck.getClearButton().isVisible() || deck.getAnalysisButton().isVisible());

        deck.getFxButton().onClick();
        EXPECT_TRUE (deck.getFxWindow().isVisible());
        EXPECT_FALSE (deck.getEqWindow().isVisible());
        const auto upper = deck.getUpperPanelArea();
        EXPECT_EQ (deck.getFxWindow().getBounds(),
                   juce::Rectangle<int> (upper.getX() + (upper.getWidth() - c.fxWidth) / 2, upper.getY(), c.fxWidth, 290));
        EXPECT_FALSE (deck.getFxWindow().layoutBox.isVisible()) << "no layout choice inside the deck";

        deck.getPlaylistButton().onClick();
        EXPECT_FALSE (deck.getEqWindow().isVisible() || deck.getFxWindow().isVisible());
        EXPECT_TRUE (deck.getPlaylist().isVisible());
    }
}

// The two buttons show whether their effects change the sound: grey while nothing is on, green
// while the equaliser has an active band or one of MONO, Limiter and Time/Pitch is on.
TEST (DeckEffects, EffectButtonsShowWhetherTheirEffectsAreOn)
{
    DeckRig rig (false);
    auto& deck = *rig.deck;
    const auto colours = [] (juce::Button& b)
    {
        return std::pair { b.findColour (juce::TextButton::buttonColourId).getARGB(), b.findColour (juce::TextButton::buttonOnColourId).getARGB() };
    };
    const std::pair<juce::uint32, juce::uint32> inactive { 0xff3c3c3c, 0xff808080 }, active { 0xff006400, 0xff228b22 };

    EXPECT_EQ (colours (deck.getFxButton()), inactive);
    EXPECT_EQ (colours (deck.getDeckEqButton()), inactive);

    for (juce::Button* toggle : { (juce::Button*) &deck.getFxWindow().mono.monoButton, (juce::Button*) &deck.getFxWindow().limiter.limiterButton,
                                  (juce::Button*) &deck.getTimeStretch().timePitchButton })
    {
        toggle->setToggleState (true, juce::sendNotificationSync);
        EXPECT_EQ (colours (deck.getFxButton()), active) << toggle->getButtonText();
        toggle->setToggleState (false, juce::sendNotificationSync);
        EXPECT_EQ (colours (deck.getFxButton()), inactive) << toggle->getButtonText();
    }

    EQBandValues band;
    band.on = true;
    band.gain = 6.0;
    deck.getEqWindow().eqComponent.addBandButtonClicked (&band);
    EXPECT_EQ (colours (deck.getDeckEqButton()), active);
}

// The chain sits between the meters: with the deck equaliser at -6 dB the block leaves the deck
// 6 dB down while the Pre-FX meter still reads the file's level.
TEST (DeckEffects, ChainRunsBetweenTheMeters)
{
    DeckRig rig (false);
    auto& deck = *rig.deck;
    deck.getEqWindow().eqComponent.gainComponent.gainSlider.setValue (-6.0, juce::sendNotificationSync);
    const float gain = juce::Decibels::decibelsToGain (-6.0f);
    loadAndConfirmPlaying (rig, makeTone (rig.folder.get(), "tone.wav", 2.0, 0.5f));

    juce::AudioBuffer<float> block (2, blockSize);

    for (int i = 0; i < 20; ++i)
        renderReadyBlock (deck, block);

    EXPECT_NEAR (peakOf (block), 0.5f * gain, 0.01f);
    deck.timerRelayCallback();
    const float pre = deck.getInputMeter().getDisplayedValue (0);
    const float post = deck.getOutputMeter().getDisplayedValue (0);
    EXPECT_NEAR (pre, juce::Decibels::gainToDecibels (0.5f), 0.5f);
    EXPECT_NEAR (pre - post, 6.0f, 0.5f);

    // In any other state the block passes unprocessed (the transport here still sounding).
    rig.player().changeState (Paused);
    renderReadyBlock (deck, block);
    EXPECT_NEAR (peakOf (block), 0.5f, 0.01f);
    EXPECT_EQ (deck.getFxChainBlockCount(), 20);
}

// The deck's tick reaches the equaliser's spectrum (while the window shows) and the effects
// window's limiter panel.
TEST (DeckEffects, TickReachesTheSpectrumAndTheLimiter)
{
    juce::Component window;
    window.setSize (1200, 800);
    window.addToDesktop (0);
    window.setVisible (true);
    DeckRig rig (false);
    auto& deck = *rig.deck;
    window.addAndMakeVisible (deck);
    deck.setSize (1200, 800);
    deck.getDeckEqButton().onClick();
    deck.timerRelayCallback();
    ASSERT_TRUE (deck.getEqWindow().isWindowShown());

    auto& limiter = deck.getFxWindow().limiter;
    limiter.limiterButton.setToggleState (true, juce::sendNotificationSync);
    limiter.thresholdSlider.setValue (-12.0, juce::sendNotificationSync);
    loadAndConfirmPlaying (rig, makeTone (rig.folder.get(), "tone.wav", 2.0, 0.9f));

    juce::AudioBuffer<float> block (2, blockSize);
    for (int i = 0; i < 40; ++i)
        renderReadyBlock (deck, block);

    EXPECT_LT (peakOf (block), juce::Decibels::decibelsToGain (-11.5f)) << "the limiter held the level";
    const auto& spectrum = deck.getEqWindow().eqComponent.spectrum;
    const auto silentTop = spectrum.getDisplayedPath().getBounds().getY();
    deck.timerRelayCallback();
    EXPECT_GT (limiter.getShownReduction(), 1.0f);
    EXPECT_LT (spectrum.getDisplayedPath().getBounds().getY(), silentTop - 10.0f) << "the tone rose above the floor";

    window.removeChildComponent (&deck);
}

// The deck writes its equaliser (spectrum keys, "EQ_SETTINGS") and its effects window
// ("FX_WINDOW", 32 keys in their order) and a new deck restores them from the file's text.
TEST (DeckEffects, StateRoundTripsTheEqualiserAndTheEffectsWindow)
{
    DeckRig source (false);
    auto& deck = *source.deck;

    AppSettings eq;
    eq.bypass = false;
    eq.gain = -3.5;
    eq.eqPan = 30.0;
    eq.spectrum_on = false;
    eq.spectrum_speed = 3;
    for (auto [type, freq, gain, q] : { std::tuple { 2, 120.0, 4.5, 0.9 }, std::tuple { 4, 5000.0, -7.0, 2.0 } })
    {
        EQBandValues band;
        band.filterType = type;
        band.frequency = freq;
        band.gain = gain;
        band.q = q;
        eq.bands.push_back (band);
    }
    deck.getEqWindow().setSettings (eq);

    AppSettings fx;
    fx.isLandscape = false;
    fx.timeStretchOn = true;
    fx.timeButtonID = 1;
    fx.speedSlider = 2.5;
    fx.semiTonesSlider = -3.0;
    fx.centsSlider = 20.0;
    fx.timeRatio = 1.3;
    fx.pitchScale = std::pow (2.0, -3.0 / 12.0) + std::pow (2.0, 20.0 / 1200.0) - 1.0;   // what -3 and 20 cents make
    fx.monoOn = true;
    fx.xOver = true;
    fx.xOverFreq = 250.0;
    fx.soloLow = true;
    fx.limiterOn = true;
    fx.limiterInput = 3.0;
    fx.limiterThreshold = -6.0;
    fx.limiterRelease = 120.0;
    fx.limiterOutput = -1.0;
    fx.pitch = 2;
    fx.detector = 3;
    deck.getFxWindow().setSettings (fx);
    pumpMessages (50);

    const auto state = deck.createDeckState (0);
    const auto* fxElement = state->getChildByName ("FX_WINDOW");
    ASSERT_NE (fxElement, nullptr);
    const juce::StringArray fxKeys {
        "isLandscape", "timeStretchOn", "timeButtonID", "speedSlider", "semiTonesSlider", "centsSlider", "variSpeedOn",
        "variSpeedSlider", "timeRatio", "pitchScale", "varispeedTimeRatio", "varispeedPitchScale", "monoOn", "xOver",
        "xOverFreq", "soloHigh", "soloLow", "midSide", "midSolo", "sideSolo", "midGain", "sideGain", "limiterOn",
        "limiterInput", "limiterThreshold", "limiterRelease", "limiterOutput", "pitch", "formant", "phase", "transients",
        "detector",
    };
    juce::StringArray written;
    for (int i = 0; i < fxElement->getNumAttributes(); ++i)
        written.add (fxElement->getAttributeName (i));
    EXPECT_EQ (written, fxKeys);
    EXPECT_EQ (fxElement->getStringAttribute ("isLandscape"), "0");
    EXPECT_EQ (state->getStringAttribute ("spectrum_on"), "0");
    EXPECT_EQ (state->getStringAttribute ("spectrum_speed"), "3");
    EXPECT_EQ (state->getChildByName ("EQ_SETTINGS")->getIntAttribute ("num_bands"), 2);

    DeckRig target (false);
    auto& restored = *target.deck;
    const auto fxBounds = restored.getFxWindow().getBounds();
    ASSERT_FALSE (fxBounds.isEmpty());
    restored.restoreDeckState (juce::parseXML (state->toString()).get());
    pumpMessages (50);

    // The Vertical layout is laid into the place the deck gives the window.
    EXPECT_FALSE (restored.getFxWindow().isLandscapeLayout());
    EXPECT_EQ (restored.getFxWindow().getBounds(), fxBounds);
    EXPECT_EQ (restored.getFxButton().findColour (juce::TextButton::buttonColourId), juce::Colour (0xff006400));

    AppSettings before, after;
    deck.getEqWindow().getSettings (before);
    deck.getFxWindow().getSettings (before);
    restored.getEqWindow().getSettings (after);
    restored.getFxWindow().getSettings (after);

    EXPECT_EQ (after.bypass, before.bypass);
    EXPECT_EQ (after.gain, before.gain);
    EXPECT_EQ (after.eqPan, before.eqPan);
    EXPECT_EQ (after.spectrum_on, false);
    EXPECT_EQ (after.spectrum_speed, 3);
    ASSERT_EQ (after.bands.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ (after.bands[i].filterType, before.bands[i].filterType);
        EXPECT_DOUBLE_EQ (after.bands[i].frequency, before.bands[i].frequency);
        EXPECT_DOUBLE_EQ (after.bands[i].gain, before.bands[i].gain);
        EXPECT_DOUBLE_EQ (after.bands[i].q, before.bands[i].q);
    }

    EXPECT_FALSE (restored.getFxWindow().isLandscapeLayout());
    EXPECT_TRUE (after.timeStretchOn && restored.getTimeStretch().isTimePitchOn());
    EXPECT_EQ (after.timeButtonID, 1);
    EXPECT_DOUBLE_EQ (after.speedSlider, 2.5);
    EXPECT_DOUBLE_EQ (after.semiTonesSlider, -3.0);
    EXPECT_DOUBLE_EQ (after.centsSlider, 20.0);
    EXPECT_DOUBLE_EQ (after.timeRatio, before.timeRatio);
    EXPECT_DOUBLE_EQ (after.pitchScale, before.pitchScale);
    EXPECT_TRUE (after.monoOn && after.xOver && after.soloLow);
    EXPECT_DOUBLE_EQ (after.xOverFreq, before.xOverFreq);
    EXPECT_TRUE (after.limiterOn);
    EXPECT_DOUBLE_EQ (after.limiterInput, before.limiterInput);
    EXPECT_DOUBLE_EQ (after.limiterThreshold, before.limiterThreshold);
    EXPECT_DOUBLE_EQ (after.limiterRelease, before.limiterRelease);
    EXPECT_DOUBLE_EQ (after.limiterOutput, before.limiterOutput);
    EXPECT_EQ (after.pitch, 2);
    EXPECT_EQ (after.detector, 3);

    // An element without the two children leaves a fresh deck's equaliser and effects as built.
    DeckRig fresh (false);
    AppSettings built, kept;
    fresh.deck->getEqWindow().getSettings (built);
    fresh.deck->getFxWindow().getSettings (built);
    juce::XmlElement bare ("DECK_STATE_0");
    bare.setAttribute ("spectrum_on", 0);
    fresh.deck->restoreDeckState (&bare);
    pumpMessages (20);
    fresh.deck->getEqWindow().getSettings (kept);
    fresh.deck->getFxWindow().getSettings (kept);
    EXPECT_EQ (kept.spectrum_on, built.spectrum_on);
    EXPECT_EQ (kept.isLandscape, built.isLandscape);
    EXPECT_EQ (kept.timeButtonID, built.timeButtonID);
    EXPECT_EQ (kept.limiterRelease, built.limiterRelease);
}

// A playing deck pauses when its export pop-up opens; from the export's preparation of the chain
// until its restoration the render is silent, even when playback is started meanwhile.
TEST (DeckEffects, ExportPausesTheDeckAndSilencesItsRender)
{
    DeckRig rig (false);
    auto& deck = *rig.deck;
    const auto track = makeTone (rig.folder.get(), "tone.wav", 4.0, 0.5f);

    std::atomic<int> loudBlocks { 0 };
    RenderThread render (deck, [&] (const juce::AudioBuffer<float>& block, double) { loudBlocks += peakOf (block) > 0.1f; });
    rig.loadAndPlay (track);
    ASSERT_TRUE (pumpUntil ([&] { return loudBlocks.load() > 5; }, 3000));

    deck.exportAudioButtonClicked();
    EXPECT_TRUE (rig.warnings.isEmpty());
    ASSERT_TRUE (rig.waitForState (Paused));
    EXPECT_TRUE (deck.getExportPanel().isVisible());
    EXPECT_EQ (deck.getAudioFileWriter().getTrack(), track);
    EXPECT_EQ (deck.getAudioFileWriter().deckTimeStretch, &deck.getTimeStretch());

    // Played again while the pop-up is open: the export's preparation pauses it once more.
    deck.getPlayer().playButtonClicked();
    ASSERT_TRUE (rig.waitForState (Playing));
    auto& writer = deck.getAudioFileWriter();
    ASSERT_TRUE (writer.prepareCallback && writer.processCallback && writer.finishedCallback);
    writer.prepareCallback (96000.0, 512, 2);
    EXPECT_TRUE (deck.isExportInProgress());
    ASSERT_TRUE (rig.waitForState (Paused));

    const auto quietFrom = render.samples.load();
    const auto loudBefore = loudBlocks.load();
    const auto chainBefore = deck.getFxChainBlockCount();
    deck.getPlayer().playButtonClicked();   // Starting: the transport runs, the render stays silent
    ASSERT_TRUE (pumpUntil ([&] { return render.samples.load() > quietFrom + 20 * blockSize; }, 3000));
    EXPECT_EQ (loudBlocks.load(), loudBefore);
    EXPECT_EQ (deck.getFxChainBlockCount(), chainBefore);

    writer.finishedCallback();
    EXPECT_FALSE (deck.isExportInProgress());
    ASSERT_TRUE (pumpUntil ([&] { return loudBlocks.load() > loudBefore + 5; }, 3000)) << "heard again after the export";
    render.stop();
}

// A whole export through the deck: its equaliser at -6 dB and "Time/Pitch" at "1/2x" give a file
// of twice the track's length, 6 dB down; afterwards the deck plays at its own rate again.
TEST (DeckEffects, ExportRunsThroughTheDeckChainAndStretch)
{
    DeckRig rig (false);
    auto& deck = *rig.deck;
    const double seconds = 1.0;
    const auto track = makeTone (rig.folder.get(), "tone.wav", seconds, 0.5f);
    rig.player().loadFile (track.getFullPathName());
    deck.getEqWindow().eqComponent.gainComponent.gainSlider.setValue (-6.0, juce::sendNotificationSync);
    setTimePitch (deck, true);
    clickTimeButton (deck, "1/2x");

    deck.exportAudioButtonClicked();
    auto& writer = deck.getAudioFileWriter();
    juce::StringArray writerWarnings;
    writer.warningPresenter = [&] (const juce::String& title, const juce::String& text) { writerWarnings.add (title + "|" + text); };
    const auto target = rig.folder.get().getChildFile ("out.wav");
    writer.settings.file = target;
    writer.settings.formatId = 1;
    writer.settings.sampleRate = rate;
    writer.settings.bitsPerSample = 24;
    writer.settings.ready = true;

    bool silentDuringExport = true;
    const auto inner = writer.processCallback;
    writer.processCallback = [&] (const juce::AudioSourceChannelInfo& block)
    {
        silentDuringExport = silentDuringExport && deck.isExportInProgress();
        inner (block);
    };

    writer.buttonClicked (&deck.getExportPanel().exportButton);
    EXPECT_TRUE (writerWarnings.isEmpty()) << writerWarnings.joinIntoString ("\n");
    EXPECT_TRUE (silentDuringExport);
    EXPECT_FALSE (deck.isExportInProgress());

    juce::AudioFormatManager formats;
    Quorvin::registerDeckAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (target));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, (juce::int64) (2.0 * seconds * rate));
    juce::AudioBuffer<float> middle (2, 4096);
    reader->read (&middle, 0, 4096, reader->lengthInSamples / 2, true, true);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (peakOf (middle)), juce::Decibels::gainToDecibels (0.5f) - 6.0f, 1.0f);

    // Back on the deck's own rate: it plays, stretched and through its chain.
    loadAndConfirmPlaying (rig, track);
    juce::AudioBuffer<float> block (2, blockSize);
    for (int i = 0; i < 40; ++i)
        renderReadyBlock (deck, block);
    EXPECT_NEAR (peakOf (block), 0.5f * juce::Decibels::decibelsToGain (-6.0f), 0.05f);
}

// A deck that never met an audio device still exports (its chain prepared for the export's rate
// only), and afterwards renders as before its first prepare.
TEST (DeckEffects, ExportOfADeckNeverPreparedForADevice)
{
    QuorvinTest::TemporaryFolder folder;
    PopupDisplayComponent* popup = nullptr;
    MainComponent deck (nullptr, popup);
    deck.getPlayer().onWarning = [] (const juce::String&, const juce::String&) {};
    const auto track = makeTone (folder.get(), "tone.wav", 0.5, 0.5f);
    deck.getPlayer().loadFile (track.getFullPathName());

    deck.exportAudioButtonClicked();
    auto& writer = deck.getAudioFileWriter();
    writer.warningPresenter = [] (const juce::String& title, const juce::String& text) { ADD_FAILURE() << title << ": " << text; };
    const auto target = folder.get().getChildFile ("out.wav");
    writer.settings = { target, 1, 44100.0, 16, true, false };
    writer.buttonClicked (&deck.getExportPanel().exportButton);
    EXPECT_FALSE (deck.isExportInProgress());

    juce::AudioFormatManager formats;
    Quorvin::registerDeckAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (target));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->lengthInSamples, 22050);   // the half second at the export's rate

    juce::AudioBuffer<float> block (2, blockSize);
    block.clear();
    deck.getNextAudioBlock ({ &block, 0, blockSize });
    EXPECT_EQ (peakOf (block), 0.0f);
}

namespace
{
/** Level of one frequency in `x` from `from`, over `length` samples (Goertzel, Hann window), as a
    sine amplitude. */
double toneLevel (const std::vector<float>& x, size_t from, int length, double hz)
{
    const double w = juce::MathConstants<double>::twoPi * hz / rate;
    double s1 = 0.0, s2 = 0.0, windowSum = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (length - 1));
        const double s = hann * x[from + (size_t) i] + 2.0 * std::cos (w) * s1 - s2;
        s2 = s1;
        s1 = s;
        windowSum += hann;
    }

    return std::sqrt (s1 * s1 + s2 * s2 - 2.0 * std::cos (w) * s1 * s2) * 2.0 / windowSum;
}

/** `lowSeconds` of 1 kHz, then `highSeconds` of 3 kHz, at half scale. */
juce::File makeTwoTones (const juce::File& folder, const juce::String& name, double lowSeconds, double highSeconds)
{
    const int low = (int) (lowSeconds * rate), length = low + (int) (highSeconds * rate);
    std::vector<std::vector<float>> data (2, std::vector<float> ((size_t) length));

    for (auto& channel : data)
        for (int i = 0; i < length; ++i)
            channel[(size_t) i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * (i < low ? 1000.0 : 3000.0) * i / rate);

    auto file = folder.getChildFile (name);
    EXPECT_TRUE (QuorvinTest::writeWav (file, data, rate, 24));
    return file;
}
} // namespace

// A seek or a new track with "Time/Pitch" on starts the stretcher afresh, and so does switching it
// on after the deck played on without it: once its own start-up delay has passed, only the new place
// is heard, never what it still held from the old one.
TEST (DeckEffects, SeekWithTimePitchOnHearsNothingOfTheOldPlace)
{
    using RenderFor = std::function<void (double seconds)>;
    const struct
    {
        const char* what;
        std::function<void (DeckRig&, const juce::File& highTrack, const RenderFor&)> seek;
    } cases[] = {
        { "jump forward", [] (DeckRig& rig, const juce::File&, const RenderFor&) { rig.deck->getWaveform().jumpForward(); } },
        { "play from the replay marker", [] (DeckRig& rig, const juce::File&, const RenderFor&)
          {
              rig.setToggles (true, false, false, false);
              rig.deck->getWaveform().replayMarker.store (12.0);
              rig.player().playFromStart();
          } },
        { "new track", [] (DeckRig& rig, const juce::File& highTrack, const RenderFor&) { rig.player().loadFile (highTrack.getFullPathName()); } },
        { "played on with Time/Pitch off", [] (DeckRig& rig, const juce::File&, const RenderFor& renderFor)
          {
              setTimePitch (*rig.deck, false);
              renderFor (10.0);
              setTimePitch (*rig.deck, true);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DeckRig rig (false);
        const auto track = makeTwoTones (rig.folder.get(), "track.wav", 10.0, 10.0);
        const auto highTrack = makeTwoTones (rig.folder.get(), "high.wav", 0.0, 5.0);
        auto& deck = *rig.deck;
        setTimePitch (deck, true);
        clickTimeButton (deck, "3/4x");
        loadAndConfirmPlaying (rig, track);

        juce::AudioBuffer<float> block (2, blockSize);
        std::vector<float> heard;
        const auto renderFor = [&] (double seconds)
        {
            for (int done = 0; done < seconds * rate; done += blockSize)
            {
                renderReadyBlock (deck, block);
                heard.insert (heard.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
            }
        };

        renderFor (1.0);
        ASSERT_GT (toneLevel (heard, heard.size() - 4096, 4096, 1000.0), 0.3);

        c.seek (rig, highTrack, renderFor);
        ASSERT_TRUE (rig.waitForState (Playing));
        heard.clear();
        renderFor (0.5);

        // The library's own start-up delay for these options and ratio.
        RubberBand::RubberBandStretcher reference ((size_t) rate, 2, TimeStretchProcessor::realTimeOption | TimeStretchProcessor::channelsTogetherOption,
                                                   deck.getTimeStretch().getTimeRatio(), 1.0);
        const auto startDelay = reference.getStartDelay();

        for (size_t from = startDelay; from + 2048 <= heard.size(); from += 1024)
            EXPECT_LT (toneLevel (heard, from, 2048, 1000.0), 0.005) << "at " << from << " of a start-up delay of " << startDelay;

        EXPECT_GT (toneLevel (heard, heard.size() - 4096, 4096, 3000.0), 0.3);
    }
}

// The file chosen for one track's export is never taken for another's: loading a track clears it,
// and Export waits for a new choice, while format, rate and depth are kept.
TEST (DeckEffects, LoadingATrackClearsTheExportFile)
{
    DeckRig rig (false);
    auto& deck = *rig.deck;
    const auto first = makeTone (rig.folder.get(), "first.wav", 1.0, 0.5f);
    const auto second = makeTone (rig.folder.get(), "second.wav", 2.0, 0.5f);
    auto& panel = deck.getExportPanel();
    auto& settings = deck.getAudioFileWriter().settings;

    for (bool panelOpen : { false, true })
    {
        SCOPED_TRACE (panelOpen ? "pop-up open" : "pop-up closed");
        rig.player().loadFile (first.getFullPathName());
        pumpMessages (20);
        deck.exportAudioButtonClicked();
        panel.fileChosen (rig.folder.get().getChildFile ("first export.wav"));
        panel.formatBox.setSelectedId (1, juce::sendNotificationSync);
        panel.sampleRateBox.setSelectedId (2, juce::sendNotificationSync);
        panel.bitDepthBox.setSelectedId (2, juce::sendNotificationSync);
        ASSERT_TRUE (panel.exportButton.isEnabled());

        if (! panelOpen)
            panel.cancelButton.triggerClick();

        pumpMessages (20);
        rig.player().loadFile (second.getFullPathName());
        pumpMessages (20);

        deck.exportAudioButtonClicked();
        EXPECT_EQ (settings.file, juce::File());
        EXPECT_TRUE (panel.filePathEditor.getText().isEmpty());
        EXPECT_FALSE (settings.ready);
        EXPECT_FALSE (panel.exportButton.isEnabled());
        EXPECT_EQ (settings.sampleRate, 48000.0);
        EXPECT_EQ (deck.getAudioFileWriter().getTrack(), second);

        panel.exportButton.triggerClick();   // disabled: nothing is written
        pumpMessages (20);
        EXPECT_FALSE (rig.folder.get().getChildFile ("first export.wav").exists());
        panel.cancelButton.triggerClick();
        pumpMessages (20);
    }
}

namespace
{
/** What a listener heard of the left channel, block by block from the render thread. */
struct Heard
{
    std::vector<float> samples;
    std::atomic<int> wraps { 0 };
    double lastPosition = 0.0;   // render thread
    std::atomic<double> firstWrapTo { -1.0 };   // the position published after the first wrap

    RenderThread::BlockCheck recorder()
    {
        samples.reserve ((size_t) (60 * rate));
        return [this] (const juce::AudioBuffer<float>& block, double position)
        {
            samples.insert (samples.end(), block.getReadPointer (0), block.getReadPointer (0) + block.getNumSamples());

            if (position < lastPosition - 0.1 && wraps++ == 0)
                firstWrapTo = position;

            lastPosition = position;
        };
    }

    /** The largest change from one sample to the next. */
    double largestStep() const
    {
        double largest = 0.0;

        for (size_t i = 1; i < samples.size(); ++i)
            largest = juce::jmax (largest, (double) std::abs (samples[i] - samples[i - 1]));

        return largest;
    }

    /** Runs of near-silence longer than `minLength` with sound before and after them. */
    std::vector<size_t> gaps (size_t minLength = 8) const
    {
        std::vector<size_t> runs;
        size_t run = 0;
        bool sounded = false;

        for (auto s : samples)
        {
            if (std::abs (s) < 1.0e-3f)
            {
                ++run;
                continue;
            }

            if (sounded && run > minLength)
                runs.push_back (run);

            run = 0;
            sounded = true;
        }

        return runs;
    }

    /** Samples from the first to the last sound, less the gaps. */
    size_t soundingLength() const
    {
        size_t first = samples.size(), last = 0;

        for (size_t i = 0; i < samples.size(); ++i)
            if (std::abs (samples[i]) >= 1.0e-3f)
            {
                first = juce::jmin (first, i);
                last = i;
            }

        if (first > last)
            return 0;

        size_t length = last - first + 1;

        for (auto gap : gaps())
            length -= gap;

        return length;
    }
};

/** A sine's largest change between neighbouring samples. */
double ownStep (double amplitude, double hz)
{
    return amplitude * 2.0 * std::sin (juce::MathConstants<double>::pi * hz / rate);
}
} // namespace

// A loop wrap is seamless: the sample after the loop end is the loop start's, in the same block,
// with no silence and no step beyond the tone's own, over loop markers inside the track, over the
// whole track, and with the loop end past the track's end (the end restarts at the replay marker);
// straight and through the stretcher. Each loop holds whole periods of the tone.
TEST (DeckEffects, LoopWrapsPlayOnWithoutSilenceOrStep)
{
    const struct
    {
        const char* what;
        double loopStart, loopEnd, replayMarker;
    } cases[] = {
        { "loop markers inside the track", 0.5, 1.0, 0.0 },
        { "loop over the whole track", 0.0, 2.0, 0.0 },
        { "loop end past the track's end", 0.25, 2.5, 0.5 },
    };

    for (const double fileRate : { rate, 44100.0 })
    for (const bool timePitch : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (timePitch ? ", Time/Pitch on" : "") + " at " + juce::String (fileRate));
            DeckRig rig (false);
            const auto track = makeToneAt (rig.folder.get(), "tone.wav", 2.0, 1000.0, 0.5f, fileRate);
            rig.player().loadFile (track.getFullPathName());
            auto& w = rig.deck->getWaveform();
            w.loopStart.store (c.loopStart);
            w.loopEnd.store (c.loopEnd);
            w.replayMarker.store (c.replayMarker);
            rig.setToggles (false, true, false, false);
            setTimePitch (*rig.deck, timePitch);

            Heard heard;
            RenderThread render (*rig.deck, heard.recorder());
            rig.player().playButtonClicked();
            ASSERT_TRUE (rig.waitForState (Playing));
            ASSERT_TRUE (pumpUntil ([&] { return heard.wraps.load() >= 3; }, 30000));
            render.stop();

            EXPECT_EQ (rig.state(), Playing);
            EXPECT_TRUE (heard.gaps().empty()) << heard.gaps().size() << " gaps, the first of " << heard.gaps().front() << " samples";
            // The stretcher's own phase handling may bend the tone a little.
            EXPECT_LT (heard.largestStep(), (timePitch ? 1.5 : 1.05) * ownStep (0.5, 1000.0));
        }
    }
}

// A loop end at the track's end (where a load puts it) goes on at the replay marker, not at the
// loop start, as the end of a looping track does; Play-Next waits while Loop is on.
TEST (DeckEffects, LoopEndAtTheTrackEndGoesOnAtTheReplayMarker)
{
    for (const bool timePitch : { false, true })
    {
        SCOPED_TRACE (timePitch ? "Time/Pitch on" : "straight");
        DeckRig rig (false);
        const auto track = makeToneAt (rig.folder.get(), "tone.wav", 1.0, 1000.0, 0.5f);
        rig.deck->getPlaylist().addFiles ({ track, makeToneAt (rig.folder.get(), "next.wav", 1.0, 1000.0, 0.5f) }, true, true, -1);
        ASSERT_TRUE (pumpUntil ([&] { return rig.player().currentPath.isNotEmpty(); }, 2000));
        ASSERT_EQ (rig.player().currentPath, track.getFullPathName());
        auto& w = rig.deck->getWaveform();
        w.loopStart.store (0.25);
        ASSERT_DOUBLE_EQ (w.loopEnd.load(), 1.0);
        w.replayMarker.store (0.5);
        rig.setToggles (false, true, false, true);
        setTimePitch (*rig.deck, timePitch);

        Heard heard;
        RenderThread render (*rig.deck, heard.recorder());
        rig.player().playButtonClicked();
        ASSERT_TRUE (rig.waitForState (Playing));
        ASSERT_TRUE (pumpUntil ([&] { return heard.wraps.load() >= 2; }, 30000));
        render.stop();

        EXPECT_EQ (rig.player().currentPath, track.getFullPathName());
        EXPECT_EQ (rig.state(), Playing);
        // The stretcher holds back about a tenth of a second of what it has read.
        EXPECT_GE (heard.firstWrapTo.load(), 0.5 - (timePitch ? 0.2 : 0.0));
        EXPECT_LT (heard.firstWrapTo.load(), 0.5 + 2.0 * blockSize / rate);
        EXPECT_TRUE (heard.gaps().empty());
    }
}

// With "Limiter" on every sample heard stays under the threshold, from the first block of a play
// to the last of the track, through a pause and its resume, with no gap but the pause itself, and
// the track's end held in the look-ahead is still heard.
TEST (DeckEffects, LimiterHoldsEveryHeardSampleFromPlayToTheTrackEnd)
{
    DeckRig rig (false);
    const double seconds = 1.5;
    const float amplitude = juce::Decibels::decibelsToGain (-6.0f);
    const auto track = makeToneAt (rig.folder.get(), "tone.wav", seconds, 1000.0, amplitude);
    auto& limiter = rig.deck->getFxWindow().limiter;
    limiter.limiterButton.setToggleState (true, juce::sendNotificationSync);
    limiter.thresholdSlider.setValue (-12.0, juce::sendNotificationSync);
    const double threshold = juce::Decibels::decibelsToGain (-12.0);
    rig.player().loadFile (track.getFullPathName());

    Heard heard;
    RenderThread render (*rig.deck, heard.recorder());
    const auto renderFor = [&] (double s)
    {
        const auto until = render.samples.load() + (juce::int64) (s * rate);
        ASSERT_TRUE (pumpUntil ([&] { return render.samples.load() >= until; }, 10000));
    };

    rig.player().playButtonClicked();
    ASSERT_TRUE (rig.waitForState (Playing));
    renderFor (0.4);
    rig.deck->pauseIfPlaying();
    ASSERT_TRUE (rig.waitForState (Paused));
    renderFor (0.2);
    rig.player().playButtonClicked();
    ASSERT_TRUE (rig.waitForState (Playing));
    ASSERT_TRUE (rig.waitForState (Stopped, 10000));
    renderFor (0.2);
    render.stop();

    size_t over = 0;
    for (auto s : heard.samples)
        if (std::abs (s) > threshold * 1.0001)
            ++over;

    EXPECT_EQ (over, 0u) << "peak " << juce::Decibels::gainToDecibels (juce::FloatVectorOperations::findMaximum (heard.samples.data(), (int) heard.samples.size())) << " dBFS";
    ASSERT_EQ (heard.gaps().size(), 1u) << "only the pause";
    EXPECT_LT (heard.largestStep(), 1.2 * ownStep (threshold, 1000.0));
    // Every sample of the track was heard but those the pause takes: the transport's stop fades
    // out over 256 samples and leaves the rest of its block silent. The fades' quietest few fall
    // under the silence mark.
    EXPECT_NEAR ((double) heard.soundingLength(), seconds * rate - (blockSize - 256), 32.0);
}

// A seek while a tone plays cross-fades the old place into the new one: clicks, skips and jumps to
// a marker leave no step beyond the tone's own and no gap. The tone is 1000.25 Hz, so that whole
// seconds of a skip land on another phase.
TEST (DeckEffects, SeeksCrossFadeWithoutStep)
{
    const struct
    {
        const char* what;
        std::function<void (DeckRig&)> seek;
    } cases[] = {
        { "click in the waveform", [] (DeckRig& rig) { rig.deck->getWaveform().setTransportPosition (4.12345); } },
        { "skip forward", [] (DeckRig& rig) { rig.deck->getWaveform().skipForward(); } },
        { "skip back", [] (DeckRig& rig) { rig.deck->getWaveform().skipBack(); } },
        { "jump to the replay marker", [] (DeckRig& rig)
          {
              rig.setToggles (true, false, false, false);
              rig.deck->getWaveform().replayMarker.store (0.3333);
              rig.player().playFromStart();
          } },
        { "previous track restarts it", [] (DeckRig& rig) { rig.player().previousTrack(); } },
    };

    // A file at another rate is heard through the transport's resampler.
    for (const double fileRate : { rate, 44100.0 })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.what) + " at " + juce::String (fileRate));
        DeckRig rig (false);
        const auto track = makeToneAt (rig.folder.get(), "tone.wav", 6.0, 1000.25, 0.5f, fileRate);
        rig.player().loadFile (track.getFullPathName());

        Heard heard;
        RenderThread render (*rig.deck, heard.recorder());
        rig.player().playButtonClicked();
        ASSERT_TRUE (rig.waitForState (Playing));
        ASSERT_TRUE (pumpUntil ([&] { return rig.deck->getCurrentPosition() > 2.2; }, 10000));
        c.seek (rig);
        const auto at = render.samples.load();
        ASSERT_TRUE (pumpUntil ([&] { return render.samples.load() > at + (juce::int64) (0.3 * rate); }, 10000));
        render.stop();

        EXPECT_LT (heard.largestStep(), 1.05 * ownStep (0.5, 1000.25));
        EXPECT_TRUE (heard.gaps().empty());
    }
}

// With "Time/Pitch" on a seek starts the stretcher afresh (nothing of the old place is heard, see
// above), yet the place left still gives way without a step: what was last heard eases out over a
// few milliseconds while the new place eases in.
TEST (DeckEffects, SeeksWithTimePitchOnLeaveNoStep)
{
    const struct
    {
        const char* what;
        std::function<void (DeckRig&)> seek;
    } cases[] = {
        { "click in the waveform", [] (DeckRig& rig) { rig.deck->getWaveform().setTransportPosition (4.12345); } },
        { "skip back", [] (DeckRig& rig) { rig.deck->getWaveform().skipBack(); } },
        { "loop end moved behind the play position", [] (DeckRig& rig)
          {
              rig.deck->getWaveform().loopStart.store (0.5);
              rig.deck->getWaveform().loopEnd.store (2.0);
              rig.setToggles (false, true, false, false);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DeckRig rig (false);
        const auto track = makeToneAt (rig.folder.get(), "tone.wav", 6.0, 1000.25, 0.5f);
        rig.player().loadFile (track.getFullPathName());
        setTimePitch (*rig.deck, true);

        Heard heard;
        RenderThread render (*rig.deck, heard.recorder());
        rig.player().playButtonClicked();
        ASSERT_TRUE (rig.waitForState (Playing));
        ASSERT_TRUE (pumpUntil ([&] { return rig.deck->getCurrentPosition() > 2.2; }, 10000));
        c.seek (rig);
        const auto at = render.samples.load();
        ASSERT_TRUE (pumpUntil ([&] { return render.samples.load() > at + (juce::int64) (0.5 * rate); }, 10000));
        render.stop();

        // The stretcher's own phase handling may bend the tone a little, as it does for a wrap.
        EXPECT_LT (heard.largestStep(), 1.5 * ownStep (0.5, 1000.25));
    }
}

namespace
{
/** Holds a time-slice thread inside its slice until released, so its other clients wait. */
struct StalledSlice final : juce::TimeSliceClient
{
    int useTimeSlice() override
    {
        entered.signal();
        release.wait (5000);
        return 1000;
    }

    juce::WaitableEvent entered, release;
};
} // namespace

// A seek to a place the read-ahead has not read yet plays silence until it arrives, and then the
// new place fades in, straight and through the stretcher: no step where the sound comes back.
TEST (DeckEffects, SeekAheadOfTheReadAheadFadesInWhenTheDataArrives)
{
    for (const bool timePitch : { false, true })
    {
        SCOPED_TRACE (timePitch ? "Time/Pitch on" : "straight");
        DeckRig rig (false);
        const auto track = makeToneAt (rig.folder.get(), "tone.wav", 6.0, 1000.25, 0.5f);
        rig.player().loadFile (track.getFullPathName());
        setTimePitch (*rig.deck, timePitch);
        rig.player().playButtonClicked();
        ASSERT_TRUE (rig.waitForState (Playing));

        juce::AudioBuffer<float> block (2, blockSize);
        std::vector<float> heard;
        const auto keep = [&] { heard.insert (heard.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize); };

        for (int done = 0; done < rate; done += blockSize)
        {
            renderReadyBlock (*rig.deck, block);
            keep();
        }

        StalledSlice stall;
        rig.player().readAheadThread.addTimeSliceClient (&stall);
        ASSERT_TRUE (stall.entered.wait (5000));
        rig.deck->getWaveform().setTransportPosition (4.5);   // far beyond what is read ahead

        for (int n = 0; n < 10; ++n)
        {
            rig.deck->getNextAudioBlock ({ &block, 0, blockSize });
            keep();
        }

        stall.release.signal();
        rig.player().readAheadThread.removeTimeSliceClient (&stall);

        for (int done = 0; done < rate / 2; done += blockSize)
        {
            renderReadyBlock (*rig.deck, block);
            keep();
        }

        double largest = 0.0;
        for (size_t i = 1; i < heard.size(); ++i)
            largest = juce::jmax (largest, (double) std::abs (heard[i] - heard[i - 1]));

        ASSERT_GT (toneLevel (heard, heard.size() - 4096, 4096, 1000.25), 0.3);
        // The stretcher's own phase handling may bend the tone a little.
        EXPECT_LT (largest, (timePitch ? 1.5 : 1.05) * ownStep (0.5, 1000.25));
    }
}
