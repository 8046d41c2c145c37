#include "platform/SingleInstance.h"

#include "app/OutsideText.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstring>
#include <vector>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <cerrno>
 #include <fcntl.h>
 #include <poll.h>
 #include <sys/file.h>
 #include <sys/socket.h>
 #include <sys/stat.h>
 #include <sys/un.h>
 #include <unistd.h>
#endif

namespace Quorvin::SingleInstance
{
juce::StringArray argumentsOf (int argc, const char* const* argv)
{
    juce::StringArray arguments;

    for (int i = 0; i < argc; ++i)
        arguments.add (OutsideText::fromNameBytes (argv[i], std::strlen (argv[i])));

    return arguments;
}

// Strips the quotes an argument already has before adding new ones, so that none are doubled, and
// drops empty arguments: app and my song.wav become "app" "my song.wav".
juce::String buildCommandLineText (const juce::StringArray& arguments)
{
    juce::StringArray quoted;

    for (const auto& arg : arguments)
        if (arg.isNotEmpty())
            quoted.add (arg.unquoted().quoted ('"'));

    return quoted.joinIntoString (" ");
}

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
namespace
{
int lockFd = -1;

// How long a second start waits for the running instance to listen, and then for its answer;
// and how long the running instance gives one message to arrive whole.
constexpr int listenWaitMs = 5000;
constexpr int answerWaitMs = 3000;
constexpr int messageDeadlineMs = 3000;
// Connections read at once; a newer one takes the place of the oldest.
constexpr size_t maxOpenConnections = 8;

// A folder to make ours in: a directory of this user's where no one else may rename or remove
// what we make. Its mode is the user's business, never ours.
bool isUsableBase (const char* path)
{
    struct stat info {};

    return stat (path, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == getuid()
        && ((info.st_mode & 022) == 0 || (info.st_mode & S_ISVTX) != 0);
}

// Our own folder: a real folder (not a link), this user's, and owner-only.
bool isPrivateFolder (const char* path)
{
    struct stat info {};

    return lstat (path, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

juce::String socketPath()
{
    return channelFolder().getChildFile ("instance.sock").getFullPathName();
}

bool makeAddress (sockaddr_un& address)
{
    const auto path = socketPath();
    address = {};
    address.sun_family = AF_UNIX;

    // The byte count leaves out the terminating zero, so a path that exactly fills sun_path is
    // refused too.
    if (path.isEmpty() || (size_t) path.getNumBytesAsUTF8() >= sizeof (address.sun_path))
        return false;

    std::memcpy (address.sun_path, path.toRawUTF8(), (size_t) path.getNumBytesAsUTF8() + 1);
    return true;
}

bool peerIsThisUser (int fd)
{
   #if JUCE_LINUX
    struct ucred credentials {};
    socklen_t length = sizeof (credentials);

    if (getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;

    return credentials.uid == getuid();
   #else
    uid_t uid = 0;
    gid_t gid = 0;
    return getpeereid (fd, &uid, &gid) == 0 && uid == getuid();
   #endif
}

void setNonBlocking (int fd)
{
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
}

// Waits for the descriptor to be ready for `events` until the deadline (a millisecond counter).
bool waitUntilReady (int fd, short events, juce::uint32 deadline)
{
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline)
            return false;

        pollfd p { fd, events, 0 };
        const int ready = ::poll (&p, 1, (int) (deadline - now));

        if (ready > 0)
            return true;

        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Both take a non-blocking socket and give up at the deadline.
bool writeAll (int fd, const void* data, size_t size, juce::uint32 deadline)
{
    auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto written = ::send (fd, bytes, size, MSG_NOSIGNAL);

        if (written > 0)
        {
            bytes += written;
            size -= (size_t) written;
        }
        else if (! (written < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilReady (fd, POLLOUT, deadline)))))
        {
            return false;
        }
    }

    return true;
}

bool readByte (int fd, char& byte, juce::uint32 deadline)
{
    for (;;)
    {
        const auto got = ::recv (fd, &byte, 1, 0);

        if (got == 1)
            return true;

        if (! (got < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilReady (fd, POLLIN, deadline)))))
            return false;
    }
}

// One message on its way in: the 4-byte little-endian length, then the payload.
class Incoming
{
public:
    enum class Step { more, complete, refused };

    /** Where the next bytes go, and how many may go there. */
    std::pair<char*, size_t> space()
    {
        if (headerBytes < sizeof (header))
            return { reinterpret_cast<char*> (header) + headerBytes, sizeof (header) - headerBytes };

        return { payload.get() + payloadBytes, size - payloadBytes };
    }

    /** Takes note of `count` bytes just placed at `space()`. */
    Step received (size_t count)
    {
        if (headerBytes < sizeof (header))
        {
            headerBytes += count;

            if (headerBytes < sizeof (header))
                return Step::more;

            size = (size_t) header[0] | ((size_t) header[1] << 8) | ((size_t) header[2] << 16) | ((size_t) header[3] << 24);

            if (size > maxMessageBytes)
                return Step::refused;

            payload.calloc (size + 1);
        }
        else
        {
            payloadBytes += count;
        }

        return payloadBytes == size ? Step::complete : Step::more;
    }

    juce::String text() const { return OutsideText::fromBytes (payload.get(), size); }

private:
    uint8_t header[4] {};
    size_t headerBytes = 0;
    juce::HeapBlock<char> payload;
    size_t size = 0, payloadBytes = 0;
};

// The sender sends nothing after its message: a readable end is one it has closed.
bool peerHasGone (int connection)
{
    char byte = 0;
    return ::recv (connection, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void acknowledge (int connection)
{
    // The first byte on a fresh connection: the socket's buffer takes it at once.
    const char ack = 1;
    [[maybe_unused]] const auto sent = ::send (connection, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// True once this process holds the instance lock, which it keeps for its life.
bool takeLock (int fd)
{
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        return false;

    lockFd = fd;
    return true;
}

enum class HandOver { delivered, unanswered, becameRunningInstance };

// `lock` is the open lock file, taken here when the running instance ends meanwhile.
HandOver sendToRunningInstance (const juce::String& text, int lock)
{
    sockaddr_un address;

    if (! makeAddress (address))
        return HandOver::unanswered;

    const auto payload = text.toStdString();

    // The running instance may still be starting: try for a few seconds.
    const auto listenDeadline = juce::Time::getMillisecondCounter() + (juce::uint32) listenWaitMs;

    for (;;)
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);

        if (fd < 0)
            return HandOver::unanswered;

        setNonBlocking (fd);

        if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
        {
            // Stopped or hung, it answers no one: give up after a few seconds.
            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) answerWaitMs;
            const auto size = (uint32_t) payload.size();
            const uint8_t header[4] = { (uint8_t) size, (uint8_t) (size >> 8), (uint8_t) (size >> 16), (uint8_t) (size >> 24) };
            char ack = 0;
            const bool acknowledged = writeAll (fd, header, sizeof (header), deadline)
                                   && writeAll (fd, payload.data(), payload.size(), deadline)
                                   && readByte (fd, ack, deadline) && ack == 1;
            ::close (fd);

            if (acknowledged)
                return HandOver::delivered;

            // Closed before its time, the channel went with its instance, whose lock the system
            // lets go of a moment later: its place is free.
            if (juce::Time::getMillisecondCounter() < deadline)
                for (int tries = 0; tries < 50; ++tries, juce::Thread::sleep (20))
                    if (takeLock (lock))
                        return HandOver::becameRunningInstance;

            return HandOver::unanswered;
        }

        ::close (fd);

        // Ended before it listened.
        if (takeLock (lock))
            return HandOver::becameRunningInstance;

        if (juce::Time::getMillisecondCounter() >= listenDeadline)
            return HandOver::unanswered;

        juce::Thread::sleep (100);
    }
}
} // namespace

bool receiveMessage (int connection, juce::String& text)
{
    Incoming incoming;

    for (;;)
    {
        const auto [bytes, count] = incoming.space();
        const auto got = count > 0 ? ::recv (connection, bytes, count, 0) : 0;

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0 && count > 0)
            return false;

        const auto step = incoming.received ((size_t) got);

        if (step == Incoming::Step::refused)
            return false;

        if (step == Incoming::Step::complete)
            break;
    }

    acknowledge (connection);
    text = incoming.text();
    return true;
}

namespace
{
// Reads several connections at once, each with a deadline for its whole message: a peer that
// trickles or stalls holds up no one else, and is dropped in a few seconds.
class ChannelThread final : public juce::Thread
{
public:
    ChannelThread (int socketFd, std::function<void (const juce::String&)> callback)
        : juce::Thread ("Instance Channel Thread"), serverFd (socketFd), onCommandLine (std::move (callback))
    {
    }

    ~ChannelThread() override
    {
        // The thread polls serverFd, so it is told to stop before the descriptor is closed.
        stopThread (2000);
        ::close (serverFd);
    }

    void run() override
    {
        // Everything here is this thread's own; only the finished text goes to the message thread.
        std::vector<Connection> open;

        while (! threadShouldExit())
        {
            std::vector<pollfd> watched;

            for (const auto& connection : open)
                watched.push_back ({ connection.fd, POLLIN, 0 });

            watched.push_back ({ serverFd, POLLIN, 0 });

            if (::poll (watched.data(), (nfds_t) watched.size(), 200) > 0)
            {
                for (size_t i = 0; i < open.size(); ++i)
                    if (watched[i].revents != 0 && ! readSome (open[i]))
                        open[i].finished = true;

                if (watched.back().revents != 0)
                    accept (open);
            }

            const auto now = juce::Time::getMillisecondCounter();

            for (auto& connection : open)
                if (connection.finished || now >= connection.deadline)
                    ::close (connection.fd);

            open.erase (std::remove_if (open.begin(), open.end(), [now] (const Connection& c) { return c.finished || now >= c.deadline; }),
                        open.end());
        }

        for (auto& connection : open)
            ::close (connection.fd);
    }

private:
    struct Connection
    {
        int fd = -1;
        juce::uint32 deadline = 0;
        std::unique_ptr<Incoming> incoming;
        bool finished = false;
    };

    void accept (std::vector<Connection>& open)
    {
        const int client = ::accept (serverFd, nullptr, nullptr);

        if (client < 0)
            return;

        ::fcntl (client, F_SETFD, FD_CLOEXEC);

        if (! peerIsThisUser (client))
        {
            ::close (client);
            return;
        }

        // A start sends its message at once: the oldest of a full set is the one stalling longest,
        // and a start waiting behind it would give up before its deadline came.
        if (std::count_if (open.begin(), open.end(), [] (const Connection& c) { return ! c.finished; }) >= (std::ptrdiff_t) maxOpenConnections)
        {
            auto oldest = std::min_element (open.begin(), open.end(), [] (const Connection& a, const Connection& b)
            {
                return a.finished != b.finished ? b.finished : (juce::int32) (a.deadline - b.deadline) < 0;
            });
            oldest->finished = true;
        }

        setNonBlocking (client);
        open.push_back ({ client, juce::Time::getMillisecondCounter() + (juce::uint32) messageDeadlineMs, std::make_unique<Incoming>(), false });
    }

    // Reads what has come; false once the connection is done with (delivered, refused or closed).
    bool readSome (Connection& connection)
    {
        for (;;)
        {
            const auto [bytes, count] = connection.incoming->space();
            const auto got = count > 0 ? ::recv (connection.fd, bytes, count, 0) : 0;

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;

            if (got <= 0 && count > 0)
                return false;

            const auto step = connection.incoming->received ((size_t) got);

            if (step == Incoming::Step::refused)
                return false;

            if (step == Incoming::Step::complete)
            {
                // A sender waits for its answer with the channel open. One that has closed it gave
                // up (this instance was stopped or hung) and opened its files itself.
                if (peerHasGone (connection.fd))
                    return false;

                // Posted before the answer: what the message thread does next (a quit) comes after it.
                auto callback = onCommandLine;
                juce::MessageManager::callAsync ([callback, text = connection.incoming->text()] { callback (text); });
                acknowledge (connection.fd);
                return false;
            }
        }
    }

    int serverFd;
    std::function<void (const juce::String&)> onCommandLine;
};

std::unique_ptr<ChannelThread> channelThread;
} // namespace

bool providesHandOver() { return true; }

juce::File channelFolder()
{
    juce::String base;

    if (const char* runtime = getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/' && isUsableBase (runtime))
        base = juce::String (runtime) + "/quorvin";
    else
        base = "/tmp/quorvin-" + juce::String ((int) getuid());

    // Only a folder made here, now, is given its mode; one found must already be private.
    if (mkdir (base.toRawUTF8(), 0700) == 0)
        chmod (base.toRawUTF8(), 0700);

    if (! isPrivateFolder (base.toRawUTF8()))
        return {};

    return juce::File (base);
}

bool handOverToRunningInstance (const juce::String& commandLineText)
{
    const auto folder = channelFolder();

    if (folder == juce::File())
        return false;

    const auto lockPath = folder.getChildFile ("instance.lock").getFullPathName();
    const int fd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (fd < 0)
        return false;

    if (takeLock (fd))
        return false;

    // Too long to travel: this start opens its files itself, as when no answer comes.
    if ((size_t) commandLineText.getNumBytesAsUTF8() > maxMessageBytes)
    {
        ::close (fd);
        std::fprintf (stderr, "Quorvin is already running but cannot take this many files: starting another.\n");
        return false;
    }

    const auto outcome = sendToRunningInstance (commandLineText, fd);

    if (outcome == HandOver::becameRunningInstance)
        return false;

    ::close (fd);

    if (outcome == HandOver::delivered)
        return true;

    // Stopped or hung: this start goes on as an instance of its own, with its files.
    std::fprintf (stderr, "Quorvin is already running but does not answer: starting another.\n");
    return false;
}

void startListening (std::function<void (const juce::String&)> onCommandLine)
{
    if (lockFd < 0 || channelThread != nullptr)
        return;

    sockaddr_un address;

    if (! makeAddress (address))
        return;

    ::unlink (address.sun_path); // a stale channel of an ended instance; we hold the lock

    const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);

    if (fd < 0)
        return;

    ::fcntl (fd, F_SETFD, FD_CLOEXEC);
    setNonBlocking (fd);

    if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
        || ::chmod (address.sun_path, 0600) != 0 || ::listen (fd, 8) != 0)
    {
        ::close (fd);
        return;
    }

    channelThread = std::make_unique<ChannelThread> (fd, std::move (onCommandLine));
    channelThread->startThread();
}

// Destroying the thread object stops it and closes the socket. The lock stays held, so later
// starts still find an instance running.
void stopListening()
{
    channelThread.reset();
}

#else
// Elsewhere the framework's own single-instance hand-over is used.
bool providesHandOver() { return false; }
juce::File channelFolder() { return {}; }
bool receiveMessage (int, juce::String&) { return false; }
bool handOverToRunningInstance (const juce::String&) { return false; }
void startListening (std::function<void (const juce::String&)>) {}
void stopListening() {}
#endif
} // namespace Quorvin::SingleInstance
