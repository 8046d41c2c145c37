#include "metering/SpectrumAnalyser.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <thread>

using namespace Quorvin;
using namespace QuorvinTest;

namespace
{
using Engine = SpectrumAnalyzerEngine;
constexpr int displayWidth = 512;
constexpr int displayHeight = 350; // five pixels per dB

/** Stereo sine at `cycles` per 2048 samples (a bin-centred tone when whole), continuing from `first`. */
juce::AudioBuffer<float> sine (double cycles, float amplitude, int numSamples, int first = 0)
{
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto v = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * cycles * (first + i) / Engine::fftSize);
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v);
    }

    return buffer;
}

void push (Engine& engine, juce::AudioBuffer<float>& buffer, int blockSize = 512)
{
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
        engine.pushBuffer (juce::AudioSourceChannelInfo (&buffer, start, std::min (blockSize, buffer.getNumSamples() - start)));
}

void prepare (Engine& engine, double rate)
{
    engine.prepare ({ rate, 512, 2 });
    engine.setSize (displayWidth, displayHeight);
}

void prepare (SpectrumAnalyzer& analyser)
{
    analyser.prepareToPlay ({ 48000.0, 512, 2 });
    analyser.setSize (displayWidth, displayHeight);
}

void feed (SpectrumAnalyzer& analyser, juce::AudioBuffer<float>& buffer)
{
    analyser.pushBuffer (juce::AudioSourceChannelInfo (&buffer, 0, buffer.getNumSamples()));
}

/** Pushes one whole stretch plus the sample that hands it over, then ticks. */
bool analyseStretch (Engine& engine, double cycles, float amplitude)
{
    auto signal = sine (cycles, amplitude, Engine::fftSize + 1);
    push (engine, signal);
    juce::Path outline;
    return engine.updateSpectrum (outline);
}

int loudestPoint (const Engine& engine)
{
    int best = 0;

    for (int i = 1; i < Engine::numPoints; ++i)
        if (engine.isPointDrawn (i) && engine.getPointLevelDb (i) > engine.getPointLevelDb (best))
            best = i;

    return best;
}

int firstPointOfBin (const Engine& engine, int bin)
{
    for (int i = 0; i < Engine::numPoints; ++i)
        if (engine.isPointDrawn (i) && engine.getPointBin (i) == bin)
            return i;

    return -1;
}

/** The level a tone `offset` bins from a bin centre reads through the symmetric Hann window,
    from the window's own transform. */
double hannLevelDb (double offset)
{
    std::complex<double> sum;
    double dc = 0.0;

    for (int k = 0; k < Engine::fftSize; ++k)
    {
        const double w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * k / (Engine::fftSize - 1));
        sum += w * std::polar (1.0, -juce::MathConstants<double>::twoPi * offset * k / Engine::fftSize);
        dc += w;
    }

    return 20.0 * std::log10 (std::abs (sum) / dc);
}
} // namespace

TEST (SpectrumAnalyser, BinCentredSineReadsItsAmplitudeAtItsBin)
{
    struct Case { int bin; float amplitude; float expectedDb; };
    const Case cases[] = {
        { 43, 1.0f, 0.0f },             // about 1 kHz at 48 kHz: the top edge
        { 10, 1.0f, 0.0f },
        { 43, 0.1f, -20.0f },
        { 20, 0.01f, -40.0f },
        { 30, 0.0005f, Engine::floorDb }, // -66 dB: magnitude under 1, on the bottom edge
    };

    for (const auto& c : cases)
    {
        Engine engine;
        prepare (engine, 48000.0);
        ASSERT_TRUE (analyseStretch (engine, c.bin, c.amplitude));

        const int point = firstPointOfBin (engine, c.bin);
        ASSERT_GE (point, 0) << c.bin;
        EXPECT_NEAR (engine.getPointLevelDb (point), c.expectedDb, 0.05) << c.bin << " " << c.amplitude;
        EXPECT_NEAR (engine.getPointY (point), displayHeight - (c.expectedDb - Engine::floorDb) * 5.0f, 1.0) << c.bin;

        if (c.expectedDb > Engine::floorDb)
        {
            EXPECT_EQ (loudestPoint (engine), point) << c.bin;

            // Three bins off the tone the window has nothing left above the floor.
            for (int i = 0; i < Engine::numPoints; ++i)
            {
                if (engine.isPointDrawn (i) && std::abs (engine.getPointBin (i) - c.bin) > 3)
                {
                    ASSERT_EQ (engine.getPointY (i), displayHeight) << c.bin << " point " << i;
                }
            }
        }
    }
}

TEST (SpectrumAnalyser, OneKilohertzAt44100PeaksNearTheTopAtItsPoint)
{
    Engine engine;
    prepare (engine, 44100.0);
    const double cycles = 1000.0 * Engine::fftSize / 44100.0; // 46.44: between bins
    ASSERT_TRUE (analyseStretch (engine, cycles, 1.0f));

    const int point = loudestPoint (engine);
    EXPECT_EQ (engine.getPointBin (point), 46);
    EXPECT_NEAR (Engine::pointFrequency (point), 1000.0, 21.5); // within a bin's width
    EXPECT_NEAR (engine.getPointLevelDb (point), hannLevelDb (cycles - 46.0), 0.05);
    EXPECT_LE (engine.getPointY (point), 7); // about 1.1 dB under the top edge

    // 21.5 Hz a bin: the first two points share bin 1 and only the first is drawn.
    EXPECT_TRUE (engine.isPointDrawn (0));
    EXPECT_FALSE (engine.isPointDrawn (1));
    EXPECT_TRUE (engine.isPointDrawn (Engine::numPoints - 1));

    int previousBin = -1;

    for (int i = 0; i < Engine::numPoints; ++i)
        if (engine.isPointDrawn (i))
        {
            EXPECT_GT (engine.getPointBin (i), previousBin) << i;
            previousBin = engine.getPointBin (i);
        }
}

TEST (SpectrumAnalyser, SilenceLiesFlatOnTheBottomEdge)
{
    SpectrumAnalyzer analyser;
    prepare (analyser);

    auto silence = sine (0.0, 0.0f, Engine::fftSize + 1);
    feed (analyser, silence);
    analyser.updateSpectrum();

    const auto& engine = analyser.getEngine();

    for (int i = 0; i < Engine::numPoints; ++i)
    {
        ASSERT_EQ (engine.getPointLevelDb (i), Engine::floorDb) << i;
        ASSERT_EQ (engine.getPointY (i), displayHeight) << i;
    }

    const auto bounds = analyser.getDisplayedPath().getBounds();
    EXPECT_EQ (bounds.getY(), (float) displayHeight);
    EXPECT_EQ (bounds.getHeight(), 0.0f);
    EXPECT_EQ (bounds.getWidth(), (float) displayWidth);
}

TEST (SpectrumAnalyser, SpeedSettingsSetHowFastPointsFallBetweenStretches)
{
    struct Case { int speedId; int pixelsPerTick; };
    const Case cases[] = { { 1, 2 }, { 2, 5 }, { 3, 10 }, { 0, 5 }, { 4, 5 } }; // others keep "Med"

    for (const auto& c : cases)
    {
        SpectrumAnalyzer analyser;
        prepare (analyser);
        analyser.setSpeedId (c.speedId);
        EXPECT_EQ (analyser.getFallSpeed(), c.pixelsPerTick);

        const auto& engine = analyser.getEngine();
        auto tone = sine (43, 1.0f, Engine::fftSize + 1);
        feed (analyser, tone);
        analyser.updateSpectrum();
        const int point = loudestPoint (engine);
        ASSERT_EQ (engine.getPointY (point), 0);

        // A quieter stretch does not pull the point down at once: it falls at the set speed.
        auto silence = sine (0.0, 0.0f, Engine::fftSize);
        feed (analyser, silence);
        analyser.updateSpectrum();
        EXPECT_EQ (engine.getPointY (point), c.pixelsPerTick) << c.speedId;

        int ticks = 1;

        while (engine.getPointY (point) < displayHeight && ticks < 1000)
        {
            const int before = engine.getPointY (point);
            analyser.updateSpectrum(); // no new stretch
            ++ticks;
            ASSERT_EQ (engine.getPointY (point), std::min (displayHeight, before + c.pixelsPerTick)) << c.speedId;
        }

        EXPECT_EQ (ticks, (displayHeight + c.pixelsPerTick - 1) / c.pixelsPerTick) << c.speedId;
        analyser.updateSpectrum();
        EXPECT_EQ (engine.getPointY (point), displayHeight); // rests on the edge
    }
}

TEST (SpectrumAnalyser, AStretchArrivingBeforeTheLastIsShownIsDropped)
{
    Engine engine;
    prepare (engine, 48000.0);

    // One block, longer than prepared, filling the FIFO twice: 10 cycles, then 40.
    juce::AudioBuffer<float> block (2, 2 * Engine::fftSize + 1);
    auto first = sine (10, 1.0f, Engine::fftSize);
    auto second = sine (40, 1.0f, Engine::fftSize + 1);

    for (int ch = 0; ch < 2; ++ch)
    {
        block.copyFrom (ch, 0, first, ch, 0, Engine::fftSize);
        block.copyFrom (ch, Engine::fftSize, second, ch, 0, Engine::fftSize + 1);
    }

    engine.pushBuffer (juce::AudioSourceChannelInfo (&block, 0, block.getNumSamples()));
    juce::Path outline;
    ASSERT_TRUE (engine.updateSpectrum (outline));
    EXPECT_EQ (engine.getPointBin (loudestPoint (engine)), 10);
    EXPECT_FALSE (engine.updateSpectrum (outline)); // the second stretch is gone

    // The FIFO goes on from the one sample it kept.
    auto rest = sine (40, 1.0f, Engine::fftSize, Engine::fftSize + 1);
    push (engine, rest);
    ASSERT_TRUE (engine.updateSpectrum (outline));
    const int point = loudestPoint (engine);
    EXPECT_EQ (engine.getPointBin (point), 40);
    EXPECT_NEAR (engine.getPointLevelDb (point), 0.0f, 0.05);
}

TEST (SpectrumAnalyser, PushingAllocatesNothing)
{
    Engine engine;
    prepare (engine, 48000.0);
    auto tone = sine (43, 0.5f, 48000);
    auto longBlock = sine (43, 0.5f, 3000); // more than prepared

    AllocationDetector::arm();
    push (engine, tone);
    engine.pushBuffer (juce::AudioSourceChannelInfo (&longBlock, 0, longBlock.getNumSamples()));
    engine.pushBuffer (juce::AudioSourceChannelInfo (&longBlock, 0, 0));
    EXPECT_EQ (AllocationDetector::disarm(), 0);
}

TEST (SpectrumAnalyser, PushingFromTheAudioThreadWhileTicking)
{
    Engine engine;
    prepare (engine, 48000.0);
    std::atomic<bool> running { true };

    // A continuous tone at 43 cycles a stretch reads the same in every stretch, whatever its
    // phase: any torn hand-over would show as a wrong level.
    std::thread audio ([&]
    {
        auto block = sine (43, 0.5f, 512);
        int first = 0;

        while (running.load())
        {
            engine.pushBuffer (juce::AudioSourceChannelInfo (&block, 0, 512));
            first += 512;
            block = sine (43, 0.5f, 512, first % Engine::fftSize);
            std::this_thread::yield();
        }
    });

    juce::Path outline;
    int fresh = 0;

    for (int tick = 0; tick < 300; ++tick)
    {
        if (engine.updateSpectrum (outline))
        {
            ++fresh;
            const int point = firstPointOfBin (engine, 43);
            ASSERT_NEAR (engine.getPointLevelDb (point), -6.02f, 0.05) << tick;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    running = false;
    audio.join();
    EXPECT_GT (fresh, 10);
}

TEST (SpectrumAnalyser, DrawsTheAreaUnderTheSpectrumInTranslucentWhite)
{
    SpectrumAnalyzer analyser;
    prepare (analyser);

    auto tone = sine (43, 1.0f, Engine::fftSize + 1);
    feed (analyser, tone);
    analyser.timerRelayCallback();

    const auto image = renderComponent (analyser);
    writePng (image, "SpectrumAnalyser");
    const int peakX = loudestPoint (analyser.getEngine()) * displayWidth / Engine::numPoints;

    // 1 kHz on the log axis from 20 Hz to 20 kHz.
    EXPECT_NEAR (peakX, displayWidth * std::log10 (43.0 * 48000.0 / Engine::fftSize / 20.0) / 3.0, 2.0);

    const auto peak = image.getPixelAt (peakX, 50); // under the tone's shoulders at -6 dB
    EXPECT_NEAR (peak.getFloatAlpha(), 0.25f, 0.02f);
    EXPECT_EQ (peak.getRed(), peak.getBlue());
    EXPECT_EQ (image.getPixelAt (peakX - 60, displayHeight / 2).getAlpha(), 0); // far from the tone: empty
}

TEST (SpectrumAnalyser, LoudRunawayAndLowRateInputStayOnTheDisplay)
{
    struct Case { const char* name; double rate; double cycles; float amplitude; float expectedPeakDb; };
    const Case cases[] = {
        { "+0.3 dB tone", 48000.0, 43, 1.035f, 0.299f },        // one pixel over the top edge, still drawn
        { "14 kHz at 32 kHz", 32000.0, 896, 1.0f, 1.0f },       // averaged over a run of bins; no mirror above 16 kHz
        { "non-finite samples", 48000.0, 43, std::numeric_limits<float>::quiet_NaN(), Engine::floorDb },
    };

    for (const auto& c : cases)
    {
        Engine engine;
        prepare (engine, c.rate);
        ASSERT_TRUE (analyseStretch (engine, c.cycles, c.amplitude));
        const int point = loudestPoint (engine);
        const double toneHz = c.cycles * c.rate / Engine::fftSize;

        if (c.amplitude > 1.0f)
        {
            EXPECT_EQ (engine.getPointY (point), -1) << c.name; // a height no marker may take
        }

        if (c.expectedPeakDb > Engine::floorDb)
        {
            EXPECT_NEAR (std::log2 (Engine::pointFrequency (point) / toneHz), 0.0, 0.02) << c.name;
            int previous = point - 1;

            while (! engine.isPointDrawn (previous))
                --previous;

            const int bins = engine.getPointBin (point) - engine.getPointBin (previous);

            // The window spreads a line over three bins of 1, 1/2 and 1/2 full scale; a point reads the mean of its bins.
            if (bins == 1)
            {
                EXPECT_NEAR (engine.getPointLevelDb (point), c.expectedPeakDb, 0.05) << c.name;
            }
            else
            {
                const float lineOnlyDb = 20.0f * std::log10 (1.0f / (float) bins);
                EXPECT_GE (engine.getPointLevelDb (point), lineOnlyDb - 0.05f) << c.name << " over " << bins;
                EXPECT_LE (engine.getPointLevelDb (point), lineOnlyDb + 20.0f * std::log10 (2.0f) + 0.05f) << c.name << " over " << bins;
            }
        }

        for (int i = 0; i < Engine::numPoints; ++i)
        {
            if (engine.isPointDrawn (i) && Engine::pointFrequency (i) > toneHz * 1.2)
            {
                ASSERT_EQ (engine.getPointY (i), displayHeight) << c.name << " point " << i;
            }
        }

        // Between stretches every drawn point keeps falling until it rests on the bottom edge.
        juce::Path outline;

        for (int tick = 0; tick < displayHeight; ++tick)
            engine.updateSpectrum (outline);

        EXPECT_TRUE (engine.isPointDrawn (point)) << c.name;
        EXPECT_EQ (engine.getPointY (point), displayHeight) << c.name;
        EXPECT_TRUE (outline.getBounds().getHeight() == 0.0f) << c.name;
    }
}
