/*
 * Covers the crash log from two sides. One test starts this binary again as a child, waits for its
 * "ready" line on a pipe, sends SIGSEGV and reads the log the child left behind. The other calls
 * the log writer directly on a file that is too long. The child's wait status travels back through
 * `crashChild`, with -1 standing for a child that never got ready.
 */
#include "app/AudioPlayerAppApplication.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Starts this test binary in its crash-child role, waits until it is ready, and sends it SIGSEGV.
int crashChild (const juce::File& log)
{
    int pipeFds[2];

    if (pipe (pipeFds) != 0)
        return -1;

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const pid_t pid = fork();

    if (pid == 0)
    {
        dup2 (pipeFds[1], STDOUT_FILENO);
        close (pipeFds[0]);
        // AddressSanitizer would otherwise put its own SIGSEGV handler in place, and its report
        // would replace the crash log under test.
        setenv ("ASAN_OPTIONS", "handle_segv=0:detect_leaks=0", 1);
        execl (self.toRawUTF8(), self.toRawUTF8(), "--crash-child", log.getFullPathName().toRawUTF8(), (char*) nullptr);
        // Reached only when `execl` fails. `_exit` skips the exit handlers and stdio buffers
        // copied from the parent, and the closed pipe then ends the parent's read loop.
        _exit (127);
    }

    // The parent must give up its own write end: while it is open, `read` could never report end
    // of file for a child that died early.
    close (pipeFds[1]);

    // Other start-up output may come first: wait for the line that says the handler is in.
    std::string seen;
    char c = 0;

    while (seen.find ("ready\n") == std::string::npos)
    {
        const auto got = read (pipeFds[0], &c, 1);

        if (got == 1)
            seen += c;
        else if (! (got < 0 && errno == EINTR))
            break;
    }

    if (seen.find ("ready\n") == std::string::npos)
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        close (pipeFds[0]);
        return -1;
    }

    // The pipe stays open until the child has ended: a later write of its own must not meet SIGPIPE.
    kill (pid, SIGSEGV);
    int status = 0;
    waitpid (pid, &status, 0);
    close (pipeFds[0]);
    return status;
}
} // namespace

TEST (CrashLog, SignalLeavesHeaderBlockAndTrace)
{
    QuorvinTest::TemporaryFolder folder;
    const auto log = folder.get().getChildFile ("CrashLog.log");

    const int status = crashChild (log);
    ASSERT_TRUE (WIFSIGNALED (status)) << status;
    // An unhandled SIGSEGV would be reported here as SIGSEGV itself.
    EXPECT_EQ (WTERMSIG (status), SIGKILL) << "the handler ran and the process then ended";

    const auto text = log.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("\r\n**********************************************************\r\nCrash stack back trace:\r\nLog started: ")) << text;
    EXPECT_TRUE (text.contains ("logCrashBacktrace")) << "the trace names functions: " << text;
}

TEST (CrashLog, LongLogIsCutToItsLast131072BytesFirst)
{
    QuorvinTest::TemporaryFolder folder;
    const auto log = folder.get().getChildFile ("CrashLog.log");

    juce::String old;
    old.preallocateBytes (200000);

    // Nine digits for each of 20000 numbers make 180000 one-byte characters. The numbers differ,
    // so a cut at the wrong offset shows.
    for (int i = 0; i < 20000; ++i)
        old << juce::String (i).paddedLeft ('0', 9);

    ASSERT_TRUE (log.replaceWithText (old, false, false, nullptr));
    ASSERT_EQ (log.getSize(), 180000);

    Quorvin::writeCrashLog (log, [] { return juce::String ("trace line"); });

    const auto text = log.loadFileAsString();
    // 180000 - 131072 = 48928 characters go, so the cut falls inside number 5436, not between two
    // numbers.
    const auto kept = old.substring (old.length() - 131072);
    EXPECT_TRUE (text.startsWith (kept));
    EXPECT_TRUE (text.fromFirstOccurrenceOf (kept, false, false).contains ("Crash stack back trace:"));
    EXPECT_TRUE (text.endsWith ("trace line\r\n"));
}
