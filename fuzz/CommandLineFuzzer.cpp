// The program's own command line: arguments (here separated by zero bytes) taken from the system
// as main() takes them, quoted into one text as a start does, then split and checked as the deck
// does. Splitting must give back every non-empty argument that holds no double quote and does
// not start with a single one.
#include "deck/DeckFileIntake.h"
#include "platform/SingleInstance.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string bytes (reinterpret_cast<const char*> (data), size);
    std::vector<std::string> parts { "quorvin" };

    for (size_t start = 0; start <= bytes.size();)
    {
        const auto end = std::min (bytes.find ('\0', start), bytes.size());
        parts.push_back (bytes.substr (start, end - start));
        start = end + 1;
    }

    std::vector<const char*> argv;
    bool quotes = false;

    for (const auto& part : parts)
    {
        argv.push_back (part.c_str());
        // A leading quote of either kind is taken off, as quoting by the caller.
        quotes = quotes || part.find ('"') != std::string::npos || part[0] == '\'';
    }

    auto arguments = Quorvin::SingleInstance::argumentsOf ((int) argv.size(), argv.data());
    arguments.remove (0);

    juce::StringArray expected;

    for (const auto& argument : arguments)
        if (argument.isNotEmpty())
            expected.add (argument);

    const auto commandLine = Quorvin::SingleInstance::buildCommandLineText (arguments);
    (void) Quorvin::DeckFileIntake::commandLineFiles (commandLine);

    // A double quote cannot travel inside a quoted item.
    if (! quotes && ! expected.isEmpty() && Quorvin::DeckFileIntake::splitCommandLine (commandLine) != expected)
        std::abort();

    return 0;
}
