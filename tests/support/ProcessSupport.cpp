#include "support/TestSupport.h"

#include "app/AudioPlayerAppApplication.h"
#include "app/ProductConstants.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace QuorvinTest
{
void isolateUserFolders()
{
    char pattern[] = "/tmp/quorvin-test-home-XXXXXX";

    if (const char* home = mkdtemp (pattern))
    {
        const std::string base (home);
        const auto runtime = base + "/run";
        mkdir (runtime.c_str(), 0700);
        setenv ("HOME", home, 1);
        setenv ("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (base + "/.config").c_str(), 1);
    }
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
