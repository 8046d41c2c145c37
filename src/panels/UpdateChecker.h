#pragma once

#include "app/ProductConstants.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace Quorvin
{
/** One request to the update service on its own thread. The reply text (empty on any failure,
    a redirect included) reaches the listener on the message thread through one change message. */
class UpdateChecker final : public juce::Thread,
                            private juce::Timer,
                            public juce::ChangeBroadcaster
{
public:
    /** Starts the request at once. `serviceAddress` is the production service unless a test
        points it elsewhere. */
    explicit UpdateChecker (juce::ChangeListener* listener, const juce::URL& serviceAddress = updateServiceUrl);

    /** Cancels a request in progress, joins the worker and drops an undelivered message. */
    ~UpdateChecker() override;

    /** Message thread, once the change message has arrived: the reply, empty on any failure. */
    const juce::String& getReplyText() const noexcept { return replyText; }

    /** The service address with the four form fields, in the order the service expects. */
    static juce::URL makeRequestUrl (const juce::URL& serviceAddress);

    /** A stable pseudonym of this computer for this product: the hash of the device id, so that
        the id itself never leaves the machine. Empty when the computer has no id. */
    static juce::String machineIdentifier();

    /** This computer's own id: the framework's device id, or the system's machine id where the
        framework would run child processes to find one. */
    static juce::String deviceIdentifier();

    /** The reply as text: the bytes up to the first zero byte, as UTF-8. */
    static juce::String replyTextFromBytes (const char* zeroTerminated);

    static constexpr int maximumReplyBytes = 32767;
    // Without it a silent server would leave the user's "Checking for updates..." up for good.
    static constexpr int connectionTimeoutMs = 10000;

private:
    void run() override;
    void timerCallback() override;
    juce::String fetchUpdateInfo();

    const juce::URL serviceUrl;
    // Written by "UpdateCheckerThread" before it starts the timer; read on the message thread
    // only after the change message, so it needs no lock.
    juce::String replyText;
    // Guards `stream`: "UpdateCheckerThread" creates it, the destructor (message thread) cancels it.
    juce::CriticalSection streamLock;
    std::unique_ptr<juce::WebInputStream> stream;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateChecker)
};

/** What the notices read from a reply: only the root's three attributes. */
struct UpdateReply
{
    bool parsed = false;
    bool updateAvailable = false;
    juce::String version;
    juce::String releaseNotes;

    /** Parses a reply defensively: capped in size and depth, no document type or entity declarations. */
    static UpdateReply parse (const juce::String& replyText);
};

/** Opens the fixed downloads page in the default browser. */
void openDownloadsPage();

/** How the downloads page is opened; tests replace it so that no browser starts. */
extern bool (*downloadsPageLauncher) (const juce::URL&);
} // namespace Quorvin
