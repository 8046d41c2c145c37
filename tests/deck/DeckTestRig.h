/*
 * Runs one real deck under test, with its popup pointer, warnings and quit requests captured for
 * checking. With a device open, each block goes from the null device through the allocation
 * counter and JUCE's source player into the deck. Without one, the test thread renders blocks
 * itself, and the helper below first waits for the read-ahead to fill. Player state moves on
 * through handled messages, so the waits pump the message loop.
 */
#pragma once

#include "deck/MainComponent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace QuorvinTest
{
/** Renders one deck as the host does. */
class DeckAudioSource final : public juce::AudioSource
{
public:
    explicit DeckAudioSource (Quorvin::MainComponent& d) : deck (d) {}
    void prepareToPlay (int block, double rate) override { deck.prepareToPlay (block, rate); }
    void releaseResources() override { deck.releaseResources(); }
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override { deck.getNextAudioBlock (info); }

private:
    Quorvin::MainComponent& deck;
};

/** Wraps a device callback and counts heap allocations inside it while `counting` is set. */
class CountingCallback final : public juce::AudioIODeviceCallback
{
public:
    explicit CountingCallback (juce::AudioIODeviceCallback& c) : inner (c) {}

    void audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override
    {
        // Read once per block, so that arm and disarm stay paired even if a test flips the flag
        // while the block is rendering.
        const bool count = counting.load();

        if (count)
            AllocationDetector::arm();

        inner.audioDeviceIOCallbackWithContext (in, numIn, out, numOut, numSamples, context);

        if (count)
            allocations.fetch_add (AllocationDetector::disarm());

        // Counted after the inner callback returns, whether or not allocations are being counted,
        // so tests can prove that enough blocks really ran.
        blocks.fetch_add (1);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override { inner.audioDeviceAboutToStart (device); }
    void audioDeviceStopped() override { inner.audioDeviceStopped(); }

    // Atomic because the test thread sets and reads these while the audio thread runs the
    // callback.
    std::atomic<bool> counting { false };
    std::atomic<juce::int64> allocations { 0 };
    std::atomic<juce::int64> blocks { 0 };

private:
    juce::AudioIODeviceCallback& inner;
};

/** A stereo (or n-channel) WAV whose samples never repeat within a second: a slow ramp plus a tone. */
inline juce::File makeTrack (const juce::File& folder, const juce::String& name, double seconds,
                             double rate = 48000.0, int channels = 2)
{
    // Rounded, since a product such as seconds * rate can land just below a whole number and a
    // plain cast would drop a sample.
    const int length = (int) std::lround (seconds * rate);
    std::vector<std::vector<float>> data ((size_t) channels, std::vector<float> ((size_t) length));

    // The ramp climbs from 0 towards 0.5, the tone adds at most 0.25 either way and the offset
    // 0.01, so samples stay between -0.24 and 0.76 and cannot clip. The tone's step grows with the
    // channel number, so swapped channels show up.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            data[(size_t) c][(size_t) i] = (float) (0.25 * std::sin (0.01 * i * (c + 1)) + 0.5 * i / length) + 0.01f;

    auto file = folder.getChildFile (name);
    EXPECT_TRUE (writeWav (file, data, rate, 24));
    return file;
}

/** Renders one block on this thread as the audio thread would, once the read-ahead holds
    `ahead` samples of it (a stretcher pulls more than one block at a time). */
inline void renderReadyBlock (Quorvin::MainComponent& deck, juce::AudioBuffer<float>& block, int ahead = 0)
{
    auto& player = deck.getPlayer();
    // The 8 spare samples cover the resampler reading slightly past the block: a 512-sample block
    // waits for 520.
    const int wanted = ahead > 0 ? ahead : block.getNumSamples() + 8;
    // With no read-ahead there is nothing to wait for. After the timeout the block is rendered all
    // the same, and the caller's checks decide.
    pumpUntil ([&] { return player.readAhead == nullptr || player.readAhead->isBufferedAhead (wanted); }, 2000);
    deck.getNextAudioBlock ({ &block, 0, block.getNumSamples() });
}

/** One real deck rendered by the test null device, with warnings and quit requests recorded. */
struct DeckRig
{
    explicit DeckRig (bool openDevice = true)
    {
        deck = std::make_unique<Quorvin::MainComponent> (nullptr, popup);
        deck->setSize (900, 700);
        auto& player = deck->getPlayer();
        player.onWarning = [this] (const juce::String& title, const juce::String& text) { warnings.add (title + "|" + text); };
        player.onQuit = [this] { ++quits; };

        auto& w = deck->getWaveform();
        setToggles (false, false, false, false);
        w.loopEnabled.store (false);

        source = std::make_unique<DeckAudioSource> (*deck);
        audioPlayer.setSource (source.get());

        if (openDevice)
        {
            EXPECT_TRUE (openNullDevice (devices).isEmpty());
            devices.addAudioCallback (&callback);
        }
        else
        {
            // No device will call prepareToPlay here, so the rig does, with the block size and
            // rate the tests render at.
            deck->prepareToPlay (512, 48000.0);
        }
    }

    ~DeckRig()
    {
        // Rendering stops first. Clearing the source calls releaseResources on the deck, so the
        // deck must still exist then and goes last.
        devices.removeAudioCallback (&callback);
        devices.closeAudioDevice();
        audioPlayer.setSource (nullptr);
        deck.reset();
    }

    void setToggles (bool replay, bool loop, bool autoPlay, bool playNext)
    {
        auto& w = deck->getWaveform();
        // No notifications are sent, so button handlers do not run; that is why loopEnabled is
        // stored by hand.
        w.replayButton.setToggleState (replay, juce::dontSendNotification);
        w.loopButton.setToggleState (loop, juce::dontSendNotification);
        w.loopEnabled.store (loop);
        w.autoPlayButton.setToggleState (autoPlay, juce::dontSendNotification);
        w.playNextButton.setToggleState (playNext, juce::dontSendNotification);
    }

    Quorvin::TrackDeck& player() { return deck->getPlayer(); }
    Quorvin::DeckTransportState state() { return player().getState(); }

    bool waitForState (Quorvin::DeckTransportState s, int ms = 3000)
    {
        return pumpUntil ([&] { return state() == s; }, ms);
    }

    /** Loads and waits until the deck is heard playing. */
    void loadAndPlay (const juce::File& file)
    {
        player().loadFile (file.getFullPathName());

        // Play is pressed only if loading has not already started the deck.
        if (state() != Quorvin::Playing && state() != Quorvin::Starting)
            player().playButtonClicked();

        EXPECT_TRUE (waitForState (Quorvin::Playing));
    }

    TemporaryFolder folder;
    juce::AudioDeviceManager devices;
    Quorvin::PopupDisplayComponent* popup = nullptr;
    std::unique_ptr<Quorvin::MainComponent> deck;
    std::unique_ptr<DeckAudioSource> source;
    juce::AudioSourcePlayer audioPlayer;
    // Keeps a reference to audioPlayer, so it is declared after it.
    CountingCallback callback { audioPlayer };
    juce::StringArray warnings;
    int quits = 0;
};
} // namespace QuorvinTest
