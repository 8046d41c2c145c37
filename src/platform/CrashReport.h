#pragma once

#include <juce_core/juce_core.h>

namespace Quorvin::CrashReport
{
/** Opens the crash log for a crash to append to, creating it when missing, and readies what a
    report needs (the back-trace machinery, the local time's offset). Called at start, on the
    message thread; a log opened before is closed. False where this is not done, or on failure. */
bool openLog (const juce::File& logFile);
void closeLog();

/** Installs `handler` for the signals of a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
    SIGSYS), on whichever thread crashed. Once it returns the program ends by the signal's
    default action. */
void installHandler (void (*handler) (int signal));

/** Safe in a signal handler (no allocation, no locks): appends a report to the opened log,
    which is first cut to its last `maxKeptBytes`. The report is the framework's file-logger
    layout: CR LF, 58 asterisks, CR LF, `welcome`, CR LF, "Log started: " and the local date and
    time, CR LF, CR LF; then the calling thread's back trace, one frame a line, and CR LF. False
    when no log is open. */
bool appendReport (const char* welcome, long long maxKeptBytes);
} // namespace Quorvin::CrashReport
