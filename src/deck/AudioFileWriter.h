#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace Quorvin
{
class TimeStretchComponent;

/** What the export pop-up has chosen. Message thread only. */
struct ExportSettings
{
    juce::File file;
    int formatId = 0;            // 1 = WAV, the only format
    double sampleRate = 0.0;     // the file's rate; the track is converted to it
    int bitsPerSample = 0;
    bool ready = false;          // a file, format, rate and bit depth have all been chosen
    bool bypassFx = false;
};

/** Writes a deck's loaded track to a WAV file through the deck's time stretch and effects chain,
    block by block on a worker thread behind a modal progress window ("Exporting audio file").

    The file is written beside its target under a temporary name and moved over the target only
    once it is complete (after a Cancel, complete up to where it stopped, and only where no file
    had that name), so an existing file of that name survives any failure or Cancel. Every failure is reported in a warning box naming the file.

    Threads: everything runs on the message thread except `run` and `processCallback`, which run
    on the worker thread while the message thread runs the modal progress loop. */
class AudioFileWriter final : public juce::ThreadWithProgressWindow,
                              public juce::Button::Listener
{
public:
    AudioFileWriter();
    ~AudioFileWriter() override;

    /** Message thread, before the worker starts: prepares the deck's effects chain for the export's
        rate, block size and the track's channel count. Always followed by `finishedCallback`. */
    std::function<void (double sampleRate, int blockSize, int numChannels)> prepareCallback;

    /** Message thread, after the worker has ended (also after a Cancel or a failure): prepares the
        deck's effects chain for the deck's own rate again. */
    std::function<void()> finishedCallback;

    /** Worker thread: runs the deck's effects chain on one block (skipped with "Bypass FX"). */
    std::function<void (const juce::AudioSourceChannelInfo& block)> processCallback;

    /** Message thread, right after `prepareCallback`: the frames by which the chain delays what it
        processes (its limiter's look-ahead). The export drops that many from the chain's start and
        flushes it with as many of silence after the track. Unset means no delay. */
    std::function<int()> chainLatencyCallback;

    /** Written by the export pop-up. */
    ExportSettings settings;

    /** The deck's own stretcher (not owned): its ratios and its "Time/Pitch" state are taken when
        an export starts. Null exports without time stretching. */
    TimeStretchComponent* deckTimeStretch = nullptr;

    /** Where warnings go (title, message); an asynchronous warning box unless replaced (tests read them). */
    std::function<void (const juce::String& title, const juce::String& message)> warningPresenter;

    /** The track to export, opened through the deck's format manager (which must outlive the export).
        The writer forgets it after an export that was not cancelled. */
    void setTrack (const juce::File& trackFile, juce::AudioFormatManager& formatManager);
    bool hasTrack() const noexcept { return trackFormatManager != nullptr && track != juce::File(); }
    const juce::File& getTrack() const noexcept { return track; }

    /** Any thread: true from just before `prepareCallback` until `finishedCallback` has returned.
        While it is true the deck's render must leave its effects chain and stretcher alone. */
    bool isExportInProgress() const noexcept { return exportInProgress.load(); }

    /** The "Export" button: with the settings ready, opens the track, creates the writer, runs the
        export modally, then completes the file (or reports why not) and restores the deck's chain. */
    void buttonClicked (juce::Button*) override;

    /** Message thread, with the track's reader open: creates the temporary output file and its WAV
        writer, prepares the deck's chain and the export's own stretcher. Reports and returns false
        when the file cannot be created; the deck's chain is then left untouched. */
    bool createWriter();

    /** Worker thread: reads the track converted to the chosen rate, stretches, processes and writes
        it in blocks of at most 512 frames: exactly its length at that rate (stretched, its stretched
        length, with its onsets where the ratio puts them), aligned with it whatever the chain's delay. */
    void run() override;

    /** The export's own stretcher (made for each export; kept until the next one). */
    TimeStretchComponent* getExportTimeStretch() const noexcept { return exportTimeStretch.get(); }

    /** How the last export ended. */
    enum class Outcome
    {
        none,          // no export has run
        written,       // the whole track was written
        cancelled,     // Cancel: a new file holds what was written until then; an older one is kept
        trackNotOpened,
        readFailed,
        writeFailed,
        moveFailed     // the complete file could not replace the target
    };

    Outcome getLastOutcome() const noexcept { return lastOutcome; }

    static constexpr const char* windowTitle = "Exporting audio file";

private:
    bool openTrackReader();
    void finishExport (bool cancelled);
    void warn (const juce::String& text);
    /** Worker thread: writes source[start, start + count), integer formats as the nearest codes (`codes`
        holds blockSize ints per channel). */
    bool writeFrames (const juce::AudioBuffer<float>& source, int start, int count, std::vector<int>& codes);

    /** Message thread: hands the worker's progress to the window's bar. */
    struct ProgressRelay final : private juce::Timer
    {
        explicit ProgressRelay (AudioFileWriter& ownerWriter) : owner (ownerWriter) {}
        ~ProgressRelay() override { stopTimer(); }
        void start() { startTimer (100); }
        void stop() { stopTimer(); }
        void timerCallback() override { owner.setProgress (owner.workerProgress.load()); }
        AudioFileWriter& owner;
    };

    juce::File track;
    juce::AudioFormatManager* trackFormatManager = nullptr;
    juce::WavAudioFormat wavFormat;
    std::atomic<bool> streamFailed { false };              // set by the writer's stream on a failed write
    std::unique_ptr<juce::AudioFormatWriter> writer;       // worker thread while it runs
    int blockSize = 512;
    std::unique_ptr<TimeStretchComponent> exportTimeStretch;

    // Set up on the message thread before the worker starts; the worker's alone while it runs.
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<juce::TemporaryFile> temporaryFile;
    bool stretchOn = false;
    bool bypassFx = false;
    bool targetExisted = false;
    int chainLatency = 0;
    Outcome workerOutcome = Outcome::none;                 // worker writes; read after it ended

    std::atomic<bool> exportInProgress { false };          // message thread writes, the deck's render reads
    std::atomic<double> workerProgress { 0.0 };            // worker writes, message thread reads
    Outcome lastOutcome = Outcome::none;
    ProgressRelay progressRelay { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioFileWriter)
};
} // namespace Quorvin
