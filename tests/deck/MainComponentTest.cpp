#include "deck/DeckAudioFormats.h"
#include "deck/DeckTestRig.h"

#include <thread>

namespace
{
using namespace Quorvin;
using QuorvinTest::DeckRig;
using QuorvinTest::makeTrack;
using QuorvinTest::pumpMessages;
using QuorvinTest::pumpUntil;
using QuorvinTest::renderReadyBlock;

/** Reads a whole file as the player's reader would see it. */
juce::AudioBuffer<float> readWhole (const juce::File& file)
{
    juce::AudioFormatManager formats;
    Quorvin::registerDeckAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}
} // namespace

// The deck's areas for the sizes where the upper panel's limits decide.
TEST (MainComponent, LayoutKeepsTheUpperPanelWithinItsLimits)
{
    struct Case
    {
        int width, height;
        int upperPanel;
        int waveformHeight;   // the lower area less the 100-px strip under the waveform
    };

    const Case cases[] = {
        { 900, 600, 300, 600 - 10 - 25 - 300 - 10 - 100 },
        { 900, 500, 300, 500 - 10 - 25 - 300 - 10 - 100 },
        { 900, 1000, 500, 1000 - 10 - 25 - 500 - 10 - 100 },
        { 900, 700, 350, 700 - 10 - 25 - 350 - 10 - 100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        DeckRig rig (false);
        rig.deck->setSize (c.width, c.height);
        auto& deck = *rig.deck;

        EXPECT_EQ (deck.getUpperPanelHeight(), c.upperPanel);
        EXPECT_EQ (deck.getUpperPanelArea(), juce::Rectangle<int> (10, 30, c.width - 20, c.upperPanel - 5));
        EXPECT_EQ (deck.getPlaylist().getBounds(), deck.getUpperPanelArea());
        EXPECT_EQ (deck.getWaveform().getHeight(), c.waveformHeight);
        EXPECT_EQ (deck.getWaveform().getX(), 10 + 75 + 10);
        EXPECT_EQ (deck.getWaveform().getWidth(), c.width - 20 - 150 - 20);
        EXPECT_EQ (deck.getInputMeterArea().getWidth(), 75);
        EXPECT_EQ (deck.getOutputMeterArea().getRight(), c.width - 10);

        // The strip under the waveform: the name, then the time display and the buttons.
        const int stripTop = deck.getWaveform().getBottom();
        const int middle = c.width - 20 - 150;
        EXPECT_EQ (deck.getTrackNameLabel().getBounds(), juce::Rectangle<int> (85 + (middle - 650) / 2, stripTop + 10, 645, 30));
        EXPECT_EQ (deck.getTimeDisplay().getBounds(), juce::Rectangle<int> (85 + (middle - 400) / 2 - 5, stripTop + 50, 200, 50));
        EXPECT_EQ (deck.getTransportButtons().getBounds(), juce::Rectangle<int> (85 + (middle - 400) / 2 + 205, stripTop + 50, 200, 50));
        EXPECT_EQ (deck.getTrackNameLabelBounds(), deck.getTrackNameLabel().getBounds());

        // Buttons centred in the strip, the highlight round the Playlist button.
        const int bx = 10 + (c.width - 20 - 75) / 2 - 85;
        EXPECT_EQ (deck.getPlaylistButton().getBounds(), juce::Rectangle<int> (bx, 0, 75, 25));
        EXPECT_EQ (deck.getClearButton().getX(), bx + 170 + 160);
        EXPECT_EQ (deck.getAnalysisButton().getX(), bx + 170 + 245);
        EXPECT_EQ (deck.getPanelHighlightArea(), juce::Rectangle<int> (bx - 5, -5, 85, 35));
    }
}

// The name shown for a loaded track follows this platform's path rules.
TEST (MainComponent, TrackNameIsTheFileNameWithoutItsExtension)
{
    struct Case { const char* fileName; const char* shown; };

    const Case cases[] = {
        { "My Song.wav", "My Song" },
        { "archive.take.2.wav", "archive.take.2" },
        { "back\\slash part.wav", "back\\slash part" },   // a backslash is part of a name here
        { ".wav", ".wav" },                               // a leading dot is no extension
    };

    DeckRig rig (false);
    EXPECT_EQ (rig.deck->getTrackNameLabel().getTrackName(), "No File Loaded");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        const auto file = makeTrack (rig.folder.get(), c.fileName, 0.1);
        rig.player().loadFile (file.getFullPathName());
        pumpMessages (30);
        EXPECT_EQ (rig.deck->getTrackNameLabel().getTrackName(), juce::String (c.shown));
    }

    rig.player().actionListenerCallback ("Current Track Deleted");
    pumpMessages (30);
    EXPECT_EQ (rig.deck->getTrackNameLabel().getTrackName(), "No File Loaded");
}

// Hours mode from one hour of track length on.
TEST (MainComponent, HoursModeFollowsTheTrackLength)
{
    DeckRig rig (false);

    for (const auto& [seconds, hours] : { std::pair { 3599.0, false }, std::pair { 3600.0, true }, std::pair { 10.0, false } })
    {
        SCOPED_TRACE (seconds);
        const auto file = makeTrack (rig.folder.get(), juce::String (seconds) + ".wav", seconds, 100.0, 1);
        rig.player().loadFile (file.getFullPathName());
        pumpMessages (30);
        EXPECT_EQ (rig.deck->getTimeDisplay().isHoursMode(), hours);
    }
}

// Nothing loaded: silence at position 0. With Loop on, the block that reaches the loop end goes
// on at the loop start inside that block; all three positions follow.
TEST (MainComponent, RenderWrapsAtTheLoopEndAndPublishesThePosition)
{
    DeckRig rig (false);
    juce::AudioBuffer<float> block (2, 512);
    block.applyGain (0.0f);
    block.setSample (0, 3, 1.0f);
    rig.deck->getNextAudioBlock ({ &block, 0, 512 });
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (rig.deck->getCurrentPosition(), 0.0);

    const auto track = makeTrack (rig.folder.get(), "eleven.wav", 11.0);
    const auto samples = readWhole (track);
    rig.player().loadFile (track.getFullPathName());
    rig.setToggles (false, true, false, false);
    auto& w = rig.deck->getWaveform();
    w.loopStart.store (2.0);
    w.loopEnd.store (10.0);

    const int beforeEnd = 100;
    const int startSample = 480000 - beforeEnd - 512;
    rig.player().seekTo (startSample / 48000.0);
    rig.player().playButtonClicked();

    // The start's 256-sample fade-in; meanwhile the loop start is read in advance for the wrap.
    renderReadyBlock (*rig.deck, block);
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (block.getSample (0, i), samples.getSample (0, startSample + i) * (float) (i + 1) / 256.0f, 1.0e-6f) << i;

    juce::Thread::sleep (50);

    // Reaching the loop end: the rest of the block comes from the loop start.
    renderReadyBlock (*rig.deck, block);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (block.getSample (0, i), samples.getSample (0, i < beforeEnd ? startSample + 512 + i : 96000 + i - beforeEnd)) << i;

    // The transport's resampler reads a few samples ahead of what it hands out.
    const double wrapped = (96000 + 512 - beforeEnd) / 48000.0;
    const double lookAhead = 4.0 / 48000.0;
    EXPECT_NEAR (rig.deck->getCurrentPosition(), wrapped, lookAhead);
    EXPECT_EQ (w.playPosition.load(), rig.deck->getCurrentPosition());
    EXPECT_EQ (rig.deck->getTimeDisplay().position.load(), rig.deck->getCurrentPosition());

    // The next block plays on from there.
    renderReadyBlock (*rig.deck, block);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (block.getSample (1, i), samples.getSample (1, 96000 + 512 - beforeEnd + i)) << i;

    EXPECT_NEAR (rig.deck->getCurrentPosition(), wrapped + 512 / 48000.0, lookAhead);
}

// The effects chain runs only in blocks rendered while the player is Playing: the blocks of a
// start that is still Starting and the fade-out block of a stop sound unprocessed.
TEST (MainComponent, EffectsChainSkipsTheStartAndStopFades)
{
    DeckRig rig (false);
    const auto track = makeTrack (rig.folder.get(), "track.wav", 3.0);
    rig.player().loadFile (track.getFullPathName());

    std::atomic<bool> run { true };
    std::atomic<int> soundingBlocks { 0 }, slotBlocks { 0 }, soundingWithoutSlot { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 512);

        while (run.load())
        {
            const auto before = rig.deck->getFxChainBlockCount();
            rig.deck->getNextAudioBlock ({ &block, 0, 512 });
            const bool sounding = block.getMagnitude (0, 512) > 0.0f;
            const bool slot = rig.deck->getFxChainBlockCount() != before;
            soundingBlocks += sounding;
            slotBlocks += slot;
            soundingWithoutSlot += (sounding && ! slot);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    rig.player().playButtonClicked();
    juce::Thread::sleep (100);   // no messages handled: the deck is still Starting
    EXPECT_EQ (rig.state(), Starting);
    EXPECT_EQ (slotBlocks.load(), 0);
    const int startingSounds = soundingWithoutSlot.load();
    EXPECT_GT (startingSounds, 3);

    ASSERT_TRUE (rig.waitForState (Playing));
    ASSERT_TRUE (pumpUntil ([&] { return slotBlocks.load() > 5; }, 3000));

    rig.player().stopButtonClicked();   // returns once the fade-out block was rendered
    EXPECT_EQ (rig.state(), Stopping);
    const int afterStop = slotBlocks.load();
    juce::Thread::sleep (50);
    run = false;
    audio.join();

    EXPECT_EQ (slotBlocks.load(), afterStop) << "the chain ran after the stop";
    EXPECT_GT (soundingWithoutSlot.load(), startingSounds) << "the fade-out block passed unprocessed";
    ASSERT_TRUE (rig.waitForState (Stopped));
}

// Focus frames follow the focus between the waveform view and the playlist.
TEST (MainComponent, FocusFramesFollowTheFocus)
{
    juce::Component window;
    window.setSize (900, 700);
    window.addToDesktop (0);
    window.setVisible (true);
    DeckRig rig (false);
    window.addAndMakeVisible (*rig.deck);

    rig.deck->getWaveform().grabKeyboardFocus();
    rig.deck->actionListenerCallback ("Focus Changed");
    EXPECT_TRUE (rig.deck->isWaveformFrameVisible());
    EXPECT_FALSE (rig.deck->isPlaylistFrameVisible());
    EXPECT_TRUE (rig.deck->wasLastFocusOnWaveform());

    rig.deck->getPlaylist().grabKeyboardFocus();
    rig.deck->actionListenerCallback ("Focus Changed");
    EXPECT_FALSE (rig.deck->isWaveformFrameVisible());
    EXPECT_TRUE (rig.deck->isPlaylistFrameVisible());
    EXPECT_FALSE (rig.deck->wasLastFocusOnWaveform());

    window.removeChildComponent (rig.deck.get());
}

// The real audio callback through playback, loop wraps, track changes and play-next never
// allocates on the audio thread, with every effect of the deck on: the stretcher (at 1.5x, so
// that it pulls more than one block at a time), an equaliser band with its spectrum shown, MONO
// and the limiter.
TEST (MainComponent, AudioThreadNeverAllocates)
{
    DeckRig rig;
    juce::Component window;
    window.setSize (1000, 800);
    window.addToDesktop (0);
    window.setVisible (true);
    window.addAndMakeVisible (*rig.deck);
    rig.deck->setSize (1000, 800);
    rig.deck->getDeckEqButton().onClick();

    EQBandValues band;
    band.gain = 6.0;
    rig.deck->getEqWindow().eqComponent.addBandButtonClicked (&band);
    auto& fx = rig.deck->getFxWindow();
    fx.mono.monoButton.setToggleState (true, juce::sendNotificationSync);
    fx.limiter.limiterButton.setToggleState (true, juce::sendNotificationSync);
    fx.timeStretch.timePitchButton.setToggleState (true, juce::sendNotificationSync);
    fx.timeStretch.timeButtons[3]->setToggleState (true, juce::sendNotificationSync);
    rig.deck->timerRelayCallback();
    ASSERT_TRUE (rig.deck->getEqWindow().isWindowShown());
    ASSERT_NEAR (fx.timeStretch.getTimeRatio(), 1.0 / 1.5, 1e-9);
    ASSERT_TRUE (fx.mono.isMonoOn() && fx.limiter.isLimiterOn() && fx.timeStretch.isTimePitchOn());
    juce::Array<juce::File> tracks;

    for (auto name : { "one.wav", "two.wav", "three.wav" })
        tracks.add (makeTrack (rig.folder.get(), name, 0.6, 44100.0));   // resampled to 48 kHz

    rig.deck->getPlaylist().addFiles (tracks, true, true, -1);
    ASSERT_TRUE (pumpUntil ([&] { return rig.player().currentPath.isNotEmpty(); }, 2000));
    rig.setToggles (false, false, false, true);
    auto& w = rig.deck->getWaveform();
    w.loopEnd.store (100.0);

    rig.callback.counting = true;
    rig.player().playButtonClicked();
    ASSERT_TRUE (rig.waitForState (Playing));

    // Play-next through all three tracks.
    ASSERT_TRUE (pumpUntil ([&] { return rig.state() == Stopped; }, 4000));
    EXPECT_EQ (rig.player().currentPath, tracks[2].getFullPathName());

    // Loop wraps over a short region.
    rig.player().loadFile (tracks[0].getFullPathName());
    w.loopStart.store (0.1);
    w.loopEnd.store (0.2);
    rig.setToggles (false, true, false, false);
    rig.player().playButtonClicked();
    pumpMessages (800);
    EXPECT_EQ (rig.state(), Playing);
    EXPECT_LT (rig.player().getPosition(), 0.25);

    // Track changes while playing.
    for (int i = 0; i < 4; ++i)
    {
        rig.player().loadFile (tracks[i % 3].getFullPathName());
        pumpMessages (150);
    }

    rig.player().stopButtonClicked();
    ASSERT_TRUE (rig.waitForState (Stopped));
    rig.callback.counting = false;

    EXPECT_GT (rig.callback.blocks.load(), 150);
    EXPECT_GT (rig.deck->getFxChainBlockCount(), 50);
    EXPECT_EQ (rig.callback.allocations.load(), 0);
    window.removeChildComponent (rig.deck.get());
}

// Files reach the playlist from drops and the command line; the first new row is loaded.
TEST (MainComponent, DropsAndCommandLinesLoadTheFirstNewRow)
{
    const auto savedPresenter = fileListReportPresenter;
    int reports = 0;
    fileListReportPresenter = [&reports] (const FileListReport&, juce::Component&) { ++reports; };

    struct Case
    {
        const char* name;
        bool drop;
        juce::String (*input) (const juce::File& a, const juce::File& b);
        int rows;
        int loaded;   // -1: nothing loaded
    };

    const Case cases[] = {
        { "dropped files, Auto-Play off", true, [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() + "\n" + b.getFullPathName(); }, 2, 0 },
        { "two quoted paths", false, [] (const juce::File& a, const juce::File& b) { return "\"" + a.getFullPathName() + "\" \"" + b.getFullPathName() + "\""; }, 2, 0 },
        { "one unquoted path with spaces", false, [] (const juce::File&, const juce::File& b) { return b.getFullPathName(); }, 1, 1 },
        { "a relative path", false, [] (const juce::File&, const juce::File&) { return juce::String ("\"a track.wav\""); }, 0, -1 },
        { "a folder", false, [] (const juce::File& a, const juce::File&) { return "\"" + a.getParentDirectory().getFullPathName() + "\""; }, 0, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeckRig rig (false);
        const auto a = makeTrack (rig.folder.get(), "a track.wav", 0.5);
        const auto b = makeTrack (rig.folder.get(), "b track.wav", 0.5);
        const auto input = c.input (a, b);

        if (c.drop)
            rig.deck->filesDropped (juce::StringArray::fromLines (input), 10, 10);
        else
            rig.deck->openCommandLineFiles (input);

        pumpMessages (100);
        EXPECT_EQ (rig.deck->getPlaylist().getNumRows(), c.rows);
        EXPECT_EQ (rig.player().currentPath, c.loaded < 0 ? juce::String() : (c.loaded == 0 ? a : b).getFullPathName());
        EXPECT_EQ (rig.state(), Stopped);
    }

    EXPECT_EQ (reports, 0);
    fileListReportPresenter = savedPresenter;
}

// A new track resets exactly the meters whose "Track Reset" option is on; the others keep
// their latched clip.
TEST (MainComponent, TrackResetClearsOnlyTheMetersThatAskForIt)
{
    struct Case { bool inputResets, outputResets; };
    const Case cases[] = { { true, false }, { false, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("input ") + (c.inputResets ? "resets" : "keeps") + ", output " + (c.outputResets ? "resets" : "keeps"));
        DeckRig rig (false);
        auto& input = rig.deck->getInputMeter();
        auto& output = rig.deck->getOutputMeter();
        input.setTrackReset (c.inputResets);
        output.setTrackReset (c.outputResets);

        // One full-scale sample in each meter, latched by Clip Hold.
        juce::AudioBuffer<float> clip (2, 512);
        clip.clear();
        clip.setSample (0, 100, -1.0f);

        for (auto* meter : { &input, &output })
        {
            meter->setClipHold (true);
            meter->measureBlock (juce::AudioSourceChannelInfo (clip));
            meter->timerRelayCallback();
            ASSERT_TRUE (meter->isClipLatched());
        }

        rig.player().loadFile (makeTrack (rig.folder.get(), "next.wav", 0.5).getFullPathName());
        pumpMessages (50);

        juce::AudioBuffer<float> silence (2, 512);
        silence.clear();

        for (auto* meter : { &input, &output })
        {
            meter->measureBlock (juce::AudioSourceChannelInfo (silence));
            meter->timerRelayCallback();
        }

        EXPECT_EQ (input.isClipLatched(), ! c.inputResets);
        EXPECT_EQ (output.isClipLatched(), ! c.outputResets);
    }
}

// Files dragged over the deck light its waveform area up; leaving, or dragging on over the
// playlist (which takes its own drops), puts it back as it was.
TEST (MainComponent, FileDragOverTheDeckHighlightsTheWaveform)
{
    DeckRig rig (false);
    auto& deck = *rig.deck;
    deck.addToDesktop (0);
    deck.setVisible (true);
    pumpMessages (50);
    auto* peer = deck.getPeer();
    ASSERT_NE (peer, nullptr);

    const auto waveformArea = deck.getWaveform().getBounds();
    const auto probe = waveformArea.getCentre();
    const auto shade = [&] { return QuorvinTest::renderComponent (deck).getPixelAt (probe.x, probe.y); };
    const auto before = shade();

    juce::ComponentPeer::DragInfo drag;
    drag.files = { rig.folder.get().getChildFile ("dragged.wav").getFullPathName() };
    drag.position = probe;
    EXPECT_TRUE (peer->handleDragMove (drag));
    pumpMessages (20);

    // An eighth of white over the waveform.
    const auto lit = shade();
    const auto expected = before.overlaidWith (juce::Colours::white.withAlpha (0.125f));
    EXPECT_NEAR (lit.getRed(), expected.getRed(), 1);
    EXPECT_NEAR (lit.getGreen(), expected.getGreen(), 1);
    EXPECT_NEAR (lit.getBlue(), expected.getBlue(), 1);
    EXPECT_NE (lit, before);

    peer->handleDragExit (drag);
    pumpMessages (20);
    EXPECT_EQ (shade(), before);

    EXPECT_TRUE (peer->handleDragMove (drag));
    drag.position = deck.getPlaylist().getBounds().getCentre();
    peer->handleDragMove (drag);
    pumpMessages (20);
    EXPECT_EQ (shade(), before);

    peer->handleDragExit (drag);
    deck.removeFromDesktop();
}
