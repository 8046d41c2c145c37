#include "support/TestSupport.h"

#include "app/AudioPlayerAppApplication.h"
#include "app/ProductConstants.h"
#include "platform/CrashReport.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <thread>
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
    Quorvin::CrashReport::closeLog();

    // A main window saves the program's state into the (private) home: the next one starts fresh.
    if (isolatedHome != juce::File())
        isolatedHome.getChildFile (".config").deleteRecursively();
}

namespace
{
pthread_t secondCrasher {};

// The first crash's report: it sets the second thread crashing, then takes its time.
void slowReport (int)
{
    pthread_kill (secondCrasher, SIGSEGV);
    const timespec pause { 0, 300 * 1000 * 1000 };
    nanosleep (&pause, nullptr);
    Quorvin::CrashReport::appendReport ("Crash stack back trace:", 131072);
}

// Frames that cannot be folded into a loop: each holds a buffer the next one reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
int recurse (volatile char* previous)
{
    volatile char frame[512];
    frame[0] = previous != nullptr ? previous[0] : 1;
    return recurse (frame) + frame[0];
}
#pragma GCC diagnostic pop
} // namespace

int runCrashChild (const char* logPath, const std::string& way)
{
    const auto log = juce::File (juce::CharPointer_UTF8 (logPath));

    if (way == "--two-threads")
    {
        Quorvin::CrashReport::openLog (log);
        Quorvin::CrashReport::installHandler (slowReport);
    }
    else
    {
        Quorvin::installCrashLog (log);
    }

    // Ready: the parent waits for this line, then sends the signal (or leaves the crash to us).
    std::printf ("ready\n");
    std::fflush (stdout);

    if (way == "--while-allocating")
    {
        // Blocks too large for the per-thread cache: each goes through the allocator's locks,
        // so the signal most often lands while this thread holds one.
        std::thread allocator ([]
        {
            for (unsigned i = 0;; ++i)
            {
                void* volatile block = std::malloc (2048 + (i % 64) * 512);
                std::free (block);
            }
        });

        std::srand ((unsigned) getpid());
        std::this_thread::sleep_for (std::chrono::microseconds (1000 + std::rand() % 20000));
        pthread_kill (allocator.native_handle(), SIGSEGV);
        allocator.join();
        return 3; // the crash did not end the process
    }

    if (way == "--two-threads")
    {
        std::thread idle ([] { for (;;) std::this_thread::sleep_for (std::chrono::seconds (1)); });
        secondCrasher = idle.native_handle();
        raise (SIGSEGV);
        idle.join();
        return 3;
    }

    if (way == "--overflow")
        return recurse (nullptr) == 0 ? 3 : 4;

    for (int i = 0; i < 200; ++i)
        juce::Thread::sleep (50);

    return 3; // not killed in time
}
} // namespace QuorvinTest
