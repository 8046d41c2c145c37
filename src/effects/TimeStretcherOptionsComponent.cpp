/*
 * Shows five rows of label and combo box for the stretcher's options and translates a picked item
 * into the library's option value. The combos, the labels and optionRows are matched by row index
 * alone, so all three must keep the same order. Listeners registered through addComboListener hear
 * of a pick and can look up its value with optionValueFor.
 */
#include "effects/TimeStretcherOptionsComponent.h"

#include "app/Palette.h"

namespace Quorvin
{
namespace
{
    struct OptionItem
    {
        const char* text;
        int value;
    };

    // Per row, the items from id 1 on, with the library's value for each (id 1 is always 0).
    const std::array<std::vector<OptionItem>, 5> optionRows {
        std::vector<OptionItem> { { "High Speed", 0x00000000 }, { "High Quality", 0x02000000 }, { "High Consistency", 0x04000000 } },
        std::vector<OptionItem> { { "Shifted", 0x00000000 }, { "Preserved", 0x01000000 } },
        std::vector<OptionItem> { { "Laminar", 0x00000000 }, { "Independent", 0x00002000 } },
        std::vector<OptionItem> { { "Crisp", 0x00000000 }, { "Mixed", 0x00000100 }, { "Smooth", 0x00000200 } },
        std::vector<OptionItem> { { "Compound", 0x00000000 }, { "Percussive", 0x00000400 }, { "Soft", 0x00000800 } },
    };

    const juce::Colour overlayColour { 0xff282a28 };
} // namespace

TimeStretcherOptionsComponent::TimeStretcherOptionsComponent()
{
    const auto combos = getCombos();
    const auto labels = getLabels();

    for (size_t row = 0; row < combos.size(); ++row)
    {
        // Ids start at 1 because a JUCE combo box uses 0 for no selection; optionValueFor takes
        // the 1 off again.
        int id = 1;

        for (const auto& item : optionRows[row])
            combos[row]->addItem (item.text, id++);

        combos[row]->setSelectedId (1, juce::dontSendNotification);
        addAndMakeVisible (combos[row]);

        labels[row]->setJustificationType (juce::Justification::centredRight);
        labels[row]->setColour (juce::Label::textColourId, Palette::panelTextColour);
        addAndMakeVisible (labels[row]);
    }

    // The synchronous notification lets listeners react to each reset combo before the click
    // returns. A combo already on its first item does not change and so tells nobody.
    defaultsButton.onClick = [this] {
        for (auto* combo : getCombos())
            combo->setSelectedId (1, juce::sendNotificationSync);
    };
    okButton.onClick = [this] { setVisible (false); };

    addAndMakeVisible (defaultsButton);
    addAndMakeVisible (okButton);

    // The deck keeps the keyboard for its commands; effect controls never take it.
    for (auto* child : getChildren())
    {
        // This loop has to stay behind the last addAndMakeVisible, or a child added later would
        // still take the focus.
        child->setWantsKeyboardFocus (false);
        child->setMouseClickGrabsKeyboardFocus (false);
    }
}

std::array<juce::ComboBox*, 5> TimeStretcherOptionsComponent::getCombos() noexcept
{
    return { &pitchCombo, &formantCombo, &phaseCombo, &transientsCombo, &detectorCombo };
}

std::array<juce::Label*, 5> TimeStretcherOptionsComponent::getLabels() noexcept
{
    return { &pitchLabel, &formantLabel, &phaseLabel, &transientsLabel, &detectorLabel };
}

void TimeStretcherOptionsComponent::addComboListener (juce::ComboBox::Listener* listener)
{
    for (auto* combo : getCombos())
    {
        combo->removeListener (listener);
        combo->addListener (listener);
    }
}

// The id is an item's position plus one: combo 3 with id 2 gives items[1], which is 0x00000100.
// Since 0 is a real option value, a missing item is -1; that has all bits set, so it must be
// checked for before values are combined.
int TimeStretcherOptionsComponent::optionValueFor (int comboIndex, int id) noexcept
{
    if (! juce::isPositiveAndBelow (comboIndex, (int) optionRows.size()))
        return -1;

    const auto& items = optionRows[(size_t) comboIndex];
    return id >= 1 && id <= (int) items.size() ? items[(size_t) id - 1].value : -1;
}

void TimeStretcherOptionsComponent::paint (juce::Graphics& g)
{
    g.setColour (overlayColour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 7.0f);
}

void TimeStretcherOptionsComponent::resized()
{
    const int x0 = (getWidth() - 225) / 2;
    const auto combos = getCombos();
    const auto labels = getLabels();

    for (int row = 0; row < 5; ++row)
    {
        labels[(size_t) row]->setBounds (x0, 10 + 35 * row, 75, 25);
        combos[(size_t) row]->setBounds (x0 + 75, 10 + 35 * row, 150, 25);
    }

    // Measured from the last row, which must be placed first: it starts at 10 + 35 * 4 = 150 and
    // ends at 175, so the buttons sit at 185.
    const int buttonY = detectorCombo.getBottom() + 10;
    defaultsButton.setBounds (getWidth() / 2 - 80, buttonY, 75, 25);
    okButton.setBounds (getWidth() / 2 + 5, buttonY, 75, 25);
}
} // namespace Quorvin
