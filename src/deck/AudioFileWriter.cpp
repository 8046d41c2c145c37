#include "deck/AudioFileWriter.h"

#include "deck/DeckFileIntake.h"
#include "deck/ResamplingTrackReader.h"
#include "effects/TimeStretchComponent.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Quorvin
{
namespace
{
constexpr int outputBufferBytes = 16384;
const juce::String warningTitle ("Warning!");
const juce::String oldFileKept ("\n\nAn existing file of that name has been left unchanged.");

/** The file stream the WAV writer owns. It notes every failed write, seek or flush, so that a file
    the disk refused part way is never taken for a complete one. Worker thread while it writes. */
class FailureNotingStream final : public juce::OutputStream
{
public:
    FailureNotingStream (std::unique_ptr<juce::FileOutputStream> fileStream, std::atomic<bool>& failedFlag)
        : stream (std::move (fileStream)), failed (failedFlag) {}

    ~FailureNotingStream() override
    {
        stream->flush();
        note (stream->getStatus().wasOk());
    }

    void flush() override
    {
        stream->flush();
        note (stream->getStatus().wasOk());
    }

    bool setPosition (juce::int64 position) override { return note (stream->setPosition (position)); }
    juce::int64 getPosition() override { return stream->getPosition(); }
    bool write (const void* data, size_t numBytes) override { return note (stream->write (data, numBytes)); }

private:
    bool note (bool ok)
    {
        if (! ok)
            failed.store (true);

        return ok;
    }

    std::unique_ptr<juce::FileOutputStream> stream;
    std::atomic<bool>& failed;
};

void showWarningBox (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, "OK");
}

/** The WAV writer takes integer samples in the top bits of an int. The deck's reader gives code c of
    a file of b bits as c / 2^(b-1); writing the nearest code to each value, clipped to the format's
    range, is its exact inverse, so a track exported at its own rate and depth keeps every code. */
void toLeftJustifiedCodes (const float* source, int* destination, int count, int bitsPerSample) noexcept
{
    const double fullScale = std::ldexp (1.0, bitsPerSample - 1);
    const int topBits = 1 << (32 - bitsPerSample);

    for (int i = 0; i < count; ++i)
    {
        const double nearest = std::round ((double) source[i] * fullScale);
        const double code = std::isnan (nearest) ? 0.0 : juce::jlimit (-fullScale, fullScale - 1.0, nearest);
        destination[i] = (int) code * topBits;
    }
}

// A deck that was never prepared for a device reports 0 for both; the stretcher then runs neutral.
double ratioOrNeutral (double ratio)
{
    return ratio > 0.0 ? ratio : 1.0;
}

/** The silence fed to a stretcher before the track: the library's start pad, then sixteen times the
    larger of its pad and its delay (about half a window), for the library places the onsets of its
    first few windows off the grid it keeps later. */
int preRollFor (int startPad, int startDelay)
{
    return startPad + 16 * juce::jmax (startPad, startDelay);
}

/** Silence with a click of 0.5 at each of the given frames, read like a track. */
class ClickTrainReader final : public juce::AudioFormatReader
{
public:
    ClickTrainReader (double rate, int channels, juce::int64 length, std::vector<juce::int64> clickFrames)
        : juce::AudioFormatReader (nullptr, "Clicks"), clicks (std::move (clickFrames))
    {
        sampleRate = rate;
        bitsPerSample = 32;
        lengthInSamples = length;
        numChannels = (unsigned int) channels;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            if (destChannels[ch] == nullptr)
                continue;

            auto* frames = reinterpret_cast<float*> (destChannels[ch]) + startOffsetInDestBuffer;
            std::fill (frames, frames + numSamples, 0.0f);

            for (const auto click : clicks)
                if (click >= startSampleInFile && click < startSampleInFile + numSamples)
                    frames[click - startSampleInFile] = 0.5f;
        }

        return true;
    }

private:
    std::vector<juce::int64> clicks;
};

/** Worker thread: the frames to drop from the start of `twin`'s output, after preRollFor frames of
    silence, so that the onsets of a track of `trackRate` converted to `exportRate` then come out
    where the time ratio puts them. The library's own start delay holds only at 1x: stretched,
    onsets come out earlier (at 2x by about a quarter of its window) or later, by an amount that
    follows the ratio, the pitch, the options and what the onset holds, and for each onset where it
    falls between two of the stretcher's hops. So a twin made like the export's own is fed, in the
    export's blocks and converted as the track is, a click at every offset within a hop, and the
    delay is the middle of what the clicks need: no onset is off by more than half their spread. */
int measureStartDelay (TimeStretchProcessor& twin, int numChannels, int blockSize, double trackRate, double exportRate)
{
    // Clicks far enough apart that each stays alone within the library's start delay of where it
    // belongs, at every ratio, each moved by its own share of a window (golden-ratio steps), so
    // that together they meet every place within the stretcher's hops.
    constexpr int numClicks = 32, spacing = 8192;
    const int preRoll = preRollFor (twin.getStartPad(), twin.getStartDelay());
    const double ratio = twin.getRatios().timeRatio;
    const int nominalDelay = twin.getStartDelay() + (int) std::lround ((preRoll - twin.getStartPad()) * ratio);
    const double toTrack = trackRate / exportRate;
    std::vector<juce::int64> clickFrames;

    for (int k = 0; k < numClicks; ++k)
    {
        const double share = 0.618033988749895 * k - std::floor (0.618033988749895 * k);
        clickFrames.push_back ((juce::int64) std::lround ((spacing * (k + 1) + 0.5 * spacing * share) * toTrack));
    }

    ClickTrainReader clicks (trackRate, numChannels, (juce::int64) std::ceil (spacing * (numClicks + 2) * toTrack), clickFrames);
    ResamplingTrackReader converted (clicks, exportRate);

    if (! converted.isReady())
        return nominalDelay;

    std::vector<float> output;
    output.reserve ((size_t) (ratio * (double) (converted.getLengthInFrames() + 2 * preRoll)) + (size_t) (4 * blockSize));
    juce::AudioBuffer<float> block (numChannels, blockSize);
    const auto feed = [&] (int n, bool isFinal)
    {
        if (twin.processAndRetrieve (block, n, isFinal) > 0)
            output.insert (output.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
    };

    // As the export feeds it: silence, the clicks, then silence enough to bring the last one out.
    for (int silence = preRoll; silence > 0; silence -= blockSize)
    {
        block.clear();
        feed (juce::jmin (blockSize, silence), false);
    }

    for (int n; (n = converted.read (block, blockSize)) > 0;)
        feed (n, false);

    for (int silence = preRoll; silence > 0; silence -= blockSize)
    {
        block.clear();
        feed (juce::jmin (blockSize, silence), silence <= blockSize);
    }

    for (int got; (got = twin.retrieveAvailable (block)) > 0;)
        output.insert (output.end(), block.getReadPointer (0), block.getReadPointer (0) + got);

    std::vector<double> delays;
    const auto reach = (juce::int64) (0.5 * spacing * ratio);
    const auto size = (juce::int64) output.size();

    for (const auto click : clickFrames)
    {
        const double ideal = (double) click / toTrack * ratio;
        const auto from = juce::jlimit ((juce::int64) 0, size, (juce::int64) ideal + nominalDelay - reach);
        const auto to = juce::jlimit ((juce::int64) 0, size, (juce::int64) ideal + nominalDelay + reach);

        if (from >= to)
            continue;

        const auto loudest = std::max_element (output.begin() + from, output.begin() + to, [] (float x, float y) { return std::abs (x) < std::abs (y); });

        if (std::abs (*loudest) >= 0.01f)
            delays.push_back ((double) (loudest - output.begin()) - ideal);
    }

    if (delays.size() < (size_t) numClicks / 2)
        return nominalDelay;

    // Some options (independent phases at the widest ratios) place an odd onset about a window off
    // the others; the spread is taken over those near the median.
    std::sort (delays.begin(), delays.end());
    const double median = delays[delays.size() / 2];
    const double closeBy = 0.5 * twin.getStartPad();
    auto earliest = median, latest = median;

    for (const double delay : delays)
    {
        if (std::abs (delay - median) <= closeBy)
        {
            earliest = juce::jmin (earliest, delay);
            latest = juce::jmax (latest, delay);
        }
    }

    return juce::jmax (0, (int) std::lround (0.5 * (earliest + latest)));
}
} // namespace

AudioFileWriter::AudioFileWriter()
    : juce::ThreadWithProgressWindow (windowTitle, true, true, 10000, {}, nullptr),
      warningPresenter (showWarningBox)
{
}

AudioFileWriter::~AudioFileWriter()
{
    // The worker uses the reader, the writer and the stretcher, which go before the base would stop it.
    stopThread (10000);
}

void AudioFileWriter::setTrack (const juce::File& trackFile, juce::AudioFormatManager& formatManager)
{
    track = trackFile;
    trackFormatManager = &formatManager;
}

void AudioFileWriter::warn (const juce::String& text)
{
    if (warningPresenter)
        warningPresenter (warningTitle, text);
}

void AudioFileWriter::buttonClicked (juce::Button*)
{
    if (! settings.ready || isThreadRunning())
        return;

    if (! hasTrack())
    {
        warn ("No track is loaded.");
        return;
    }

    lastOutcome = Outcome::none;

    if (! openTrackReader())
        return;

    if (! createWriter())
    {
        reader.reset();
        return;
    }

    workerProgress.store (0.0);
    setProgress (0.0);
    progressRelay.start();
    const bool finishedUncancelled = runThread (juce::Thread::Priority::normal);
    progressRelay.stop();

    finishExport (! finishedUncancelled);

    if (finishedUncancelled)
        track = juce::File();
}

bool AudioFileWriter::openTrackReader()
{
    reader.reset();

    // Opening a FIFO or a device would wait for a writer.
    if (DeckFileIntake::isRegularFile (track))
        reader.reset (trackFormatManager->createReaderFor (track));

    // The file may have been replaced since the deck loaded it; the deck's chain takes one or two channels.
    const bool tooManyChannels = reader != nullptr && reader->numChannels > 2;

    if (reader != nullptr && ! tooManyChannels && reader->numChannels > 0 && reader->lengthInSamples >= 0)
        return true;

    reader.reset();
    lastOutcome = Outcome::trackNotOpened;
    warn (tooManyChannels ? juce::String ("This audio file has too many channels, application can only handle mono and stereo files.")
                          : "The track can no longer be opened:\n" + track.getFullPathName() + "\n\nNothing was exported.");
    return false;
}

bool AudioFileWriter::createWriter()
{
    if (reader == nullptr || settings.formatId != 1)
        return false;

    const int numChannels = (int) reader->numChannels;
    const auto& target = settings.file;
    const auto cannotCreate = [&] (const juce::String& reason)
    {
        writer.reset();
        temporaryFile.reset();
        lastOutcome = Outcome::writeFailed;
        warn ("The file can't be created:\n" + target.getFullPathName() + (reason.isEmpty() ? juce::String() : "\n\n" + reason) + oldFileKept);
        return false;
    };

    if (target.isDirectory())
        return cannotCreate ("A folder has that name.");

    // A file the user already has there is given up only for a complete export.
    targetExisted = target.exists();

    // The file is written beside its target and moved over it once complete.
    temporaryFile = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    auto fileStream = std::make_unique<juce::FileOutputStream> (temporaryFile->getFile(), outputBufferBytes);

    if (fileStream->failedToOpen() || ! fileStream->getStatus().wasOk())
        return cannotCreate (fileStream->getStatus().getErrorMessage());

    streamFailed.store (false);
    auto stream = std::make_unique<FailureNotingStream> (std::move (fileStream), streamFailed);
    writer.reset (wavFormat.createWriterFor (stream.get(), settings.sampleRate, (unsigned int) numChannels,
                                             settings.bitsPerSample, {}, 0));

    if (writer == nullptr)
    {
        stream.reset(); // closed before its file is deleted
        return cannotCreate ({});
    }

    stream.release(); // the writer owns it now

    if (streamFailed.load())
        return cannotCreate ({});

    // From here on the deck's chain belongs to the export until finishExport.
    exportInProgress.store (true);

    if (prepareCallback)
        prepareCallback (settings.sampleRate, blockSize, numChannels);

    stretchOn = deckTimeStretch != nullptr && deckTimeStretch->isTimePitchOn();
    bypassFx = settings.bypassFx;
    chainLatency = ! bypassFx && chainLatencyCallback ? juce::jmax (0, chainLatencyCallback()) : 0;

    exportTimeStretch = std::make_unique<TimeStretchComponent>();

    // The options the deck is heard with, so that the file sounds as the deck does.
    if (deckTimeStretch != nullptr)
        exportTimeStretch->stretcherOptions = deckTimeStretch->stretcherOptions;

    exportTimeStretch->prepare ({ settings.sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });

    if (deckTimeStretch != nullptr)
        exportTimeStretch->setRatios (ratioOrNeutral (deckTimeStretch->getTimeRatio()),
                                      ratioOrNeutral (deckTimeStretch->getPitchScale()));

    return true;
}

void AudioFileWriter::run()
{
    workerOutcome = Outcome::none;

    if (reader == nullptr || writer == nullptr || exportTimeStretch == nullptr)
    {
        workerOutcome = Outcome::writeFailed;
        return;
    }

    // The track at the chosen rate, converted as it is read, before the stretcher and the chain
    // (both prepared at that rate).
    ResamplingTrackReader converted (*reader, settings.sampleRate);
    const int numChannels = (int) reader->numChannels;
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    buffer.clear();
    std::vector<int> codes (writer->isFloatingPoint() ? 0 : (size_t) (numChannels * blockSize));

    auto& stretcher = *exportTimeStretch;
    const bool stretching = stretchOn && stretcher.stretcher.isPrepared();
    auto outcome = converted.isReady() ? Outcome::written : Outcome::readFailed;

    // A file that names no rate is read at the chosen one, unconverted.
    const double trackRate = std::isfinite (reader->sampleRate) && reader->sampleRate > 0.0 ? reader->sampleRate : settings.sampleRate;

    // Exactly the track's length at the chosen rate; stretched, its duration times the ratio, rounded
    // once (not the rounded length at the chosen rate times the ratio).
    const double lengthAtRate = (double) juce::jmax ((juce::int64) 0, reader->lengthInSamples) * settings.sampleRate / trackRate;
    auto framesToWrite = stretching ? (juce::int64) std::llround (lengthAtRate * stretcher.getTimeRatio())
                                    : converted.getLengthInFrames();
    const int preRoll = stretching ? preRollFor (stretcher.getStartPad(), stretcher.getStartDelay()) : 0;
    int startDelay = 0;

    if (stretching && outcome == Outcome::written)
    {
        // The worker's own twin of the export's stretcher: same rate, block size, channels, options
        // and ratios.
        TimeStretchProcessor twin;
        twin.prepare ({ settings.sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels }, stretcher.stretcher.getOptions());
        twin.setRatios (stretcher.stretcher.getRatios());
        startDelay = measureStartDelay (twin, numChannels, blockSize, trackRate, settings.sampleRate);
    }

    int framesToDrop = startDelay;

    // The chain's first frames out are its delay's silence; the track's last frames still in it
    // are flushed out by silence after the track.
    juce::int64 chainFramesToDrop = chainLatency;

    // Processes what of buffer[0, numFrames) is due and writes what the chain gives of the track:
    // the stretcher's start-up delay is dropped first, the chain's delay after the chain.
    const auto processAndWrite = [&] (int numFrames)
    {
        const int dropped = juce::jmin (framesToDrop, numFrames);
        framesToDrop -= dropped;
        const int count = (int) juce::jmin ((juce::int64) (numFrames - dropped), framesToWrite + chainFramesToDrop);

        if (count <= 0)
            return true;

        if (! bypassFx && processCallback)
            processCallback (juce::AudioSourceChannelInfo (&buffer, dropped, count));

        const int delayed = (int) juce::jmin (chainFramesToDrop, (juce::int64) count);
        chainFramesToDrop -= delayed;

        if (count > delayed && (! writeFrames (buffer, dropped + delayed, count - delayed, codes) || streamFailed.load()))
            outcome = Outcome::writeFailed;

        framesToWrite -= count - delayed;
        return outcome != Outcome::writeFailed;
    };

    if (stretching && outcome == Outcome::written)
    {
        for (int pad = preRoll; pad > 0 && outcome == Outcome::written;)
        {
            const int n = juce::jmin (pad, blockSize);
            buffer.clear();
            pad -= n;
            processAndWrite (stretcher.processAndRetrieve (buffer, n, false));
        }
    }

    while (outcome == Outcome::written && framesToWrite > 0)
    {
        if (threadShouldExit())
        {
            outcome = Outcome::cancelled;
            break;
        }

        workerProgress.store (converted.getProgress());
        const int n = converted.read (buffer, blockSize);

        if (n < 0)
        {
            outcome = Outcome::readFailed;
            break;
        }

        if (n == 0)
            break;

        if (! stretching)
        {
            processAndWrite (n);
            continue;
        }

        processAndWrite (stretcher.processAndRetrieve (buffer, n, false));
    }

    // The track's end is still in the stretcher, behind its delay: silence after the track pushes it
    // out, until the file is complete (well before as much as went before the track).
    if (stretching && outcome == Outcome::written)
    {
        for (int tail = preRoll + 4 * blockSize; tail > 0 && framesToWrite > 0 && outcome == Outcome::written; tail -= blockSize)
        {
            buffer.clear();
            processAndWrite (stretcher.processAndRetrieve (buffer, blockSize, false));
        }

        stretcher.processAndRetrieve (buffer, 0, true);
    }

    // What the stretcher still holds, also after a Cancel.
    if (stretching && (outcome == Outcome::written || outcome == Outcome::cancelled))
    {
        for (int retrieved; framesToWrite > 0 && (retrieved = stretcher.retrieveAvailable (buffer)) > 0;)
            if (! processAndWrite (retrieved))
                break;
    }

    // Silence through the chain up to the length (should the stretcher have made fewer frames than
    // the stretched length), which also flushes out what the chain holds; after a Cancel only that.
    if (outcome == Outcome::written || outcome == Outcome::cancelled)
    {
        auto silenceLeft = outcome == Outcome::cancelled ? (juce::int64) chainLatency : std::numeric_limits<juce::int64>::max();

        while (framesToWrite > 0 && silenceLeft > 0)
        {
            const auto n = (int) juce::jmin ((juce::int64) blockSize, framesToWrite + chainFramesToDrop, silenceLeft);
            silenceLeft -= n;
            buffer.clear();

            if (! processAndWrite (n))
                break;
        }
    }

    // Deleting the writer completes the header and closes the file.
    writer.reset();
    reader.reset();

    if (outcome != Outcome::readFailed && streamFailed.load())
        outcome = Outcome::writeFailed;

    workerOutcome = outcome;
}

bool AudioFileWriter::writeFrames (const juce::AudioBuffer<float>& source, int start, int count, std::vector<int>& codes)
{
    if (writer->isFloatingPoint())
        return writer->writeFromAudioSampleBuffer (source, start, count);

    const int numChannels = source.getNumChannels();
    const int* channels[3] = {};   // at most two, then the end mark

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* channelCodes = codes.data() + (size_t) (ch * blockSize);
        toLeftJustifiedCodes (source.getReadPointer (ch, start), channelCodes, count, (int) writer->getBitsPerSample());
        channels[ch] = channelCodes;
    }

    return writer->write (channels, count);
}

void AudioFileWriter::finishExport (bool cancelled)
{
    // Normally the worker has gone through its end; after a forced stop nothing it left is trusted.
    auto outcome = workerOutcome;

    if (writer != nullptr || outcome == Outcome::none)
        outcome = Outcome::writeFailed;

    writer.reset();
    reader.reset();

    if (finishedCallback)
        finishedCallback();

    exportInProgress.store (false);

    if (outcome == Outcome::written && cancelled)
        outcome = Outcome::cancelled;

    const auto targetPath = settings.file.getFullPathName();

    // Cancelled, only a new file keeps what was written; an older one stays as it was.
    if (outcome == Outcome::written || (outcome == Outcome::cancelled && ! targetExisted))
    {
        if (! temporaryFile->overwriteTargetFileWithTemporary())
        {
            outcome = Outcome::moveFailed;
            warn ("The exported audio could not be saved as:\n" + targetPath + oldFileKept);
        }
    }
    else if (outcome == Outcome::readFailed)
    {
        warn ("The track could not be read to its end:\n" + track.getFullPathName() + "\n\nNothing was exported to:\n" + targetPath + oldFileKept);
    }
    else if (outcome != Outcome::cancelled)
    {
        warn ("The file can't be written:\n" + targetPath + "\n\nNothing was exported." + oldFileKept);
    }

    temporaryFile.reset(); // deletes what is left of the temporary file
    lastOutcome = outcome;
}
} // namespace Quorvin
