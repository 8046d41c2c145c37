#include "platform/SingleInstance.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quorvin;

TEST (SingleInstance, CommandLineTextQuotesEveryPath)
{
    EXPECT_EQ (SingleInstance::buildCommandLineText ({ "/a/b.wav" }), "\"/a/b.wav\"");
    EXPECT_EQ (SingleInstance::buildCommandLineText ({ "/a/my song.wav", "/b/c.flac" }), "\"/a/my song.wav\" \"/b/c.flac\"");
    EXPECT_EQ (SingleInstance::buildCommandLineText ({}), "");
}

TEST (SingleInstance, BytesThatAreNotUtf8BecomeValidText)
{
    // Arguments as the system hands them over: file names in other encodings, and an overlong
    // zero, which the framework's strings would count as ending the text and then copy whole.
    const char* argv[] = { "quorvin", "/music/caf\xe9 \xe0.wav", "/music/\xc0\x80\xe0\x80\x80tail.wav", "/music/ok.wav" };
    const auto arguments = SingleInstance::argumentsOf (4, argv);
    ASSERT_EQ (arguments.size(), 4);
    EXPECT_EQ (arguments[3], "/music/ok.wav");
    EXPECT_EQ (arguments[1], juce::String (juce::CharPointer_UTF8 ("/music/caf\xc3\xa9 \xc3\xa0.wav"))) << "read as Windows-1252";

    for (const auto& argument : arguments)
        EXPECT_TRUE (QuorvinTest::holdsValidUtf8 (argument)) << argument;

    // The same bytes as a second start sends them.
    int ends[2];
    ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const std::string payload = "\"/caf\xe9 \xc0\x80\xe0\x41\"";
    const std::string message = std::string (1, (char) payload.size()) + std::string (3, '\0') + payload;
    ASSERT_EQ (send (ends[0], message.data(), message.size(), 0), (ssize_t) message.size());

    juce::String received;
    EXPECT_TRUE (SingleInstance::receiveMessage (ends[1], received));
    EXPECT_TRUE (QuorvinTest::holdsValidUtf8 (received));
    close (ends[0]);
    close (ends[1]);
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
