#include "app/PreviousStateFile.h"
#include "app/ProductConstants.h"
#include "platform/SingleInstance.h"
#include "support/AppProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Quorvin;

namespace
{
// The instance lock is the process's for its life: taken once, by whichever test comes first.
bool becomeTheRunningInstance()
{
    static const bool first = ! SingleInstance::handOverToRunningInstance ({});
    return first;
}

std::string channelSocketPath()
{
    return SingleInstance::channelFolder().getChildFile ("instance.sock").getFullPathName().toStdString();
}

sockaddr_un channelAddress()
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto path = channelSocketPath();
    std::memcpy (address.sun_path, path.c_str(), std::min (path.size() + 1, sizeof (address.sun_path) - 1));
    return address;
}

/** Writes a message to the channel as a second start would, its header giving the payload's
    true size; returns whether the receiver acknowledged it. */
bool sendRaw (const std::string& payload)
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    auto address = channelAddress();

    if (fd < 0 || ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        if (fd >= 0)
            ::close (fd);

        return false;
    }

    timeval timeout { 5, 0 };
    setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

    const auto size = (uint32_t) payload.size();
    const uint8_t header[4] = { (uint8_t) size, (uint8_t) (size >> 8), (uint8_t) (size >> 16), (uint8_t) (size >> 24) };
    std::string bytes (reinterpret_cast<const char*> (header), sizeof (header));
    bytes += payload;

    // A receiver that refuses closes early: the rest of the write may fail, which is fine.
    for (size_t sent = 0; sent < bytes.size();)
    {
        const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);

        if (n <= 0)
            break;

        sent += (size_t) n;
    }

    char ack = 0;
    const bool acknowledged = ::recv (fd, &ack, 1, 0) == 1 && ack == 1;
    ::close (fd);
    return acknowledged;
}
} // namespace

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

    // A name's first bytes are the name's: none is taken for a byte-order mark and dropped, nor
    // makes the rest UTF-16.
    const char* marked[] = { "quorvin", "\xef\xbb\xbfsong.wav", "\xff\xfesong.wav", "\xef\xbb\xbf'song.wav" };
    juce::StringArray asNamed;
    asNamed.add ("quorvin");

    for (const char* name : { "\xef\xbb\xbfsong.wav", "\xc3\xbf\xc3\xbesong.wav", "\xef\xbb\xbf'song.wav" })
        asNamed.add (juce::String (juce::CharPointer_UTF8 (name)));

    EXPECT_EQ (SingleInstance::argumentsOf (4, marked).joinIntoString ("|"), asNamed.joinIntoString ("|"));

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
    ASSERT_TRUE (becomeTheRunningInstance());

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
    ASSERT_TRUE (becomeTheRunningInstance());
    const size_t limit = SingleInstance::maxMessageBytes;

    // The sender: a command line over the limit never reaches the channel, and the start goes on
    // with a window of its own, so that its files are not lost. A stand-in listener sees whether
    // it connects at all.
    {
        const auto path = channelSocketPath();
        ::unlink (path.c_str());
        const int server = ::socket (AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE (server, 0);
        auto address = channelAddress();
        ASSERT_EQ (::bind (server, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
        ASSERT_EQ (::listen (server, 4), 0);

        std::atomic<bool> senderDone { false }, handedOver { false };
        std::thread sender ([&]
        {
            handedOver.store (SingleInstance::handOverToRunningInstance ("/" + juce::String::repeatedString ("x", (int) limit)));
            senderDone.store (true);
        });

        pollfd p { server, POLLIN, 0 };
        const bool connected = ::poll (&p, 1, 1000) > 0;

        if (connected)
            ::close (::accept (server, nullptr, nullptr));   // lets a sender that did connect end

        sender.join();
        EXPECT_FALSE (connected) << "the oversized command line was sent";
        EXPECT_TRUE (senderDone.load());
        EXPECT_FALSE (handedOver.load()) << "the start ended with its files untaken";
        ::close (server);
        ::unlink (path.c_str());
    }

    // The receiver: a header announcing more than the limit is dropped unread, while a message
    // of exactly the limit is taken.
    juce::StringArray received;
    SingleInstance::startListening ([&] (const juce::String& text) { received.add (text); });

    EXPECT_FALSE (sendRaw (std::string (limit + 1, 'y')));
    QuorvinTest::pumpMessages (300);
    EXPECT_TRUE (received.isEmpty());

    EXPECT_TRUE (sendRaw (std::string (limit, 'z')));
    EXPECT_TRUE (QuorvinTest::pumpUntil ([&] { return received.size() == 1; }, 5000));
    EXPECT_EQ ((size_t) received[0].length(), limit);

    SingleInstance::stopListening();
}

// The same user with another runtime folder and home: our own lock there is free, so this start
// runs as an instance of its own, whatever other locks of the machine are held.
TEST (SingleInstance, StartWithAnotherRuntimeFolderOpensItsOwnWindow)
{
    ASSERT_TRUE (becomeTheRunningInstance());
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

// Hand-overs of 256 bytes and more need every byte of the length right.
TEST (SingleInstance, LongHandOversArriveWhole)
{
    ASSERT_TRUE (becomeTheRunningInstance());
    juce::StringArray received;
    SingleInstance::startListening ([&] (const juce::String& text) { received.add (text); });

    for (const size_t size : { (size_t) 300, (size_t) 70000 })
    {
        SCOPED_TRACE (size);
        const std::string raw (size, 'r');
        const auto sent = "/" + juce::String::repeatedString ("s", (int) size - 1);

        received.clear();
        EXPECT_TRUE (sendRaw (raw)) << "a receiver's length: not acknowledged";
        EXPECT_TRUE (SingleInstance::handOverToRunningInstance (sent));
        ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return received.size() == 2; }, 5000)) << received.size();
        EXPECT_EQ (received[0], juce::String (raw));
        EXPECT_EQ (received[1], sent) << "a sender's length";
    }

    SingleInstance::stopListening();
}

// Same-user clients that send a byte every 1.5 s: each read ends within any per-read limit, but
// the message never does. Their connections are dropped in a few seconds, and a second start that
// connects meanwhile is answered at once, also when there are more of them than the receiver
// reads at a time.
TEST (SingleInstance, TricklingSenderHoldsUpNoOne)
{
    ASSERT_TRUE (becomeTheRunningInstance());
    juce::StringArray received;
    SingleInstance::startListening ([&] (const juce::String& text) { received.add (text); });

    for (const int tricklers : { 1, 12 })
    {
        SCOPED_TRACE (std::to_string (tricklers) + " trickling");
        std::vector<std::atomic<double>> droppedAfter ((size_t) tricklers);
        std::vector<std::thread> threads;

        for (auto& dropped : droppedAfter)
        {
            dropped = -1.0;
            threads.emplace_back ([&dropped]
            {
                const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
                auto address = channelAddress();
                ASSERT_EQ (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
                const auto start = juce::Time::getMillisecondCounterHiRes();
                const uint8_t header[4] = { 10, 0, 0, 0 };
                ::send (fd, header, sizeof (header), MSG_NOSIGNAL);

                for (int i = 0; i < 10; ++i)
                {
                    pollfd p { fd, POLLIN, 0 };

                    if (::poll (&p, 1, 1500) > 0)
                        break; // the receiver closed it

                    if (::send (fd, "t", 1, MSG_NOSIGNAL) != 1)
                        break;
                }

                dropped = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
                ::close (fd);
            });
        }

        juce::Thread::sleep (500);
        std::atomic<double> answeredAfter { -1.0 };
        std::thread secondStart ([&]
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();

            if (sendRaw ("\"/a.wav\""))
                answeredAfter = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        });

        const auto allDropped = [&]
        {
            return std::all_of (droppedAfter.begin(), droppedAfter.end(), [] (const auto& d) { return d.load() >= 0.0; });
        };
        QuorvinTest::pumpUntil ([&] { return allDropped() && answeredAfter.load() >= 0.0; }, 20000);
        secondStart.join();

        for (auto& thread : threads)
            thread.join();

        EXPECT_GE (answeredAfter.load(), 0.0) << "the second start was not answered";
        EXPECT_LT (answeredAfter.load(), 1.0) << "seconds the second start waited";

        for (const auto& dropped : droppedAfter)
            EXPECT_LT (dropped.load(), 6.0) << "seconds a trickling connection was held";

        QuorvinTest::drainPostedMessages();
        EXPECT_EQ (received, juce::StringArray { "\"/a.wav\"" });
        received.clear();
    }

    SingleInstance::stopListening();
}

// A runtime folder the user owns keeps its mode; the program's own folder inside is owner-only,
// and one it finds there that is not (it did not make it) is left as it is and not used.
TEST (SingleInstance, RuntimeFolderKeepsItsMode)
{
    struct Case { mode_t runtimeMode; int ownFolderMode; bool used; };
    const Case cases[] = { { 01777, -1, true }, { 0755, -1, true }, { 0700, 0755, false } };
    const juce::String savedRuntime (getenv ("XDG_RUNTIME_DIR"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "runtime folder " << std::oct << c.runtimeMode);
        QuorvinTest::TemporaryFolder folder;
        const auto runtime = folder.get().getChildFile ("shared");
        ASSERT_TRUE (runtime.createDirectory());
        ASSERT_EQ (chmod (runtime.getFullPathName().toRawUTF8(), c.runtimeMode), 0);
        const auto own = runtime.getChildFile ("quorvin");

        if (c.ownFolderMode >= 0)
        {
            ASSERT_TRUE (own.createDirectory());
            ASSERT_EQ (chmod (own.getFullPathName().toRawUTF8(), (mode_t) c.ownFolderMode), 0);
        }

        setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
        const auto channel = SingleInstance::channelFolder();
        setenv ("XDG_RUNTIME_DIR", savedRuntime.toRawUTF8(), 1);

        struct stat info {};
        ASSERT_EQ (lstat (runtime.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, c.runtimeMode) << "the runtime folder's mode, octal " << std::oct << (info.st_mode & 07777);
        ASSERT_EQ (lstat (own.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, c.ownFolderMode >= 0 ? (mode_t) c.ownFolderMode : 0700u) << std::oct << (info.st_mode & 07777);
        EXPECT_EQ (channel == own, c.used) << channel.getFullPathName();
    }
}

// The running instance stopped (or hung): a second start waits a few seconds for its answer, then
// runs as an instance of its own with its files, and saves them as any instance does.
TEST (SingleInstance, SecondStartOpensItsOwnWindowWhenTheRunningOneDoesNotAnswer)
{
    QuorvinTest::AppProcess app;
    const auto song = app.getHome().getChildFile ("unanswered.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (song, { std::vector<float> (4410, 0.25f) }, 44100.0));
    ASSERT_TRUE (app.start());
    ASSERT_TRUE (app.waitUntilRunning (20000));
    ASSERT_TRUE (app.sendSignal (SIGSTOP));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const pid_t second = app.launch ({ song.getFullPathName() });
    ASSERT_GT (second, 0);

    // Its framework starts threads of its own once it has given up waiting.
    while (QuorvinTest::threadsOf (second) < 2 && juce::Time::getMillisecondCounterHiRes() - start < 20000)
        juce::Thread::sleep (20);

    const auto waited = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    EXPECT_LT (waited, 10.0) << "seconds before the second start went on by itself";

    juce::Thread::sleep (2000);
    kill (second, SIGTERM);
    const auto status = QuorvinTest::waitForChild (second, 20000);
    ASSERT_TRUE (status.has_value());
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << *status;

    const auto stateFile = app.getDataFolder().getChildFile ("PreviousState.cfg");
    const auto state = Quorvin::readEncryptedXmlFile (stateFile, Quorvin::savedStateKeyText());
    EXPECT_TRUE (state != nullptr && state->toString().contains (song.getFullPathName())) << "its file is not in its saved playlist";

    // Going on again, the first instance finds the given-up message still waiting in its channel:
    // the files were opened elsewhere already and do not open a second time.
    ASSERT_TRUE (app.sendSignal (SIGCONT));
    juce::Thread::sleep (2000);
    ASSERT_TRUE (app.sendSignal (SIGTERM));
    const auto firstStatus = app.waitForEnd (20000);
    ASSERT_TRUE (firstStatus.has_value());
    const auto firstState = Quorvin::readEncryptedXmlFile (stateFile, Quorvin::savedStateKeyText());
    ASSERT_NE (firstState, nullptr);
    EXPECT_FALSE (firstState->toString().contains (song.getFullPathName())) << "the first instance took the files of a start that went on by itself";
}

// The running instance ends (here it is killed) while a second start waits for its answer: that
// start takes its place, so that a third start hands its files to it rather than opening a
// window of its own.
TEST (SingleInstance, StartThatOutlivesTheRunningInstanceTakesItsPlace)
{
    QuorvinTest::AppProcess app;
    const auto secondSong = app.getHome().getChildFile ("second.wav");
    const auto thirdSong = app.getHome().getChildFile ("third.wav");

    for (const auto& song : { secondSong, thirdSong })
        ASSERT_TRUE (QuorvinTest::writeWav (song, { std::vector<float> (4410, 0.25f) }, 44100.0));

    ASSERT_TRUE (app.start());
    ASSERT_TRUE (app.waitUntilRunning (20000));
    ASSERT_TRUE (app.sendSignal (SIGSTOP));

    const pid_t second = app.launch ({ secondSong.getFullPathName() });
    ASSERT_GT (second, 0);
    juce::Thread::sleep (1000);
    ASSERT_TRUE (app.sendSignal (SIGKILL));
    app.waitForEnd (5000);
    juce::Thread::sleep (3000);

    const auto third = app.startAgain ({ thirdSong.getFullPathName() }, 10000);
    EXPECT_TRUE (third.has_value() && WIFEXITED (*third) && WEXITSTATUS (*third) == 0) << "the third start did not hand its file over";
    juce::Thread::sleep (1000);

    kill (second, SIGTERM);
    const auto status = QuorvinTest::waitForChild (second, 20000);
    ASSERT_TRUE (status.has_value());
    const auto state = Quorvin::readEncryptedXmlFile (app.getDataFolder().getChildFile ("PreviousState.cfg"), Quorvin::savedStateKeyText());
    ASSERT_NE (state, nullptr);
    EXPECT_TRUE (state->toString().contains (secondSong.getFullPathName()));
    EXPECT_TRUE (state->toString().contains (thirdSong.getFullPathName())) << "the second start did not take the third one's file";
}
