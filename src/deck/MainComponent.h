#pragma once

#include "app/ProductConstants.h"
#include "app/TimerRelay.h"
#include "deck/AudioFileExportComponent.h"
#include "deck/AudioFileWriter.h"
#include "deck/DeckCommands.h"
#include "deck/DeckFileIntake.h"
#include "deck/PlaylistComponent.h"
#include "deck/PlaylistFile.h"
#include "deck/ResizeBar.h"
#include "deck/TimeDisplay.h"
#include "deck/TrackDeck.h"
#include "deck/TrackNameLabel.h"
#include "deck/TransportComponent.h"
#include "deck/WaveformComponent.h"
#include "deck/WaveformMarkers.h"
#include "effects/DeckFXWindow.h"
#include "effects/EQWindow.h"
#include "metering/AnalysisOptions.h"
#include "metering/LevelMeter.h"
#include "metering/LevelMeterSettingsComponent.h"
#include "ui/PopupDisplayComponent.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

namespace Quorvin
{
/** One deck: its player, playlist, waveform view, transport buttons, time display, track name,
    meters, equaliser and effects, wired together, laid out, and rendered on the audio thread for
    the host.
    Message thread, except `getNextAudioBlock` and `processFxChain` (audio thread; during an
    export `processFxChain` runs on the export's worker while the render stays silent). */
class MainComponent final : public juce::Component,
                            public TimerRelayListener,
                            public TimerRelayBroadcaster,
                            public juce::ApplicationCommandTarget,
                            public juce::ActionListener,
                            public juce::Button::Listener,
                            public juce::ChangeListener,
                            public juce::ChangeBroadcaster,
                            public juce::DragAndDropContainer,
                            public juce::FileDragAndDropTarget
{
public:
    MainComponent (juce::KeyPressMappingSet* keyMappings, PopupDisplayComponent*& currentPopup);
    ~MainComponent() override;

    // Audio (the host calls these).
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate);
    void releaseResources();
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& block);   // audio thread
    /** The deck equaliser, then the effects window's stretcher, mono tool and limiter. */
    void prepareFxChain (double sampleRate, int samplesPerBlock, int channels);
    /** The deck equaliser, then the mono tool and the limiter while each is on. */
    void processFxChain (const juce::AudioSourceChannelInfo& block);

    // Saved state (the host calls these).
    void restoreDeckState (const juce::XmlElement* deckState);
    std::unique_ptr<juce::XmlElement> createDeckState (int deckIndex) const;

    // File intake.
    void openTrack (bool ignored = false);
    void openFolder();
    void openPlaylist() { playlistDialogs.openPlaylist(); }
    void saveButtonClicked() { playlistDialogs.saveButtonClicked(); }
    void openCommandLineFiles (const juce::String& commandLine);
    juce::Array<juce::File> filterAudioFiles (const juce::Array<juce::File>& files);

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Playing becomes Pausing; any other state is left alone. */
    void pauseIfPlaying();
    void grabDeckFocus();
    void setOutputDeviceAvailable (bool available) noexcept { deck.outputDeviceAvailable = available; }
    bool hasOutputDevice() const noexcept { return deck.outputDeviceAvailable; }

    void showPlaylistPanel (bool show);
    void showEqPanel (bool show);
    void showFxPanel (bool show);
    void updateTrackName();

    PlaylistComponent& getPlaylist() noexcept { return playlist; }
    WaveformComponent& getWaveform() noexcept { return waveform; }
    TrackDeck& getPlayer() noexcept { return deck; }
    TimerComponent& getTimeDisplay() noexcept { return timeDisplay; }
    TrackNameLabel& getTrackNameLabel() noexcept { return trackNameLabel; }
    TransportComponent& getTransportButtons() noexcept { return transportButtons; }
    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }
    juce::Rectangle<int> getTrackNameLabelBounds() const noexcept { return trackNameLabel.getBounds(); }
    juce::Rectangle<int> getUpperPanelArea() const noexcept { return upperPanelArea; }
    juce::Rectangle<int> getPanelHighlightArea() const noexcept { return panelHighlightArea; }
    juce::Rectangle<int> getInputMeterArea() const noexcept { return inputMeterArea; }
    juce::Rectangle<int> getOutputMeterArea() const noexcept { return outputMeterArea; }
    int getUpperPanelHeight() const noexcept { return upperPanelHeight; }
    float getWindowRatio() const noexcept { return windowRatio; }
    bool isPlaylistFrameVisible() const noexcept { return playlistFocusFrame.isVisible(); }
    bool isWaveformFrameVisible() const noexcept { return waveformFocusFrame.isVisible(); }
    bool wasLastFocusOnWaveform() const noexcept { return lastFocusWasWaveform; }
    juce::TextButton& getClearButton() noexcept { return clearButton; }
    juce::TextButton& getAnalysisButton() noexcept { return analysisButton; }
    juce::TextButton& getPlaylistButton() noexcept { return playlistButton; }
    juce::TextButton& getDeckEqButton() noexcept { return deckEqButton; }
    juce::TextButton& getFxButton() noexcept { return fxButton; }
    LevelMeter& getInputMeter() noexcept { return inputMeter; }
    LevelMeter& getOutputMeter() noexcept { return outputMeter; }
    LevelMeterSettingsComponent& getInputMeterSettings() noexcept { return inputMeterSettings; }
    LevelMeterSettingsComponent& getOutputMeterSettings() noexcept { return outputMeterSettings; }
    Analyse::OptionsComponent& getAnalysisOptions() noexcept { return analysisOptions; }

    /** Shows the settings pop-up of the meter whose "Options" button this is. */
    void showMeterSettings (juce::Button* button);
    /** Resets both meters (the Reset Meters command). */
    void resetMeters();

    /** Shows the export pop-up for the loaded track; with none loaded, warns instead. Message thread. */
    void exportAudioButtonClicked();
    /** True from the export's preparation of the effects chain until it has been restored. */
    bool isExportInProgress() const noexcept { return exportInProgress.load(); }
    TimeStretchComponent& getTimeStretch() noexcept { return fxWindow.timeStretch; }
    EQWindow& getEqWindow() noexcept { return eqWindow; }
    DeckFXWindow& getFxWindow() noexcept { return fxWindow; }
    AudioFileWriter& getAudioFileWriter() noexcept { return audioFileWriter; }
    AudioFileExportComponent& getExportPanel() noexcept { return exportPanel; }

    /** The play position the audio render published last, in seconds. */
    double getCurrentPosition() const noexcept { return currentPosition.load(); }
    /** How many blocks the effects chain has processed (the render's and an export's). */
    juce::int64 getFxChainBlockCount() const noexcept { return fxChainBlocks.load(); }

    void actionListenerCallback (const juce::String& message) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button* button) override;
    void timerRelayCallback() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    // The deck is the last target of the host's command chain.
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>&) override;
    void getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo&) override;
    bool perform (const InvocationInfo&) override;

    //==============================================================================
    std::atomic<bool> playing { false };   // set on the message thread, read by the audio thread
    bool deletePending = false;
    juce::Button* tabButton = nullptr;

private:
    void updateFocusFrames();
    void showPlaylistPanelFromButton();
    void showEqPanelFromButton();
    void showFxPanelFromButton();
    void highlightPanelButton (juce::Button& button);
    void setFrameBounds (juce::DrawableRectangle& frame, juce::Rectangle<int> bounds);
    void beginExport();
    void finishExport();

    PopupDisplayComponent*& currentPopup;
    juce::KeyPressMappingSet* keyMappings;

    VerticalResizeBar verticalResizeBar;
    int upperPanelHeight = 0;
    float windowRatio = 0.5f;
    int upperPanelDragDelta = 0;
    juce::ComponentDragger windowDragger;
    juce::Rectangle<int> buttonStripArea, upperPanelArea, popupArea, panelHighlightArea;
    // Where the Pre-FX and Post-FX level meters go once they exist.
    juce::Rectangle<int> inputMeterArea, outputMeterArea;
    double sampleRate = 0.0;
    int blockSize = 512;
    int numChannels = 2;
    std::atomic<double> currentPosition { 0.0 };   // written by the audio thread
    // Before the playlist, whose analysis panel reads it.
    Analyse::OptionsComponent analysisOptions { currentPopup };
    juce::AudioFormatManager formatManager;
    TrackDeck deck;
    PlaylistComponent playlist;
    WaveformComponent waveform;
    WaveformBackground waveformBackground;
    TimerComponent timeDisplay;
    // Before and after the effects; measured on the audio thread, drawn on the tick.
    LevelMeter inputMeter { preFxMeterName, playing };
    LevelMeter outputMeter { postFxMeterName, playing };
    AudioFileWriter audioFileWriter;
    // The buttons come before the windows, which colour them from their constructors on.
    juce::Button* currentPanelButton = nullptr;
    juce::TextButton playlistButton { "Playlist" }, deckEqButton { "Deck EQ" }, fxButton { "FX" };
    EQWindow eqWindow { "Deck EQ", true, deckEqButton };
    DeckFXWindow fxWindow { fxButton, playing };
    juce::TextButton analysisButton { "Analysis" }, clearButton { "Clear" };
    juce::DrawableRectangle waveformFocusFrame, playlistFocusFrame;
    TransportComponent transportButtons;
    TrackNameLabel trackNameLabel;
    bool lastFocusWasWaveform = false;

    LevelMeterSettingsComponent inputMeterSettings { preFxMeterName, inputMeter, currentPopup };
    LevelMeterSettingsComponent outputMeterSettings { postFxMeterName, outputMeter, currentPopup };
    AudioFileExportComponent exportPanel { audioFileWriter, currentPopup };

    DeckFileIntake intake { *this, playlist, formatManager };   // keeps the deck's one file chooser
    PlaylistFileDialogs playlistDialogs { intake, playlist };
    bool dropHighlight = false;
    std::atomic<juce::int64> fxChainBlocks { 0 };

    // Raised (on the message thread, under renderLock) while an export prepares, runs or restores
    // the effects chain and the stretcher; the render then stays silent and touches neither.
    std::atomic<bool> exportInProgress { false };
    juce::SpinLock renderLock;   // held by the audio thread for a whole block; the message thread only waits out one

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
} // namespace Quorvin
