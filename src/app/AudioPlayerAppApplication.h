#pragma once

#include "app/MainAudioAppComponent.h"
#include "ui/BelmaroLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The application object: single instance, one main window. */
class AudioPlayerAppApplication final : public juce::JUCEApplication
{
public:
    AudioPlayerAppApplication() = default;
    ~AudioPlayerAppApplication() override;

    const juce::String getApplicationName() override { return "Quorvin"; }
    const juce::String getApplicationVersion() override { return "1.2.0"; }
    /** Our own per-user lock decides where the platform layer provides one. */
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    class MainWindow final : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);
        ~MainWindow() override;

        void closeButtonPressed() override;
        void activeWindowStatusChanged() override;
        void minimisationStateChanged (bool isNowMinimised) override;
        void visibilityChanged() override;

        Quorvin::MainAudioAppComponent* getHost() const noexcept { return host.get(); }

    private:
        std::unique_ptr<Quorvin::MainAudioAppComponent> host;
        juce::ComponentBoundsConstrainer constrainer;
        Quorvin::BelmaroLookAndFeel lookAndFeel;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    MainWindow* getMainWindow() const noexcept { return mainWindow.get(); }

private:
    std::unique_ptr<MainWindow> mainWindow;
};

/** The factory the entry point registers. */
juce::JUCEApplicationBase* createApplicationInstance();

namespace Quorvin
{
/** The main window, set once it is built; null while it is being constructed. */
extern AudioPlayerAppApplication::MainWindow* mainWindowInstance;

/** The crash handler: appends the back trace of the crashing thread to the crash log. */
void logCrashBacktrace (void*);

/** Sets `crashLogFile` and installs `logCrashBacktrace` for it; where the platform allows, the
    log is opened now and written from the crash with what is safe in a signal handler. */
void installCrashLog (const juce::File& logFile);

/** The framework's way, where the platform offers no other: appends a crash report to `logFile`,
    trimmed first to its last 131072 bytes; the header goes to disk before `backtrace` is called. */
void writeCrashLog (const juce::File& logFile, const std::function<juce::String()>& backtrace);
} // namespace Quorvin
