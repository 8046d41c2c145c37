/*
 * Tests the panels inside a real host: restoring and saving their fields, opening them from menu
 * items, and how pop-ups cover, replace and close one another. Saved-state tests write a file,
 * build the host from it and destroy the host to make it save again. Tests that need real clicks,
 * key presses or focus use the application's main window instead of a bare component. Button
 * clicks and update checks finish through the message loop, so messages are pumped before their
 * results are read.
 */
#include "app/AudioPlayerAppApplication.h"
#include "app/MainAudioAppComponent.h"
#include "app/Palette.h"
#include "app/PreviousStateFile.h"
#include "app/ProductConstants.h"
#include "support/RealMouse.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvin;

namespace
{
// A host started from a saved state holding only the given root attributes.
struct SavedStateHost
{
    // The attributes are pasted into the tag and the parsed result is dereferenced, so they must
    // be well-formed XML. An empty string gives a bare root element.
    explicit SavedStateHost (const juce::String& attributes)
    {
        // Set before the host is built, so that the host finds the file written here and not one
        // in the user's own folder.
        applicationDataFolder = folder.get();
        const auto xml = juce::parseXML ("<PREVIOUS_STATE " + attributes + "/>");
        EXPECT_TRUE (writeEncryptedXmlFile (*xml, file(), savedStateKeyText()));
        host = std::make_unique<MainAudioAppComponent> (nullptr);
    }

    // The folder setting outlives this object, so it is cleared for the tests that follow.
    ~SavedStateHost() { applicationDataFolder = juce::File(); }

    juce::File file() const { return folder.get().getChildFile ("PreviousState.cfg"); }

    // Destroying the host is what writes the file, so the host pointer is null afterwards and this
    // can serve only as the last step of a test.
    std::unique_ptr<juce::XmlElement> saveAndRead()
    {
        host.reset();
        return readEncryptedXmlFile (file(), savedStateKeyText());
    }

    // Declared before host, so the folder still exists while the host is being destroyed.
    QuorvinTest::TemporaryFolder folder;
    std::unique_ptr<MainAudioAppComponent> host;
};
} // namespace

TEST (PanelsInHost, SettingsFieldsComeFromAndGoToTheSavedState)
{
    struct Case
    {
        const char* attributes;
        int comboId;
        // The two differ when the saved id is not in the list: the panel falls back to 100% while
        // the host keeps the number it read. Id 9 with a scale of 3 gives 1.0 and 3.0.
        float panelScale, hostScale;
        bool autoCheck;
    };

    // Ids 9 and -2 are out of range and become 3, the 100% entry. The automatic check is off for
    // "0", but on for "yes" and when the attribute is missing. With no attributes at all the
    // host's scale stays 0.
    const Case cases[] = {
        { "display_scale_combo_id=\"5\" display_scale=\"1.5\" check_for_updates=\"0\"", 5, 1.5f, 1.5f, false },
        { "display_scale_combo_id=\"9\" display_scale=\"3\"", 3, 1.0f, 3.0f, true },
        { "display_scale_combo_id=\"-2\" display_scale=\"0.4\" check_for_updates=\"yes\"", 3, 1.0f, 0.4f, true },
        { "", 3, 1.0f, 0.0f, true },
    };

    for (const auto& c : cases)
    {
        SavedStateHost saved (c.attributes);
        auto& settings = saved.host->getSettingsPanel();
        EXPECT_EQ (settings.displayScaleComboBox.getSelectedId(), c.comboId) << c.attributes;
        EXPECT_FLOAT_EQ (settings.displayScale, c.panelScale) << c.attributes;
        EXPECT_FLOAT_EQ (saved.host->getDisplayScale(), c.hostScale) << c.attributes;
        EXPECT_EQ (settings.autoUpdateCheckToggle.getToggleState(), c.autoCheck) << c.attributes;
        EXPECT_EQ (saved.host->getStartupUpdatePanel().isChecking(), c.autoCheck) << "the start-up check runs only when on";
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f) << "restoring applies nothing";

        // This destroys the host, so the settings reference must not be used below. The file holds
        // the panel's corrected values: the case saved with id 9 and scale 3 comes back as id 3
        // and scale 1.0.
        const auto state = saved.saveAndRead();
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (state->getIntAttribute ("display_scale_combo_id"), c.comboId) << c.attributes;
        EXPECT_FLOAT_EQ ((float) state->getDoubleAttribute ("display_scale"), c.panelScale) << c.attributes;
        EXPECT_EQ (state->getStringAttribute ("check_for_updates"), c.autoCheck ? "1" : "0") << c.attributes;
    }
}

TEST (PanelsInHost, DontAskAgainIsSavedAsNoAutomaticCheck)
{
    // With no attributes the automatic check starts on, which gives the button something to turn
    // off.
    SavedStateHost saved ("");
    ASSERT_TRUE (saved.host->getSettingsPanel().autoUpdateCheckToggle.getToggleState());
    saved.host->getStartupUpdatePanel().dontAskAgainButton.triggerClick();
    // triggerClick() only posts the click, so nothing has changed until messages are pumped.
    QuorvinTest::pumpMessages (30);
    EXPECT_FALSE (saved.host->getSettingsPanel().autoUpdateCheckToggle.getToggleState());

    const auto state = saved.saveAndRead();
    ASSERT_NE (state, nullptr);
    // The default of 1 makes a missing attribute fail here instead of passing as 0.
    EXPECT_EQ (state->getIntAttribute ("check_for_updates", 1), 0);
}

TEST (PanelsInHost, MenuItemsAndTheSettingsKeyShowTheirPanels)
{
    MainAudioAppComponent host (nullptr);
    auto& settings = host.getSettingsPanel();
    auto& about = host.getAboutPanel();

    // The pop-ups leave the top 25 pixels of the host uncovered, while the user's update panel
    // covers the whole host.
    const juce::Rectangle<int> popupArea (0, 25, host.getWidth(), host.getHeight() - 25);
    EXPECT_EQ (settings.getBounds(), popupArea);
    EXPECT_EQ (about.getBounds(), popupArea);
    EXPECT_EQ (host.getUserUpdatePanel().getBounds(), host.getLocalBounds());
    // The label's bounds are relative to the deck area, so the area's position is added to get
    // host coordinates.
    EXPECT_EQ (host.getStartupUpdatePanel().getBounds(),
               host.getCurrentDeck()->getTrackNameLabelBounds() + host.getDeckArea().getPosition());
    EXPECT_FALSE (settings.isVisible() || about.isVisible() || host.getUserUpdatePanel().isVisible());

    host.handleMainMenuItem (7);
    EXPECT_TRUE (settings.isVisible());
    EXPECT_EQ (settings.getPanelArea().getBottom(), settings.deviceSelector.getBottom()) << "fitted before showing";

    // Settings is still open here, so this also shows that opening one pop-up hides the other. The
    // command below checks the opposite direction.
    host.handleMainMenuItem (10);
    EXPECT_TRUE (about.isVisible());
    EXPECT_FALSE (settings.isVisible());

    // Passing false runs the command synchronously, so its effect can be checked without pumping
    // messages.
    ASSERT_TRUE (host.getCommandManager().invokeDirectly (51, false));
    EXPECT_TRUE (settings.isVisible());
    EXPECT_FALSE (about.isVisible());
    settings.closeButtonClicked();
    EXPECT_FALSE (settings.isVisible());

    host.handleMainMenuItem (8);
    auto* guide = host.getHelpWindow().getWindow();
    ASSERT_NE (guide, nullptr);
    EXPECT_NE (dynamic_cast<HelpDocumentWindowContent*> (guide->getDocument()), nullptr);
    EXPECT_EQ (guide->getPosition(), host.getScreenPosition() + juce::Point<int> (100, 100));
    host.handleMainMenuItem (9);
    // The window is fetched again because the guide pointer was taken before the content changed.
    ASSERT_NE (host.getHelpWindow().getWindow(), nullptr);
    EXPECT_NE (dynamic_cast<ShortcutKeysContent*> (host.getHelpWindow().getWindow()->getDocument()), nullptr);
}

TEST (PanelsInHost, CheckForUpdatesAgainstTheUnreachableServiceReportsAProblem)
{
    MainAudioAppComponent host (nullptr);
    auto& panel = host.getUserUpdatePanel();

    host.handleMainMenuItem (17);
    EXPECT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.messageLabel.getText(), "Checking for updates...");
    // While the check runs the panel offers no button, so the cancel button appearing below can
    // serve as the sign that it has ended.
    EXPECT_FALSE (panel.getUpdateButton.isVisible() || panel.cancelButton.isVisible() || panel.okButton.isVisible());

    // The limit is long because a failing name lookup can take many seconds. The wait ends as soon
    // as the button shows.
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return panel.cancelButton.isVisible(); }, 20000));
    EXPECT_TRUE (panel.messageLabel.getText().startsWith ("There was a problem checking for updates."));
    EXPECT_TRUE (panel.getUpdateButton.isVisible());
    EXPECT_FALSE (host.getStartupUpdatePanel().isVisible()) << "a failed start-up check stays silent";
}

TEST (PanelsInHost, ResetDisplayReturnsTheScaleChoiceTo100Percent)
{
    MainAudioAppComponent host (nullptr);
    auto& settings = host.getSettingsPanel();
    // Id 4 is 125%. The synchronous notification applies the scale within this call, so the next
    // line can read it at once.
    settings.displayScaleComboBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.25f);

    int changes = 0;
    // Counting starts after the first selection, so only the menu item below can raise it.
    settings.displayScaleComboBox.onChange = [&] { ++changes; };
    host.handleMainMenuItem (6);
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
    EXPECT_EQ (settings.displayScaleComboBox.getSelectedId(), 3);
    EXPECT_FLOAT_EQ (settings.displayScale, 1.0f);
    EXPECT_EQ (changes, 0) << "selected without notification";
}

TEST (PanelsInHost, SettingsVeilCoversTheStartupStrip)
{
    AudioPlayerAppApplication::MainWindow window ("Quorvin");
    auto& host = *window.getHost();
    auto& strip = host.getStartupUpdatePanel();
    strip.setVisible (true); // as after a reply that offers a newer version
    QuorvinTest::pumpMessages (100);
    // Taken with the strip showing and no pop-up open, this picture is the base from which the
    // veiled colours are computed.
    const auto before = QuorvinTest::renderComponent (host);

    host.handleMainMenuItem (7);
    QuorvinTest::pumpMessages (50);
    const auto after = QuorvinTest::renderComponent (host);
    QuorvinTest::writePng (after, "settings-over-strip");

    // Moved into host coordinates, to match the strip's bounds and the rendered pixels.
    const auto panel = host.getSettingsPanel().getPanelArea() + host.getSettingsPanel().getPosition();
    int unveiled = 0, compared = 0;

    for (int y = strip.getY(); y < strip.getBottom(); ++y)
    {
        for (int x = strip.getX(); x < strip.getRight(); ++x)
        {
            // Here the settings panel itself is drawn over the strip, so the veil formula does not
            // apply.
            if (panel.contains (x, y))
                continue;

            // The veil is blended over the old pixel. A strip drawn above the veil would keep its
            // old colour and be counted below.
            const auto expected = before.getPixelAt (x, y).overlaidWith (Palette::backdropVeilColour);
            const auto seen = after.getPixelAt (x, y);
            ++compared;
            // Adds 1 when a channel is off by more than 2. The margin absorbs rounding in the
            // blend.
            unveiled += std::abs (expected.getRed() - seen.getRed()) > 2 || std::abs (expected.getGreen() - seen.getGreen()) > 2
                        || std::abs (expected.getBlue() - seen.getBlue()) > 2;
        }
    }

    // Without this the test would pass with nothing compared, for example if the strip were empty
    // or lay wholly behind the panel.
    ASSERT_GT (compared, 1000);
    EXPECT_EQ (unveiled, 0) << "of " << compared << " strip pixels outside the panel";

    // A click on the strip's button lands on the pop-up.
    ASSERT_TRUE (QuorvinTest::clickOn (strip.ignoreButton));
    QuorvinTest::pumpMessages (50);
    // The strip still showing is the sign that ignoreButton did not get the click.
    EXPECT_TRUE (strip.isVisible());
    EXPECT_TRUE (host.getSettingsPanel().isVisible());
}

TEST (PanelsInHost, EscapeClosesTheShownPopupWhereverTheFocusIs)
{
    // A real window is needed because keyboard focus and key presses go through its peer.
    AudioPlayerAppApplication::MainWindow window ("Quorvin");
    auto& host = *window.getHost();
    auto* deck = host.getCurrentDeck();
    QuorvinTest::pumpMessages (100);

    struct Case
    {
        const char* name;
        std::function<void()> show;
        // The component that show must make visible and Escape must hide.
        juce::Component* popup;
    };

    const Case cases[] = {
        { "About", [&] { host.handleMainMenuItem (10); }, &host.getAboutPanel() },
        { "Settings", [&] { host.handleMainMenuItem (7); }, &host.getSettingsPanel() },
        { "meter options", [&] { deck->getInputMeter().optionsButton.triggerClick(); }, &deck->getInputMeterSettings() },
    };

    // The playlist takes Escape for itself; the waveform passes it up through the deck and the host.
    for (juce::Component* focused : { (juce::Component*) &deck->getPlaylist(), (juce::Component*) &deck->getWaveform() })
    {
        for (const auto& c : cases)
        {
            c.show();
            // The meter options open through a posted click, so every case is given time to
            // appear.
            QuorvinTest::pumpMessages (50);
            ASSERT_TRUE (c.popup->isVisible()) << c.name;

            // Other test processes share the X server and may take the focus meanwhile: ask again.
            ASSERT_TRUE (QuorvinTest::pumpUntil ([&]
            {
                // Passing true also accepts focus held by a child of the component.
                if (! focused->hasKeyboardFocus (true))
                    focused->grabKeyboardFocus();

                return focused->hasKeyboardFocus (true);
            }, 2000)) << c.name;

            // Sent through the peer, the key takes the normal route from the focused component
            // upwards. Calling the pop-up directly would not test that route.
            window.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
            // Each case must leave its pop-up closed, since the next one starts from there.
            EXPECT_FALSE (c.popup->isVisible()) << c.name << (focused == &deck->getPlaylist() ? ", playlist focused" : ", waveform focused");
        }
    }
}
