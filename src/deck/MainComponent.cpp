#include "deck/MainComponent.h"

namespace Quorvin
{
MainComponent::MainComponent (juce::KeyPressMappingSet* keyMappings, PopupDisplayComponent*& popup)
    : currentPopup (popup)
{
    if (keyMappings != nullptr)
        addKeyListener (keyMappings);

    setWantsKeyboardFocus (true);
    playlist.setWantsKeyboardFocus (true);
    waveform.setWantsKeyboardFocus (true);
    addAndMakeVisible (playlist);
    addAndMakeVisible (waveform);
}

MainComponent::~MainComponent()
{
    if (tabButton != nullptr)
        tabButton->removeListener (this);
}

void MainComponent::prepareToPlay (int, double) {}

void MainComponent::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    bufferToFill.clearActiveBufferRegion();
}

void MainComponent::releaseResources() {}

void MainComponent::restoreDeckState (const juce::XmlElement*) {}

std::unique_ptr<juce::XmlElement> MainComponent::createDeckState (int deckIndex) const
{
    return std::make_unique<juce::XmlElement> ("DECK_STATE_" + juce::String (deckIndex));
}

void MainComponent::pauseIfPlaying()
{
    if (playing.exchange (false))
        sendChangeMessage();
}

void MainComponent::stop()
{
    if (playing.exchange (false))
        sendChangeMessage();

    if (quitWhenStopped)
        juce::JUCEApplicationBase::quit();
}

void MainComponent::grabDeckFocus()
{
    if (isShowing())
        playlist.grabKeyboardFocus();
}

void MainComponent::openCommandLineFiles (const juce::String& commandLine)
{
    juce::StringArray paths;
    paths.addTokens (commandLine, " ", "\"");
    paths.trim();
    paths.removeEmptyStrings();

    for (auto& p : paths)
        p = p.unquoted();

    playlist.addFiles (paths);
}

void MainComponent::buttonClicked (juce::Button* button)
{
    if (button != tabButton)
        return;

    const bool on = button->getToggleState();
    setVisible (on);

    if (! on)
        pauseIfPlaying();
}

void MainComponent::timerRelayCallback() {}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0f110f));
}

void MainComponent::resized()
{
    auto area = getLocalBounds().reduced (10);
    waveform.setBounds (area.removeFromTop (area.getHeight() / 2));
    playlist.setBounds (area);
}
} // namespace Quorvin
