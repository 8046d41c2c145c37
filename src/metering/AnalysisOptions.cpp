/*
 * Offers one toggle per analysis column and broadcasts an action message when the choice changes.
 * Each entry in columnOptions pairs a column id with its enabled flag and a pointer to its toggle,
 * while toggles owns the buttons. Clicks and restoreState both end in sendOptionsChanged;
 * writeState and restoreState share the same attribute names.
 */
#include "metering/AnalysisOptions.h"

#include "deck/TrackInfo.h"

namespace Quorvin::Analyse
{
const juce::String OptionsComponent::optionsChangedMessage { "Analyse Options Changed" };
const juce::String OptionsComponent::stateElementName { "ANALYSE_WINDOW_SETTINGS" };

namespace
{
constexpr int panelWidth = 300;
constexpr int panelHeight = 450;
constexpr int toggleWidth = 100;
constexpr int toggleHeight = 30;
} // namespace

OptionsComponent::OptionsComponent (PopupDisplayComponent*& currentPopupPointer)
    : PopupDisplayComponent (panelWidth, panelHeight, currentPopupPointer)
{
    title = "Analyse Options";

    // Relies on the column ids from format to peakRight being consecutive. Only lufs and
    // truePeakMax start switched on.
    for (int id = AnalysisColumn::format; id <= AnalysisColumn::peakRight; ++id)
        columnOptions.push_back ({ id, getColumnName (id),
                                   id == AnalysisColumn::lufs || id == AnalysisColumn::truePeakMax });

    for (size_t i = 0; i < columnOptions.size(); ++i)
    {
        auto& option = columnOptions[i];
        auto toggle = std::make_unique<juce::ToggleButton> (option.name);
        toggle->setToggleState (option.enabled, juce::dontSendNotification);
        // Captures the index, not the option reference, so the handler looks the entry up afresh
        // at each click.
        toggle->onClick = [this, i]
        {
            columnOptions[i].enabled = columnOptions[i].toggle->getToggleState();
            sendOptionsChanged();
        };
        option.toggle = toggle.get();
        addAndMakeVisible (*toggle);
        toggles.push_back (std::move (toggle));
    }
}

OptionsComponent::~OptionsComponent() = default;

// Sends no message itself, so a caller can change several columns and announce them once. An
// unknown id changes nothing.
void OptionsComponent::setOptionEnabled (int columnId, bool shouldBeEnabled)
{
    for (auto& option : columnOptions)
    {
        if (option.columnId == columnId)
        {
            option.enabled = shouldBeEnabled;
            option.toggle->setToggleState (shouldBeEnabled, juce::dontSendNotification);
        }
    }
}

void OptionsComponent::sendOptionsChanged()
{
    sendActionMessage (optionsChangedMessage);
}

juce::String OptionsComponent::getStateAttributeName (const ColumnOption& option)
{
    // Attribute names may not contain spaces. The column's name is part of the key, so renaming a
    // column loses its saved state.
    return option.name.replaceCharacter (' ', '_') + "_VIEW";
}

void OptionsComponent::writeState (juce::XmlElement& element) const
{
    for (const auto& option : columnOptions)
        element.setAttribute (getStateAttributeName (option), option.enabled ? 1 : 0);
}

// A column without an attribute is switched off, even one that is on by default.
void OptionsComponent::restoreState (const juce::XmlElement& element)
{
    for (const auto& option : columnOptions)
        setOptionEnabled (option.columnId, element.getBoolAttribute (getStateAttributeName (option), false));

    sendOptionsChanged();
}

void OptionsComponent::resized()
{
    PopupDisplayComponent::resized();

    for (size_t i = 0; i < toggles.size(); ++i)
        toggles[i]->setBounds (contentArea.getX() + (contentArea.getWidth() - toggleWidth) / 2,
                               contentArea.getY() + toggleHeight * (int) i, toggleWidth, toggleHeight);
}
} // namespace Quorvin::Analyse
