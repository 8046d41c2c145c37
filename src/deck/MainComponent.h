#pragma once

#include "app/TimerRelay.h"
#include "deck/PlaylistComponent.h"
#include "ui/PopupDisplayComponent.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>

namespace Quorvin
{
/** One deck as the host sees it. This first form holds an empty playlist and renders silence;
    the player, waveform and meters come with their own parts. */
class MainComponent : public juce::Component,
                      public juce::ChangeBroadcaster,
                      public juce::ApplicationCommandTarget,
                      public juce::Button::Listener,
                      public TimerRelayListener
{
public:
    MainComponent (juce::KeyPressMappingSet* keyMappings, PopupDisplayComponent*& currentPopup);
    ~MainComponent() override;

    // Audio thread.
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate);
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill);
    void releaseResources();

    // Message thread.
    void restoreDeckState (const juce::XmlElement* deckState);
    std::unique_ptr<juce::XmlElement> createDeckState (int deckIndex) const;
    void pauseIfPlaying();
    void stop();
    void grabDeckFocus();
    void openCommandLineFiles (const juce::String& commandLine);
    void setOutputDeviceAvailable (bool available) noexcept { outputDeviceAvailable.store (available); }
    bool hasOutputDevice() const noexcept { return outputDeviceAvailable.load(); }

    PlaylistComponent& getPlaylist() noexcept { return playlist; }
    juce::Component& getWaveform() noexcept { return waveform; }
    juce::Rectangle<int> getTrackNameLabelBounds() const noexcept { return { 0, 0, getWidth(), 25 }; }

    void buttonClicked (juce::Button*) override;
    void timerRelayCallback() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>&) override {}
    void getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo&) override {}
    bool perform (const InvocationInfo&) override { return false; }

    std::atomic<bool> playing { false };   // set on the message thread, read by the audio thread
    bool deletePending = false;
    bool quitWhenStopped = false;
    juce::Button* tabButton = nullptr;

private:
    PopupDisplayComponent*& currentPopup;
    PlaylistComponent playlist;
    juce::Component waveform;
    std::atomic<bool> outputDeviceAvailable { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
} // namespace Quorvin
