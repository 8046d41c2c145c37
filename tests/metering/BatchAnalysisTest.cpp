#include "app/MainAudioAppComponent.h"
#include "deck/DeckAudioFormats.h"
#include "deck/DeckFileIntake.h"
#include "deck/PlaylistComponent.h"
#include "deck/PlaylistTestFixture.h"
#include "metering/AnalysisOptions.h"
#include "metering/BatchAnalysis.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#if QUORVIN_HAVE_EBUR128
 #include <ebur128.h>
#endif

using namespace Quorvin;

namespace
{
// Runs a tool directly (no shell); returns its output (sox prints its statistics on stderr).
juce::String runTool (const juce::StringArray& arguments)
{
    juce::ChildProcess process;

    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};

    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (30000);
    return process.getExitCode() == 0 ? output : juce::String();
}

bool haveSox()
{
    return juce::File ("/usr/bin/sox").existsAsFile();
}

// Makes a file with sox; the arguments follow the output name.
juce::File makeWithSox (const juce::File& folder, const juce::String& name, const juce::StringArray& options,
                        const juce::StringArray& effects)
{
    const auto file = folder.getChildFile (name);
    juce::StringArray arguments { "/usr/bin/sox", "-R", "-n" };  // -R: the same noise every run
    arguments.addArray (options);
    arguments.add (file.getFullPathName());
    arguments.addArray (effects);
    runTool (arguments);
    return file;
}

// sox `stats`: a line's values, the overall column first (a mono file has only that column).
std::map<juce::String, juce::Array<double>> soxStats (const juce::File& file)
{
    std::map<juce::String, juce::Array<double>> stats;
    const auto output = runTool ({ "/usr/bin/sox", file.getFullPathName(), "-n", "stats" });

    for (const auto& line : juce::StringArray::fromLines (output))
    {
        for (const auto* key : { "Pk lev dB", "RMS lev dB" })
        {
            if (line.startsWith (key))
            {
                auto values = juce::StringArray::fromTokens (line.fromFirstOccurrenceOf (key, false, false), true);
                values.removeEmptyStrings();

                for (const auto& v : values)
                    stats[key].add (v.getDoubleValue());
            }
        }
    }

    return stats;
}

// The per-channel value of a sox line; column 0 is overall in a stereo file.
double soxChannel (const juce::Array<double>& line, int channel, int numChannels)
{
    return numChannels == 1 ? line[0] : line[channel + 1];
}

// The deck's formats, owned by the caller (a static one would outlive the framework's leak checks).
struct BasicFormats : juce::AudioFormatManager
{
    BasicFormats() { registerDeckAudioFormats (*this); }
};

// Runs the worker's measurement on this thread, without the window, and returns the row it fills.
TrackInfo analyseHere (const juce::File& file, BackgroundAnalyseTrack::Outcome* outcome = nullptr)
{
    BasicFormats formats;
    BackgroundAnalyseTrack job (formats, file, "test");
    job.run();
    TrackInfo row;
    job.copyResultsTo (row);

    if (outcome != nullptr)
        *outcome = job.getOutcome();

    return row;
}

#if QUORVIN_HAVE_EBUR128
struct Peer
{
    double integrated = 0.0;
    double truePeakDb = -100.0;
};

// Debian's libebur128 over the file's samples as JUCE reads them.
Peer measureWithLibebur128 (const juce::File& file)
{
    BasicFormats formats;
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    const int channels = (int) reader->numChannels;
    const int length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> buffer (channels, length);
    reader->read (&buffer, 0, length, 0, true, true);

    std::vector<float> interleaved ((size_t) (channels * length));

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < channels; ++ch)
            interleaved[(size_t) (i * channels + ch)] = buffer.getSample (ch, i);

    auto* state = ebur128_init ((unsigned) channels, (unsigned long) reader->sampleRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float (state, interleaved.data(), (size_t) length);
    Peer peer;
    ebur128_loudness_global (state, &peer.integrated);

    // Its interpolator holds the last samples back too; silence after the file lets them out, so
    // an abrupt end is measured as what follows the file: nothing.
    const std::vector<float> silence ((size_t) (channels * 256), 0.0f);
    ebur128_add_frames_float (state, silence.data(), 256);
    double peak = 0.0;

    for (int ch = 0; ch < channels; ++ch)
    {
        double channelPeak = 0.0;
        ebur128_true_peak (state, (unsigned) ch, &channelPeak);
        peak = std::max (peak, channelPeak);
    }

    peer.truePeakDb = peak > 0.0 ? std::max (-100.0, 20.0 * std::log10 (peak)) : -100.0;
    ebur128_destroy (&state);
    return peer;
}
#endif

//==============================================================================
// Captures the analysis reports instead of showing them.
struct CapturedReports
{
    CapturedReports()
    {
        fileListReportPresenter = [this] (const FileListReport& report, juce::Component&) { reports.push_back (report); };
        Analyse::warningPresenter = [this] (const juce::String& title, const juce::String& message)
        {
            warnings.add (title + ": " + message);
        };
    }

    ~CapturedReports()
    {
        fileListReportPresenter = showFileListReport;
        Analyse::warningPresenter = [] (const juce::String& title, const juce::String& message)
        {
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, "OK");
        };
    }

    std::vector<FileListReport> reports;
    juce::StringArray warnings;
};

// A shown playlist with its analysis panel, as a deck lays it out.
struct AnalysisFixture
{
    AnalysisFixture()
    {
        playlist.setSize (1000, 500);
        playlist.setAnalysisPanelVisible (true);
        playlist.addToDesktop (0);
        playlist.setVisible (true);
    }

    ~AnalysisFixture() { playlist.removeFromDesktop(); }

    Analyse::Component& panel() { return playlist.getAnalysisPanel(); }

    // Clicks Analyse and runs the batch, noting each progress window's title. Each job is noted as
    // soon as the end of the one before starts it: a loaded machine may otherwise run a whole
    // short job inside one pass of the message loop, between two looks at the panel.
    juce::StringArray analyse (const std::function<void (BackgroundAnalyseTrack&)>& onNewJob = {})
    {
        juce::StringArray titles;
        BackgroundAnalyseTrack* seen = nullptr;
        std::function<void()> noteJob = [&]
        {
            auto* job = panel().getCurrentJob();

            if (job == nullptr || job == seen)
                return;

            seen = job;
            titles.add (job->getAlertWindow()->getName());

            if (onNewJob)
                onNewJob (*job);

            job->onFinished = [panelsOwn = job->onFinished, note = &noteJob] (bool cancelPressed)
            {
                // The job, and this function with it, may be gone once the panel's call returns.
                const auto proceed = panelsOwn;
                auto* const noteNext = note;
                proceed (cancelPressed);
                (*noteNext)();
            };
        };

        panel().getAnalyseButton().onClick();
        noteJob();
        QuorvinTest::pumpUntil ([this] { return ! panel().isAnalysing(); }, 60000);
        return titles;
    }

    CapturedReports captured;
    PlaylistComponent playlist;
};
} // namespace

//==============================================================================
// Every value of a row against sox's statistics and libebur128 on sox-made files. The RMS is over
// every sample of the file and the peaks are magnitudes, as sox measures them.
TEST (BatchAnalysis, FileLevelsAgreeWithSoxAndLibebur128)
{
    if (! haveSox())
        GTEST_SKIP() << "needs sox";

    QuorvinTest::TemporaryFolder folder;

    struct Case
    {
        const char* name;
        juce::StringArray options;
        juce::StringArray effects;
        double loudnessTolerance = 0.02;
        double truePeakTolerance = 0.1;
    };

    // libebur128 keeps its filters' 48 kHz numerators at every rate while ours re-derive the 48 kHz
    // prototype, so away from 48 kHz the two differ a little (most for energy near Nyquist); the
    // square wave at 22.05 kHz has its harmonics up there, for loudness and for true peak alike.
    // Noise peaks fall between samples anywhere, where the two interpolators differ most.
    const Case cases[] = {
        { "sine48.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "5", "sine", "997", "vol", "0.5" } },
        { "pink44mono.wav", { "-r", "44100", "-c", "1", "-b", "16" }, { "synth", "3", "pinknoise", "vol", "0.3" }, 0.02, 0.15 },
        { "mixed96.wav", { "-r", "96000", "-c", "2", "-b", "24" }, { "synth", "2", "sine", "440", "brownnoise", "vol", "0.4" }, 0.03 },
        // Half tone, half silence: a mean of block RMS values would read 3 dB low here.
        { "halfsilent.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "1", "sine", "1000", "pad", "0", "1" } },
        // 1000 samples: two blocks, the last one short.
        { "short1000.wav", { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "1000s", "sine", "1000", "vol", "0.7" } },
        { "tone22.wav", { "-r", "22050", "-c", "2", "-b", "16" }, { "synth", "4", "square", "300", "vol", "0.25" }, 0.06, 0.15 },
    };

    for (const auto& c : cases)
    {
        const auto file = makeWithSox (folder.get(), c.name, c.options, c.effects);
        ASSERT_TRUE (file.existsAsFile()) << c.name;
        BackgroundAnalyseTrack::Outcome outcome {};
        const auto row = analyseHere (file, &outcome);
        ASSERT_EQ (outcome, BackgroundAnalyseTrack::Outcome::measured) << c.name;

        const auto stats = soxStats (file);
        const int channels = row.numChannels;
        const auto& peaks = stats.at ("Pk lev dB");
        const auto& rms = stats.at ("RMS lev dB");

        EXPECT_NEAR (row.peakLeft, soxChannel (peaks, 0, channels), 0.006) << c.name;
        EXPECT_NEAR (row.rmsLeft, soxChannel (rms, 0, channels), 0.006) << c.name;
        EXPECT_NEAR (row.rmsStereo, rms[0], 0.006) << c.name;

        if (channels == 2)
        {
            EXPECT_NEAR (row.peakRight, soxChannel (peaks, 1, channels), 0.006) << c.name;
            EXPECT_NEAR (row.rmsRight, soxChannel (rms, 1, channels), 0.006) << c.name;
        }
        else
        {
            EXPECT_EQ (row.rmsRight, -100.0) << c.name;
            EXPECT_EQ (row.peakRight, -100.0) << c.name;
            EXPECT_EQ (row.rmsStereo, row.rmsLeft) << c.name;
        }

        EXPECT_FALSE (row.analysisTime.isEmpty()) << c.name;

#if QUORVIN_HAVE_EBUR128
        const auto peer = measureWithLibebur128 (file);

        if (std::isfinite (peer.integrated))
            EXPECT_NEAR (row.lufs, peer.integrated, c.loudnessTolerance) << c.name;
        else
            EXPECT_EQ (row.lufs, Ebu128LoudnessMeter::noValue) << c.name << ": no 400 ms block, no loudness";

        // The two true-peak estimators interpolate with different filters.
        EXPECT_NEAR (row.truePeakMax, peer.truePeakDb, c.truePeakTolerance) << c.name;
#endif
    }
}

// A file under 400 ms has no gating block: no loudness, never one made of padding.
TEST (BatchAnalysis, ShortFileHasNoLoudnessEvenWhenPaddedBlocksWouldReach400ms)
{
    QuorvinTest::TemporaryFolder folder;

    // 19000 samples at 48 kHz: 396 ms, yet 38 blocks of 512 would make 405 ms.
    for (const int length : { 0, 1000, 19000 })
    {
        const auto file = folder.get().getChildFile ("short" + juce::String (length) + ".wav");
        std::vector<float> tone ((size_t) length);

        for (int i = 0; i < length; ++i)
            tone[(size_t) i] = 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * (float) i / 48000.0f);

        ASSERT_TRUE (QuorvinTest::writeWav (file, { tone, tone }, 48000.0));
        BackgroundAnalyseTrack::Outcome outcome {};
        const auto row = analyseHere (file, &outcome);
        EXPECT_EQ (outcome, BackgroundAnalyseTrack::Outcome::measured) << length;
        EXPECT_EQ (row.lufs, Ebu128LoudnessMeter::noValue) << length;

        if (length == 0)
        {
            EXPECT_EQ (row.rmsStereo, -100.0);
            EXPECT_EQ (row.peakLeft, -100.0);
            EXPECT_EQ (row.truePeakMax, -100.0f);
            EXPECT_FALSE (row.analysisTime.isEmpty());
        }
    }
}

// Sample peaks are magnitudes: a file that never goes above zero still has its peak.
TEST (BatchAnalysis, NegativeOnlySamplesKeepTheirPeak)
{
    QuorvinTest::TemporaryFolder folder;
    const auto file = folder.get().getChildFile ("negative.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (file, { std::vector<float> (4800, -0.5f), std::vector<float> (4800, 0.0f) }, 48000.0));

    const auto row = analyseHere (file);
    EXPECT_NEAR (row.peakLeft, -6.0206, 0.001);
    EXPECT_NEAR (row.rmsLeft, -6.0206, 0.001);
    EXPECT_EQ (row.peakRight, -100.0);
    EXPECT_EQ (row.rmsRight, -100.0);
    EXPECT_NEAR (row.rmsStereo, -6.0206 - 3.0103, 0.001);
}

// NaN and infinities in a float file measure as the zeros they read as, and spoil nothing after them.
TEST (BatchAnalysis, NonFiniteSamplesMeasureAsZeros)
{
    QuorvinTest::TemporaryFolder folder;
    std::vector<std::vector<float>> zeros (2, std::vector<float> (48000));

    for (int i = 0; i < 48000; ++i)
        zeros[0][(size_t) i] = zeros[1][(size_t) i] = 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 997.0f * (float) i / 48000.0f);

    auto poisoned = zeros;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::pair<int, float> spots[] = { { 1000, nan }, { 20000, inf }, { 30000, -inf } };

    for (const auto& [index, value] : spots)
    {
        zeros[0][(size_t) index] = zeros[1][(size_t) index] = 0.0f;
        poisoned[0][(size_t) index] = value;
        poisoned[1][(size_t) index] = value;
    }

    const auto zeroFile = folder.get().getChildFile ("zeros.wav");
    const auto poisonedFile = folder.get().getChildFile ("poisoned.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (zeroFile, zeros, 48000.0, 32));
    ASSERT_TRUE (QuorvinTest::writeWav (poisonedFile, poisoned, 48000.0, 32));

    BackgroundAnalyseTrack::Outcome outcome {};
    const auto expected = analyseHere (zeroFile);
    const auto got = analyseHere (poisonedFile, &outcome);
    ASSERT_EQ (outcome, BackgroundAnalyseTrack::Outcome::measured);

    for (int id = AnalysisColumn::lufs; id <= AnalysisColumn::peakRight; ++id)
        EXPECT_EQ (got.getColumnText (id), expected.getColumnText (id)) << Analyse::getColumnName (id);

    EXPECT_EQ (got.lufs, expected.lufs);
    EXPECT_EQ (got.truePeakMax, expected.truePeakMax);
    EXPECT_EQ (got.rmsStereo, expected.rmsStereo);
    EXPECT_EQ (got.peakLeft, expected.peakLeft);
}

// Files that cannot be measured leave the row untouched: no made-up values.
TEST (BatchAnalysis, UnmeasurableFilesWriteNothing)
{
    QuorvinTest::TemporaryFolder folder;
    const auto junk = folder.get().getChildFile ("junk.wav");
    junk.replaceWithText ("not audio at all");

    const auto threeChannels = folder.get().getChildFile ("three.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (threeChannels, { { 0.1f, 0.2f }, { 0.1f, 0.2f }, { 0.1f, 0.2f } }, 48000.0));

    const auto lowRate = folder.get().getChildFile ("lowrate.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (lowRate, { std::vector<float> (4000, 0.5f) }, 4000.0));

    const struct
    {
        juce::File file;
        BackgroundAnalyseTrack::Outcome expected;
    } cases[] = {
        { folder.get().getChildFile ("missing.wav"), BackgroundAnalyseTrack::Outcome::notOpened },
        { junk, BackgroundAnalyseTrack::Outcome::notOpened },
        { folder.get(), BackgroundAnalyseTrack::Outcome::notOpened },
        { threeChannels, BackgroundAnalyseTrack::Outcome::tooManyChannels },
        { lowRate, BackgroundAnalyseTrack::Outcome::unusableFormat },
    };

    for (const auto& c : cases)
    {
        BackgroundAnalyseTrack::Outcome outcome {};
        const auto row = analyseHere (c.file, &outcome);
        EXPECT_EQ (outcome, c.expected) << c.file.getFileName();
        EXPECT_TRUE (row.analysisTime.isEmpty());
        EXPECT_EQ (row.lufs, 0.0f);
        EXPECT_EQ (row.peakLeft, 0.0);
        EXPECT_EQ (row.numChannels, 0);
    }
}

//==============================================================================
// The selection's totals: loudness and RMS averaged in dB, peaks the highest; rows without a
// loudness value leave it out of the average.
TEST (BatchAnalysis, SelectionTotals)
{
    const auto makeRow = [] (float lufs, float tp, double rms, double peak)
    {
        TrackInfo row;
        row.analysed = true;
        row.lufs = lufs;
        row.truePeakMax = tp;
        row.rmsStereo = row.rmsLeft = row.rmsRight = rms;
        row.peakLeft = row.peakRight = peak;
        return row;
    };

    struct Case
    {
        std::vector<TrackInfo> rows;
        float lufs, truePeak;
        double rms, peak;
    };

    const Case cases[] = {
        { { makeRow (-10, -1.5f, -12, -2), makeRow (-20, -3.0f, -18, -4) }, -15.0f, -1.5f, -15.0, -2.0 },
        { { makeRow (-30, -40, -50, -60), makeRow (-300, -100, -100, -100), makeRow (-20, -6, -10, -9) }, -25.0f, -6.0f, -160.0 / 3.0, -9.0 },
        { { makeRow (-300, -100, -100, -100), makeRow (-300, -100, -100, -100) }, -300.0f, -100.0f, -100.0, -100.0 },
    };

    for (const auto& c : cases)
    {
        auto rows = c.rows;
        juce::Array<TrackInfo*> pointers;

        for (auto& row : rows)
            pointers.add (&row);

        const auto totals = Analyse::Component::makeSelectionTotals (pointers);
        EXPECT_FLOAT_EQ (totals.lufs, c.lufs);
        EXPECT_FLOAT_EQ (totals.truePeakMax, c.truePeak);
        EXPECT_NEAR (totals.rmsStereo, c.rms, 1e-9);
        EXPECT_NEAR (totals.rmsLeft, c.rms, 1e-9);
        EXPECT_EQ (totals.peakLeft, c.peak);
        EXPECT_EQ (totals.numChannels, (int) rows.size());
        EXPECT_EQ (totals.name, "Totals for selection");
        EXPECT_EQ (Analyse::TextBox::getValueText (totals, AnalysisColumn::fileSize), " 0.00 MB");
    }
}

TEST (BatchAnalysis, ValueTextsLineUpAndShowNoMinusZero)
{
    TrackInfo row;
    const struct
    {
        double value;
        const char* text;
    } cases[] = { { -0.001, " 0.00 dB" }, { 0.0, " 0.00 dB" }, { 3.456, " 3.46 dB" }, { -3.0, "-3.00 dB" }, { -100.0, "-100.00 dB" } };

    for (const auto& c : cases)
    {
        row.peakLeft = c.value;
        EXPECT_EQ (Analyse::TextBox::getValueText (row, AnalysisColumn::peakLeft), c.text) << c.value;
    }
}

//==============================================================================
TEST (AnalysisOptions, ListsColumnsFourToSixteenWithLoudnessAndTruePeakOn)
{
    PopupDisplayComponent* current = nullptr;
    Analyse::OptionsComponent options (current);
    const auto& list = options.getColumnOptions();
    ASSERT_EQ (list.size(), 13u);
    EXPECT_EQ (list.front().name, "Format");
    EXPECT_EQ (list.back().name, "Peak Right");

    for (const auto& option : list)
        EXPECT_EQ (option.enabled, option.columnId == AnalysisColumn::lufs || option.columnId == AnalysisColumn::truePeakMax)
            << option.name;

    // Deck state: one 0/1 attribute per option under its underscored name.
    juce::XmlElement state (Analyse::OptionsComponent::stateElementName);
    options.setOptionEnabled (AnalysisColumn::rmsStereo, true);
    options.writeState (state);
    EXPECT_EQ (state.getNumAttributes(), 13);
    EXPECT_EQ (state.getStringAttribute ("RMS_Stereo_VIEW"), "1");
    EXPECT_EQ (state.getStringAttribute ("File_Size_VIEW"), "0");
    EXPECT_EQ (state.getStringAttribute ("LUFS_VIEW"), "1");

    PopupDisplayComponent* otherCurrent = nullptr;
    Analyse::OptionsComponent restored (otherCurrent);
    state.setAttribute ("LUFS_VIEW", 0);
    state.removeAttribute ("TPMax_VIEW");
    restored.restoreState (state);

    for (const auto& option : restored.getColumnOptions())
    {
        EXPECT_EQ (option.enabled, option.columnId == AnalysisColumn::rmsStereo) << option.name;
        EXPECT_EQ (option.toggle->getToggleState(), option.enabled) << option.name;
    }
}

// Unticking an option broadcasts once, and the text box drops that line.
TEST (AnalysisOptions, ToggleChangesTheTextBoxLines)
{
    AnalysisFixture fixture;
    PopupDisplayComponent* current = nullptr;
    Analyse::OptionsComponent options (current);
    juce::AudioFormatManager manager;
    Analyse::Component panel (manager, options);
    options.addActionListener (&panel);
    panel.setSize (400, 600);

    struct Counter final : juce::ActionListener
    {
        void actionListenerCallback (const juce::String& message) override { messages.add (message); }
        juce::StringArray messages;
    } counter;
    options.addActionListener (&counter);

    TrackInfo row;
    row.analysed = true;
    row.name = "tone";
    panel.selectionChanged ({ &row });
    auto& box = panel.getTextBox();
    ASSERT_FALSE (box.isShowingMessage());
    EXPECT_EQ (box.getHeight(), 200);      // the 80 px title, LUFS, TPMax and one empty row

    auto* tpToggle = options.getColumnOptions()[7].toggle;
    ASSERT_EQ (options.getColumnOptions()[7].columnId, (int) AnalysisColumn::truePeakMax);
    tpToggle->setToggleState (false, juce::dontSendNotification);
    tpToggle->onClick();
    QuorvinTest::drainPostedMessages();

    EXPECT_EQ (counter.messages, juce::StringArray { "Analyse Options Changed" });
    EXPECT_EQ (box.getHeight(), 160);      // only LUFS: the 80 px title, the row and one empty row
    options.removeActionListener (&panel);
    options.removeActionListener (&counter);
}

// The Options button shows the options pop-up in place of the pop-up shown before.
TEST (AnalysisOptions, OptionsButtonReplacesTheCurrentPopup)
{
    PopupDisplayComponent* current = nullptr;
    PopupDisplayComponent other (200, 200, current);
    Analyse::OptionsComponent options (current);
    juce::AudioFormatManager manager;
    Analyse::Component panel (manager, options);
    other.show (true);
    ASSERT_EQ (current, &other);

    panel.getOptionsButton().onClick();
    EXPECT_EQ (current, &options);
    EXPECT_TRUE (options.isVisible());
    EXPECT_FALSE (other.isVisible());
}

//==============================================================================
// Three selected rows, one analysed: the other two are analysed, 1 of 2 and 2 of 2, and a file
// listed twice is measured once for both its rows.
TEST (BatchAnalysis, AnalysesTheUnanalysedRowsOfTheSelection)
{
    QuorvinTest::TemporaryFolder folder;
    std::vector<float> tone (9600);

    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) i / 48000.0f);

    juce::Array<juce::File> files;

    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
    {
        files.add (folder.get().getChildFile (name));
        ASSERT_TRUE (QuorvinTest::writeWav (files.getLast(), { tone, tone }, 48000.0));
    }

    AnalysisFixture fixture;
    auto& playlist = fixture.playlist;
    playlist.addFiles ({ files[0], files[1], files[2], files[1] }, false, true, -1);
    playlist.getTable().selectRangeOfRows (0, 3);
    auto rows = playlist.getSelectedTracks();
    ASSERT_EQ (rows.size(), 4);
    rows[0]->analysed = true;
    playlist.getTable().selectRangeOfRows (0, 2);
    EXPECT_EQ (fixture.panel().getTextBox().getMessage(), "Not all tracks in selection analysed");
    EXPECT_TRUE (fixture.panel().getAnalyseButton().isEnabled());

    const auto titles = fixture.analyse();
    EXPECT_EQ (titles, (juce::StringArray { "Analysing: b.wav\r\n\r\n1 of 2", "Analysing: c.wav\r\n\r\n2 of 2" }));

    const auto& all = playlist.getRows();
    EXPECT_TRUE (all[1].analysed && all[2].analysed && all[3].analysed);
    EXPECT_NEAR (all[3].peakLeft, 20.0 * std::log10 (0.25), 0.01);
    EXPECT_NEAR (all[1].rmsLeft, 20.0 * std::log10 (0.25 / std::sqrt (2.0)), 0.01);
    EXPECT_EQ (all[0].lufs, 0.0f);   // was marked analysed, never measured

    EXPECT_FALSE (fixture.panel().getAnalyseButton().isEnabled());
    EXPECT_EQ (fixture.panel().getTextBox().getTrackInfo().name, "Totals for selection");
    EXPECT_TRUE (fixture.captured.reports.empty());
}

// "Cancel" skips the file it stopped; "Cancel All" ends the batch, leaving its file and the rest.
TEST (BatchAnalysis, CancelSkipsOneFileAndCancelAllEndsTheBatch)
{
    QuorvinTest::TemporaryFolder folder;
    // Long enough that a worker just started is still reading when the button is pressed.
    const std::vector<float> noise = [] {
        std::vector<float> samples (48000 * 60);
        juce::Random random (7);

        for (auto& s : samples)
            s = random.nextFloat() * 0.5f - 0.25f;

        return samples;
    }();

    juce::Array<juce::File> files;

    for (const auto* name : { "one.wav", "two.wav", "three.wav" })
    {
        files.add (folder.get().getChildFile (name));
        ASSERT_TRUE (QuorvinTest::writeWav (files.getLast(), { noise }, 48000.0, 16));
    }

    const struct
    {
        const char* pressOnTitleEnding;
        bool cancelAll;
        bool analysed[3];
    } cases[] = { { "1 of 3", false, { false, true, true } }, { "2 of 3", true, { true, false, false } } };

    for (const auto& c : cases)
    {
        AnalysisFixture fixture;
        fixture.playlist.addFiles (files, false, true, -1);
        fixture.playlist.getTable().selectRangeOfRows (0, 2);

        fixture.analyse ([&] (BackgroundAnalyseTrack& job)
        {
            if (job.getAlertWindow()->getName().endsWith (c.pressOnTitleEnding))
                c.cancelAll ? job.pressCancelAll() : job.pressCancel();
        });

        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (fixture.playlist.getRows()[(size_t) i].analysed, c.analysed[i]) << c.pressOnTitleEnding << " row " << i;

        EXPECT_TRUE (fixture.panel().getAnalyseButton().isEnabled());
        EXPECT_EQ (fixture.panel().getTextBox().getMessage(), "Not all tracks in selection analysed");
    }
}

// A file gone or spoiled since it was listed, or at a sample rate the meters refuse, is reported
// with its own reason; a many-channel file gets its warning. None of their rows is marked analysed.
TEST (BatchAnalysis, FilesThatCannotBeAnalysedAreReportedAndStayUnanalysed)
{
    QuorvinTest::TemporaryFolder folder;
    const auto good = folder.get().getChildFile ("good.wav");
    const auto spoiled = folder.get().getChildFile ("spoiled.wav");
    const auto wide = folder.get().getChildFile ("wide.wav");
    const auto lowRate = folder.get().getChildFile ("lowrate.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (good, { std::vector<float> (4800, 0.5f) }, 48000.0));
    ASSERT_TRUE (QuorvinTest::writeWav (spoiled, { std::vector<float> (4800, 0.5f) }, 48000.0));
    ASSERT_TRUE (QuorvinTest::writeWav (wide, { { 0.1f }, { 0.1f }, { 0.1f } }, 48000.0));
    ASSERT_TRUE (QuorvinTest::writeWav (lowRate, { std::vector<float> (4000, 0.5f) }, 4000.0));

    AnalysisFixture fixture;
    fixture.playlist.addFiles ({ spoiled, wide, good, lowRate }, false, true, -1);
    QuorvinTest::waitForRowDetails (fixture.playlist);
    ASSERT_EQ (fixture.playlist.getNumRows(), 4);
    spoiled.replaceWithText ("gone");
    fixture.playlist.getTable().selectRangeOfRows (0, 3);
    fixture.analyse();

    const auto& rows = fixture.playlist.getRows();
    EXPECT_FALSE (rows[0].analysed);
    EXPECT_FALSE (rows[1].analysed);
    EXPECT_TRUE (rows[2].analysed);
    EXPECT_FALSE (rows[3].analysed);
    EXPECT_EQ (rows[0].analysisTime, "");

    ASSERT_EQ (fixture.captured.reports.size(), 1u);
    const auto& report = fixture.captured.reports[0];
    EXPECT_EQ (report.title, "Error analysing files");
    EXPECT_TRUE (report.message.startsWith ("2 files could not be analysed."));

    // Each listed path stands under the line that gives its reason.
    const auto reasonFor = [&] (const juce::File& file)
    {
        const auto lines = juce::StringArray::fromLines (report.listText);
        const int at = lines.indexOf (file.getFullPathName());

        for (int i = at; --i >= 0;)
            if (lines[i].endsWith (":"))
                return lines[i];

        return juce::String ("not listed");
    };

    EXPECT_EQ (reasonFor (lowRate), "The sample rate of 4000 Hz is outside the 8000 to 768000 Hz that can be measured:");
    EXPECT_EQ (reasonFor (spoiled), "Could not be opened as audio (gone, or no longer readable):");
    EXPECT_FALSE (report.listText.contains ("read to")) << report.listText;
    EXPECT_EQ (fixture.captured.warnings,
               juce::StringArray { "Warning: Too many channels in audio file, audio files must be mono or stereo." });
    EXPECT_TRUE (fixture.panel().getAnalyseButton().isEnabled());
}

// In the main window at the size it first opens with, every option ticked, every name and value of
// the analysis text is drawn whole (the framework would cut it with an ellipsis otherwise) and
// clear of the scroll bar, and so is the title of a selection's totals: for an analysed file and for
// the widest values a row can hold, with the panel as wide as it starts and as narrow as the
// divider makes it.
TEST (BatchAnalysis, EveryValueIsShownWholeAtTheFirstWindowSize)
{
    QuorvinTest::TemporaryFolder folder;
    const auto file = folder.get().getChildFile ("tone.wav");
    std::vector<float> tone (48000);

    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.7f * std::sin (2.0f * juce::MathConstants<float>::pi * 997.0f * (float) i / 48000.0f);

    ASSERT_TRUE (QuorvinTest::writeWav (file, { tone, tone }, 48000.0));

    CapturedReports captured;
    MainAudioAppComponent host (nullptr);
    host.setSize (850, 720);
    auto& deck = *host.getCurrentDeck();
    deck.getAnalysisButton().triggerClick();
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return deck.getPlaylist().isAnalysisPanelVisible(); }, 2000));

    auto& options = deck.getAnalysisOptions();

    for (const auto& option : options.getColumnOptions())
        options.setOptionEnabled (option.columnId, true);

    options.sendOptionsChanged();
    deck.getPlaylist().addFiles ({ file }, false, true, -1);
    auto& panel = deck.getPlaylist().getAnalysisPanel();
    panel.getAnalyseButton().onClick();
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return ! panel.isAnalysing(); }, 20000));
    auto& box = panel.getTextBox();
    ASSERT_FALSE (box.isShowingMessage());

    TrackInfo widest;
    widest.name = "Totals for selection";
    widest.format = "FLAC";
    widest.sizeMB = 1234.56;
    widest.durationText = "10:00:00";
    widest.numChannels = 2;
    widest.sampleRate = 192000.0;
    widest.bitsPerSample = 32;
    widest.lufs = -300.0f;
    widest.truePeakMax = -100.0f;
    widest.rmsStereo = widest.rmsLeft = widest.rmsRight = widest.peakLeft = widest.peakRight = -100.0;

    const auto drawnWhole = [] (const juce::String& text, const juce::Font& font, juce::Rectangle<int> area)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, (float) area.getWidth(), true);
        juce::String drawn;

        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            drawn << juce::String::charToString (glyphs.getGlyph (i).getCharacter());

        return drawn == text;
    };

    // The divider where it first is, then as far right as it goes (the panel at its narrowest).
    for (const int divider : { 0, 100000 })
    {
        if (divider != 0)
            deck.getPlaylist().setCentreLine (divider);

        const int visibleWidth = box.getParentWidth();

        for (const TrackInfo* row : { &deck.getPlaylist().getRows()[0], const_cast<const TrackInfo*> (&widest) })
        {
            box.setTrackInfo (*row);
            const auto font = box.getTextFont();
            int line = 0;

            // The title too, down to the size of the lines below it; only a long file name is cut.
            EXPECT_TRUE (drawnWhole (row->name, box.getTitleFont(), box.getTitleArea())) << divider << " " << row->name;
            EXPECT_GE (box.getTitleFont().getHeight(), font.getHeight());

            for (const auto& option : options.getColumnOptions())
            {
                SCOPED_TRACE (juce::String (divider) + " " + row->name + " " + option.name + " at " + juce::String (font.getHeight()));
                const auto value = Analyse::TextBox::getValueText (*row, option.columnId);
                EXPECT_TRUE (drawnWhole (option.name + ":", font, box.getNameArea (line)));
                EXPECT_TRUE (drawnWhole (value, font, box.getValueArea (line))) << value;
                EXPECT_LE (box.getValueArea (line).getRight(), visibleWidth);
                ++line;
            }
        }
    }

    EXPECT_TRUE (captured.reports.empty());
}

// Rows removed while their file is analysed get nothing; the playlist going stops and joins the worker.
TEST (BatchAnalysis, RowsAndPlaylistMayGoDuringAnalysis)
{
    QuorvinTest::TemporaryFolder folder;
    const auto file = folder.get().getChildFile ("long.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (file, { std::vector<float> (48000 * 60, 0.1f) }, 48000.0, 16));

    {
        AnalysisFixture fixture;
        fixture.playlist.addFiles ({ file }, false, true, -1);
        fixture.panel().getAnalyseButton().onClick();
        ASSERT_TRUE (fixture.panel().isAnalysing());
        fixture.playlist.clearPlaylist();
        EXPECT_TRUE (QuorvinTest::pumpUntil ([&] { return ! fixture.panel().isAnalysing(); }, 60000));
        EXPECT_EQ (fixture.playlist.getNumRows(), 0);
    }

    {
        AnalysisFixture fixture;
        fixture.playlist.addFiles ({ file }, false, true, -1);
        fixture.panel().getAnalyseButton().onClick();
        ASSERT_TRUE (fixture.panel().isAnalysing());
    }

    QuorvinTest::drainPostedMessages();
}

// The end of a file is measured too: the interpolators' delay holds its last samples back. A true
// peak is never below the sample peak of the same samples.
TEST (BatchAnalysis, TruePeakSeesTheLastSamplesAndNeverReadsBelowThePeak)
{
    QuorvinTest::TemporaryFolder folder;
    const double rate = 48000.0;
    const auto spike = [] (int length, int at, float value)
    {
        std::vector<float> s ((size_t) length, 0.0f);
        s[(size_t) at] = value;
        return s;
    };
    // A tone cut off abruptly with its crest a few samples before the end.
    const auto toneEndingAtCrest = [rate] (int length, int crestBeforeEnd, double frequency, float amplitude)
    {
        std::vector<float> s ((size_t) length);
        const int crest = length - 1 - crestBeforeEnd;

        for (int i = 0; i < length; ++i)
            s[(size_t) i] = amplitude * (float) std::cos (juce::MathConstants<double>::twoPi * frequency * (i - crest) / rate);

        return s;
    };

    struct Case
    {
        const char* name;
        std::vector<std::vector<float>> channels;
        float expectedTruePeak;  // 0 where only the peak bound is checked
    };

    const float minusOneDb = juce::Decibels::decibelsToGain (-1.0f);
    const Case cases[] = {
        { "spike5.wav", { spike (48000, 48000 - 6, minusOneDb) }, -1.0f },
        { "spikeLast.wav", { spike (1024, 1023, -minusOneDb), spike (1024, 0, 0.1f) }, -1.0f },
        { "toneEnd16.wav", { toneEndingAtCrest (20000, 16, 5000.0, 0.52f), toneEndingAtCrest (20000, 40, 997.0, 0.3f) }, 0.0f },
        { "toneEnd3.wav", { toneEndingAtCrest (9000, 3, 11000.0, 0.7f) }, 0.0f },
    };

    for (const auto& c : cases)
    {
        const auto file = folder.get().getChildFile (c.name);
        ASSERT_TRUE (QuorvinTest::writeWav (file, c.channels, rate)) << c.name;
        const auto row = analyseHere (file);
        const double peak = juce::jmax (row.peakLeft, row.peakRight);

        // The levels are written as floats and doubles from the same samples.
        EXPECT_GE ((double) row.truePeakMax, peak - 0.001) << c.name;

        if (c.expectedTruePeak != 0.0f)
        {
            EXPECT_NEAR (row.truePeakMax, c.expectedTruePeak, 0.1f) << c.name;
        }
    }
}

// Each file starts as soon as the one before it is done, without waiting for the progress window's
// timer: the batch takes about what measuring its files takes.
TEST (BatchAnalysis, TheNextFileStartsAsSoonAsOneIsDone)
{
    QuorvinTest::TemporaryFolder folder;
    constexpr int count = 12;
    std::vector<float> tone (24000);

    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) i / 48000.0f);

    juce::Array<juce::File> files;

    for (int i = 0; i < count; ++i)
    {
        files.add (folder.get().getChildFile ("tone" + juce::String (i) + ".wav"));
        ASSERT_TRUE (QuorvinTest::writeWav (files.getLast(), { tone, tone }, 48000.0));
    }

    // What opening and measuring the files takes on one thread, as each worker does it.
    BasicFormats formats;
    const auto measureStart = juce::Time::getMillisecondCounterHiRes();

    for (const auto& file : files)
        analyseHere (file);

    const auto measuring = juce::Time::getMillisecondCounterHiRes() - measureStart;

    AnalysisFixture fixture;
    fixture.playlist.addFiles (files, false, true, -1);
    QuorvinTest::waitForRowDetails (fixture.playlist);
    fixture.playlist.getTable().selectRangeOfRows (0, count - 1);

    const auto batchStart = juce::Time::getMillisecondCounterHiRes();
    const auto titles = fixture.analyse();
    const auto batch = juce::Time::getMillisecondCounterHiRes() - batchStart;

    EXPECT_EQ (titles.size(), count);
    EXPECT_EQ (titles[count - 1], "Analysing: tone" + juce::String (count - 1) + ".wav\r\n\r\n12 of 12");

    for (const auto& row : fixture.playlist.getRows())
        EXPECT_TRUE (row.analysed) << row.fullPath;

    // Under a sanitizer each window and thread costs several times more to make; waiting for the
    // window's 100 ms timer would still show.
   #if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr double allowedPerFile = 60.0;
   #else
    constexpr double allowedPerFile = 20.0;
   #endif
    EXPECT_LT (batch - measuring, allowedPerFile * count) << "batch " << batch << " ms, measuring " << measuring << " ms";
}

// Rows analysed before the background reader has filled them: the results and the details both
// land in the right rows, and the channel count stays the one the analysis measured.
TEST (BatchAnalysis, RowsStillBeingReadCanBeAnalysed)
{
    QuorvinTest::TemporaryFolder folder;
    const std::vector<float> tone (4800, 0.25f);
    juce::Array<juce::File> files;

    for (int i = 0; i < 300; ++i)
    {
        files.add (folder.get().getChildFile ("row" + juce::String (i) + ".wav"));
        ASSERT_TRUE (i % 2 == 0 ? QuorvinTest::writeWav (files.getLast(), { tone }, 48000.0)
                                : QuorvinTest::writeWav (files.getLast(), { tone, tone }, 44100.0));
    }

    AnalysisFixture fixture;
    auto& playlist = fixture.playlist;
    playlist.addFiles (files, false, true, -1);
    playlist.getTable().selectRangeOfRows (0, 3);
    ASSERT_TRUE (playlist.getRows()[0].detailsPending);

    const auto titles = fixture.analyse();
    EXPECT_EQ (titles.size(), 4);
    ASSERT_TRUE (QuorvinTest::waitForRowDetails (playlist));

    const auto& rows = playlist.getRows();
    ASSERT_EQ (rows.size(), 300u);

    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE (rows[i].fullPath);
        EXPECT_EQ (rows[i].file, files[(int) i]);
        EXPECT_FALSE (rows[i].detailsPending);
        EXPECT_EQ (rows[i].sampleRate, i % 2 == 0 ? 48000.0 : 44100.0);
        EXPECT_EQ (rows[i].numChannels, i % 2 == 0 ? 1 : 2);
        EXPECT_EQ (rows[i].analysed, i < 4);
    }

    EXPECT_NEAR (rows[0].peakLeft, 20.0 * std::log10 (0.25), 0.01);
    EXPECT_TRUE (fixture.captured.reports.empty());
}
