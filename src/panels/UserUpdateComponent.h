#pragma once

#include "panels/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quorvin
{
/** The answer to "Check for Updates": a veil over the whole host with a centred panel that
    reports an update, an up-to-date program or a problem. */
class UserUpdateComponent final : public juce::Component,
                                  public juce::ChangeListener,
                                  public juce::Button::Listener
{
public:
    UserUpdateComponent();
    ~UserUpdateComponent() override;

    /** Shows the panel as checking and starts a check, replacing (and cancelling) any earlier one. */
    void startUpdateCheck (const juce::URL& serviceAddress = updateServiceUrl);

    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button* button) override;

    juce::Rectangle<int> getPanelArea() const noexcept { return panelArea; }

    juce::Label messageLabel;
    juce::TextButton getUpdateButton { "Get Update" };
    juce::TextButton cancelButton { "Cancel" };
    juce::TextButton okButton { "OK" };

private:
    std::unique_ptr<UpdateChecker> updateChecker;
    juce::Rectangle<int> panelArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserUpdateComponent)
};
} // namespace Quorvin
