#pragma once

#include "ui/PopupDisplayComponent.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace Quorvin
{
/** The "Settings" pop-up: display scale, automatic update check and the audio output device. */
class SettingsComponent final : public PopupDisplayComponent,
                                public juce::ChangeListener,
                                private juce::ComponentListener
{
public:
    SettingsComponent (juce::AudioDeviceManager& deviceManager, PopupDisplayComponent*& currentPopupPointer);
    ~SettingsComponent() override;

    /** The combo box's change action: sets the global scale and makes the main window lay out again. */
    void applyDisplayScale();

    /** Lets the panel's bottom edge follow the device selector, which sizes itself to its options. */
    void fitPanelToDeviceSelector();

    /** The scale of a combo box id; 1.0 for an id outside 1 to 6. */
    float scaleForId (int itemId) const noexcept;
    bool isValidScale (float scale) const noexcept;
    /** The item id of exactly this scale; 0 when the box lists no such scale. */
    int idForScale (float scale) const noexcept;

    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    juce::Rectangle<int> getPanelArea() const noexcept { return panelArea; }

    // The host reads and restores these with the saved state.
    juce::ComboBox displayScaleComboBox;
    juce::Label displayScaleLabel { {}, "Display Scale:" };
    const int defaultDisplayScaleId = 3;
    float displayScale = 1.0f;
    const float displayScaleValues[6] = { 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f };
    juce::Label audioSettingsLabel { {}, "---------- Audio Settings ----------" };
    juce::AudioDeviceSelectorComponent deviceSelector;
    juce::ToggleButton autoUpdateCheckToggle { "Automatically check for updates" };

private:
    // The selector sets its own height after a device change, later than the change message.
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    juce::AudioDeviceManager& audioDeviceManager;
    bool layingOut = false;   // the selector sized by this panel's own layout, not by a device change

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsComponent)
};
} // namespace Quorvin
