#include "platform/SingleInstance.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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
