/*
 * Runs the program's life cycle: it builds the main window around the audio host, passes command
 * lines on to the current deck and takes everything down on quit. A command line comes from two
 * sides, the program's own start and a later instance over the single-instance channel, and both
 * end in the host's openCommandLineFiles. The window sets the data folder before it creates the
 * host, which reads the saved session there, and then applies the saved scale and position.
 * Listening for other instances begins after the window is built and ends before it is destroyed.
 */
#include "app/AudioPlayerAppApplication.h"

#include "app/ProductConstants.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"
#include "platform/WindowStacking.h"
#include "ui/DesktopWindowComponent.h"

namespace Quorvin
{
AudioPlayerAppApplication::MainWindow* mainWindowInstance = nullptr;
} // namespace Quorvin

AudioPlayerAppApplication::~AudioPlayerAppApplication()
{
    mainWindow.reset();
}

bool AudioPlayerAppApplication::moreThanOneInstanceAllowed()
{
    return Quorvin::SingleInstance::providesHandOver();
}

void AudioPlayerAppApplication::initialise (const juce::String&)
{
    // The framework's own text quotes only paths with spaces; ours quotes every path.
    const auto commandLine = Quorvin::SingleInstance::buildCommandLineText (getCommandLineParameterArray());

    // Taken before the window is built: a request that comes while it is being built waits for the loop.
    Quorvin::QuitSignals::handle ([this]
    {
        // A quit signal can be handled while there is no window or host, and so no playback to
        // stop; the application then quits directly instead of through requestQuit.
        if (mainWindow != nullptr && mainWindow->getHost() != nullptr)
            mainWindow->getHost()->requestQuit();
        else
            quit();
    });

    mainWindow = std::make_unique<MainWindow> (getApplicationName());
    Quorvin::mainWindowInstance = mainWindow.get();

    Quorvin::SingleInstance::startListening ([] (const juce::String& text)
    {
        if (auto* app = dynamic_cast<AudioPlayerAppApplication*> (juce::JUCEApplicationBase::getInstance()))
            app->anotherInstanceStarted (text);
    });

    if (commandLine.isNotEmpty() && mainWindow->getHost() != nullptr)
        mainWindow->getHost()->openCommandLineFiles (commandLine);
}

void AudioPlayerAppApplication::shutdown()
{
    Quorvin::SingleInstance::stopListening();
    // Destroying the window destroys the host, whose destructor writes the session to disk, so
    // this is the step that saves the session on a normal quit.
    mainWindow.reset();
    Quorvin::QuitSignals::stopHandling();
}

void AudioPlayerAppApplication::systemRequestedQuit()
{
    quit();
}

void AudioPlayerAppApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    if (commandLine.isNotEmpty() && mainWindow != nullptr && mainWindow->getHost() != nullptr)
        mainWindow->getHost()->openCommandLineFiles (commandLine);
}

//==============================================================================
AudioPlayerAppApplication::MainWindow::MainWindow (const juce::String& name)
    : juce::DocumentWindow (name, juce::Colour (0xff282a28), juce::DocumentWindow::allButtons, true)
{
    lookAndFeel.setDefaultColours();

    Quorvin::applicationDataFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                         .getChildFile ("Quorvin");
    const auto crashLog = Quorvin::applicationDataFolder.getChildFile (Quorvin::crashLogFileName);

    if (! crashLog.existsAsFile())
        crashLog.create(); // a failure leaves the program without a crash log

    Quorvin::installCrashLog (crashLog);
    Quorvin::desktopWindowsAnchor = this;

    setLookAndFeel (&lookAndFeel);
    setUsingNativeTitleBar (false);
    setDropShadowEnabled (false);

    host = std::make_unique<Quorvin::MainAudioAppComponent> (this);

    const float scale = host->getDisplayScale();

    // A scale outside 0.5 to 2 is passed over: 3 leaves the desktop's factor as it was. The factor
    // is set before the bounds are restored, because window bounds are in scaled units.
    if (scale != 1.0f && scale >= 0.5f && scale <= 2.0f)
        juce::Desktop::getInstance().setGlobalScaleFactor (scale);

    setContentNonOwned (host.get(), true);
    setOpaque (true);
    setResizable (true, false);
    setTitleBarHeight (0);

    constrainer.setMinimumSize (850, 720);
    // The huge first amount lets no part of the window go above the top of the screen; the zeros
    // set no such limit for the other three sides.
    constrainer.setMinimumOnscreenAmounts (0xffffff, 0, 0, 0);
    setConstrainer (&constrainer);

    const auto windowState = Quorvin::MainAudioAppComponent::fitWindowStateToDisplay (host->getWindowState(), 850, 720);

    if (windowState.isEmpty() || ! restoreWindowStateFromString (windowState))
        centreWithSize (850, 720);

    setVisible (true);
}

AudioPlayerAppApplication::MainWindow::~MainWindow()
{
    if (Quorvin::desktopWindowsAnchor == this)
        Quorvin::desktopWindowsAnchor = nullptr;

    // The content link does not own the host, so the window lets go of it before it is deleted.
    // Left to the members' own destruction, the host would outlive lookAndFeel and constrainer,
    // which are declared after it.
    setLookAndFeel (nullptr);
    clearContentComponent();
    host.reset();
    setConstrainer (nullptr);
}

void AudioPlayerAppApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void AudioPlayerAppApplication::MainWindow::activeWindowStatusChanged()
{
    if (isActiveWindow())
        for (auto* window : Quorvin::openDesktopWindows)
            if (window->isVisible())
                Quorvin::WindowStacking::placeBehind (*window, *this);

    juce::DocumentWindow::activeWindowStatusChanged();
}

void AudioPlayerAppApplication::MainWindow::minimisationStateChanged (bool isNowMinimised)
{
    if (! isNowMinimised)
        Quorvin::restoreDesktopWindows();
}

void AudioPlayerAppApplication::MainWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();

    if (host != nullptr)
        host->focusCurrentDeck();
}

juce::JUCEApplicationBase* createApplicationInstance()
{
    return new AudioPlayerAppApplication();
}
