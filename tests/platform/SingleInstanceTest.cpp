#include "platform/SingleInstance.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Quorvin;

TEST (SingleInstance, CommandLineTextQuotesEveryPath)
{
    EXPECT_EQ (SingleInstance::buildCommandLineText ({ "/a/b.wav" }), "\"/a/b.wav\"");
    EXPECT_EQ (SingleInstance::buildCommandLineText ({ "/a/my song.wav", "/b/c.flac" }), "\"/a/my song.wav\" \"/b/c.flac\"");
    EXPECT_EQ (SingleInstance::buildCommandLineText ({}), "");
}

TEST (SingleInstance, ChannelFolderIsPrivateToTheUser)
{
    const auto folder = SingleInstance::channelFolder();
    ASSERT_TRUE (folder.isDirectory());

    struct stat info {};
    ASSERT_EQ (stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_EQ (info.st_uid, getuid());
}

TEST (SingleInstance, SecondStartHandsItsPathsToTheRunningInstanceAndEnds)
{
    // This process is the running instance.
    ASSERT_FALSE (SingleInstance::handOverToRunningInstance ({}));

    juce::StringArray received;
    SingleInstance::startListening ([&] (const juce::String& text) { received.add (text); });

    QuorvinTest::TemporaryFolder folder;
    const auto first = folder.get().getChildFile ("my song.wav").getFullPathName();
    const auto second = folder.get().getChildFile ("other.wav").getFullPathName();

    // The real program, started a second time with two paths.
    juce::ChildProcess secondStart;
    ASSERT_TRUE (secondStart.start (juce::StringArray { QUORVIN_APP_BINARY, first, second }));
    ASSERT_TRUE (secondStart.waitForProcessToFinish (10000));
    EXPECT_EQ (secondStart.getExitCode(), 0u);

    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return received.size() == 1; }, 5000));
    EXPECT_EQ (received[0], "\"" + first + "\" \"" + second + "\"");

    SingleInstance::stopListening();
}

TEST (SingleInstance, OversizedMessagesAreRefused)
{
    ASSERT_FALSE (SingleInstance::handOverToRunningInstance ({}));

    juce::StringArray received;
    SingleInstance::startListening ([&] (const juce::String& text) { received.add (text); });

    juce::ChildProcess secondStart;
    const juce::String huge = "/" + juce::String::repeatedString ("x", (int) SingleInstance::maxMessageBytes);
    // The sender itself refuses to send it, and the receiver would drop it.
    ASSERT_TRUE (secondStart.start (juce::StringArray { QUORVIN_APP_BINARY, huge }));
    ASSERT_TRUE (secondStart.waitForProcessToFinish (20000));
    QuorvinTest::pumpMessages (300);
    EXPECT_TRUE (received.isEmpty());

    SingleInstance::stopListening();
}

// The same user with another runtime folder and home: our own lock there is free, so this start
// runs as an instance of its own, whatever other locks of the machine are held.
TEST (SingleInstance, StartWithAnotherRuntimeFolderOpensItsOwnWindow)
{
    ASSERT_FALSE (SingleInstance::handOverToRunningInstance ({}));
    // What a running instance of another session may hold machine-wide.
    juce::InterProcessLock machineLock ("juceAppLock_Quorvin");
    ASSERT_TRUE (machineLock.enter (0));

    QuorvinTest::TemporaryFolder home;
    const auto runtime = home.get().getChildFile ("run");
    ASSERT_TRUE (runtime.createDirectory());
    ASSERT_EQ (chmod (runtime.getFullPathName().toRawUTF8(), 0700), 0);
    const auto crashLog = home.get().getChildFile (".config/Quorvin/CrashLog.log");

    const pid_t pid = fork();

    if (pid == 0)
    {
        setenv ("HOME", home.get().getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", home.get().getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        execl (QUORVIN_APP_BINARY, QUORVIN_APP_BINARY, (char*) nullptr);
        _exit (127);
    }

    ASSERT_GT (pid, 0);
    int status = 0;
    bool ended = false;

    // Its main window is built (it creates its crash log then) and it keeps running.
    for (int i = 0; i < 100 && ! ended && ! crashLog.existsAsFile(); ++i)
    {
        ended = waitpid (pid, &status, WNOHANG) == pid;
        juce::Thread::sleep (50);
    }

    juce::Thread::sleep (500);
    ended = ended || waitpid (pid, &status, WNOHANG) == pid;

    if (! ended)
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }

    EXPECT_FALSE (ended) << "ended with status " << status;
    EXPECT_TRUE (crashLog.existsAsFile()) << "its main window was built";
}
