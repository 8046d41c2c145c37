#include "app/AudioPlayerAppApplication.h"
#include "app/ProductConstants.h"

#include <atomic>

namespace Quorvin
{
void writeCrashLog (const juce::File& logFile, const juce::String& backtrace)
{
    // FileLogger trims the file to its last 128 KB, then writes the header block.
    juce::FileLogger logger (logFile, "Crash stack back trace:", 128 * 1024);
    logger.logMessage (backtrace);
}

void logCrashBacktrace (void*)
{
    // A second crash while logging must not recurse.
    static std::atomic<bool> entered { false };

    if (entered.exchange (true))
        return;

    if (crashLogFile != juce::File())
        writeCrashLog (crashLogFile, juce::SystemStats::getStackBacktrace());
}
} // namespace Quorvin
