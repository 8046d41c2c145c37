/*
 * Hosts one to four decks, sends one of them at a time to the output device, and saves and
 * restores the session. The message thread builds, switches and deletes decks; the audio thread
 * reaches them through the atomics currentDeck and previousDeck, with decksChanging and renderLock
 * keeping it away from a deck that is being deleted. Each block runs from a deck through the
 * output equaliser, the mute ramp, volume and pan to the output meter. A timer watches whether the
 * device still calls back and tries to reopen one that has stopped. The saved state is read before
 * the device opens and written before the device or the decks go.
 */
#include "app/MainAudioAppComponent.h"

#include "app/MainAppCompTraverser.h"
#include "app/Palette.h"
#include "app/PreviousStateFile.h"
#include "app/ProductConstants.h"
#include "effects/EQComponent.h"
#include "ui/DesktopWindowComponent.h"

namespace Quorvin
{
std::function<void (juce::AudioDeviceManager&)> MainAudioAppComponent::onDeviceManagerCreated;

MainAudioAppComponent::MainAudioAppComponent (juce::DocumentWindow* window)
    : mainWindow (window), titleBar (window)
{
    logoImage = loadLogoImage();
    deviceManager.addChangeListener (this);

    // The hook runs before setAudioChannels opens a device, so whoever set it can still prepare
    // the device manager for that first open.
    if (onDeviceManagerCreated)
        onDeviceManagerCreated (deviceManager);

    // The device the user chose opens at once; a missing or unusable one gives the default output.
    auto savedState = readPreviousState();
    setAudioChannels (0, numOutputChannels, savedState != nullptr ? savedState->getChildByName ("DEVICESETUP") : nullptr);

    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    // The host's keys work while the output equaliser's window has the focus, too.
    addKeyListener (commandManager.getKeyMappings());
    addKeyListener (&popupEscapeKey);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    outputEqWindow.addKeyListener (commandManager.getKeyMappings());
    commandManager.setFirstCommandTarget (this);
    commandManager.registerAllCommandsForTarget (this);

    startTimer (33);

    addAndMakeVisible (titleBar);
    titleBar.onMenuItemSelected = [this] (int itemId) { handleMainMenuItem (itemId); };
    titleBar.onBeforeMinimise = [] { takeDesktopWindowsOffDesktop(); };
    titleBar.onMenuDismissed = [] {};

    volumeAndPan.setWantsKeyboardFocus (false);
    addAndMakeVisible (volumeAndPan);

    addAndMakeVisible (outputMeter);
    // The output stage first in the relay, before the decks.
    addTimerRelayListener (&outputMeter);
    addTimerRelayListener (&outputEqWindow.getSpectrumTickListener());

    outputEqWindow.setSize (900, 500);
    outputEqButton.setWantsKeyboardFocus (false);
    outputEqButton.onClick = [this] { showAsDesktopWindow (outputEqWindow, true, false); };
    addAndMakeVisible (outputEqButton);

    for (auto* panel : { static_cast<PopupDisplayComponent*> (&settingsPanel), static_cast<PopupDisplayComponent*> (&aboutPanel) })
    {
        addChildComponent (panel);
        panel->onClose = [this] { focusCurrentDeck(); };
    }

    setSize (875, 750);
    // The device may already be calling back here, as setAudioChannels came earlier. While
    // currentDeck is null getNextAudioBlock plays silence; addDeck publishes a deck once it is
    // ready.
    applyPreviousState (savedState.get());

    addChildComponent (startupUpdatePanel);
    addChildComponent (userUpdatePanel);

    // The toggle has its saved value only after applyPreviousState, so testing it any earlier
    // would ignore a user who switched the check off.
    if (settingsPanel.autoUpdateCheckToggle.getToggleState())
        startupUpdatePanel.startUpdateCheck();

    // A device change may fail, or worse: the session's state is on disk before it is tried.
    setBeforeDeviceChange (deviceManager, [this] (const juce::String& outputDeviceName)
    {
        // A device change made by reopenLostDevice is not the user's choice: it must not write the
        // state on every try, nor replace the device name that is being waited for.
        if (reopeningDevice)
            return;

        savePreviousState();

        // A device the user picks while the lost one is away is the one the tick tries again.
        if (setupToReopen.has_value())
            setupToReopen->outputDeviceName = outputDeviceName;
    });
}

MainAudioAppComponent::~MainAudioAppComponent()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    stopTimer();
    setBeforeDeviceChange (deviceManager, nullptr);
    // Saved while the window, the device manager and the decks still hold what createPreviousState
    // reads. After the loop below, the state would say num_decks 0 and the decks' contents would
    // be lost.
    savePreviousState();
    shutdownAudio();
    deviceManager.removeChangeListener (this);
    removeTimerRelayListener (&outputEqWindow.getSpectrumTickListener());
    // The key mappings go before the window does.
    outputEqWindow.removeKeyListener (commandManager.getKeyMappings());

    // Not set back to false, unlike in the delete methods: no deck will be published again.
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
    // Negative indexes and those at or past the end give null: with two decks, 0 and 1 are found
    // and 2 is not.
    return juce::isPositiveAndBelow (index, (int) decks.size()) ? decks[(size_t) index].get() : nullptr;
}

juce::Button* MainAudioAppComponent::getDeckTab (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) deckTabs.size()) ? deckTabs[(size_t) index].get() : nullptr;
}

//==============================================================================
void MainAudioAppComponent::addDeck (const juce::XmlElement* savedDeckState)
{
    // A fifth deck is refused without a message, and the current deck stays as it is.
    if (decks.size() >= 4)
        return;

    auto* oldCurrent = currentDeck.load();

    // A deck that still plays goes on as previousDeck, so the audio thread renders it until its
    // `playing` flag drops, even though another deck becomes current below.
    if (oldCurrent != nullptr && oldCurrent->playing.load())
        previousDeck.store (oldCurrent);

    auto deck = std::make_unique<MainComponent> (commandManager.getKeyMappings(), currentPopup);
    addAndMakeVisible (*deck);
    // The device may have started before this deck existed, so the deck is prepared here from the
    // block size and rate that the host's prepareToPlay kept.
    deck->prepareToPlay (blockSize, (double) sampleRate);
    deck->restoreDeckState (savedDeckState);

    commandManager.registerAllCommandsForTarget (deck.get());
    deck->addChangeListener (this);
    addTimerRelayListener (deck.get());

    if (oldCurrent != nullptr)
        oldCurrent->setVisible (false);

    auto* newDeck = deck.get();
    // The numbers are worked out at each call from the present order, so they stay right after
    // deletions: the second of three decks gets 1 and 3.
    newDeck->getPlaylist().otherDeckNumbers = [this, newDeck]
    {
        juce::Array<int> numbers;

        for (size_t i = 0; i < decks.size(); ++i)
            if (decks[i].get() != newDeck)
                numbers.add ((int) i + 1);

        return numbers;
    };
    newDeck->getPlaylist().listener = this;
    // The playlist takes Escape for itself; a shown pop-up closes first.
    newDeck->getPlaylist().addKeyListener (&popupEscapeKey);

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
    // currentDeck already names this deck, so the host's buttonClicked finds nothing to switch and
    // stores no previousDeck; that is why the playing deck was handed over further up. The radio
    // group turns the other tabs off.
    newDeck->tabButton->setToggleState (true, juce::sendNotificationSync);

    updateTabVisibility();
    focusCurrentDeck();
    resized();
}

void MainAudioAppComponent::updateTabVisibility()
{
    // A single deck has nothing to switch to, so its tab stays hidden until a second deck is
    // added.
    const bool show = deckTabs.size() > 1;

    for (auto& tab : deckTabs)
        tab->setVisible (show);
}

void MainAudioAppComponent::relabelTabs()
{
    for (size_t i = 0; i < deckTabs.size(); ++i)
        deckTabs[i]->setButtonText (juce::String ((int) i + 1));
}

// Both pointers are cleared whichever deck is going, so the caller has to publish one again:
// deleteCurrentDeck stores the front deck, and deleteAllDecks gets a new one from addDeck.
void MainAudioAppComponent::detachDeck (MainComponent* deck)
{
    // Waits for a block in progress; after this the audio thread cannot reach the deck.
    const juce::ScopedLock sl (renderLock);
    currentDeck.store (nullptr);
    previousDeck.store (nullptr);
    juce::ignoreUnused (deck);
}

// The index must be valid, and decks and deckTabs must match position by position, as one index is
// used for both. Callers set decksChanging first, so new audio blocks are silent while the deck is
// taken apart.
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
    // Detached before the erase, which destroys the deck: a block that began before decksChanging
    // was set may still be rendering it, and detachDeck waits for that block to end.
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

    // Stays set until the remaining decks are relabelled, published and laid out. Deleting the
    // second of three decks leaves the first and the third, now labelled 1 and 2, with the first
    // shown as current.
    decksChanging.store (true);
    deleteDeckAt ((size_t) std::distance (decks.begin(), it));
    relabelTabs();

    if (! decks.empty())
    {
        auto* first = decks.front().get();
        first->setVisible (true);
        // No notification is sent, because currentDeck is null at this moment and is stored
        // directly in the next step.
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

    // Deleted from the back, so no remaining deck or tab changes its index. The addDeck that
    // follows then finds no current deck, no previous one, and a free label 1.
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

    // 0 asks for a new deck, 1 to decks.size() for an existing one. The test comes before any row
    // is removed: with four decks open, a move to a new deck is refused and the selected rows stay
    // where they are.
    if ((deckNumber == 0 && decks.size() >= 4) || deckNumber < 0 || deckNumber > (int) decks.size())
        return;

    // The paths are taken before deleteSelectedRows, which would leave no selection to read them
    // from.
    const auto paths = source->getPlaylist().getSelectedPaths();

    if (removeFromSource)
        source->getPlaylist().deleteSelectedRows();

    if (deckNumber == 0)
    {
        addDeck (nullptr);

        // addDeck has just made the new deck current, so currentDeck is now the target and no
        // longer `source`.
        if (auto* target = currentDeck.load())
            target->getPlaylist().addFiles (paths);

        return;
    }

    decks[(size_t) deckNumber - 1]->getPlaylist().addFiles (paths);
    // The notification runs buttonClicked at once, which makes the receiving deck current and
    // keeps a playing source as previousDeck until it has paused.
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

void MainAudioAppComponent::globalFocusChanged (juce::Component* focusedComponent)
{
    // The window itself has no keys; it has the focus when what had it is gone or hidden.
    if (focusedComponent != nullptr && focusedComponent != this && focusedComponent == getTopLevelComponent())
        focusCurrentDeck();
}

void MainAudioAppComponent::requestQuit()
{
    auto* deck = currentDeck.load();

    // While the current deck plays, quitting is left to its player, so this method can return
    // before the program has begun to quit.
    if (deck != nullptr && deck->playing.load())
    {
        deck->getPlayer().stopAndQuit();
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

        // The radio group also sends a click for the tab it turns off. That tab's toggle state is
        // false, so only the tab turned on leads to a switch, and clicking the current deck's tab
        // changes nothing.
        if (deck->tabButton == button && button->getToggleState() && deck.get() != current)
        {
            if (current != nullptr)
            {
                // A deletion asked for while this deck was current no longer applies.
                current->deletePending = false;
                deleteAllPending = false;

                // Stored before currentDeck changes. The audio thread looks at previousDeck first,
                // so in the other order a block falling between the two stores would come from the
                // new deck while the old one had not finished.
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
            // Everything is tested again, because the user may have switched or deleted decks
            // since the call was posted. If several broadcasts posted several calls, the first one
            // clears deletePending and the others return here without deleting a second deck.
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
        updateDecksForDevice();
}

void MainAudioAppComponent::updateDecksForDevice()
{
    // A stalled device counts as no output although it is still open and has a name, so the decks
    // pause just as they do when the device is gone.
    const auto setup = deviceManager.getAudioDeviceSetup();
    const bool hasOutput = setup.outputDeviceName.isNotEmpty() && deviceManager.getCurrentAudioDevice() != nullptr
                        && ! deviceStalled;

    // The flag first: a deck without a device pauses without waiting for a fade nobody plays.
    for (auto& deck : decks)
    {
        deck->setOutputDeviceAvailable (hasOutput);

        if (! hasOutput)
            deck->pauseIfPlaying();
    }
}

void MainAudioAppComponent::watchDeviceCallbacks()
{
    constexpr juce::uint32 reopenIntervalMs = 1000;

    // A device whose sound server has died stays open and reports nothing; it just stops calling back.
    const auto now = juce::Time::getMillisecondCounter();
    auto* device = deviceManager.getCurrentAudioDevice();
    const double rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    // The limit is four buffers but at least one second: 512 samples at 48000 Hz last under 11 ms
    // and give 1000 ms, while 16384 samples at 44100 Hz last about 372 ms and give 1486 ms.
    // Without a device or a rate the limit is 1000 ms.
    const auto bufferMs = rate > 0.0 ? 1000.0 * device->getCurrentBufferSizeSamples() / rate : 0.0;
    const auto limitMs = (juce::uint32) juce::jmax (1000.0, 4.0 * bufferMs);

    // A late tick (the machine slept, or this thread was held) says nothing about the device.
    if (now - lastTickMs > limitMs)
        watchedSinceMs = now;

    lastTickMs = now;
    const auto sinceCallback = now - lastCallbackMs.load();

    if (deviceStalled)
    {
        // The stall ends on a recent callback, not on a successful open, as a device can be open
        // and still silent. Dropping setupToReopen ends the tries.
        if (device != nullptr && device->isPlaying() && sinceCallback < limitMs)
        {
            deviceStalled = false;
            setupToReopen.reset();
            updateDecksForDevice();
        }
        else if (setupToReopen.has_value() && now - lastReopenMs >= reopenIntervalMs)
        {
            reopenLostDevice (now);
        }

        return;
    }

    // A device can also give up by itself when its server has gone.
    const bool gaveUp = device != nullptr && device->isOpen() && ! device->isPlaying();
    // Missing callbacks are taken for a stall only while a deck plays; a device that gave up is
    // noticed in either case.
    const bool deckPlays = std::any_of (decks.begin(), decks.end(), [] (const auto& d) { return d->playing.load(); });

    // The shorter of the two times counts. With a limit of 1000 ms, a last callback 60000 ms ago
    // and a watch restarted 200 ms ago by a late tick, the result is 200 and the device gets more
    // time.
    if (gaveUp || (deckPlays && device != nullptr && device->isPlaying() && juce::jmin (sinceCallback, now - watchedSinceMs) > limitMs))
    {
        deviceStalled = true;
        // Copied now, because closing and reopening may change what the manager holds. Setting
        // lastReopenMs to now makes the first try wait a full interval.
        setupToReopen = deviceManager.getAudioDeviceSetup();
        lastReopenMs = now;
        updateDecksForDevice();
        savePreviousState(); // once, before the tries to reopen
    }
}

void MainAudioAppComponent::reopenLostDevice (juce::uint32 now)
{
    // Message thread. An open of a server that is away fails at once; the decks stay paused
    // until the user plays again.
    lastReopenMs = now;

    // The user chose no device meanwhile.
    if (auto chosen = deviceManager.createStateXml(); chosen != nullptr && chosen->getStringAttribute ("audioOutputDeviceName").isEmpty())
    {
        // With nothing left to reopen the tries stop, but deviceStalled stays true until a device
        // calls back again.
        setupToReopen.reset();
        return;
    }

    const juce::ScopedValueSetter<bool> reopening (reopeningDevice, true);
    // Closed first, because the manager does nothing when it is given the setup it already has
    // while a device is open. The `false` keeps this from being recorded as a device the user
    // chose.
    deviceManager.closeAudioDevice();
    deviceManager.setAudioDeviceSetup (*setupToReopen, false);
}

//==============================================================================
void MainAudioAppComponent::prepareToPlay (int samplesPerBlockExpected, double newSampleRate)
{
    // Kept for decks that are added later: addDeck prepares them with these two values.
    blockSize = samplesPerBlockExpected;
    sampleRate = (int) newSampleRate;
    lastCallbackMs.store (juce::Time::getMillisecondCounter()); // a device that starts has not stalled
    // Starts at the present mute state, so the first block after a device start has no ramp.
    muteGain = volumeAndPan.muted.load() ? 0.0f : 1.0f;

    for (auto& deck : decks)
        deck->prepareToPlay (blockSize, (double) sampleRate);

    outputMeter.prepareToPlay (newSampleRate);
    outputEqWindow.prepare ({ newSampleRate, (juce::uint32) juce::jmax (0, samplesPerBlockExpected),
                              (juce::uint32) numOutputChannels });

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

// Runs on the audio thread and does not wait for the message thread: if decks are changing or
// renderLock is taken, the block is cleared instead. The lock is held while a deck renders, which
// is what lets detachDeck wait for the end of the block.
void MainAudioAppComponent::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    const juce::ScopedNoDenormals noDenormals;
    lastCallbackMs.store (juce::Time::getMillisecondCounter());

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
            // The outgoing deck comes before the current one, so its fade can finish. The exchange
            // below clears previousDeck only if it still names this deck; one that the message
            // thread has stored meanwhile is kept.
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

    // Also over a silent block: the equaliser's filters and spectrum keep running.
    outputEqWindow.processBlock (bufferToFill);

    // MUTE and unmute ramp over one block, so neither cuts the sound with a click.
    const bool muted = volumeAndPan.muted.load();
    const float muteTarget = muted ? 0.0f : 1.0f;
    // For MUTE, the first block fades from 1 to 0 and is not cleared, since muteRamps is true. In
    // the next block muteGain is already 0, so there is no ramp and applyMasterStage clears the
    // block.
    const bool muteRamps = muteGain != muteTarget && bufferToFill.buffer != nullptr;

    if (muteRamps)
        bufferToFill.buffer->applyGainRamp (bufferToFill.startSample, bufferToFill.numSamples, muteGain, muteTarget);

    muteGain = muteTarget;

    applyMasterStage (bufferToFill, muted && ! muteRamps, volumeAndPan.volume.load(),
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

    // Full volume with centred pan leaves the samples as they are; the pan gains are not looked at
    // in that case.
    if (volume == 1.0f && pan == 0.0)
        return;

    const int numChannels = buffer->getNumChannels();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float gain = volume;

        // Pan applies to stereo only; other channel counts get the volume alone. With volume 0.5,
        // left gain 1 and right gain 0.25, the channels are scaled by 0.5 and 0.125.
        if (numChannels == 2)
            gain = volume * (float) (ch == 0 ? leftGain : rightGain);

        buffer->applyGain (ch, info.startSample, info.numSamples, gain);
    }
}

//==============================================================================
void MainAudioAppComponent::timerCallback()
{
    // About 300 ms after construction the host takes the keyboard focus, once.
    if (ticksUntilFocus > 0 && --ticksUntilFocus == 0 && isShowing())
        grabKeyboardFocus();

    watchDeviceCallbacks();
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
    // The volume area is centred and the sides take the rest. At a width of 850 it runs from 275
    // to 575, the left area from 10 to 265 and the right one from 585 to 840; the logo is then 240
    // wide and starts at 25.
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
    // The row of tabs is centred at 75 per tab: four tabs in a width of 850 start at 425 - 150 =
    // 275. A tab that would pass the right edge is narrowed, down to a width of 0.
    int x = (int) ((double) (w / 2) - numTabs * 37.5);
    const int tabHeight = juce::jmax (0, titleHeight - 4);

    for (auto& tab : deckTabs)
    {
        const int width = juce::jmin (75, juce::jmax (0, w - x));
        tab->setBounds (x, 2, width, tabHeight);
        x += width;
    }

    // Hidden decks are laid out too, so switching between decks needs no new layout.
    deckArea = { 0, topStrip.getBottom() + 5, w, h - (topStrip.getBottom() + 5) };

    for (auto& deck : decks)
        deck->setBounds (deckArea);

    settingsPanel.setBounds (popupArea);
    aboutPanel.setBounds (popupArea);

    // The panel covers the current deck's track name. The label's bounds are relative to the deck,
    // hence the added position, and they are right only after the decks have been given their
    // bounds above.
    if (auto* deck = currentDeck.load())
        startupUpdatePanel.setBounds (deck->getTrackNameLabelBounds() + deckArea.getPosition());

    userUpdatePanel.setBounds (getLocalBounds());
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
    // The traverser holds a reference to the atomic itself, not the deck it names now, so Tab
    // follows a switch of decks without a new traverser.
    return std::make_unique<MainAppCompTraverser> (currentDeck);
}

//==============================================================================
juce::ApplicationCommandTarget* MainAudioAppComponent::getNextCommandTarget()
{
    // Commands the host does not handle go on to the deck that is current at that moment; with no
    // deck the chain ends here.
    return currentDeck.load();
}

namespace
{
// One row describes a command for registration and for its default key. Its id also needs a case
// in perform, which returns false for an id it does not know.
struct HostCommand
{
    int id;
    const char* category;
    const char* shortName;
    const char* description;
    int keyCode;
    int modifiers;
};

// The framework's command modifier is the Command key on macOS and Ctrl on other systems.
constexpr int ctrl = juce::ModifierKeys::commandModifier;
constexpr int shift = juce::ModifierKeys::shiftModifier;

const HostCommand hostCommands[] = {
    { 1, "Transport", "Volume Down", "Volume Down", '-', 0 },
    { 2, "Transport", "Volume Up", "Volume Up", '=', 0 },
    { 3, "Transport", "Mute", "Mute", '0', 0 },
    { 4, "Transport", "Pan Left", "Pan Left", '-', ctrl },
    { 5, "Transport", "Pan Right", "Pan Right", '=', ctrl },
    { 44, "GUI", "Deck1", "Show Deck 1", '1', 0 },
    { 45, "GUI", "Deck2", "Show Deck 2", '2', 0 },
    { 46, "GUI", "Deck3", "Show Deck 3", '3', 0 },
    { 47, "GUI", "Deck4", "Show Deck 4", '4', 0 },
    { 48, "Deck", "Add Deck", "Add New Deck", 'd', ctrl },
    { 49, "Deck", "Delete Deck", "Delete Current Deck", 'd', ctrl | shift },
    { 51, "System", "Settings", "Settings", 's', 0 },
    { 53, "System", "Quit", "Quit Program", 'q', ctrl },
    { 54, "Display", "Full Screen", "Full Screen", 'f', ctrl },
};
} // namespace

void MainAudioAppComponent::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    for (const auto& c : hostCommands)
        commands.add (c.id);
}

void MainAudioAppComponent::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    for (const auto& c : hostCommands)
    {
        if (c.id == commandID)
        {
            result.setInfo (c.shortName, c.description, c.category, 0);
            result.addDefaultKeypress (c.keyCode, juce::ModifierKeys (c.modifiers));
            return;
        }
    }
}

// A step is half of the larger end of the range, and a result closer to the centre than one step
// becomes the centre. For a range of -1 to 1 the step is 0.5: from 0.3 a step right gives 0.8,
// while a step left gives -0.2 and so 0.
double MainAudioAppComponent::panStep (double value, bool toTheRight) const
{
    auto& pan = volumeAndPan.panSlider;
    const double step = juce::jmax (std::abs (pan.getMinimum()), std::abs (pan.getMaximum())) * 0.5;
    const double next = value + (toTheRight ? step : -step);
    return std::abs (next) < step ? 0.0 : next;
}

bool MainAudioAppComponent::perform (const InvocationInfo& info)
{
    auto& volume = volumeAndPan.volumeSlider;
    auto& pan = volumeAndPan.panSlider;

    switch (info.commandID)
    {
        // The step may pass the end of the range; the slider itself limits the value it is given.
        case 1: volume.setValue (volume.getValue() - 0.02, juce::sendNotificationAsync); return true;
        case 2: volume.setValue (volume.getValue() + 0.02, juce::sendNotificationAsync); return true;
        case 3: volumeAndPan.setMute (! volumeAndPan.muteButton.getToggleState()); return true;
        case 4: pan.setValue (panStep (pan.getValue(), false), juce::sendNotificationAsync); return true;
        case 5: pan.setValue (panStep (pan.getValue(), true), juce::sendNotificationAsync); return true;
        case 44: case 45: case 46: case 47:
        {
            // Ids 44 to 47 become deck numbers 1 to 4. The key counts as handled even when that
            // deck does not exist, so it is not passed on to the current deck.
            const auto n = (size_t) (info.commandID - 43);

            if (deckTabs.size() >= n)
                deckTabs[n - 1]->setToggleState (true, juce::sendNotificationSync);

            return true;
        }
        case 48: addDeck (nullptr); return true;
        case 49: deleteCurrentDeck(); return true;
        case 51: showSettingsPanel(); return true;
        case 53: requestQuit(); return true;
        case 54:
            if (mainWindow != nullptr)
                mainWindow->setFullScreen (! mainWindow->isFullScreen());
            return true;
        default: return false;
    }
}

// Menu item ids are separate from the command ids in perform: 1 opens a track here but lowers the
// volume there.
void MainAudioAppComponent::handleMainMenuItem (int itemId)
{
    auto* deck = currentDeck.load();

    switch (itemId)
    {
        case 1:
            if (deck != nullptr)
                deck->openTrack (false);
            break;
        case 2:
            if (deck != nullptr)
                deck->openFolder();
            break;
        case 3:
            if (deck != nullptr)
                deck->openPlaylist();
            break;
        case 4:
            if (deck != nullptr)
                deck->saveButtonClicked();
            break;
        case 5:
            if (deck != nullptr)
                deck->exportAudioButtonClicked();
            break;
        case 6: resetDisplay(); break;
        case 7: showSettingsPanel(); break;
        case 8: helpWindow.openHelpWindow (HelpWindow::quickStartGuide, getScreenPosition() + juce::Point<int> (100, 100)); break;
        case 9: helpWindow.openHelpWindow (HelpWindow::shortcutKeys, getScreenPosition() + juce::Point<int> (100, 100)); break;
        case 10: aboutPanel.show (true); break;
        case 17: userUpdatePanel.startUpdateCheck(); break;
        case 12: requestQuit(); break;
        case 13: addDeck (nullptr); break;
        case 14:
        case 15:
            // With one deck the refusal comes before anything touches playback.
            if (deck != nullptr && deck->playing.load() && decks.size() > 1)
            {
                // Both flags are set before the pause, because the change message that the pause
                // leads to is what starts the deletion; changeListenerCallback ignores it while
                // deletePending is false. Deleting directly would cut off a deck that is still
                // fading.
                deck->deletePending = true;
                deleteAllPending = itemId == 15;
                deck->pauseIfPlaying();
            }
            else if (itemId == 14)
            {
                deleteCurrentDeck();
            }
            else
            {
                deleteAllDecks();
            }
            break;
        default: break;
    }
}

void MainAudioAppComponent::resetDisplay()
{
    if (mainWindow != nullptr)
        mainWindow->setFullScreen (false);

    auto& desktop = juce::Desktop::getInstance();

    if (std::abs (desktop.getGlobalScaleFactor() - 1.0f) > 1.0e-4f)
        desktop.setGlobalScaleFactor (1.0f);

    // Sized after full screen has ended and the scale is back at 1, so that 850 by 720 is measured
    // in unscaled units and not overridden by the full-screen bounds.
    if (mainWindow != nullptr)
        mainWindow->setSize (850, 720);

    // No notification, as the scale has already been set above and the box only has to show it.
    settingsPanel.displayScaleComboBox.setSelectedId (settingsPanel.defaultDisplayScaleId, juce::dontSendNotification);
    settingsPanel.displayScale = 1.0f;
}

void MainAudioAppComponent::showSettingsPanel()
{
    settingsPanel.fitPanelToDeviceSelector();
    settingsPanel.show (true);
}

//==============================================================================
juce::File MainAudioAppComponent::previousStateFile() const
{
    // Without a data folder the result is an empty File, which readPreviousState and
    // savePreviousState both take to mean that no state is kept.
    if (applicationDataFolder == juce::File())
        return {};

    return applicationDataFolder.getChildFile (previousStateFileName);
}

std::unique_ptr<juce::XmlElement> MainAudioAppComponent::readPreviousState()
{
    const auto file = previousStateFile();

    if (file == juce::File() || ! file.existsAsFile())
        return {};

    auto state = readEncryptedXmlFile (file, savedStateKeyText());

    // A file that deciphers and parses but has another root element is treated like one that could
    // not be read.
    if (state != nullptr && ! state->hasTagName ("PREVIOUS_STATE"))
        state.reset();

    // Reached only when a file was there, so a first start does not count as unreadable.
    // savePreviousState reads the flag to move such a file aside before writing a new one.
    unreadableStateFound = state == nullptr;
    return state;
}

void MainAudioAppComponent::applyPreviousState (const juce::XmlElement* state)
{
    if (state != nullptr)
    {
        // Copied, because the state belongs to the caller and is gone after construction, while
        // createPreviousState may need the element at each save.
        if (auto* setup = state->getChildByName ("DEVICESETUP"))
            savedDeviceSetup = std::make_unique<juce::XmlElement> (*setup);

        settingsPanel.autoUpdateCheckToggle.setToggleState (state->getBoolAttribute ("check_for_updates", true),
                                                            juce::dontSendNotification);
        const auto savedScale = (float) readFiniteDouble (*state, "display_scale", 0.0);
        settingsPanel.displayScale = settingsPanel.isValidScale (savedScale) ? savedScale : 1.0f;

        // The box shows the scale in use, not a saved id that names another one (choosing the
        // item it showed would then change nothing); none for a scale it does not list.
        settingsPanel.displayScaleComboBox.setSelectedId (settingsPanel.idForScale (settingsPanel.displayScale),
                                                          juce::dontSendNotification);

        windowState = state->getStringAttribute ("window_state");
        // Keeps the saved number unfiltered, 0 when the state has none, whereas the panel above
        // falls back to 1 for a scale it does not accept.
        displayScale = savedScale;

        volumeAndPan.setMute (state->getBoolAttribute ("mute", false));
        volumeAndPan.volumeSlider.setValue (readFiniteDouble (*state, "volume", 1.0), juce::sendNotificationAsync);
        volumeAndPan.panSlider.setValue (readFiniteDouble (*state, "pan", 0.0), juce::sendNotificationAsync);

        // Without the element the output equaliser takes the defaults.
        AppSettings outputEq;
        readOutputEqElement (state->getChildByName ("MASTER_EQ_AND_SPECTRUM"), outputEq);
        outputEqWindow.setSettings (outputEq);

        // The count is held to 1 to 4: a saved 9 builds four decks and a saved 0 builds one. A
        // deck whose element is missing is built with a null state.
        const int numDecks = juce::jlimit (1, 4, state->getIntAttribute ("num_decks", 1));
        const int activeDeck = state->getIntAttribute ("active_deck", 0);

        // Each addDeck makes its own deck current, so the active deck can be selected only after
        // the loop; without a valid active_deck the last one built stays current.
        for (int i = 0; i < numDecks; ++i)
            addDeck (state->getChildByName ("DECK_STATE_" + juce::String (i)));

        // At once, not by a queued click: the command line that follows goes to this deck.
        if (juce::isPositiveAndBelow (activeDeck, (int) deckTabs.size()))
            deckTabs[(size_t) activeDeck]->setToggleState (true, juce::sendNotificationSync);
    }

    // Reached without any deck when there was no readable state; the host needs at least one.
    if (decks.empty())
        addDeck (nullptr);
}

juce::String MainAudioAppComponent::fitWindowStateToDisplay (const juce::String& state, int minimumWidth, int minimumHeight)
{
    // The framework opens a window of any saved size: one larger than its renderer can allocate
    // ends the program at every start, one larger than the screen cannot be reached.
    auto tokens = juce::StringArray::fromTokens (state, false);
    tokens.trim();
    tokens.removeEmptyStrings();
    // An empty text has no tokens; index 0 then reads as an empty string, and the count test below
    // returns the empty result.
    const bool fullScreen = tokens[0].startsWithIgnoreCase ("fs");
    const int first = fullScreen ? 1 : 0;

    // On Linux the framework's text ends in the native frame, " frame t l b r"; the window has
    // none (its title bar is ours), so the frame is dropped with the rest of what it read.
    const bool framed = tokens.size() == first + 9 && tokens[first + 4] == "frame";

    // Accepts four numbers, with or without a leading \"fs\", or those followed by \"frame\" and
    // four more. \"fs 10 20 900 750\" has five tokens with first = 1 and passes; \"10 20 900\"
    // does not.
    if (tokens.size() != first + 4 && ! framed)
        return {};

    // Far beyond any display, and small enough that no edge overflows when added up.
    const auto coordinate = [&tokens, first] (int i) { return juce::jlimit (-(1 << 24), 1 << 24, tokens[first + i].getIntValue()); };
    juce::Rectangle<int> bounds (coordinate (0), coordinate (1), coordinate (2), coordinate (3));
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds);

    if (display == nullptr)
        return {};

    // For a user area of 1920 by 1040 at 0, 0 and a minimum of 850 by 720, \"2500 -50 1000 700\"
    // keeps its width, grows to 720 high, moves left to 920 and down to 0, and gives \"920 0 1000
    // 720\".
    const auto area = display->userArea;
    // The inner jmax keeps each upper limit from falling below its lower one on a display smaller
    // than the minimum size. The window is then larger than the display, but its top left corner
    // stays on it.
    const int width = juce::jlimit (minimumWidth, juce::jmax (minimumWidth, area.getWidth()), bounds.getWidth());
    const int height = juce::jlimit (minimumHeight, juce::jmax (minimumHeight, area.getHeight()), bounds.getHeight());
    const int x = juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - width), bounds.getX());
    const int y = juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - height), bounds.getY());
    return (fullScreen ? "fs " : "") + juce::Rectangle<int> (x, y, width, height).toString();
}

std::unique_ptr<juce::XmlElement> MainAudioAppComponent::createPreviousState() const
{
    auto state = std::make_unique<juce::XmlElement> ("PREVIOUS_STATE");

    if (mainWindow != nullptr)
        state->setAttribute ("window_state", mainWindow->getWindowStateAsString());

    AppSettings settings;
    settings.display_scale_combo_id = settingsPanel.displayScaleComboBox.getSelectedId();
    settings.display_scale = settingsPanel.displayScale;
    settings.check_for_updates = settingsPanel.autoUpdateCheckToggle.getToggleState();
    state->setAttribute ("display_scale_combo_id", settings.display_scale_combo_id);
    state->setAttribute ("display_scale", (double) settings.display_scale);
    state->setAttribute ("check_for_updates", settings.check_for_updates ? 1 : 0);

    // The manager gives no state while no device has been explicitly chosen. The element read at
    // the start is then written back, so a saved choice is not lost.
    if (auto deviceState = deviceManager.createStateXml())
        state->addChildElement (deviceState.release());
    else if (savedDeviceSetup != nullptr)
        state->addChildElement (new juce::XmlElement (*savedDeviceSetup));

    state->setAttribute ("mute", volumeAndPan.muteButton.getToggleState() ? 1 : 0);
    state->setAttribute ("volume", volumeAndPan.volumeSlider.getValue());
    state->setAttribute ("pan", volumeAndPan.panSlider.getValue());

    outputEqWindow.getSettings (settings);
    state->addChildElement (createOutputEqElement (settings).release());

    state->setAttribute ("num_decks", (int) decks.size());

    for (size_t i = 0; i < decks.size(); ++i)
    {
        // The decks are numbered by their present position, the same order in which
        // applyPreviousState builds them again, so active_deck still names the right one after
        // deletions.
        if (decks[i].get() == currentDeck.load())
            state->setAttribute ("active_deck", (int) i);

        if (auto deckState = decks[i]->createDeckState ((int) i))
            state->addChildElement (deckState.release());
    }

    return state;
}

void MainAudioAppComponent::savePreviousState()
{
    const auto file = previousStateFile();

    if (file == juce::File())
        return;

    // Creating the file also creates missing folders above it, so a first save works before the
    // data folder exists.
    if (! file.existsAsFile() && file.create().failed())
        return; // the old state, if any, stays as it was

    // A state this build could not read (damaged, or another key) may still be the user's decks.
    if (unreadableStateFound && ! setAsideUnreadableState (file))
        return;

    writeEncryptedXmlFile (*createPreviousState(), file, savedStateKeyText());
}
} // namespace Quorvin
