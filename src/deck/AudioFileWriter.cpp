#include "deck/AudioFileWriter.h"

#include "deck/DeckFileIntake.h"
#include "deck/ResamplingTrackReader.h"
#include "effects/TimeStretchComponent.h"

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

    // Exactly the track's length at the chosen rate; stretched, its stretched length.
    auto framesToWrite = stretching ? (juce::int64) std::llround ((double) converted.getLengthInFrames() * stretcher.getTimeRatio())
                                    : converted.getLengthInFrames();
    int framesToDrop = stretching ? stretcher.getStartDelay() : 0;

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
        for (int pad = stretcher.getStartPad(); pad > 0 && outcome == Outcome::written;)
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

        processAndWrite (stretcher.processAndRetrieve (buffer, n, converted.getFramesLeft() == 0));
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

    if (outcome == Outcome::written || outcome == Outcome::cancelled)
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
    else
    {
        warn ("The file can't be written:\n" + targetPath + "\n\nNothing was exported." + oldFileKept);
    }

    temporaryFile.reset(); // deletes what is left of the temporary file
    lastOutcome = outcome;
}
} // namespace Quorvin
