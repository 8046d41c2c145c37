/*
 * Runs an update check and shows a strip with three buttons only if the reply announces an
 * available version. The checker reports to changeListenerCallback(), which parses the reply,
 * fills in the message if there is one to show, and has the checker released by a later message
 * whatever the answer was. Until that release isChecking() stays true. The buttons hide the strip,
 * open the downloads page or also switch off the automatic check.
 */
#include "panels/StartupUpdateComponent.h"

namespace Quorvin
{
// The toggle is not owned: it is either null or must outlive this strip.
StartupUpdateComponent::StartupUpdateComponent (juce::ToggleButton* toggle)
    : autoUpdateCheckToggle (toggle)
{
    messageLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (messageLabel);

    for (auto* button : { &ignoreButton, &getButton, &dontAskAgainButton })
    {
        addAndMakeVisible (button);
        button->addListener (this);
    }

    getButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setAlwaysOnTop (true); // above decks and tabs added later
    setVisible (false);
}

StartupUpdateComponent::~StartupUpdateComponent()
{
    updateChecker.reset(); // joins the worker before anything it reports to goes
}

void StartupUpdateComponent::startUpdateCheck (const juce::URL& serviceAddress)
{
    updateChecker = std::make_unique<UpdateChecker> (this, serviceAddress);
}

void StartupUpdateComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == nullptr || source != updateChecker.get())
        return;

    const auto reply = UpdateReply::parse (updateChecker->getReplyText());

    if (reply.parsed && reply.updateAvailable)
    {
        setVisible (true);
        messageText << "New " << productDisplayName << " version available. Version: " << reply.version;
        messageLabel.setText (messageText, juce::dontSendNotification);
    }

    // Released from the next message, never inside the checker's own delivery.
    juce::Component::SafePointer<StartupUpdateComponent> safeThis (this);
    // Kept only for comparison and never dereferenced: if another check has replaced this checker
    // by then, the new one is left running.
    auto* delivered = updateChecker.get();

    juce::MessageManager::callAsync ([safeThis, delivered]
    {
        if (safeThis != nullptr && safeThis->updateChecker.get() == delivered)
            safeThis->updateChecker.reset();
    });
}

void StartupUpdateComponent::buttonClicked (juce::Button* button)
{
    // Get leaves the strip open; the other two buttons hide it.
    if (button == &getButton)
    {
        openDownloadsPage();
        return;
    }

    if (button == &ignoreButton || button == &dontAskAgainButton)
        setVisible (false);

    if (button == &dontAskAgainButton && autoUpdateCheckToggle != nullptr)
        autoUpdateCheckToggle->setToggleState (false, juce::dontSendNotification);
}

void StartupUpdateComponent::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff282a28));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 7.0f);
}

void StartupUpdateComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int iw = w >= 11 ? w - 10 : 0;
    const int ih = h >= 11 ? h - 10 : 0;
    const int half = iw / 2;

    messageLabel.setBounds (5, 5, juce::jmax (0, half - 5), ih);

    // A strip 800 wide gives iw 790, half 395 and d 10, so the buttons start at 405, 505 and 605.
    const int d = iw - half < 100 ? iw - half - 90 : 10;
    const int x0 = half + d / 2;
    getButton.setBounds (x0 + 5, 5, 90, ih);
    ignoreButton.setBounds (x0 + 105, 5, 90, ih);
    dontAskAgainButton.setBounds (x0 + 205, 5, 90, ih);
}
} // namespace Quorvin
