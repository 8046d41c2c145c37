#include "panels/UpdateChecker.h"

#include "app/OutsideText.h"
#include "app/OutsideXml.h"
#include "platform/DeviceIdentity.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstring>

namespace Quorvin
{
UpdateChecker::UpdateChecker (juce::ChangeListener* listener, const juce::URL& serviceAddress)
    : juce::Thread ("UpdateCheckerThread"), serviceUrl (serviceAddress)
{
    // Registered before the thread starts, so the listener cannot miss the message.
    if (listener != nullptr)
        addChangeListener (listener);

    startThread();
}

UpdateChecker::~UpdateChecker()
{
    signalThreadShouldExit();

    {
        // Makes a blocking connect or read return and refuses any later connection.
        const juce::ScopedLock sl (streamLock);

        if (stream != nullptr)
            stream->cancel();
    }

    // The -1 waits without a limit. The timer is stopped only after the join, because run() starts
    // it as its last step.
    stopThread (-1);
    stopTimer();
    removeAllChangeListeners(); // a message still queued reaches nobody
    stream.reset();
}

juce::URL UpdateChecker::makeRequestUrl (const juce::URL& serviceAddress)
{
    return serviceAddress.withParameter ("productID", productIdentifier)
                         .withParameter ("version", productVersion)
                         .withParameter ("OSName", juce::SystemStats::getOperatingSystemName())
                         .withParameter ("machineID", machineIdentifier());
}

juce::String UpdateChecker::deviceIdentifier()
{
    return DeviceIdentity::deviceIdentifier();
}

juce::String UpdateChecker::machineIdentifier()
{
    const auto device = deviceIdentifier();

    // Without this, all computers lacking an id would share the hash of the bare product prefix.
    if (device.isEmpty())
        return {};

    // Scoped to this product, so the value cannot be matched with what other programs send.
    const auto text = productIdentifier + ":" + device;
    return juce::SHA256 (text.toUTF8()).toHexString();
}

void UpdateChecker::run()
{
    replyText = fetchUpdateInfo();
    startTimer (100);
}

void UpdateChecker::timerCallback()
{
    stopTimer();
    sendChangeMessage();
}

juce::String UpdateChecker::fetchUpdateInfo()
{
    const auto url = makeRequestUrl (serviceUrl);
    juce::WebInputStream* web = nullptr;

    {
        const juce::ScopedLock sl (streamLock);

        if (threadShouldExit())
            return {};

        stream = std::make_unique<juce::WebInputStream> (url, true);
        stream->withConnectionTimeout (connectionTimeoutMs);
        // A redirect could lead the request, the machine's pseudonym with it, to another host or
        // off https: it is a failed check.
        stream->withNumRedirectsToFollow (0);
        web = stream.get();
    }

    if (! web->connect (nullptr) || threadShouldExit() || web->isError())
        return {};

    if (const int status = web->getStatusCode(); status >= 300 && status < 400)
        return {};

    const juce::int64 total = web->getTotalLength();
    juce::HeapBlock<char> buffer ((size_t) maximumReplyBytes + 1, true); // always one zero byte after the data
    int got = 0;

    if (! web->isExhausted())
    {
        while (! web->isError() && ! threadShouldExit())
        {
            juce::int64 want = maximumReplyBytes - got;

            if (total >= 0)
                want = juce::jmin (want, total - got);

            if (want <= 0)
                break;

            const int n = web->read (buffer + got, (int) want);

            if (n < 0 || threadShouldExit() || web->isError())
                break;

            got += n;

            if (got == total || web->isExhausted())
                break;
        }
    }

    const bool accepted = ! threadShouldExit() && ! web->isError() && (total < 1 || got >= total);

    if (! accepted)
        return {};

    return replyTextFromBytes (buffer);
}

juce::String UpdateChecker::replyTextFromBytes (const char* zeroTerminated)
{
    return OutsideText::fromBytes (zeroTerminated, std::strlen (zeroTerminated));
}

//==============================================================================
namespace
{
// Only the root is read; a few levels below it are tolerated.
constexpr int maximumReplyNesting = 16;
} // namespace

UpdateReply UpdateReply::parse (const juce::String& replyText)
{
    UpdateReply reply;

    if (replyText.isEmpty() || replyText.getNumBytesAsUTF8() > (size_t) UpdateChecker::maximumReplyBytes)
        return reply;

    // The reply is one element; a document type, an inner instruction or depth is refused.
    const auto root = OutsideXml::parse (replyText, maximumReplyNesting).element;

    if (root == nullptr)
        return reply;

    reply.parsed = true;
    reply.updateAvailable = root->getBoolAttribute ("updateAvailable", false);
    reply.version = root->getStringAttribute ("version");
    reply.releaseNotes = root->getStringAttribute ("releaseNotes");
    return reply;
}

bool (*downloadsPageLauncher) (const juce::URL&) = [] (const juce::URL& url) { return url.launchInDefaultBrowser(); };

void openDownloadsPage()
{
    if (downloadsPageLauncher != nullptr)
        downloadsPageLauncher (downloadsPageUrl);
}
} // namespace Quorvin
