/*
 * Builds the popup panel through which one level meter's options are edited, with the meter itself
 * holding the settings. Refreshing copies the meter's state into the controls without
 * notification, at construction and again whenever the panel becomes visible. A user's change
 * travels the other way through the control callbacks and takes effect at once, as there is no
 * confirm step. The selected meter type also decides which controls are enabled. Layout and
 * caption drawing walk the same eight rows separately, so their order and spacing must stay in
 * step.
 */
#include "metering/LevelMeterSettingsComponent.h"

#include "app/Palette.h"

namespace Quorvin
{
namespace
{
// Indexed by combo box id minus one, so id 2 means 0.5 s; the order must match the decay item
// list.
constexpr double decaySeconds[] = { 0.1, 0.5, 1.0, 3.0, 5.0 };

int targetOfItem (const juce::String& item)
{
    // Keeps only the number before the unit: an item reading "-14 dB" gives -14.
    return item.upToFirstOccurrenceOf ("dB", false, false).trim().getIntValue();
}
} // namespace

// The panel keeps a reference to the meter, so the meter must outlive it.
LevelMeterSettingsComponent::LevelMeterSettingsComponent (const juce::String& meterName, LevelMeter& meterToSet,
                                                          PopupDisplayComponent*& currentPopupPointer)
    : PopupDisplayComponent (300, 320, currentPopupPointer), meter (meterToSet)
{
    title = meterName + " Meter";

    // Ids start at 1 because a ComboBox uses 0 for "nothing selected".
    typeBox.addItemList (typeItems, 1);
    levelDecayBox.addItemList (decayItems, 1);
    peakDecayBox.addItemList (decayItems, 1);
    lufsTypeBox.addItemList (lufsTypeItems, 1);
    lufsTargetBox.addItemList (meter.getLufsTargetItems(), 1);

    for (juce::Component* c : { (juce::Component*) &typeBox, (juce::Component*) &peakHoldToggle, (juce::Component*) &clipHoldToggle,
                                (juce::Component*) &levelDecayBox, (juce::Component*) &peakDecayBox, (juce::Component*) &lufsTypeBox,
                                (juce::Component*) &lufsTargetBox, (juce::Component*) &trackResetToggle })
        addAndMakeVisible (c);

    refreshFromMeter();

    typeBox.onChange = [this]
    {
        meter.setOption (1, typeBox.getSelectedId(), 0.0);
        applyEnableRule();
    };
    peakHoldToggle.onClick = [this] { meter.setPeakHold (peakHoldToggle.getToggleState()); };
    clipHoldToggle.onClick = [this] { meter.setClipHold (clipHoldToggle.getToggleState()); };
    // Decay options travel in the seconds argument and leave the integer at 0; the other options
    // do the reverse.
    levelDecayBox.onChange = [this] { meter.setOption (2, 0, secondsForDecayId (levelDecayBox.getSelectedId())); };
    peakDecayBox.onChange = [this] { meter.setOption (3, 0, secondsForDecayId (peakDecayBox.getSelectedId())); };
    lufsTypeBox.onChange = [this] { meter.setOption (4, lufsTypeBox.getSelectedId(), 0.0); };
    lufsTargetBox.onChange = [this] { meter.setOption (5, lufsTargetBox.getSelectedId(), 0.0); };
    trackResetToggle.onClick = [this] { meter.setTrackReset (trackResetToggle.getToggleState()); };
}

static_assert (std::size (decaySeconds) == LevelMeterSettingsComponent::numDecayChoices);

double LevelMeterSettingsComponent::secondsForDecayId (int id) noexcept
{
    // The range helper also accepts 0, the id of an empty selection, so the extra test keeps the
    // index from becoming -1. Id 5 reads the last entry, 5.0.
    return juce::isPositiveAndNotGreaterThan (id, (int) std::size (decaySeconds)) && id > 0 ? decaySeconds[id - 1] : 0.0;
}

int LevelMeterSettingsComponent::decayIdForSeconds (double seconds) noexcept
{
    for (int i = 0; i < (int) std::size (decaySeconds); ++i)
        if (decaySeconds[i] == seconds)
            return i + 1;

    return 0;
}

void LevelMeterSettingsComponent::refreshFromMeter()
{
    // A notifying update would run the callbacks and write back to the meter, where setting the
    // type also resets the readings.
    const auto dontNotify = juce::dontSendNotification;
    // Clears any earlier selection and stays visible as a placeholder when the meter's type
    // matches no item.
    typeBox.setText ("Type", dontNotify);

    if (juce::isPositiveAndNotGreaterThan (meter.getMeterType(), typeItems.size()) && meter.getMeterType() > 0)
        typeBox.setSelectedId (meter.getMeterType(), dontNotify);

    peakHoldToggle.setToggleState (meter.isPeakHoldOn(), dontNotify);
    clipHoldToggle.setToggleState (meter.isClipHoldOn(), dontNotify);
    levelDecayBox.setSelectedId (decayIdForSeconds (meter.getLevelDecayTime()), dontNotify);
    peakDecayBox.setSelectedId (decayIdForSeconds (meter.getPeakDecayTime()), dontNotify);
    lufsTypeBox.setSelectedId (meter.getLufsType(), dontNotify);

    // The two shortest items carry a leading blank; they still name their target.
    int targetId = 0;

    // Matches by parsed number, not text; the id is the position plus one, and 0 (no selection)
    // remains if no item fits.
    for (int i = 0; i < meter.getLufsTargetItems().size(); ++i)
        if (targetOfItem (meter.getLufsTargetItems()[i]) == meter.getLufsTarget())
            targetId = i + 1;

    lufsTargetBox.setSelectedId (targetId, dontNotify);
    trackResetToggle.setToggleState (meter.isTrackResetOn(), dontNotify);

    // Clears what an earlier type disabled. The enable rule does not touch the peak and clip
    // controls for the LUFS with true peak type, so they rely on this step.
    for (juce::Component* c : getChildren())
        c->setEnabled (true);

    if (meter.getMeterType() >= 1 && meter.getMeterType() <= 6)
        applyEnableRule();
}

void LevelMeterSettingsComponent::visibilityChanged()
{
    if (isVisible())
        refreshFromMeter();
}

// Reads the type from the box, not from the meter, so the box must already show the current type
// when this is called.
void LevelMeterSettingsComponent::applyEnableRule()
{
    const int type = typeBox.getSelectedId();

    if (type >= peakMeter && type <= rmsPeakMeter)
    {
        for (juce::Component* c : { (juce::Component*) &levelDecayBox, (juce::Component*) &peakDecayBox,
                                    (juce::Component*) &peakHoldToggle, (juce::Component*) &clipHoldToggle })
            c->setEnabled (true);

        lufsTypeBox.setEnabled (false);
        lufsTargetBox.setEnabled (false);
        return;
    }

    // With no valid type selected, the enabled states stay as they are.
    if (type != lufsMeter && type != lufsTruePeakMeter)
        return;

    lufsTypeBox.setEnabled (true);
    lufsTargetBox.setEnabled (true);
    levelDecayBox.setEnabled (false);

    if (type == lufsMeter)
    {
        // The boxes show no hold, while the meter keeps its own flags for the other types.
        peakDecayBox.setEnabled (false);
        peakHoldToggle.setEnabled (false);
        clipHoldToggle.setEnabled (false);
        peakHoldToggle.setToggleState (false, juce::dontSendNotification);
        clipHoldToggle.setToggleState (false, juce::dontSendNotification);
    }
}

void LevelMeterSettingsComponent::resized()
{
    PopupDisplayComponent::resized();

    const int x = contentArea.getX() + 140;
    // Rows start 10 pixels down and advance by 35, as in paint; the third row, Clip Hold,
    // therefore sits at 80.
    int y = contentArea.getY() + 10;

    for (auto* c : { (juce::Component*) &typeBox, (juce::Component*) &peakHoldToggle, (juce::Component*) &clipHoldToggle,
                     (juce::Component*) &levelDecayBox, (juce::Component*) &peakDecayBox, (juce::Component*) &lufsTypeBox,
                     (juce::Component*) &lufsTargetBox, (juce::Component*) &trackResetToggle })
    {
        // Toggles get a square of the row height, since their captions are painted separately to
        // the left.
        const bool isToggle = dynamic_cast<juce::ToggleButton*> (c) != nullptr;
        c->setBounds (x, y, isToggle ? rowHeight : controlWidth, rowHeight);
        y += 35;
    }
}

void LevelMeterSettingsComponent::paint (juce::Graphics& g)
{
    PopupDisplayComponent::paint (g);

    g.setColour (Palette::panelTextColour);
    g.setFont (juce::Font ((float) rowHeight / 2.0f));
    int y = contentArea.getY() + 10;

    // Same order as the controls in resized; a row added or moved in one list must change in the
    // other. Captions end 130 pixels in, 10 short of the controls.
    for (const char* caption : { "Meter Type", "Peak Hold", "Clip Hold", "Level Decay Time", "Peak Decay Time",
                                 "Lufs Type", "LUFS Target", "Track Reset" })
    {
        g.drawText (caption, contentArea.getX() + 10, y, 120, rowHeight, juce::Justification::centredRight, true);
        y += 35;
    }
}
} // namespace Quorvin
