/*
 * Plays a generated WAV through the real main window on a null device and compares what the device
 * received with the file, sample by sample. An observer copies each output block into Capture
 * while the test pumps messages until the deck has started and stopped. The window and observer
 * are destroyed before the comparison, which first finds where playback begins in the recording.
 */
#include "app/AudioPlayerAppApplication.h"
#include "deck/DeckTestRig.h"

#include <mutex>

namespace
{
using namespace Quorvin;
using QuorvinTest::NullAudioIODevice;
using QuorvinTest::pumpMessages;
using QuorvinTest::pumpUntil;

/** Everything the device received, left and right. */
struct Capture
{
    void record (const float* const* channels, int numChannels, int numSamples)
    {
        // Guards both vectors, as blocks may arrive on another thread than the test's. A mono
        // block is copied to both sides, keeping them equally long.
        const std::lock_guard<std::mutex> lock (mutex);

        for (int i = 0; i < numSamples; ++i)
        {
            left.push_back (channels[0][i]);
            right.push_back (numChannels > 1 ? channels[1][i] : channels[0][i]);
        }
    }

    std::mutex mutex;
    std::vector<float> left, right;
};
} // namespace

// The real main window and host get a WAV path as their command line and play it: the device
// receives the file sample for sample, times the master volume, once the start has faded in.
TEST (CommandLinePlayback, DeviceReceivesTheFileAfterMasterGain)
{
    QuorvinTest::TemporaryFolder folder;
    const auto track = QuorvinTest::makeTrack (folder.get(), "command line track.wav", 1.5);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (track));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> expected (2, (int) reader->lengthInSamples);
    reader->read (&expected, 0, expected.getNumSamples(), 0, true, true);

    Capture capture;
    // Room for ten seconds at 48 kHz, so recording need not reallocate within that length.
    capture.left.reserve (48000 * 10);
    capture.right.reserve (48000 * 10);
    float gain = 0.0f;
    {
        AudioPlayerAppApplication::MainWindow window ("Quorvin");
        auto* host = window.getHost();
        ASSERT_NE (host, nullptr);
        ASSERT_TRUE (QuorvinTest::openNullDevice (host->deviceManager, 48000.0, 512).isEmpty());
        pumpMessages (100);

        // The synchronous notification has stored the new volume before the next line reads it
        // back. A gain below 1 is needed to show that the master volume is applied at all.
        host->getVolumeAndPan().volumeSlider.setValue (0.5, juce::sendNotificationSync);
        gain = host->getVolumeAndPan().volume.load();
        ASSERT_LT (gain, 1.0f);

        // Installed before the file is opened, so the first played samples cannot be missed.
        const QuorvinTest::ScopedBlockObserver observer ([&capture] (const float* const* ch, int n, int samples) { capture.record (ch, n, samples); });
        host->openCommandLineFiles ("\"" + track.getFullPathName() + "\"");

        auto* deck = host->getCurrentDeck();
        ASSERT_TRUE (pumpUntil ([&] { return deck->getPlayer().currentPath == track.getFullPathName(); }, 3000));

        // Covers both cases: opening may have started playback already, and a click is made only
        // if it has not.
        if (deck->getPlayer().getState() == Stopped)
            deck->getTransportButtons().playButton.triggerClick();

        // The start must be seen first; otherwise the wait for the end could succeed before
        // playback had begun.
        ASSERT_TRUE (pumpUntil ([&] { return deck->playing.load(); }, 3000));
        ASSERT_TRUE (pumpUntil ([&] { return ! deck->playing.load(); }, 5000));
        pumpMessages (100);
    }

    const std::lock_guard<std::mutex> lock (capture.mutex);
    // Skips the silence recorded before the start. This lines up only if the file's first left
    // sample is non-zero, since the fade scales it by 1/256 rather than 0.
    const auto first = std::find_if (capture.left.begin(), capture.left.end(), [] (float v) { return v != 0.0f; });
    ASSERT_NE (first, capture.left.end());
    const auto offset = (size_t) std::distance (capture.left.begin(), first);
    ASSERT_GE (capture.left.size(), offset + (size_t) expected.getNumSamples());

    int mismatches = 0, firstMismatch = -1;

    for (int i = 0; i < expected.getNumSamples(); ++i)
    {
        // The start fades in over 256 samples; from there the samples are the file's.
        const auto matches = [&] (float got, float file)
        {
            // The fade factor is 1/256 at i = 0, 0.5 at i = 127 and 1 at i = 255. The ramp gets a
            // small rounding tolerance; after it one float multiplication must match exactly.
            return i < 256 ? std::abs (got - file * gain * (float) (i + 1) / 256.0f) <= 1.0e-6f : got == file * gain;
        };
        const bool same = matches (capture.left[offset + (size_t) i], expected.getSample (0, i))
                          && matches (capture.right[offset + (size_t) i], expected.getSample (1, i));
        mismatches += ! same;

        // Keeps the first index only, to tell a fault in the fade from one later in the file.
        if (! same && firstMismatch < 0)
            firstMismatch = i;
    }

    EXPECT_EQ (mismatches, 0) << "first at sample " << firstMismatch << " of " << expected.getNumSamples();
}
