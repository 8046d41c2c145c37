#include "app/MainAudioAppComponent.h"
#include "deck/MainComponent.h"
#include "metering/LevelMeterHorizontalLights.h"
#include "ui/Sliders.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
constexpr int blockSize = 512;
constexpr double deviceRate = 48000.0;
constexpr double fileRate = 44100.0;   // so the transport resamples

juce::File writeBenchTrack()
{
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorvin-bench", ".wav");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), fileRate, 2, 24, {}, 0));
    juce::AudioBuffer<float> chunk (2, 44100);

    for (int second = 0; second < 60 && writer != nullptr; ++second)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < chunk.getNumSamples(); ++i)
                chunk.setSample (c, i, 0.5f * (float) std::sin (0.05 * (i + second * 44100) * (c + 1)));

        writer->writeFromAudioSampleBuffer (chunk, 0, chunk.getNumSamples());
    }

    return file;
}
} // namespace

// One playing deck per 512-sample block at 48 kHz from a 44.1 kHz file, then the output path
// as far as it exists: master volume and pan, and the LED output meter.
// percent_of_block_budget is the share of the block's real-time duration (10.7 ms) one core spends
// on it; the goal for plain playback is below 0.5.
static void DeckRenderPlaying (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto file = writeBenchTrack();
    Quorvin::PopupDisplayComponent* popup = nullptr;
    {
        Quorvin::MainComponent deck (nullptr, popup);
        auto& player = deck.getPlayer();
        player.onWarning = [] (const juce::String&, const juce::String&) {};
        deck.prepareToPlay (blockSize, deviceRate);
        deck.getWaveform().autoPlayButton.setToggleState (false, juce::dontSendNotification);
        player.loadFile (file.getFullPathName());
        player.playButtonClicked();

        Quorvin::LevelMeterHorizontalLights outputMeter;
        outputMeter.prepareToPlay (deviceRate);
        juce::AudioBuffer<float> buffer (2, blockSize);
        const auto [left, right] = Quorvin::Slider::PanSliderComponent::gainsForPan (20.0);
        const int fileSamplesPerBlock = (int) std::ceil (blockSize * fileRate / deviceRate) + 8;

        double timedSeconds = 0.0;

        for (auto _ : state)
        {
            // Faster than real time the read-ahead thread falls behind: wait for it off the clock,
            // so every timed block is real playback.
            if (player.readAhead != nullptr && ! player.readAhead->isBufferedAhead (fileSamplesPerBlock))
            {
                state.PauseTiming();

                if (player.hasStreamFinished())
                    player.seekTo (0.0);

                while (! player.readAhead->isBufferedAhead (8192))
                    juce::Thread::sleep (1);

                state.ResumeTiming();
            }

            const auto began = std::chrono::steady_clock::now();
            const juce::AudioSourceChannelInfo info (&buffer, 0, blockSize);
            deck.getNextAudioBlock (info);
            Quorvin::MainAudioAppComponent::applyMasterStage (info, false, 0.8f, 20.0, left, right);
            outputMeter.measureBlock (info);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            timedSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
        }

        state.counters["percent_of_block_budget"] = 100.0 * timedSeconds / (double) state.iterations() / (blockSize / deviceRate);
    }
    file.deleteFile();
}

BENCHMARK (DeckRenderPlaying)->Unit (benchmark::kMicrosecond);
