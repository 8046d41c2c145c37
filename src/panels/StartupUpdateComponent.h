#pragma once

#include "panels/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quorvin
{
/** The slim notice over the current deck that tells, after the start-up check, of a newer
    version; it stays hidden for every other answer. */
class StartupUpdateComponent final : public juce::Component,
                                     public juce::ChangeListener,
                                     public juce::Button::Listener
{
public:
    /** `autoUpdateCheckToggle` is the Settings panel's toggle ("Don't ask again" clears it); may be null. */
    explicit StartupUpdateComponent (juce::ToggleButton* autoUpdateCheckToggle);
    ~StartupUpdateComponent() override;

    /** Starts the one start-up check, reporting to this strip. */
    void startUpdateCheck (const juce::URL& serviceAddress = updateServiceUrl);
    bool isChecking() const noexcept { return updateChecker != nullptr; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button* button) override;

    juce::Label messageLabel;
    juce::String messageText;
    juce::TextButton ignoreButton { "Ignore" };
    juce::TextButton getButton { "Get" };
    juce::TextButton dontAskAgainButton { "Don't ask again" };

private:
    juce::ToggleButton* autoUpdateCheckToggle;
    std::unique_ptr<UpdateChecker> updateChecker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StartupUpdateComponent)
};
} // namespace Quorvin
