#pragma once

#include <algorithm>
#include <vector>

namespace Quorvin
{
/** Receives the relayed interface tick on the message thread. */
class TimerRelayListener
{
public:
    virtual ~TimerRelayListener() = default;
    virtual void timerRelayCallback() = 0;
};

/** A duplicate-free ordered list of tick listeners. Message thread only. */
class TimerRelayBroadcaster
{
public:
    virtual ~TimerRelayBroadcaster() = default;

    /** Appends the listener unless it is already listed. */
    void addTimerRelayListener (TimerRelayListener* listener)
    {
        for (auto* l : timerRelayListeners)
            if (l == listener)
                return;

        timerRelayListeners.push_back (listener);
    }

    /** Removes every occurrence of the listener. */
    void removeTimerRelayListener (TimerRelayListener* listener)
    {
        timerRelayListeners.erase (std::remove (timerRelayListeners.begin(), timerRelayListeners.end(), listener),
                                   timerRelayListeners.end());
    }

    /** Calls every listener once, in list order. A listener may remove itself during the call. */
    void relayTick()
    {
        const auto snapshot = timerRelayListeners;

        for (auto* l : snapshot)
            if (l != nullptr && std::find (timerRelayListeners.begin(), timerRelayListeners.end(), l) != timerRelayListeners.end())
                l->timerRelayCallback();
    }

protected:
    std::vector<TimerRelayListener*> timerRelayListeners;
};
} // namespace Quorvin
