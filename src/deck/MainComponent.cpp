/*
 * Joins one deck's player, playlist, waveform, effect panels, meters and file intake, lays them
 * out, renders their sound and saves and restores their state. Each audio block goes from the
 * transport, with time stretch when it is on, through the input meter, the effect chain and the
 * output meter. The effect chain has one user at a time: the device callback, or an export between
 * beginExport() and finishExport(), with renderLock and exportInProgress guarding the handover.
 * User actions come in as button clicks, command ids and action messages, and are mostly forwarded
 * to the deck, the waveform or the intake.
 */
#include "deck/MainComponent.h"

#include "app/AudioPlayerAppApplication.h"
#include "app/Palette.h"
#include "deck/DeckAudioFormats.h"
#include "ui/EffectButtonColours.h"
#include "ui/KeyboardFocus.h"

namespace Quorvin
{
namespace
{
// Fills panelHighlightArea, the patch behind the button of the panel on show.
const juce::Colour panelColour { 0xff282a28 };
const juce::Colour dropOutlineColour { 0xff0000ff };
} // namespace

// Members are built in the order the class declares them, whatever the order of this list. The
// deck takes only the addresses of the playlist, buttons and waveform, but the waveform is handed
// deck.transport, a part of the deck, so the deck has to be declared before the waveform.
MainComponent::MainComponent (juce::KeyPressMappingSet* mappings, PopupDisplayComponent*& popup)
    : currentPopup (popup), keyMappings (mappings),
      deck (&playlist, &transportButtons, &waveform, &formatManager),
      playlist (analysisOptions, formatManager),
      waveform (formatManager, deck.transport, waveformBackground)
{
    // The bar and resized() share this number: a drag is left in it as pixels, and the next layout
    // consumes it and turns it into a new windowRatio.
    verticalResizeBar.dragDelta = &upperPanelDragDelta;

    addTimerRelayListener (&inputMeter);
    addTimerRelayListener (&outputMeter);
    addTimerRelayListener (&waveform);
    addTimerRelayListener (&timeDisplay);
    addTimerRelayListener (&eqWindow.getSpectrumTickListener());
    addTimerRelayListener (&fxWindow);

    registerDeckAudioFormats (formatManager);

    // The deck's change messages tell of its play state, the action messages are plain strings
    // read in actionListenerCallback(). Playlist and waveform report to the deck as well as to
    // this component. A link added here needs its counterpart in the destructor.
    deck.addChangeListener (this);
    deck.addActionListener (this);
    playlist.addActionListener (&deck);
    playlist.addActionListener (this);
    waveform.addActionListener (&deck);
    waveform.addActionListener (this);

    addAndMakeVisible (trackNameLabel);
    addAndMakeVisible (timeDisplay);
    addAndMakeVisible (transportButtons);
    transportButtons.setEnabled (false);
    transportButtons.playButton.onClick = [this] { deck.playButtonClicked(); };
    transportButtons.stopButton.onClick = [this] { deck.stopButtonClicked(); };
    transportButtons.skipForwardButton.onClick = [this] { deck.nextTrack(); };
    transportButtons.skipBackwardButton.onClick = [this] { deck.previousTrack(); };

    addAndMakeVisible (waveformBackground);
    addAndMakeVisible (waveform);
    waveform.onOpenButtonClicked = [this] { openTrack (false); };

    // After a jump the stretcher must not play on from the old place.
    deck.onPositionJump = waveform.onPositionJump = [this] { fxWindow.timeStretch.clearHeldAudio(); };

    // The options buttons use a listener instead of onClick, so their clicks arrive in
    // buttonClicked() together with those of the tab button and are told apart there by address.
    for (auto* meter : { &inputMeter, &outputMeter })
    {
        addAndMakeVisible (*meter);
        meter->optionsButton.addListener (this);
    }

    addAndMakeVisible (verticalResizeBar);
    addAndMakeVisible (deckEqButton);
    addAndMakeVisible (fxButton);
    addAndMakeVisible (playlistButton);
    playlistButton.onClick = [this] { showPlaylistPanelFromButton(); };
    deckEqButton.onClick = [this] { showEqPanelFromButton(); };
    fxButton.onClick = [this] { showFxPanelFromButton(); };
    setEffectButtonColours (fxButton, false);

    addAndMakeVisible (playlist);
    // The playlist's own drops and menu go through the same filter as the deck's dialogs and
    // drops, so one set of rules decides which files are taken.
    playlist.fileFilter = [this] (const juce::Array<juce::File>& files) { return intake.filter (files); };
    // Handed over as a function, not a value, so that the intake sees the toggle as it stands when
    // the files arrive.
    intake.isAutoPlayOn = [this] { return waveform.autoPlayButton.getToggleState(); };
    intake.onDialogFinished = [this] { grabDeckFocus(); };

    analysisButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff808080));
    analysisButton.setClickingTogglesState (true);
    analysisButton.onClick = [this] { playlist.setAnalysisPanelVisible (analysisButton.getToggleState()); };
    addAndMakeVisible (analysisButton);
    clearButton.onClick = [this] { playlist.clearPlaylist(); };
    addAndMakeVisible (clearButton);

    // The playlist is the panel on show at the start, as the other two are added below as hidden
    // children. resized() places the highlight from this pointer.
    currentPanelButton = &playlistButton;

    analysisOptions.addActionListener (&playlist.getAnalysisPanel());

    // The deck's keys keep working while one of its panels has the focus.
    addChildComponent (fxWindow);
    if (keyMappings != nullptr)
        eqWindow.addKeyListener (keyMappings);
    addChildComponent (eqWindow);
    if (keyMappings != nullptr)
        fxWindow.addKeyListener (keyMappings);

    // Both panels live inside the deck's upper area: a border, no title strip.
    for (DesktopWindowComponent* panel : { (DesktopWindowComponent*) &eqWindow, (DesktopWindowComponent*) &fxWindow })
    {
        panel->showBorder();
        panel->titleShown = false;
        panel->titleBar.setVisible (false);
        panel->resized();
    }

    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);

    // The waveform and the playlist are left out because grabDeckFocus() sends the focus to them.
    // The pop-ups and focus frames are added after this loop and so are not touched by it.
    for (auto* child : getChildren())
        if (child != &waveform && child != &playlist)
            refuseKeyboardFocus (*child);

    // These four cover the deck's whole area when shown (see popupArea in resized()). On closing,
    // the focus goes back to the playlist or waveform, so that the deck's keys work again without
    // a click.
    for (auto* settings : std::initializer_list<PopupDisplayComponent*> { &inputMeterSettings, &outputMeterSettings, &exportPanel, &analysisOptions })
    {
        addChildComponent (*settings);
        settings->onClose = [this] { grabDeckFocus(); };
    }

    // Added last, the frames lie in front of the components they surround. Their fill is
    // transparent and they let mouse clicks through; otherwise they would hide the playlist and
    // waveform or catch the clicks meant for them.
    for (auto* frame : { &playlistFocusFrame, &waveformFocusFrame })
    {
        frame->setFill (juce::FillType (Palette::transparentColour));
        frame->setStrokeFill (juce::FillType (Palette::focusFrameColour));
        frame->setStrokeType (juce::PathStrokeType (2.0f));
        frame->setCornerSize ({ 7.0f, 7.0f });
        frame->setInterceptsMouseClicks (false, false);
        addChildComponent (*frame);
    }

    grabDeckFocus();
}

// The links undone here need both ends alive, which is certain only within this body: afterwards
// the members are destroyed one by one, in the reverse order of their declaration.
MainComponent::~MainComponent()
{
    if (tabButton != nullptr)
        tabButton->removeListener (this);

    for (auto* meter : { &inputMeter, &outputMeter })
        meter->optionsButton.removeListener (this);

    analysisOptions.removeActionListener (&playlist.getAnalysisPanel());

    if (keyMappings != nullptr)
    {
        eqWindow.removeKeyListener (keyMappings);
        fxWindow.removeKeyListener (keyMappings);
    }

    // The audio chain and the reader go while the read-ahead thread still runs.
    deck.transport.setSource (nullptr);
    deck.removeChangeListener (this);
    deck.removeActionListener (this);
    playlist.removeActionListener (&deck);
    playlist.removeActionListener (this);
    waveform.removeActionListener (&deck);
    waveform.removeActionListener (this);
}

//==============================================================================
void MainComponent::prepareToPlay (int samplesPerBlockExpected, double newSampleRate)
{
    // Normally before the device calls back; should a block come meanwhile, it is silent.
    const juce::SpinLock::ScopedLockType sl (renderLock);
    // Both values outlive this call: a rate above 0 tells getNextAudioBlock() that the transport
    // has been prepared, and finishExport() uses the rate and block size to set the chain up for
    // the device again.
    sampleRate = newSampleRate;
    blockSize = samplesPerBlockExpected;
    deck.transport.prepareToPlay (samplesPerBlockExpected, newSampleRate);
    inputMeter.prepareToPlay (newSampleRate, samplesPerBlockExpected);
    outputMeter.prepareToPlay (newSampleRate, samplesPerBlockExpected);

    // An export's worker is using the chain: its end prepares it for these values instead.
    if (! exportInProgress.load())
        prepareFxChain (newSampleRate, samplesPerBlockExpected, numChannels);
}

void MainComponent::releaseResources()
{
    // Only the transport lets go of its resources. The stored rate and block size stay, so an
    // export that ends after this can still prepare the chain from them.
    deck.transport.releaseResources();
}

// Negative sizes are raised to 0 before the cast, because a negative int turns into a huge
// unsigned number: -1 would ask the processors for 4294967295 samples or channels.
void MainComponent::prepareFxChain (double rate, int samplesPerBlock, int channels)
{
    // Message thread: for the device, or around an export while the render stays silent.
    const juce::dsp::ProcessSpec spec { rate, (juce::uint32) juce::jmax (0, samplesPerBlock), (juce::uint32) juce::jmax (0, channels) };
    eqWindow.prepare (spec);
    fxWindow.prepare (spec);   // the time stretcher, the mono tool, the limiter
}

void MainComponent::processFxChain (const juce::AudioSourceChannelInfo& block)
{
    // Audio thread, or the export's worker while the render stays silent.
    eqWindow.processBlock (block);
    fxWindow.processBlock (block);   // the mono tool and the limiter, each while switched on
    // Relaxed order makes the count itself exact but orders no other memory, so it must not be
    // used as a signal that other data is ready.
    fxChainBlocks.fetch_add (1, std::memory_order_relaxed);
}

void MainComponent::getNextAudioBlock (const juce::AudioSourceChannelInfo& block)
{
    // The audio thread must not wait, so it only tries the lock and plays a silent block when
    // prepareToPlay() or beginExport() holds it. The lock is held to the end of this method, which
    // is what lets beginExport() be sure that no block is still inside the chain.
    const juce::SpinLock::ScopedTryLockType sl (renderLock);

    // An export owns the chain and the stretcher meanwhile: silence, nothing else touched. Before
    // its first prepare the deck has nothing to render either (its transport would divide by 0).
    if (! sl.isLocked() || exportInProgress.load() || sampleRate <= 0.0)
    {
        // The buffer may come with old samples in it, so returning without clearing would be heard
        // as noise. Positions and meters are left as they were.
        block.clearActiveBufferRegion();
        return;
    }

    bool producedSound = false;
    const auto loop = waveform.readLoop();   // start and end from the same update
    double position = 0.0;
    auto& timeStretch = fxWindow.timeStretch;
    auto* stretcher = timeStretch.isTimePitchOn() ? &timeStretch : nullptr;
    const TrackDeck::LoopPoints loopPoints { loop.enabled, loop.start, loop.end, waveform.replayMarker.load() };
    deck.renderBlock (block, sampleRate, loopPoints, producedSound, position, stretcher);

    // Nothing loaded: position 0. While the message thread swaps the track the last one stands.
    if (position >= 0.0)
    {
        // One position goes to three readers, so the playhead and the time display agree. A
        // negative position means that the deck had none to give for this block, and storing it
        // would make both jump.
        currentPosition.store (position);
        waveform.playPosition.store (position);
        timeDisplay.position.store (position);
    }

    // Measured after the deck has rendered but before the equaliser and the effects, so this meter
    // shows the level going into the chain and outputMeter the level coming out of it.
    inputMeter.measureBlock (block);

    // Only once the player has confirmed Playing: its start and stop fades pass unprocessed,
    // except by the limiter. Its look-ahead runs on every block, so that a start neither passes a
    // block unlimited nor refills an empty delay in the middle of the sound, and a stop still lets
    // out the end the delay holds.
    if (deck.getState() == Playing)
        processFxChain (block);
    else
        fxWindow.getLimiter().processBlock (block);

    outputMeter.measureBlock (block);
}

void MainComponent::beginExport()
{
    // A play pressed while the pop-up was open: the pause's fade is still rendered.
    pauseIfPlaying();

    // The render is either finished with its block or not yet in it once the lock is ours.
    const juce::SpinLock::ScopedLockType sl (renderLock);
    // Once the flag is set the lock can go: each later block sees the flag and returns silent
    // before it reaches the chain, so the export can run for minutes without holding the lock.
    exportInProgress.store (true);
}

void MainComponent::finishExport()
{
    // A deck never prepared for a device has no rate of its own; its first prepare sets one.
    if (sampleRate > 0.0)
        prepareFxChain (sampleRate, blockSize, numChannels);

    // Cleared last. If the render came back before the chain was prepared, it would run with the
    // export's settings, for example filters set for 44100 Hz on a device at 48000 Hz.
    exportInProgress.store (false);
}

// Only sets up the writer and opens the pop-up; the callbacks run later, during the export.
// prepareCallback takes the chain from the device and sets it to the export's format,
// processCallback runs each block through it, and finishedCallback hands it back.
void MainComponent::exportAudioButtonClicked()
{
    if (deck.reader == nullptr || deck.currentPath.isEmpty())
    {
        deck.onWarning ("Warning!", "No track is loaded.");
        return;
    }

    pauseIfPlaying();

    audioFileWriter.setTrack (juce::File (deck.currentPath), formatManager);
    audioFileWriter.deckTimeStretch = &fxWindow.timeStretch;
    audioFileWriter.prepareCallback = [this] (double rate, int samplesPerBlock, int channels)
    {
        // Has to come before the preparation: it waits for the block in progress and silences the
        // following ones, so the chain is not rebuilt while the audio thread is using it.
        beginExport();
        prepareFxChain (rate, samplesPerBlock, channels);
    };
    audioFileWriter.finishedCallback = [this] { finishExport(); };
    audioFileWriter.processCallback = [this] (const juce::AudioSourceChannelInfo& block) { processFxChain (block); };
    audioFileWriter.chainLatencyCallback = [this]
    {
        // The limiter delays what it passes by its look-ahead while it is on.
        auto& limiter = fxWindow.getLimiter();
        // Asked for at the time of the call, so a limiter switched while the pop-up is open is
        // counted correctly. With the limiter off nothing is delayed and the answer is 0.
        return limiter.isLimiterOn() ? limiter.getProcessor().getLimiter().getAttackSamples() : 0;
    };

    exportPanel.show (true);
}

//==============================================================================
namespace
{
// Used for both writing and reading. A changed tag would make getChildByName() return null for
// states saved earlier, and that part would be passed over without a message.
const char* const tableLayoutTag = "TABLELAYOUT";
const char* const playlistDataTag = "PLAYLIST_DATA";
const char* const fxWindowTag = "FX_WINDOW";

/** One key of "FX_WINDOW": exactly one of the three fields it may stand for is set. */
struct FxWindowKey
{
    // The attribute's name in the saved state. Renaming it makes states saved before read as 0 or
    // false for this setting.
    const char* name;
    bool AppSettings::*flag = nullptr;
    int AppSettings::*id = nullptr;
    double AppSettings::*value = nullptr;
};

// In the order the file has them.
const FxWindowKey fxWindowKeys[] = {
    { "isLandscape", &AppSettings::isLandscape },
    { "timeStretchOn", &AppSettings::timeStretchOn },
    { "timeButtonID", nullptr, &AppSettings::timeButtonID },
    { "speedSlider", nullptr, nullptr, &AppSettings::speedSlider },
    { "semiTonesSlider", nullptr, nullptr, &AppSettings::semiTonesSlider },
    { "centsSlider", nullptr, nullptr, &AppSettings::centsSlider },
    { "variSpeedOn", &AppSettings::variSpeedOn },
    { "variSpeedSlider", nullptr, nullptr, &AppSettings::variSpeedSlider },
    { "timeRatio", nullptr, nullptr, &AppSettings::timeRatio },
    { "pitchScale", nullptr, nullptr, &AppSettings::pitchScale },
    { "varispeedTimeRatio", nullptr, nullptr, &AppSettings::varispeedTimeRatio },
    { "varispeedPitchScale", nullptr, nullptr, &AppSettings::varispeedPitchScale },
    { "monoOn", &AppSettings::monoOn },
    { "xOver", &AppSettings::xOver },
    { "xOverFreq", nullptr, nullptr, &AppSettings::xOverFreq },
    { "soloHigh", &AppSettings::soloHigh },
    { "soloLow", &AppSettings::soloLow },
    { "midSide", &AppSettings::midSide },
    { "midSolo", &AppSettings::midSolo },
    { "sideSolo", &AppSettings::sideSolo },
    { "midGain", nullptr, nullptr, &AppSettings::midGain },
    { "sideGain", nullptr, nullptr, &AppSettings::sideGain },
    { "limiterOn", &AppSettings::limiterOn },
    { "limiterInput", nullptr, nullptr, &AppSettings::limiterInput },
    { "limiterThreshold", nullptr, nullptr, &AppSettings::limiterThreshold },
    { "limiterRelease", nullptr, nullptr, &AppSettings::limiterRelease },
    { "limiterOutput", nullptr, nullptr, &AppSettings::limiterOutput },
    { "pitch", nullptr, &AppSettings::pitch },
    { "formant", nullptr, &AppSettings::formant },
    { "phase", nullptr, &AppSettings::phase },
    { "transients", nullptr, &AppSettings::transients },
    { "detector", nullptr, &AppSettings::detector },
};

// The table alone decides what is saved and how, so a new setting needs one row and no new code.
// The last branch is taken when neither flag nor id is set, so value must be set there: "monoOn"
// is written as 1 or 0, "pitch" as an int, "midGain" as a double.
void writeFxWindowState (const AppSettings& settings, juce::XmlElement& e)
{
    for (const auto& key : fxWindowKeys)
    {
        if (key.flag != nullptr)
            e.setAttribute (key.name, settings.*key.flag ? 1 : 0);
        else if (key.id != nullptr)
            e.setAttribute (key.name, settings.*key.id);
        else
            e.setAttribute (key.name, settings.*key.value);
    }
}

// Missing keys read as 0 or false, not as the record's defaults.
void readFxWindowState (const juce::XmlElement& e, AppSettings& settings)
{
    for (const auto& key : fxWindowKeys)
    {
        if (key.flag != nullptr)
            settings.*key.flag = e.getBoolAttribute (key.name, false);
        else if (key.id != nullptr)
            settings.*key.id = e.getIntAttribute (key.name, 0);
        else
            settings.*key.value = readFiniteDouble (e, key.name, 0.0);
    }
}

/** The meter keys: a prefix per meter, then the field. */
void writeMeterSettings (juce::XmlElement& e, const juce::String& prefix, const MeterSettings& m)
{
    // createDeckState() pairs the attributes of the two meters by index. Each field must therefore
    // be written for both meters and in the same order; leaving one out for a certain value would
    // shift all the pairs after it.
    e.setAttribute (prefix + "maxPeakHold", m.maxPeakHold ? 1 : 0);
    e.setAttribute (prefix + "clipHold", m.clipHold ? 1 : 0);
    e.setAttribute (prefix + "smoothedLevelDecayTime", m.smoothedLevelDecayTime);
    e.setAttribute (prefix + "smoothedPeakDecayTime", m.smoothedPeakDecayTime);
    e.setAttribute (prefix + "meterTypeSelection", m.meterTypeSelection);
    e.setAttribute (prefix + "lufsMeterTypeSelection", m.lufsMeterTypeSelection);
    e.setAttribute (prefix + "lufsTarget", m.lufsTarget);
}

// Missing keys read as 0 or false, not as the record's defaults.
MeterSettings readMeterSettings (const juce::XmlElement& e, const juce::String& prefix)
{
    MeterSettings m;
    m.maxPeakHold = e.getBoolAttribute (prefix + "maxPeakHold", false);
    m.clipHold = e.getBoolAttribute (prefix + "clipHold", false);
    m.smoothedLevelDecayTime = readFiniteDouble (e, prefix + "smoothedLevelDecayTime", 0.0);
    m.smoothedPeakDecayTime = readFiniteDouble (e, prefix + "smoothedPeakDecayTime", 0.0);
    m.meterTypeSelection = e.getIntAttribute (prefix + "meterTypeSelection", 0);
    m.lufsMeterTypeSelection = e.getIntAttribute (prefix + "lufsMeterTypeSelection", 0);
    m.lufsTarget = e.getIntAttribute (prefix + "lufsTarget", MeterSettings().lufsTarget);  // older states: a new meter's
    return m;
}
} // namespace

void MainComponent::restoreDeckState (const juce::XmlElement* deckState)
{
    if (deckState == nullptr)
        return;

    const auto& e = *deckState;

    // Any ratio outside 0 to 1 lays out as its nearest end does; limited here so that no huge
    // saved value overflows the float or the pixel height.
    windowRatio = (float) juce::jlimit (0.0, 1.0, readFiniteDouble (e, "window_ratio", 0.0));
    playlist.setCentreLine (e.getIntAttribute ("playlist_centre_line", 0));

    if (auto* layout = e.getChildByName (tableLayoutTag))
    {
        // The header reads its columns and sort order and passes over the playlist inside.
        playlist.restoreHeaderState (layout->toString());

        // Replaces the rows without making one current: the deck starts with no track loaded.
        if (auto* rows = layout->getChildByName (playlistDataTag))
            playlist.loadPlaylistXml (*rows, true, false);
    }

    if (auto* options = e.getChildByName (Analyse::OptionsComponent::stateElementName))
        analysisOptions.restoreState (*options);

    // One record serves all the components. Each group of fields is filled just before the
    // component that takes them is called, so a setSettings() moved further up would hand over the
    // record's defaults instead of the saved values.
    AppSettings settings;
    settings.inputMeterSettings = readMeterSettings (e, "in_");
    settings.outputMeterSettings = readMeterSettings (e, "out_");
    inputMeter.setSettings (settings);
    outputMeter.setSettings (settings);

    settings.auto_play = e.getBoolAttribute ("auto_play", false);
    settings.play_next = e.getBoolAttribute ("play_next", false);
    waveform.setSettings (settings);

    // Without "EQ_SETTINGS" the equaliser keeps its settings, spectrum values included.
    if (readDeckEqState (e, settings))
        eqWindow.setSettings (settings);

    // Without this element the panel keeps its present settings. With it every setting in the
    // table is replaced, a missing key by 0 or false.
    if (auto* fx = e.getChildByName (fxWindowTag))
    {
        readFxWindowState (*fx, settings);
        fxWindow.setSettings (settings);
    }

    // A changed windowRatio shows only after a layout. With empty bounds there is nothing to lay
    // out yet, and the first setBounds() will call resized() with the ratio already in place.
    if (! getBounds().isEmpty())
        resized();
}

std::unique_ptr<juce::XmlElement> MainComponent::createDeckState (int deckIndex) const
{
    // Each component writes its own fields into the shared record, which is then turned into XML
    // below, the reverse of restoreDeckState().
    AppSettings settings;
    inputMeter.getSettings (settings);
    outputMeter.getSettings (settings);
    eqWindow.getSettings (settings);
    fxWindow.getSettings (settings);
    settings.tableLayout = playlist.getHeaderState();
    waveform.getSettings (settings);

    // Index 0 gives "DECK_STATE_0". restoreDeckState() does not look at this name, so finding the
    // right deck's element is up to its caller.
    auto e = std::make_unique<juce::XmlElement> ("DECK_STATE_" + juce::String (deckIndex));
    e->setAttribute ("window_ratio", (double) windowRatio);
    e->setAttribute ("playlist_centre_line", playlist.getCentreLine());

    // Interleaved as the file has always had them: each field for "in_", then for "out_".
    juce::XmlElement in ("in"), out ("out");
    writeMeterSettings (in, "in_", settings.inputMeterSettings);
    writeMeterSettings (out, "out_", settings.outputMeterSettings);

    // Seven fields per meter become fourteen attributes: "in_maxPeakHold", "out_maxPeakHold",
    // "in_clipHold", "out_clipHold" and so on. The loop counts only the first element and relies
    // on the second having the same number.
    for (int i = 0; i < in.getNumAttributes(); ++i)
    {
        e->setAttribute (in.getAttributeName (i), in.getAttributeValue (i));
        e->setAttribute (out.getAttributeName (i), out.getAttributeValue (i));
    }

    e->setAttribute ("auto_play", settings.auto_play ? 1 : 0);
    e->setAttribute ("play_next", settings.play_next ? 1 : 0);

    // "spectrum_on" and "spectrum_speed" end the attributes; "EQ_SETTINGS" is the first child.
    writeDeckEqState (settings, *e);
    writeFxWindowState (settings, *e->createNewChildElement (fxWindowTag));

    // A header text that does not parse leaves out the layout and the playlist with it.
    if (auto layout = juce::parseXML (settings.tableLayout))
    {
        // The parent element owns and deletes its children, so the pointer is released to it;
        // keeping it as well would delete the rows twice. With no playlist XML the column layout
        // is still saved on its own.
        if (auto rows = playlist.getPlaylistXml())
            layout->addChildElement (rows.release());

        // The element brings its tag from the header's own text. restoreDeckState() finds it again
        // only when that tag equals tableLayoutTag.
        e->addChildElement (layout.release());
    }

    auto* options = e->createNewChildElement (Analyse::OptionsComponent::stateElementName);
    analysisOptions.writeState (*options);
    return e;
}

//==============================================================================
void MainComponent::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.addArray (DeckCommands::getIds());
}

void MainComponent::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    DeckCommands::fillInfo (commandID, result);
}

// Commands call the same methods as the buttons where there is one, so key and mouse act alike: id
// 6 and the play button both end in deck.playButtonClicked(). False tells JUCE that the command
// was not carried out here.
bool MainComponent::perform (const InvocationInfo& info)
{
    switch (info.commandID)
    {
        case 6: deck.playButtonClicked(); return true;
        case 7: deck.playFromStart(); return true;
        case 8: deck.stopButtonClicked(); return true;
        case 9: deck.previousTrack(); return true;
        case 10: deck.nextTrack(); return true;
        case 11: waveform.skipForward(); return true;
        case 12: waveform.skipBack(); return true;
        case 13: waveform.jumpForward(); return true;
        case 14: waveform.jumpBack(); return true;
        case 15: waveform.moveReplayLeft(); return true;
        case 16: waveform.moveReplayRight(); return true;
        case 17: waveform.moveLoopStartLeft(); return true;
        case 18: waveform.moveLoopStartRight(); return true;
        case 19: waveform.moveLoopEndLeft(); return true;
        case 20: waveform.moveLoopEndRight(); return true;
        case 21: waveform.scroll (0); return true;
        case 22: waveform.scroll (1); return true;
        // Zooms: the odd ids zoom in, the even ones out; anchors playhead, replay, loop start, loop end.
        case 23: waveform.zoomIn (0, 0.0); return true;
        // The anchor is (id - 23) / 2 in whole numbers: 24 gives 0, the playhead, 27 gives 2, the
        // loop start, and 30 gives 3, the loop end.
        case 24: waveform.zoomOut (0, 0.0); return true;
        case 25: waveform.zoomIn (1, 0.0); return true;
        case 26: waveform.zoomOut (1, 0.0); return true;
        case 27: waveform.zoomIn (2, 0.0); return true;
        case 28: waveform.zoomOut (2, 0.0); return true;
        case 29: waveform.zoomIn (3, 0.0); return true;
        case 30: waveform.zoomOut (3, 0.0); return true;
        case 31: waveform.setReplayAtPlayhead(); return true;
        case 32: waveform.setLoopStartAtPlayhead(); return true;
        case 33: waveform.setLoopEndAtPlayhead(); return true;
        case 34: waveform.setLoopStartToTrackStart(); return true;
        case 35: waveform.setLoopEndToTrackEnd(); return true;
        // The toggles are clicked as by the mouse, so a disabled one stays as it is.
        case 36: waveform.autoPlayButton.triggerClick(); return true;
        // triggerClick() posts the click as a message, so the toggle has not changed yet when
        // perform() returns.
        case 37: waveform.followButton.triggerClick(); return true;
        case 38: waveform.replayButton.triggerClick(); return true;
        case 39: waveform.loopButton.triggerClick(); return true;
        case 40: openTrack (false); return true;
        case 41: showPlaylistPanelFromButton(); return true;
        case 42: showEqPanelFromButton(); return true;
        case 43: showFxPanelFromButton(); return true;
        case 50: resetMeters(); return true;
        default: return false;
    }
}

//==============================================================================
void MainComponent::pauseIfPlaying()
{
    deck.pauseIfPlaying();
}

// Returns to the one of the two that had the focus last, if it is on screen. With the equaliser
// open the playlist is hidden, so the waveform gets the focus even if the playlist had it before.
// With neither on screen the focus stays where it is.
void MainComponent::grabDeckFocus()
{
    if (lastFocusWasWaveform && waveform.isShowing())
        waveform.grabKeyboardFocus();
    else if (playlist.isShowing())
        playlist.grabKeyboardFocus();
    else if (waveform.isShowing())
        waveform.grabKeyboardFocus();
}

void MainComponent::showPlaylistPanel (bool show)
{
    playlist.setVisible (show);
    analysisButton.setVisible (show);
    clearButton.setVisible (show);

    // Only showing affects the other panels. Hiding leaves them alone, so the other two methods
    // can call this one with false without being called back.
    if (show)
    {
        eqWindow.setVisible (false);
        fxWindow.setVisible (false);
    }
}

void MainComponent::showEqPanel (bool show)
{
    eqWindow.setVisible (show);

    if (show)
    {
        showPlaylistPanel (false);
        fxWindow.setVisible (false);
    }
}

void MainComponent::showFxPanel (bool show)
{
    fxWindow.setVisible (show);

    if (show)
    {
        // Both calls only hide. From the playlist, showing the effects runs showPlaylistPanel
        // (false) and showEqPanel (false), and neither reaches this method again.
        showPlaylistPanel (false);
        showEqPanel (false);
    }
}

void MainComponent::highlightPanelButton (juce::Button& button)
{
    // Set before the layout, because resized() works out the highlight from this button. The
    // repaint is needed since the highlight is drawn by this component, and moving it changes no
    // child's bounds.
    currentPanelButton = &button;
    resized();
    repaint();
}

void MainComponent::showPlaylistPanelFromButton()
{
    showPlaylistPanel (true);
    highlightPanelButton (playlistButton);
}

void MainComponent::showEqPanelFromButton()
{
    showEqPanel (true);
    highlightPanelButton (deckEqButton);
}

void MainComponent::showFxPanelFromButton()
{
    showFxPanel (true);
    highlightPanelButton (fxButton);
}

// Both track messages end here. "/music/one.two.wav" is shown as "one.two", as only the last
// extension is cut off; an empty path means that no track is loaded.
void MainComponent::updateTrackName()
{
    // The platform's own path rules find the name; the extension goes unless the name starts with it.
    trackNameLabel.setTrackName (deck.currentPath.isEmpty() ? juce::String ("No File Loaded")
                                                            : juce::File (deck.currentPath).getFileNameWithoutExtension());
}

//==============================================================================
void MainComponent::actionListenerCallback (const juce::String& message)
{
    // The texts are the whole contract with the senders: a message spelled differently matches no
    // branch and is ignored.
    if (message == "Track Reset")
    {
        for (auto* meter : { &inputMeter, &outputMeter })
            if (meter->isTrackResetOn())
                meter->resetMeter();

        updateTrackName();
        // Set by hand so that the views go back to the start at once, without waiting for the next
        // rendered block to bring a position.
        currentPosition.store (0.0);
        waveform.playPosition.store (0.0);
        timeDisplay.position.store (0.0);
    }
    else if (message == "New Track Loaded")
    {
        updateTrackName();
        // The cast cuts off the fraction: 3599 s gives 0 and no hours, 3600 s gives 1 and switches
        // the hours on.
        timeDisplay.setHoursMode ((int) (deck.transport.getLengthInSeconds() / 3600.0) > 0);

        // An export is of one track: its file is chosen anew, and an open pop-up exports this track.
        exportPanel.forgetChosenFile();

        // Before the first export is opened the writer has no track, and there is nothing to
        // renew.
        if (audioFileWriter.hasTrack())
            audioFileWriter.setTrack (juce::File (deck.currentPath), formatManager);
    }
    else if (message == "Focus Changed")
    {
        updateFocusFrames();
    }
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &deck)
        return;

    switch (deck.getState())
    {
        case Playing:
            // The start of play only sets the flag; listeners of this component get a change
            // message when play stops or pauses.
            playing.store (true);
            break;

        case Stopped:
        case Paused:
            playing.store (false);
            sendChangeMessage();
            break;

        // The states in between leave the flag alone, so it changes only when the player has
        // confirmed the new state.
        default: break;
    }
}

void MainComponent::showMeterSettings (juce::Button* button)
{
    if (button == &inputMeter.optionsButton)
        inputMeterSettings.show (true);
    else if (button == &outputMeter.optionsButton)
        outputMeterSettings.show (true);
}

void MainComponent::resetMeters()
{
    inputMeter.resetMeter();
    outputMeter.resetMeter();
}

void MainComponent::buttonClicked (juce::Button* button)
{
    if (button == &inputMeter.optionsButton || button == &outputMeter.optionsButton)
    {
        showMeterSettings (button);
        return;
    }

    // Without a tab button tabButton is null, and a null button would equal it; the second test
    // keeps that case from being dereferenced below.
    if (button != tabButton || button == nullptr)
        return;

    if (button->getToggleState())
    {
        if (! isVisible())
        {
            setVisible (true);

            // A deck made visible may still sit in a hidden parent, where it cannot take the
            // focus. Otherwise the focus goes first to the deck and then on to the playlist or
            // waveform.
            if (isShowing())
            {
                grabKeyboardFocus();
                grabDeckFocus();
            }
        }
    }
    else
    {
        // The tab button switched off hides the deck and also pauses it, so that a deck out of
        // sight does not go on playing.
        setVisible (false);
        pauseIfPlaying();
    }
}

void MainComponent::timerRelayCallback()
{
    relayTick();
}

void MainComponent::updateFocusFrames()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // The playlist counts as focused when something inside it has the focus, such as a part of its
    // table; the waveform counts only by itself.
    const bool playlistFocused = focused != nullptr && (focused == &playlist || playlist.isParentOf (focused));
    const bool waveformFocused = focused == &waveform;

    playlistFocusFrame.setVisible (playlistFocused);
    waveformFocusFrame.setVisible (waveformFocused);

    // Focus elsewhere, as in a pop-up, hides both frames but keeps this memory, so grabDeckFocus()
    // can return to the right place afterwards.
    if (playlistFocused || waveformFocused)
        lastFocusWasWaveform = waveformFocused;
}

//==============================================================================
void MainComponent::mouseDown (const juce::MouseEvent& e)
{
    // Dragging the deck's free area moves the whole window. The event is converted because the
    // dragger needs the mouse position in the window's coordinates, not the deck's.
    if (mainWindowInstance != nullptr)
        windowDragger.startDraggingComponent (mainWindowInstance, e.getEventRelativeTo (mainWindowInstance));
}

void MainComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (mainWindowInstance != nullptr)
        windowDragger.dragComponent (mainWindowInstance, e.getEventRelativeTo (mainWindowInstance),
                                     mainWindowInstance->getConstrainer());
}

void MainComponent::paint (juce::Graphics& g)
{
    g.setColour (panelColour);
    g.fillRect (panelHighlightArea);
}

void MainComponent::paintOverChildren (juce::Graphics& g)
{
    if (! dropHighlight)
        return;

    // Drawn over the children, since the waveform would cover anything drawn in paint(). It marks
    // the waveform only, though the deck takes a drop outside it too.
    const auto area = waveform.getBounds();
    g.setColour (dropOutlineColour);
    g.drawRect (area, 1);
    g.setColour (juce::Colours::white.withAlpha (0.125f));
    g.fillRect (area);
}

// The frame goes 2 pixels beyond the component on each side: bounds of 100 x 50 at (10, 20) give
// 104 x 54 at (8, 18).
void MainComponent::setFrameBounds (juce::DrawableRectangle& frame, juce::Rectangle<int> bounds)
{
    const auto grown = bounds.expanded (2);
    const juce::Rectangle<float> r ((float) grown.getX(), (float) grown.getY(),
                                    (float) juce::jmax (0, grown.getWidth()), (float) juce::jmax (0, grown.getHeight()));
    const juce::Parallelogram<float> p (r);

    // An unchanged frame is left alone, which saves a repaint on each layout that does not move
    // it.
    if (frame.getRectangle() != p)
        frame.setRectangle (p);
}

void MainComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    // Upper panel height from the ratio and any drag since the last layout.
    const int delta = ResizeBarBase::consumeDelta (upperPanelDragDelta);
    // With a height of 900, a ratio of 0.4 and a drag of 50 pixels down this gives 360 + 50 = 410,
    // and the new ratio below becomes 410 / 900, about 0.456.
    int upper = (int) ((float) h * windowRatio + (float) delta);

    // At a height of 1000 the upper panel stays between 300 and 700: 200 becomes 300 and 800
    // becomes 700. A state without a saved ratio starts from 0 and so gets 300.
    if (upper < 300)
        upper = 300;
    else if (upper > h - 300)
        upper = h - 300;

    // Only a drag changes the ratio. With 0.2 at a height of 700 the panel is held at 300, but the
    // ratio stays 0.2, so enlarging the window again brings back the user's proportion.
    if (delta != 0 && h > 0)
        windowRatio = (float) upper / (float) h;

    upperPanelHeight = upper;

    // A deck of 1000 x 800 gives an area of 980 x 790 at (10, 0). The parts below are cut from its
    // top in turn, each limited to what is left, so a small window gives empty areas and not
    // negative ones.
    popupArea = { 10, 0, juce::jmax (w - 20, 0), juce::jmax (h - 20, 0) + 10 };
    auto area = popupArea;
    buttonStripArea = area.removeFromTop (juce::jmin (25, area.getHeight()));
    const auto fullUpper = area.removeFromTop (juce::jmin (upper, area.getHeight()));
    upperPanelArea = fullUpper.withTrimmedTop (juce::jmin (5, fullUpper.getHeight()));

    // Centres the equaliser button, with the others placed from it at steps of 85, a width of 75
    // and a gap of 10. At a deck width of 1000 the first three start at 377, 462 and 547, Clear at
    // 707 and Analysis at 792.
    const int bx = buttonStripArea.getX() + (buttonStripArea.getWidth() - 75) / 2 - 85;
    const int by = buttonStripArea.getY() + (buttonStripArea.getHeight() - 25) / 2;
    playlistButton.setBounds (bx, by, 75, 25);
    deckEqButton.setBounds (bx + 85, by, 75, 25);
    fxButton.setBounds (bx + 170, by, 75, 25);
    clearButton.setBounds (bx + 170 + 160, by, 75, 25);
    analysisButton.setBounds (bx + 170 + 245, by, 75, 25);

    if (currentPanelButton != nullptr)
    {
        // The highlight is 85 x 35 around a button of 75 x 25, so it shows 5 pixels on each side.
        // It needs the bounds set just above.
        const auto b = currentPanelButton->getBounds();
        panelHighlightArea = { b.getX() + (b.getWidth() - 85) / 2, b.getY() + (b.getHeight() - 35) / 2, 85, 35 };
    }

    playlist.setBounds (upperPanelArea);
    eqWindow.setBounds (upperPanelArea);
    // The effects panel does not grow beyond 1000 x 290. In an area 1200 wide it is moved 100
    // pixels in to stay centred.
    const int fxWidth = juce::jmin (upperPanelArea.getWidth(), 1000);
    fxWindow.setBounds (upperPanelArea.getX() + (upperPanelArea.getWidth() - fxWidth) / 2, upperPanelArea.getY(), fxWidth,
                        juce::jmin (290, upperPanelArea.getHeight()));

    verticalResizeBar.setBounds (area.removeFromTop (juce::jmin (10, area.getHeight())));

    // The lower area: meters at the sides, the waveform and its strip between them.
    const int y0 = area.getY();
    const int rest = area.getHeight();
    // At a deck width of 1000 the input meter covers 10 to 85 and the output meter 915 to 990,
    // which leaves a middle part of 830 for the waveform.
    const int inputWidth = juce::jmin (75, w - 20);
    inputMeterArea = { 10, y0, juce::jmax (0, inputWidth), rest };
    const int outputWidth = juce::jmax (0, juce::jmin (75, popupArea.getWidth() - inputMeterArea.getWidth()));
    outputMeterArea = { popupArea.getRight() - outputWidth, y0, outputWidth, rest };
    inputMeter.setBounds (inputMeterArea);
    outputMeter.setBounds (outputMeterArea);

    for (auto* settings : std::initializer_list<PopupDisplayComponent*> { &inputMeterSettings, &outputMeterSettings, &exportPanel, &analysisOptions })
        settings->setBounds (popupArea);

    const int m = inputMeterArea.getRight();
    const int middle = juce::jmax (0, outputMeterArea.getX() - m);
    // The lowest 100 pixels hold the track name above the time display and transport buttons. With
    // 400 pixels left, the waveform gets the upper 300.
    const int bottom = juce::jmin (100, rest);
    const int yb = y0 + rest - bottom;
    const int nameStrip = juce::jmin (50, bottom);

    trackNameLabel.setBounds (m + (middle - 650) / 2, yb + 10 + (nameStrip - 50) / 2, 645, 30);

    // Centres a row of 400. With the middle part from 85 to 915, x0 is 300: the time display
    // covers 295 to 495 and the buttons 505 to 705.
    const int x0 = m + (middle - 400) / 2;
    const int yr = yb + nameStrip + (bottom - nameStrip - 50) / 2;
    timeDisplay.setBounds (x0 - 5, yr, 200, 50);
    transportButtons.setBounds (x0 + 205, yr, 200, 50);

    waveform.setBounds (m + 10, y0, juce::jmax (middle - 20, 0), juce::jmax (rest - bottom, 0));
    waveformBackground.setBounds (waveform.getBounds());
    // Has to follow the waveform's setBounds(), which lays out its inside and so settles these
    // areas. The repaint covers areas that change while the background's own bounds stay the same.
    waveformBackground.setAreas (waveform.getBackgroundAreas());
    waveformBackground.repaint();

    // Done at the end, as the frames copy the final bounds of the playlist and the waveform.
    setFrameBounds (playlistFocusFrame, playlist.getBounds());
    setFrameBounds (waveformFocusFrame, waveform.getBounds());
}

//==============================================================================
void MainComponent::openTrack (bool)
{
    intake.openTrack();
}

void MainComponent::openFolder()
{
    intake.openFolder();
}

void MainComponent::openCommandLineFiles (const juce::String& commandLine)
{
    intake.openCommandLineFiles (commandLine);
}

juce::Array<juce::File> MainComponent::filterAudioFiles (const juce::Array<juce::File>& files)
{
    return intake.filterAudioFiles (files);
}

bool MainComponent::isInterestedInFileDrag (const juce::StringArray&)
{
    // Accepts any drag without looking at the files; the intake sorts them after the drop and
    // reports those it cannot take.
    return true;
}

void MainComponent::fileDragEnter (const juce::StringArray&, int, int)
{
    dropHighlight = true;
    repaint();
}

void MainComponent::fileDragExit (const juce::StringArray&)
{
    dropHighlight = false;
    repaint();
}

void MainComponent::filesDropped (const juce::StringArray& files, int, int)
{
    intake.filesDropped (files);
    // JUCE sends no fileDragExit() after a drop, so the highlight has to be turned off here as
    // well.
    dropHighlight = false;
    repaint();
}
} // namespace Quorvin
