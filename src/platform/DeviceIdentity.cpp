#include "platform/DeviceIdentity.h"

namespace Quorvin::DeviceIdentity
{
juce::String deviceIdentifier()
{
   #if JUCE_LINUX || JUCE_BSD
    // Here the framework's device id runs child processes, which can hang the worker beyond
    // the reach of its cancellation; the system's own machine id serves the same purpose.
    for (auto* path : { "/etc/machine-id", "/var/lib/dbus/machine-id" })
    {
        const juce::File file (path);

        if (file.existsAsFile() && file.getSize() < 1024)
            if (auto text = file.loadFileAsString().trim(); text.isNotEmpty())
                return text;
    }

    return {};
   #else
    return juce::SystemStats::getUniqueDeviceID();
   #endif
}
} // namespace Quorvin::DeviceIdentity
