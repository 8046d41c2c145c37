/*
 * Plays back one preset reply to whoever connects, so a client can be tested against good,
 * cut-off, mislabelled or silent answers. The constructor starts listening and launches a single
 * background thread, which takes connections one at a time, reads a request, records it, answers
 * and closes. Tests watch from their own thread through the atomic counters and through the two
 * strings guarded by the lock.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <csignal>

namespace QuorvinTest
{
/** A one-reply-per-connection HTTP server on 127.0.0.1 for the update check. */
class LocalHttpServer final : private juce::Thread
{
public:
    struct Reply
    {
        juce::MemoryBlock body;
        int announcedLength = -2;  // -2: the body's size, -1: no Content-Length
        // Must not exceed the body's size, since the write takes this many bytes straight from it.
        // With a 100-byte body, 40 here and announcedLength left at -2, the client is promised 100
        // bytes and gets 40.
        int closeAfter = -1;       // bytes of the body sent before closing; -1: all
        bool stall = false;        // read the request, then never answer
        juce::String status { "200 OK" };
        juce::String headers;      // more header lines, each ending in CRLF
    };

    explicit LocalHttpServer (Reply replyToSend) : juce::Thread ("LocalHttpServer"), reply (std::move (replyToSend))
    {
        std::signal (SIGPIPE, SIG_IGN); // a client that hangs up early must not end the test run
        // Port 0 lets the system pick a free one, which url() then reports. This has to precede
        // startThread(), as run() waits on this socket at once.
        listening = socket.createListener (0, "127.0.0.1");
        startThread();
    }

    static Reply text (const juce::String& body)
    {
        Reply r;
        r.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
        return r;
    }

    ~LocalHttpServer() override
    {
        signalThreadShouldExit();
        // Closing ends the thread's wait for a connection; the exit flag is already set by then,
        // so run() returns instead of serving.
        socket.close();
        stopThread (5000);
    }

    bool isListening() const noexcept { return listening; }
    juce::URL url() const { return juce::URL ("http://127.0.0.1:" + juce::String (socket.getBoundPort()) + "/update"); }

    int requestsSeen() const noexcept { return requests.load(); }
    int connectionsSeen() const noexcept { return connections.load(); }

    /** The request line and the form body of the last request. */
    juce::String lastRequestLine() const
    {
        const juce::ScopedLock sl (lock);
        return requestLine;
    }

    juce::String lastRequestBody() const
    {
        const juce::ScopedLock sl (lock);
        return requestBody;
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> client (socket.waitForNextConnection());

            if (client == nullptr || threadShouldExit())
                return;

            ++connections;
            serve (*client);
        }
    }

    void serve (juce::StreamingSocket& client)
    {
        juce::MemoryBlock received;
        char chunk[4096];
        int headerEnd = -1;
        int contentLength = 0;

        // Headers, then as much body as Content-Length says.
        while (! threadShouldExit())
        {
            if (client.waitUntilReady (true, 100) <= 0)
                continue;

            const int n = client.read (chunk, (int) sizeof (chunk), false);

            // A client that leaves before its request is complete counts as a connection but not
            // as a request.
            if (n <= 0)
                return;

            received.append (chunk, (size_t) n);
            const auto soFar = received.toString();

            if (headerEnd < 0 && (headerEnd = soFar.indexOf ("\r\n\r\n")) >= 0)
            {
                for (auto line : juce::StringArray::fromLines (soFar.substring (0, headerEnd)))
                    if (line.startsWithIgnoreCase ("Content-Length:"))
                        contentLength = line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();
            }

            // The 4 is the blank line's CRLF pair: with headerEnd at 120 and a 30-byte body,
            // reading stops at 154 bytes.
            if (headerEnd >= 0 && (int) received.getSize() >= headerEnd + 4 + contentLength)
                break;
        }

        {
            const auto all = received.toString();
            const juce::ScopedLock sl (lock);
            requestLine = all.upToFirstOccurrenceOf ("\r\n", false, false);
            requestBody = all.substring (headerEnd + 4);
        }

        // Raised only after the strings are stored, so a test that sees the new count can read
        // that request.
        ++requests;

        if (reply.stall)
        {
            // Holds the connection open until the destructor runs; no other client is served
            // meanwhile.
            while (! threadShouldExit())
                juce::Thread::sleep (20);

            return;
        }

        juce::String headers ("HTTP/1.1 " + reply.status + "\r\nContent-Type: text/xml\r\nConnection: close\r\n" + reply.headers);
        const int announced = reply.announcedLength == -2 ? (int) reply.body.getSize() : reply.announcedLength;

        if (announced >= 0)
            headers << "Content-Length: " << announced << "\r\n";

        headers << "\r\n";
        client.write (headers.toRawUTF8(), (int) headers.getNumBytesAsUTF8());

        const int toSend = reply.closeAfter >= 0 ? reply.closeAfter : (int) reply.body.getSize();

        if (toSend > 0)
            client.write (reply.body.getData(), toSend);

        client.close();
    }

    // Read by the thread without the lock, so it must not change after construction.
    Reply reply;
    juce::StreamingSocket socket;
    bool listening = false;
    std::atomic<int> requests { 0 }, connections { 0 };
    juce::CriticalSection lock;
    juce::String requestLine, requestBody;
};
} // namespace QuorvinTest
