// Waveform loading and drawing. Load: time until the thumbnail of a 10-minute stereo 44.1 kHz
// track is complete, WAV and FLAC, against JUCE's own thumbnail reading at 512 samples per
// thumbnail sample. Drawing: one page render (ours and JUCE's own thumbnail drawing), and the
// paint of one 33 ms Follow tick at 1920 px. Far close view: the message thread's worst stall
// when a 0.5 s view of a 50-minute 128 kb/s MP3 jumps to 1500 s (the MP3 is made by ffmpeg).
#include "deck/WaveformComponent.h"
#include "deck/WaveformThumbnailLoader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr double trackSeconds = 600.0;

juce::AudioFormatManager& formats()
{
    // Created on the first call and never deleted, so it has no place in the order in which
    // statics are destroyed.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();   // left to the process end: static teardown order is unknown
    juce::ignoreUnused (gui);
    static juce::AudioFormatManager manager;
    // The manager outlives each benchmark, so the formats are registered on the first call only;
    // repeating it would add duplicates.
    if (manager.getNumKnownFormats() == 0)
        manager.registerBasicFormats();
    return manager;
}

/** A 10-minute logarithmic sweep written once per run, as WAV and FLAC. */
const juce::File& benchFile (bool flac)
{
    static const auto folder = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quorvin-waveform-bench");
        f.createDirectory();
        return f;
    }();
    static juce::File files[2];
    auto& file = files[flac ? 1 : 0];

    // An empty entry means this format has not been asked for yet in this process; later calls
    // return the stored path straight away.
    if (file == juce::File())
    {
        file = folder.getChildFile (flac ? "sweep.flac" : "sweep.wav");
        // The name is fixed, so a file left by an earlier run is used as it is. A change to the
        // signal below takes effect only once the old files are deleted.
        if (! file.existsAsFile())
        {
            std::unique_ptr<juce::AudioFormat> format;
            if (flac) format = std::make_unique<juce::FlacAudioFormat>();
            else format = std::make_unique<juce::WavAudioFormat>();

            // The writer closes the file when it goes out of scope at the end of this block, so
            // the file is complete before its path is returned. If no writer could be made, the
            // loop below does not run.
            std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (new juce::FileOutputStream (file), sampleRate, 2, 16, {}, 0));
            juce::AudioBuffer<float> block (2, 65536);
            const auto total = (juce::int64) (trackSeconds * sampleRate);
            // Growth rate of the sweep, ln (100) / 600 = 0.00768 per second. The frequency is 50 *
            // exp (k * t): 50 Hz at the start, 500 Hz at 300 s and 5000 Hz at the end.
            const auto k = std::log (5000.0 / 50.0) / trackSeconds;

            for (juce::int64 start = 0; writer != nullptr && start < total; start += block.getNumSamples())
            {
                // The total of 26460000 samples is not a multiple of 65536, so the last block
                // holds only 48992.
                const auto n = (int) juce::jmin ((juce::int64) block.getNumSamples(), total - start);
                for (int i = 0; i < n; ++i)
                {
                    // Time comes from the absolute sample index, so the phase runs on unbroken
                    // across block borders and gathers no rounding error.
                    const auto t = (double) (start + i) / sampleRate;
                    const auto v = (float) (0.8 * std::sin (juce::MathConstants<double>::twoPi * 50.0 * (std::exp (k * t) - 1.0) / k));
                    block.setSample (0, i, v);
                    block.setSample (1, i, 0.5f * v);
                }
                writer->writeFromAudioSampleBuffer (block, 0, n);
            }
        }
    }

    return file;
}

template <typename Done>
double waitUntil (Done done)
{
    // Sleeps between checks without dispatching messages, so the condition must be one that
    // another thread fulfils. There is no time limit, and the answer can come a little over 200 us
    // late.
    const auto start = std::chrono::steady_clock::now();
    while (! done())
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

void reportLoad (benchmark::State& state, double seconds)
{
    state.SetIterationTime (seconds);
    // A load that takes 0.5 s gives 600 / 0.5 = 1200. Each iteration overwrites the counter, so it
    // shows the last load, while the reported time covers them all.
    state.counters["x_realtime"] = trackSeconds / seconds;
}

/** Times one load per iteration, a fresh cache each time so nothing comes from memory. */
template <typename StartLoading>
void timeLoad (benchmark::State& state, int samplesPerThumbSample, StartLoading startLoading)
{
    auto& fm = formats();
    const auto& file = benchFile (state.range (0) != 0);

    for (auto _ : state)
    {
        // The declaration order matters: the loader refers to the thumbnail and the cache, and the
        // thumbnail to the cache, so they must be destroyed in reverse.
        juce::AudioThumbnailCache cache (20);
        juce::AudioThumbnail thumbnail (samplesPerThumbSample, fm, cache);
        Quorvin::WaveformThumbnailLoader loader (thumbnail, cache);
        // The clock starts after these objects are built but before startLoading, so opening the
        // file counts as part of the load.
        const auto start = std::chrono::steady_clock::now();
        startLoading (thumbnail, loader, file);
        // A thumbnail without a source also reports itself fully loaded, so the length check keeps
        // the wait from ending before the source is in place.
        waitUntil ([&] { return thumbnail.isFullyLoaded() && thumbnail.getTotalLength() > 0.0; });
        reportLoad (state, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
}

void BM_LoadQuorvin (benchmark::State& state)
{
    // At 128 samples per thumbnail sample this builds about 206700 of them, four times as many as
    // the 512 reference below, so the two times are not for equal detail.
    timeLoad (state, 128, [] (juce::AudioThumbnail&, Quorvin::WaveformThumbnailLoader& loader, const juce::File& file)
              { loader.start (std::unique_ptr<juce::AudioFormatReader> (formats().createReaderFor (file)), 1); });
}

// JUCE's own reading: one short read per thumbnail sample on the cache's thread.
void BM_LoadJuceReference512 (benchmark::State& state)
{
    // The loader that timeLoad builds stays idle here; the thumbnail takes ownership of the input
    // source and fills itself.
    timeLoad (state, 512, [] (juce::AudioThumbnail& thumbnail, Quorvin::WaveformThumbnailLoader&, const juce::File& file)
              { thumbnail.setSource (new juce::FileInputSource (file)); });
}

/** A view of the bench track at 1920 px, its thumbnail complete and its pages built. */
struct LoadedView
{
    LoadedView()
    {
        auto& fm = formats();
        reader = fm.createReaderFor (benchFile (false));
        // Passing true gives the source ownership of the reader, so the raw pointer kept in this
        // struct must not be deleted.
        source = std::make_unique<juce::AudioFormatReaderSource> (reader, true);
        // A read-ahead size of 0 with no thread means the transport does no background buffering.
        // It does not own the source.
        transport.setSource (source.get(), 0, nullptr, sampleRate);
        view = std::make_unique<Quorvin::WaveformComponent> (fm, transport, background);
        view->setBounds (0, 0, 1922, 487);   // a 1920 x 398 drawing area
        view->loadFile (benchFile (false).getFullPathName());
        view->setButtonsEnabled (true);

        // The calling thread is the message thread, so it has to dispatch messages while it waits;
        // work posted back to it would never arrive if it only slept. At least one page render is
        // required, so set-up drawing stays out of the measurements.
        while (! (view->isThumbnailFullyLoaded() && ! view->isThumbnailLoading() && view->getPageRenderCount() > 0))
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    ~LoadedView()
    {
        // The view goes first, while the transport and background it was built with still exist.
        // The transport then lets go of the source before the source is destroyed.
        view.reset();
        transport.setSource (nullptr);
    }

    juce::AudioFormatReader* reader = nullptr;
    std::unique_ptr<juce::AudioFormatReaderSource> source;
    juce::AudioTransportSource transport;
    Quorvin::WaveformBackground background;
    std::unique_ptr<Quorvin::WaveformComponent> view;
};

void BM_DrawPage (benchmark::State& state)
{
    LoadedView loaded;
    auto& view = *loaded.view;
    const auto viewLength = (double) state.range (0);
    view.viewStart = 0.0;
    view.viewEnd = viewLength;
    view.viewLength = viewLength;
    // Builds the pages for the opening position before the clock starts.
    view.updatePages();
    auto start = 0.0;
    auto pages = 0;
    const auto began = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        // Each step leaves both pages, so each iteration renders two fresh pages.
        start = std::fmod (start + 2.0 * viewLength, trackSeconds - 2.0 * viewLength);
        // With a 10 s view the start runs 20, 40, ... 560 and then wraps to 0. The wrap at 600 - 2
        // * 10 = 580 keeps both the visible page and the one after it inside the track.
        view.viewStart = start;
        view.viewEnd = start + viewLength;
        view.updatePages();
        // Assumed, not measured: if updatePages came to render another number of pages per step,
        // this count and ms_per_page would have to follow.
        pages += 2;
    }

    const auto elapsed = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - began).count();
    state.counters["ms_per_page"] = elapsed / juce::jmax (1, pages);
}

// The same page drawn by JUCE's own thumbnail drawing, from a 512-sample thumbnail.
void BM_DrawPageJuceReference512 (benchmark::State& state)
{
    auto& fm = formats();
    juce::AudioThumbnailCache cache (20);
    juce::AudioThumbnail thumbnail (512, fm, cache);
    thumbnail.setSource (new juce::FileInputSource (benchFile (false)));
    // Sleeping is enough here, because the cache's own thread fills the thumbnail without help
    // from the message loop.
    waitUntil ([&] { return thumbnail.isFullyLoaded() && thumbnail.getTotalLength() > 0.0; });

    const auto viewLength = (double) state.range (0);
    auto start = 0.0;

    for (auto _ : state)
    {
        // One page is drawn per iteration, so the iteration time itself is what compares with
        // ms_per_page above.
        start = std::fmod (start + viewLength, trackSeconds - viewLength);
        // The same size as the drawing area in LoadedView. Creating and clearing the image is part
        // of the measured time.
        juce::Image page (juce::Image::RGB, 1920, 398, true);
        juce::Graphics g (page);
        g.setColour (juce::Colour (0xfff5f5f5));
        thumbnail.drawChannels (g, page.getBounds(), start, start + viewLength, 0.95f);
    }
}

void BM_FollowTickPaint (benchmark::State& state)
{
    LoadedView loaded;
    auto& view = *loaded.view;
    view.viewStart = 0.0;
    view.viewEnd = view.viewLength = (double) state.range (0);
    // The synchronous notification makes the button's listeners run now, so following is already
    // switched on at the first tick.
    view.followButton.setToggleState (true, juce::sendNotificationSync);
    juce::Image target (juce::Image::RGB, view.getWidth(), view.getHeight(), true);   // as an opaque window draws
    auto position = 1.0;
    std::vector<double> paints;
    // Keeps the vector from reallocating during the loop for up to 100000 paints.
    paints.reserve (100000);

    for (auto _ : state)
    {
        position = std::fmod (position + 0.033, trackSeconds - 1.0);
        // Nothing is playing: the position is written directly, 33 ms further each time, and the
        // timer callback is called by hand because this loop dispatches no messages. Only the
        // paint goes into the counters; the benchmark's own time also includes the tick.
        view.playPosition.store (position);
        view.timerRelayCallback();

        const auto start = std::chrono::steady_clock::now();
        {
            juce::Graphics g (target);
            view.paint (g);
        }
        paints.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }

    std::sort (paints.begin(), paints.end());
    if (! paints.empty())
    {
        // With 200 paints this picks index 198 of the sorted times. The index stays below the size
        // for any non-empty list, and with 100 paints or fewer it is the worst one.
        state.counters["p99_paint_ms"] = paints[paints.size() * 99 / 100];
        state.counters["worst_paint_ms"] = paints.back();
    }
}

/** 50 minutes of 128 kb/s stereo MP3, encoded by ffmpeg once per run; an empty file when that fails. */
juce::File longMp3()
{
    // Tried once per process, so a failure is remembered as well and later calls return the empty
    // file again.
    static const auto file = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quorvin-waveform-bench").getChildFile ("long.mp3");
        f.getParentDirectory().createDirectory();
        juce::ChildProcess ffmpeg;
        // The -y option overwrites a file left by an earlier run. The source lasts 3000 s, which
        // is 50 minutes.
        const juce::StringArray command { "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=220:sample_rate=44100:duration=3000",
                                          "-af", "volume=6", "-ac", "2", "-b:a", "128k", f.getFullPathName() };
        // Allows ten minutes for the encoding. A start failure, a timeout or a non-zero exit code
        // each lead to the empty file.
        const auto made = ffmpeg.start (command, juce::ChildProcess::wantStdErr) && ffmpeg.waitForProcessToFinish (600000)
                          && ffmpeg.getExitCode() == 0;
        return made ? f : juce::File();
    }();
    return file;
}

/** Posts a stamped message every half millisecond; each delivery notes how late it came, so the
    worst lateness is the longest time the message thread was busy. */
class StallProbe final : private juce::Thread
{
public:
    // Starting the thread here is fine because both members that run() uses are initialised before
    // the constructor body.
    StallProbe() : juce::Thread ("Stall Probe") { startThread(); }
    ~StallProbe() override
    {
        // Must come before the drain below: run() clears `alive` as it ends, and after that no new
        // messages are posted.
        stopThread (1000);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);   // the last posts find `alive` false
    }

    double worstMilliseconds() const { return worst.load(); }
    void restart() { worst.store (0.0); }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            const auto posted = juce::Time::getMillisecondCounterHiRes();
            // The message holds its own share of `alive`, which can outlive the probe, but only a
            // reference to `worst`. It must therefore check the flag before touching the
            // reference.
            juce::MessageManager::callAsync ([posted, alive = alive, &worstRef = worst]
            {
                if (! alive->load())
                    return;
                const auto late = juce::Time::getMillisecondCounterHiRes() - posted;
                // A separate load and store is enough, since deliveries and restart() both happen
                // on the message thread.
                if (late > worstRef.load())
                    worstRef.store (late);
            });
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }

        alive->store (false);
    }

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::atomic<double> worst { 0.0 };
};

void BM_FarCloseViewMp3 (benchmark::State& state)
{
    const auto mp3 = longMp3();
    if (mp3 == juce::File())
    {
        state.SkipWithError ("ffmpeg could not make the MP3");
        return;
    }

    auto& fm = formats();
    auto* reader = fm.createReaderFor (mp3);
    // The source owns the reader, as in LoadedView. The set-up is repeated here because that
    // struct always opens the bench sweep.
    auto source = std::make_unique<juce::AudioFormatReaderSource> (reader, true);
    juce::AudioTransportSource transport;
    transport.setSource (source.get(), 0, nullptr, reader->sampleRate);
    Quorvin::WaveformBackground background;
    auto view = std::make_unique<Quorvin::WaveformComponent> (fm, transport, background);
    view->setBounds (0, 0, 1922, 487);
    view->loadFile (mp3.getFullPathName());
    view->setButtonsEnabled (true);

    while (! (view->isThumbnailFullyLoaded() && ! view->isThumbnailLoading() && view->getPageRenderCount() > 0))
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    // Dispatches messages until the samples are in or 60 s have passed, then for another 50 ms so
    // that late work is finished too. That fixed tail is taken off again where the arrival time is
    // recorded.
    const auto settle = [&]
    {
        const auto until = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        while (view->isWaitingForSamples() && juce::Time::getMillisecondCounterHiRes() < until)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    };

    std::vector<double> updates, stalls, arrivals;

    for (auto _ : state)
    {
        // A fresh reader each time: the MP3 reader remembers the frames it has passed.
        view->loadFile (mp3.getFullPathName());
        while (! (view->isThumbnailFullyLoaded() && ! view->isThumbnailLoading()))
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        view->viewStart = 0.0;
        view->viewEnd = view->viewLength = 0.5;
        view->updatePages();
        // Finishes the view at 0 s first, so none of its work is charged to the jump.
        settle();

        StallProbe probe;
        // Lets the probe's thread start and its first messages arrive; restart() then discards
        // whatever lateness they noted.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        probe.restart();
        const auto began = juce::Time::getMillisecondCounterHiRes();
        view->viewStart = 1500.0;
        view->viewEnd = 1500.5;
        view->updatePages();
        // The time the call itself holds up the message thread, before any samples have to arrive.
        updates.push_back (juce::Time::getMillisecondCounterHiRes() - began);
        settle();
        // If settle() returns 180 ms after the jump, the samples count as having arrived after 130
        // ms.
        arrivals.push_back (juce::Time::getMillisecondCounterHiRes() - began - 50.0);
        // A message posted partway through the update notes only the rest of it, so the directly
        // timed update serves as a lower bound for the stall.
        stalls.push_back (juce::jmax (probe.worstMilliseconds(), updates.back()));
    }

    // The counters report the worst of the iterations, not their average. Dereferencing needs at
    // least one entry, which the fixed iteration count at the registration provides.
    state.counters["updatePages_ms"] = *std::max_element (updates.begin(), updates.end());
    state.counters["worst_stall_ms"] = *std::max_element (stalls.begin(), stalls.end());
    state.counters["samples_after_ms"] = *std::max_element (arrivals.begin(), arrivals.end());

    view.reset();
    transport.setSource (nullptr);
}
} // namespace

// Argument 0 loads the WAV file and 1 the FLAC file. UseManualTime is needed for the time set in
// reportLoad to be used.
BENCHMARK (BM_LoadQuorvin)->Arg (0)->Arg (1)->ArgName ("flac")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_LoadJuceReference512)->Arg (0)->Arg (1)->ArgName ("flac")->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_DrawPage)->Arg (60)->Arg (10)->Arg (2)->ArgName ("view_s")->Unit (benchmark::kMillisecond);
// The same view lengths as for BM_DrawPage, so that each result has a counterpart.
BENCHMARK (BM_DrawPageJuceReference512)->Arg (60)->Arg (10)->Arg (2)->ArgName ("view_s")->Unit (benchmark::kMillisecond);
// 600 s shows the whole track at once, while 2 s is a close view.
BENCHMARK (BM_FollowTickPaint)->Arg (600)->Arg (30)->Arg (2)->ArgName ("view_s")->Unit (benchmark::kMillisecond);
// The benchmark's own time includes reloading the file and settling, so the three counters are the
// figures to read.
BENCHMARK (BM_FarCloseViewMp3)->Unit (benchmark::kMillisecond)->Iterations (3);
