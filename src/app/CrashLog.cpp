#include "app/AudioPlayerAppApplication.h"
#include "app/ProductConstants.h"
#include "platform/CrashReport.h"

#include <atomic>
#include <limits>

namespace Quorvin
{
namespace
{
constexpr juce::int64 maxKeptLogBytes = 131072;
constexpr const char* crashLogWelcome = "Crash stack back trace:";

// Keeps exactly the last 128 KB. The framework's own trim skips on to the next line break,
// and keeps everything when the tail holds none.
void trimToLastBytes (const juce::File& file, juce::int64 maxBytes)
{
    const auto size = file.getSize();

    if (size <= maxBytes)
        return;

    juce::TemporaryFile temp (file);
    {
        juce::FileInputStream in (file);
        juce::FileOutputStream out (temp.getFile());

        if (! (in.openedOk() && out.openedOk()))
            return;

        in.setPosition (size - maxBytes);
        out.writeFromInputStream (in, -1);
        out.flush();

        if (out.getStatus().failed())
            return;
    }

    temp.overwriteTargetFileWithTemporary();
}
} // namespace

void writeCrashLog (const juce::File& logFile, const std::function<juce::String()>& backtrace)
{
    trimToLastBytes (logFile, maxKeptLogBytes);

    // Already trimmed: the logger's own limit is set so that it keeps what is there. The header
    // is on disk before the trace is taken, in case taking it fails in a damaged process.
    juce::FileLogger logger (logFile, crashLogWelcome, std::numeric_limits<juce::int64>::max());
    logger.logMessage (backtrace());
}

void logCrashBacktrace (void*)
{
    // A second crash while logging must not recurse.
    static std::atomic<bool> entered { false };

    if (entered.exchange (true))
        return;

    // A crash may come while this thread holds the allocator's lock, or from inside it:
    // where it can, the report is written with what is safe in a signal handler.
    if (CrashReport::appendReport (crashLogWelcome, maxKeptLogBytes))
        return;

    if (crashLogFile != juce::File())
        writeCrashLog (crashLogFile, [] { return juce::SystemStats::getStackBacktrace(); });
}

void installCrashLog (const juce::File& logFile)
{
    crashLogFile = logFile;

    if (CrashReport::openLog (logFile))
        CrashReport::installHandler ([] (int signal) { logCrashBacktrace ((void*) (juce::pointer_sized_int) signal); });
    else
        juce::SystemStats::setApplicationCrashHandler (logCrashBacktrace);
}
} // namespace Quorvin
