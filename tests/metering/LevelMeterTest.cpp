#include "app/ProductConstants.h"
#include "metering/LevelMeter.h"
#include "metering/MeteringTestSignals.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

using namespace Quorvin;
using namespace QuorvinTest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Feeds the meter `seconds` of a stereo signal made per sample, then ticks once. */
void feed (LevelMeter& meter, double seconds, const std::function<float (int64_t, int)>& sample)
{
    static int64_t position = 0;
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto total = (int64_t) std::llround (seconds * rate);

    for (int64_t done = 0; done < total; done += blockSize)
    {
        const int n = (int) juce::jmin ((int64_t) blockSize, total - done);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, sample (position + i, ch));

        position += n;
        meter.measureBlock (juce::AudioSourceChannelInfo (&buffer, 0, n));
    }

    meter.timerRelayCallback();
}

std::function<float (int64_t, int)> sine (double amplitude, double frequency = 1000.0)
{
    return [=] (int64_t i, int) { return (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / rate)); };
}

std::function<float (int64_t, int)> constant (float value)
{
    return [=] (int64_t, int) { return value; };
}

const auto silence = constant (0.0f);

// The deck's flag: meters built here stand for a deck that renders its audio through them.
std::atomic<bool> deckRenders { true };

struct PreparedMeter
{
    explicit PreparedMeter (const juce::String& name = preFxMeterName) : meter (name, deckRenders)
    {
        meter.setBounds (0, 0, 100, 400);
        meter.prepareToPlay (rate, blockSize);
    }

    LevelMeter meter;
};

const juce::String minusInfinity = "-" + juce::String::charToString ((juce::juce_wchar) 0x221e);
} // namespace

TEST (LevelMeter, EachTypeReadsItsMeasurement)
{
    struct Case { int type; int lufsType; std::function<float (int64_t, int)> signal; float bar; float reading; const char* label; };
    const Case cases[] = {
        { peakMeter, 1, sine (0.5), -6.02f, -6.02f, "Peak" },
        { peakMeter, 1, constant (-0.5f), -6.02f, -6.02f, "Peak" },  // negative samples count
        { truePeakMeter, 1, constant (-0.5f), -6.02f, -6.02f, "TP" },
        { rmsMeter, 1, sine (0.5, 375.0), -9.03f, -9.03f, "RMS" },  // whole periods per block
        { rmsPeakMeter, 1, sine (0.5, 375.0), -9.03f, -6.02f, "RMS/PK" },
        { lufsMeter, momentaryLufs, sine (std::pow (10.0, -23.0 / 20.0)), -23.0f, -23.0f, "LUFS-M" },
        { lufsMeter, integratedLufs, sine (std::pow (10.0, -23.0 / 20.0)), -23.0f, -23.0f, "LUFS-I" },
        { lufsTruePeakMeter, shortTermLufs, sine (std::pow (10.0, -23.0 / 20.0)), -23.0f, -23.0f, "LUFS/TP-S" },
        { 0, 1, sine (0.5), -70.0f, -70.0f, "" },
    };

    for (const auto& c : cases)
    {
        PreparedMeter m;
        m.meter.setOption (1, c.type, 0.0);
        m.meter.setOption (4, c.lufsType, 0.0);
        feed (m.meter, 3.5, c.signal);

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (m.meter.getBarLevel (ch), c.bar, 0.1) << c.label;
            EXPECT_NEAR (m.meter.getDisplayedValue (ch), c.reading, 0.1) << c.label;
        }

        EXPECT_EQ (m.meter.getMeterLabelText(), juce::String (c.label));
        EXPECT_EQ (m.meter.getTypeLabel().getText(), juce::String (c.label));
        EXPECT_EQ (m.meter.getReadingText (0), c.type == 0 ? minusInfinity : LevelMeter::formatReading (c.reading, -70.0f)) << c.label;
    }
}

// The bar and the peak line rise at once and fall linearly to the floor in their decay times,
// re-aimed at each lower value; a silent deck's blocks carry the fall (no second fall on ticks).
TEST (LevelMeter, BallisticsFallLinearlyInTheDecayTimes)
{
    struct Case { double levelDecay; double peakDecay; bool viaSettings; double after; float bar; float peak; };
    const Case cases[] = {
        { 0.5, 3.0, false, 0.0, -10.0f, -10.0f },
        { 0.5, 3.0, false, 0.25, -40.0f, -15.0f },
        { 0.5, 3.0, false, 0.6, -70.0f, -22.0f },
        { 0.5, 3.0, false, 1.5, -70.0f, -40.0f },
        { 1.0, 0.1, true, 0.5, -40.0f, -70.0f },   // restored decay times apply at once
        { 0.1, 5.0, true, 2.5, -70.0f, -40.0f },
    };

    for (const auto& c : cases)
    {
        PreparedMeter m;

        if (c.viaSettings)
        {
            AppSettings settings;
            settings.inputMeterSettings.smoothedLevelDecayTime = c.levelDecay;
            settings.inputMeterSettings.smoothedPeakDecayTime = c.peakDecay;
            m.meter.setSettings (settings);
        }
        else
        {
            m.meter.setOption (2, 0, c.levelDecay);
            m.meter.setOption (3, 0, c.peakDecay);
        }

        feed (m.meter, 0.5, constant (std::pow (10.0f, -10.0f / 20.0f)));

        if (c.after > 0.0)
            feed (m.meter, c.after, silence);

        // One block of 512 samples is the resolution of the fall.
        const float barTolerance = (float) (60.0 / c.levelDecay * blockSize / rate) + 0.1f;
        const float peakTolerance = (float) (60.0 / c.peakDecay * blockSize / rate) + 0.1f;
        EXPECT_NEAR (m.meter.getBarLevel (0), c.bar, barTolerance) << c.levelDecay << " / " << c.after;
        EXPECT_NEAR (m.meter.getDisplayedValue (1), c.peak, peakTolerance) << c.peakDecay << " / " << c.after;
    }
}

// A meter whose deck flag the test sets; bar and reading fall in 0.5 s and 3 s.
struct FallingMeter
{
    FallingMeter() : meter (preFxMeterName, audioRunning)
    {
        meter.setBounds (0, 0, 100, 400);
        meter.prepareToPlay (rate, blockSize);
        meter.setOption (2, 0, 0.5);
        meter.setOption (3, 0, 3.0);
    }

    // n samples of a constant in both channels.
    void measure (float value, int n)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), value, n);

        meter.measureBlock (juce::AudioSourceChannelInfo (&block, 0, n));
    }

    std::atomic<bool> audioRunning { true };
    LevelMeter meter;
    juce::AudioBuffer<float> block { 2, (int) rate };
};

// While nothing renders the deck (another deck is current, the device is gone, an export runs)
// the ticks carry the fall to the floor in the decay times; while the deck's flag says its audio
// runs, the ticks alone move nothing, and with blocks coming nothing falls twice.
TEST (LevelMeter, FallsOnTicksWhileItsDeckRendersNothing)
{
    const int ticksPerSecond = 30;
    const int tickSamples = (int) rate / ticksPerSecond;
    const float loud = std::pow (10.0f, -10.0f / 20.0f);

    for (const bool silentBlocksEachTick : { false, true })
    {
        SCOPED_TRACE (silentBlocksEachTick ? "a stopped deck still rendered" : "a deck not rendered");
        FallingMeter m;
        auto& meter = m.meter;
        const auto measure = [&m] (float value, int n) { m.measure (value, n); };
        measure (loud, blockSize);

        for (int t = 0; t < 100; ++t)
            meter.timerRelayCallback();

        EXPECT_NEAR (meter.getBarLevel (0), -10.0f, 0.01f);
        EXPECT_NEAR (meter.getDisplayedValue (1), -10.0f, 0.01f);

        m.audioRunning = false;
        int barAtFloor = 0, readingAtFloor = 0;

        for (int t = 1; t <= 150 && readingAtFloor == 0; ++t)
        {
            if (silentBlocksEachTick)
                measure (0.0f, tickSamples);

            meter.timerRelayCallback();

            if (barAtFloor == 0 && meter.getBarLevel (0) <= -70.0f)
                barAtFloor = t;

            if (meter.getDisplayedValue (1) <= -70.0f)
                readingAtFloor = t;
        }

        // The first tick aims the fall; a tick's worth of samples is the resolution.
        EXPECT_NEAR (barAtFloor, 0.5 * ticksPerSecond, 2);
        EXPECT_NEAR (readingAtFloor, 3.0 * ticksPerSecond, 2);
        EXPECT_EQ (meter.getReadingText (0), minusInfinity);

        // When the deck is rendered again its meter goes on from the floor it fell to.
        measure (0.0f, blockSize);
        meter.timerRelayCallback();
        EXPECT_LE (meter.getBarLevel (0), -70.0f);
        EXPECT_LE (meter.getDisplayedValue (0), -70.0f);
    }
}

// A device that takes its blocks in bursts (several short blocks at once, then a gap longer
// than a tick, as a sound server with a large period does) still renders the stopped deck: the
// ticks in the gaps must not add a fall of their own to the one the blocks carry.
TEST (LevelMeter, FallsAtItsOwnSpeedWhenBlocksComeInBursts)
{
    const int tickSamples = (int) rate / 30;
    const int blocksPerBurst = 8;
    const int burstSamples = blocksPerBurst * blockSize;
    FallingMeter m;
    auto& meter = m.meter;
    const auto burst = [&m] (float value)
    {
        for (int b = 0; b < blocksPerBurst; ++b)
            m.measure (value, blockSize);
    };

    burst (std::pow (10.0f, -10.0f / 20.0f));
    meter.timerRelayCallback();
    ASSERT_NEAR (meter.getDisplayedValue (0), -10.0f, 0.01f);

    // Stopped from here on: silent bursts every burstSamples, ticks every tickSamples.
    m.audioRunning = false;
    int64_t nextBurst = burstSamples, nextTick = tickSamples, barAtFloor = -1, readingAtFloor = -1;

    while (readingAtFloor < 0 && nextTick < (int64_t) (5 * rate))
    {
        if (nextBurst <= nextTick)
        {
            burst (0.0f);
            nextBurst += burstSamples;
            continue;
        }

        meter.timerRelayCallback();

        if (barAtFloor < 0 && meter.getBarLevel (0) <= -70.0f)
            barAtFloor = nextTick;

        if (meter.getDisplayedValue (0) <= -70.0f)
            readingAtFloor = nextTick;

        nextTick += tickSamples;
    }

    // The fall takes the decay time, to within one burst and one tick.
    const double margin = (double) (burstSamples + tickSamples) / rate;
    EXPECT_NEAR ((double) barAtFloor / rate, 0.5, margin);
    EXPECT_NEAR ((double) readingAtFloor / rate, 3.0, margin);
}

TEST (LevelMeter, PeakHoldClipLatchAndReset)
{
    // After a clip in the left channel and a second of silence.
    struct Case { bool peakHold; bool clipHold; bool leftMarker; bool rightMarker; const char* leftReading; const char* rightReading; };
    const Case cases[] = {
        { false, false, false, false, nullptr, nullptr },
        { true, false, true, false, "0", "-3" },   // the held 0 dB is a clip on screen
        { false, true, true, true, nullptr, nullptr },
        { true, true, true, true, "0", "-3" },
    };

    for (const auto& c : cases)
    {
        PreparedMeter m;
        m.meter.setPeakHold (c.peakHold);
        m.meter.setClipHold (c.clipHold);

        feed (m.meter, 0.2, sine (std::pow (10.0, -3.0 / 20.0), 50.0));

        // One negative full-scale sample in the left channel only: a clip, seen at once.
        feed (m.meter, blockSize / rate, [] (int64_t i, int ch) { return ch == 0 && i % blockSize == 100 ? -1.0f : 0.0f; });
        EXPECT_TRUE (m.meter.isClipMarkerShown (0));
        EXPECT_TRUE (m.meter.isClipLatched());

        feed (m.meter, 1.0, silence);
        feed (m.meter, 0.05, silence);
        const auto label = juce::String ((int) c.peakHold) + juce::String ((int) c.clipHold);
        EXPECT_EQ (m.meter.isClipMarkerShown (0), c.leftMarker) << label;
        EXPECT_EQ (m.meter.isClipMarkerShown (1), c.rightMarker) << label;

        for (const auto& [ch, expected] : { std::pair { 0, c.leftReading }, std::pair { 1, c.rightReading } })
        {
            if (expected != nullptr)
            {
                EXPECT_EQ (m.meter.getReadingText (ch), juce::String (expected)) << label;
            }
            else
            {
                EXPECT_GT (m.meter.getDisplayedValue (ch), -70.0f) << label;  // still falling, peak decay 3 s
                EXPECT_LT (m.meter.getDisplayedValue (ch), -10.0f) << label;
            }
        }

        // A reset shows at once, before the audio side has measured another block, and the
        // stale readings published before it cannot latch the clip again.
        m.meter.resetMeter();
        m.meter.timerRelayCallback();

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_FALSE (m.meter.isClipMarkerShown (ch));
            EXPECT_EQ (m.meter.getReadingText (ch), minusInfinity);
        }

        EXPECT_FALSE (m.meter.isClipLatched());
        feed (m.meter, 0.05, silence);
        EXPECT_FALSE (m.meter.isClipLatched());
        EXPECT_EQ (m.meter.getReadingText (0), minusInfinity);
    }
}

// A NaN or an infinity that reaches a meter must not outlive a reset: every inner state
// (loudness filters, true-peak filters, ramps, held maxima) reads the next signal correctly.
TEST (LevelMeter, NonFiniteSamplesLeaveNothingBehindAReset)
{
    struct Case { int type; int lufsType; bool peakHold; float reading; const char* label; };
    const float lufsOfTone = -23.0f;
    const Case cases[] = {
        { peakMeter, 1, true, -6.02f, "PEAK with hold" },
        { truePeakMeter, 1, true, -6.02f, "TRUE PEAK with hold" },
        { rmsMeter, 1, false, -9.03f, "RMS" },
        { rmsPeakMeter, 1, true, -6.02f, "RMS/PK with hold" },
        { lufsMeter, momentaryLufs, false, lufsOfTone, "LUFS-M" },
        { lufsMeter, integratedLufs, false, lufsOfTone, "LUFS-I" },
        { lufsTruePeakMeter, shortTermLufs, true, -6.02f, "LUFS/TP-S" },
    };
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };

    for (const auto& c : cases)
    {
        for (const float value : bad)
        {
            PreparedMeter m;
            m.meter.setOption (1, c.type, 0.0);
            m.meter.setOption (4, c.lufsType, 0.0);
            m.meter.setPeakHold (c.peakHold);
            feed (m.meter, 0.2, sine (0.5, 375.0));
            feed (m.meter, 0.05, [value] (int64_t i, int) { return i % 100 == 7 ? value : 0.25f; });

            // The tone starts before the reset, so no start of a signal rings into the reading.
            const bool lufs = c.type == lufsMeter;
            const auto tone = lufs ? sine (std::pow (10.0, lufsOfTone / 20.0)) : sine (0.5, 375.0);
            feed (m.meter, 0.2, tone);
            m.meter.resetMeter();
            feed (m.meter, 3.5, tone);

            for (int ch = 0; ch < 2; ++ch)
            {
                EXPECT_NEAR (m.meter.getDisplayedValue (ch), c.reading, 0.1) << c.label << " after " << value;
                EXPECT_TRUE (std::isfinite (m.meter.getBarLevel (ch))) << c.label << " after " << value;
            }

            EXPECT_EQ (m.meter.getReadingText (0), LevelMeter::formatReading (c.reading, -70.0f)) << c.label << " after " << value;
        }
    }
}

TEST (LevelMeter, IntegratedLoudnessHoldsThroughSilenceAndClearsOnReset)
{
    PreparedMeter m;
    m.meter.setOption (1, lufsMeter, 0.0);
    m.meter.setOption (4, integratedLufs, 0.0);
    feed (m.meter, 4.0, sine (std::pow (10.0, -20.0 / 20.0)));
    EXPECT_NEAR (m.meter.getDisplayedValue (0), -20.0, 0.05);

    // The blocks that straddle the end still count; after them the reading holds.
    feed (m.meter, 0.5, silence);
    const float afterTheEnd = m.meter.getDisplayedValue (0);
    EXPECT_NEAR (afterTheEnd, -20.0, 0.2);
    feed (m.meter, 2.0, silence);
    EXPECT_EQ (m.meter.getDisplayedValue (0), afterTheEnd);

    // After a reset a new programme needs a whole 400 ms before it has a value.
    m.meter.resetMeter();
    feed (m.meter, 0.3, sine (std::pow (10.0, -30.0 / 20.0)));
    EXPECT_EQ (m.meter.getReadingText (0), minusInfinity);
    feed (m.meter, 0.9, sine (std::pow (10.0, -30.0 / 20.0)));
    EXPECT_NEAR (m.meter.getDisplayedValue (0), -30.0, 0.05);

    // Momentary falls once the window empties.
    m.meter.setOption (4, momentaryLufs, 0.0);
    feed (m.meter, 0.5, silence);
    EXPECT_EQ (m.meter.getReadingText (0), minusInfinity);
}

TEST (LevelMeter, TypeChangesResetAndLufsScaleFollowsTheTarget)
{
    PreparedMeter m;
    m.meter.setPeakHold (true);
    feed (m.meter, 0.2, sine (0.5));
    EXPECT_NEAR (m.meter.getDisplayedValue (0), -6.02, 0.05);

    m.meter.setOption (1, rmsMeter, 0.0);
    m.meter.timerRelayCallback();
    EXPECT_EQ (m.meter.getReadingText (0), minusInfinity);
    EXPECT_EQ (m.meter.getScaleTicks().front().first, -6);

    m.meter.setOption (1, lufsMeter, 0.0);
    EXPECT_EQ (m.meter.getScaleTicks().front().first, -8);
    EXPECT_EQ (m.meter.getScaleTicks().back().first, -62);

    // " -8dB" is the first item: the leading blank does not hide the number.
    EXPECT_EQ (m.meter.getLufsTargetItems()[0], juce::String (" -8dB"));
    EXPECT_EQ (m.meter.getLufsTargetItems()[16], juce::String ("-24dB"));
    m.meter.setOption (5, 1, 0.0);
    EXPECT_EQ (m.meter.getLufsTarget(), -8);
    m.meter.setOption (5, 16, 0.0);
    EXPECT_EQ (m.meter.getLufsTarget(), -23);
    EXPECT_EQ (m.meter.getScaleTicks().front().first, -5);
    EXPECT_EQ (m.meter.getScaleTicks().back().first, -59);
}

TEST (LevelMeter, StaticHelpers)
{
    struct Reading { float value; const char* text; };
    const Reading readings[] = { { -12.34f, "-12.3" }, { -6.02f, "-6" }, { 0.5f, "0.5" }, { 3.04f, "3" },
                                 { -69.9f, "-69.9" }, { -70.0f, nullptr }, { -100.0f, nullptr } };

    for (const auto& r : readings)
        EXPECT_EQ (LevelMeter::formatReading (r.value, -70.0f), r.text != nullptr ? juce::String (r.text) : minusInfinity) << r.value;

    struct Colour { float value; juce::uint32 argb; };
    const Colour colours[] = { { -12.01f, 0xff008000 }, { -12.0f, 0xffffff00 }, { -6.02f, 0xffffff00 },
                               { -6.0f, 0xffffa500 }, { -0.01f, 0xffffa500 }, { 0.0f, 0xffff0000 } };

    for (const auto& c : colours)
        EXPECT_EQ (LevelMeter::levelColour (c.value).getARGB(), c.argb) << c.value;

    EXPECT_EQ (LevelMeter::makeLufsScaleTicks (-14), (std::vector<int> { -8, -14, -20, -26, -32, -38, -44, -50, -56, -62 }));
    EXPECT_EQ (LevelMeter::makeLufsScaleTicks (-23), (std::vector<int> { -5, -11, -17, -23, -29, -35, -41, -47, -53, -59 }));
}

TEST (LevelMeter, SettingsGoToTheBlockOfTheMetersName)
{
    struct Case { juce::String name; bool intoInput; bool intoOutput; };
    const Case cases[] = { { preFxMeterName, true, false }, { postFxMeterName, false, true }, { "Other", false, false } };

    for (const auto& c : cases)
    {
        LevelMeter meter (c.name, deckRenders);
        meter.setOption (1, rmsPeakMeter, 0.0);
        meter.setOption (2, 0, 0.1);
        meter.setOption (3, 0, 5.0);
        meter.setOption (4, shortTermLufs, 0.0);
        meter.setPeakHold (true);

        AppSettings settings;
        meter.getSettings (settings);
        const MeterSettings defaults;

        for (const auto& [block, expected] : { std::pair { settings.inputMeterSettings, c.intoInput },
                                               std::pair { settings.outputMeterSettings, c.intoOutput } })
        {
            EXPECT_EQ (block.meterTypeSelection, expected ? rmsPeakMeter : defaults.meterTypeSelection) << c.name;
            EXPECT_EQ (block.smoothedLevelDecayTime, expected ? 0.1 : defaults.smoothedLevelDecayTime) << c.name;
            EXPECT_EQ (block.smoothedPeakDecayTime, expected ? 5.0 : defaults.smoothedPeakDecayTime) << c.name;
            EXPECT_EQ (block.lufsMeterTypeSelection, expected ? (int) shortTermLufs : defaults.lufsMeterTypeSelection) << c.name;
            EXPECT_EQ (block.maxPeakHold, expected) << c.name;
        }

        LevelMeter restored (c.name, deckRenders);
        restored.setSettings (settings);
        EXPECT_EQ (restored.getMeterType(), c.name == "Other" ? (int) peakMeter : (int) rmsPeakMeter);
    }

    // A deck state without meter keys reads type 0, which the meter does not offer: it measures
    // PEAK, and its label says so.
    LevelMeter meter (preFxMeterName, deckRenders);
    AppSettings settings;
    settings.inputMeterSettings.meterTypeSelection = 0;
    meter.setSettings (settings);
    EXPECT_EQ (meter.getMeterType(), (int) peakMeter);
    EXPECT_EQ (meter.getMeterLabelText(), "Peak");
}

TEST (LevelMeter, AudioPathAllocatesNothing)
{
    PreparedMeter m;
    juce::AudioBuffer<float> stereo (2, blockSize), mono (1, blockSize);

    for (int i = 0; i < blockSize; ++i)
    {
        const auto v = (float) std::sin (0.03 * i);
        stereo.setSample (0, i, v);
        stereo.setSample (1, i, -v);
        mono.setSample (0, i, 0.5f * v);
    }

    int64_t allocations = 0;

    for (int type = 0; type <= 6; ++type)
    {
        m.meter.setOption (1, type, 0.0);
        m.meter.setOption (2, 0, 0.1 * type);

        for (int block = 0; block < 200; ++block)
        {
            if (block == 100)
                m.meter.resetMeter();

            auto& buffer = block % 3 == 0 ? mono : stereo;
            AllocationDetector::arm();
            m.meter.measureBlock (juce::AudioSourceChannelInfo (&buffer, 0, block % 7 == 0 ? 100 : blockSize));
            allocations += AllocationDetector::disarm();
        }
    }

    EXPECT_EQ (allocations, 0);
}

// The host meters the current deck even while it is stopped: resets and option changes from the
// message thread must never race the audio thread.
// The audio thread measures in bursts with gaps, and the deck's flag goes off now and then, so
// the ticks' fall and the audio side's measuring hand the ramps to each other too.
TEST (LevelMeter, ResetsAndOptionChangesWhileTheAudioThreadMeasures)
{
    std::atomic<bool> audioRunning { true };
    LevelMeter meter (preFxMeterName, audioRunning);
    meter.prepareToPlay (rate, blockSize);
    std::atomic<bool> running { true };
    std::atomic<int64_t> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);

        for (int i = 0; i < 256; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, (float) std::sin (0.1 * i));

        while (running.load())
        {
            meter.measureBlock (juce::AudioSourceChannelInfo (&buffer, 0, 256));

            if (++blocks % 64 == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    });

    // At least 400 rounds, and on until the audio thread has measured as many blocks: a loaded
    // machine may starve it for the first few hundred.
    const auto giveUp = juce::Time::getMillisecondCounter() + 20000;

    for (int i = 0; i < 400 || (blocks.load() <= 400 && juce::Time::getMillisecondCounter() < giveUp); ++i)
    {
        meter.setOption (1, 1 + i % 6, 0.0);
        meter.setOption (4, 1 + i % 3, 0.0);
        meter.setOption (2, 0, i % 2 ? 0.1 : 3.0);

        if (i % 5 == 0)
            meter.resetMeter();

        audioRunning.store (i % 3 != 0);
        meter.timerRelayCallback();
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    running.store (false);
    audio.join();
    EXPECT_GT (blocks.load(), 400);
}

// The display rendered: bands below the bar, black cover above, the peak line, clip marks and
// readings at known pixels of a 100 x 400 meter.
TEST (LevelMeterDisplay, DrawsBandsCoverPeakLineAndClipMarkers)
{
    PreparedMeter m;
    m.meter.setOption (1, rmsPeakMeter, 0.0);
    m.meter.setClipHold (true);
    feed (m.meter, 0.3, sine (0.5));

    // 100 px wide: 36 px bar columns, a 16 px scale between.
    EXPECT_EQ (m.meter.getInnerTrack (0).getWidth(), 34.0f);
    EXPECT_EQ (m.meter.getScaleColumn().getWidth(), 16);

    const auto track = m.meter.getInnerTrack (0);
    const auto yOf = [&] (float db) { return (int) (track.getY() + track.getHeight() - (int) ((db + 70.0f) * track.getHeight() / 70.0f)); };
    const int x = (int) track.getCentreX();
    const int xRight = (int) m.meter.getInnerTrack (1).getCentreX();

    auto image = renderComponent (m.meter);
    writePng (image, "level-meter-rms-pk");

    EXPECT_EQ (image.getPixelAt (x, yOf (-40.0f)).getARGB(), 0xff008000u);  // green band under the bar
    EXPECT_EQ (image.getPixelAt (x, yOf (-10.0f)).getARGB(), 0xffffff00u);  // yellow band, bar at -9
    EXPECT_EQ (image.getPixelAt (x, yOf (-3.0f)).getARGB(), 0xff000000u);   // covered above the bar
    EXPECT_EQ (image.getPixelAt (x, yOf (-6.02f)).getARGB(), 0xffffff00u);  // peak line at -6.02
    EXPECT_EQ (image.getPixelAt (x, 30).getARGB(), 0xff000000u);            // clip area, no clip yet
    EXPECT_EQ (image.getPixelAt (2, 200).getARGB(), 0xff282a28u);           // panel

    // A clip in the right channel latches both markers.
    feed (m.meter, blockSize / rate, [] (int64_t, int ch) { return ch == 1 ? 1.0f : 0.0f; });
    feed (m.meter, 0.1, sine (0.5));
    image = renderComponent (m.meter);
    writePng (image, "level-meter-clipped");
    EXPECT_EQ (image.getPixelAt (x, 30).getARGB(), 0xffff0000u);
    EXPECT_EQ (image.getPixelAt (xRight, 30).getARGB(), 0xffff0000u);

    // Both still falling from the clip: the peak line (orange, just under 0) above the bar's top.
    const float bar = m.meter.getBarLevel (1);
    const float peak = m.meter.getDisplayedValue (1);
    ASSERT_GT (yOf (bar) - yOf (peak), 4);
    EXPECT_EQ (image.getPixelAt (xRight, yOf (peak)).getARGB(), 0xffffa500u);
    EXPECT_EQ (image.getPixelAt (xRight, (yOf (peak) + yOf (bar)) / 2).getARGB(), 0xff000000u);
    EXPECT_EQ (image.getPixelAt (xRight, yOf (bar) + 2).getARGB(), 0xffffa500u);

    // Silence: everything covered, readings "-" infinity on white.
    m.meter.resetMeter();
    feed (m.meter, 0.1, silence);
    image = renderComponent (m.meter);
    EXPECT_EQ (image.getPixelAt (x, yOf (-60.0f)).getARGB(), 0xff000000u);
    EXPECT_EQ (image.getPixelAt (x, 30).getARGB(), 0xff000000u);
    EXPECT_EQ (image.getPixelAt (7, 400 - 45 - 10).getARGB(), 0xffffffffu);

    // Equal decay times draw no peak line, whatever the type.
    m.meter.setOption (2, 0, 1.0);
    m.meter.setOption (3, 0, 1.0);

    for (const int type : { peakMeter, rmsPeakMeter, lufsTruePeakMeter })
    {
        m.meter.setOption (1, type, 0.0);
        feed (m.meter, 0.3, sine (0.5));
        EXPECT_FALSE (m.meter.isPeakLineShown (0)) << type;
    }

    m.meter.setOption (3, 0, 3.0);
    feed (m.meter, 0.3, sine (0.5));
    EXPECT_TRUE (m.meter.isPeakLineShown (0));
}

TEST (LevelMeterDisplay, LufsScaleHasNoYellowAndChangesAtTheTarget)
{
    PreparedMeter m;
    m.meter.setOption (1, lufsMeter, 0.0);
    feed (m.meter, 0.5, sine (1.0));  // about 0 LUFS: the whole bar uncovered

    const auto track = m.meter.getInnerTrack (0);
    const auto yOf = [&] (float db) { return (int) (track.getY() + track.getHeight() - (int) ((db + 70.0f) * track.getHeight() / 70.0f)); };
    const auto image = renderComponent (m.meter);
    writePng (image, "level-meter-lufs");
    const int x = (int) track.getCentreX() + 3;

    EXPECT_EQ (image.getPixelAt (x, yOf (-15.5f)).getARGB(), 0xff008000u);
    EXPECT_EQ (image.getPixelAt (x, yOf (-9.5f)).getARGB(), 0xffffa500u);
    EXPECT_FALSE (m.meter.isPeakLineShown (0));
}
