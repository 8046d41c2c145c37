/*
 * Measures audio files one after another on a worker thread and shows their loudness, RMS and peak
 * values in a panel. The panel queues the files and starts one job per file; a job reads its file
 * block by block into a measurement and reports back on the message thread once its worker has
 * ended. Only then are the results copied into the rows, which are looked up by path, and the next
 * job started. Files that cannot be opened, used or read are collected and reported together when
 * the batch ends. Separately, a change of selection decides whether the text box shows one track's
 * values, totals or a message.
 */
#include "metering/BatchAnalysis.h"

#include "app/Palette.h"
#include "deck/DeckFileIntake.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quorvin
{
namespace
{
// The floor of all RMS and sample peak readings, and also the value given for the right channel of
// a mono file.
constexpr double silenceDb = -100.0;

// Converts an amplitude, not a power: 0.5 gives about -6.02 dB. Zero has no logarithm and returns
// the floor directly; 0.000001 would be -120 dB and is raised to -100.
double toDecibels (double linear) noexcept
{
    return linear > 0.0 ? juce::jmax (silenceDb, 20.0 * std::log10 (linear)) : silenceDb;
}

// The K-weighting's shelf sits near 1.7 kHz and needs a rate well above it; readings at rates
// outside what audio files use would mean nothing, so such files are reported instead.
constexpr double lowestUsableRate = 8000.0;
constexpr double highestUsableRate = 768000.0;

// Both limits are inclusive. A header can carry any number, so this runs before the meters are
// prepared with the rate.
bool isUsableSampleRate (double rate) noexcept
{
    return std::isfinite (rate) && rate >= lowestUsableRate && rate <= highestUsableRate;
}
} // namespace

//==============================================================================
void TrackMeasurement::prepare (double sampleRate, int channels)
{
    // The sums and peaks have two slots, so the count is held to 1 or 2 whatever is passed in.
    numChannels = juce::jlimit (1, 2, channels);
    loudnessMeter.prepareToPlay (sampleRate, numChannels, blockSize, requestRate);
    truePeakMeter.prepare (numChannels, sampleRate, blockSize);
    // With the meters prepared afresh and the totals back at zero, the same instance can measure
    // another track.
    samplesMeasured = 0;
    squareSums[0] = squareSums[1] = 0.0;
    peakMax[0] = peakMax[1] = 0.0f;
}

void TrackMeasurement::process (const juce::AudioBuffer<float>& block, int numSamples) noexcept
{
    // The meters were prepared for blocks of at most blockSize, and the buffer may be shorter
    // still; samples beyond either limit are not measured.
    numSamples = juce::jmin (numSamples, blockSize, block.getNumSamples());

    if (numSamples <= 0)
        return;

    // The meters only read the block; the framework's info record wants a mutable pointer.
    const juce::AudioSourceChannelInfo info (const_cast<juce::AudioBuffer<float>*> (&block), 0, numSamples);
    loudnessMeter.processBlock (info);
    truePeakMeter.process (info);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        // If the block has fewer channels than were prepared for, its last channel stands in for
        // the missing one instead of an index past the end.
        const float* samples = block.getReadPointer (juce::jmin (ch, block.getNumChannels() - 1));
        double sum = 0.0;

        for (int i = 0; i < numSamples; ++i)
            sum += (double) samples[i] * (double) samples[i];

        // The peak is the larger distance from zero on either side: samples from -0.8 to 0.5 give
        // 0.8. Because peakMax starts at 0, a block lying wholly on one side of zero cannot lower
        // it.
        const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numSamples);
        squareSums[ch] += sum;
        peakMax[ch] = juce::jmax (peakMax[ch], -range.getStart(), range.getEnd());
    }

    samplesMeasured += numSamples;
}

// Call once after the last block and before writeResultsTo, so that the true peak still held back
// in the meter is part of the result.
void TrackMeasurement::finish() noexcept
{
    truePeakMeter.flush();
}

void TrackMeasurement::writeResultsTo (TrackInfo& row) const
{
    // The sums run over the whole track and are divided only here. A track without samples yields
    // 0, which then reads as -100 dB instead of a division by zero.
    const auto meanSquare = [this] (double sum) { return samplesMeasured > 0 ? sum / (double) samplesMeasured : 0.0; };
    const bool stereo = numChannels > 1;

    row.numChannels = numChannels;
    row.lufs = loudnessMeter.getIntegratedLoudness();
    row.truePeakMax = truePeakMeter.maxLevelDb;
    row.rmsLeft = toDecibels (std::sqrt (meanSquare (squareSums[0])));
    row.rmsRight = stereo ? toDecibels (std::sqrt (meanSquare (squareSums[1]))) : silenceDb;
    // Averages the power of both channels, not their decibels. With mean squares of 0.25 on the
    // left and 0 on the right, the result is the root of 0.125, about -9.03 dB, while the left
    // alone reads -6.02 dB. A mono track repeats its left value.
    row.rmsStereo = stereo ? toDecibels (std::sqrt (meanSquare (squareSums[0] + squareSums[1]) / 2.0)) : row.rmsLeft;
    row.peakLeft = toDecibels ((double) peakMax[0]);
    row.peakRight = stereo ? toDecibels ((double) peakMax[1]) : silenceDb;
}

//==============================================================================
BackgroundAnalyseTrack::BackgroundAnalyseTrack (juce::AudioFormatManager& formatManager, const juce::File& file,
                                                const juce::String& title, juce::Component* centreAround)
    : juce::ThreadWithProgressWindow (title, true, true, 10000, "Cancel", centreAround),
      filePath (file.getFullPathName())
{
    // Opening a FIFO or a device would wait for a writer.
    if (DeckFileIntake::isRegularFile (file))
        reader.reset (formatManager.createReaderFor (file));

    // The base class has already added the "Cancel" button. Setting onClick below replaces the
    // window's own click handling for both buttons, which would otherwise close it at once.
    auto* window = getAlertWindow();
    window->addButton ("Cancel All", 2);

    // The window stays open until the worker has ended, which ends the batch.
    for (auto* child : window->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            // A cancel that lands while the worker is ending still skips the file.
            if (button->getButtonText() == "Cancel All")
                button->onClick = [this] { pressCancelAll(); };
            else if (button->getButtonText() == "Cancel")
                button->onClick = [this] { pressCancel(); };
        }
}

BackgroundAnalyseTrack::~BackgroundAnalyseTrack()
{
    cancelPendingUpdate();

    // The worker uses the reader and the meters, which go before the base would stop it.
    stopThread (10000);
}

// Leaves the window's modal state, which the base class's timer takes for a cancel. The flag is
// set first, so the press still counts if the worker's own notice arrives before that timer.
void BackgroundAnalyseTrack::pressCancel()
{
    cancelOne = true;
    signalThreadShouldExit();
    getAlertWindow()->exitModalState (1);
}

// The modal state is left alone here: the worker stops at its next block, and the normal end of
// the job then carries this flag to the batch.
void BackgroundAnalyseTrack::pressCancelAll()
{
    cancelAll = true;
    signalThreadShouldExit();
}

// Runs on the worker thread. The outcome, finish time and measurement are written without a lock
// because they are read for the results only after the thread has been stopped.
void BackgroundAnalyseTrack::run()
{
    outcome = reader == nullptr ? Outcome::notOpened
                                : measureReader (*reader, measurement, [this] { return threadShouldExit(); }, workerProgress);

    if (outcome != Outcome::notOpened)
        finishTime = juce::Time::getCurrentTime().toString (true, true, true, true);

    // The next file need not wait for the window's timer to notice that this one is done.
    triggerAsyncUpdate();
}

// Knows nothing of threads or windows: stopping is asked through a callback and progress goes to
// an atomic. The format is checked before anything is allocated or prepared, and every early
// return leaves a measurement that must not be used.
BackgroundAnalyseTrack::Outcome BackgroundAnalyseTrack::measureReader (juce::AudioFormatReader& reader,
                                                                       TrackMeasurement& measurement,
                                                                       const std::function<bool()>& shouldStop,
                                                                       std::atomic<double>& progress)
{
    const auto length = reader.lengthInSamples;
    const int numChannels = (int) reader.numChannels;

    if (numChannels > 2)
        return Outcome::tooManyChannels;

    // A length of exactly 0 passes: the loop below does not run, and the track counts as measured
    // with its RMS and peaks at the silence floor.
    if (numChannels < 1 || length < 0 || ! isUsableSampleRate (reader.sampleRate))
        return Outcome::unusableFormat;

    juce::AudioBuffer<float> buffer (numChannels, TrackMeasurement::blockSize);
    buffer.clear();
    measurement.prepare (reader.sampleRate, numChannels);

    for (juce::int64 position = 0; position < length; position += TrackMeasurement::blockSize)
    {
        // Asked once per block, so a cancel takes effect after at most one more block has been
        // read and measured.
        if (shouldStop())
            return Outcome::stopped;

        // The last block is usually short: a track of two and a half blocks gives two full reads
        // and one of half a block. Only these count samples are measured, so what an earlier read
        // left in the rest of the buffer does not matter.
        const int count = (int) std::min<juce::int64> (TrackMeasurement::blockSize, length - position);

        if (! reader.read (buffer.getArrayOfWritePointers(), numChannels, position, count))
            return Outcome::readFailed;

        measurement.process (buffer, count);
        // Stores where the block began, so the value stays below 1: a track of ten full blocks
        // ends at 0.9.
        progress.store ((double) position / (double) length);
    }

    measurement.finish();
    return Outcome::measured;
}

// Leaves the row untouched unless the file was measured to its end, so a stopped or failed job
// never overwrites earlier values.
void BackgroundAnalyseTrack::copyResultsTo (TrackInfo& row) const
{
    if (outcome != Outcome::measured)
        return;

    row.analysisTime = finishTime;
    measurement.writeResultsTo (row);
}

// The text is also the key by which finishBatch groups the files, so equal failures must give
// equal text. The sample rate is part of it, so files with different unusable rates end up in
// separate paragraphs.
juce::String BackgroundAnalyseTrack::describeFailure() const
{
    switch (outcome)
    {
        case Outcome::notOpened:
            return "Could not be opened as audio (gone, or no longer readable)";

        case Outcome::unusableFormat:
            // One outcome covers both a bad rate and a bad header, so the rate is tested again to
            // tell them apart.
            if (reader != nullptr && ! isUsableSampleRate (reader->sampleRate))
                return "The sample rate of " + juce::String (reader->sampleRate) + " Hz is outside the "
                       + juce::String (lowestUsableRate) + " to " + juce::String (highestUsableRate) + " Hz that can be measured";

            return "The file's header gives no channels or no length";

        case Outcome::readFailed:
            return "Could not be read to its end";

        case Outcome::measured:
        // These never reach the failure list: a stopped file is skipped silently, and one with too
        // many channels gets its own warning.
        case Outcome::stopped:
        case Outcome::tooManyChannels:
            break;
    }

    return {};
}

void BackgroundAnalyseTrack::threadComplete (bool userPressedCancel)
{
    // Reached from the window's timer, or from the worker's own notice, whichever comes first.
    if (std::exchange (completed, true))
        return;

    // Must stay the last statement: the handler the panel installs takes ownership of this job and
    // destroys it before returning.
    if (onFinished)
        onFinished (userPressedCancel);
}

void BackgroundAnalyseTrack::handleAsyncUpdate()
{
    // The timer may have completed the job while this notice was still queued; then nothing is
    // left to do.
    if (completed)
        return;

    // The worker has left run(); this only waits for its thread to end.
    stopThread (10000);
    auto* window = getAlertWindow();
    // The window is closed before completion is reported, since this object no longer exists after
    // the next call but one. False is passed because the worker ended by itself; a button pressed
    // at the last moment is read from the job's flags.
    window->exitModalState (1);
    window->setVisible (false);
    threadComplete (false);
}

//==============================================================================
namespace Analyse
{
// A replaceable function, so that warnings can be presented in another way. The default returns at
// once, so the batch goes on while the warning is still open.
std::function<void (const juce::String&, const juce::String&)> warningPresenter =
    [] (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, "OK");
};

namespace
{
constexpr int buttonWidth = 75;
constexpr int buttonHeight = 25;
constexpr int titleRows = 2;
} // namespace

// Keeps only a pointer to the options, which must outlive this box; they are read anew at each
// layout and paint.
TextBox::TextBox (const OptionsComponent& optionsPanel) : options (&optionsPanel)
{
}

int TextBox::countEnabledOptions() const
{
    int count = 0;

    for (const auto& option : options->getColumnOptions())
        count += option.enabled ? 1 : 0;

    return count;
}

// Takes a copy, so the box does not depend on the row staying alive; later changes to the row show
// only when it is set again.
void TextBox::setTrackInfo (const TrackInfo& row)
{
    trackInfo = row;
    showingMessage = false;
    takeHeight();
    repaint();
}

void TextBox::setMessage (const juce::String& text)
{
    message = text;
    showingMessage = true;
    takeHeight();
    repaint();
}

// The panel passes the height of its visible area here, so that a message is centred in view
// instead of within the height of the value list.
void TextBox::setMessageHeight (int height)
{
    messageHeight = juce::jmax (0, height);
    takeHeight();
}

// Uses the contentHeight found by the last layout. If the size changes, resized() runs and
// corrects a height that has become outdated.
void TextBox::takeHeight()
{
    setSize (getWidth(), showingMessage ? messageHeight : contentHeight);
}

// "-0.0" becomes " 0.0" and "3.1" becomes " 3.1", while "-12.3" stays as it is. Text without a
// number reads as 0 and so gets the blank too.
juce::String TextBox::getValueText (const TrackInfo& row, int columnId)
{
    auto text = row.getColumnText (columnId);

    // Minus zero shows as zero; values of zero or more get a blank so signs line up.
    if (text.startsWithChar ('-') && text.getDoubleValue() == 0.0)
        text = text.substring (1);

    if (text.getDoubleValue() >= 0.0)
        text = " " + text;

    return text;
}

void TextBox::resized()
{
    // One row more than there are values leaves an empty line at the bottom: three values make
    // four rows, six with the title's two.
    rowCount = 1 + countEnabledOptions();
    columnWidth = getWidth() / columnCount;
    titleArea = { 0, 0, getWidth(), titleRows * rowHeight };
    contentHeight = (rowCount + titleRows) * rowHeight;

    // Calls back into this method once; the second pass finds the height equal and stops. While a
    // message shows, its own height is kept and contentHeight is only noted for later.
    if (! showingMessage && getHeight() != contentHeight)
        setSize (getWidth(), contentHeight);

    repaint();
}

juce::Rectangle<int> TextBox::getNameArea (int line) const
{
    return { 0, titleArea.getBottom() + rowHeight * line, columnWidth - 10, rowHeight };
}

// Together with the name area this leaves a gap of 20 pixels around the column edge: for a column
// width of 100, names end at 90 and values run from 110 to 200.
juce::Rectangle<int> TextBox::getValueArea (int line) const
{
    return { columnWidth + 10, titleArea.getBottom() + rowHeight * line, columnWidth - 10, rowHeight };
}

namespace
{
constexpr float fullTextHeight = (float) TextBox::rowHeight * 0.75f;
constexpr float smallestTextHeight = 10.0f;   // smaller would not be read anyway
} // namespace

// Finds the largest share of its cell that any name or value takes in this font; above 1 something
// would be cut. Cells without width are passed over to avoid dividing by zero, and with no values
// enabled the result is 0, which counts as fitting.
float TextBox::widestTextRatio (const juce::Font& font) const
{
    float ratio = 0.0f;
    int line = 0;

    const auto fit = [&] (const juce::String& text, juce::Rectangle<int> area)
    {
        if (area.getWidth() > 0)
            ratio = juce::jmax (ratio, font.getStringWidthFloat (text) / (float) area.getWidth());
    };

    for (const auto& option : options->getColumnOptions())
    {
        if (! option.enabled)
            continue;

        fit (option.name + ":", getNameArea (line));
        fit (getValueText (trackInfo, option.columnId), getValueArea (line));
        ++line;
    }

    return ratio;
}

juce::Font TextBox::getTextFont() const
{
    // Names and values are shown whole: in a narrow panel the text gets smaller instead of cut.
    const auto ratio = widestTextRatio (juce::Font (fullTextHeight));

    if (ratio <= 1.0f)
        return juce::Font (fullTextHeight);

    // Glyph widths do not follow the height exactly, so the estimate is checked on the way down.
    auto height = juce::jmax (smallestTextHeight, std::floor (2.0f * fullTextHeight / ratio) / 2.0f);

    // The start is the full height divided by the ratio, rounded down to a half: 15 at a ratio of
    // 1.3 gives 11.53, so 11.5. The loop ends at the smallest height even if the text is still too
    // wide, and drawText then shortens it with an ellipsis.
    while (height > smallestTextHeight && widestTextRatio (juce::Font (height)) > 1.0f)
        height -= 0.5f;

    return juce::Font (height);
}

juce::Font TextBox::getTitleFont() const
{
    return titleFontNoSmallerThan (getTextFont().getHeight());
}

// The caller passes in the height of the lines, so that paint need not measure them a second time.
// If the lines are already at full height, the title is not shrunk at all.
juce::Font TextBox::titleFontNoSmallerThan (float smallest) const
{
    // A short title such as the totals' is shown whole like the lines below; it gets no smaller
    // than they are, so a long file name is cut with an ellipsis instead of shrunk out of sight.
    const auto fits = [this] (float height)
    {
        return juce::Font (height).getStringWidthFloat (trackInfo.name) <= (float) titleArea.getWidth();
    };

    auto height = fullTextHeight;

    while (height > smallest && ! fits (height))
        height = juce::jmax (smallest, height - 0.5f);

    return juce::Font (height);
}

// Follows only the parent's width; the height is left to the layout that the new width sets off.
void TextBox::parentSizeChanged()
{
    if (getParentWidth() != getWidth())
        setSize (getParentWidth(), getHeight());
}

void TextBox::paint (juce::Graphics& g)
{
    g.setColour (Palette::analysisTextColour);
    g.setFont (fullTextHeight);

    if (showingMessage)
    {
        g.drawFittedText (message, getLocalBounds(), juce::Justification::centred, 4);
        return;
    }

    // Measured once a paint: the title's size depends on the lines' size.
    const auto textFont = getTextFont();
    g.setFont (titleFontNoSmallerThan (textFont.getHeight()));
    g.drawText (trackInfo.name, titleArea, juce::Justification::centred, true);
    g.setFont (textFont);
    // Counts the lines drawn, not the options, so a disabled option leaves no gap.
    int row = 0;

    for (const auto& option : options->getColumnOptions())
    {
        if (! option.enabled)
            continue;

        g.drawText (option.name + ":", getNameArea (row), juce::Justification::centredRight, true);
        g.drawText (getValueText (trackInfo, option.columnId), getValueArea (row), juce::Justification::centredLeft, true);
        ++row;
    }
}

//==============================================================================
const juce::String Component::notAllAnalysedMessage { "Not all tracks in selection analysed" };
const juce::String Component::noTrackSelectedMessage { "No Track selected" };

// The format manager and the options panel are kept by reference and must outlive this component.
Component::Component (juce::AudioFormatManager& deckFormatManager, OptionsComponent& deckOptionsPanel)
    : formatManager (deckFormatManager), textBox (deckOptionsPanel), optionsPanel (deckOptionsPanel)
{
    // Stays off until a selection holds a track not yet analysed.
    analyseButton.setEnabled (false);
    analyseButton.onClick = [this] { if (onAnalyseClicked) onAnalyseClicked(); };
    optionsButton.onClick = [this]
    {
        optionsPanel.show (true);
        optionsPanel.toFront (false);
    };

    addAndMakeVisible (analyseButton);
    addAndMakeVisible (optionsButton);
    // False leaves ownership here: the text box is a member, and the viewport must not delete it.
    viewport.setViewedComponent (&textBox, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);
}

Component::~Component()
{
    // Stops and joins the worker before the rows' owner goes.
    job.reset();
}

// A call during a running batch is ignored. If nothing needs measuring, it returns without calling
// onBatchFinished.
void Component::analyseTracks (const juce::Array<TrackInfo*>& rows)
{
    if (isAnalysing())
        return;

    batch.clear();
    failedFiles.clear();

    // One job per file: a file listed twice is measured once and its rows all get the results.
    juce::StringArray paths;

    for (const auto* row : rows)
    {
        // Rows for A, A, B and an already analysed C make a batch of A and B. The files are
        // copied, so the batch does not hold on to the rows while it runs.
        if (row != nullptr && ! row->analysed && ! paths.contains (row->file.getFullPathName()))
        {
            paths.add (row->file.getFullPathName());
            batch.add (row->file);
        }
    }

    if (batch.isEmpty())
        return;

    batchIndex = 0;
    startNextFile();
}

void Component::startNextFile()
{
    if (batchIndex >= batch.size())
    {
        finishBatch();
        return;
    }

    analyseButton.setEnabled (false);
    const auto& file = batch.getReference (batchIndex);
    const auto title = "Analysing: " + file.getFileName() + "\r\n\r\n" + juce::String (batchIndex + 1) + " of "
                     + juce::String (batch.size());

    job = std::make_unique<BackgroundAnalyseTrack> (formatManager, file, title, getTopLevelComponent());
    // Set before the launch so that no completion can be missed. launchThread returns at once, so
    // going from file to file does not nest calls.
    job->onFinished = [this] (bool cancelPressed) { fileFinished (cancelPressed); };
    job->launchThread();
}

void Component::fileFinished (bool cancelPressed)
{
    // Runs inside the job's own timer or update callback, which touches nothing after it returns.
    const std::unique_ptr<BackgroundAnalyseTrack> finished (std::move (job));
    // Ownership has moved to the local pointer, so the job whose callback this is stays alive
    // until the end of this method, even when startNextFile puts a new one in its place.
    ++batchIndex;
    cancelPressed = cancelPressed || finished->wasCancelPressed();

    if (! cancelPressed && finished->wasCancelAllPressed())
    {
        finishBatch();
        return;
    }

    // A plain cancel skips just this file: its results are dropped even if it was measured in the
    // meantime, and the batch goes on.
    if (! cancelPressed)
    {
        switch (finished->getOutcome())
        {
            case BackgroundAnalyseTrack::Outcome::measured:
                // The rows are looked up now rather than remembered from the start, so rows added
                // or removed during the measurement are handled as they stand.
                if (findRowsForPath)
                {
                    for (auto* row : findRowsForPath (finished->getFilePath()))
                    {
                        finished->copyResultsTo (*row);
                        row->analysed = true;
                    }
                }

                if (auto* parent = getParentComponent())
                    parent->repaint();
                break;

            case BackgroundAnalyseTrack::Outcome::tooManyChannels:
                warningPresenter ("Warning", "Too many channels in audio file, audio files must be mono or stereo.");
                break;

            case BackgroundAnalyseTrack::Outcome::stopped:
                break;

            case BackgroundAnalyseTrack::Outcome::notOpened:
            case BackgroundAnalyseTrack::Outcome::unusableFormat:
            case BackgroundAnalyseTrack::Outcome::readFailed:
                failedFiles.push_back ({ finished->getFilePath(), finished->describeFailure() });
                break;
        }
    }

    startNextFile();
}

void Component::finishBatch()
{
    job.reset();
    batch.clear();

    // Also reached after "Cancel All", so failures met before it are still reported.
    if (! failedFiles.empty())
    {
        const int count = (int) failedFiles.size();
        FileListReport report;
        report.title = "Error analysing files";
        report.message = juce::String (count) + (count > 1 ? " files" : " file") + " could not be analysed."
                       + "\n\nShow a list of these files?";
        report.listTitle = "Files Not Analysed";
        report.listText = "These files have no analysis values. \n\n";

        // One paragraph per reason, in the order the reasons first came up.
        juce::StringArray reasons;

        // If A and C fail for one reason and B for another, in the order A, B, C, the list shows A
        // and C together first, then B.
        for (const auto& failed : failedFiles)
            reasons.addIfNotAlreadyThere (failed.reason);

        for (const auto& reason : reasons)
        {
            report.listText << reason << ":\r\n";

            for (const auto& failed : failedFiles)
                if (failed.reason == reason)
                    report.listText << failed.path << "\r\n";

            report.listText << "\r\n";
        }

        failedFiles.clear();
        fileListReportPresenter (report, *this);
    }

    // Comes last, when the batch and the failure list are already empty, so the handler finds this
    // component ready for new work.
    if (onBatchFinished)
        onBatchFinished();
}

// Unlike in analyseTracks, null rows are not allowed here. An empty selection passes the test as
// analysed and is told apart further down.
void Component::selectionChanged (const juce::Array<TrackInfo*>& rows)
{
    bool allAnalysed = true;

    for (const auto* row : rows)
        allAnalysed = allAnalysed && row->analysed;

    if (! allAnalysed)
    {
        textBox.setMessage (notAllAnalysedMessage);
        // During a batch the button stays off even if the selection holds tracks not yet analysed.
        analyseButton.setEnabled (! isAnalysing());
        return;
    }

    analyseButton.setEnabled (false);

    if (rows.isEmpty())
        textBox.setMessage (noTrackSelectedMessage);
    else if (rows.size() == 1)
        textBox.setTrackInfo (*rows.getFirst());
    else
        textBox.setTrackInfo (makeSelectionTotals (rows));
}

// RMS values are averaged as decibels, so -10 and -20 give -15, while the peaks take the highest
// of all rows. Loudness is averaged only over rows that have one: -14, -20 and a row without a
// value give -17.
TrackInfo Component::makeSelectionTotals (const juce::Array<TrackInfo*>& rows)
{
    TrackInfo totals;
    const double n = (double) rows.size();
    double lufsSum = 0.0;
    int lufsCount = 0;
    bool first = true;

    for (const auto* row : rows)
    {
        // A file too short for a loudness value has none to average.
        if (row->lufs > Ebu128LoudnessMeter::noValue)
        {
            lufsSum += (double) row->lufs;
            ++lufsCount;
        }

        totals.rmsStereo += row->rmsStereo / n;
        totals.rmsLeft += row->rmsLeft / n;
        totals.rmsRight += row->rmsRight / n;
        // The first row sets the start value, because levels are mostly negative and a maximum
        // starting from 0 would stay at 0.
        totals.truePeakMax = first ? row->truePeakMax : juce::jmax (totals.truePeakMax, row->truePeakMax);
        totals.peakLeft = first ? row->peakLeft : juce::jmax (totals.peakLeft, row->peakLeft);
        totals.peakRight = first ? row->peakRight : juce::jmax (totals.peakRight, row->peakRight);
        first = false;
    }

    totals.lufs = lufsCount > 0 ? (float) (lufsSum / lufsCount) : Ebu128LoudnessMeter::noValue;
    // In the totals this field carries the number of selected rows, not a channel count.
    totals.numChannels = rows.size();
    totals.name = "Totals for selection";
    return totals;
}

void Component::actionListenerCallback (const juce::String& message)
{
    // Called directly because the box's size has not changed, so setSize alone would not lead to a
    // new layout for the changed number of lines.
    if (message == OptionsComponent::optionsChangedMessage)
        textBox.resized();
}

void Component::resized()
{
    // Centres two buttons with 10 pixels between them: at a width of 300, x is 70, the buttons
    // cover 70 to 145 and 155 to 230, and 70 remain on the right.
    const int x = (getWidth() - 2 * buttonWidth) / 2 - 5;
    analyseButton.setBounds (x, 25, buttonWidth, buttonHeight);
    optionsButton.setBounds (x + 85, 25, buttonWidth, buttonHeight);
    viewport.setBounds (20, 70, juce::jmax (0, getWidth() - 40), juce::jmax (0, getHeight() - 90));

    // Needs the viewport's new bounds, so it follows setBounds. The width goes first and the
    // message height after it, since both can change the box's size.
    textBox.setSize (viewport.getMaximumVisibleWidth(), textBox.getHeight());
    textBox.setMessageHeight (viewport.getHeight());
}

void Component::paint (juce::Graphics& g)
{
    // The rounded background is painted here, behind the viewport, so it stays in place while the
    // text scrolls over it.
    const auto area = viewport.getBounds().toFloat();
    g.setColour (Palette::analysisBackgroundColour);
    g.fillRoundedRectangle (area, 7.0f);
    g.setColour (Palette::analysisOutlineColour);
    g.drawRoundedRectangle (area, 7.0f, 1.0f);
}
} // namespace Analyse
} // namespace Quorvin
