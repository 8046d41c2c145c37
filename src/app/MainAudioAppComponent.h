#pragma once

#include "app/AppSettings.h"
#include "app/TimerRelay.h"
#include "deck/MainComponent.h"
#include "effects/EQWindow.h"
#include "metering/LevelMeterHorizontalLights.h"
#include "panels/AboutWindowComponent.h"
#include "panels/HelpWindow.h"
#include "panels/SettingsComponent.h"
#include "panels/StartupUpdateComponent.h"
#include "panels/UserUpdateComponent.h"
#include "platform/AlsaOutputDevice.h"
#include "ui/PopupDisplayComponent.h"
#include "ui/Sliders.h"
#include "ui/TitleBar.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace Quorvin
{
/** The main window's content: audio device, output stage, title bar, panels and the one to four decks. */
class MainAudioAppComponent final : public juce::AudioAppComponent,
                                    public juce::ChangeListener,
                                    public juce::Button::Listener,
                                    public juce::ApplicationCommandTarget,
                                    private juce::Timer,
                                    public TimerRelayBroadcaster,
                                    public PlaylistComponent::Listener,
                                    private juce::FocusChangeListener
{
public:
    explicit MainAudioAppComponent (juce::DocumentWindow* mainWindow);
    ~MainAudioAppComponent() override;

    // Deck set (message thread).
    void addDeck (const juce::XmlElement* savedDeckState);
    void deleteCurrentDeck();
    void deleteAllDecks();
    void sendFilesToDeck (int deckNumber, bool removeFromSource) override;
    void openCommandLineFiles (const juce::String& commandLine);
    void focusCurrentDeck();
    void requestQuit();

    int getNumDecks() const noexcept { return (int) decks.size(); }
    MainComponent* getDeck (int index) const noexcept;
    MainComponent* getCurrentDeck() const noexcept { return currentDeck.load(); }
    MainComponent* getPreviousDeck() const noexcept { return previousDeck.load(); }
    juce::Button* getDeckTab (int index) const noexcept;
    VolumeAndPanComponent& getVolumeAndPan() noexcept { return volumeAndPan; }
    EQWindow& getOutputEqWindow() noexcept { return outputEqWindow; }
    juce::TextButton& getOutputEqButton() noexcept { return outputEqButton; }
    TitleBar::TitleBarComponent& getTitleBar() noexcept { return titleBar; }
    juce::ApplicationCommandManager& getCommandManager() noexcept { return commandManager; }
    juce::Rectangle<int> getLogoArea() const noexcept { return logoArea; }
    juce::Rectangle<int> getDeckArea() const noexcept { return deckArea; }
    const LevelMeterHorizontalLights& getOutputMeter() const noexcept { return outputMeter; }
    SettingsComponent& getSettingsPanel() noexcept { return settingsPanel; }
    AboutWindowComponent& getAboutPanel() noexcept { return aboutPanel; }
    HelpWindow& getHelpWindow() noexcept { return helpWindow; }
    StartupUpdateComponent& getStartupUpdatePanel() noexcept { return startupUpdatePanel; }
    UserUpdateComponent& getUserUpdatePanel() noexcept { return userUpdatePanel; }

    const juce::String& getWindowState() const noexcept { return windowState; }
    /** The saved window state held to the display it opens on and to the smallest size given, in
        the framework's form; empty when the saved text is not a window state. */
    static juce::String fitWindowStateToDisplay (const juce::String& state, int minimumWidth, int minimumHeight);

    /** Builds the saved-state root element from the host's parts. */
    std::unique_ptr<juce::XmlElement> createPreviousState() const;
    /** Applies a saved-state root element (null: defaults and one fresh deck). */
    void applyPreviousState (const juce::XmlElement* state);
    float getDisplayScale() const noexcept { return displayScale; }

    // Audio source: the device pulls the output path from here.
    void prepareToPlay (int samplesPerBlockExpected, double newSampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill) override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button* button) override;
    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

    void handleMainMenuItem (int itemId);
    void resetDisplay();
    void showSettingsPanel();

    /** Called with the host's device manager before its device opens (tests add their device type). */
    static std::function<void (juce::AudioDeviceManager&)> onDeviceManagerCreated;

    /** Rendered per block by the audio thread; pure so that tests can check the master stage. */
    static void applyMasterStage (const juce::AudioSourceChannelInfo& info, bool mute, float volume,
                                  double pan, double leftGain, double rightGain) noexcept;

private:
    void timerCallback() override;
    void updateDecksForDevice();
    void watchDeviceCallbacks();
    void reopenLostDevice (juce::uint32 now);
    std::unique_ptr<juce::XmlElement> readPreviousState();
    void savePreviousState();
    juce::File previousStateFile() const;
    double panStep (double value, bool toTheRight) const;
    void deleteDeckAt (size_t index);
    void detachDeck (MainComponent* deck);
    void relabelTabs();
    void updateTabVisibility();

    juce::DocumentWindow* mainWindow;
    TitleBar::TitleBarComponent titleBar;
    std::unique_ptr<juce::XmlElement> savedDeviceSetup;
    juce::String windowState;
    float displayScale = 1.0f;
    juce::ComponentDragger windowDragger;
    juce::Image logoImage;
    PopupDisplayComponent* currentPopup = nullptr;
    PopupEscapeKeyListener popupEscapeKey { currentPopup };
    bool unreadableStateFound = false; // kept beside before the exit write replaces it

    // The equaliser colours its opener from its constructor on, so the button is built first.
    juce::TextButton outputEqButton { "Output EQ" };
    // Processed on the audio thread; its settings, preparation and band list on the message thread.
    EQWindow outputEqWindow { "Output EQ", false, outputEqButton };

    // Our device types go in before the Settings panel's selector asks for them (it would make the framework's).
    const bool deviceTypesAdded = (addPlatformAudioDeviceTypes (deviceManager), true);

    // Settings, help and update panels; the start-up strip points at the Settings toggle, so it goes first.
    SettingsComponent settingsPanel { deviceManager, currentPopup };
    StartupUpdateComponent startupUpdatePanel { &settingsPanel.autoUpdateCheckToggle };
    UserUpdateComponent userUpdatePanel;
    AboutWindowComponent aboutPanel { currentPopup };
    HelpWindow helpWindow;

    juce::ApplicationCommandManager commandManager;

    std::vector<std::unique_ptr<MainComponent>> decks;
    std::atomic<MainComponent*> currentDeck { nullptr };
    std::atomic<MainComponent*> previousDeck { nullptr };

    juce::Rectangle<int> topStrip, volumeArea, leftArea, rightArea, deckArea, popupArea, logoArea;
    VolumeAndPanComponent volumeAndPan;
    LevelMeterHorizontalLights outputMeter;  // measured on the audio thread, drawn on the tick
    std::vector<std::unique_ptr<juce::TextButton>> deckTabs;

    int numOutputChannels = 2;
    float muteGain = 1.0f;   // audio thread only (and prepareToPlay): where the MUTE ramp stands
    int blockSize = 512;
    int sampleRate = 44100;
    std::atomic<bool> decksChanging { false };
    std::atomic<juce::uint32> lastCallbackMs { 0 }; // written per block by the audio thread, and when the device starts
    juce::uint32 lastTickMs = 0;                    // message thread, as the two below
    juce::uint32 watchedSinceMs = 0;
    bool deviceStalled = false; // the device stays open but has stopped calling back, or gave up
    // Message thread: while the device is lost, the set-up the tick opens again, a second at a time.
    std::optional<juce::AudioDeviceManager::AudioDeviceSetup> setupToReopen;
    juce::uint32 lastReopenMs = 0;
    bool reopeningDevice = false; // the host's own tries do not write the state each time
    bool deleteAllPending = false;
    int ticksUntilFocus = 9; // of the 33 ms tick
    /** The window given the keyboard back (after a menu, a dialog or another program) passes it
        on to the current deck; a deck added or deleted meanwhile could not take it then. */
    void globalFocusChanged (juce::Component* focusedComponent) override;
    juce::CriticalSection renderLock; // the audio thread only tries it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainAudioAppComponent)
};
} // namespace Quorvin
