#include "app/AudioPlayerAppApplication.h"
#include "platform/CrashReport.h"
#include "support/AppProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Starts this test binary in its crash-child role, waits until it is ready, and sends it SIGSEGV;
// or, given a way (see runCrashChild), lets it crash by itself. The wait status, or -2 when the
// child still ran 10 s later (it is then killed).
int crashChild (const juce::File& log, const char* way = nullptr)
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
        setenv ("ASAN_OPTIONS", "handle_segv=0:detect_leaks=0", 1);
        execl (self.toRawUTF8(), self.toRawUTF8(), "--crash-child", log.getFullPathName().toRawUTF8(),
               way, (char*) nullptr);
        _exit (127);
    }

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
    if (way == nullptr)
        kill (pid, SIGSEGV);

    const auto status = QuorvinTest::waitForChild (pid, 10000);
    close (pipeFds[0]);
    return status.value_or (-2);
}
} // namespace

TEST (CrashLog, SignalLeavesHeaderBlockAndTrace)
{
    QuorvinTest::TemporaryFolder folder;
    const auto log = folder.get().getChildFile ("CrashLog.log");

    const int status = crashChild (log);
    ASSERT_TRUE (WIFSIGNALED (status)) << status;
    EXPECT_EQ (WTERMSIG (status), SIGSEGV) << "the handler ran and the process then ended by the signal";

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

    for (int i = 0; i < 20000; ++i)
        old << juce::String (i).paddedLeft ('0', 9);

    ASSERT_TRUE (log.replaceWithText (old, false, false, nullptr));
    ASSERT_EQ (log.getSize(), 180000);

    // What the crash handler writes, here outside a crash.
    ASSERT_TRUE (Quorvin::CrashReport::openLog (log));
    const auto before = juce::Time::getCurrentTime().toString (true, true);
    EXPECT_TRUE (Quorvin::CrashReport::appendReport ("Crash stack back trace:", 131072));
    const auto after = juce::Time::getCurrentTime().toString (true, true);
    Quorvin::CrashReport::closeLog();

    const auto text = log.loadFileAsString();
    const auto kept = old.substring (old.length() - 131072);
    ASSERT_TRUE (text.startsWith (kept));

    // The framework's file-logger layout and date-and-time text.
    const auto report = text.substring (kept.length());
    const auto header = "\r\n" + juce::String::repeatedString ("*", 58) + "\r\nCrash stack back trace:\r\nLog started: ";
    EXPECT_TRUE (report.startsWith (header + before + "\r\n\r\n") || report.startsWith (header + after + "\r\n\r\n"))
        << report.substring (0, 200) << " not at " << before;

    // One frame a line, CR LF ended, this test's own function among them.
    const auto trace = report.fromFirstOccurrenceOf ("\r\n\r\n", false, false);
    EXPECT_TRUE (trace.endsWith ("\r\n\r\n"));
    EXPECT_TRUE (trace.contains ("CrashReport")) << trace;
    EXPECT_FALSE (trace.replace ("\r\n", "").containsChar ('\n')) << "a line ended in LF alone";
    EXPECT_GE (juce::StringArray::fromLines (trace.trimEnd()).size(), 3);
}

// Every crash leaves its block and trace, and ends the program: the real program crashed from
// outside, and a thread that crashes while it holds the allocator's lock (where a handler that
// allocates waits for ever for a lock its own thread holds).
TEST (CrashLog, EveryCrashIsLoggedAndEndsTheProgram)
{
    const auto count = [] (const juce::File& log, const juce::String& what)
    {
        const auto text = log.loadFileAsString();
        int found = 0;

        for (int at = text.indexOf (what); at >= 0; at = text.indexOf (at + 1, what))
            ++found;

        return found;
    };
    const juce::String block ("Crash stack back trace:\r\nLog started: ");

    constexpr int programRuns = 6, allocatingRuns = 24;
    int hung = 0, unlogged = 0;

    for (int run = 0; run < programRuns; ++run)
    {
        QuorvinTest::AppProcess app;
        ASSERT_TRUE (app.start());
        ASSERT_TRUE (app.waitUntilRunning (20000));
        app.sendSignal (SIGSEGV);
        const auto status = app.waitForEnd (10000);
        hung += status.has_value() ? 0 : 1;
        unlogged += count (app.getDataFolder().getChildFile ("CrashLog.log"), block) == 1 ? 0 : 1;
        EXPECT_TRUE (! status.has_value() || WIFSIGNALED (*status)) << "run " << run << ": " << *status;
    }

    EXPECT_EQ (hung, 0) << "runs of the program still running 10 s after SIGSEGV, of " << programRuns;
    EXPECT_EQ (unlogged, 0) << "runs of the program without one crash block in the log, of " << programRuns;

    QuorvinTest::TemporaryFolder folder;
    const auto log = folder.get().getChildFile ("CrashLog.log");
    hung = 0;
    int logged = 0;

    for (int run = 0; run < allocatingRuns; ++run)
    {
        const int status = crashChild (log, "--while-allocating");
        hung += status == -2 ? 1 : 0;
        EXPECT_NE (status, -1) << "run " << run << ": the child did not start";
        logged = count (log, block);
    }

    EXPECT_EQ (hung, 0) << "crashes while allocating that hung, of " << allocatingRuns;
    EXPECT_EQ (logged, allocatingRuns) << "crash blocks in the log";
    EXPECT_EQ (count (log, "logCrashBacktrace"), logged) << "every report holds its trace";
}

// The report of a crash is whole however the program crashes: a second thread that crashes
// while the first crash is reported does not end the program under it, and a thread that ran
// out of stack still has room for its handler.
TEST (CrashLog, ReportIsWholeWhenAnotherThreadCrashesOrTheStackRanOut)
{
    for (const char* way : { "--two-threads", "--overflow" })
    {
        SCOPED_TRACE (way);
        QuorvinTest::TemporaryFolder folder;
        const auto log = folder.get().getChildFile ("CrashLog.log");

        const int status = crashChild (log, way);
        ASSERT_TRUE (WIFSIGNALED (status)) << status;
        EXPECT_EQ (WTERMSIG (status), SIGSEGV);

        const auto text = log.loadFileAsString();
        EXPECT_TRUE (text.startsWith ("\r\n**********************************************************\r\nCrash stack back trace:\r\nLog started: ")) << text;
        EXPECT_TRUE (text.endsWith ("\r\n\r\n")) << "the trace ends the report: " << text;
        EXPECT_GE (juce::StringArray::fromLines (text.fromFirstOccurrenceOf ("\r\n\r\n", false, false).trimEnd()).size(), 3) << text;
    }
}
