#pragma once

#include "deck/ReadAheadBufferSource.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace Quorvin
{
class PlaylistComponent;
class TimeStretchComponent;
class TransportComponent;
class WaveformComponent;

/** The transport state of a deck. */
enum DeckTransportState : int
{
    Stopped = 0,
    Starting = 1,
    Playing = 2,
    Stopping = 3,
    Pausing = 4,
    Paused = 5
};

/** The deck's transport. While it plays straight (no stretcher), a seek moves only the read-ahead
    and leaves the resampler the few samples it holds, with its filter state: the read-ahead's
    cross-fade then joins them without a step. Otherwise a seek is the framework's, which flushes. */
class DeckTransport final : public juce::AudioTransportSource
{
public:
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void setNextReadPosition (juce::int64 newPosition) override;

    /** Message thread, under the deck's source lock: the read-ahead the transport was given and
        the rate it corrects for (null when it has no source). */
    void setSeekTarget (ReadAheadBufferSource* readAhead, double fileSampleRate) noexcept;

    std::atomic<bool> seeksKeepResampler { false };   // written by the audio thread, read by seeks

private:
    ReadAheadBufferSource* seekTarget = nullptr;      // message thread
    double seekTargetRate = 0.0;                      // message thread
    std::atomic<double> deviceRate { 0.0 };           // set in prepare (message thread)
};

/** The player of one deck: its transport, the reader of the loaded file with its read-ahead
    thread, and the transport state machine. Message thread, except where marked: the audio
    thread renders `transport` through `renderBlock` and reads `state`. */
class TrackDeck final : public juce::ActionBroadcaster,
                        public juce::ActionListener,
                        public juce::ChangeListener,
                        public juce::ChangeBroadcaster,
                        private juce::Timer
{
public:
    static constexpr int readAheadSamples = 32768;
    static constexpr int maxChannels = 2;

    TrackDeck (PlaylistComponent* playlist, TransportComponent* transportComponent,
               WaveformComponent* waveform, juce::AudioFormatManager* formatManager);
    ~TrackDeck() override;

    /** Loads and shows a file; a file that cannot be read, or has more than two channels, leaves
        the loaded track as it was. */
    void loadFile (const juce::String& path);
    void playButtonClicked();
    void playFromStart();
    void stopButtonClicked();
    void previousTrack();
    void nextTrack();
    /** Stops, and ends the application once the deck has reached Stopped. */
    void stopAndQuit();
    /** Playing becomes Pausing, as the play button does; any other state is left alone. */
    void pauseIfPlaying();
    void changeState (DeckTransportState newState);
    void returnToStartPosition();

    void actionListenerCallback (const juce::String& message) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    DeckTransportState getState() const noexcept { return (DeckTransportState) state.load(); }
    /** Seconds; 0 before the transport knows its sample rate. */
    double getPosition() const;
    /** Nothing while the transport has no sample rate. */
    void seekTo (double seconds);
    /** True when a track is loaded and its stream has played to the end. */
    bool hasStreamFinished() const noexcept;

    /** The loop as the render reads it once per block, in seconds. A loop end past the track's
        end wraps at the track's end to the replay marker. */
    struct LoopPoints
    {
        bool enabled = false;
        double start = 0.0, end = 0.0, replayMarker = 0.0;
    };

    /** Audio thread: the transport's samples, straight or through `stretcher` (null for none),
        wrapping the loop inside the block that reaches its end. Returns false (the block silent)
        while a track is being swapped on the message thread or nothing is loaded; `producedSound`
        tells whether the transport played (a start or stop fade included), `position` where the
        transport now is, in seconds (0 with nothing loaded, -1 while a swap keeps it unknown).
        Seeks cross-fade over `seekFadeSeconds`, except through a stretcher, which starts afresh. */
    bool renderBlock (const juce::AudioSourceChannelInfo& block, double deviceRate, const LoopPoints& loop,
                      bool& producedSound, double& position, TimeStretchComponent* stretcher = nullptr) noexcept;

    static constexpr double seekFadeSeconds = 0.005;

    /** Any thread, never waits: whether the loaded track has this many samples read ahead of
        its play position (true with nothing loaded; false while a load swaps the track). */
    bool isBufferedAhead (int numSamples) noexcept;

    //==============================================================================
    std::atomic<int> state { Stopped };   // written on the message thread, read by the audio thread
    juce::String currentPath;
    DeckTransport transport;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    std::unique_ptr<ReadAheadBufferSource> readAhead;   // swapped under sourceLock
    juce::AudioFormatReader* reader = nullptr;          // owned by readerSource
    PlaylistComponent* playlist;
    TransportComponent* transportComponent;
    WaveformComponent* waveform;
    bool outputDeviceAvailable = true;
    juce::AudioFormatManager* formatManager;
    juce::TimeSliceThread readAheadThread { "Read Ahead Buffer Thread" };
    bool quitWhenStopped = false;

    /** Asked when the deck reaches Stopped with quitWhenStopped set; ends the application by default. */
    std::function<void()> onQuit;
    /** Shows a warning (title, text); an asynchronous message box by default. */
    std::function<void (const juce::String&, const juce::String&)> onWarning;
    /** Called after every seek and every load (not after a loop restart), when the play position jumps. */
    std::function<void()> onPositionJump;

private:
    class LoopWrapSource;

    void timerCallback() override;
    void setLoop (double deviceRate, const LoopPoints& loop) noexcept;
    double positionAt (double deviceRate) const noexcept;
    void stopTransport();
    void setPlayingDisplay (bool isPlaying);
    void replaceSource (std::unique_ptr<juce::AudioFormatReaderSource> newReaderSource,
                        std::unique_ptr<ReadAheadBufferSource> newReadAhead, double fileSampleRate);
    bool hasSamples() const noexcept;
    bool isReplayOn() const;
    bool isLoopOn() const;

    // A start fades in over as many samples as the transport's stop fades out.
    static constexpr int fadeInLength = 256;
    void applyFadeIn (const juce::AudioSourceChannelInfo& block) noexcept;

    bool endOfStreamStop = false;                          // the end of the stream stopped the transport
    double sourceSampleRate = 0.0;                         // rate the transport corrects for
    juce::SpinLock sourceLock;                             // the audio thread only tries it
    std::atomic<juce::uint32> lastRenderMs { 0 };          // written by the audio thread
    bool transportWasPlaying = false;                      // audio thread only: at the last block
    int fadeInDone = fadeInLength;                         // audio thread only: samples of the fade-in played

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackDeck)
};
} // namespace Quorvin
