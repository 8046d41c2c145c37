// The first instance's side of the single-instance channel, fed whatever a peer might send:
// the bytes go into one end of a connected socket pair, the receiver reads the other, and a
// received text goes on to the deck's command-line reading.
#include "deck/DeckFileIntake.h"
#include "platform/SingleInstance.h"

#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The whole input must fit the socket's buffer, as the peer writes it before we read.
    if (size > 65536)
        return 0;

    int ends[2];

    if (::socketpair (AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        std::abort();

    const int bufferSize = 1 << 20;
    ::setsockopt (ends[0], SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof (bufferSize));

    if (::send (ends[0], data, size, MSG_NOSIGNAL) != (ssize_t) size)
        std::abort();

    // The peer has said all it will: a message that claims more ends early.
    ::shutdown (ends[0], SHUT_WR);

    juce::String text;
    const bool received = Quorvin::SingleInstance::receiveMessage (ends[1], text);

    // A received message is acknowledged with exactly one byte 1; a refused one not at all.
    ::shutdown (ends[1], SHUT_WR);
    char answer[2] = {};
    const auto answered = ::recv (ends[0], answer, sizeof (answer), 0);

    if (received ? (answered != 1 || answer[0] != 1) : answered != 0)
        std::abort();

    ::close (ends[0]);
    ::close (ends[1]);

    // What the running instance does with it: the deck takes the paths from the text.
    if (received)
        (void) Quorvin::DeckFileIntake::commandLineFiles (text);

    return 0;
}
