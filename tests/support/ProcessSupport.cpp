#include "support/TestSupport.h"

#include "app/AudioPlayerAppApplication.h"
#include "app/ProductConstants.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace QuorvinTest
{
namespace
{
juce::File isolatedHome;
} // namespace

void isolateUserFolders()
{
    char pattern[] = "/tmp/quorvin-test-home-XXXXXX";

    if (const char* home = mkdtemp (pattern))
    {
        const std::string base (home);
        isolatedHome = juce::File (juce::CharPointer_UTF8 (home));
        const auto runtime = base + "/run";
        mkdir (runtime.c_str(), 0700);
        setenv ("HOME", home, 1);
        setenv ("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (base + "/.config").c_str(), 1);
    }
}

void restoreProcessState()
{
    // A message box a test left open is modal: it would take the next test's clicks and keys.
    if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating(); modal != nullptr && modal->getNumModalComponents() > 0)
    {
        modal->cancelAllModalComponents();
        pumpMessages (20);
    }

    NullAudioIODevice::setBlockObserver ({});
    NullAudioIODevice::stalled.store (false);
    Quorvin::applicationDataFolder = juce::File();
    Quorvin::crashLogFile = juce::File();

    // A main window saves the program's state into the (private) home: the next one starts fresh.
    if (isolatedHome != juce::File())
        isolatedHome.getChildFile (".config").deleteRecursively();
}

int runCrashChild (const char* logPath)
{
    Quorvin::crashLogFile = juce::File (juce::CharPointer_UTF8 (logPath));
    juce::SystemStats::setApplicationCrashHandler (Quorvin::logCrashBacktrace);

    // Ready: the parent waits for this line, then sends the signal.
    std::printf ("ready\n");
    std::fflush (stdout);

    for (int i = 0; i < 200; ++i)
        juce::Thread::sleep (50);

    return 3; // not killed in time
}
} // namespace QuorvinTest
