/*
 * Runs an update check and shows its progress and result in a centred panel over a veil.
 * startUpdateCheck() puts up the waiting text without buttons; the checker's change message then
 * selects one of three texts and the buttons that go with it. The checker is kept after its
 * answer, until the next check or the destructor removes it. Messages from any other source are
 * ignored.
 */
#include "panels/UserUpdateComponent.h"

#include "app/Palette.h"

namespace Quorvin
{
UserUpdateComponent::UserUpdateComponent()
{
    messageLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (messageLabel);

    for (auto* button : { &getUpdateButton, &cancelButton, &okButton })
    {
        // Added hidden, since the buttons appear only with an answer.
        addChildComponent (button);
        button->addListener (this);
    }

    getUpdateButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setAlwaysOnTop (true); // above decks and tabs added later
    setVisible (false);
}

UserUpdateComponent::~UserUpdateComponent()
{
    updateChecker.reset(); // joins the worker before anything it reports to goes
}

void UserUpdateComponent::startUpdateCheck (const juce::URL& serviceAddress)
{
    messageLabel.setText ("Checking for updates...", juce::dontSendNotification);

    for (auto* button : { &getUpdateButton, &cancelButton, &okButton })
        button->setVisible (false);

    setVisible (true);
    // Brings the panel forward without taking the keyboard focus.
    toFront (false);

    // The earlier checker is cancelled and joined before the new one starts.
    updateChecker.reset();
    updateChecker = std::make_unique<UpdateChecker> (this, serviceAddress);
}

void UserUpdateComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == nullptr || source != updateChecker.get())
        return;

    const auto reply = UpdateReply::parse (updateChecker->getReplyText());
    juce::String text;
    bool offerDownload = true;

    if (reply.parsed && reply.updateAvailable)
    {
        text << "Update available. Version: " << reply.version << "\n\n" << reply.releaseNotes;
    }
    else if (reply.parsed && reply.version == productVersion)
    {
        text = "You're already up to date!";
        offerDownload = false;
    }
    else
    {
        // Reached by an unreadable reply, and also by one that offers no update yet names a
        // version other than this one.
        text << "There was a problem checking for updates.\n"
             << "Click '" << getUpdateButton.getButtonText() << "' to see the latest version.\n"
             << "You're currently on version: " << productVersion;
    }

    messageLabel.setText (text, juce::dontSendNotification);
    getUpdateButton.setVisible (offerDownload);
    cancelButton.setVisible (offerDownload);
    okButton.setVisible (! offerDownload);
}

void UserUpdateComponent::buttonClicked (juce::Button* button)
{
    // Opening the page leaves the panel up; the other two buttons hide it.
    if (button == &getUpdateButton)
        openDownloadsPage();
    else if (button == &cancelButton || button == &okButton)
        setVisible (false);
}

void UserUpdateComponent::paint (juce::Graphics& g)
{
    g.fillAll (Palette::backdropVeilColour);
    g.setColour (juce::Colour (0xff282a28));
    g.fillRoundedRectangle (panelArea.toFloat(), 7.0f);
    g.setColour (juce::Colour (0xff0f110f));
    g.drawRoundedRectangle (panelArea.toFloat(), 7.0f, 3.0f);
}

void UserUpdateComponent::resized()
{
    // A component of 1000 by 700 puts the panel at 325, 200.
    panelArea = { (getWidth() - 350) / 2, (getHeight() - 300) / 2, 350, 300 };
    const int px = panelArea.getX();
    const int py = panelArea.getY();

    messageLabel.setBounds (px + 10, py + 10, 330, 230);
    getUpdateButton.setBounds (px + 30, py + 252, 125, 25);
    cancelButton.setBounds (px + 195, py + 252, 125, 25);
    // This button overlaps the other two: it spans 92 to 257 across the panel, they span 30 to 155
    // and 195 to 320. It must therefore not be visible together with them, which the single
    // offerDownload flag ensures.
    okButton.setBounds (px + 92, py + 252, 165, 25);
}
} // namespace Quorvin
