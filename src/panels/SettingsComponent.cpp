/*
 * Builds the controls of a settings pop-up, stacks them in rows inside `contentArea`, and turns a
 * chosen scale into the desktop-wide scale factor. Picking an item runs `applyDisplayScale`, which
 * looks the factor up by item id and nudges the window's size. Changes from the device manager and
 * moves or resizes of the device selector both end in `fitPanelToDeviceSelector`, which alters
 * `panelArea` alone. The `layingOut` flag keeps the panel's own layout from taking that path.
 */
#include "panels/SettingsComponent.h"

#include "app/AudioPlayerAppApplication.h"

namespace Quorvin
{
namespace
{
// The window whose layout follows the scale: the main window, or in its absence the window
// the panel sits in.
juce::Component* windowToRelayout (juce::Component& panel)
{
    if (mainWindowInstance != nullptr)
        return mainWindowInstance;

    // Null when the top-level component is no `ResizableWindow`, so callers must check.
    return dynamic_cast<juce::ResizableWindow*> (panel.getTopLevelComponent());
}
} // namespace

SettingsComponent::SettingsComponent (juce::AudioDeviceManager& deviceManager, PopupDisplayComponent*& currentPopupPointer)
    : PopupDisplayComponent (550, 320, currentPopupPointer),
      deviceSelector (deviceManager, 0, 0, 2, 2, false, false, true, false),
      audioDeviceManager (deviceManager)
{
    title = "Settings";

    // Same order as `displayScaleValues`: item id minus one is the index there. Ids start at 1
    // because a combo box uses 0 for no selection.
    const char* const itemTexts[] = { "50%", "75%", "100%", "125%", "150%", "200%" };

    for (int i = 0; i < 6; ++i)
        displayScaleComboBox.addItem (itemTexts[i], i + 1);

    displayScaleComboBox.setSelectedId (defaultDisplayScaleId, juce::dontSendNotification);
    addAndMakeVisible (displayScaleComboBox);

    displayScaleLabel.setJustificationType (juce::Justification::centredRight);
    displayScaleLabel.attachToComponent (&displayScaleComboBox, false);
    addAndMakeVisible (displayScaleLabel);

    audioSettingsLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (audioSettingsLabel);
    addAndMakeVisible (deviceSelector);

    autoUpdateCheckToggle.setToggleState (true, juce::dontSendNotification);
    addAndMakeVisible (autoUpdateCheckToggle);

    displayScaleComboBox.onChange = [this] { applyDisplayScale(); };
    audioDeviceManager.addChangeListener (this);
    deviceSelector.addComponentListener (this);
}

SettingsComponent::~SettingsComponent()
{
    // Both registrations hold a raw pointer to this panel, and the device manager is only
    // referenced here, so they must end with it.
    deviceSelector.removeComponentListener (this);
    audioDeviceManager.removeChangeListener (this);
}

float SettingsComponent::scaleForId (int itemId) const noexcept
{
    // Id 4 reads index 3 and gives 1.25; id 0, nothing selected, gives 1.0.
    const float scale = (itemId >= 1 && itemId <= 6) ? displayScaleValues[itemId - 1] : 1.0f;
    return isValidScale (scale) ? scale : 1.0f;
}

bool SettingsComponent::isValidScale (float scale) const noexcept
{
    // Tests the range only: 1.1 passes although `idForScale` finds no item for it.
    return scale >= displayScaleValues[0] && scale <= displayScaleValues[5];
}

int SettingsComponent::idForScale (float scale) const noexcept
{
    for (int id = 1; id <= 6; ++id)
        if (displayScaleValues[id - 1] == scale)
            return id;

    return 0;
}

void SettingsComponent::applyDisplayScale()
{
    const float scale = scaleForId (displayScaleComboBox.getSelectedId());
    auto* window = windowToRelayout (*this);
    const int width = window != nullptr ? window->getWidth() : 0;
    const int height = window != nullptr ? window->getHeight() : 0;

    juce::Desktop::getInstance().setGlobalScaleFactor (scale);

    // One pixel more each way makes the window lay itself out again at the new scale.
    if (window != nullptr)
        window->setBounds (window->getX(), window->getY(), width + 1, height + 1);

    displayScale = scale;
}

void SettingsComponent::fitPanelToDeviceSelector()
{
    const int bottom = deviceSelector.getBottom();
    // Keeps the height from going negative: top 40 with bottom 300 gives 260, while bottom 30
    // pulls the top up to 30 and gives 0.
    const int top = juce::jmin (panelArea.getY(), bottom);
    panelArea.setY (top);
    panelArea.setHeight (bottom - top);
    repaint();
}

void SettingsComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &audioDeviceManager)
        fitPanelToDeviceSelector();
}

void SettingsComponent::componentMovedOrResized (juce::Component& component, bool, bool)
{
    if (&component == &deviceSelector && ! layingOut)
        fitPanelToDeviceSelector();
}

void SettingsComponent::paint (juce::Graphics& g)
{
    PopupDisplayComponent::paint (g);
}

void SettingsComponent::resized()
{
    PopupDisplayComponent::resized();

    const int cx = contentArea.getX();
    const int cy = contentArea.getY();
    const int cw = contentArea.getWidth();
    const int ch = contentArea.getHeight();
    const int w = getWidth();

    // Each row takes at most 50 pixels of what is left: a height of 270 leaves the selector 120,
    // while 80 gives rows of 50, 30 and 0.
    const int r1 = juce::jmin (ch, 50);
    const int y1 = cy + (r1 - 25) / 2;
    displayScaleComboBox.setBounds (w / 2 + 5, y1, 75, 25);

    const int d = w / 2 - 5;
    const int e = cx + (cw - cw / 2) / 2;
    // Placed after the combo box, because an attached label repositions itself whenever its owner
    // moves.
    displayScaleLabel.setBounds (juce::jmin (d, e), y1, juce::jmax (0, d - e), 25);

    const int t2 = cy + r1;
    const int left = ch - r1;
    const int r2 = juce::jmin (left, 50);
    autoUpdateCheckToggle.setBounds (cx, t2 + (r2 - 25) / 2, cw, 25);
    autoUpdateCheckToggle.changeWidthToFitText();
    // Fitting the text changed the width, so the toggle is centred again.
    autoUpdateCheckToggle.setCentrePosition (cx + cw / 2, t2 + r2 / 2);

    const int t3 = t2 + r2;
    const int left2 = left - r2;
    const int r3 = juce::jmin (left2, 50);
    audioSettingsLabel.setBounds (cx, t3 + (r3 - 25) / 2, cw, 25);

    const juce::ScopedValueSetter<bool> duringLayout (layingOut, true);
    deviceSelector.setBounds (cx, t3 + r3, cw, left2 - r3);
}
} // namespace Quorvin
