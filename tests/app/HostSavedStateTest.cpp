/*
 * Runs the whole host component against an encrypted state file in a temporary folder, then checks
 * what its controls show and what it writes back. Constructing a host reads the file and
 * destroying it writes the file again, so each test puts its state in place before a host exists
 * and reads the result after that host has gone out of scope. The fixture redirects the shared
 * applicationDataFolder to the temporary folder. Tests that need an audio device also set the
 * static onDeviceManagerCreated hook before constructing a host, so that a null device type is
 * there to be opened.
 */
#include "app/MainAudioAppComponent.h"
#include "app/PreviousStateFile.h"
#include "app/ProductConstants.h"
#include "deck/MainComponent.h"
#include "effects/EQWindow.h"
#include "metering/LevelMeterSettingsComponent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Quorvin;

namespace
{
// The host's saved state lives in a fresh folder for the test; hosts built here read and write it.
struct SavedStateFolder : ::testing::Test
{
    // Members are initialised before this body runs, so the folder already has its path when the
    // shared setting takes it. A host constructed in the test body therefore finds the redirected
    // location.
    SavedStateFolder() { applicationDataFolder = folder.get(); }

    // Hosts local to a test body are destroyed before the fixture, so their exit write still goes
    // to the temporary folder. The folder member outlives this body, which is why the shared
    // settings can be reset first.
    ~SavedStateFolder() override
    {
        // The hook is static and would otherwise carry over into later tests in the same process,
        // whose hosts would then be given the null device type as well.
        MainAudioAppComponent::onDeviceManagerCreated = nullptr;
        applicationDataFolder = juce::File();
    }

    juce::File stateFile() const { return folder.get().getChildFile ("PreviousState.cfg"); }

    // The text must be well-formed XML, because the parse result is dereferenced directly. The
    // return type has to be void for the fatal assertion inside, and that assertion leaves this
    // helper, not the calling test.
    void writeState (const juce::String& xml)
    {
        ASSERT_TRUE (writeEncryptedXmlFile (*juce::parseXML (xml), stateFile(), savedStateKeyText()));
    }

    QuorvinTest::TemporaryFolder folder;
};

// The sample-rate box of the Settings panel's device selector: the one whose items are "... Hz".
juce::ComboBox* findSampleRateBox (juce::Component& parent)
{
    // Depth-first search: each child is checked itself before its own children are searched, and
    // the first match ends the walk. The component passed in is not checked, just what lies below
    // it.
    for (auto* child : parent.getChildren())
    {
        // The item count comes first, so a box with no items is passed over before its first
        // item's text is looked at. The box is recognised by its contents, so the search does not
        // depend on where the selector places it.
        if (auto* box = dynamic_cast<juce::ComboBox*> (child); box != nullptr && box->getNumItems() > 0
                                                              && box->getItemText (0).endsWith (" Hz"))
            return box;

        if (auto* found = findSampleRateBox (*child))
            return found;
    }

    return nullptr;
}
} // namespace

TEST_F (SavedStateFolder, CommandLineGoesToTheDeckTheSavedStateMadeCurrent)
{
    // The index counts from zero: active_deck 1 of 3 is the middle deck, getDeck (1). Neither the
    // first nor the last deck is right here, so a host that ignored the saved value and used
    // either would be caught.
    writeState ("<PREVIOUS_STATE num_decks=\"3\" active_deck=\"1\"/>");
    const auto track = folder.get().getChildFile ("a.wav");
    // One channel of 4800 samples at 48000 Hz, a real tenth of a second of audio for the playlist
    // to take in.
    ASSERT_TRUE (QuorvinTest::writeWav (track, { std::vector<float> (4800, 0.1f) }, 48000.0));

    // No message loop between construction and the command line, as at start-up.
    MainAudioAppComponent host (nullptr);
    host.openCommandLineFiles ("\"" + track.getFullPathName() + "\"");

    // Fatal on purpose, since the lines below dereference decks 1 and 2. The row count is asserted
    // in the same way before row 0 is read.
    ASSERT_EQ (host.getNumDecks(), 3);
    EXPECT_EQ (host.getCurrentDeck(), host.getDeck (1));
    ASSERT_EQ (host.getDeck (1)->getPlaylist().getRows().size(), 1u);
    EXPECT_EQ (host.getDeck (1)->getPlaylist().getRows()[0].fullPath, track.getFullPathName());
    EXPECT_TRUE (host.getDeck (2)->getPlaylist().getRows().empty());
    EXPECT_TRUE (host.getDeck (1)->isVisible());
    EXPECT_FALSE (host.getDeck (2)->isVisible());
    EXPECT_TRUE (host.getDeckTab (1)->getToggleState());

    // Gives anything posted during construction 50 ms to run. A deck switch still waiting in the
    // queue would move the current deck here, after the earlier checks had passed.
    QuorvinTest::pumpMessages (50);
    EXPECT_EQ (host.getCurrentDeck(), host.getDeck (1)) << "nothing queued changes it afterwards";
}

TEST_F (SavedStateFolder, ChosenSampleRateComesBackAfterARestart)
{
    MainAudioAppComponent::onDeviceManagerCreated = [] (juce::AudioDeviceManager& manager)
    {
        manager.addAudioDeviceType (std::make_unique<QuorvinTest::NullAudioIODeviceType>());
    };

    {
        // This host lives in its own block so that its destructor saves the chosen rate before the
        // second host is constructed and reads it.
        MainAudioAppComponent host (nullptr);
        // The helper returns an error text, so an empty string means that the device opened.
        ASSERT_TRUE (QuorvinTest::openNullDevice (host.deviceManager, 44100.0).isEmpty());
        QuorvinTest::pumpMessages (100);
        auto* rates = findSampleRateBox (host.getSettingsPanel().deviceSelector);
        ASSERT_NE (rates, nullptr);
        // The item ids of this box are the rates themselves, which is why 48000 can be selected by
        // id below.
        ASSERT_EQ (rates->getSelectedId(), 44100);

        // As the user picks it in Settings.
        rates->setSelectedId (48000, juce::sendNotificationSync);
        // The synchronous notification has run the box's change handler by the time the selection
        // call returns, so the device can be checked without pumping messages.
        ASSERT_EQ (host.deviceManager.getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);
    }

    // No device is opened by hand this time. The null device and its 48000 Hz can come just from
    // the saved state, as the first host was opened at 44100.
    MainAudioAppComponent restored (nullptr);
    QuorvinTest::pumpMessages (100);
    auto* rates = findSampleRateBox (restored.getSettingsPanel().deviceSelector);
    ASSERT_NE (rates, nullptr);
    EXPECT_EQ (rates->getText(), "48000 Hz");
    ASSERT_NE (restored.deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (restored.deviceManager.getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);
}

// A saved set-up that cannot be had any more still gives a working output.
TEST_F (SavedStateFolder, UnusableSavedDeviceSetupStillOpensAnOutput)
{
    MainAudioAppComponent::onDeviceManagerCreated = [] (juce::AudioDeviceManager& manager)
    {
        manager.addAudioDeviceType (std::make_unique<QuorvinTest::NullAudioIODeviceType>());
    };

    const juce::String type (QuorvinTest::NullAudioIODeviceType::typeName);
    const juce::String device (QuorvinTest::NullAudioIODeviceType::deviceName);

    // A rate of 0.0 means that no particular rate is required; the opened rate must still be one
    // that the device offers.
    struct Case
    {
        const char* name;
        juce::String setup;
        double rate;
    };

    // The first row names an output that the null type does not have, the second a rate that is
    // expected not to be offered, and the third is a set-up that can be met. The third shows that
    // the fallback does not replace a usable choice: 96000 must come back as exactly 96000.
    const Case cases[] = {
        { "device gone", "<DEVICESETUP deviceType=\"" + type + "\" audioOutputDeviceName=\"Unplugged Output\" audioDeviceRate=\"48000\"/>", 0.0 },
        { "rate not offered", "<DEVICESETUP deviceType=\"" + type + "\" audioOutputDeviceName=\"" + device + "\" audioDeviceRate=\"12345\"/>", 0.0 },
        { "rate offered", "<DEVICESETUP deviceType=\"" + type + "\" audioOutputDeviceName=\"" + device + "\" audioDeviceRate=\"96000\"/>", 96000.0 },
    };

    for (const auto& c : cases)
    {
        // Written anew in each round, because the host of the round before replaced the file when
        // it was destroyed.
        writeState ("<PREVIOUS_STATE>" + c.setup + "</PREVIOUS_STATE>");
        MainAudioAppComponent host (nullptr);
        auto* open = host.deviceManager.getCurrentAudioDevice();
        ASSERT_NE (open, nullptr) << c.name;
        EXPECT_EQ (open->getName(), device) << c.name;
        // For the saved rate 12345 this is the deciding check: the device has to run at a rate
        // from its own list.
        EXPECT_TRUE (open->getAvailableSampleRates().contains (open->getCurrentSampleRate())) << c.name;

        if (c.rate > 0.0)
        {
            EXPECT_EQ (open->getCurrentSampleRate(), c.rate) << c.name;
        }
    }
}

// Covers two ways for the file to be unreadable: intact but encrypted under a different key, and
// encrypted under the right key but with damaged bytes. In both the original must survive byte for
// byte under the .bad name, while a fresh readable state takes its place.
TEST_F (SavedStateFolder, UnreadableStateIsKeptBesideBeforeTheExitWrite)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> write;
    };

    const Case cases[] = {
        { "written under another key", [] (const juce::File& f)
          {
              juce::XmlElement root ("PREVIOUS_STATE");
              root.setAttribute ("num_decks", 2);
              writeEncryptedXmlFile (root, f, "0123456789");
          } },
        { "damaged", [] (const juce::File& f)
          {
              juce::XmlElement root ("PREVIOUS_STATE");
              root.setAttribute ("num_decks", 2);
              writeEncryptedXmlFile (root, f, savedStateKeyText());
              juce::MemoryBlock bytes;
              f.loadFileAsData (bytes);
              std::memset (bytes.getData(), 0, 8); // the block where the text began is lost
              f.replaceWithData (bytes.getData(), bytes.getSize());
          } },
    };

    for (const auto& c : cases)
    {
        const auto bad = folder.get().getChildFile ("PreviousState.cfg.bad");
        // Removes the copy left by the previous case, so that a file found here later must have
        // been made by this one.
        bad.deleteFile();
        c.write (stateFile());
        juce::MemoryBlock original;
        // The bytes are taken before a host runs, because the exit write replaces this file and
        // nothing would be left to compare the kept copy with.
        ASSERT_TRUE (stateFile().loadFileAsData (original));

        // Constructs a host and destroys it at once: one full start and exit, with nothing changed
        // between them.
        std::make_unique<MainAudioAppComponent> (nullptr).reset();

        juce::MemoryBlock kept;
        ASSERT_TRUE (bad.loadFileAsData (kept)) << c.name;
        EXPECT_EQ (kept, original) << c.name;
        EXPECT_NE (readEncryptedXmlFile (stateFile(), savedStateKeyText()), nullptr) << c.name << ": the new state is written";
    }

    // A readable state is simply replaced.
    const auto bad = folder.get().getChildFile ("PreviousState.cfg.bad");
    // The state file now holds what the last case's host wrote, and that was just read
    // successfully. One more start and exit must therefore leave no .bad file behind.
    bad.deleteFile();
    std::make_unique<MainAudioAppComponent> (nullptr).reset();
    EXPECT_FALSE (bad.exists());
}

// Values a damaged or hand-edited file may hold come back as something their controls can show,
// and what is shown is what the next exit writes.
TEST_F (SavedStateFolder, HostileValuesAreShownInRangeAndSavedAsShown)
{
    // The deck and band counts are valid on purpose: deck 0 and band 0 have to exist for the
    // checks to reach the damaged values inside them.
    writeState (R"(<PREVIOUS_STATE num_decks="1" volume="1e308" pan="-1e308" display_scale="1e308">
      <MASTER_EQ_AND_SPECTRUM spectrum_on="1" spectrum_speed="9" num_bands="1" bypass="1" gain="1">
        <band_0 on="1" filter_type="77" slope_type="0" freq="1e308" gain="-1e308" q="-5"/>
      </MASTER_EQ_AND_SPECTRUM>
      <DECK_STATE_0 in_meterTypeSelection="999" out_meterTypeSelection="-3" in_lufsMeterTypeSelection="7"
                    out_lufsMeterTypeSelection="0" in_smoothedLevelDecayTime="nan" out_smoothedLevelDecayTime="-1"
                    in_smoothedPeakDecayTime="1e308" out_smoothedPeakDecayTime="0.01" spectrum_on="1" spectrum_speed="0">
        <EQ_SETTINGS num_bands="1" bypass="1" gain="0" pan="0">
          <band_0 on="1" filter_type="-2" slope_type="0" freq="1000" gain="3" q="1"/>
        </EQ_SETTINGS>
        <FX_WINDOW timeButtonID="99" pitch="9" formant="-1" phase="0" transients="3" detector="77"/>
        <TABLELAYOUT sortedCol="0" sortForwards="1">
          <COLUMN id="1" visible="1" width="-500"/>
          <COLUMN id="2" visible="1" width="99999999"/>
        </TABLELAYOUT>
      </DECK_STATE_0>
    </PREVIOUS_STATE>)");

    using Host = MainAudioAppComponent;
    // Each row follows one value twice: shown reads it from the live host, saved reads it from the
    // file written on exit. Both return text, so labels, numbers and ids fit one table.
    struct Case
    {
        const char* what;
        std::function<juce::String (Host&)> shown;
        juce::String expectedShown;
        std::function<juce::String (const juce::XmlElement&)> saved;
        juce::String expectedSaved;
    };

    const auto deck = [] (const juce::XmlElement& s) { return s.getChildByName ("DECK_STATE_0"); };
    // Returns a reader for one attribute of the deck's element. The inner function captures by
    // value because it is called long after this one has returned; the name is kept as a pointer,
    // so it has to be a string literal or live as long.
    const auto deckAttribute = [deck] (const char* name)
    { return [deck, name] (const juce::XmlElement& s) { return deck (s)->getStringAttribute (name); }; };
    const auto meterPanel = [] (Host& h, bool input) -> LevelMeterSettingsComponent&
    {
        auto& meter = input ? h.getDeck (0)->getInputMeter() : h.getDeck (0)->getOutputMeter();
        meter.optionsButton.triggerClick();   // the panel refreshes from the meter as it opens
        // triggerClick posts the click as a message instead of acting at once, so the queue has to
        // run before the panel's boxes are read.
        QuorvinTest::pumpMessages (5);
        return input ? h.getDeck (0)->getInputMeterSettings() : h.getDeck (0)->getOutputMeterSettings();
    };
    const auto column = [] (const juce::XmlElement& s, int id)
    {
        const auto layout = juce::parseXML (s.getChildByName ("DECK_STATE_0")->getChildByName ("TABLELAYOUT")->toString());

        for (auto* c : layout->getChildWithTagNameIterator ("COLUMN"))
            if (c->getIntAttribute ("id") == id)
                return c->getStringAttribute ("width");

        // An id that is not in the layout gives an empty text, which fails against an expected
        // width such as 30 and shows up in the failure message.
        return juce::String();
    };
    const auto options = [] (Host& h) -> TimeStretcherOptionsComponent& { return h.getDeck (0)->getTimeStretch().optionsPanel; };
    const auto fx = [deck] (const char* name)
    { return [deck, name] (const juce::XmlElement& s) { return deck (s)->getChildByName ("FX_WINDOW")->getStringAttribute (name); }; };

    // Out-of-range values end in one of two ways. Some go to the nearest limit: a peak decay of
    // 1e308 becomes 5.0 and 0.01 becomes 0.1, and column widths of -500 and 99999999 become 30 and
    // 4000. Others go to a default: level decays of nan and -1 both become 0.5, filter types 77
    // and -2 become 1, and spectrum speeds 9 and 0 become 2. The transients option 3 is valid and
    // must stay 3, which shows that good values beside bad ones are kept.
    const Case cases[] = {
        { "meter type 999", [] (Host& h) { return h.getDeck (0)->getInputMeter().getMeterLabelText(); }, "Peak",
          deckAttribute ("in_meterTypeSelection"), "1" },
        { "meter type -3", [=] (Host& h) { return meterPanel (h, false).typeBox.getText(); }, "PEAK",
          deckAttribute ("out_meterTypeSelection"), "1" },
        { "loudness type 7", [=] (Host& h) { return meterPanel (h, true).lufsTypeBox.getText(); }, "Momentary",
          deckAttribute ("in_lufsMeterTypeSelection"), "1" },
        { "loudness type 0", [=] (Host& h) { return meterPanel (h, false).lufsTypeBox.getText(); }, "Momentary",
          deckAttribute ("out_lufsMeterTypeSelection"), "1" },
        { "level decay nan", [=] (Host& h) { return meterPanel (h, true).levelDecayBox.getText(); }, "0.5 secs",
          deckAttribute ("in_smoothedLevelDecayTime"), "0.5" },
        { "level decay -1", [=] (Host& h) { return meterPanel (h, false).levelDecayBox.getText(); }, "0.5 secs",
          deckAttribute ("out_smoothedLevelDecayTime"), "0.5" },
        { "peak decay 1e308", [=] (Host& h) { return meterPanel (h, true).peakDecayBox.getText(); }, "5.0 secs",
          deckAttribute ("in_smoothedPeakDecayTime"), "5.0" },
        { "peak decay 0.01", [=] (Host& h) { return meterPanel (h, false).peakDecayBox.getText(); }, "0.1 secs",
          deckAttribute ("out_smoothedPeakDecayTime"), "0.1" },
        { "output equaliser type 77", [] (Host& h) { return h.getOutputEqWindow().eqComponent.getBand (0)->typeBox.getText(); }, "Peak",
          [] (const juce::XmlElement& s) { return s.getChildByName ("MASTER_EQ_AND_SPECTRUM")->getChildByName ("band_0")->getStringAttribute ("filter_type"); }, "1" },
        { "output spectrum speed 9", [] (Host& h) { return h.getOutputEqWindow().eqComponent.speedBox.getText(); }, "Med",
          [] (const juce::XmlElement& s) { return s.getChildByName ("MASTER_EQ_AND_SPECTRUM")->getStringAttribute ("spectrum_speed"); }, "2" },
        { "output band frequency 1e308", [] (Host& h) { return h.getOutputEqWindow().eqComponent.getBand (0)->frequencySlider.getTextFromValue (h.getOutputEqWindow().eqComponent.getBand (0)->frequencySlider.getValue()); }, "20000Hz",
          [] (const juce::XmlElement& s) { return s.getChildByName ("MASTER_EQ_AND_SPECTRUM")->getChildByName ("band_0")->getStringAttribute ("freq"); }, "20000.0" },
        { "deck equaliser type -2", [] (Host& h) { return h.getDeck (0)->getEqWindow().eqComponent.getBand (0)->typeBox.getText(); }, "Peak",
          [deck] (const juce::XmlElement& s) { return deck (s)->getChildByName ("EQ_SETTINGS")->getChildByName ("band_0")->getStringAttribute ("filter_type"); }, "1" },
        { "deck spectrum speed 0", [] (Host& h) { return h.getDeck (0)->getEqWindow().eqComponent.speedBox.getText(); }, "Med",
          deckAttribute ("spectrum_speed"), "2" },
        { "column width -500", [] (Host& h) { return juce::String (h.getDeck (0)->getPlaylist().getTable().getHeader().getColumnWidth (1)); }, "30",
          [=] (const juce::XmlElement& s) { return column (s, 1); }, "30" },
        { "column width 99999999", [] (Host& h) { return juce::String (h.getDeck (0)->getPlaylist().getTable().getHeader().getColumnWidth (2)); }, "4000",
          [=] (const juce::XmlElement& s) { return column (s, 2); }, "4000" },
        { "time button 99", [] (Host& h) { return juce::String (h.getDeck (0)->getTimeStretch().timeButtons[2]->getToggleState() ? "1x" : "other"); }, "1x",
          fx ("timeButtonID"), "2" },
        { "stretcher pitch option 9", [=] (Host& h) { return options (h).pitchCombo.getText(); }, "High Speed", fx ("pitch"), "1" },
        { "stretcher formant option -1", [=] (Host& h) { return options (h).formantCombo.getText(); }, "Shifted", fx ("formant"), "1" },
        { "stretcher phase option 0", [=] (Host& h) { return options (h).phaseCombo.getText(); }, "Laminar", fx ("phase"), "1" },
        { "stretcher transients option 3", [=] (Host& h) { return options (h).transientsCombo.getText(); }, "Smooth", fx ("transients"), "3" },
        { "stretcher detector option 77", [=] (Host& h) { return options (h).detectorCombo.getText(); }, "Compound", fx ("detector"), "1" },
        { "volume 1e308", [] (Host& h) { return juce::String (h.getVolumeAndPan().volumeSlider.getValue()); }, "1",
          [] (const juce::XmlElement& s) { return s.getStringAttribute ("volume"); }, "1.0" },
        { "display scale 1e308", [] (Host& h) { return juce::String (h.getSettingsPanel().displayScale); }, "1",
          [] (const juce::XmlElement& s) { return s.getStringAttribute ("display_scale"); }, "1.0" },
    };

    {
        MainAudioAppComponent host (nullptr);
        QuorvinTest::pumpMessages (50);
        // The rows dereference deck 0 and band 0 of both equalisers, so the test stops here if any
        // of them was not created.
        ASSERT_EQ (host.getNumDecks(), 1);
        ASSERT_EQ (host.getOutputEqWindow().eqComponent.getNumBands(), 1);
        ASSERT_EQ (host.getDeck (0)->getEqWindow().eqComponent.getNumBands(), 1);

        for (const auto& c : cases)
            EXPECT_EQ (c.shown (host), c.expectedShown) << c.what << ": as shown";
    }

    // Read after the block above has destroyed the host, since that is when the state is written.
    const auto saved = readEncryptedXmlFile (stateFile(), savedStateKeyText());
    ASSERT_NE (saved, nullptr);

    for (const auto& c : cases)
        EXPECT_EQ (c.saved (*saved), c.expectedSaved) << c.what << ": as saved";
}

// The scale box shows the scale in use, whatever id a damaged file holds beside it, so that
// choosing the item shown is no change and choosing another one is; what is shown is saved.
TEST_F (SavedStateFolder, DisplayScaleBoxShowsTheScaleInUse)
{
    // The id and scale are what the file holds; the other three are the box's text and the pair
    // expected in the file after exit.
    struct Case { const char* id; const char* scale; const char* shown; int savedId; double savedScale; };

    // The scale decides and the saved id is ignored: id 2 with scale 1.5 shows 150% and saves id
    // 5. The scales nan and 2.5 are not accepted and become 1.0, item 3. A scale of 1.3 is
    // accepted but has no item, so the box stays empty, id 0 is saved and the scale remains 1.3.
    for (const auto& c : { Case { "6", "nan", "100%", 3, 1.0 }, Case { "2", "1.5", "150%", 5, 1.5 },
                           Case { "9", "2.5", "100%", 3, 1.0 }, Case { "5", "1.5", "150%", 5, 1.5 },
                           Case { "0", "0.75", "75%", 2, 0.75 }, Case { "4", "1.3", "", 0, 1.3 } })
    {
        SCOPED_TRACE (juce::String ("id ") + c.id + ", scale " + c.scale);
        writeState (juce::String ("<PREVIOUS_STATE display_scale_combo_id=\"") + c.id + "\" display_scale=\"" + c.scale + "\"/>");

        {
            // Scoped so that the exit write has happened before the file is read back below.
            MainAudioAppComponent host (nullptr);
            auto& panel = host.getSettingsPanel();
            EXPECT_EQ (panel.displayScaleComboBox.getText(), juce::String (c.shown));
            EXPECT_FLOAT_EQ (panel.displayScale, (float) c.savedScale);
        }

        const auto saved = readEncryptedXmlFile (stateFile(), savedStateKeyText());
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (saved->getIntAttribute ("display_scale_combo_id"), c.savedId);
        // A tolerance is needed because the scale is compared as a float above: 1.3 held as a
        // float is about 0.00000005 away from the double 1.3, so an exact match could fail.
        EXPECT_NEAR (saved->getDoubleAttribute ("display_scale"), c.savedScale, 1e-6);
    }
}
