/*
 * Runs the update checker against small local HTTP servers and checks the request it posts, the
 * reply text it delivers and how that text is parsed. A checker starts its request on its own
 * thread when constructed, then tells its listener through a change message, so the tests pump the
 * message loop until the catcher has counted one. The catcher copies the reply inside the
 * callback, and its message count tells an empty reply from no reply. In these tests the catcher
 * and server are declared before the checker, so they outlive it. The parsing tests need no server
 * and pass text straight to UpdateReply.
 */
#include "panels/UpdateChecker.h"
#include "app/OutsideText.h"
#include "panels/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvin;
using QuorvinTest::LocalHttpServer;

namespace
{
// Counts every message whatever its source, but takes a reply only from an UpdateChecker. The text
// is kept here, so it can be read after the checker is gone.
struct ReplyCatcher final : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster* source) override
    {
        ++messages;
        lastSource = source;

        if (auto* checker = dynamic_cast<UpdateChecker*> (source))
            reply = checker->getReplyText();
    }

    int messages = 0;
    juce::ChangeBroadcaster* lastSource = nullptr;
    juce::String reply;
};

juce::String repeated (char c, int count)
{
    return juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) c), count);
}

// The reply text the checker delivers from a server that sends `reply`.
juce::String deliveredReply (LocalHttpServer::Reply reply)
{
    LocalHttpServer server (std::move (reply));
    EXPECT_TRUE (server.isListening());
    ReplyCatcher catcher;
    UpdateChecker checker (&catcher, server.url());
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE (QuorvinTest::pumpUntil ([&] { return catcher.messages > 0; }, 5000));
    // Keeps pumping after the first message, so that a second delivery would show up in the count
    // below.
    QuorvinTest::pumpMessages (150);
    EXPECT_EQ (catcher.messages, 1);
    EXPECT_EQ (catcher.lastSource, &checker);
    return catcher.reply;
}
} // namespace

TEST (UpdateChecker, PostsTheFourFieldsWithAHashedMachineId)
{
    LocalHttpServer server (LocalHttpServer::text ("<u/>"));
    ReplyCatcher catcher;
    UpdateChecker checker (&catcher, server.url());
    EXPECT_EQ (checker.getThreadName(), "UpdateCheckerThread");
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return catcher.messages > 0; }, 5000));

    EXPECT_EQ (server.lastRequestLine(), "POST /update HTTP/1.1");
    const auto body = server.lastRequestBody();
    // The empty last argument means no quote characters, so the body is split at each ampersand
    // and nowhere else.
    const auto fields = juce::StringArray::fromTokens (body, "&", {});
    ASSERT_EQ (fields.size(), 4) << body;

    const char* names[] = { "productID=", "version=", "OSName=", "machineID=" };

    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (fields[i].startsWith (names[i])) << fields[i];

    EXPECT_EQ (fields[0], "productID=quorvin");
    EXPECT_EQ (fields[1], "version=1.2.0");
    // Undoes form encoding: a plus stands for a space, while a real plus travels as %2B. The plus
    // signs must therefore be replaced before the percent escapes are decoded.
    EXPECT_EQ (juce::URL::removeEscapeChars (fields[2].fromFirstOccurrenceOf ("=", false, false).replaceCharacter ('+', ' ')),
               juce::SystemStats::getOperatingSystemName());

    // A stable 256-bit pseudonym; the framework's own device id never appears.
    const auto machineId = fields[3].fromFirstOccurrenceOf ("=", false, false);
    EXPECT_EQ (machineId, UpdateChecker::machineIdentifier());
    // 64 hexadecimal digits of 4 bits each make the 256 bits.
    EXPECT_EQ (machineId.length(), 64);
    EXPECT_TRUE (machineId.containsOnly ("0123456789abcdef"));
    // The search below proves something only if there is an id to look for.
    ASSERT_TRUE (UpdateChecker::deviceIdentifier().isNotEmpty());
    EXPECT_FALSE (body.contains (UpdateChecker::deviceIdentifier()));
    EXPECT_EQ (catcher.reply, "<u/>");
}

TEST (UpdateChecker, DeliversOnlyWholeRepliesWithinTheCap)
{
    struct Case
    {
        const char* name;
        LocalHttpServer::Reply reply;
        juce::String expected;
    };

    // An announced length of -2 stands for the body's real length and -1 for sending none; a
    // closeAfter of -1 sends the whole body. With 100 and 60 the server promises 100 bytes and
    // hangs up after 60.
    auto make = [] (const juce::String& body, int announced, int closeAfter)
    {
        auto r = LocalHttpServer::text (body);
        r.announcedLength = announced;
        r.closeAfter = closeAfter;
        return r;
    };

    LocalHttpServer::Reply withZero;
    // The count is given because the text holds a zero byte, where a plain C string would end: 4 +
    // 1 + 4 = 9 bytes.
    withZero.body.append ("<a/>\0tail", 9);

    // Length decides the outcome. 40000 characters announced up front give an empty reply, while
    // the same amount without an announced length is cut to the first 32767. A body that falls
    // short of its announced length is dropped whole.
    const Case cases[] = {
        { "announced and complete", make ("<update version=\"1.3.0\"/>", -2, -1), "<update version=\"1.3.0\"/>" },
        { "no length, over the cap", make (repeated ('x', 40000), -1, -1), repeated ('x', 32767) },
        { "announces 40000", make (repeated ('y', 40000), -2, -1), {} },
        { "announces 100, sends 60", make (repeated ('z', 100), 100, 60), {} },
        { "stops at a zero byte", withZero, "<a/>" },
        { "empty body", make ({}, -2, -1), {} },
        { "UTF-8 as it is", make (juce::String (juce::CharPointer_UTF8 ("<r n=\"caf\xc3\xa9\"/>")), -2, -1),
          juce::String (juce::CharPointer_UTF8 ("<r n=\"caf\xc3\xa9\"/>")) },
    };

    for (const auto& c : cases)
    {
        const auto got = deliveredReply (c.reply);
        // Compared inside EXPECT_TRUE so that a failure prints the length and the first 40
        // characters, not up to 32767 of them.
        EXPECT_TRUE (got == c.expected) << c.name << ": " << got.length() << " characters, " << got.substring (0, 40);
    }
}

TEST (UpdateChecker, FailedConnectionsGiveAnEmptyReply)
{
    // A port nobody listens on: refused at once.
    int freePort = 0;
    {
        // Port 0 lets the system pick a free port. The probe closes at the end of this block,
        // which leaves a port number with no listener behind it.
        juce::StreamingSocket probe;
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        freePort = probe.getBoundPort();
    }

    ReplyCatcher catcher;
    const auto started = juce::Time::getMillisecondCounter();
    UpdateChecker refused (&catcher, juce::URL ("http://127.0.0.1:" + juce::String (freePort) + "/update"));
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return catcher.messages > 0; }, 5000));
    EXPECT_EQ (catcher.reply, "");
    // The limit is 90 and not 100 to leave room for coarse clock and timer steps.
    EXPECT_GE (juce::Time::getMillisecondCounter() - started, 90u) << "delivered through the 100 ms timer";

    // The build's own service lives under the reserved .invalid domain: it never answers.
    ReplyCatcher production;
    UpdateChecker checker (&production);
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return production.messages > 0; }, 20000));
    EXPECT_EQ (production.reply, "");
}

TEST (UpdateChecker, DestroyingCancelsASlowRequestAndSilencesTheListener)
{
    LocalHttpServer::Reply stall;
    stall.stall = true;
    LocalHttpServer server (stall);
    ReplyCatcher catcher;

    auto checker = std::make_unique<UpdateChecker> (&catcher, server.url());
    // Waits until the server has seen the request, so that the reset below interrupts a checker
    // that is really waiting for an answer.
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return server.requestsSeen() > 0; }, 5000));

    const auto started = juce::Time::getMillisecondCounter();
    checker.reset();
    // The server never replies, so a destructor that waited for the request to end by itself would
    // miss this limit.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);

    // Destroyed with its reply read but the message not yet sent: nothing arrives either.
    LocalHttpServer quick (LocalHttpServer::text ("<u/>"));
    checker = std::make_unique<UpdateChecker> (&catcher, quick.url());
    // Waits without dispatching messages, so the delivery timer cannot run before the reset.
    for (int i = 0; i < 1000 && checker->isThreadRunning(); ++i)
        juce::Thread::sleep (5);

    // The thread has ended, so what is left is the delivery on the message thread. The loop above
    // allows it 1000 times 5 ms, about 5 seconds.
    ASSERT_FALSE (checker->isThreadRunning());
    checker.reset();

    // 300 ms is well past the 100 ms delivery timer. Both checkers shared this catcher, so a count
    // of 0 covers them both.
    QuorvinTest::pumpMessages (300);
    EXPECT_EQ (catcher.messages, 0);
}

TEST (UpdateReply, ReadsOnlyTheRootAttributesOfASafeReply)
{
    struct Case
    {
        juce::String text;
        bool parsed, available;
        const char* version;
        const char* notes;
    };

    // The root's name does not matter and a child's attributes are ignored. Leading space before
    // "yes" still counts as true. The padded case is 16 + 32767 = 32783 characters, too long
    // although its XML is well formed; the 9000 open tags come to 27003, so that one is refused
    // for its structure and not for its length.
    const Case cases[] = {
        { "<any updateAvailable=\"true\" version=\"1.3.0\" releaseNotes=\"Fixes\"/>", true, true, "1.3.0", "Fixes" },
        { "<x updateAvailable=\" yes\" version=\"2\"><child version=\"9\"/></x>", true, true, "2", "" },
        { "<x updateAvailable=\"0\" version=\"1.2.0\"/>", true, false, "1.2.0", "" },
        { "<x/>", true, false, "", "" },
        { "", false, false, "", "" },
        { "not xml at all", false, false, "", "" },
        { "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x version=\"&e;\"/>", false, false, "", "" },
        { "<x version=\"1\"/>" + repeated (' ', 32767), false, false, "", "" },
        // The framework's parser never returns from an instruction followed by text inside an element.
        { "<x version=\"1\">a<?p?>b</x>", false, false, "", "" },
        { "<x>" + juce::String::repeatedString ("<y>", 9000), false, false, "", "" },
    };

    for (const auto& c : cases)
    {
        const auto reply = UpdateReply::parse (c.text);
        EXPECT_EQ (reply.parsed, c.parsed) << c.text.substring (0, 80);
        EXPECT_EQ (reply.updateAvailable, c.available) << c.text.substring (0, 80);
        EXPECT_EQ (reply.version, c.version) << c.text.substring (0, 80);
        EXPECT_EQ (reply.releaseNotes, c.notes) << c.text.substring (0, 80);
    }
}

TEST (UpdateReply, BytesThatAreNotUtf8BecomeValidText)
{
    // 0xe0 opens a three-byte sequence that 'A' cannot continue, 0xe9 is followed by a space, and
    // 0xff never occurs in UTF-8. The 'A' is written as \x41 because a bare A would be read as one
    // more digit of the escape before it.
    const char bytes[] = "<x updateAvailable=\"1\" version=\"1.3\xe0\x41\" releaseNotes=\"caf\xe9 \xff\"/>";
    const auto text = UpdateChecker::replyTextFromBytes (bytes);
    EXPECT_TRUE (QuorvinTest::holdsValidUtf8 (text));

    const auto reply = UpdateReply::parse (text);
    EXPECT_TRUE (reply.parsed);
    EXPECT_TRUE (QuorvinTest::holdsValidUtf8 (reply.version));
    EXPECT_TRUE (QuorvinTest::holdsValidUtf8 (reply.releaseNotes));
}

TEST (UpdateReply, DeepNestingIsRefusedOnASmallStack)
{
    const auto found = QuorvinTest::corpusFile ("update_reply/update-reply-deep.xml");
    ASSERT_GT (found.getSize(), 0u);

    // As deep as the reply's cap lets it be.
    const auto levels = (UpdateChecker::maximumReplyBytes - 20) / 7;
    const juce::String texts[] = {
        OutsideText::fromBytes (found.getData(), found.getSize()),
        "<x>" + juce::String::repeatedString ("<y>", levels) + juce::String::repeatedString ("</y>", levels) + "</x>",
    };

    for (const auto& text : texts)
    {
        UpdateReply reply;
        // Set to true first, so that false afterwards shows that the parse ran and refused the
        // text.
        reply.parsed = true;
        ASSERT_TRUE (QuorvinTest::runOnStack (256 * 1024, [&] { reply = UpdateReply::parse (text); }));
        EXPECT_FALSE (reply.parsed);
    }
}

TEST (UpdateChecker, ARedirectIsAFailedCheck)
{
    // Where the redirect points: a reply that must never be fetched.
    LocalHttpServer elsewhere (LocalHttpServer::text ("<u updateAvailable=\"1\" version=\"9.9.9\"/>"));
    const auto target = elsewhere.url().toString (false);

    // The second target differs only in its scheme, so a redirect from http to https is covered
    // too.
    for (const auto& location : { target, target.replace ("http://", "https://") })
    {
        auto redirect = LocalHttpServer::text ("<u updateAvailable=\"1\" version=\"9.9.8\"/>");
        redirect.status = "302 Found";
        redirect.headers = "Location: " + location + "\r\n";
        LocalHttpServer server (redirect);
        ReplyCatcher catcher;
        UpdateChecker checker (&catcher, server.url());
        EXPECT_TRUE (QuorvinTest::pumpUntil ([&] { return catcher.messages > 0; }, 15000)) << location;
        EXPECT_EQ (catcher.reply, "") << location;
    }

    // Counts connections and not requests, so an https attempt that never got as far as a readable
    // request would show as well.
    EXPECT_EQ (elsewhere.connectionsSeen(), 0);
}
