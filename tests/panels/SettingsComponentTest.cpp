/*
 * Checks a settings panel's starting state, its scale box, its row layout and how its bottom edge
 * follows the embedded audio device selector. The fixture builds the panel on a fresh device
 * manager; the tests drive it through its child components or through device changes, then read
 * back geometry and the desktop's global scale. Change messages arrive through the message loop,
 * so tests that depend on them pump it before reading results. The last test builds its own
 * manager, because it needs an extra device type registered before the panel exists.
 */
#include "panels/SettingsComponent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvin;

namespace
{
struct Settings : ::testing::Test
{
    juce::AudioDeviceManager deviceManager;
    PopupDisplayComponent* current = nullptr;
    // Declared last because it is built from the two members above, and so it is destroyed first,
    // while the manager still exists.
    SettingsComponent panel { deviceManager, current };

    // The scale factor belongs to the process-wide Desktop object, so a scale left at 1.5 would
    // carry over into the next test's geometry.
    void TearDown() override { juce::Desktop::getInstance().setGlobalScaleFactor (1.0f); }
};
} // namespace

TEST_F (Settings, StartsAt100PercentWithAutomaticChecksOn)
{
    const juce::StringArray texts { "50%", "75%", "100%", "125%", "150%", "200%" };
    ASSERT_EQ (panel.displayScaleComboBox.getNumItems(), 6);

    // Ids are the index plus one, because a ComboBox keeps id 0 for "nothing selected". "100%" at
    // index 2 thus has id 3, the one selected at the start.
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (panel.displayScaleComboBox.getItemText (i), texts[i]);
        EXPECT_EQ (panel.displayScaleComboBox.getItemId (i), i + 1);
    }

    EXPECT_EQ (panel.displayScaleComboBox.getSelectedId(), 3);
    EXPECT_EQ (panel.displayScale, 1.0f);
    EXPECT_TRUE (panel.autoUpdateCheckToggle.getToggleState());
    EXPECT_EQ (panel.autoUpdateCheckToggle.getButtonText(), "Automatically check for updates");
    EXPECT_EQ (panel.audioSettingsLabel.getText(), "---------- Audio Settings ----------");
    EXPECT_EQ (panel.getPanelArea().getWidth(), 550);
    EXPECT_EQ (panel.getPanelArea().getHeight(), 320);
}

TEST_F (Settings, ScaleChoiceSetsTheGlobalScaleAndNudgesTheWindow)
{
    juce::DocumentWindow window ("Main", juce::Colours::black, 0, true);
    // Non-owned, because the panel is a fixture member that the window must not delete.
    window.setContentNonOwned (&panel, false);
    window.setBounds (100, 100, 875, 750);
    window.setVisible (true);
    QuorvinTest::pumpMessages (50);

    struct Case { int id; float scale; };
    // Each id differs from the one before it, starting from 3, since a ComboBox sends no change
    // for an id already selected. Id 0 clears the selection and must fall back to 100%.
    const Case cases[] = { { 6, 2.0f }, { 1, 0.5f }, { 2, 0.75f }, { 0, 1.0f }, { 5, 1.5f } };

    float previousScale = 1.0f;

    for (const auto& c : cases)
    {
        // Window coordinates are in scaled units, so position times scale is what has to hold: x =
        // 100 at scale 1 becomes about 50 at scale 2, then about 200 at 0.5. One unit of rounding
        // is c.scale pixels on the screen, hence the tolerance that grows with it.
        const auto before = window.getBounds();
        // The synchronous notification runs the panel's handler before the call returns, so the
        // checks below need no pumping.
        panel.displayScaleComboBox.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), c.scale) << c.id;
        EXPECT_FLOAT_EQ (panel.displayScale, c.scale) << c.id;

        // One pixel more each way; at fractional scales the window system may round it away.
        const int slack = c.scale == 2.0f || c.scale == 1.0f ? 0 : 1;
        EXPECT_NEAR (window.getWidth(), before.getWidth() + 1, slack) << c.id;
        EXPECT_NEAR (window.getHeight(), before.getHeight() + 1, slack) << c.id;

        // The window stays where it is on the screen.
        EXPECT_NEAR ((float) window.getX() * c.scale, (float) before.getX() * previousScale, 1.0f + c.scale) << c.id;
        EXPECT_NEAR ((float) window.getY() * c.scale, (float) before.getY() * previousScale, 1.0f + c.scale) << c.id;
        previousScale = c.scale;
    }

    EXPECT_EQ (panel.scaleForId (7), 1.0f);
    EXPECT_EQ (panel.scaleForId (-1), 1.0f);
    window.clearContentComponent();
}

TEST_F (Settings, RowsSitAroundThePanelMiddle)
{
    panel.setSize (875, 725);
    const auto area = panel.getPanelArea();
    // 550 by 320 centred in 875 by 725 leaves 162.5 and 202.5, held as 162 and 202. The middle of
    // the panel is then (437, 362).
    EXPECT_EQ (area, juce::Rectangle<int> (162, 202, 550, 320));

    // The box starts 5 px right of the middle, at 437 + 5 = 442. The label starts at 162 + 550 / 4
    // = 299 and ends at 299 + 133 = 432.
    EXPECT_EQ (panel.displayScaleComboBox.getBounds(), juce::Rectangle<int> (442, 249, 75, 25));
    EXPECT_EQ (panel.displayScaleLabel.getBounds(), juce::Rectangle<int> (299, 249, 133, 25)) << "from a quarter of the panel to 5 px left of its middle";
    EXPECT_EQ (panel.autoUpdateCheckToggle.getBounds().getCentre(), juce::Point<int> (437, 312));
    EXPECT_LT (panel.autoUpdateCheckToggle.getWidth(), 550) << "shrunk to its text";
    EXPECT_EQ (panel.audioSettingsLabel.getBounds(), juce::Rectangle<int> (162, 349, 550, 25));
    EXPECT_EQ (panel.deviceSelector.getPosition(), juce::Point<int> (162, 387));
}

TEST_F (Settings, PanelBottomFollowsTheDeviceSelector)
{
    ASSERT_EQ (QuorvinTest::openNullDevice (deviceManager), "");
    panel.setSize (875, 725);
    QuorvinTest::pumpMessages (100);

    // Posted asynchronously: the listeners hear of it during the pumping that follows.
    deviceManager.sendChangeMessage();
    QuorvinTest::pumpMessages (100);
    EXPECT_EQ (panel.getPanelArea().getY(), 202);
    EXPECT_EQ (panel.getPanelArea().getBottom(), panel.deviceSelector.getBottom());

    // A selector that shrinks above the panel's top pulls the top up with it.
    panel.deviceSelector.setBounds (0, 0, 100, 150);
    // The selector's bottom is now 150, above the old top of 202, so the area collapses to height
    // 0 at y = 150.
    panel.fitPanelToDeviceSelector();
    EXPECT_EQ (panel.getPanelArea().getY(), panel.deviceSelector.getBottom());
    EXPECT_EQ (panel.getPanelArea().getHeight(), 0);

    // Other broadcasters are ignored.
    juce::ChangeBroadcaster other;
    const auto before = panel.getPanelArea();
    panel.changeListenerCallback (&other);
    EXPECT_EQ (panel.getPanelArea(), before);
}

namespace
{
/** A device type with no outputs at all: the selector shows no rate or buffer rows for it. */
class NoOutputsType final : public juce::AudioIODeviceType
{
public:
    NoOutputsType() : juce::AudioIODeviceType ("Test No Outputs") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return {}; }
    int getDefaultDeviceIndex (bool) const override { return -1; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    // No device can come from this type, so switching to it leaves the manager with none open.
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return nullptr; }
};
} // namespace

// Changing the device changes the selector's rows, and the selector resizes itself after the
// change message: the panel's bottom edge follows it each time, not one change late.
TEST (SettingsDevice, PanelBottomFollowsTheSelectorAfterEveryDeviceChange)
{
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType (std::make_unique<NoOutputsType>());
    ASSERT_EQ (QuorvinTest::openNullDevice (manager), "");
    PopupDisplayComponent* current = nullptr;
    SettingsComponent panel (manager, current);
    panel.setSize (875, 725);
    QuorvinTest::pumpMessages (100);

    std::vector<int> bottoms;

    // The null device is open before the loop, so the selector's rows go away, come back and go
    // away again: the edge is checked while shrinking and while growing.
    for (const juce::String type : { "Test No Outputs", QuorvinTest::NullAudioIODeviceType::typeName, "Test No Outputs" })
    {
        SCOPED_TRACE (type);

        if (type == QuorvinTest::NullAudioIODeviceType::typeName)
            ASSERT_EQ (QuorvinTest::openNullDevice (manager), "");
        else
            manager.setCurrentAudioDeviceType (type, true);

        QuorvinTest::pumpMessages (200);
        bottoms.push_back (panel.deviceSelector.getBottom());
        EXPECT_EQ (panel.getPanelArea().getBottom(), panel.deviceSelector.getBottom());
    }

    EXPECT_LT (bottoms[0], bottoms[1]) << "the open device shows its rate and buffer rows";
}
