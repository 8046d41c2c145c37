/*
 * Lets one process per user keep running and take the command lines of later starts, through a
 * lock file and a local socket in a private folder. handOverToRunningInstance comes first: it
 * either keeps the lock in lockFd or sends the text to the holder. startListening needs that lock;
 * its thread checks each client's user, reads one message, acknowledges it and posts the text to
 * the message thread. Where these system calls are not used, the hand-over functions do nothing
 * and report false or empty.
 */
#include "platform/SingleInstance.h"

#include "app/OutsideText.h"

#include <juce_events/juce_events.h>

#include <cstring>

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
        arguments.add (OutsideText::fromBytes (argv[i], std::strlen (argv[i])));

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

// lstat does not follow links, so a symlink fails the folder test wherever it points. Access for
// group or others is removed rather than refused: mode 0755 leaves 055 under the mask 077, so the
// folder is set to 0700.
bool isPrivateFolder (const char* path)
{
    struct stat info {};

    if (lstat (path, &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != getuid())
        return false;

    if ((info.st_mode & 077) != 0 && chmod (path, 0700) != 0)
        return false;

    return true;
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

bool writeAll (int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; without it SIGPIPE would end the process by default.
        const auto written = ::send (fd, bytes, size, MSG_NOSIGNAL);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        bytes += written;
        size -= (size_t) written;
    }

    return true;
}

bool readAll (int fd, void* data, size_t size)
{
    auto* bytes = static_cast<char*> (data);

    while (size > 0)
    {
        const auto got = ::recv (fd, bytes, size, 0);

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            return false;

        bytes += got;
        size -= (size_t) got;
    }

    return true;
}

bool sendToRunningInstance (const juce::String& text)
{
    sockaddr_un address;

    if (! makeAddress (address))
        return false;

    const auto payload = text.toStdString();

    if (payload.size() > maxMessageBytes)
        return false;

    // The running instance may still be starting: try for a few seconds.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        // Each try uses a fresh socket, since one whose connect failed cannot be portably reused.
        // Only a failed connect is retried, up to 50 times 100 ms apart, about five seconds; once
        // connected, the outcome is final.
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);

        if (fd < 0)
            return false;

        if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
        {
            const auto size = (uint32_t) payload.size();
            // Low byte first: a size of 300 goes out as 44, 1, 0, 0.
            const uint8_t header[4] = { (uint8_t) size, (uint8_t) (size >> 8), (uint8_t) (size >> 16), (uint8_t) (size >> 24) };
            const bool ok = writeAll (fd, header, sizeof (header)) && writeAll (fd, payload.data(), payload.size());
            char ack = 0;
            const bool acknowledged = ok && readAll (fd, &ack, 1) && ack == 1;
            ::close (fd);
            return acknowledged;
        }

        ::close (fd);
        juce::Thread::sleep (100);
    }

    return false;
}
} // namespace

bool receiveMessage (int connection, juce::String& text)
{
    uint8_t header[4];

    if (! readAll (connection, header, sizeof (header)))
        return false;

    const size_t size = (size_t) header[0] | ((size_t) header[1] << 8) | ((size_t) header[2] << 16) | ((size_t) header[3] << 24);

    // Checked before the allocation, since four length bytes could ask for almost 4 GB.
    if (size > maxMessageBytes)
        return false;

    juce::HeapBlock<char> payload (size + 1, true);

    if (size > 0 && ! readAll (connection, payload.get(), size))
        return false;

    // Sent once the whole payload has arrived but before the text is acted on: it confirms
    // receipt, not success.
    const char ack = 1;
    writeAll (connection, &ack, 1);

    text = OutsideText::fromBytes (payload.get(), size);
    return true;
}

namespace
{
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
        while (! threadShouldExit())
        {
            pollfd p { serverFd, POLLIN, 0 };

            // The 200 ms limit lets the loop notice a stop request while no client connects.
            if (::poll (&p, 1, 200) <= 0)
                continue;

            const int client = ::accept (serverFd, nullptr, nullptr);

            if (client < 0)
                continue;

            handleClient (client);
            ::close (client);
        }
    }

private:
    void handleClient (int client)
    {
        if (! peerIsThisUser (client))
            return;

        // Limits each wait for data to two seconds; a client that connects and stays silent would
        // otherwise block the ones behind it.
        timeval timeout { 2, 0 };
        setsockopt (client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

        juce::String text;

        if (! receiveMessage (client, text))
            return;

        // The queued call gets its own copy of the callback because it may run after this thread
        // object is destroyed.
        auto callback = onCommandLine;
        juce::MessageManager::callAsync ([callback, text] { callback (text); });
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

    // The runtime folder serves only when it is an absolute path and private; otherwise the user
    // id names a folder under /tmp, such as /tmp/quorvin-1000 for user 1000.
    if (const char* runtime = getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/' && isPrivateFolder (runtime))
        base = juce::String (runtime) + "/quorvin";
    else
        base = "/tmp/quorvin-" + juce::String ((int) getuid());

    mkdir (base.toRawUTF8(), 0700);

    if (! isPrivateFolder (base.toRawUTF8()))
        return {};

    return juce::File (base);
}

// Without a usable folder or lock file this returns false, so the program starts without the lock
// and startListening then does nothing. When the lock is held elsewhere it returns true even if
// sending failed.
bool handOverToRunningInstance (const juce::String& commandLineText)
{
    const auto folder = channelFolder();

    if (folder == juce::File())
        return false;

    const auto lockPath = folder.getChildFile ("instance.lock").getFullPathName();
    const int fd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (fd < 0)
        return false;

    if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
    {
        lockFd = fd; // held until the process ends
        return false;
    }

    ::close (fd);

    if (! sendToRunningInstance (commandLineText))
        std::fprintf (stderr, "Quorvin is already running but did not take the files given.\n");

    return true;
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

    // The mode is set before listen, so no client can connect while the socket file still has its
    // default permissions.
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
