/*
 * Runs the startup strip and the update panel against a local HTTP server with canned replies,
 * then checks their text, visibility and layout. One table drives both: a row holds the reply and
 * what strip and panel must show for it. The fixture swaps the global page launcher for a
 * recorder, so the button tests read the requested pages from a shared array. Replies and button
 * clicks arrive through the message loop, so a test has to pump it before looking at the result.
 */
#include "app/Palette.h"
#include "panels/StartupUpdateComponent.h"
#include "panels/UserUpdateComponent.h"
#include "panels/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvin;
using QuorvinTest::LocalHttpServer;

namespace
{
// Lives outside the fixture because the launcher is a plain function pointer, which can't capture
// the test object.
juce::Array<juce::URL> launched;

bool recordLaunch (const juce::URL& url)
{
    launched.add (url);
    return true;
}

// No browser starts in tests; the pages asked for are recorded instead.
struct Notices : ::testing::Test
{
    void SetUp() override
    {
        launched.clear();
        // Saved before the swap; the other way round, TearDown would put the recorder back.
        // TearDown also runs after a failed ASSERT, so the real launcher returns in that case too.
        previousLauncher = downloadsPageLauncher;
        downloadsPageLauncher = recordLaunch;
    }

    void TearDown() override { downloadsPageLauncher = previousLauncher; }

    bool (*previousLauncher) (const juce::URL&) = nullptr;
};

// Names the running version, so the 1.2.0 here and in the "up to date" row must change together
// with it.
const juce::String problemText = "There was a problem checking for updates.\n"
                                 "Click 'Get Update' to see the latest version.\n"
                                 "You're currently on version: 1.2.0";

struct ReplyCase
{
    const char* name;
    juce::String reply;
    juce::String stripText; // empty: the strip stays hidden
    juce::String panelText;
    // True expects Get Update and Cancel without OK, false expects OK alone. It is also true for
    // the problem replies, whose text tells the user to click Get Update.
    bool offersDownload;
};

// Must stay below problemText, which the rows copy while statics are initialised in order of
// definition. Both "true" and "1" count as an update, and missing notes still leave the blank line
// after the version. Without an update only the running version means up to date: 1.2.0 does,
// 1.1.0 is reported as a problem.
const ReplyCase replyCases[] = {
    { "newer version", "<r updateAvailable=\"true\" version=\"1.3.0\" releaseNotes=\"Faster meters.\"/>",
      "New Quorvin version available. Version: 1.3.0", "Update available. Version: 1.3.0\n\nFaster meters.", true },
    { "update without notes", "<r updateAvailable=\"1\" version=\"2.0.0\"/>",
      "New Quorvin version available. Version: 2.0.0", "Update available. Version: 2.0.0\n\n", true },
    { "up to date", "<r updateAvailable=\"false\" version=\"1.2.0\"/>", {}, "You're already up to date!", false },
    { "other version, no update", "<r updateAvailable=\"false\" version=\"1.1.0\"/>", {}, problemText, true },
    { "empty reply", {}, {}, problemText, true },
    { "not XML", "Service unavailable", {}, problemText, true },
    { "entity declarations", "<!DOCTYPE r [<!ENTITY v \"1.2.0\">]><r version=\"&v;\"/>", {}, problemText, true },
};
} // namespace

TEST_F (Notices, StartupStripShowsOnlyANewerVersionAndReleasesItsChecker)
{
    for (const auto& c : replyCases)
    {
        LocalHttpServer server (LocalHttpServer::text (c.reply));
        // Declared before the strip, so it outlives the strip that was given its address.
        juce::ToggleButton toggle;
        StartupUpdateComponent strip (&toggle);
        strip.setSize (800, 25);
        EXPECT_FALSE (strip.isVisible());

        strip.startUpdateCheck (server.url());
        // Without this, a check that never began would satisfy the wait below at once.
        ASSERT_TRUE (strip.isChecking());
        // Released from the message after its delivery.
        EXPECT_TRUE (QuorvinTest::pumpUntil ([&] { return ! strip.isChecking(); }, 5000)) << c.name;

        // An empty stripText expects a hidden strip and an empty label, so at startup a failed
        // check is as silent as an up-to-date one.
        EXPECT_EQ (strip.isVisible(), c.stripText.isNotEmpty()) << c.name;
        EXPECT_EQ (strip.messageLabel.getText(), c.stripText) << c.name;
    }
}

TEST_F (Notices, StripButtons)
{
    juce::ToggleButton toggle;
    // Ticked first, so that unticking shows; the click counter is attached afterwards and starts
    // from a clean zero.
    toggle.setToggleState (true, juce::dontSendNotification);
    int toggleClicks = 0;
    toggle.onClick = [&] { ++toggleClicks; };

    StartupUpdateComponent strip (&toggle);
    strip.setSize (800, 25);

    strip.setVisible (true);
    strip.getButton.triggerClick();
    // triggerClick only posts a message; the handler runs while the loop is pumped.
    QuorvinTest::pumpMessages (30);
    EXPECT_TRUE (strip.isVisible());
    ASSERT_EQ (launched.size(), 1);
    // Passing true includes the query parameters in the comparison.
    EXPECT_EQ (launched[0].toString (true), downloadsPageUrl.toString (true));
    EXPECT_TRUE (launched[0].toString (true).endsWith ("/downloads"));

    strip.ignoreButton.triggerClick();
    QuorvinTest::pumpMessages (30);
    EXPECT_FALSE (strip.isVisible());
    // Ignoring hides the strip but leaves the setting as it was.
    EXPECT_TRUE (toggle.getToggleState());

    strip.setVisible (true);
    strip.dontAskAgainButton.triggerClick();
    QuorvinTest::pumpMessages (30);
    EXPECT_FALSE (strip.isVisible());
    EXPECT_FALSE (toggle.getToggleState());
    EXPECT_EQ (toggleClicks, 0) << "unticked without notification";

    // A strip may be made without a toggle. It is hidden from the start, so what counts here is
    // that the click handler runs with a null pointer.
    StartupUpdateComponent withoutToggle (nullptr);
    withoutToggle.dontAskAgainButton.triggerClick();
    QuorvinTest::pumpMessages (30);
    EXPECT_FALSE (withoutToggle.isVisible());
}

TEST_F (Notices, StripLaysTextLeftAndButtonsRight)
{
    StartupUpdateComponent strip (nullptr);
    // A margin of 5 leaves 800 by 25. The label ends at 400, and after a gap of 10 the buttons
    // start at 410, 510 and 610, 100 apart.
    strip.setSize (810, 35);
    EXPECT_EQ (strip.messageLabel.getBounds(), juce::Rectangle<int> (5, 5, 395, 25));
    EXPECT_EQ (strip.getButton.getBounds(), juce::Rectangle<int> (410, 5, 90, 25));
    EXPECT_EQ (strip.ignoreButton.getX(), 510);
    EXPECT_EQ (strip.dontAskAgainButton.getX(), 610);

    // Two margins of 5 taken from 8 would give -2, which has to become 0.
    strip.setSize (8, 8); // too small: nothing negative
    EXPECT_EQ (strip.messageLabel.getWidth(), 0);
    EXPECT_EQ (strip.getButton.getHeight(), 0);
}

TEST_F (Notices, PanelReportsEachOutcome)
{
    for (const auto& c : replyCases)
    {
        LocalHttpServer server (LocalHttpServer::text (c.reply));
        UserUpdateComponent panel;
        panel.setSize (875, 750);

        panel.startUpdateCheck (server.url());
        // Starting a check shows the panel and clears away the previous outcome's buttons before
        // any reply is handled.
        EXPECT_TRUE (panel.isVisible());
        EXPECT_EQ (panel.messageLabel.getText(), "Checking for updates...");
        EXPECT_FALSE (panel.getUpdateButton.isVisible() || panel.cancelButton.isVisible() || panel.okButton.isVisible());

        // The changed label is the sign that the check has ended. A timeout ends the whole test,
        // remaining rows included.
        ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return panel.messageLabel.getText() != "Checking for updates..."; }, 5000)) << c.name;
        EXPECT_EQ (panel.messageLabel.getText(), c.panelText) << c.name;
        EXPECT_EQ (panel.getUpdateButton.isVisible(), c.offersDownload) << c.name;
        EXPECT_EQ (panel.cancelButton.isVisible(), c.offersDownload) << c.name;
        EXPECT_EQ (panel.okButton.isVisible(), ! c.offersDownload) << c.name;
    }
}

TEST_F (Notices, PanelShowsOnlyTheLatestOfTwoQuickChecks)
{
    LocalHttpServer::Reply stall;
    // Keeps the first check unfinished while the second one starts.
    stall.stall = true;
    LocalHttpServer slow (stall);
    LocalHttpServer fast (LocalHttpServer::text ("<r updateAvailable=\"false\" version=\"1.2.0\"/>"));

    UserUpdateComponent panel;
    panel.setSize (875, 750);
    panel.startUpdateCheck (slow.url());
    // Waits until the request has reached the server, so the second call interrupts a check in
    // flight.
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return slow.requestsSeen() > 0; }, 5000));

    const auto started = juce::Time::getMillisecondCounter();
    panel.startUpdateCheck (fast.url()); // cancels the slow one
    // Cancelling must not wait for the stalled server. The unsigned difference stays right even if
    // the counter wraps.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);

    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return panel.okButton.isVisible(); }, 5000));
    // Gives a late result of the cancelled check time to overwrite the text, if it still could.
    QuorvinTest::pumpMessages (300);
    EXPECT_EQ (panel.messageLabel.getText(), "You're already up to date!");
}

TEST_F (Notices, PanelButtonsAndLayout)
{
    UserUpdateComponent panel;
    panel.setSize (875, 750);
    panel.setVisible (true);
    // Centred with halves rounded down: (875 - 350) / 2 = 262 and (750 - 300) / 2 = 225. The OK
    // button is centred within it: 262 + (350 - 165) / 2 = 354.
    EXPECT_EQ (panel.getPanelArea(), juce::Rectangle<int> (262, 225, 350, 300));
    EXPECT_EQ (panel.getUpdateButton.getBounds(), juce::Rectangle<int> (292, 477, 125, 25));
    EXPECT_EQ (panel.okButton.getBounds(), juce::Rectangle<int> (354, 477, 165, 25));

    panel.getUpdateButton.triggerClick();
    QuorvinTest::pumpMessages (30);
    EXPECT_TRUE (panel.isVisible());
    ASSERT_EQ (launched.size(), 1);
    EXPECT_EQ (launched[0].toString (true), downloadsPageUrl.toString (true));

    for (auto* button : { &panel.cancelButton, &panel.okButton })
    {
        // Shown again each time, since the button before has hidden it.
        panel.setVisible (true);
        button->triggerClick();
        QuorvinTest::pumpMessages (30);
        EXPECT_FALSE (panel.isVisible()) << button->getButtonText();
    }

    // The veil dims the whole host; the panel is drawn in the panel colour.
    panel.setVisible (true);
    const auto image = QuorvinTest::renderComponent (panel);
    // (5, 5) lies outside the panel area, so only the veil is there; the tolerance of 1 allows for
    // rounding in blending.
    EXPECT_NEAR (image.getPixelAt (5, 5).getAlpha(), Palette::backdropVeilColour.getAlpha(), 1);
    // This point is inside the panel but left of the button at x 292 and above its top at 477, so
    // it hits plain background.
    EXPECT_EQ (image.getPixelAt (272, 465), juce::Colour (0xff282a28));
}
