#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <atomic>
#include <type_traits>

// The hand-over tools between the message thread and the audio thread.
// The audio thread never waits: it reads atomics, or tries a lock once.
namespace Quorvin
{
/** A whole value written on the message thread and taken by the audio thread at a block's start. */
template <typename Value>
class ValueExchange
{
public:
    static_assert (std::is_trivially_copyable_v<Value>, "copying must not allocate on the audio thread");

    /** Message thread: hands over a new value; the audio thread sees it at its next take. */
    void publish (const Value& newValue) noexcept
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        pendingValue = newValue;
        pending.store (true, std::memory_order_release);
    }

    /** Audio thread: copies a newly published value into `target`; false when there was none
        or the writer held the lock (then the value is taken on a later block). */
    bool take (Value& target) noexcept
    {
        if (! pending.load (std::memory_order_acquire))
            return false;

        const juce::SpinLock::ScopedTryLockType sl (lock);

        if (! sl.isLocked())
            return false;

        target = pendingValue;
        pending.store (false, std::memory_order_relaxed);
        return true;
    }

private:
    juce::SpinLock lock;
    Value pendingValue {};
    std::atomic<bool> pending { false };
};

/** A request the message thread raises and the audio thread consumes once (a reset, say). */
class AtomicRequest
{
public:
    void raise() noexcept { flag.store (true, std::memory_order_release); }
    bool consume() noexcept { return flag.exchange (false, std::memory_order_acq_rel); }

private:
    std::atomic<bool> flag { false };
};

/** The newest whole value one thread writes for one other thread to read; neither ever waits
    (three slots change hands through one atomic index). */
template <typename Value>
class LatestValue
{
public:
    static_assert (std::is_trivially_copyable_v<Value>, "copying must not allocate on the audio thread");

    /** Writer's thread only. */
    void write (const Value& value) noexcept
    {
        slots[(size_t) writeSlot] = value;
        writeSlot = shared.exchange (writeSlot | freshFlag, std::memory_order_acq_rel) & slotMask;
    }

    /** Reader's thread only: false when nothing was written since the last read. */
    bool read (Value& value) noexcept
    {
        if ((shared.load (std::memory_order_relaxed) & freshFlag) == 0)
            return false;

        readSlot = shared.exchange (readSlot, std::memory_order_acq_rel) & slotMask;
        value = slots[(size_t) readSlot];
        return true;
    }

private:
    static constexpr int freshFlag = 4, slotMask = 3;
    std::array<Value, 3> slots {};
    int writeSlot = 0, readSlot = 1;
    std::atomic<int> shared { 2 };
};
} // namespace Quorvin
