/*
 * Runs the real program as a child process whose home, runtime and config folders lie in one
 * temporary home, and reaps it by polling against a deadline. The object keeps the pid from
 * start(), which signals, waitForEnd() and the destructor act on. Later launches share the folders
 * but leave that pid alone, so a pid from launch() is its caller's to end and reap.
 */
#include "support/AppProcess.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace QuorvinTest
{
std::optional<int> waitForChild (pid_t child, int timeoutMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    int status = 0;

    // With WNOHANG the call gives 0 while the child runs, hence the polling: waitpid has no
    // timeout of its own.
    while (waitpid (child, &status, WNOHANG) != child)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
        {
            kill (child, SIGKILL);
            // SIGKILL ends even a stopped child, so this blocking wait returns and leaves no
            // zombie.
            waitpid (child, nullptr, 0);
            return std::nullopt;
        }

        juce::Thread::sleep (10);
    }

    return status;
}

int threadsOf (pid_t process)
{
    return juce::File ("/proc/" + juce::String ((int) process) + "/task").getNumberOfChildFiles (juce::File::findDirectories);
}

AppProcess::AppProcess()
{
    getRuntimeFolder().createDirectory();
    chmod (getRuntimeFolder().getFullPathName().toRawUTF8(), 0700);
}

AppProcess::~AppProcess()
{
    // A pid of -1 must not reach kill, which would signal every process the user may signal.
    if (pid > 0)
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }
}

pid_t AppProcess::launch (const juce::StringArray& arguments) const
{
    std::vector<std::string> texts { QUORVIN_APP_BINARY };

    for (const auto& argument : arguments)
        texts.push_back (argument.toStdString());

    std::vector<char*> argv;

    // The pointers lead into `texts`, so they are taken only once it has stopped growing.
    for (auto& text : texts)
        argv.push_back (text.data());

    argv.push_back (nullptr);

    // Built before the fork: in the child, a lock held by another of the parent's threads would
    // stay locked.
    const auto homePath = home.get().getFullPathName().toStdString();
    const auto runtimePath = getRuntimeFolder().getFullPathName().toStdString();
    const auto configPath = home.get().getChildFile (".config").getFullPathName().toStdString();
    const pid_t child = fork();

    if (child == 0)
    {
        setenv ("HOME", homePath.c_str(), 1);
        setenv ("XDG_RUNTIME_DIR", runtimePath.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", configPath.c_str(), 1);
        execv (argv[0], argv.data());
        _exit (127);
    }

    return child;
}

bool AppProcess::start (const juce::StringArray& arguments)
{
    pid = launch (arguments);
    return pid > 0;
}

bool AppProcess::waitUntilRunning (int timeoutMilliseconds)
{
    const auto socket = getRuntimeFolder().getChildFile ("quorvin/instance.sock");
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (! socket.exists())
    {
        // The pid is tested first, as waitpid (-1) would reap any child.
        if (pid <= 0 || waitpid (pid, nullptr, WNOHANG) == pid || juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (20);
    }

    return true;
}

std::optional<int> AppProcess::startAgain (const juce::StringArray& arguments, int timeoutMilliseconds)
{
    const pid_t child = launch (arguments);
    return child > 0 ? waitForChild (child, timeoutMilliseconds) : std::nullopt;
}

bool AppProcess::sendSignal (int signal)
{
    return pid > 0 && kill (pid, signal) == 0;
}

std::optional<int> AppProcess::waitForEnd (int timeoutMilliseconds)
{
    if (pid <= 0)
        return std::nullopt;

    const auto status = waitForChild (pid, timeoutMilliseconds);
    pid = -1; // ended, or killed by the wait
    return status;
}
} // namespace QuorvinTest
