#pragma once

#include "ui/PopupDisplayComponent.h"

#include <memory>
#include <vector>

namespace Quorvin::Analyse
{
/** One analysis value the analysis panel may list. */
struct ColumnOption
{
    int columnId;                          // an AnalysisColumn id
    juce::String name;                     // getColumnName of the id
    bool enabled;                          // the panel lists this value
    juce::ToggleButton* toggle = nullptr;  // the panel's toggle for it, not owned
};

/** The "Analyse Options" pop-up: which analysis values the analysis panel lists, in column order.
    Every change is broadcast as "Analyse Options Changed". Message thread only. */
class OptionsComponent final : public PopupDisplayComponent,
                               public juce::ActionBroadcaster
{
public:
    static const juce::String optionsChangedMessage;
    static const juce::String stateElementName;

    explicit OptionsComponent (PopupDisplayComponent*& currentPopup);
    ~OptionsComponent() override;

    /** The options in the order the panel lists them (columns 4 to 16). */
    const std::vector<ColumnOption>& getColumnOptions() const noexcept { return columnOptions; }

    /** Sets an option and its toggle without broadcasting; unknown ids are ignored. */
    void setOptionEnabled (int columnId, bool shouldBeEnabled);

    /** Sends "Analyse Options Changed" to the listeners. */
    void sendOptionsChanged();

    /** The deck-state attribute of an option: its name, blanks as "_", then "_VIEW". */
    static juce::String getStateAttributeName (const ColumnOption& option);

    /** Writes one 0/1 attribute per option into the deck's "ANALYSE_WINDOW_SETTINGS" element. */
    void writeState (juce::XmlElement& element) const;

    /** Restores every option from the element (a missing attribute reads as off), then broadcasts. */
    void restoreState (const juce::XmlElement& element);

    void resized() override;

private:
    std::vector<ColumnOption> columnOptions;
    std::vector<std::unique_ptr<juce::ToggleButton>> toggles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OptionsComponent)
};
} // namespace Quorvin::Analyse
