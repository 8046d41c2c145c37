#include "app/MainAudioAppComponent.h"

#include "app/Palette.h"
#include "app/ProductConstants.h"

namespace Quorvin
{
MainAudioAppComponent::MainAudioAppComponent (juce::DocumentWindow* window)
    : mainWindow (window), titleBar (window)
{
    logoImage = loadLogoImage();
    deviceManager.addChangeListener (this);
    setAudioChannels (0, numOutputChannels);

    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    addKeyListener (commandManager.getKeyMappings());
    commandManager.setFirstCommandTarget (this);
    commandManager.registerAllCommandsForTarget (this);

    juce::Component::SafePointer<MainAudioAppComponent> safeThis (this);
    juce::Timer::callAfterDelay (300, [safeThis]
    {
        if (safeThis != nullptr && safeThis->isShowing())
            safeThis->grabKeyboardFocus();
    });

    startTimer (33);

    addAndMakeVisible (titleBar);
    titleBar.onMenuItemSelected = [this] (int itemId) { handleMainMenuItem (itemId); };
    titleBar.onBeforeMinimise = [] {};
    titleBar.onMenuDismissed = [] {};

    volumeAndPan.setWantsKeyboardFocus (false);
    addAndMakeVisible (volumeAndPan);

    outputEqButton.setWantsKeyboardFocus (false);
    outputEqButton.setEnabled (false); // the output equaliser is not built yet
    addAndMakeVisible (outputEqButton);
    addAndMakeVisible (outputMeter);
    addTimerRelayListener (&outputMeter);  // first in the relay, before the decks

    setSize (875, 750);
    loadPreviousState();
}

MainAudioAppComponent::~MainAudioAppComponent()
{
    stopTimer();
    savePreviousState();
    shutdownAudio();
    deviceManager.removeChangeListener (this);

    decksChanging.store (true);
    {
        const juce::ScopedLock sl (renderLock);
        currentDeck.store (nullptr);
        previousDeck.store (nullptr);
    }

    for (auto& deck : decks)
    {
        removeTimerRelayListener (deck.get());
        deck->removeChangeListener (this);
        deck->tabButton = nullptr;
    }

    while (! decks.empty())
        decks.erase (decks.begin());

    deckTabs.clear();
}

MainComponent* MainAudioAppComponent::getDeck (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) decks.size()) ? decks[(size_t) index].get() : nullptr;
}

juce::Button* MainAudioAppComponent::getDeckTab (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) deckTabs.size()) ? deckTabs[(size_t) index].get() : nullptr;
}

//==============================================================================
void MainAudioAppComponent::addDeck (const juce::XmlElement* savedDeckState)
{
    if (decks.size() >= 4)
        return;

    auto* oldCurrent = currentDeck.load();

    if (oldCurrent != nullptr && oldCurrent->playing.load())
        previousDeck.store (oldCurrent);

    auto deck = std::make_unique<MainComponent> (commandManager.getKeyMappings(), currentPopup);
    addAndMakeVisible (*deck);
    deck->prepareToPlay (blockSize, (double) sampleRate);
    deck->restoreDeckState (savedDeckState);

    commandManager.registerAllCommandsForTarget (deck.get());
    deck->addChangeListener (this);
    addTimerRelayListener (deck.get());

    if (oldCurrent != nullptr)
        oldCurrent->setVisible (false);

    auto* newDeck = deck.get();
    newDeck->getPlaylist().getOtherDeckNumbers = [this, newDeck]
    {
        juce::Array<int> numbers;

        for (size_t i = 0; i < decks.size(); ++i)
            if (decks[i].get() != newDeck)
                numbers.add ((int) i + 1);

        return numbers;
    };
    newDeck->getPlaylist().listener = this;

    auto tab = std::make_unique<juce::TextButton> (juce::String ((int) deckTabs.size() + 1));
    tab->setRadioGroupId (1);
    tab->setClickingTogglesState (true);
    tab->setAlwaysOnTop (true);
    tab->setWantsKeyboardFocus (false);
    tab->setColour (juce::TextButton::buttonOnColourId, Palette::activeTabColour);
    tab->addListener (newDeck);
    tab->addListener (this);
    addChildComponent (*tab);
    newDeck->tabButton = tab.get();

    decks.push_back (std::move (deck));
    deckTabs.push_back (std::move (tab));

    // Published to the audio thread only now that the deck is built and prepared.
    currentDeck.store (newDeck);
    newDeck->tabButton->setToggleState (true, juce::sendNotificationSync);

    updateTabVisibility();
    focusCurrentDeck();
    resized();
}

void MainAudioAppComponent::updateTabVisibility()
{
    const bool show = deckTabs.size() > 1;

    for (auto& tab : deckTabs)
        tab->setVisible (show);
}

void MainAudioAppComponent::relabelTabs()
{
    for (size_t i = 0; i < deckTabs.size(); ++i)
        deckTabs[i]->setButtonText (juce::String ((int) i + 1));
}

void MainAudioAppComponent::detachDeck (MainComponent* deck)
{
    // Waits for a block in progress; after this the audio thread cannot reach the deck.
    const juce::ScopedLock sl (renderLock);
    currentDeck.store (nullptr);
    previousDeck.store (nullptr);
    juce::ignoreUnused (deck);
}

void MainAudioAppComponent::deleteDeckAt (size_t index)
{
    auto* deck = decks[index].get();
    auto* tab = deckTabs[index].get();

    // The deck stops listening to its tab before the tab goes.
    tab->removeListener (deck);
    tab->removeListener (this);
    deck->tabButton = nullptr;
    deckTabs.erase (deckTabs.begin() + (std::ptrdiff_t) index);

    removeTimerRelayListener (deck);
    deck->removeChangeListener (this);
    commandManager.setFirstCommandTarget (this);
    detachDeck (deck);
    decks.erase (decks.begin() + (std::ptrdiff_t) index);
}

void MainAudioAppComponent::deleteCurrentDeck()
{
    if (deckTabs.size() < 2)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Oops!",
                                                "Can't delete current deck when there's only one deck!");
        return;
    }

    auto* current = currentDeck.load();
    auto it = std::find_if (decks.begin(), decks.end(), [current] (const auto& d) { return d.get() == current; });

    if (it == decks.end())
        return;

    decksChanging.store (true);
    deleteDeckAt ((size_t) std::distance (decks.begin(), it));
    relabelTabs();

    if (! decks.empty())
    {
        auto* first = decks.front().get();
        first->setVisible (true);
        deckTabs.front()->setToggleState (true, juce::dontSendNotification);
        currentDeck.store (first);
    }

    updateTabVisibility();
    resized();
    decksChanging.store (false);
    focusCurrentDeck();
}

void MainAudioAppComponent::deleteAllDecks()
{
    if (decks.size() < 2)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Oops!",
                                                "Can't delete all decks when there's only one deck!");
        return;
    }

    decksChanging.store (true);

    while (! decks.empty())
        deleteDeckAt (decks.size() - 1);

    addDeck (nullptr);
    decksChanging.store (false);
}

void MainAudioAppComponent::sendFilesToDeck (int deckNumber, bool removeFromSource)
{
    auto* source = currentDeck.load();

    if (source == nullptr)
        return;

    if ((deckNumber == 0 && decks.size() >= 4) || deckNumber < 0 || deckNumber > (int) decks.size())
        return;

    const auto paths = source->getPlaylist().getSelectedPaths();

    if (removeFromSource)
        source->getPlaylist().deleteSelectedRows();

    if (deckNumber == 0)
    {
        addDeck (nullptr);

        if (auto* target = currentDeck.load())
            target->getPlaylist().addFiles (paths);

        return;
    }

    decks[(size_t) deckNumber - 1]->getPlaylist().addFiles (paths);
    deckTabs[(size_t) deckNumber - 1]->setToggleState (true, juce::sendNotificationSync);
}

void MainAudioAppComponent::openCommandLineFiles (const juce::String& commandLine)
{
    if (auto* deck = currentDeck.load())
        deck->openCommandLineFiles (commandLine);
}

void MainAudioAppComponent::focusCurrentDeck()
{
    if (auto* deck = currentDeck.load())
        deck->grabDeckFocus();
}

void MainAudioAppComponent::requestQuit()
{
    auto* deck = currentDeck.load();

    if (deck != nullptr && deck->playing.load())
    {
        deck->quitWhenStopped = true;
        deck->stop();
        return;
    }

    juce::JUCEApplicationBase::quit();
}

//==============================================================================
void MainAudioAppComponent::buttonClicked (juce::Button* button)
{
    for (auto& deck : decks)
    {
        auto* current = currentDeck.load();

        if (deck->tabButton == button && button->getToggleState() && deck.get() != current)
        {
            if (current != nullptr)
            {
                // A deletion asked for while this deck was current no longer applies.
                current->deletePending = false;
                deleteAllPending = false;

                if (current->playing.load())
                    previousDeck.store (current);
            }

            currentDeck.store (deck.get());
            commandManager.setFirstCommandTarget (this);
        }
    }
}

void MainAudioAppComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* current = currentDeck.load();

    if (current != nullptr && source == current)
    {
        if (! current->deletePending)
            return;

        // The deck is still inside its own change broadcast: delete it from the next message.
        juce::Component::SafePointer<MainAudioAppComponent> safeThis (this);
        juce::Component::SafePointer<MainComponent> safeDeck (current);
        juce::MessageManager::callAsync ([safeThis, safeDeck]
        {
            if (safeThis == nullptr || safeDeck == nullptr || safeThis->currentDeck.load() != safeDeck.getComponent()
                || ! safeDeck->deletePending)
                return;

            safeDeck->deletePending = false;

            if (safeThis->deleteAllPending)
            {
                safeThis->deleteAllPending = false;
                safeThis->deleteAllDecks();
            }
            else
            {
                safeThis->deleteCurrentDeck();
            }
        });
        return;
    }

    if (source == &deviceManager)
    {
        const auto setup = deviceManager.getAudioDeviceSetup();
        const bool hasOutput = setup.outputDeviceName.isNotEmpty() && deviceManager.getCurrentAudioDevice() != nullptr;

        for (auto& deck : decks)
        {
            if (! hasOutput)
                deck->pauseIfPlaying();

            deck->setOutputDeviceAvailable (hasOutput);
        }
    }
}

//==============================================================================
void MainAudioAppComponent::prepareToPlay (int samplesPerBlockExpected, double newSampleRate)
{
    blockSize = samplesPerBlockExpected;
    sampleRate = (int) newSampleRate;

    for (auto& deck : decks)
        deck->prepareToPlay (blockSize, (double) sampleRate);

    outputMeter.prepareToPlay (newSampleRate);

    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        if (device->getName().contains ("Headset"))
            juce::MessageManager::callAsync ([]
            {
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Warning!",
                                                        "Bluetooth Headset output device chosen.\r\n"
                                                        "Audio quality is significantly reduced with this output option. "
                                                        "Try choosing 'Headphones' instead if you notice audio quality is poor.");
            });
    }
}

void MainAudioAppComponent::releaseResources()
{
    for (auto& deck : decks)
        deck->releaseResources();
}

void MainAudioAppComponent::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    const juce::ScopedNoDenormals noDenormals;

    if (decksChanging.load())
    {
        bufferToFill.clearActiveBufferRegion();
    }
    else
    {
        const juce::ScopedTryLock tryLock (renderLock);

        if (! tryLock.isLocked())
        {
            bufferToFill.clearActiveBufferRegion();
        }
        else if (auto* previous = previousDeck.load())
        {
            if (previous->playing.load())
            {
                previous->getNextAudioBlock (bufferToFill);
            }
            else
            {
                // Its pause has taken effect: one silent block, then the current deck.
                previousDeck.compare_exchange_strong (previous, nullptr);
                bufferToFill.clearActiveBufferRegion();
            }
        }
        else if (auto* current = currentDeck.load())
        {
            current->getNextAudioBlock (bufferToFill);
        }
        else
        {
            bufferToFill.clearActiveBufferRegion();
        }
    }

    applyMasterStage (bufferToFill, volumeAndPan.muted.load(), volumeAndPan.volume.load(),
                      volumeAndPan.panSlider.panPosition.load(),
                      volumeAndPan.panSlider.leftGain.load(), volumeAndPan.panSlider.rightGain.load());

    // What leaves the program: silence while muted.
    outputMeter.measureBlock (bufferToFill);
}

void MainAudioAppComponent::applyMasterStage (const juce::AudioSourceChannelInfo& info, bool mute, float volume,
                                              double pan, double leftGain, double rightGain) noexcept
{
    auto* buffer = info.buffer;

    if (buffer == nullptr || info.numSamples <= 0)
        return;

    if (mute)
    {
        info.clearActiveBufferRegion();
        return;
    }

    if (volume == 1.0f && pan == 0.0)
        return;

    const int numChannels = buffer->getNumChannels();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float gain = volume;

        if (numChannels == 2)
            gain = volume * (float) (ch == 0 ? leftGain : rightGain);

        buffer->applyGain (ch, info.startSample, info.numSamples, gain);
    }
}

//==============================================================================
void MainAudioAppComponent::timerCallback()
{
    relayTick();
}

void MainAudioAppComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int titleHeight = juce::jmin (25, h);

    titleBar.setBounds (0, 0, w, titleHeight);
    popupArea = { 0, 25, w, h - 25 };
    topStrip = { 10, 35, juce::jmax (0, w - 20), 75 };
    volumeArea = { (topStrip.getWidth() - 300) / 2 + 10, (75 - 50) / 2 + 35, 300, 50 };
    volumeAndPan.setBounds (volumeArea);

    rightArea = juce::Rectangle<int>::leftTopRightBottom (volumeArea.getRight() + 10, topStrip.getY(), topStrip.getRight(), topStrip.getBottom());
    leftArea = juce::Rectangle<int>::leftTopRightBottom (10, topStrip.getY(), volumeArea.getX() - 10, topStrip.getBottom());

    const int t = juce::jmin (juce::jmax (0, leftArea.getWidth() - 10), 240);
    logoArea = { leftArea.getRight() - t, leftArea.getY() + (leftArea.getHeight() - 25) / 2, t, 25 };

    outputEqButton.setBounds (rightArea.getX(), rightArea.getY() + (rightArea.getHeight() - 25) / 2,
                              juce::jmin (rightArea.getWidth(), 75), 25);
    outputMeter.setBounds (outputEqButton.getRight() + 10, outputEqButton.getY(),
                           LevelMeterHorizontalLights::getPreferredWidth (25), 25);

    const int numTabs = (int) deckTabs.size();
    int x = (int) ((double) (w / 2) - numTabs * 37.5);
    const int tabHeight = juce::jmax (0, titleHeight - 4);

    for (auto& tab : deckTabs)
    {
        const int width = juce::jmin (75, juce::jmax (0, w - x));
        tab->setBounds (x, 2, width, tabHeight);
        x += width;
    }

    deckArea = { 0, topStrip.getBottom() + 5, w, h - (topStrip.getBottom() + 5) };

    for (auto& deck : decks)
        deck->setBounds (deckArea);
}

void MainAudioAppComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0f110f));
    g.setColour (juce::Colour (0xff282a28));
    g.fillRoundedRectangle (topStrip.toFloat(), 7.0f);

    if (logoImage.isValid() && ! logoArea.isEmpty())
        g.drawImage (logoImage, logoArea.toFloat(), juce::RectanglePlacement::centred);
}

void MainAudioAppComponent::mouseDown (const juce::MouseEvent& e)
{
    if (mainWindow != nullptr)
        windowDragger.startDraggingComponent (mainWindow, e.getEventRelativeTo (mainWindow));
}

void MainAudioAppComponent::mouseDrag (const juce::MouseEvent& e)
{
    // The window's constrainer keeps its top edge on screen.
    if (mainWindow != nullptr)
        windowDragger.dragComponent (mainWindow, e.getEventRelativeTo (mainWindow), mainWindow->getConstrainer());
}

std::unique_ptr<juce::ComponentTraverser> MainAudioAppComponent::createKeyboardFocusTraverser()
{
    return juce::Component::createKeyboardFocusTraverser();
}

//==============================================================================
juce::ApplicationCommandTarget* MainAudioAppComponent::getNextCommandTarget()
{
    return currentDeck.load();
}

void MainAudioAppComponent::getAllCommands (juce::Array<juce::CommandID>&) {}

void MainAudioAppComponent::getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo&) {}

bool MainAudioAppComponent::perform (const InvocationInfo&)
{
    return false;
}

void MainAudioAppComponent::handleMainMenuItem (int itemId)
{
    switch (itemId)
    {
        case 12: requestQuit(); break;
        case 13: addDeck (nullptr); break;
        case 14: deleteCurrentDeck(); break;
        case 15: deleteAllDecks(); break;
        default: break;
    }
}

//==============================================================================
void MainAudioAppComponent::loadPreviousState()
{
    addDeck (nullptr);
}

void MainAudioAppComponent::savePreviousState() {}
} // namespace Quorvin
