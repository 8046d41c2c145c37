#include "deck/DeckAudioFormats.h"
#include "deck/AudioFileExportComponent.h"
#include "deck/AudioFileWriter.h"
#include "deck/MainComponent.h"
#include "effects/TimeStretchComponent.h"
#include "effects/EffectsTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <vector>

#include <sys/resource.h>

using namespace Quorvin;

namespace
{
bool haveFfprobe()
{
    return juce::File ("/usr/bin/ffprobe").existsAsFile();
}

/** The stream header of a file as ffprobe reads it. */
struct Probe
{
    juce::String codec;
    int sampleRate = 0;
    int channels = 0;
    int bits = 0;
    juce::int64 frames = -1;
};

Probe probe (const juce::File& file)
{
    juce::ChildProcess process;
    Probe result;

    if (! process.start ({ "/usr/bin/ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "stream=codec_name,sample_rate,channels,bits_per_sample,duration_ts",
                           "-of", "default=noprint_wrappers=1", file.getFullPathName() }))
        return result;

    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (30000);

    for (const auto& line : juce::StringArray::fromLines (output))
    {
        const auto key = line.upToFirstOccurrenceOf ("=", false, false);
        const auto value = line.fromFirstOccurrenceOf ("=", false, false);

        if (key == "codec_name")            result.codec = value;
        else if (key == "sample_rate")      result.sampleRate = value.getIntValue();
        else if (key == "channels")         result.channels = value.getIntValue();
        else if (key == "bits_per_sample")  result.bits = value.getIntValue();
        else if (key == "duration_ts")      result.frames = value.getLargeIntValue();
    }

    return result;
}

/** Two tones, a different one per channel, at half scale. */
std::vector<std::vector<float>> tones (int numChannels, int numSamples, double sampleRate)
{
    std::vector<std::vector<float>> channels ((size_t) numChannels, std::vector<float> ((size_t) numSamples));

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            channels[(size_t) c][(size_t) i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * (440.0 + 220.0 * c) * i / sampleRate);

    return channels;
}

/** Frequency of one channel over the middle of the buffer, away from its ends. */
double zeroCrossingFrequency (const juce::AudioBuffer<float>& buffer, int channel, double sampleRate)
{
    const auto margin = (size_t) buffer.getNumSamples() / 10;
    return EffectsTest::zeroCrossingFrequency (buffer.getReadPointer (channel), margin, (size_t) buffer.getNumSamples() - margin, sampleRate);
}

/** What a stand-in deck logs for one export: its chain prepared for the export, then handed back. */
juce::StringArray chainCallsOfOneExport (double rate, int channels)
{
    return juce::StringArray ("prepare " + juce::String (rate) + " 512 " + juce::String (channels), "finished");
}

juce::AudioBuffer<float> readAll (juce::AudioFormatManager& formatManager, const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

/** Every sample of a PCM WAV file as the integer code it holds, read by the framework's own WAV
    reader (not the deck's). Empty when the file cannot be read. */
std::vector<std::vector<int>> codesOf (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr || reader->usesFloatingPointData)
        return {};

    const auto numChannels = (int) reader->numChannels, numSamples = (int) reader->lengthInSamples;
    std::vector<std::vector<int>> codes ((size_t) numChannels, std::vector<int> ((size_t) numSamples));
    std::vector<int*> destinations;

    for (auto& channel : codes)
        destinations.push_back (channel.data());

    reader->read (destinations.data(), numChannels, 0, numSamples, false);

    // The reader gives each code in the top bits of an int.
    for (auto& channel : codes)
        for (auto& code : channel)
            code >>= 32 - (int) reader->bitsPerSample;

    return codes;
}

/** A mono PCM WAV file made by sox from little-endian signed codes of the given width. */
bool soxWavFromCodes (const juce::File& file, const std::vector<int>& codes, int bits)
{
    const auto raw = file.withFileExtension ("raw");
    juce::MemoryBlock bytes;

    for (const int code : codes)
        for (int b = 0; b < bits / 8; ++b)
        {
            const auto byte = (char) ((code >> (8 * b)) & 0xff);
            bytes.append (&byte, 1);
        }

    return raw.replaceWithData (bytes.getData(), bytes.getSize())
        && EffectsTest::runSox ({ "-t", "raw", "-r", "44100", "-e", "signed-integer", "-b", juce::String (bits), "-c", "1", "-L",
                                  raw.getFullPathName(), file.getFullPathName() });
}

/** A message-thread tick while a modal loop runs. */
struct Ticker final : private juce::Timer
{
    explicit Ticker (std::function<void()> onTick) : tick (std::move (onTick)) { startTimer (5); }
    ~Ticker() override { stopTimer(); }
    void timerCallback() override { tick(); }
    std::function<void()> tick;
};

juce::TextButton* progressWindowButton (AudioFileWriter& writer, const juce::String& text)
{
    for (auto* child : writer.getAlertWindow()->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            if (button->getButtonText() == text)
                return button;

    return nullptr;
}

/** A writer wired to a stand-in deck that logs what the writer asks of its chain. */
struct ExportRig
{
    ExportRig()
    {
        Quorvin::registerDeckAudioFormats (formatManager);
        writer.warningPresenter = [this] (const juce::String& title, const juce::String& message) { warnings.add (title + " " + message); };
        writer.prepareCallback = [this] (double rate, int block, int channels)
        {
            chainCalls.add ("prepare " + juce::String (rate) + " " + juce::String (block) + " " + juce::String (channels));
        };
        writer.finishedCallback = [this] { chainCalls.add ("finished"); };
        writer.processCallback = [this] (const juce::AudioSourceChannelInfo& block)
        {
            blockSizes.push_back (block.numSamples);

            if (! writer.isExportInProgress())
                inProgressWhileProcessing = false;

            if (onProcess)
                onProcess (block);
        };
    }

    juce::File makeTrack (const juce::String& name, int numChannels, int numSamples, double rate = 44100.0)
    {
        const auto file = folder.get().getChildFile (name);
        EXPECT_TRUE (QuorvinTest::writeWav (file, tones (numChannels, numSamples, rate), rate, 24));
        return file;
    }

    /** Exports through the modal progress window and returns once it has closed. */
    AudioFileWriter::Outcome exportTrack (const juce::File& track, const juce::File& target, double rate = 44100.0,
                                          int bits = 24, bool bypassFx = false)
    {
        writer.settings.file = target;
        writer.settings.formatId = 1;
        writer.settings.sampleRate = rate;
        writer.settings.bitsPerSample = bits;
        writer.settings.bypassFx = bypassFx;
        writer.settings.ready = true;
        writer.setTrack (track, formatManager);
        chainCalls.clear();
        blockSizes.clear();
        writer.buttonClicked (nullptr);
        return writer.getLastOutcome();
    }

    /** Every file in the folder, hidden ones included (a temporary file left behind would show). */
    juce::StringArray folderListing() const
    {
        juce::StringArray names;

        for (const auto& f : folder.get().findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());

        names.sort (false);
        return names;
    }

    QuorvinTest::TemporaryFolder folder;
    juce::AudioFormatManager formatManager;
    AudioFileWriter writer;
    juce::StringArray warnings;
    juce::StringArray chainCalls;
    std::vector<int> blockSizes;            // worker thread while it runs
    std::atomic<bool> inProgressWhileProcessing { true };
    std::function<void (const juce::AudioSourceChannelInfo&)> onProcess;   // worker thread
};
} // namespace

//==============================================================================
// At the track's own rate the export is the track itself, sample for sample and no longer, at its
// own depth and as 32-bit float.
// At another rate the track is converted: it keeps its length in time (within a sample) and its
// tones; the chosen rate and depth go into the header (read by ffprobe). An existing file of the
// name is replaced.
TEST (AudioFileWriter, ExportHoldsTheTrackAtTheChosenRateAndDepth)
{
    if (! haveFfprobe())
        GTEST_SKIP() << "needs ffprobe";

    ExportRig rig;
    constexpr int trackLength = 1000000;
    const auto track = rig.makeTrack ("track.wav", 2, trackLength);
    const auto original = readAll (rig.formatManager, track);

    const struct
    {
        double rate;
        int bits;
        const char* codec;
        juce::int64 frames;
    } cases[] = { { 44100.0, 24, "pcm_s24le", 1000000 },
                  { 44100.0, 32, "pcm_f32le", 1000000 },
                  { 48000.0, 24, "pcm_s24le", 1088435 },
                  { 96000.0, 16, "pcm_s16le", 2176871 },
                  { 88200.0, 32, "pcm_f32le", 2000000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto target = rig.folder.get().getChildFile ("out" + juce::String (c.rate) + "-" + juce::String (c.bits) + ".wav");
        ASSERT_TRUE (target.replaceWithText ("an older file of the same name"));

        ASSERT_EQ (rig.exportTrack (track, target, c.rate, c.bits, true), AudioFileWriter::Outcome::written);

        const auto header = probe (target);
        EXPECT_EQ (header.codec, c.codec);
        EXPECT_EQ (header.frames, c.frames);
        EXPECT_EQ (header.channels, 2);
        EXPECT_EQ (header.bits, c.bits);
        EXPECT_EQ (header.sampleRate, (int) c.rate);

        const auto written = readAll (rig.formatManager, target);
        ASSERT_EQ (written.getNumSamples(), c.frames);

        if (c.rate == 44100.0)
        {
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (std::memcmp (written.getReadPointer (ch), original.getReadPointer (ch), sizeof (float) * trackLength), 0);
        }
        else
        {
            // The two tones of the track, 440 and 660 Hz, at the new rate.
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_NEAR (zeroCrossingFrequency (written, ch, c.rate), 440.0 + 220.0 * ch, 0.01) << ch;
        }

        // The chain is prepared at the export's rate and handed back, and skipped with "Bypass FX".
        EXPECT_EQ (rig.chainCalls, chainCallsOfOneExport (c.rate, 2));
        EXPECT_TRUE (rig.blockSizes.empty());
        EXPECT_FALSE (rig.writer.isExportInProgress());
        EXPECT_FALSE (rig.writer.hasTrack());   // taken anew at the next opening
    }

    EXPECT_TRUE (rig.warnings.isEmpty()) << rig.warnings.joinIntoString ("\n");
    EXPECT_EQ (rig.folderListing(), juce::StringArray ({ "out44100-24.wav", "out44100-32.wav", "out48000-24.wav", "out88200-32.wav",
                                                         "out96000-16.wav", "track.wav" }));
}

// Ten seconds of 440 Hz at 44.1 kHz exported at 48 kHz is still ten seconds of 440 Hz, as sox and
// ffprobe read it.
TEST (AudioFileWriter, AToneExportedAtAnotherRateKeepsItsPitchAndLength)
{
    if (! haveFfprobe() || ! juce::File ("/usr/bin/sox").existsAsFile())
        GTEST_SKIP() << "needs sox and ffprobe";

    ExportRig rig;
    const auto track = rig.folder.get().getChildFile ("tone.wav");
    const auto target = rig.folder.get().getChildFile ("tone48.wav");
    juce::ChildProcess sox;
    ASSERT_TRUE (sox.start ({ "/usr/bin/sox", "-n", "-r", "44100", "-b", "24", "-c", "1", track.getFullPathName(), "synth", "10", "sine", "440", "vol", "0.5" }));
    sox.readAllProcessOutput();
    ASSERT_TRUE (sox.waitForProcessToFinish (20000));
    ASSERT_EQ (sox.getExitCode(), 0u);

    ASSERT_EQ (rig.exportTrack (track, target, 48000.0, 24), AudioFileWriter::Outcome::written);

    const auto header = probe (target);
    EXPECT_EQ (header.sampleRate, 48000);
    EXPECT_EQ (header.frames, 480000);

    const auto written = readAll (rig.formatManager, target);
    EXPECT_NEAR (written.getNumSamples() / 48000.0, 10.000, 0.0005);
    EXPECT_NEAR (zeroCrossingFrequency (written, 0, 48000.0), 440.0, 0.05);
}

// At the track's own rate and depth the file holds the track's very codes: sox-made noise at 16 and
// 24 bits, every 16-bit code, and the 24-bit extremes and the codes around half scale, compared
// code by code as the framework's own WAV reader reads them.
TEST (AudioFileWriter, ExportAtTheTracksRateAndDepthKeepsEveryCode)
{
    if (! EffectsTest::soxAvailable())
        GTEST_SKIP() << "needs sox";

    ExportRig rig;
    const auto folder = rig.folder.get();
    std::vector<int> every16, around24;

    for (int code = -32768; code <= 32767; ++code)
        every16.push_back (code);

    for (const int centre : { -8388608, -4194304, -1, 0, 4194304, 8388607 })
        for (int code = centre - 300; code <= centre + 300; ++code)
            if (code >= -8388608 && code <= 8388607)
                around24.push_back (code);

    for (int code = -8388608; code <= 8388607 - 4099; code += 4099)
        around24.push_back (code);

    ASSERT_TRUE (EffectsTest::runSox ({ "-n", "-b", "24", "-r", "44100", "-c", "2", folder.getChildFile ("noise24.wav").getFullPathName(), "synth", "10", "whitenoise" }));
    ASSERT_TRUE (EffectsTest::runSox ({ "-n", "-b", "16", "-r", "44100", "-c", "2", folder.getChildFile ("noise16.wav").getFullPathName(), "synth", "10", "whitenoise" }));
    ASSERT_TRUE (soxWavFromCodes (folder.getChildFile ("every16.wav"), every16, 16));
    ASSERT_TRUE (soxWavFromCodes (folder.getChildFile ("around24.wav"), around24, 24));

    const struct
    {
        const char* name;
        int bits;
    } cases[] = { { "noise24.wav", 24 }, { "noise16.wav", 16 }, { "every16.wav", 16 }, { "around24.wav", 24 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto track = folder.getChildFile (c.name);
        const auto target = folder.getChildFile (juce::String ("out-") + c.name);
        ASSERT_EQ (rig.exportTrack (track, target, 44100.0, c.bits), AudioFileWriter::Outcome::written);

        const auto source = codesOf (track), written = codesOf (target);
        ASSERT_FALSE (source.empty());
        ASSERT_EQ (written.size(), source.size());
        size_t changed = 0, total = 0, peaks = 0;

        for (size_t ch = 0; ch < source.size(); ++ch)
        {
            ASSERT_EQ (written[ch].size(), source[ch].size());
            total += source[ch].size();

            for (size_t i = 0; i < source[ch].size(); ++i)
            {
                changed += written[ch][i] != source[ch][i];
                peaks += std::abs (source[ch][i]) >= (1 << (c.bits - 1)) - 1;
            }
        }

        EXPECT_EQ (changed, 0u) << "of " << total;
        EXPECT_GT (peaks, 0u) << "full-scale codes in the source";
    }
}

// Values the chain gives are written as the nearest code: above full scale the largest positive
// code, at -1.0 and below the most negative one.
TEST (AudioFileWriter, ProcessedValuesBecomeTheNearestCodeClippedAtFullScale)
{
    ExportRig rig;
    constexpr double lsb24 = 1.0 / 8388608.0;
    const std::vector<float> values = { 1.5f, 1.0f, std::nextafter (1.0f, 0.0f), 0.5f, -0.5f, -1.0f, -1.5f,
                                        (float) (0.25 + 0.3 * lsb24), (float) (0.25 + 0.7 * lsb24), (float) (-0.7 * lsb24),
                                        (float) (0.75 - lsb24), (float) (-0.75 - lsb24), (float) (-0.125 - 0.7 * lsb24), 0.0f };
    rig.onProcess = [&] (const juce::AudioSourceChannelInfo& block)
    {
        for (int ch = 0; ch < block.buffer->getNumChannels(); ++ch)
            for (int i = 0; i < block.numSamples; ++i)
                block.buffer->setSample (ch, block.startSample + i, values[(size_t) i % values.size()]);
    };

    const auto track = rig.makeTrack ("track.wav", 1, (int) values.size());

    for (const int bits : { 16, 24 })
    {
        const auto target = rig.folder.get().getChildFile ("out" + juce::String (bits) + ".wav");
        ASSERT_EQ (rig.exportTrack (track, target, 44100.0, bits), AudioFileWriter::Outcome::written);
        const auto written = codesOf (target);
        ASSERT_EQ (written.size(), 1u);
        ASSERT_EQ (written[0].size(), values.size());
        const double fullScale = std::ldexp (1.0, bits - 1);

        for (size_t i = 0; i < values.size(); ++i)
        {
            const auto expected = (int) juce::jlimit (-fullScale, fullScale - 1.0, std::round (values[i] * fullScale));
            EXPECT_EQ (written[0][i], expected) << bits << " bits, value " << values[i];
        }
    }
}

// With the deck's limiter on, the export makes up for its look-ahead: the file is the whole track,
// aligned with it, at its exact length. A marker click sits where the track has it, and the track's
// loud last 5 ms are there at the end, limited to the threshold; at the track's rate, at another,
// and stretched to twice its length by "Time/Pitch" at "1/2x".
TEST (AudioFileWriter, LimiterLookAheadIsMadeUpSoTheFileHoldsTheWholeTrackAligned)
{
    QuorvinTest::TemporaryFolder folder;
    PopupDisplayComponent* popup = nullptr;
    MainComponent deck (nullptr, popup);
    deck.getPlayer().onWarning = [] (const juce::String& title, const juce::String& text) { ADD_FAILURE() << title << ": " << text; };

    constexpr double trackRate = 48000.0;
    constexpr int length = 48000, clickAt = 4800, burstLength = 240;
    std::vector<std::vector<float>> data (2, std::vector<float> ((size_t) length, 0.0f));

    for (auto& channel : data)
    {
        channel[(size_t) clickAt] = 0.25f;

        for (int i = length - burstLength; i < length; ++i)
            channel[(size_t) i] = 0.99f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / trackRate);
    }

    const auto track = folder.get().getChildFile ("burst.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (track, data, trackRate, 24));
    deck.prepareToPlay (512, trackRate);
    deck.getPlayer().loadFile (track.getFullPathName());

    auto& limiter = deck.getFxWindow().getLimiter();
    EffectsTest::click (limiter.limiterButton);
    limiter.thresholdSlider.setValue (-6.0, juce::sendNotificationSync);
    ASSERT_TRUE (limiter.isLimiterOn());
    const float limit = juce::Decibels::decibelsToGain (-6.0f);

    juce::AudioFormatManager formats;
    registerDeckAudioFormats (formats);

    // Each export is compared with the same export through "Bypass FX", which holds the track as
    // the stretcher places it (Rubber Band's own alignment at other ratios is not the chain's).
    const struct
    {
        double rate;
        double timeRatio;
    } cases[] = { { 48000.0, 1.0 }, { 44100.0, 1.0 }, { 48000.0, 2.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, time ratio " + juce::String (c.timeRatio));
        auto& stretch = deck.getTimeStretch();
        stretch.timePitchButton.setToggleState (c.timeRatio != 1.0, juce::sendNotificationSync);

        for (auto& button : stretch.timeButtons)
            if (button->getButtonText() == (c.timeRatio == 2.0 ? "1/2x" : "1x"))
                button->setToggleState (true, juce::sendNotificationSync);

        juce::AudioBuffer<float> files[2];   // through "Bypass FX", then through the limiter

        for (const bool bypass : { true, false })
        {
            deck.exportAudioButtonClicked();
            auto& writer = deck.getAudioFileWriter();
            writer.warningPresenter = [] (const juce::String& title, const juce::String& text) { ADD_FAILURE() << title << ": " << text; };
            const auto target = folder.get().getChildFile ("out.wav");
            writer.settings = { target, 1, c.rate, 24, true, bypass };
            writer.buttonClicked (&deck.getExportPanel().exportButton);
            ASSERT_EQ (writer.getLastOutcome(), AudioFileWriter::Outcome::written);
            files[bypass ? 0 : 1] = readAll (formats, target);
        }

        const auto atRate = [&] (int frames) { return (int) std::lround (frames * c.timeRatio * c.rate / trackRate); };
        const int end = atRate (length);
        ASSERT_EQ (files[0].getNumSamples(), end);
        ASSERT_EQ (files[1].getNumSamples(), end);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* reference = files[0].getReadPointer (ch);
            const auto* limited = files[1].getReadPointer (ch);
            const auto loudest = [] (const float* x, int from, int to)
            {
                return (int) (std::max_element (x + from, x + to, [] (float a, float b) { return std::abs (a) < std::abs (b); }) - x);
            };

            const int click = loudest (reference, 0, end / 2);
            EXPECT_EQ (loudest (limited, 0, end / 2), click) << ch;

            // Stretched, the click sits on the stretcher's grid of hops, within 2 ms of its place.
            if (c.timeRatio == 1.0)
                EXPECT_EQ (click, atRate (clickAt)) << ch;
            else
                EXPECT_NEAR (click, atRate (clickAt), 0.002 * c.rate) << ch;

            // Where the burst is without the chain, it is there limited.
            float burstPeak = 0.0f;
            int burstFrames = 0;

            for (int i = end / 2; i < end; ++i)
            {
                if (std::abs (reference[i]) > 0.5f)
                {
                    burstPeak = juce::jmax (burstPeak, std::abs (limited[i]));
                    ++burstFrames;
                }
            }

            // Stretched, the burst's onset is in its place but the stretcher spreads its tone over
            // its window, partly beyond the track's stretched end: at 2x a fifth of it is loud within.
            EXPECT_GT (burstFrames, atRate (burstLength) / (c.timeRatio == 1.0 ? 4 : 6)) << ch;
            EXPECT_GT (burstPeak, 0.8f * limit) << ch;
            EXPECT_LE (std::abs (limited[loudest (limited, 0, end)]), limit * 1.001f) << ch;
        }
    }
}

// Whatever delay the chain reports, the file is the track sample for sample: a stand-in chain that
// only delays, by less than a block, a block and more, and more than the whole track.
TEST (AudioFileWriter, AnyChainDelayIsMadeUpExactly)
{
    ExportRig rig;
    constexpr int trackLength = 3000;
    const auto track = rig.makeTrack ("track.wav", 2, trackLength);
    const auto original = readAll (rig.formatManager, track);
    std::vector<std::vector<float>> delayLines;   // worker thread while it runs
    int delay = 0;
    rig.writer.chainLatencyCallback = [&] { return delay; };
    rig.onProcess = [&] (const juce::AudioSourceChannelInfo& block)
    {
        for (int ch = 0; ch < block.buffer->getNumChannels(); ++ch)
        {
            auto& line = delayLines[(size_t) ch];
            auto* x = block.buffer->getWritePointer (ch, block.startSample);
            line.insert (line.end(), x, x + block.numSamples);
            std::copy (line.begin(), line.begin() + block.numSamples, x);
            line.erase (line.begin(), line.begin() + block.numSamples);
        }
    };

    for (const int d : { 1, 300, 512, 700, 5000 })
    {
        delay = d;
        delayLines.assign (2, std::vector<float> ((size_t) d, 0.0f));
        const auto target = rig.folder.get().getChildFile ("out.wav");
        ASSERT_EQ (rig.exportTrack (track, target), AudioFileWriter::Outcome::written);

        const auto written = readAll (rig.formatManager, target);
        ASSERT_EQ (written.getNumSamples(), trackLength) << d;

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (written.getReadPointer (ch), original.getReadPointer (ch), sizeof (float) * trackLength), 0) << d;
    }
}

// A sweep over the whole band of a 48 kHz track, exported at 44.1 kHz: what lay above the new
// Nyquist frequency is gone rather than folded back, so at every moment nothing but the sweep itself
// rises above -100 dBFS (Kaiser-windowed spectra of the written file).
TEST (AudioFileWriter, DownsampledSweepHasNoAliases)
{
    ExportRig rig;
    constexpr double sourceRate = 48000.0, exportRate = 44100.0, seconds = 8.0, low = 20.0, high = 23900.0;
    const int length = (int) (seconds * sourceRate);
    std::vector<std::vector<float>> sweep (1, std::vector<float> ((size_t) length));

    // A linear sweep: frequency low + (high - low) t / seconds, faded in and out over 0.1 s so that
    // its ends add nothing below the new Nyquist frequency.
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sourceRate;
        const double fade = std::pow (std::sin (juce::MathConstants<double>::halfPi * juce::jmin (1.0, t / 0.1, (seconds - t) / 0.1)), 2.0);
        sweep[0][(size_t) i] = (float) (0.5 * fade * std::sin (juce::MathConstants<double>::twoPi * (low * t + 0.5 * (high - low) * t * t / seconds)));
    }

    const auto track = rig.folder.get().getChildFile ("sweep.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (track, sweep, sourceRate, 32));
    const auto target = rig.folder.get().getChildFile ("sweep44.wav");
    ASSERT_EQ (rig.exportTrack (track, target, exportRate, 32, true), AudioFileWriter::Outcome::written);

    const auto written = readAll (rig.formatManager, target);
    ASSERT_EQ (written.getNumSamples(), (int) (seconds * exportRate));

    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window (size, juce::dsp::WindowingFunction<float>::kaiser, false, 20.0f);
    std::vector<float> unitWindow ((size_t) size, 1.0f);
    window.multiplyWithWindowingTable (unitWindow.data(), size);
    double windowSum = 0.0;

    for (float w : unitWindow)
        windowSum += w;

    double worstAlias = -300.0, loudestSweep = -300.0;

    for (int start = 0; start + size <= written.getNumSamples(); start += size / 2)
    {
        std::vector<float> data (2 * size, 0.0f);
        std::copy (written.getReadPointer (0, start), written.getReadPointer (0, start) + size, data.begin());
        window.multiplyWithWindowingTable (data.data(), size);
        fft.performFrequencyOnlyForwardTransform (data.data());

        const double centre = (start + size / 2) / exportRate;
        const double sweepHz = low + (high - low) * centre / seconds;

        for (int bin = 0; bin <= size / 2; ++bin)
        {
            const double hz = bin * exportRate / size;
            const double level = juce::Decibels::gainToDecibels (2.0 * data[(size_t) bin] / windowSum, -300.0);

            // The sweep moves about 290 Hz within one window; below the new Nyquist frequency it stays.
            if (sweepHz < exportRate / 2 && std::abs (hz - sweepHz) < 1000.0)
                loudestSweep = juce::jmax (loudestSweep, level);
            else
                worstAlias = juce::jmax (worstAlias, level);
        }
    }

    EXPECT_GT (loudestSweep, -12.0);   // -6 dBFS, spread over the bins it crosses within a window
    EXPECT_LT (worstAlias, -100.0) << worstAlias;
}

// The chain's callback runs on every block unless "Bypass FX" is on; a mono track stays mono.
TEST (AudioFileWriter, BypassFxSkipsTheChainAndChannelsFollowTheTrack)
{
    if (! haveFfprobe())
        GTEST_SKIP() << "needs ffprobe";

    ExportRig rig;
    rig.onProcess = [] (const juce::AudioSourceChannelInfo& block) { block.buffer->applyGain (block.startSample, block.numSamples, 0.5f); };

    const struct
    {
        int channels;
        bool bypass;
        float gain;
        size_t blocks;
    } cases[] = { { 2, false, 0.5f, 20 }, { 2, true, 1.0f, 0 }, { 1, false, 0.5f, 20 }, { 1, true, 1.0f, 0 } };

    for (const auto& c : cases)
    {
        const auto track = rig.makeTrack ("track" + juce::String (c.channels) + ".wav", c.channels, 10000);
        const auto target = rig.folder.get().getChildFile ("out.wav");
        ASSERT_EQ (rig.exportTrack (track, target, 44100.0, 24, c.bypass), AudioFileWriter::Outcome::written);

        EXPECT_EQ (rig.blockSizes.size(), c.blocks) << c.channels << " " << c.bypass;
        EXPECT_EQ (rig.chainCalls[0], "prepare 44100 512 " + juce::String (c.channels));
        EXPECT_EQ (probe (target).channels, c.channels);

        const auto original = readAll (rig.formatManager, track);
        const auto written = readAll (rig.formatManager, target);
        ASSERT_EQ (written.getNumChannels(), c.channels);
        ASSERT_EQ (written.getNumSamples(), 10000);
        float largestError = 0.0f;

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 10000; ++i)
                largestError = juce::jmax (largestError, std::abs (written.getSample (ch, i) - c.gain * original.getSample (ch, i)));

        EXPECT_LE (largestError, 1.0e-6f) << c.channels << " " << c.bypass;
    }
}

// With "Time/Pitch" on the export runs its own stretcher with the deck's options and ratios (neutral
// ratios when the deck has no stretcher yet); the file holds exactly the stretched length of the track.
TEST (AudioFileWriter, TimePitchStretchesWithTheDeckOptionsAndRatiosToTheExactStretchedLength)
{
    if (! haveFfprobe())
        GTEST_SKIP() << "needs ffprobe";

    ExportRig rig;
    constexpr int trackLength = 44107;
    const auto track = rig.makeTrack ("track.wav", 2, trackLength);

    // At another rate the length is the track's duration times the ratio, rounded once: 44107 frames
    // at 2.2x and 48 kHz are 105616.76 frames long, not 2.2 times the 48008 of the unstretched file.
    const struct
    {
        bool deckPrepared;
        double timeRatio;
        double expectedRatio;
        double rate;
        juce::int64 frames;
    } cases[] = { { true, 2.0, 2.0, 44100.0, 88214 }, { true, 0.5, 0.5, 44100.0, 22054 }, { false, 2.0, 1.0, 44100.0, trackLength },
                  { true, 2.2, 2.2, 48000.0, 105617 } };

    for (const auto& c : cases)
    {
        TimeStretchComponent deckStretch;

        if (c.deckPrepared)
            deckStretch.prepare ({ 44100.0, 512, 2 });

        deckStretch.setRatios (c.timeRatio, 1.0);   // without a stretcher the deck reports 0 for both
        deckStretch.timePitchButton.setToggleState (true, juce::sendNotification);
        deckStretch.optionsPanel.pitchCombo.setSelectedId (2, juce::sendNotificationSync);     // "High Quality"
        deckStretch.optionsPanel.formantCombo.setSelectedId (2, juce::sendNotificationSync);   // "Preserved"
        rig.writer.deckTimeStretch = &deckStretch;

        const auto target = rig.folder.get().getChildFile ("stretched.wav");
        ASSERT_EQ (rig.exportTrack (track, target, c.rate), AudioFileWriter::Outcome::written);
        rig.writer.deckTimeStretch = nullptr;

        ASSERT_NE (rig.writer.getExportTimeStretch(), nullptr);
        EXPECT_EQ (rig.writer.getExportTimeStretch()->getTimeRatio(), c.expectedRatio);
        EXPECT_EQ (rig.writer.getExportTimeStretch()->getPitchScale(), 1.0);
        EXPECT_EQ (rig.writer.getExportTimeStretch()->stretcher.getOptions() & 0x07000000, 0x03000000);   // the deck's options

        // Exactly the stretched length, through the chain in pieces of at most a block.
        const auto frames = probe (target).frames;
        EXPECT_EQ (frames, c.frames) << c.timeRatio << " " << c.deckPrepared << " " << c.rate;
        juce::int64 total = 0;

        for (size_t i = 0; i < rig.blockSizes.size(); ++i)
        {
            total += rig.blockSizes[i];
            EXPECT_TRUE (rig.blockSizes[i] > 0 && rig.blockSizes[i] <= 512);
        }

        EXPECT_EQ (total, frames);
    }
}

// With "Time/Pitch" on, the file holds the whole track where the ratio puts it, at every ratio the
// speed buttons and the vari-speed slider make: clicks from the track's start to its end sit at their
// positions times the time ratio, and the file is, sample for sample, the start of the export of the
// same track followed by silence, so nothing of the track's end is lost: the loud burst in its last
// 10 ms is there. The stretcher places each onset on its own grid of hops, so an onset may move by up
// to half of one of them whatever the alignment (at 2.2x about 1.5 ms): 2 ms is allowed.
TEST (AudioFileWriter, TimePitchExportPlacesTheWholeTrackWhereTheRatioPutsIt)
{
    ExportRig rig;
    constexpr double rate = 44100.0;
    constexpr int length = 88200, burstLength = 441;
    const int clicksAt[] = { 9001, 18503, 28111, 37777, 47203, 56999, 66401, 75913 };
    std::vector<std::vector<float>> data (2, std::vector<float> ((size_t) length, 0.0f));

    for (auto& channel : data)
    {
        for (const int at : clicksAt)
            channel[(size_t) at] = 0.5f;

        for (int i = length - burstLength; i < length; ++i)
            channel[(size_t) i] = 0.99f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate);
    }

    const auto track = rig.folder.get().getChildFile ("clicks.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (track, data, rate, 24));

    for (auto& channel : data)
        channel.resize ((size_t) length * 2, 0.0f);

    const auto continued = rig.folder.get().getChildFile ("continued.wav");
    ASSERT_TRUE (QuorvinTest::writeWav (continued, data, rate, 24));

    const struct
    {
        double timeRatio;
        double pitchScale;     // other than 1: a vari-speed pair
        double toleranceMs;
    } cases[] = { { 2.0, 1.0, 2.0 }, { 0.5, 1.0, 2.0 }, { 0.75, 1.0, 2.0 }, { 1.5, 1.0, 2.0 }, { 2.2, 1.0, 2.0 },
                  { 0.45, 1.0, 2.0 }, { 0.75, 1.5, 2.0 }, { 0.5, 2.0, 2.0 },
                  // An octave down the stretcher works on hops twice as long: its onsets spread over 7 ms.
                  { 1.25, 0.5, 4.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("time ratio " + juce::String (c.timeRatio) + ", pitch scale " + juce::String (c.pitchScale));
        TimeStretchComponent deckStretch;
        deckStretch.prepare ({ rate, 512, 2 });
        deckStretch.setRatios (c.timeRatio, c.pitchScale);
        deckStretch.timePitchButton.setToggleState (true, juce::sendNotification);
        rig.writer.deckTimeStretch = &deckStretch;

        juce::AudioBuffer<float> files[2];   // the track, then the track followed by silence

        for (int i = 0; i < 2; ++i)
        {
            const auto target = rig.folder.get().getChildFile ("stretched.wav");
            ASSERT_EQ (rig.exportTrack (i == 0 ? track : continued, target, rate, 24, true), AudioFileWriter::Outcome::written);
            files[i] = readAll (rig.formatManager, target);
        }

        rig.writer.deckTimeStretch = nullptr;
        const auto stretched = [&] (int frame) { return (int) std::lround (frame * c.timeRatio); };
        const int end = stretched (length);
        ASSERT_EQ (files[0].getNumSamples(), end);
        ASSERT_EQ (files[1].getNumSamples(), stretched (2 * length));
        const int tolerance = (int) (c.toleranceMs * 0.001 * rate);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* x = files[0].getReadPointer (ch);
            const auto* reference = files[1].getReadPointer (ch);

            for (const int at : clicksAt)
            {
                const int from = juce::jmax (0, stretched (at) - 1024), to = juce::jmin (end, stretched (at) + 1024);
                const auto loudest = (int) (std::max_element (x + from, x + to, [] (float a, float b) { return std::abs (a) < std::abs (b); }) - x);
                EXPECT_NEAR (loudest, stretched (at), tolerance) << "click at " << at << ", channel " << ch;
            }

            float largestDifference = 0.0f;

            for (int i = 0; i < end; ++i)
                largestDifference = juce::jmax (largestDifference, std::abs (x[i] - reference[i]));

            EXPECT_LE (largestDifference, 1.0e-6f) << "channel " << ch;

            // The stretcher spreads the burst over its window, partly beyond the track's stretched
            // end; at least a quarter of what it makes of it lies within.
            const auto energy = [] (const float* y, int from, int to)
            {
                double sum = 0.0;

                for (int i = from; i < to; ++i)
                    sum += (double) y[i] * y[i];

                return sum;
            };

            const int burstFrom = stretched (length - burstLength) - tolerance;
            EXPECT_GT (energy (x, burstFrom, end), 0.25 * energy (reference, burstFrom, files[1].getNumSamples())) << "channel " << ch;
        }
    }
}

// Cancel ends the export at the next block: the file holds the blocks written until then as a valid
// WAV file, the chain is handed back, and the track is kept for another try. A file the user already
// had under that name is not given up for a part of the export: it stays as it was.
TEST (AudioFileWriter, CancelEarlyLeavesAValidShorterFileAndRestoresTheChain)
{
    if (! haveFfprobe())
        GTEST_SKIP() << "needs ffprobe";

    for (const bool targetExists : { false, true })
    {
        SCOPED_TRACE (targetExists ? "over an existing file" : "to a new file");
        ExportRig rig;
        const auto track = rig.makeTrack ("track.wav", 2, 441000);
        const auto target = rig.folder.get().getChildFile ("out.wav");
        const juce::String oldContent ("the user's older file");

        if (targetExists)
            ASSERT_TRUE (target.replaceWithText (oldContent));

        std::atomic<bool> thirdBlockReached { false };
        std::atomic<bool> cancelPressed { false };

        // A chain that delays by 100 frames is flushed after the Cancel too: the file holds all three blocks.
        rig.writer.chainLatencyCallback = [] { return 100; };

        // The worker holds its third block until the Cancel has reached it.
        rig.onProcess = [&] (const juce::AudioSourceChannelInfo&)
        {
            if (rig.blockSizes.size() != 3)
                return;

            thirdBlockReached = true;

            for (int i = 0; i < 30000 && ! rig.writer.threadShouldExit(); ++i)
                juce::Thread::sleep (1);
        };

        Ticker pressCancel ([&]
        {
            if (thirdBlockReached && ! cancelPressed)
                if (auto* button = progressWindowButton (rig.writer, "Cancel"))
                {
                    cancelPressed = true;
                    button->triggerClick();
                }
        });

        EXPECT_EQ (rig.exportTrack (track, target), AudioFileWriter::Outcome::cancelled);
        EXPECT_TRUE (cancelPressed.load());
        EXPECT_EQ (rig.chainCalls, chainCallsOfOneExport (44100.0, 2));
        EXPECT_FALSE (rig.writer.isExportInProgress());
        EXPECT_TRUE (rig.writer.hasTrack());
        EXPECT_TRUE (rig.warnings.isEmpty()) << rig.warnings.joinIntoString ("\n");
        EXPECT_EQ (rig.folderListing(), juce::StringArray ({ "out.wav", "track.wav" }));

        if (targetExists)
        {
            EXPECT_EQ (target.loadFileAsString(), oldContent);
            continue;
        }

        const auto header = probe (target);
        EXPECT_EQ (header.codec, "pcm_s24le");
        EXPECT_EQ (header.frames, 3 * 512);
        EXPECT_EQ (header.channels, 2);
    }
}

// A target that cannot be created, a track gone since it was loaded, and a disk that refuses the
// file part way: each is reported naming the file, and a file already at the target is left as it was.
TEST (AudioFileWriter, FailuresAreReportedAndAnExistingFileSurvives)
{
    ExportRig rig;
    const auto track = rig.makeTrack ("track.wav", 2, 44100);
    const auto regularFile = rig.folder.get().getChildFile ("file.txt");
    ASSERT_TRUE (regularFile.replaceWithText ("not a folder"));
    const auto existing = rig.folder.get().getChildFile ("existing.wav");
    const juce::String oldContent ("the user's older file");
    ASSERT_TRUE (existing.replaceWithText (oldContent));

    // Under a regular file nothing can be created, even as root.
    const auto unreachable = regularFile.getChildFile ("out.wav");
    EXPECT_EQ (rig.exportTrack (track, unreachable), AudioFileWriter::Outcome::writeFailed);
    ASSERT_EQ (rig.warnings.size(), 1);
    EXPECT_TRUE (rig.warnings[0].startsWith ("Warning! ")) << rig.warnings[0];
    EXPECT_TRUE (rig.warnings[0].contains (unreachable.getFullPathName())) << rig.warnings[0];
    EXPECT_TRUE (rig.chainCalls.isEmpty());   // the deck's chain was never touched
    EXPECT_EQ (regularFile.loadFileAsString(), "not a folder");

    // The track was deleted after the deck loaded it.
    const auto gone = rig.makeTrack ("gone.wav", 2, 4410);
    rig.writer.setTrack (gone, rig.formatManager);
    ASSERT_TRUE (gone.deleteFile());
    rig.warnings.clear();
    EXPECT_EQ (rig.exportTrack (gone, existing), AudioFileWriter::Outcome::trackNotOpened);
    ASSERT_EQ (rig.warnings.size(), 1);
    EXPECT_TRUE (rig.warnings[0].contains (gone.getFullPathName())) << rig.warnings[0];
    EXPECT_TRUE (rig.chainCalls.isEmpty());
    EXPECT_EQ (existing.loadFileAsString(), oldContent);

    // A file-size limit makes the disk refuse the export after its first 64 KiB.
    {
        struct rlimit previous {};
        ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
        const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        struct rlimit limited = previous;
        limited.rlim_cur = 65536;
        ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);

        rig.warnings.clear();
        const auto outcome = rig.exportTrack (track, existing);

        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);

        EXPECT_EQ (outcome, AudioFileWriter::Outcome::writeFailed);
    }

    ASSERT_EQ (rig.warnings.size(), 1);
    EXPECT_TRUE (rig.warnings[0].contains (existing.getFullPathName())) << rig.warnings[0];
    EXPECT_EQ (rig.chainCalls, chainCallsOfOneExport (44100.0, 2));
    EXPECT_EQ (existing.loadFileAsString(), oldContent);
    EXPECT_FALSE (rig.writer.isExportInProgress());
    EXPECT_EQ (rig.folderListing(), juce::StringArray ({ "existing.wav", "file.txt", "track.wav" }));
}

//==============================================================================
namespace
{
struct PopupRig
{
    PopupRig()
    {
        host.setBounds (0, 0, 800, 600);
        host.addChildComponent (panel);
        panel.setBounds (host.getLocalBounds());
        panel.onClose = [this] { ++closed; };
        host.addToDesktop (0);   // the pop-up takes the keyboard focus when shown
        host.setVisible (true);
    }

    ~PopupRig() { host.removeFromDesktop(); }

    ExportRig exportRig;
    juce::Component host;
    PopupDisplayComponent* currentPopup = nullptr;
    AudioFileExportComponent panel { exportRig.writer, currentPopup };
    int closed = 0;
};
} // namespace

// Export is pressable only once all four choices are made, in whatever order they come.
TEST (AudioFileExportComponent, ExportWaitsForFileFormatRateAndDepth)
{
    const struct
    {
        const char* order;   // f file, F format, r rate, b bit depth
    } cases[] = { { "fFrb" }, { "brFf" }, { "Frfb" } };

    for (const auto& c : cases)
    {
        PopupRig rig;
        auto& panel = rig.panel;
        auto& settings = rig.exportRig.writer.settings;

        EXPECT_EQ (panel.formatBox.getTextWhenNothingSelected(), "Format");
        EXPECT_EQ (panel.sampleRateBox.getTextWhenNothingSelected(), "Sample Rate");
        EXPECT_EQ (panel.bitDepthBox.getTextWhenNothingSelected(), "Bit Depth");
        EXPECT_FALSE (panel.exportButton.isEnabled());

        const juce::String order (c.order);

        for (int i = 0; i < order.length(); ++i)
        {
            EXPECT_FALSE (panel.exportButton.isEnabled()) << c.order << " before " << i;
            EXPECT_FALSE (settings.ready);

            switch (order[i])
            {
                case 'f': panel.fileChosen (rig.exportRig.folder.get().getChildFile ("mix.wav")); break;
                case 'F': panel.formatBox.setSelectedId (1, juce::sendNotificationSync); break;
                case 'r': panel.sampleRateBox.setSelectedId (3, juce::sendNotificationSync); break;
                default:  panel.bitDepthBox.setSelectedId (3, juce::sendNotificationSync); break;
            }
        }

        EXPECT_TRUE (panel.exportButton.isEnabled()) << c.order;
        EXPECT_TRUE (settings.ready);
        EXPECT_EQ (settings.formatId, 1);
        EXPECT_EQ (settings.sampleRate, 88200.0);
        EXPECT_EQ (settings.bitsPerSample, 32);
        EXPECT_EQ (panel.filePathEditor.getText(), rig.exportRig.folder.get().getChildFile ("mix.wav").getFullPathName());
    }

    EXPECT_EQ (AudioFileExportComponent::sampleRateForId (1), 44100.0);
    EXPECT_EQ (AudioFileExportComponent::sampleRateForId (4), 96000.0);
    EXPECT_EQ (AudioFileExportComponent::sampleRateForId (5), 0.0);
    EXPECT_EQ (AudioFileExportComponent::bitDepthForId (1), 16);
    EXPECT_EQ (AudioFileExportComponent::bitDepthForId (0), 0);
}

// Cancel clears `ready` and closes; opening again with the same choices makes Export work again.
// "Bypass FX" follows its toggle.
TEST (AudioFileExportComponent, CancelBypassAndReopening)
{
    PopupRig rig;
    auto& panel = rig.panel;
    auto& settings = rig.exportRig.writer.settings;

    panel.show (true);
    panel.fileChosen (rig.exportRig.folder.get().getChildFile ("mix.wav"));
    panel.fileChosen (juce::File());   // a dialog closed without a name changes nothing
    panel.formatBox.setSelectedId (1, juce::sendNotificationSync);
    panel.sampleRateBox.setSelectedId (1, juce::sendNotificationSync);
    panel.bitDepthBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (settings.ready);
    EXPECT_TRUE (settings.file.getFullPathName().endsWith ("mix.wav"));

    panel.bypassFxButton.triggerClick();
    QuorvinTest::drainPostedMessages();
    EXPECT_TRUE (settings.bypassFx);
    panel.bypassFxButton.triggerClick();
    QuorvinTest::drainPostedMessages();
    EXPECT_FALSE (settings.bypassFx);

    panel.cancelButton.triggerClick();
    QuorvinTest::drainPostedMessages();
    EXPECT_FALSE (settings.ready);
    EXPECT_FALSE (panel.isVisible());
    EXPECT_EQ (rig.currentPopup, nullptr);
    EXPECT_EQ (rig.closed, 1);

    panel.show (true);
    EXPECT_TRUE (settings.ready);
    EXPECT_TRUE (panel.exportButton.isEnabled());
}

// Pressing Export runs the whole export, then closes the pop-up.
TEST (AudioFileExportComponent, ExportButtonRunsTheExportThenCloses)
{
    PopupRig rig;
    auto& panel = rig.panel;
    const auto track = rig.exportRig.makeTrack ("track.wav", 2, 4410);
    const auto target = rig.exportRig.folder.get().getChildFile ("mix.wav");
    rig.exportRig.writer.setTrack (track, rig.exportRig.formatManager);

    panel.show (true);
    panel.fileChosen (target);
    panel.formatBox.setSelectedId (1, juce::sendNotificationSync);
    panel.sampleRateBox.setSelectedId (2, juce::sendNotificationSync);
    panel.bitDepthBox.setSelectedId (1, juce::sendNotificationSync);

    panel.exportButton.triggerClick();
    EXPECT_TRUE (QuorvinTest::pumpUntil ([&] { return ! panel.isVisible(); }, 20000));
    EXPECT_EQ (rig.exportRig.writer.getLastOutcome(), AudioFileWriter::Outcome::written);
    EXPECT_EQ (rig.exportRig.chainCalls, chainCallsOfOneExport (48000.0, 2));
    EXPECT_EQ (rig.closed, 1);
    EXPECT_TRUE (panel.exportButton.isEnabled());

    std::unique_ptr<juce::AudioFormatReader> reader (rig.exportRig.formatManager.createReaderFor (target));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 4800);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->bitsPerSample, 16u);
}

// "File Path" opens the save dialog; closing it without a name leaves the settings alone.
TEST (AudioFileExportComponent, FilePathOpensTheSaveDialog)
{
    PopupRig rig;
    rig.panel.filePathButton.triggerClick();
    EXPECT_TRUE (QuorvinTest::pumpUntil ([] { return ! QuorvinTest::openFileChooserTitles().isEmpty(); }, 5000));
    EXPECT_EQ (QuorvinTest::openFileChooserTitles(), juce::StringArray ({ "Choose a file name and location" }));

    auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (box, nullptr);
    box->exitModalState (0);
    EXPECT_TRUE (QuorvinTest::pumpUntil ([] { return QuorvinTest::openFileChooserTitles().isEmpty(); }, 5000));
    EXPECT_EQ (rig.exportRig.writer.settings.file, juce::File());
    EXPECT_FALSE (rig.panel.exportButton.isEnabled());
}

// Six 30-px rows with 10-px gaps below the title strip of the centred 600 x 350 panel.
TEST (AudioFileExportComponent, LayoutRows)
{
    PopupRig rig;
    auto& panel = rig.panel;
    panel.resized();

    // The panel sits at (100, 125); its content area starts 35 px lower.
    ASSERT_EQ (panel.rowAreas.size(), 6u);

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (panel.rowAreas[(size_t) i], juce::Rectangle<int> (100, 160 + 40 * i, 600, 30)) << i;

    EXPECT_EQ (panel.filePathButton.getBounds(), juce::Rectangle<int> (120, 160, 100, 30));
    EXPECT_EQ (panel.filePathEditor.getBounds(), juce::Rectangle<int> (220, 160, 460, 30));
    EXPECT_EQ (panel.formatBox.getBounds(), juce::Rectangle<int> (250, 200, 300, 30));
    EXPECT_EQ (panel.sampleRateBox.getBounds(), juce::Rectangle<int> (250, 240, 300, 30));
    EXPECT_EQ (panel.bitDepthBox.getBounds(), juce::Rectangle<int> (250, 280, 300, 30));
    EXPECT_EQ (panel.bypassFxButton.getBounds(), juce::Rectangle<int> (350, 320, 100, 30));
    EXPECT_EQ (panel.exportButton.getBounds(), juce::Rectangle<int> (245, 360, 150, 30));
    EXPECT_EQ (panel.cancelButton.getBounds(), juce::Rectangle<int> (405, 360, 150, 30));
    EXPECT_EQ (panel.bypassFxButton.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xff8b0000));
}
