#include "deck/TrackDeck.h"

#include "deck/DeckFileIntake.h"
#include "deck/PlaylistComponent.h"
#include "deck/TrackInfo.h"
#include "deck/TransportComponent.h"
#include "deck/WaveformComponent.h"
#include "effects/TimeStretchComponent.h"

#include <cmath>
#include <utility>

namespace Quorvin
{
namespace
{
constexpr int endPollIntervalMs = 5;
// A deck the audio thread has not rendered for this long is not heard (no device running).
constexpr juce::uint32 notRenderedAfterMs = 500;
// Samples the loop-start cue begins early, against rounding.
constexpr juce::int64 cueMargin = 16;

const juce::String warningTitle { "Warning!" };
const juce::String tooManyChannelsText { "This audio file has too many channels, application can only handle mono and stereo files." };
const juce::String noDeviceText { "Can't start playback. No audio output device selected." };

/** Whole milliseconds decide whether two times are the same place. */
bool sameMillisecond (double a, double b) noexcept
{
    return (juce::int64) (a * 1000.0) == (juce::int64) (b * 1000.0);
}
} // namespace

void DeckTransport::prepareToPlay (int samplesPerBlockExpected, double newSampleRate)
{
    deviceRate.store (newSampleRate);
    juce::AudioTransportSource::prepareToPlay (samplesPerBlockExpected, newSampleRate);
}

void DeckTransport::setSeekTarget (ReadAheadBufferSource* readAhead, double fileSampleRate) noexcept
{
    seekTarget = readAhead;
    seekTargetRate = fileSampleRate;
}

void DeckTransport::setNextReadPosition (juce::int64 newPosition)
{
    if (seekTarget == nullptr || ! seeksKeepResampler.load())
    {
        juce::AudioTransportSource::setNextReadPosition (newPosition);
        return;
    }

    // The framework's conversion from device to file samples.
    const double rate = deviceRate.load();

    if (rate > 0.0 && seekTargetRate > 0.0)
        newPosition = (juce::int64) ((double) newPosition * seekTargetRate / rate);

    seekTarget->seekKeepingHeldSamples (newPosition);
}

//==============================================================================
TrackDeck::TrackDeck (PlaylistComponent* playlistToUse, TransportComponent* transportButtons,
                      WaveformComponent* waveformToUse, juce::AudioFormatManager* formats)
    : playlist (playlistToUse), transportComponent (transportButtons), waveform (waveformToUse),
      formatManager (formats)
{
    onQuit = [] { juce::JUCEApplicationBase::quit(); };
    onWarning = [] (const juce::String& title, const juce::String& text)
    {
        // In turn with the deck's file reports: a load that fails while one is up waits for it.
        showNoticeInTurn (title, text);
    };

    transport.addChangeListener (this);
}

TrackDeck::~TrackDeck()
{
    stopTimer();
    transport.removeChangeListener (this);
    {
        const juce::SpinLock::ScopedLockType sl (sourceLock);
        transport.setSource (nullptr);
        transport.setSeekTarget (nullptr, 0.0);
    }
    readAhead.reset();          // leaves the read-ahead thread's list while the thread still runs
    readAheadThread.stopThread (2000);
    readerSource.reset();
}

//==============================================================================
void TrackDeck::loadFile (const juce::String& path)
{
    if (path.isEmpty() || formatManager == nullptr)
        return;

    std::unique_ptr<juce::AudioFormatReader> newReader (formatManager->createReaderFor (juce::File (path)));

    if (newReader == nullptr)
        return;

    if (newReader->numChannels > (unsigned int) maxChannels)
    {
        onWarning (warningTitle, tooManyChannelsText);
        return;
    }

    const bool wasPlaying = transport.isPlaying();

    if (wasPlaying)
    {
        stopTransport();
        state.store (Stopped);
    }

    if (waveform != nullptr)
        waveform->clear();

    // A crafted header may claim no rate at all: then the samples play at the device rate.
    const double fileRate = std::isfinite (newReader->sampleRate) && newReader->sampleRate > 0.0 ? newReader->sampleRate : 0.0;
    auto* rawReader = newReader.get();
    auto newReaderSource = std::make_unique<juce::AudioFormatReaderSource> (newReader.release(), true);

    if (! readAheadThread.isThreadRunning())
        readAheadThread.startThread (juce::Thread::Priority::high);

    auto newReadAhead = std::make_unique<ReadAheadBufferSource> (*newReaderSource, readAheadThread, readAheadSamples, maxChannels);
    newReadAhead->setSeekFade ((int) (seekFadeSeconds * (fileRate > 0.0 ? fileRate : 48000.0)));
    replaceSource (std::move (newReaderSource), std::move (newReadAhead), fileRate);
    reader = rawReader;

    if (onPositionJump)
        onPositionJump();

    if (transportComponent != nullptr)
        transportComponent->setEnabled (true);

    if (waveform != nullptr)
    {
        waveform->loadFile (path);
        waveform->setButtonsEnabled (true);
    }

    currentPath = path;

    // A paused deck keeps waiting, now at the new track's start.
    const bool autoPlay = waveform != nullptr && waveform->autoPlayButton.getToggleState() && getState() == Stopped;

    if (autoPlay || wasPlaying)
        playButtonClicked();

    sendActionMessage ("Track Reset");
    sendActionMessage ("New Track Loaded");
}

void TrackDeck::replaceSource (std::unique_ptr<juce::AudioFormatReaderSource> newReaderSource,
                               std::unique_ptr<ReadAheadBufferSource> newReadAhead, double fileSampleRate)
{
    // The old chain goes only after the transport has let go of it; the audio thread skips this
    // deck's blocks meanwhile instead of waiting.
    const juce::SpinLock::ScopedLockType sl (sourceLock);
    // The old chain lets go of the read-ahead thread first (cutting a long decode short), since
    // the new one's prepare waits for that thread to read its start.
    transport.setSource (nullptr);
    transport.setSource (newReadAhead.get(), 0, nullptr, fileSampleRate, maxChannels);
    transport.setSeekTarget (newReadAhead.get(), fileSampleRate);
    sourceSampleRate = fileSampleRate;
    readAhead = std::move (newReadAhead);
    readerSource = std::move (newReaderSource);
}

//==============================================================================
void TrackDeck::playButtonClicked()
{
    if (! outputDeviceAvailable)
    {
        onWarning (warningTitle, noDeviceText);
        return;
    }

    if (reader == nullptr)
        return;

    const auto s = getState();

    if (s == Stopped || s == Paused)
    {
        state.store (Starting);
        transport.start();
        startTimer (endPollIntervalMs);
        sendChangeMessage();
    }
    else if (s == Playing)
    {
        state.store (Pausing);
        stopTransport();
        sendChangeMessage();
    }
}

void TrackDeck::pauseIfPlaying()
{
    if (getState() == Playing && reader != nullptr)
    {
        state.store (Pausing);
        stopTransport();
        sendChangeMessage();
    }
}

void TrackDeck::playFromStart()
{
    if (waveform != nullptr)
    {
        if (isReplayOn())
            seekTo (waveform->replayMarker.load());
        else if (isLoopOn())
            seekTo (waveform->loopStart.load());
        else
            seekTo (0.0);
    }
    else
    {
        seekTo (0.0);
    }

    if (! outputDeviceAvailable)
    {
        onWarning (warningTitle, noDeviceText);
        return;
    }

    const auto s = getState();

    if ((s == Stopped || s == Paused) && reader != nullptr)
    {
        state.store (Starting);
        transport.start();
        startTimer (endPollIntervalMs);
        sendChangeMessage();
    }
}

void TrackDeck::stopButtonClicked()
{
    if (reader == nullptr)
        return;

    switch (getState())
    {
        case Stopped:  returnToStartPosition(); break;
        case Paused:   changeState (Stopped); break;
        case Stopping: break;
        case Starting:
        case Playing:
        case Pausing:
            state.store (Stopping);
            stopTransport();
            sendChangeMessage();
            break;
        default: break;
    }
}

void TrackDeck::stopAndQuit()
{
    quitWhenStopped = true;
    stopButtonClicked();
}

void TrackDeck::previousTrack()
{
    if (getPosition() > 2.0 || playlist == nullptr || playlist->getNumRows() <= 1 || playlist->isCurrentTrackFirst())
    {
        seekTo (0.0);
        return;
    }

    const auto path = playlist->getPreviousTrackPath();

    if (path.isNotEmpty())
        loadFile (path);
}

void TrackDeck::nextTrack()
{
    if (playlist == nullptr || playlist->getNumRows() < 2)
        return;

    const auto path = playlist->getNextTrackPath();

    if (path.isNotEmpty())
        loadFile (path);
}

//==============================================================================
void TrackDeck::changeState (DeckTransportState newState)
{
    if (reader == nullptr || newState == getState())
        return;

    state.store (newState);

    switch (newState)
    {
        case Stopped:
            stopTimer();

            if (transportComponent != nullptr)
                transportComponent->playButton.setToggleState (false, juce::dontSendNotification);

            returnToStartPosition();

            if (playlist != nullptr)
                playlist->setPlayingIndicator (false);

            if (quitWhenStopped && onQuit)
                onQuit();
            break;

        case Starting:
            transport.start();
            startTimer (endPollIntervalMs);
            break;

        case Playing:
            setPlayingDisplay (true);
            break;

        case Stopping:
        case Pausing:
            stopTransport();
            break;

        case Paused:
            stopTimer();
            setPlayingDisplay (false);
            break;

        default: break;
    }

    sendChangeMessage();
}

void TrackDeck::setPlayingDisplay (bool isPlaying)
{
    if (playlist != nullptr)
        playlist->setPlayingIndicator (isPlaying);

    if (transportComponent != nullptr)
        transportComponent->playButton.setToggleState (isPlaying, juce::dontSendNotification);
}

void TrackDeck::returnToStartPosition()
{
    if (waveform == nullptr)
    {
        seekTo (0.0);
        return;
    }

    const double p = getPosition();
    const double r = waveform->replayMarker.load();
    const double s = waveform->loopStart.load();
    const double e = waveform->loopEnd.load();
    const bool replay = isReplayOn();
    const bool loop = isLoopOn();
    double target = 0.0;

    if (replay && ! loop)
        target = sameMillisecond (p, r) ? 0.0 : r;
    else if (replay && loop)
        target = (! sameMillisecond (p, s) && (sameMillisecond (p, r) || (r > e && e > p))) ? s : r;
    else if (loop)
        target = (sameMillisecond (p, s) || (p > 0.0 && p < s)) ? 0.0 : s;

    seekTo (target);

    if (replay && loop && target > e)
        waveform->loopButton.setToggleState (false, juce::sendNotification);

    waveform->placePlayhead();
}

//==============================================================================
void TrackDeck::actionListenerCallback (const juce::String& message)
{
    if (message == "New Track Selected")
    {
        if (playlist != nullptr)
            if (auto* track = playlist->getCurrentTrack())
                loadFile (track->file.getFullPathName());
    }
    else if (message == "Current Track Deleted")
    {
        stopTransport(); // its fade-out first, so neither the jump to the start nor the cut clicks
        changeState (Stopped);
        {
            const juce::SpinLock::ScopedLockType sl (sourceLock);
            transport.setSource (nullptr);
            transport.setSeekTarget (nullptr, 0.0);
        }

        if (transportComponent != nullptr)
            transportComponent->setEnabled (false);

        reader = nullptr;
        stopTimer();
        {
            const juce::SpinLock::ScopedLockType sl (sourceLock);
            readAhead.reset();
        }
        readerSource.reset();
        currentPath.clear();

        if (waveform != nullptr)
            waveform->clear();

        sendActionMessage ("Track Reset");
    }
}

void TrackDeck::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &transport)
        return;

    const auto s = getState();

    if (transport.isPlaying())
    {
        if (reader != nullptr && s != Playing)
        {
            state.store (Playing);
            setPlayingDisplay (true);
            sendChangeMessage();
        }
        return;
    }

    // A loop wrap may have moved the position since the end of the stream stopped the transport.
    const bool stoppedAtEnd = std::exchange (endOfStreamStop, false);

    if (s == Playing || s == Stopping)
    {
        // A Stop (or Quit) that met the end of the track wins over Loop and Play-Next.
        const bool finished = stoppedAtEnd || hasStreamFinished();

        if (s == Playing && finished)
        {
            // A track without samples ends at once: looping it would play silence for ever.
            if (isLoopOn() && hasSamples())
            {
                // A loop restart, seamless like a loop wrap: no position jump is reported.
                transport.setPosition (waveform->replayMarker.load());
                transport.start();
            }
            else if (waveform != nullptr && waveform->playNextButton.getToggleState() && playlist != nullptr)
            {
                const auto next = playlist->getNextTrackPath();

                if (next.isNotEmpty())
                {
                    // The finished track has stopped already: load as a stopped deck, then start.
                    state.store (Stopped);
                    loadFile (next);
                    changeState (Starting);
                }
                else
                {
                    changeState (Stopped);
                }
            }
            else
            {
                changeState (Stopped);
            }
        }
        else
        {
            changeState (Stopped);
        }
    }
    else if (s == Pausing && reader != nullptr)
    {
        state.store (Paused);
        stopTimer();
        setPlayingDisplay (false);
        sendChangeMessage();
    }
}

void TrackDeck::timerCallback()
{
    // The end of the stream is noticed here, not on the audio thread, which never posts messages.
    if (! transport.isPlaying() || ! hasStreamFinished())
        return;

    // With the loop end at the track's end the render wraps by itself at the next block.
    if (isLoopOn() && hasSamples() && waveform->loopEnd.load() <= getPosition())
        return;

    endOfStreamStop = true;
    stopTransport();
}

//==============================================================================
double TrackDeck::getPosition() const
{
    return transport.getCurrentPosition();
}

void TrackDeck::seekTo (double seconds)
{
    transport.setPosition (seconds);

    if (onPositionJump)
        onPositionJump();
}

bool TrackDeck::hasStreamFinished() const noexcept
{
    return reader != nullptr && readAhead != nullptr && readAhead->hasReachedEnd();
}

bool TrackDeck::hasSamples() const noexcept
{
    return readAhead != nullptr && readAhead->getTotalLength() > 0;
}

bool TrackDeck::isReplayOn() const
{
    return waveform != nullptr && waveform->replayButton.getToggleState();
}

bool TrackDeck::isLoopOn() const
{
    return waveform != nullptr && waveform->loopEnabled.load();
}

void TrackDeck::stopTransport()
{
    if (! transport.isPlaying())
        return;

    if (outputDeviceAvailable && juce::Time::getMillisecondCounter() - lastRenderMs.load() < notRenderedAfterMs)
    {
        transport.stop(); // returns once the audio thread has played the fade-out block
        return;
    }

    // Nobody renders this deck (or the device is gone), so the framework's stop would wait a second
    // for a fade that never plays. Selecting the same source again stops the transport at once; the position stays.
    const auto position = transport.getNextReadPosition();
    {
        const juce::SpinLock::ScopedLockType sl (sourceLock);
        transport.setSource (readAhead.get(), 0, nullptr, sourceSampleRate, maxChannels);
    }
    transport.setNextReadPosition (position);
    transport.sendChangeMessage();
}

//==============================================================================
double TrackDeck::positionAt (double deviceRate) const noexcept
{
    if (deviceRate <= 0.0)
        return 0.0;

    // The transport's own conversion, from the read-ahead's atomic position instead of under its lock.
    const double ratio = sourceSampleRate > 0.0 ? deviceRate / sourceSampleRate : 1.0;
    return (double) (juce::int64) ((double) readAhead->getNextReadPosition() * ratio) / deviceRate;
}

/** The transport as the time stretcher pulls it: the loop is set before every pull. Audio thread. */
class TrackDeck::LoopWrapSource final : public juce::AudioSource
{
public:
    LoopWrapSource (TrackDeck& d, double rate, const LoopPoints& points, bool stretched) noexcept
        : deck (d), deviceRate (rate), loop (points), throughStretcher (stretched)
    {
    }

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        deck.setLoop (deviceRate, loop);

        // The stretcher was cleared at the seek: nothing of the place left may reach it, but the
        // new place fades in, so that its fresh start does not step.
        deck.readAhead->setSeeksFadeInOnly (throughStretcher);

        deck.transport.getNextAudioBlock (info);
        deck.applyFadeIn (info);
    }

private:
    TrackDeck& deck;
    const double deviceRate;
    const LoopPoints loop;
    const bool throughStretcher;
};

void TrackDeck::setLoop (double deviceRate, const LoopPoints& loop) noexcept
{
    // The read-ahead wraps in file samples, inside the block that reaches the loop's end.
    const double fileRate = sourceSampleRate > 0.0 ? sourceSampleRate : deviceRate;
    const auto toFile = [fileRate] (double seconds) { return (juce::int64) std::llround (juce::jmax (0.0, seconds) * fileRate); };
    const auto start = toFile (loop.start), end = toFile (loop.end);
    const auto length = readAhead->getTotalLength();
    const auto replay = toFile (loop.replayMarker);
    const auto target = end >= length && replay < length ? replay : start;

    if (loop.enabled && fileRate > 0.0)
        readAhead->setCueHint (target - cueMargin); // kept read in advance for the wrap

    readAhead->setLoop (loop.enabled && fileRate > 0.0, start, end, target);
}

bool TrackDeck::isBufferedAhead (int numSamples) noexcept
{
    const juce::SpinLock::ScopedTryLockType sl (sourceLock);
    return sl.isLocked() && (readAhead == nullptr || readAhead->isBufferedAhead (numSamples));
}

bool TrackDeck::renderBlock (const juce::AudioSourceChannelInfo& block, double deviceRate, const LoopPoints& loop,
                             bool& producedSound, double& position, TimeStretchComponent* stretcher) noexcept
{
    producedSound = false;
    lastRenderMs.store (juce::Time::getMillisecondCounter());
    const juce::SpinLock::ScopedTryLockType sl (sourceLock);

    if (! sl.isLocked() || readAhead == nullptr)
    {
        block.clearActiveBufferRegion();
        position = sl.isLocked() ? 0.0 : -1.0;
        return false;
    }

    const auto pullsBefore = readAhead->getPullCount();
    const bool transportPlaying = transport.isPlaying();

    // A start fades in by itself: a seek made while stopped leaves nothing to fade out.
    if (transportPlaying && ! transportWasPlaying)
    {
        fadeInDone = 0;
        readAhead->dropSeekFade();
    }

    transportWasPlaying = transportPlaying;
    transport.seeksKeepResampler.store (transportPlaying && stretcher == nullptr);

    // The stretcher may pull several transport blocks per device block; without it, one.
    LoopWrapSource source (*this, deviceRate, loop, stretcher != nullptr);

    if (stretcher != nullptr)
        stretcher->renderFrom (source, block);
    else
        source.getNextAudioBlock (block);

    producedSound = readAhead->getPullCount() != pullsBefore;
    position = positionAt (deviceRate);
    return true;
}

// On what the transport hands out, before any stretcher: the stretcher goes on sounding what it
// was fed while paused, so a fade on its output would be spent on that and miss the resumed edge.
void TrackDeck::applyFadeIn (const juce::AudioSourceChannelInfo& block) noexcept
{
    if (fadeInDone >= fadeInLength || block.buffer == nullptr)
        return;

    const int n = juce::jmin (fadeInLength - fadeInDone, block.numSamples);
    // The mirror of the stop's fade: from 1/256 up to 1 at its last sample.
    const auto gainAt = [] (int done) { return (float) (done + 1) / (float) fadeInLength; };

    block.buffer->applyGainRamp (block.startSample, n, gainAt (fadeInDone), gainAt (fadeInDone + n));

    fadeInDone += n;
}
} // namespace Quorvin
