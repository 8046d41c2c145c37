#pragma once

#include "deck/TrackInfo.h"
#include "metering/AnalysisOptions.h"
#include "metering/Ebu128LoudnessMeter.h"
#include "metering/TruePeakMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace Quorvin
{
/** Whole-file levels of one track, apart from threads and windows: integrated loudness, maximum
    true peak, and per channel the RMS and sample peak over every sample. Feed it the file's own
    samples only: padding would dilute the RMS and could complete a loudness block that is not there. */
class TrackMeasurement final
{
public:
    static constexpr int blockSize = 512;
    static constexpr int requestRate = 20;

    /** Sizes the meters for the file (mono or stereo) and clears every sum. */
    void prepare (double sampleRate, int numChannels);

    /** Measures the first numSamples (at most blockSize) of each channel. Allocates nothing. */
    void process (const juce::AudioBuffer<float>& block, int numSamples) noexcept;

    /** After the last block: measures what the true-peak filters still hold. */
    void finish() noexcept;

    /** Writes the channel count and the seven level values into a row. */
    void writeResultsTo (TrackInfo& row) const;

    juce::int64 getSamplesMeasured() const noexcept { return samplesMeasured; }

private:
    Ebu128LoudnessMeter loudnessMeter;
    TruePeakMeter truePeakMeter;
    int numChannels = 0;
    juce::int64 samplesMeasured = 0;
    double squareSums[2] {};
    float peakMax[2] {};   // largest magnitude seen
};

/** One file's analysis on a worker thread behind a modal progress window with "Cancel" and
    "Cancel All". Launched without a nested message loop; `onFinished` runs on the message thread
    as soon as the worker has ended (not at the window's next timer tick), and may destroy this object. */
class BackgroundAnalyseTrack final : public juce::ThreadWithProgressWindow,
                                     private juce::AsyncUpdater
{
public:
    enum class Outcome
    {
        measured,         // the whole file was read
        stopped,          // the worker was asked to stop first
        notOpened,        // no reader for the file
        tooManyChannels,  // more than two channels
        unusableFormat,   // a sample rate no meter can work at
        readFailed        // the reader reported an error part way
    };

    BackgroundAnalyseTrack (juce::AudioFormatManager& formatManager, const juce::File& file,
                            const juce::String& title, juce::Component* centreAround = nullptr);
    ~BackgroundAnalyseTrack() override;

    /** Worker thread: reads and measures the file in 512-sample blocks. */
    void run() override;

    /** Reads a whole mono or stereo file into the measurement, block by block, until the end or
        until `shouldStop` says so; `progress` follows from 0 towards 1. */
    static Outcome measureReader (juce::AudioFormatReader& reader, TrackMeasurement& measurement,
                                  const std::function<bool()>& shouldStop, std::atomic<double>& progress);

    /** Message thread, after the worker ended: writes the results into the row. Does nothing
        unless the whole file was measured. */
    void copyResultsTo (TrackInfo& row) const;

    /** Read on the message thread after the worker ended. */
    Outcome getOutcome() const noexcept { return outcome; }

    /** Why a file that was not measured has no values, in the user's words; empty otherwise. */
    juce::String describeFailure() const;
    bool wasCancelAllPressed() const noexcept { return cancelAll; }
    bool wasCancelPressed() const noexcept { return cancelOne; }
    const juce::String& getFilePath() const noexcept { return filePath; }

    /** Message thread: the worker ended; the argument is true when "Cancel" stopped it. */
    std::function<void (bool cancelPressed)> onFinished;

    /** For tests: the buttons of the progress window. */
    void pressCancel();
    void pressCancelAll();

private:
    void threadComplete (bool userPressedCancel) override;

    /** Message thread, posted by the worker as it ends: closes the window and finishes at once. */
    void handleAsyncUpdate() override;

    /** Message thread: hands the worker's progress to the window's bar. */
    struct ProgressRelay final : private juce::Timer
    {
        explicit ProgressRelay (BackgroundAnalyseTrack& ownerJob) : owner (ownerJob) { startTimer (50); }
        ~ProgressRelay() override { stopTimer(); }
        void timerCallback() override { owner.setProgress (owner.workerProgress.load()); }
        BackgroundAnalyseTrack& owner;
    };

    bool cancelAll = false;          // message thread writes before signalling; read after the worker ended
    bool cancelOne = false;          // message thread only
    bool completed = false;          // message thread: onFinished has been called
    juce::String filePath;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::String finishTime;
    TrackMeasurement measurement;    // worker thread while it runs
    Outcome outcome = Outcome::notOpened;
    std::atomic<double> workerProgress { 0.0 };  // worker writes, message thread reads
    ProgressRelay progressRelay { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackgroundAnalyseTrack)
};

namespace Analyse
{
/** Shows a warning box ("Warning" and its text) on the message thread; tests replace it. */
extern std::function<void (const juce::String& title, const juce::String& message)> warningPresenter;

/** The scrolling text of the analysis panel: one row's results, the totals of a selection,
    or a message. */
class TextBox final : public juce::Component
{
public:
    static constexpr int rowHeight = 40;

    /** Reads the options list only when it lays out or paints. */
    explicit TextBox (const OptionsComponent& optionsPanel);

    void setTrackInfo (const TrackInfo& row);
    void setMessage (const juce::String& text);

    /** The height the box takes while it shows a message: its viewport's height. */
    void setMessageHeight (int height);

    bool isShowingMessage() const noexcept { return showingMessage; }
    const juce::String& getMessage() const noexcept { return message; }
    const TrackInfo& getTrackInfo() const noexcept { return trackInfo; }
    int getContentHeight() const noexcept { return contentHeight; }

    /** The text shown for an option's value: blank-led when it reads as zero or more. */
    static juce::String getValueText (const TrackInfo& row, int columnId);

    /** Where the n-th listed option's name and value are written (from 0). */
    juce::Rectangle<int> getNameArea (int line) const;
    juce::Rectangle<int> getValueArea (int line) const;

    /** The font of the names and values shown now: the full size where they fit, else smaller. */
    juce::Font getTextFont() const;

    /** Where the row's name or the totals' title is written, and in which font. */
    juce::Rectangle<int> getTitleArea() const noexcept { return titleArea; }
    juce::Font getTitleFont() const;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Keeps to the width its viewport shows, so that no scroll bar covers a value. */
    void parentSizeChanged() override;

private:
    int countEnabledOptions() const;
    float widestTextRatio (const juce::Font& font) const;
    juce::Font titleFontNoSmallerThan (float smallestHeight) const;
    void takeHeight();

    TrackInfo trackInfo;
    const OptionsComponent* options;
    juce::String message { "No track selected." };
    bool showingMessage = true;
    int rowCount = 1;
    int columnCount = 2;
    int columnWidth = 0;
    int messageHeight = 0;
    int contentHeight = 3 * rowHeight;
    juce::Rectangle<int> titleArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextBox)
};

/** The analysis panel beside the playlist table: "Analyse" and "Options" buttons above the text
    box. Analyses the selected rows file by file and writes the results into them. Message thread. */
class Component final : public juce::Component,
                        public juce::ActionListener
{
public:
    static const juce::String notAllAnalysedMessage;
    static const juce::String noTrackSelectedMessage;

    /** Touches `options` only after construction, so an owner may build the two in either order. */
    Component (juce::AudioFormatManager& formatManager, OptionsComponent& optionsPanel);
    ~Component() override;

    /** Analyses the selected rows not yet analysed, one file after another. */
    void analyseTracks (const juce::Array<TrackInfo*>& rows);

    /** Shows the selection's message, row or totals, and enables Analyse while rows are left. */
    void selectionChanged (const juce::Array<TrackInfo*>& rows);

    /** Totals of two or more analysed rows: levels averaged in dB, peaks the highest. */
    static TrackInfo makeSelectionTotals (const juce::Array<TrackInfo*>& rows);

    bool isAnalysing() const noexcept { return job != nullptr; }

    /** The playlist's rows showing a file, so results land in the rows as they are now. */
    std::function<juce::Array<TrackInfo*> (const juce::String& fullPath)> findRowsForPath;

    /** The Analyse button's click; the playlist sets it to analyse its selection. */
    std::function<void()> onAnalyseClicked;

    /** Called after the batch ends (results written, failures reported). */
    std::function<void()> onBatchFinished;

    void actionListenerCallback (const juce::String& message) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::TextButton& getAnalyseButton() noexcept { return analyseButton; }
    juce::TextButton& getOptionsButton() noexcept { return optionsButton; }
    TextBox& getTextBox() noexcept { return textBox; }
    BackgroundAnalyseTrack* getCurrentJob() noexcept { return job.get(); }

private:
    void startNextFile();
    void fileFinished (bool cancelPressed);
    void finishBatch();

    juce::AudioFormatManager& formatManager;
    juce::TextButton analyseButton { "Analyse" };
    juce::TextButton optionsButton { "Options" };
    juce::Viewport viewport;
    TextBox textBox;
    OptionsComponent& optionsPanel;

    juce::Array<juce::File> batch;
    int batchIndex = 0;
    struct FailedFile
    {
        juce::String path, reason;
    };

    std::vector<FailedFile> failedFiles;
    std::unique_ptr<BackgroundAnalyseTrack> job;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Component)
};
} // namespace Analyse
} // namespace Quorvin
