#include "platform/CrashReport.h"

#if JUCE_LINUX || JUCE_BSD
 #include <atomic>
 #include <csignal>
 #include <ctime>
 #include <execinfo.h>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace Quorvin::CrashReport
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
// Set on the message thread, read by the crash handler on any thread.
std::atomic<int> logFd { -1 };
std::atomic<long> utcOffsetSeconds { 0 };
void (*crashHandler) (int) = nullptr;

constexpr int crashSignals[] = { SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGABRT, SIGSYS };

void writeAll (int fd, const char* text, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, text, size);

        if (written <= 0)
            return;

        text += written;
        size -= (size_t) written;
    }
}

size_t lengthOf (const char* text)
{
    size_t length = 0;

    while (text[length] != 0)
        ++length;

    return length;
}

// A text built in a fixed buffer: nothing here may allocate.
struct Line
{
    char text[256];
    size_t length = 0;

    void add (const char* s)
    {
        for (; *s != 0 && length < sizeof (text); ++s)
            text[length++] = *s;
    }

    void addNumber (long value, int minDigits = 1)
    {
        char digits[24];
        int count = 0;

        do
        {
            digits[count++] = (char) ('0' + value % 10);
            value /= 10;
        } while (value > 0 || count < minDigits);

        while (count > 0 && length < sizeof (text))
            text[length++] = digits[--count];
    }
};

// The framework's date-and-time text: "5 Jan 2027 3:07:09pm".
void addLocalTime (Line& line)
{
    timespec now {};
    clock_gettime (CLOCK_REALTIME, &now);
    const long long local = (long long) now.tv_sec + utcOffsetSeconds.load();
    const long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const long secondsOfDay = (long) (local - days * 86400);

    // Days since 1970 to a civil date.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long dayOfEra = (long) (z - era * 146097);
    const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long mp = (5 * dayOfYear + 2) / 153;
    const long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    const long year = (long) (yearOfEra + era * 400) + (month <= 2 ? 1 : 0);

    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const long hours = secondsOfDay / 3600, minutes = secondsOfDay / 60 % 60, seconds = secondsOfDay % 60;

    line.addNumber (day);
    line.add (" ");
    line.add (months[month - 1]);
    line.add (" ");
    line.addNumber (year);
    line.add (" ");
    line.addNumber (hours % 12 == 0 ? 12 : hours % 12);
    line.add (":");
    line.addNumber (minutes, 2);
    line.add (":");
    line.addNumber (seconds, 2);
    line.add (hours >= 12 ? "pm" : "am");
}

// Keeps the last `maxBytes`, moved forward in place.
void trimToLastBytes (int fd, long long maxBytes)
{
    const auto size = (long long) ::lseek (fd, 0, SEEK_END);

    if (size <= maxBytes)
        return;

    char buffer[4096];

    for (long long done = 0; done < maxBytes;)
    {
        const auto got = ::pread (fd, buffer, (size_t) std::min<long long> ((long long) sizeof (buffer), maxBytes - done), (off_t) (size - maxBytes + done));

        if (got <= 0 || ::pwrite (fd, buffer, (size_t) got, (off_t) done) != got)
            return;

        done += got;
    }

    [[maybe_unused]] const auto truncated = ::ftruncate (fd, (off_t) maxBytes);
}

// The message thread's handler runs here, so that one whose stack ran out still has room.
alignas (16) char alternateStack[65536];

void onCrashSignal (int signal)
{
    static std::atomic<bool> crashing { false };

    // A crash on another thread while the first is reported waits a little for that report: the
    // handler stays in until a report is done, as a default action taken now would cut it off.
    if (crashing.exchange (true))
    {
        for (int i = 0; i < 20; ++i)
        {
            const timespec pause { 0, 100 * 1000 * 1000 };
            nanosleep (&pause, nullptr);
        }
    }
    else if (crashHandler != nullptr)
    {
        crashHandler (signal);
    }

    // The raised signal waits until this returns, and then ends the program as the crash would have.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    ::sigaction (signal, &defaultAction, nullptr);
    ::raise (signal);
}
} // namespace

bool openLog (const juce::File& logFile)
{
    closeLog();

    if (logFile == juce::File())
        return false;

    if (! logFile.existsAsFile())
        logFile.create();

    const int fd = ::open (logFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

    // The first back trace loads its unwinder, which allocates: here, not in a crash.
    void* frames[4];
    backtrace (frames, 4);

    const auto now = std::time (nullptr);
    std::tm local {};
    localtime_r (&now, &local);
    utcOffsetSeconds.store ((long) local.tm_gmtoff);

    logFd.store (fd);
    return true;
}

void closeLog()
{
    const int fd = logFd.exchange (-1);

    if (fd >= 0)
        ::close (fd);
}

void installHandler (void (*handler) (int))
{
    crashHandler = handler;

    // Other threads have no stack of their own for it; SA_ONSTACK leaves them on theirs.
    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof (alternateStack);
    ::sigaltstack (&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = onCrashSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_ONSTACK;

    for (const int signal : crashSignals)
        ::sigaction (signal, &action, nullptr);
}

bool appendReport (const char* welcome, long long maxKeptBytes)
{
    const int fd = logFd.load();

    if (fd < 0)
        return false;

    trimToLastBytes (fd, maxKeptBytes);
    ::lseek (fd, 0, SEEK_END);

    Line header;
    header.add ("\r\n**********************************************************\r\n");
    writeAll (fd, header.text, header.length);
    writeAll (fd, welcome, lengthOf (welcome));

    Line started;
    started.add ("\r\nLog started: ");
    addLocalTime (started);
    started.add ("\r\n\r\n");
    writeAll (fd, started.text, started.length);

    // The header is on disk before the trace is taken, in case taking it fails in a damaged process.
    void* frames[128];
    const int count = backtrace (frames, 128);

    for (int i = 0; i < count; ++i)
    {
        // Each frame's line ends in LF: made CR LF, as the rest of the log.
        const auto before = ::lseek (fd, 0, SEEK_CUR);
        backtrace_symbols_fd (frames + i, 1, fd);

        if (::lseek (fd, 0, SEEK_CUR) > before)
            ::lseek (fd, -1, SEEK_CUR);

        writeAll (fd, "\r\n", 2);
    }

    writeAll (fd, "\r\n", 2);
    return true;
}
#else
// Elsewhere the framework's crash hook and file logger are used.
bool openLog (const juce::File&) { return false; }
void closeLog() {}
void installHandler (void (*) (int)) {}
bool appendReport (const char*, long long) { return false; }
#endif
} // namespace Quorvin::CrashReport
