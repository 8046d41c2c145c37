#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace QuorvinTest
{
/** The longest time the message thread went without running its loop: a 1 ms timer notes the gap
    between its calls, so a call that holds the thread shows as one long gap. Message thread. */
class MessageStallMeter final : private juce::Timer
{
public:
    MessageStallMeter() { startTimer (1); }
    ~MessageStallMeter() override { stopTimer(); }

    /** Runs `work` (on this, the message thread) and then the message loop until `done` holds or
        the time is up; returns the longest stall in milliseconds, `work` itself included. */
    double measure (const std::function<void()>& work, const std::function<bool()>& done, int timeoutMilliseconds = 30000)
    {
        settle();
        const auto before = juce::Time::getMillisecondCounterHiRes();
        work();
        worst = juce::jmax (worst, juce::Time::getMillisecondCounterHiRes() - before);
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

        while (! done() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        return worst;
    }

private:
    void settle()
    {
        // Starts from a running loop, so the first gap is not the time before the meter began.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        worst = 0.0;
        last = juce::Time::getMillisecondCounterHiRes();
    }

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (last > 0.0)
            worst = juce::jmax (worst, now - last);

        last = now;
    }

    double last = 0.0;
    double worst = 0.0;
};
} // namespace QuorvinTest
