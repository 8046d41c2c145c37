/*
 * Writes encrypted state files into a temporary folder, builds hosts that read them while being
 * constructed, and checks the decks, the audio device and the files that result. A host writes its
 * state again when it is destroyed, so the lifetime of each host is part of the test: a state file
 * must be in place before construction, and a restart is one host destroyed and another built. The
 * fixture redirects the global data folder, and some tests use the device manager hook to make the
 * null output available to the saved set-up.
 */
#include "app/MainAudioAppComponent.h"
#include "app/PreviousStateFile.h"
#include "app/ProductConstants.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Quorvin;

namespace
{
// The host's saved state lives in a fresh folder for the test; hosts built here read and write it.
struct SavedStateFolder : ::testing::Test
{
    // `folder` is already built when this body runs, and the redirection is in place before a test
    // body can build a host.
    SavedStateFolder() { applicationDataFolder = folder.get(); }

    // Both settings are global to the test binary. Left as they are, later tests would get this
    // fixture's device hook and a data folder that is about to be deleted.
    ~SavedStateFolder() override
    {
        MainAudioAppComponent::onDeviceManagerCreated = nullptr;
        applicationDataFolder = juce::File();
    }

    juce::File stateFile() const { return folder.get().getChildFile ("PreviousState.cfg"); }

    void writeState (const juce::String& xml)
    {
        // `xml` must be well formed: `parseXML` gives null for anything else, and the result is
        // dereferenced unchecked.
        ASSERT_TRUE (writeEncryptedXmlFile (*juce::parseXML (xml), stateFile(), savedStateKeyText()));
    }

    QuorvinTest::TemporaryFolder folder;
};

// The sample-rate box of the Settings panel's device selector: the one whose items are "... Hz".
juce::ComboBox* findSampleRateBox (juce::Component& parent)
{
    // Searches depth first and returns the first match. A box without items is not taken itself,
    // but its children are still searched.
    for (auto* child : parent.getChildren())
    {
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
    // `active_deck` counts from 0, so 1 means the second of the three decks. It is neither the
    // first nor the last, so falling back to either would be noticed.
    writeState ("<PREVIOUS_STATE num_decks=\"3\" active_deck=\"1\"/>");
    const auto track = folder.get().getChildFile ("a.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (track, { std::vector<float> (4800, 0.1f) }, 48000.0));

    // No message loop between construction and the command line, as at start-up.
    MainAudioAppComponent host (nullptr);
    // The quotes keep a path with spaces together as one file.
    host.openCommandLineFiles ("\"" + track.getFullPathName() + "\"");

    ASSERT_EQ (host.getNumDecks(), 3);
    EXPECT_EQ (host.getCurrentDeck(), host.getDeck (1));
    ASSERT_EQ (host.getDeck (1)->getPlaylist().getRows().size(), 1u);
    EXPECT_EQ (host.getDeck (1)->getPlaylist().getRows()[0].fullPath, track.getFullPathName());
    EXPECT_TRUE (host.getDeck (2)->getPlaylist().getRows().empty());
    EXPECT_TRUE (host.getDeck (1)->isVisible());
    EXPECT_FALSE (host.getDeck (2)->isVisible());
    EXPECT_TRUE (host.getDeckTab (1)->getToggleState());

    // Lets messages posted during construction arrive, in case one of them would select another
    // deck.
    QuorvinTest::pumpMessages (50);
    EXPECT_EQ (host.getCurrentDeck(), host.getDeck (1)) << "nothing queued changes it afterwards";
}

TEST_F (SavedStateFolder, ChosenSampleRateComesBackAfterARestart)
{
    // Set before either host is built: the restarted one also needs the null type, or the saved
    // set-up would name a device type it does not know.
    MainAudioAppComponent::onDeviceManagerCreated = [] (juce::AudioDeviceManager& manager)
    {
        manager.addAudioDeviceType (std::make_unique<QuorvinTest::NullAudioIODeviceType>());
    };

    {
        // The end of this scope is the exit that saves the chosen rate, so the second host must be
        // built after it.
        MainAudioAppComponent host (nullptr);
        ASSERT_TRUE (QuorvinTest::openNullDevice (host.deviceManager, 44100.0).isEmpty());
        QuorvinTest::pumpMessages (100);
        auto* rates = findSampleRateBox (host.getSettingsPanel().deviceSelector);
        ASSERT_NE (rates, nullptr);
        // The ids in this box are the rates in Hz, which is why 48000 can be selected by id below.
        ASSERT_EQ (rates->getSelectedId(), 44100);

        // As the user picks it in Settings.
        rates->setSelectedId (48000, juce::sendNotificationSync);
        ASSERT_EQ (host.deviceManager.getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);
    }

    MainAudioAppComponent restored (nullptr);
    QuorvinTest::pumpMessages (100);
    auto* rates = findSampleRateBox (restored.getSettingsPanel().deviceSelector);
    ASSERT_NE (rates, nullptr);
    EXPECT_EQ (rates->getText(), "48000 Hz");
    ASSERT_NE (restored.deviceManager.getCurrentAudioDevice(), nullptr);
    // The box and the device are checked separately, as the panel could show a rate the device
    // does not run at.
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

    struct Case
    {
        const char* name;
        juce::String setup;
        // Zero means no particular rate is expected, only one that the device offers.
        double rate;
    };

    const Case cases[] = {
        { "device gone", "<DEVICESETUP deviceType=\"" + type + "\" audioOutputDeviceName=\"Unplugged Output\" audioDeviceRate=\"48000\"/>", 0.0 },
        { "rate not offered", "<DEVICESETUP deviceType=\"" + type + "\" audioOutputDeviceName=\"" + device + "\" audioDeviceRate=\"12345\"/>", 0.0 },
        { "rate offered", "<DEVICESETUP deviceType=\"" + type + "\" audioOutputDeviceName=\"" + device + "\" audioDeviceRate=\"96000\"/>", 96000.0 },
    };

    for (const auto& c : cases)
    {
        // Written anew on each pass, because the host of the pass before replaced the file when it
        // was destroyed.
        writeState ("<PREVIOUS_STATE>" + c.setup + "</PREVIOUS_STATE>");
        MainAudioAppComponent host (nullptr);
        // No messages are pumped first, so the output must already be open when the constructor
        // returns.
        auto* open = host.deviceManager.getCurrentAudioDevice();
        ASSERT_NE (open, nullptr) << c.name;
        // Holds for the unplugged case too: that name matches no device, and the host must fall
        // back to the null output.
        EXPECT_EQ (open->getName(), device) << c.name;
        EXPECT_TRUE (open->getAvailableSampleRates().contains (open->getCurrentSampleRate())) << c.name;

        if (c.rate > 0.0)
        {
            EXPECT_EQ (open->getCurrentSampleRate(), c.rate) << c.name;
        }
    }
}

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
              // Written with the right key and spoiled afterwards, so the zeroed bytes are the
              // only reason it cannot be read.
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
        // A copy left by the previous case must not satisfy the check for this one.
        bad.deleteFile();
        c.write (stateFile());
        juce::MemoryBlock original;
        // Taken before the host runs, since its exit write puts new content under the same name.
        ASSERT_TRUE (stateFile().loadFileAsData (original));

        // Builds a host and destroys it at once: construction meets the unreadable file,
        // destruction writes the new one.
        std::make_unique<MainAudioAppComponent> (nullptr).reset();

        juce::MemoryBlock kept;
        ASSERT_TRUE (bad.loadFileAsData (kept)) << c.name;
        EXPECT_EQ (kept, original) << c.name;
        EXPECT_NE (readEncryptedXmlFile (stateFile(), savedStateKeyText()), nullptr) << c.name << ": the new state is written";
    }

    // A readable state is simply replaced.
    const auto bad = folder.get().getChildFile ("PreviousState.cfg.bad");
    bad.deleteFile();
    // The file found now is the one the last pass wrote, already shown to be readable, so no copy
    // may appear beside it.
    std::make_unique<MainAudioAppComponent> (nullptr).reset();
    EXPECT_FALSE (bad.exists());
}
