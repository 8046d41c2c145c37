#pragma once

#include <functional>

namespace Quorvin::QuitSignals
{
/** Takes SIGTERM, SIGHUP and SIGINT (a logout, a shutdown, a service manager, the terminal) as
    requests to quit: the handler only notes the signal, and `onQuit` runs for it on the message
    thread. Call on the message thread once the message loop's platform side is up. */
void handle (std::function<void()> onQuit);

/** Back to the default actions; a request not yet handled is dropped. */
void stopHandling();
} // namespace Quorvin::QuitSignals
