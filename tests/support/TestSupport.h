#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <string>

namespace QuorvinTest
{
/** Runs the message loop for the given time. */
void pumpMessages (int milliseconds);

/** Runs the message loop until the condition holds or the time is up; returns the condition. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds);

/** Runs the message loop until every message posted before this call has been handled. */
void drainPostedMessages();

/** The titles of the file-chooser dialogs now on the desktop. */
juce::StringArray openFileChooserTitles();

/** Paints a component into an image of its size. */
juce::Image renderComponent (juce::Component& component);

/** Writes an image as PNG into the test output folder and returns the file. */
juce::File writePng (const juce::Image& image, const juce::String& name);

/** A fresh folder for one test's files, removed when this object goes. */
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;
};

/** True when the string's bytes are well-formed UTF-8 (the framework's strings keep whatever
    bytes they were made from, and walking or copying malformed ones overruns them). */
bool holdsValidUtf8 (const juce::String& text);

/** Runs `work` on a thread with a stack of that many bytes and waits for it; false when the thread
    could not start. A reader that recurses with the input overflows such a stack and ends the run. */
bool runOnStack (size_t stackBytes, const std::function<void()>& work);

/** The bytes of a file in the fuzz corpus, say "update_reply/update-reply-deep.xml". */
juce::MemoryBlock corpusFile (const juce::String& path);

/** Writes a WAV file of the given channels (each a vector of samples). */
bool writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double sampleRate, int bitsPerSample = 24);

/** Points HOME and XDG_RUNTIME_DIR at fresh private folders for this process. */
void isolateUserFolders();

/** After each test: what a test may have changed for the whole process goes back to how the
    process began (message boxes left open, the program's data and crash-log files, its saved
    state, the null device's block observer), so the binary runs whole in one process as well as one test at a time. */
void restoreProcessState();

/** Child role: installs the crash handler writing to the given log, then waits to be killed by a
    signal; or crashes by itself, `way` being "--while-allocating" (SIGSEGV sent to a thread that
    is busy allocating), "--two-threads" (a second thread crashes while the first is reported; the
    platform handler is used, with a report that takes its time) or "--overflow" (the message
    thread runs out of stack). */
int runCrashChild (const char* logPath, const std::string& way);

//==============================================================================
/** An output device that calls the audio callback at real-time pace, without a sound card.
    Only tests register its type; users are never offered it. */
class NullAudioIODeviceType final : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "Test Null";
    static constexpr const char* deviceName = "Test Null Output";

    NullAudioIODeviceType();

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;
};

/** The device of the type above; its block observer sees each block the callback produced. */
class NullAudioIODevice final : public juce::AudioIODevice, private juce::Thread
{
public:
    NullAudioIODevice();
    ~NullAudioIODevice() override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0, 96000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 128, 256, 512, 1024 }; }
    int getDefaultBufferSize() override { return 512; }
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return callbackToUse.load() != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    using BlockObserver = std::function<void (const float* const*, int numChannels, int numSamples)>;

    /** Sets what sees each block the callback produced (on the device's thread); empty for none. */
    static void setBlockObserver (BlockObserver observer);

    static std::atomic<int64_t> blocksRendered;

    /** While set, every open null device keeps its thread alive but calls back no more, as a
        device whose sound server died does. */
    static std::atomic<bool> stalled;

private:
    void run() override;

    bool opened = false;
    double rate = 48000.0;
    int bufferSize = 512;
    juce::BigInteger activeOutputs;
    std::atomic<juce::AudioIODeviceCallback*> callbackToUse { nullptr };
    juce::CriticalSection callbackLock;
};

/** Observes the null device's blocks for its lifetime: the observer goes, whatever the test's
    outcome, before what it captured does. */
class ScopedBlockObserver
{
public:
    explicit ScopedBlockObserver (NullAudioIODevice::BlockObserver observer) { NullAudioIODevice::setBlockObserver (std::move (observer)); }
    ~ScopedBlockObserver() { NullAudioIODevice::setBlockObserver ({}); }

    JUCE_DECLARE_NON_COPYABLE (ScopedBlockObserver)
};

/** Stalls the null device's callbacks for its lifetime. */
class ScopedDeviceStall
{
public:
    ScopedDeviceStall() { NullAudioIODevice::stalled.store (true); }
    ~ScopedDeviceStall() { NullAudioIODevice::stalled.store (false); }

    JUCE_DECLARE_NON_COPYABLE (ScopedDeviceStall)
};

/** Opens the test null device on a device manager, with no inputs and two outputs. */
juce::String openNullDevice (juce::AudioDeviceManager& manager, double sampleRate = 48000.0, int bufferSize = 512);

//==============================================================================
/** Counts heap allocations made by the current thread while armed. */
class AllocationDetector
{
public:
    /** Arms counting for the calling thread. */
    static void arm() noexcept;
    /** Stops counting for the calling thread and returns the count since arm. */
    static int64_t disarm() noexcept;
    /** Allocations counted on all threads that armed, since the last reset. */
    static int64_t total() noexcept;
    static void reset() noexcept;
};
} // namespace QuorvinTest
