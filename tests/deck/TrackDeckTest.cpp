#include "deck/DeckTestRig.h"

namespace
{
using namespace Quorvin;
using QuorvinTest::DeckRig;
using QuorvinTest::makeTrack;
using QuorvinTest::pumpMessages;
using QuorvinTest::pumpUntil;

const juce::String tooManyChannels = "Warning!|This audio file has too many channels, application can only handle mono and stereo files.";
const juce::String noDevice = "Warning!|Can't start playback. No audio output device selected.";
} // namespace

// Stop while stopped moves between the start points by the Replay and Loop rules.
TEST (TrackDeck, StopWhileStoppedReturnsToTheStartPosition)
{
    struct Case
    {
        const char* name;
        bool replay, loop;
        double position, replayMarker, loopStart, loopEnd;
        double expected;
        bool loopAfter;
    };

    const Case cases[] = {
        { "replay only, at the marker: to the start", true, false, 3.0, 3.0, 0.0, 0.0, 0.0, false },
        { "replay only, same whole millisecond counts as at the marker", true, false, 3.0004, 3.0009, 0.0, 0.0, 0.0, false },
        { "replay only, elsewhere: to the marker", true, false, 1.0, 3.0, 0.0, 0.0, 3.0, false },
        { "replay only, one millisecond short: to the marker", true, false, 2.9985, 3.0, 0.0, 0.0, 3.0, false },
        { "replay and loop, inside the loop, marker after it: to the loop start", true, true, 5.0, 10.0, 4.0, 8.0, 4.0, true },
        { "replay and loop, at the loop start, marker after the end: to the marker, Loop off", true, true, 4.0, 10.0, 4.0, 8.0, 10.0, false },
        { "replay and loop, at the marker: to the loop start", true, true, 2.0, 2.0, 4.0, 8.0, 4.0, true },
        { "replay and loop, elsewhere: to the marker", true, true, 6.0, 2.0, 4.0, 8.0, 2.0, true },
        { "neither: to the start", false, false, 5.0, 2.0, 4.0, 8.0, 0.0, false },
        { "loop only, at the loop start: to the start", false, true, 4.0, 0.0, 4.0, 8.0, 0.0, true },
        { "loop only, before the loop: to the start", false, true, 2.0, 0.0, 4.0, 8.0, 0.0, true },
        { "loop only, at the very start: to the loop start", false, true, 0.0, 0.0, 4.0, 8.0, 4.0, true },
        { "loop only, after the loop start: to the loop start", false, true, 6.0, 0.0, 4.0, 8.0, 4.0, true },
    };

    DeckRig rig (false);
    const auto track = makeTrack (rig.folder.get(), "twelve.wav", 12.0);
    rig.player().loadFile (track.getFullPathName());
    ASSERT_EQ (rig.player().currentPath, track.getFullPathName());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        rig.setToggles (c.replay, c.loop, false, false);
        auto& w = rig.deck->getWaveform();
        w.replayMarker.store (c.replayMarker);
        w.loopStart.store (c.loopStart);
        w.loopEnd.store (c.loopEnd);
        rig.player().seekTo (c.position);

        rig.player().stopButtonClicked();

        EXPECT_EQ (rig.state(), Stopped);
        EXPECT_NEAR (rig.player().getPosition(), c.expected, 1.0 / 48000.0);
        EXPECT_EQ (w.loopButton.getToggleState(), c.loopAfter);
    }
}

// Play, pause and stop through the real audio callback, and where each leaves the position.
TEST (TrackDeck, TransportCommandsMoveThroughTheStates)
{
    DeckRig rig;
    const auto track = makeTrack (rig.folder.get(), "ten.wav", 10.0);
    rig.player().loadFile (track.getFullPathName());
    ASSERT_EQ (rig.state(), Stopped);
    EXPECT_FALSE (rig.deck->playing.load());

    rig.player().playButtonClicked();
    EXPECT_EQ (rig.state(), Starting);
    ASSERT_TRUE (rig.waitForState (Playing));
    EXPECT_TRUE (rig.deck->playing.load());
    EXPECT_TRUE (rig.deck->getTransportButtons().playButton.getToggleState());

    pumpMessages (150);
    rig.player().playButtonClicked();
    EXPECT_EQ (rig.state(), Pausing);
    ASSERT_TRUE (rig.waitForState (Paused));
    EXPECT_FALSE (rig.deck->playing.load());
    EXPECT_FALSE (rig.deck->getTransportButtons().playButton.getToggleState());
    const double pausedAt = rig.player().getPosition();
    EXPECT_GT (pausedAt, 0.05);

    // Paused: play resumes from where it was; stop from Playing goes through Stopping.
    rig.player().playButtonClicked();
    ASSERT_TRUE (rig.waitForState (Playing));
    EXPECT_GE (rig.player().getPosition(), pausedAt);
    rig.player().stopButtonClicked();
    EXPECT_EQ (rig.state(), Stopping);
    ASSERT_TRUE (rig.waitForState (Stopped));
    EXPECT_EQ (rig.player().getPosition(), 0.0);

    // Paused, then Stop: straight to Stopped.
    rig.player().playButtonClicked();
    ASSERT_TRUE (rig.waitForState (Playing));
    rig.deck->pauseIfPlaying();
    ASSERT_TRUE (rig.waitForState (Paused));
    rig.player().stopButtonClicked();
    EXPECT_EQ (rig.state(), Stopped);

    // Play From Start while playing jumps back and goes on playing.
    rig.player().playButtonClicked();
    ASSERT_TRUE (rig.waitForState (Playing));
    pumpMessages (300);
    rig.player().playFromStart();
    EXPECT_LT (rig.player().getPosition(), 0.2);
    EXPECT_EQ (rig.state(), Playing);
}

// What the deck does when a track plays to its end.
TEST (TrackDeck, EndOfTrackLoopsPlaysNextOrStops)
{
    constexpr double asLoaded = -1.0;   // the markers a load leaves: replay 0, loop [0, track end]

    struct Case
    {
        const char* name;
        bool loop, playNext;
        int startRow;
        double replay, loopStart, loopEnd;
        int goneRow;   // a row whose file is deleted once the start row is loaded; -1 for none
        DeckTransportState expected;
        int expectedRow;   // the loaded row afterwards
        double restartsAt; // with Loop: where the track starts again
    };

    // With the loop start away from both the replay marker and 0, a restart at each of the three
    // lands in its own range.
    const Case cases[] = {
        { "Loop restarts at the replay marker", true, false, 0, 0.2, 0.1, 100.0, -1, Playing, 0, 0.2 },
        { "Loop to the track end, as loaded, restarts at the start", true, false, 0, asLoaded, asLoaded, asLoaded, -1, Playing, 0, 0.0 },
        { "Loop wins over Play-Next", true, true, 0, 0.2, 0.1, 100.0, -1, Playing, 0, 0.2 },
        { "Play-Next loads and plays the next row", false, true, 0, 0.2, 0.1, 100.0, -1, Playing, 1, 0.0 },
        { "Play-Next passes over a row whose file has gone", false, true, 0, 0.2, 0.1, 100.0, 1, Playing, 2, 0.0 },
        { "Play-Next at the last row stops", false, true, 2, 0.2, 0.1, 100.0, -1, Stopped, 2, 0.0 },
        { "neither stops and returns to the start", false, false, 0, 0.2, 0.1, 100.0, -1, Stopped, 0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeckRig rig;
        const juce::Array<juce::File> tracks { makeTrack (rig.folder.get(), "a.wav", 0.4),
                                               makeTrack (rig.folder.get(), "b.wav", 0.4),
                                               makeTrack (rig.folder.get(), "c.wav", 0.4) };
        rig.deck->getPlaylist().addFiles (tracks, false, true, -1);
        rig.setToggles (false, false, false, false);
        rig.deck->getPlaylist().selectTrack (c.startRow);
        ASSERT_TRUE (pumpUntil ([&] { return rig.player().currentPath == tracks[c.startRow].getFullPathName(); }, 2000));

        if (c.goneRow >= 0)
        {
            ASSERT_TRUE (tracks[c.goneRow].deleteFile());
        }

        // The view settles the markers whenever it places them (the load's drawing among the
        // reasons): set them once it has finished with the load.
        auto& w = rig.deck->getWaveform();
        ASSERT_TRUE (pumpUntil ([&] { return w.isThumbnailFullyLoaded() && ! w.isThumbnailLoading(); }, 2000));
        QuorvinTest::drainPostedMessages();

        // A load resets the markers and Loop: set them for the loaded track.
        rig.setToggles (false, c.loop, false, c.playNext);

        if (c.replay != asLoaded)
        {
            w.replayMarker.store (c.replay);
            w.loopStart.store (c.loopStart);
            w.loopEnd.store (c.loopEnd);   // beyond the track: the stream ends before any wrap
        }
        else
        {
            EXPECT_EQ (w.replayMarker.load(), 0.0);
            EXPECT_EQ (w.loopStart.load(), 0.0);
            EXPECT_NEAR (w.loopEnd.load(), 0.4, 1.0 / 48000.0);
        }

        rig.player().playButtonClicked();
        ASSERT_TRUE (rig.waitForState (Playing));

        if (c.loop)
        {
            // Caught within a few blocks of the restart: the position falls back.
            double last = rig.player().getPosition();
            double restarted = -1.0;
            ASSERT_TRUE (pumpUntil ([&]
            {
                const auto now = rig.player().getPosition();
                const bool fellBack = now < last - 0.05;
                last = now;

                if (fellBack)
                    restarted = now;

                return fellBack;
            }, 2000));
            EXPECT_GE (restarted, c.restartsAt - 0.001);
            EXPECT_LT (restarted, c.restartsAt + 0.08);
        }

        // Past the end of the 0.4 s track.
        pumpMessages (550);
        EXPECT_EQ (rig.state(), c.expected);
        EXPECT_EQ (rig.player().currentPath, tracks[c.expectedRow].getFullPathName());

        if (c.expected == Stopped)
        {
            EXPECT_EQ (rig.player().getPosition(), 0.0);
        }
    }
}

// A track ends where its samples end: at once without any, early when a compressed file is cut short.
TEST (TrackDeck, ATrackEndsWhereItsSamplesEnd)
{
    struct Case
    {
        const char* name;
        bool cutFlac;   // else a WAV without samples
        bool loop, playNext;
        bool movesOn;
    };

    const Case cases[] = {
        { "no samples, Loop and Play-Next: the next row plays", false, true, true, true },
        { "no samples, Loop: stops", false, true, false, false },
        { "no samples, Play-Next: the next row plays", false, false, true, true },
        { "cut FLAC, Play-Next: the next row plays once its samples end", true, false, true, true },
    };

    if (! juce::File ("/usr/bin/sox").existsAsFile())
        GTEST_SKIP() << "needs sox";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeckRig rig;
        auto first = makeTrack (rig.folder.get(), "empty.wav", 0.0);

        if (c.cutFlac)
        {
            // 12 s by its header, about 1 s of it left.
            const auto whole = rig.folder.get().getChildFile ("whole.flac");
            juce::ChildProcess sox;
            ASSERT_TRUE (sox.start (juce::StringArray { "/usr/bin/sox", "-n", "-r", "44100", "-c", "2", whole.getFullPathName(),
                                                        "synth", "12", "sine", "440" }, 0));
            sox.waitForProcessToFinish (30000);
            juce::MemoryBlock bytes;
            ASSERT_TRUE (whole.loadFileAsData (bytes));
            first = rig.folder.get().getChildFile ("cut.flac");
            first.replaceWithData (bytes.getData(), bytes.getSize() / 12);
        }

        const juce::Array<juce::File> tracks { first, makeTrack (rig.folder.get(), "b.wav", 5.0) };
        rig.deck->getPlaylist().addFiles (tracks, false, true, -1);
        rig.deck->getPlaylist().selectTrack (0);
        ASSERT_TRUE (pumpUntil ([&] { return rig.player().currentPath == tracks[0].getFullPathName(); }, 2000));

        rig.setToggles (false, c.loop, false, c.playNext);
        rig.player().playButtonClicked();

        // Long enough for what the cut file holds, far shorter than what its header claims.
        pumpMessages (c.cutFlac ? 2500 : 600);
        EXPECT_EQ (rig.player().currentPath, tracks[c.movesOn ? 1 : 0].getFullPathName());
        EXPECT_EQ (rig.state(), c.movesOn ? Playing : Stopped);
    }
}

// Stop or Quit at the instant the track ends must stop, whatever Loop and Play-Next say.
TEST (TrackDeck, StopAtTheEndOfTheTrackStops)
{
    for (const bool quit : { false, true })
    {
        for (const bool loop : { true, false })
        {
            SCOPED_TRACE (juce::String (quit ? "Quit" : "Stop") + (loop ? " with Loop" : " with Play-Next"));
            DeckRig rig;
            const juce::Array<juce::File> tracks { makeTrack (rig.folder.get(), "a.wav", 2.0),
                                                   makeTrack (rig.folder.get(), "b.wav", 2.0) };
            rig.deck->getPlaylist().addFiles (tracks, true, true, -1);
            ASSERT_TRUE (pumpUntil ([&] { return rig.player().currentPath == tracks[0].getFullPathName(); }, 2000));
            rig.setToggles (false, loop, false, ! loop);
            rig.deck->getWaveform().loopEnd.store (100.0);
            rig.player().playButtonClicked();
            ASSERT_TRUE (rig.waitForState (Playing));

            // The stream reaches its end, and the Stop comes before the deck has reacted to it. The
            // read-ahead refills from the seek first, which under a sanitizer on a busy machine took
            // over a second.
            rig.player().seekTo (2.0);
            ASSERT_TRUE (pumpUntil ([&] { return rig.player().hasStreamFinished(); }, 5000));

            if (quit)
                rig.player().stopAndQuit();
            else
                rig.player().stopButtonClicked();

            ASSERT_TRUE (rig.waitForState (Stopped));
            pumpMessages (200);
            EXPECT_EQ (rig.state(), Stopped);
            EXPECT_EQ (rig.player().currentPath, tracks[0].getFullPathName());
            EXPECT_EQ (rig.quits, quit ? 1 : 0);
        }
    }
}

// Loading while playing, paused or stopped, and the Auto-Play rule.
TEST (TrackDeck, LoadingKeepsTheDeckInItsState)
{
    struct Case
    {
        const char* name;
        DeckTransportState before;
        bool autoPlay;
        DeckTransportState after;
    };

    const Case cases[] = {
        { "playing goes on playing the new track", Playing, false, Playing },
        { "paused stays paused at the new track's start", Paused, true, Paused },
        { "stopped starts with Auto-Play", Stopped, true, Playing },
        { "stopped stays stopped without Auto-Play", Stopped, false, Stopped },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeckRig rig;
        const auto first = makeTrack (rig.folder.get(), "first.wav", 5.0);
        const auto second = makeTrack (rig.folder.get(), "second.wav", 5.0);
        rig.player().loadFile (first.getFullPathName());

        if (c.before != Stopped)
        {
            rig.player().playButtonClicked();
            ASSERT_TRUE (rig.waitForState (Playing));
            pumpMessages (200);
        }

        if (c.before == Paused)
        {
            rig.player().playButtonClicked();
            ASSERT_TRUE (rig.waitForState (Paused));
        }

        rig.setToggles (false, false, c.autoPlay, false);
        rig.player().loadFile (second.getFullPathName());
        EXPECT_EQ (rig.player().currentPath, second.getFullPathName());
        EXPECT_LT (rig.player().getPosition(), 0.05);

        if (c.after == Playing)
            EXPECT_TRUE (rig.waitForState (Playing));
        else
            pumpMessages (200);

        EXPECT_EQ (rig.state(), c.after);
    }
}

// A file with more than two channels is refused with a warning; the old track plays on.
TEST (TrackDeck, TooManyChannelsKeepsTheOldTrack)
{
    DeckRig rig;
    const auto stereo = makeTrack (rig.folder.get(), "stereo.wav", 5.0);
    const auto surround = makeTrack (rig.folder.get(), "surround.wav", 1.0, 48000.0, 6);
    rig.loadAndPlay (stereo);

    rig.player().loadFile (surround.getFullPathName());

    EXPECT_EQ (rig.warnings, juce::StringArray (tooManyChannels));
    EXPECT_EQ (rig.player().currentPath, stereo.getFullPathName());
    EXPECT_EQ (rig.player().reader->numChannels, 2u);
    const double before = rig.player().getPosition();
    pumpMessages (200);
    EXPECT_EQ (rig.state(), Playing);
    EXPECT_GT (rig.player().getPosition(), before);
}

// Without an output device play warns and changes nothing; unreadable files and an empty deck
// ignore every command.
TEST (TrackDeck, RefusalsChangeNothing)
{
    DeckRig rig (false);
    const auto track = makeTrack (rig.folder.get(), "track.wav", 2.0);

    // Nothing loaded: commands are ignored, and "Current Track Deleted" still resets.
    juce::StringArray messages;
    struct Recorder : juce::ActionListener
    {
        juce::StringArray& seen;
        explicit Recorder (juce::StringArray& s) : seen (s) {}
        void actionListenerCallback (const juce::String& m) override { seen.add (m); }
    } recorder (messages);
    rig.player().addActionListener (&recorder);

    rig.player().playButtonClicked();
    rig.player().stopButtonClicked();
    rig.player().changeState (Starting);
    EXPECT_EQ (rig.state(), Stopped);
    rig.player().actionListenerCallback ("Current Track Deleted");
    pumpMessages (50);
    EXPECT_EQ (messages, juce::StringArray ("Track Reset"));

    // A file no format claims.
    const auto text = rig.folder.get().getChildFile ("notes.wav");
    text.replaceWithText ("not audio");
    rig.player().loadFile (text.getFullPathName());
    EXPECT_TRUE (rig.player().currentPath.isEmpty());
    EXPECT_EQ (rig.player().reader, nullptr);

    rig.player().loadFile (track.getFullPathName());
    pumpMessages (50);
    EXPECT_EQ (messages, juce::StringArray ({ "Track Reset", "Track Reset", "New Track Loaded" }));

    rig.deck->setOutputDeviceAvailable (false);
    rig.player().seekTo (1.0);
    rig.player().playButtonClicked();
    rig.setToggles (false, false, false, false);
    rig.player().playFromStart();
    EXPECT_EQ (rig.warnings, juce::StringArray (noDevice, noDevice));
    EXPECT_EQ (rig.state(), Stopped);
    EXPECT_EQ (rig.player().getPosition(), 0.0);   // play-from-start has moved it already

    rig.player().removeActionListener (&recorder);
}

// Pausing a deck nobody renders (no device running) must not wait for a fade that never plays.
TEST (TrackDeck, PauseWithoutRenderingDoesNotFreeze)
{
    DeckRig rig (false);
    const auto track = makeTrack (rig.folder.get(), "track.wav", 2.0);
    rig.player().loadFile (track.getFullPathName());
    rig.player().seekTo (0.5);
    rig.player().playButtonClicked();
    ASSERT_TRUE (rig.waitForState (Playing));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    rig.deck->pauseIfPlaying();
    ASSERT_TRUE (rig.waitForState (Paused, 1000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 200.0);
    EXPECT_NEAR (rig.player().getPosition(), 0.5, 0.01);
}

// Previous and next move in the playlist; previous after two seconds restarts the track.
TEST (TrackDeck, PreviousAndNextTrack)
{
    DeckRig rig;
    juce::Array<juce::File> tracks;

    for (auto name : { "one.wav", "two.wav", "three.wav" })
        tracks.add (makeTrack (rig.folder.get(), name, 4.0));

    rig.deck->getPlaylist().addFiles (tracks, false, true, -1);
    rig.deck->getPlaylist().selectTrack (0);
    ASSERT_TRUE (pumpUntil ([&] { return rig.player().currentPath == tracks[0].getFullPathName(); }, 2000));

    // At the first row: previous restarts.
    rig.player().seekTo (1.0);
    rig.player().previousTrack();
    EXPECT_EQ (rig.player().currentPath, tracks[0].getFullPathName());
    EXPECT_EQ (rig.player().getPosition(), 0.0);

    rig.player().nextTrack();
    rig.player().nextTrack();
    EXPECT_EQ (rig.player().currentPath, tracks[2].getFullPathName());
    rig.player().nextTrack();   // the last row: nothing
    EXPECT_EQ (rig.player().currentPath, tracks[2].getFullPathName());

    rig.player().seekTo (2.5);
    rig.player().previousTrack();   // past two seconds: restart
    EXPECT_EQ (rig.player().currentPath, tracks[2].getFullPathName());
    EXPECT_EQ (rig.player().getPosition(), 0.0);

    rig.player().seekTo (1.5);
    rig.player().previousTrack();
    EXPECT_EQ (rig.player().currentPath, tracks[1].getFullPathName());
}

// Eject while playing: the track fades out, the deck stops and unloads, and stays silent.
TEST (TrackDeck, EjectWhilePlayingStopsAndUnloads)
{
    DeckRig rig;
    const auto track = makeTrack (rig.folder.get(), "track.wav", 5.0);
    rig.loadAndPlay (track);
    pumpMessages (100);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    rig.player().actionListenerCallback ("Current Track Deleted");
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 200.0);

    EXPECT_EQ (rig.state(), Stopped);
    EXPECT_TRUE (rig.player().currentPath.isEmpty());
    EXPECT_EQ (rig.player().reader, nullptr);
    EXPECT_FALSE (rig.deck->getTransportButtons().isEnabled());
    ASSERT_TRUE (pumpUntil ([&] { return ! rig.deck->playing.load(); }, 1000));

    // Further commands find nothing to play.
    rig.player().playButtonClicked();
    pumpMessages (100);
    EXPECT_EQ (rig.state(), Stopped);
    EXPECT_EQ (rig.deck->getCurrentPosition(), 0.0);
}
