#pragma once

#include "support/TestSupport.h"

#include <optional>
#include <sys/types.h>

namespace QuorvinTest
{
/** The real program in a process of its own, with a home, config and runtime folder of its own
    (so its instance lock, channel and saved state are its alone). Killed when this object goes. */
class AppProcess
{
public:
    AppProcess();
    ~AppProcess();

    /** Starts the program with the given arguments; false when it could not be started. */
    bool start (const juce::StringArray& arguments = {});

    /** Waits until the program listens for later starts, which it does once its window is up. */
    bool waitUntilRunning (int timeoutMilliseconds);

    /** Starts the program again with the same folders and waits for that start to end;
        its wait status, or nothing when it did not end in time (it is then killed). */
    std::optional<int> startAgain (const juce::StringArray& arguments, int timeoutMilliseconds);

    /** Starts the program again with the same folders, without waiting: the new process. */
    pid_t launch (const juce::StringArray& arguments) const;

    bool sendSignal (int signal);

    /** The wait status once the program has ended, or nothing when it did not end in time. */
    std::optional<int> waitForEnd (int timeoutMilliseconds);

    pid_t getPid() const noexcept { return pid; }
    const juce::File& getHome() const noexcept { return home.get(); }
    juce::File getRuntimeFolder() const { return home.get().getChildFile ("run"); }
    juce::File getDataFolder() const { return home.get().getChildFile (".config/Quorvin"); }

private:
    TemporaryFolder home;
    pid_t pid = -1;
};

/** The number of threads a process runs: one until the framework starts its own. */
int threadsOf (pid_t process);

/** Waits for a child process with a deadline: its wait status, or nothing (it is then killed). */
std::optional<int> waitForChild (pid_t child, int timeoutMilliseconds);
} // namespace QuorvinTest
