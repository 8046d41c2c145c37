#pragma once

#include <juce_core/juce_core.h>
#include <functional>

namespace Quorvin::SingleInstance
{
/** The program's arguments (the program's name first) as text; file names need not be UTF-8
    (see OutsideText::fromNameBytes). */
juce::StringArray argumentsOf (int argc, const char* const* argv);

/** Quotes every argument, so several paths, and paths with spaces, travel as one text. */
juce::String buildCommandLineText (const juce::StringArray& arguments);

/** The per-user folder that holds the lock and the channel; only this user may use it. */
juce::File channelFolder();

/** Takes the per-user instance lock. When another instance holds it, sends it the command
    line and returns true: the caller should then end. Returns false for the first instance,
    which keeps the lock for the life of the process (as does a start whose running instance
    ends while it waits), when the running instance gives no answer within a few seconds
    (stopped or hung), and when the command line is over `maxMessageBytes`: the caller then
    runs on its own, unlisted. */
bool handOverToRunningInstance (const juce::String& commandLineText);

/** First instance: receives the command lines of later starts and hands each to `onCommandLine`
    on the message thread. Several connections are read at once; one whose message has not
    arrived whole within a few seconds is dropped, and so is one whose sender has given up
    waiting (it opened its files itself). */
void startListening (std::function<void (const juce::String&)> onCommandLine);
void stopListening();

/** True where this layer's lock and channel decide single-instance behaviour. The framework's own
    hand-over must then stay off: it takes a lock shared by every session of the machine, and a
    start that finds that lock held ends silently, its files lost. */
bool providesHandOver();
/** The receiving side of one connection (a socket descriptor): a 4-byte little-endian length,
    then that many bytes of UTF-8, answered by the single byte 1. False, with no answer, when the
    length is over the limit or the message ends early. */
bool receiveMessage (int connection, juce::String& text);

/** The most a second start may send. */
constexpr size_t maxMessageBytes = 1 << 20;
} // namespace Quorvin::SingleInstance
