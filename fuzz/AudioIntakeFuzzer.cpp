// Feeds any bytes to the deck as a file of each registered format and does with it what a deck
// does: the playlist row's details, a load with reads across the file and after far seeks, the
// waveform's thumbnail and a batch analysis. The first byte picks the extension.

#include "deck/DeckAudioFormats.h"
#include "deck/TrackInfo.h"
#include "deck/WaveformThumbnailLoader.h"
#include "metering/BatchAnalysis.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cstdio>
#include <unistd.h>

namespace
{
using namespace Quorvin;

// A tiny input may still decode to a long track; a bounded stretch shows every code path.
constexpr juce::int64 maxSamplesPerPass = 1 << 18;
constexpr int readChunk = 2048;   // what the read-ahead asks for

const char* const extensions[] = { ".wav", ".aiff", ".flac", ".ogg", ".mp3", ".aif", ".bwf" };

struct Intake
{
    Intake()
    {
        registerDeckAudioFormats (formats);
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("quorvin-audio-intake-" + juce::String ((int) ::getpid()));
        folder.createDirectory();
    }

    ~Intake() { folder.deleteRecursively(); }

    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache { 4 };
    juce::File folder;
};

Intake& intake()
{
    static Intake instance;
    return instance;
}

std::unique_ptr<juce::AudioFormatReader> bounded (std::unique_ptr<juce::AudioFormatReader> reader)
{
    if (reader == nullptr || reader->lengthInSamples <= maxSamplesPerPass)
        return reader;

    return std::make_unique<juce::AudioSubsectionReader> (reader.release(), 0, maxSamplesPerPass, true);
}

void readAcross (juce::AudioFormatReader* reader)
{
    juce::AudioFormatReaderSource source (reader, false);
    source.prepareToPlay (readChunk, reader->sampleRate > 0.0 ? reader->sampleRate : 44100.0);
    juce::AudioBuffer<float> block (2, readChunk);
    const auto length = source.getTotalLength();

    const auto readFrom = [&] (juce::int64 start, juce::int64 samples)
    {
        source.setNextReadPosition (start);

        for (juce::int64 done = 0; done < samples; done += readChunk)
            source.getNextAudioBlock ({ &block, 0, readChunk });
    };

    readFrom (0, juce::jmin (length, maxSamplesPerPass));
    readFrom (length / 2, 4 * readChunk);
    readFrom (juce::jmax ((juce::int64) 0, length - 3000), 4 * readChunk);   // across the end
    readFrom (length + 100000, readChunk);                                    // beyond it
    readFrom (readChunk, readChunk);                                           // and back
    source.releaseResources();
}

void fillThumbnail (std::unique_ptr<juce::AudioFormatReader> reader)
{
    auto& in = intake();
    juce::AudioThumbnail thumbnail (512, in.formats, in.cache);
    WaveformThumbnailLoader loader (thumbnail, in.cache);
    const auto length = reader->lengthInSamples;
    loader.start (std::move (reader), juce::Random::getSystemRandom().nextInt64());

    for (int i = 0; i < 20000 && length > 0 && ! thumbnail.isFullyLoaded(); ++i)
        juce::Thread::sleep (1);

    loader.stop();
    in.cache.clear();
}

void analyse (juce::AudioFormatReader& reader)
{
    TrackMeasurement measurement;
    std::atomic<double> progress { 0.0 };
    BackgroundAnalyseTrack::measureReader (reader, measurement, [] { return false; }, progress);
    TrackInfo row;
    measurement.writeResultsTo (row);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    // Each input is a file of its own: the readers keep what they found about a file by its path,
    // size and time, which a file rewritten within the same moment may share with the one before.
    static juce::int64 inputs = 0;
    auto& in = intake();
    const auto file = in.folder.getChildFile ("input-" + juce::String (++inputs) + extensions[data[0] % std::size (extensions)]);
    const struct Removal { const juce::File& file; ~Removal() { file.deleteFile(); } } removal { file };

    if (auto* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb"))
    {
        std::fwrite (data + 1, 1, size - 1, out);
        std::fclose (out);
    }

    TrackInfo::readFromFile (file, in.formats);

    std::unique_ptr<juce::AudioFormatReader> reader (in.formats.createReaderFor (file));

    // The deck refuses what is not mono or stereo, and goes no further with it.
    if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > 2)
        return 0;

    readAcross (reader.get());

    if (auto thumbnailReader = bounded (std::unique_ptr<juce::AudioFormatReader> (in.formats.createReaderFor (file))))
        fillThumbnail (std::move (thumbnailReader));

    if (auto analysisReader = bounded (std::unique_ptr<juce::AudioFormatReader> (in.formats.createReaderFor (file))))
        analyse (*analysisReader);

    return 0;
}
