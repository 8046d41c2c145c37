#include "app/MainAudioAppComponent.h"
#include "app/ProductConstants.h"
#include "deck/DeckTestRig.h"
#include "ui/Sliders.h"

#include <mutex>
#include <optional>

namespace
{
using namespace Quorvin;
using QuorvinTest::makeTrack;
using QuorvinTest::NullAudioIODevice;
using QuorvinTest::pumpMessages;
using QuorvinTest::pumpUntil;

juce::AudioBuffer<float> ramp (int channels, int length)
{
    juce::AudioBuffer<float> b (channels, length);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, 0.001f * (float) (i + 1) * (c % 2 == 0 ? 1.0f : -1.0f));

    return b;
}
} // namespace

// Mute, volume and pan as the master stage applies them, with the gains the pan slider derives.
TEST (OutputPath, MasterStageAppliesMuteVolumeAndPan)
{
    struct Case
    {
        const char* name;
        int channels;
        bool mute;
        float volume;
        double pan;
        std::vector<float> expectedGains;   // per channel
    };

    const Case cases[] = {
        { "unity leaves the samples bit for bit", 2, false, 1.0f, 0.0, { 1.0f, 1.0f } },
        { "pan hard left silences the right", 2, false, 1.0f, -90.0, { 1.0f, 0.0f } },
        { "pan half right halves the left", 2, false, 1.0f, 45.0, { 0.5f, 1.0f } },
        { "volume and pan multiply", 2, false, 0.5f, -45.0, { 0.5f, 0.25f } },
        { "mute silences everything", 2, true, 1.0f, 0.0, { 0.0f, 0.0f } },
        { "mono: volume alone", 1, false, 0.5f, -90.0, { 0.5f } },
        { "six channels: volume alone, pan ignored", 6, false, 0.25f, 90.0, { 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto original = ramp (c.channels, 300);
        auto buffer = original;
        const auto [left, right] = Slider::PanSliderComponent::gainsForPan (c.pan);

        // Only the region is touched.
        MainAudioAppComponent::applyMasterStage ({ &buffer, 100, 150 }, c.mute, c.volume, c.pan, left, right);

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 300; ++i)
            {
                const bool inRegion = i >= 100 && i < 250;
                const float expected = inRegion ? original.getSample (ch, i) * c.expectedGains[(size_t) ch] : original.getSample (ch, i);
                ASSERT_EQ (buffer.getSample (ch, i), expected) << "channel " << ch << " sample " << i;
            }
    }
}

namespace
{
/** Records the sign of what each output block holds: +1 only positive, -1 only negative,
    0 silent, 2 both. */
struct BlockSigns
{
    void record (const float* const* channels, int numSamples)
    {
        bool positive = false, negative = false;

        for (int i = 0; i < numSamples; ++i)
        {
            positive = positive || channels[0][i] > 0.0f;
            negative = negative || channels[0][i] < 0.0f;
        }

        const std::lock_guard<std::mutex> lock (mutex);
        signs.push_back (positive && negative ? 2 : positive ? 1 : negative ? -1 : 0);
    }

    std::vector<int> get()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return signs;
    }

    std::mutex mutex;
    std::vector<int> signs;
};

juce::File makeSignedTrack (const juce::File& folder, const juce::String& name, float sign)
{
    const int length = 48000 * 5;
    std::vector<std::vector<float>> data (2, std::vector<float> ((size_t) length));

    for (auto& channel : data)
        for (int i = 0; i < length; ++i)
            channel[(size_t) i] = sign * (0.2f + 0.1f * (float) std::sin (0.01 * i));

    auto file = folder.getChildFile (name);
    EXPECT_TRUE (QuorvinTest::writeWav (file, data, 48000.0, 24));
    return file;
}

/** Opens the null device on the host and plays the track on its first deck; that deck once it
    plays, else null. */
MainComponent* playOnFirstDeck (MainAudioAppComponent& host, const juce::File& track)
{
    if (QuorvinTest::openNullDevice (host.deviceManager).isNotEmpty())
        return nullptr;

    pumpMessages (100);
    auto* deck = host.getDeck (0);
    deck->getPlayer().onWarning = [] (const juce::String&, const juce::String&) {};
    deck->getPlayer().loadFile (track.getFullPathName());

    if (deck->getPlayer().getState() == Stopped)
        deck->getPlayer().playButtonClicked();

    return pumpUntil ([deck] { return deck->playing.load(); }, 3000) ? deck : nullptr;
}
} // namespace

// One deck at a time: a deck switched away from while it plays is heard until its pause has
// taken effect, then silence for a block, then the new current deck; never both at once.
TEST (OutputPath, SwitchingDecksWhilePlayingHearsOneDeckAtATime)
{
    QuorvinTest::TemporaryFolder folder;
    const auto positive = makeSignedTrack (folder.get(), "positive.wav", 1.0f);
    const auto negative = makeSignedTrack (folder.get(), "negative.wav", -1.0f);
    BlockSigns signs;
    {
        MainAudioAppComponent host (nullptr);
        ASSERT_TRUE (QuorvinTest::openNullDevice (host.deviceManager).isEmpty());
        pumpMessages (100);   // the device change reaches the decks
        auto* first = host.getDeck (0);
        first->getPlayer().onWarning = [] (const juce::String&, const juce::String&) {};
        first->getPlayer().loadFile (positive.getFullPathName());
        first->getPlayer().playButtonClicked();
        ASSERT_TRUE (pumpUntil ([&] { return first->playing.load(); }, 3000));

        std::optional<QuorvinTest::ScopedBlockObserver> observer;
        observer.emplace ([&signs] (const float* const* ch, int, int n) { signs.record (ch, n); });
        pumpMessages (200);

        // A second deck: the first is switched away from while it plays.
        host.addDeck (nullptr);
        auto* second = host.getDeck (1);
        ASSERT_EQ (host.getCurrentDeck(), second);
        second->getPlayer().loadFile (negative.getFullPathName());
        second->getPlayer().playButtonClicked();
        ASSERT_TRUE (pumpUntil ([&] { return first->getPlayer().getState() == Paused; }, 3000));
        ASSERT_TRUE (pumpUntil ([&] { return host.getPreviousDeck() == nullptr; }, 3000));
        pumpMessages (200);
        observer.reset();

        // Selecting the first deck's tab again does not resume it.
        host.getDeckTab (0)->setToggleState (true, juce::sendNotificationSync);
        pumpMessages (100);
        EXPECT_EQ (first->getPlayer().getState(), Paused);
        EXPECT_EQ (second->getPlayer().getState(), Paused);
    }

    const auto s = signs.get();
    ASSERT_FALSE (s.empty());
    EXPECT_EQ (s.front(), 1);
    EXPECT_EQ (s.back(), -1);
    EXPECT_EQ (std::count (s.begin(), s.end(), 2), 0) << "a block mixed both decks";

    const auto firstNegative = std::find (s.begin(), s.end(), -1);
    const auto lastPositive = std::find (s.rbegin(), s.rend(), 1).base();
    EXPECT_TRUE (lastPositive <= firstNegative);
    EXPECT_GE (std::count (lastPositive, firstNegative, 0), 1) << "no silent block between the decks";
}

// Losing the output device pauses a playing deck at once: no wait for a fade nobody plays.
TEST (OutputPath, LosingTheDevicePausesWithoutFreezing)
{
    QuorvinTest::TemporaryFolder folder;
    MainAudioAppComponent host (nullptr);
    auto* deck = playOnFirstDeck (host, makeSignedTrack (folder.get(), "track.wav", 1.0f));
    ASSERT_NE (deck, nullptr);

    host.deviceManager.closeAudioDevice();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pumpUntil ([&] { return deck->getPlayer().getState() == Paused; }, 3000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 300.0);
    EXPECT_FALSE (deck->hasOutputDevice());
}

// A device that stops calling back while a deck plays (its sound server died) counts as lost:
// the deck pauses within a bound, its meters fall, and once the device calls back again the
// deck plays on. A gap shorter than the bound, or one the whole program slept through (the
// interface tick stood still too), pauses nothing.
TEST (OutputPath, ADeviceThatStopsCallingBackCountsAsLost)
{
    QuorvinTest::TemporaryFolder folder;
    MainAudioAppComponent host (nullptr);
    auto* deck = playOnFirstDeck (host, makeSignedTrack (folder.get(), "track.wav", 1.0f));
    ASSERT_NE (deck, nullptr);
    auto& player = deck->getPlayer();
    player.onWarning = [] (const juce::String&, const juce::String&) { ADD_FAILURE() << "warned"; };
    LevelMeter* meters[] = { &deck->getInputMeter(), &deck->getOutputMeter() };

    for (auto* meter : meters)
    {
        meter->setOption (2, 0, 0.5);
        meter->setOption (3, 0, 0.5);
    }

    const auto metersAtFloor = [&meters]
    {
        return std::all_of (std::begin (meters), std::end (meters), [] (LevelMeter* m)
        {
            return m->getBarLevel (0) <= -70.0f && m->getBarLevel (1) <= -70.0f
                && m->getDisplayedValue (0) <= -70.0f && m->getDisplayedValue (1) <= -70.0f;
        });
    };

    {
        SCOPED_TRACE ("a gap shorter than the bound");
        const QuorvinTest::ScopedDeviceStall stall;
        pumpMessages (400);
        EXPECT_EQ (player.getState(), Playing);
    }

    {
        SCOPED_TRACE ("a gap the interface tick slept through too");
        {
            const QuorvinTest::ScopedDeviceStall stall;
            juce::Thread::sleep (1500);
        }
        pumpMessages (300);
        EXPECT_EQ (player.getState(), Playing);
        EXPECT_TRUE (deck->hasOutputDevice());
    }

    pumpMessages (300);
    ASSERT_GT (deck->getOutputMeter().getBarLevel (0), -20.0f);

    {
        SCOPED_TRACE ("a device that no longer calls back");
        const QuorvinTest::ScopedDeviceStall stall;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (pumpUntil ([&] { return player.getState() == Paused; }, 4000));
        const auto pausedAfter = juce::Time::getMillisecondCounterHiRes() - start;
        EXPECT_GE (pausedAfter, 900.0);
        EXPECT_LT (pausedAfter, 1500.0);
        EXPECT_FALSE (deck->playing.load());
        EXPECT_FALSE (deck->hasOutputDevice());
        EXPECT_TRUE (pumpUntil (metersAtFloor, 1500));
    }

    // The device is back: playing needs no new choice of device.
    ASSERT_TRUE (pumpUntil ([&] { return deck->hasOutputDevice(); }, 1000));
    player.playButtonClicked();
    EXPECT_TRUE (pumpUntil ([&] { return deck->playing.load(); }, 3000));
}

// A device that stops by itself (its thread gave up on a server that went away) counts as lost
// at once, with no deck playing too; the host opens it again on its tick, a second at a time,
// and the decks may play again, though nothing resumes by itself. The state is written when the
// device is lost, before the tries.
TEST (OutputPath, ADeviceThatStopsByItselfIsOpenedAgain)
{
    QuorvinTest::TemporaryFolder folder;
    MainAudioAppComponent host (nullptr);
    auto* deck = playOnFirstDeck (host, makeSignedTrack (folder.get(), "track.wav", 1.0f));
    ASSERT_NE (deck, nullptr);
    auto& player = deck->getPlayer();
    ASSERT_TRUE (pumpUntil ([&] { return deck->getOutputMeter().getBarLevel (0) > -20.0f; }, 3000));

    applicationDataFolder = folder.get();
    const auto stateFile = folder.get().getChildFile (previousStateFileName);
    auto* lost = host.deviceManager.getCurrentAudioDevice();
    ASSERT_NE (lost, nullptr);
    lost->stop();

    ASSERT_TRUE (pumpUntil ([&] { return player.getState() == Paused; }, 500));
    EXPECT_FALSE (deck->hasOutputDevice());
    EXPECT_TRUE (stateFile.existsAsFile()) << "no state written when the device was lost";
    pumpMessages (500);
    EXPECT_EQ (host.deviceManager.getCurrentAudioDevice(), lost) << "tried again before a second";

    const auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pumpUntil ([&] { return deck->hasOutputDevice(); }, 2000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    ASSERT_NE (host.deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (host.deviceManager.getCurrentAudioDevice()->isPlaying());
    EXPECT_EQ (host.deviceManager.getCurrentAudioDevice()->getName(), QuorvinTest::NullAudioIODeviceType::deviceName);
    pumpMessages (200);
    EXPECT_EQ (player.getState(), Paused) << "nothing resumes by itself";

    player.playButtonClicked();
    EXPECT_TRUE (pumpUntil ([&] { return player.getState() == Playing && deck->getOutputMeter().getBarLevel (0) > -20.0f; }, 3000));
    applicationDataFolder = juce::File();
}

namespace
{
/** Keeps the left channel of what the device plays, up to a fixed length (no allocation on
    the device's thread). */
struct OutputRecorder
{
    OutputRecorder() : samples ((size_t) (48000 * 20), 0.0f) {}

    void record (const float* const* channels, int numSamples)
    {
        const auto at = (size_t) used.load();
        const auto n = std::min ((size_t) numSamples, samples.size() - at);
        std::copy (channels[0], channels[0] + n, samples.begin() + (std::ptrdiff_t) at);
        used.store ((int64_t) (at + n));
    }

    // The largest change from one sample to the next.
    float largestStep() const
    {
        float largest = 0.0f;

        for (int64_t i = 1; i < used.load(); ++i)
            largest = std::max (largest, std::abs (samples[(size_t) i] - samples[(size_t) i - 1]));

        return largest;
    }

    std::vector<float> samples;
    std::atomic<int64_t> used { 0 };
};
} // namespace

// Pause, resume, MUTE and unmute are heard without a click: no sample steps further than the
// tone itself does from one sample to the next. Through the time stretcher too, which goes on
// holding what it was fed while the deck is paused.
TEST (OutputPath, ResumeAndMuteDoNotClick)
{
    struct Case
    {
        bool timePitch;
        double frequency;
        float tolerance;   // times the tone's own largest step
    };

    // The stretched tone wobbles a little, and a low tone (where a cut stands out far above the
    // tone's own step) feels the fade-in's slope more: a wider margin there.
    for (const auto& c : { Case { false, 1000.0, 1.1f }, Case { true, 100.0, 1.5f } })
    {
        SCOPED_TRACE (c.timePitch ? "Time/Pitch on" : "Time/Pitch off");
        QuorvinTest::TemporaryFolder folder;
        const float amplitude = juce::Decibels::decibelsToGain (-10.0f);
        const int length = 48000 * 30;
        std::vector<float> tone ((size_t) length);

        for (int i = 0; i < length; ++i)
            tone[(size_t) i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * c.frequency * i / 48000.0);

        const auto file = folder.get().getChildFile ("tone.wav");
        ASSERT_TRUE (QuorvinTest::writeWav (file, { tone, tone }, 48000.0, 32));
        const float ownStep = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * c.frequency / 48000.0);

        OutputRecorder recorder;
        {
            MainAudioAppComponent host (nullptr);
            ASSERT_TRUE (QuorvinTest::openNullDevice (host.deviceManager).isEmpty());
            pumpMessages (100);
            auto* deck = host.getDeck (0);
            auto& player = deck->getPlayer();
            player.onWarning = [] (const juce::String&, const juce::String&) {};
            deck->getTimeStretch().timePitchButton.setToggleState (c.timePitch, juce::sendNotificationSync);
            ASSERT_EQ (deck->getTimeStretch().isTimePitchOn(), c.timePitch);
            player.loadFile (file.getFullPathName());

            if (player.getState() == Stopped)
                player.playButtonClicked();

            ASSERT_TRUE (pumpUntil ([&] { return deck->playing.load(); }, 3000));
            pumpMessages (300);
            std::optional<QuorvinTest::ScopedBlockObserver> observer;
            observer.emplace ([&recorder] (const float* const* ch, int, int n) { recorder.record (ch, n); });
            pumpMessages (100);

            player.playButtonClicked();   // pause
            ASSERT_TRUE (pumpUntil ([&] { return player.getState() == Paused; }, 3000));
            pumpMessages (100);
            player.playButtonClicked();   // resume
            ASSERT_TRUE (pumpUntil ([&] { return deck->playing.load(); }, 3000));
            pumpMessages (300);

            host.getVolumeAndPan().setMute (true);
            pumpMessages (200);
            host.getVolumeAndPan().setMute (false);
            pumpMessages (200);
            observer.reset();
        }

        ASSERT_GT (recorder.used.load(), 24000);
        EXPECT_LE (recorder.largestStep(), c.tolerance * ownStep);
    }
}
