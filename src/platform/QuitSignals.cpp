/*
 * Turns termination signals into an ordinary callback by way of a pipe. The handler writes one
 * byte, the event loop sees the read end become readable, and readRequests then runs the callback,
 * where code may allocate and lock as usual. The pipe's descriptors also tell whether handling is
 * on: -1 means off.
 */
#include "platform/QuitSignals.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace Quorvin::QuitSignals
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
constexpr int quitSignals[] = { SIGTERM, SIGHUP, SIGINT };

// Written by the handler on whichever thread took the signal, read on the message thread.
int selfPipe[2] = { -1, -1 };
std::function<void()> quitCallback; // message thread

void noteSignal (int)
{
    // The interrupted code may be about to look at errno, which the write can change.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (selfPipe[1], &byte, 1); // a full pipe already holds a request
    errno = savedErrno;
}

void readRequests (int fd)
{
    char bytes[64];
    bool requested = false;

    // Empties the pipe, so three signals that came close together give one callback. The loop ends
    // because the read end does not block.
    for (;;)
    {
        const auto got = ::read (fd, bytes, sizeof (bytes));

        if (got > 0)
            requested = true;
        else if (! (got < 0 && errno == EINTR))
            break;
    }

    if (requested && quitCallback != nullptr)
        quitCallback();
}
} // namespace

void handle (std::function<void()> onQuit)
{
    quitCallback = std::move (onQuit);

    // A later call only replaces the callback; pipe and handlers stay.
    if (selfPipe[0] >= 0)
        return;

    if (::pipe (selfPipe) != 0)
    {
        selfPipe[0] = selfPipe[1] = -1;
        return;
    }

    for (const int fd : selfPipe)
    {
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
    }

    juce::LinuxEventLoop::registerFdCallback (selfPipe[0], readRequests);

    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    // Last, as a signal may arrive at once and needs the pipe ready.
    for (const int signal : quitSignals)
        ::sigaction (signal, &action, nullptr);
}

void stopHandling()
{
    if (selfPipe[0] < 0)
        return;

    // Before the pipe closes, or a late signal could write into a descriptor number already
    // reused.
    for (const int signal : quitSignals)
        ::signal (signal, SIG_DFL);

    juce::LinuxEventLoop::unregisterFdCallback (selfPipe[0]);
    ::close (selfPipe[0]);
    ::close (selfPipe[1]);
    selfPipe[0] = selfPipe[1] = -1;
    quitCallback = nullptr;
}
#else
// Elsewhere the framework's own quit requests are used.
void handle (std::function<void()>) {}
void stopHandling() {}
#endif
} // namespace Quorvin::QuitSignals
