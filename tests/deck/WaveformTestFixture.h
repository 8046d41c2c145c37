#pragma once

#include "deck/DeckAudioFormats.h"
#include "deck/WaveformComponent.h"
#include "support/TestSupport.h"

#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

namespace QuorvinTest
{
/** A logarithmic sine sweep, the same on both channels (the right one at half level). */
inline std::vector<std::vector<float>> sineSweep (double seconds, double sampleRate, double f0 = 50.0, double f1 = 5000.0)
{
    const auto n = (size_t) (seconds * sampleRate);
    std::vector<std::vector<float>> channels (2, std::vector<float> (n));
    const auto k = std::log (f1 / f0) / seconds;

    for (size_t i = 0; i < n; ++i)
    {
        const auto t = (double) i / sampleRate;
        const auto phase = juce::MathConstants<double>::twoPi * f0 * (std::exp (k * t) - 1.0) / k;
        channels[0][i] = (float) (0.8 * std::sin (phase));
        channels[1][i] = 0.5f * channels[0][i];
    }

    return channels;
}

/** Encodes a stereo 50 Hz sine, 0.75 high, of the given length as a 128 kb/s MP3 with ffmpeg;
    false when ffmpeg is missing or fails. */
inline bool writeMp3 (const juce::File& file, double seconds)
{
    juce::ChildProcess ffmpeg;
    const juce::StringArray command { "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=frequency=50:sample_rate=44100:duration=" + juce::String (seconds),
                                      "-af", "volume=6", "-ac", "2", "-b:a", "128k", file.getFullPathName() };
    return ffmpeg.start (command, juce::ChildProcess::wantStdErr) && ffmpeg.waitForProcessToFinish (60000)
           && ffmpeg.getExitCode() == 0 && file.getSize() > 0;
}

/** A waveform view with the parts a deck gives it: format manager, transport and background.
    The view is sized without a window; `load` writes a sweep and waits for the thumbnail. */
struct WaveformFixture
{
    explicit WaveformFixture (int width = 1002, int height = 300)
    {
        Quorvin::registerDeckAudioFormats (formatManager);
        waveform = std::make_unique<Quorvin::WaveformComponent> (formatManager, transport, background);
        waveform->setBounds (0, 0, width, height);
    }

    ~WaveformFixture()
    {
        waveform.reset();
        transport.setSource (nullptr);
    }

    /** Writes and loads a track of the given length, as the deck player does. */
    bool load (double seconds, double sampleRate = 44100.0)
    {
        file = folder.get().getChildFile ("sweep.wav");
        if (! writeWav (file, sineSweep (seconds, sampleRate), sampleRate, 16))
            return false;

        return loadFile (file);
    }

    bool loadFile (const juce::File& f)
    {
        transport.setSource (nullptr);
        readerSource.reset();

        if (auto* reader = formatManager.createReaderFor (f))
        {
            readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader, true);
            transport.setSource (readerSource.get(), 0, nullptr, reader->sampleRate);
        }

        waveform->clear();
        waveform->loadFile (f.getFullPathName());
        waveform->setButtonsEnabled (true);

        const auto loaded = pumpUntil ([this] { return waveform->isThumbnailFullyLoaded() && ! waveform->isThumbnailLoading()
                                                       && waveform->getPageRenderCount() > 0; }, 15000);
        if (! loaded)
            std::cerr << "thumbnail not drawn: fully loaded " << waveform->isThumbnailFullyLoaded() << ", loading "
                      << waveform->isThumbnailLoading() << ", pages " << waveform->getPageRenderCount() << ", file loaded "
                      << waveform->fileLoaded << ", length " << waveform->trackLength << "\n";
        return loaded;
    }

    Quorvin::WaveformComponent& view() { return *waveform; }

    TemporaryFolder folder;
    juce::File file;
    juce::AudioFormatManager formatManager;
    juce::AudioTransportSource transport;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    Quorvin::WaveformBackground background;
    std::unique_ptr<Quorvin::WaveformComponent> waveform;
};
} // namespace QuorvinTest
