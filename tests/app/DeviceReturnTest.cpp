#include "app/MainAudioAppComponent.h"
#include "app/PreviousStateFile.h"
#include "app/ProductConstants.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Quorvin;
using QuorvinTest::pumpMessages;
using QuorvinTest::pumpUntil;

namespace
{
/** A JACK server of the test's own name (parallel runs do not meet), with ALSA's default output
    routed to it through the jack plugin, as a user's asoundrc does. */
class JackServer
{
public:
    explicit JackServer (const juce::File& folder)
        : name ("quorvin-test-" + juce::String (getpid()) + "-" + juce::String (juce::Random::getSystemRandom().nextInt (100000)))
    {
        const juce::String route = " { type jack playback_ports { 0 system:playback_1 1 system:playback_2 } ";
        const auto config = folder.getChildFile ("asoundrc");
        config.replaceWithText ("</usr/share/alsa/alsa.conf>\n"
                                "pcm.!default { type plug slave { pcm \"jackpcm\" } }\n"
                                "pcm.jackpcm" + route + "}\n"
                                "pcm.jackout" + route + "hint { show on description \"jackout\" } }\n");
        setenv ("ALSA_CONFIG_PATH", config.getFullPathName().toRawUTF8(), 1);
        setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
    }

    ~JackServer()
    {
        stop (SIGTERM);

        // What the clients of a killed server leave behind.
        for (const auto& f : juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, "jack_sem.*" + name + "_*"))
            f.deleteFile();

        unsetenv ("ALSA_CONFIG_PATH");
        unsetenv ("JACK_DEFAULT_SERVER");
        unsetenv ("JACK_NO_AUDIO_RESERVATION");
    }

    static bool available() { return juce::File ("/usr/bin/jackd").existsAsFile() && juce::File ("/usr/bin/jack_wait").existsAsFile(); }

    bool start()
    {
        stop (SIGTERM);
        const std::string serverName = name.toStdString();
        pid = fork();

        if (pid == 0)
        {
            // The server goes with the test, however the test ends.
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            execl ("/usr/bin/jackd", "jackd", "-n", serverName.c_str(), "--no-realtime", "-d", "dummy",
                   "-r", "48000", "-p", "1024", (char*) nullptr);
            _exit (127);
        }

        if (pid < 0)
            return false;

        // A client that knocks while the server is still setting up is turned away, not kept
        // waiting: on a loaded machine the first few tries may meet that.
        const auto giveUp = juce::Time::getMillisecondCounter() + 20000;

        while (juce::Time::getMillisecondCounter() < giveUp)
        {
            juce::ChildProcess wait;

            if (wait.start (juce::StringArray { "/usr/bin/jack_wait", "-s", name, "-w", "-t", "10" }, 0)
                && wait.waitForProcessToFinish (15000) && wait.getExitCode() == 0)
                return true;

            if (waitpid (pid, nullptr, WNOHANG) != 0)
            {
                pid = -1;
                return false;
            }

            juce::Thread::sleep (200);
        }

        return false;
    }

    /** As a crash of the server: no goodbye to its clients. A server started again under the
        same name takes over what this one left in the server registry. */
    void kill() { stop (SIGKILL); }

    /** As a server that hangs: it keeps its clients but answers none of them. */
    void hang() { ::kill (pid, SIGSTOP); }
    void wake() { ::kill (pid, SIGCONT); }

private:
    void stop (int signal)
    {
        if (pid > 0)
        {
            ::kill (pid, signal);
            waitpid (pid, nullptr, 0);
            pid = -1;
        }
    }

    const juce::String name;
    pid_t pid = -1;
};

juce::File makeTrack (const juce::File& folder)
{
    const int length = 48000 * 30;
    std::vector<std::vector<float>> data (2, std::vector<float> ((size_t) length));

    for (auto& channel : data)
        for (int i = 0; i < length; ++i)
            channel[(size_t) i] = 0.3f * (float) std::sin (0.02 * i);

    auto file = folder.getChildFile ("track.wav");
    EXPECT_TRUE (QuorvinTest::writeWav (file, data, 48000.0, 24));
    return file;
}

/** The Settings panel's list of output devices: the box that offers the given device. */
juce::ComboBox* findDeviceBox (juce::Component& parent, const juce::String& deviceName)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* box = dynamic_cast<juce::ComboBox*> (child))
            for (int i = 0; i < box->getNumItems(); ++i)
                if (box->getItemText (i) == deviceName)
                    return box;

        if (auto* found = findDeviceBox (*child, deviceName))
            return found;
    }

    return nullptr;
}

bool selectDevice (juce::ComboBox& box, const juce::String& deviceName)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == deviceName)
        {
            box.setSelectedId (box.getItemId (i), juce::sendNotificationSync);
            return true;
        }

    return false;
}

struct DeviceReturn : ::testing::Test
{
    DeviceReturn()
    {
        // The program's own device types, as the user has them: ALSA first.
        MainAudioAppComponent::onDeviceManagerCreated = nullptr;
        applicationDataFolder = folder.get();
    }

    ~DeviceReturn() override { applicationDataFolder = juce::File(); }

    std::unique_ptr<juce::XmlElement> readState() const
    {
        return readEncryptedXmlFile (folder.get().getChildFile (previousStateFileName), savedStateKeyText());
    }

    QuorvinTest::TemporaryFolder folder;
};
} // namespace

// The sound server dies under a playing deck and comes back: the deck pauses, the device opens
// again by itself (the deck plays again when asked, and is heard), and a device picked in Settings
// after a death opens without a crash, the session's state written before the change; a server
// that hangs instead never freezes the window.
TEST_F (DeviceReturn, DeviceComesBackAfterTheSoundServerRestarts)
{
    if (! JackServer::available())
        GTEST_SKIP() << "jackd is not installed";

    JackServer server (folder.get());
    ASSERT_TRUE (server.start());

    MainAudioAppComponent host (nullptr);
    pumpMessages (200);
    auto* device = host.deviceManager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (host.deviceManager.getCurrentAudioDeviceType(), "ALSA");
    const auto defaultName = device->getName();

    auto* deck = host.getDeck (0);
    auto& player = deck->getPlayer();
    player.onWarning = [] (const juce::String& title, const juce::String& text) { ADD_FAILURE() << title << ": " << text; };
    player.loadFile (makeTrack (folder.get()).getFullPathName());

    const auto heard = [deck] { return deck->getOutputMeter().getBarLevel (0) > -20.0f; };
    const auto playAndHear = [&]
    {
        if (player.getState() != Playing)
            player.playButtonClicked();

        return pumpUntil ([&] { return player.getState() == Playing && heard(); }, 3000);
    };

    ASSERT_TRUE (playAndHear());

    {
        SCOPED_TRACE ("the server dies and comes back");
        server.kill();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (pumpUntil ([&] { return player.getState() == Paused; }, 4000));
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2500.0);
        EXPECT_FALSE (deck->hasOutputDevice());

        ASSERT_TRUE (server.start());
        EXPECT_TRUE (pumpUntil ([&] { return deck->hasOutputDevice(); }, 5000)) << "the device did not come back";
        EXPECT_EQ (player.getState(), Paused) << "nothing resumes by itself";
        EXPECT_TRUE (playAndHear()) << "the deck plays again";
    }

    {
        SCOPED_TRACE ("a device picked in Settings after the server died, before it opened again by itself");
        server.kill();
        ASSERT_TRUE (pumpUntil ([&] { return player.getState() == Paused; }, 4000));
        pumpMessages (1500);

        // No message between the start and the pick: the host's next try has not come.
        ASSERT_TRUE (server.start());

        // A change of this session the pick must not lose.
        host.getVolumeAndPan().volumeSlider.setValue (0.5, juce::sendNotificationSync);
        auto* box = findDeviceBox (host.getSettingsPanel(), "jackout");
        ASSERT_NE (box, nullptr);
        ASSERT_TRUE (selectDevice (*box, "jackout"));

        const auto state = readState();
        ASSERT_NE (state, nullptr) << "no state written before the device change";
        EXPECT_DOUBLE_EQ (state->getDoubleAttribute ("volume"), 0.5);
        // The default device was never chosen, so the state names no device: unless written after the change.
        auto* setup = state->getChildByName ("DEVICESETUP");
        EXPECT_TRUE (setup == nullptr || setup->getStringAttribute ("audioOutputDeviceName") != "jackout") << "written after the change, not before";

        ASSERT_TRUE (pumpUntil ([&] { return deck->hasOutputDevice(); }, 3000));
        ASSERT_NE (host.deviceManager.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (host.deviceManager.getCurrentAudioDevice()->getName(), "jackout");
        EXPECT_TRUE (playAndHear());
    }

    {
        SCOPED_TRACE ("a device picked while the server is still away");
        server.kill();
        ASSERT_TRUE (pumpUntil ([&] { return player.getState() == Paused; }, 4000));
        host.getVolumeAndPan().volumeSlider.setValue (0.25, juce::sendNotificationSync);
        auto* box = findDeviceBox (host.getSettingsPanel(), defaultName);
        ASSERT_NE (box, nullptr);
        ASSERT_TRUE (selectDevice (*box, defaultName));

        const auto state = readState();
        ASSERT_NE (state, nullptr);
        EXPECT_DOUBLE_EQ (state->getDoubleAttribute ("volume"), 0.25);
        pumpMessages (300);
        EXPECT_FALSE (deck->hasOutputDevice());

        ASSERT_TRUE (server.start());
        EXPECT_TRUE (pumpUntil ([&] { return deck->hasOutputDevice(); }, 5000));
        ASSERT_NE (host.deviceManager.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (host.deviceManager.getCurrentAudioDevice()->getName(), defaultName) << "the device picked last is the one that comes back";
        EXPECT_TRUE (playAndHear());
    }

    {
        // A server that hangs (its process stopped) answers no call into it, an open or a close
        // of its PCM included: the window's messages keep flowing while the host tries again.
        SCOPED_TRACE ("the server hangs and answers again");
        ASSERT_TRUE (playAndHear());

        // Woken from another thread whatever happens here, so a frozen loop ends the test too.
        static constexpr int hangMs = 8000;
        server.hang();
        std::thread waker ([&server] { std::this_thread::sleep_for (std::chrono::milliseconds (hangMs)); server.wake(); });

        double longestPumpMs = 0.0, pausedAfterMs = -1.0;
        const auto start = juce::Time::getMillisecondCounterHiRes();

        while (juce::Time::getMillisecondCounterHiRes() - start < hangMs - 1000)
        {
            const auto before = juce::Time::getMillisecondCounterHiRes();
            pumpMessages (20);
            const auto after = juce::Time::getMillisecondCounterHiRes();
            longestPumpMs = juce::jmax (longestPumpMs, after - before);

            if (pausedAfterMs < 0.0 && player.getState() == Paused)
                pausedAfterMs = after - start;
        }

        waker.join();
        // One wait for the server's answer is allowed (a second), not the whole hang.
        EXPECT_LT (longestPumpMs, 1500.0) << "the message loop stood still";
        EXPECT_GE (pausedAfterMs, 0.0) << "the deck did not pause";
        EXPECT_LT (pausedAfterMs, 2500.0);
        EXPECT_TRUE (pumpUntil ([&] { return deck->hasOutputDevice(); }, 5000)) << "the device did not come back";
        EXPECT_TRUE (playAndHear());
    }
}

// The block size picked in Settings is the one the device calls back with and reports, so that
// the panel shows it, whatever period the server's PCM takes (a JACK PCM takes whole server
// periods, and at 44.1 kHz through the rate converter an odd number of frames).
TEST_F (DeviceReturn, ThePickedBufferSizeIsTheOneTheDeviceUses)
{
    if (! JackServer::available())
        GTEST_SKIP() << "jackd is not installed";

    JackServer server (folder.get());
    ASSERT_TRUE (server.start());

    juce::AudioDeviceManager manager;
    addPlatformAudioDeviceTypes (manager);
    ASSERT_EQ (manager.initialise (0, 2, nullptr, false), juce::String());

    struct BlockSizes final : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int numSamples,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            last.store (numSamples);
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override { last.store (0); }
        void audioDeviceStopped() override {}

        std::atomic<int> last { 0 };
    } blocks;

    manager.addAudioCallback (&blocks);

    for (const double rate : { 48000.0, 44100.0 })
        for (const int size : { 256, 512, 2048 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (size) + " frames");
            auto setup = manager.getAudioDeviceSetup();
            setup.sampleRate = rate;
            setup.bufferSize = size;
            ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), juce::String());
            auto* device = manager.getCurrentAudioDevice();
            ASSERT_NE (device, nullptr);
            EXPECT_EQ (device->getCurrentSampleRate(), rate);
            EXPECT_EQ (device->getCurrentBufferSizeSamples(), size);
            EXPECT_TRUE (device->getAvailableBufferSizes().contains (device->getCurrentBufferSizeSamples()));
            ASSERT_TRUE (pumpUntil ([&] { return blocks.last.load() != 0; }, 3000));
            EXPECT_EQ (blocks.last.load(), size);
        }

    manager.removeAudioCallback (&blocks);
}
