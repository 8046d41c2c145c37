/*
 * Lets tests wait on the message loop, make scratch and sample files, check text, and play audio
 * in real time without a sound card. The waits share one polling loop that runs on the message
 * thread. For audio, openNullDevice registers a device type with a manager, which creates the
 * device through it. Opening the device starts its thread, and start() then hands that thread the
 * callback to render blocks with. The block observer, block counter and stall flag are
 * process-wide, so they affect whichever null devices are open.
 */
#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace QuorvinTest
{
void pumpMessages (int milliseconds)
{
    // This condition never holds, so the loop runs for the full time.
    pumpUntil ([] { return false; }, milliseconds);
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (! condition())
    {
        // The condition is asked once more at the deadline, so one that came true during the last
        // slice still counts as success.
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();

        // Short slices let the condition be checked about every 5 ms while messages are still
        // being handled.
        mm->runDispatchLoopUntil (5);
    }

    return true;
}

void drainPostedMessages()
{
    // The queue runs in order, so a call posted now runs after everything posted before it.
    auto reached = std::make_shared<bool> (false);
    // The flag is shared rather than a local captured by reference: if the wait below times out,
    // the posted call may still run after this function has returned.
    juce::MessageManager::callAsync ([reached] { *reached = true; });
    pumpUntil ([reached] { return *reached; }, 5000);
}

juce::StringArray openFileChooserTitles()
{
    juce::StringArray titles;

    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i)))
            titles.add (box->getName());

    return titles;
}

juce::Image renderComponent (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

juce::File writePng (const juce::Image& image, const juce::String& name)
{
    auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("test-output");
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    // A FileOutputStream appends to an existing file, so an old image has to go first.
    file.deleteFile();

    juce::FileOutputStream out (file);

    if (out.openedOk())
    {
        juce::PNGImageFormat png;
        png.writeImageToStream (image, out);
    }

    return file;
}

namespace
{
// Made in one step by the system, so test processes running side by side never share a folder
// (one process's clean-up would delete another's files).
juce::File makeUniqueFolder()
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quorvin-test-XXXXXX")
                       .getFullPathName().toStdString();

    // mkdtemp replaces the X's inside pattern itself, so afterwards the string holds the real
    // folder name. On failure an empty File is returned.
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};

    return juce::File (juce::String (pattern));
}
} // namespace

TemporaryFolder::TemporaryFolder()
    : folder (makeUniqueFolder())
{
}

TemporaryFolder::~TemporaryFolder()
{
    folder.deleteRecursively();
}

bool runOnStack (size_t stackBytes, const std::function<void()>& work)
{
    struct Worker final : juce::Thread
    {
        Worker (size_t bytes, const std::function<void()>& job) : juce::Thread ("SmallStack", bytes), task (job) {}
        void run() override { task(); }
        // A reference is enough because runOnStack does not return before the thread has ended.
        const std::function<void()>& task;
    };

    Worker worker (stackBytes, work);

    if (! worker.startThread())
        return false;

    // A timeout of -1 waits without limit. It also raises the thread's exit flag, so work that
    // polls that flag would see it set.
    return worker.stopThread (-1);
}

juce::MemoryBlock corpusFile (const juce::String& path)
{
    juce::MemoryBlock bytes;
    // A file that cannot be read gives an empty block, not an error.
    juce::File (QUORVIN_FUZZ_CORPUS).getChildFile (path).loadFileAsData (bytes);
    return bytes;
}

bool holdsValidUtf8 (const juce::String& text)
{
    // The C library's converter is the judge: it refuses overlong forms and surrogates, which
    // the framework's own check lets through.
    const auto converter = iconv_open ("UTF-32LE", "UTF-8");

    if (converter == (iconv_t) -1)
        return false;

    auto* in = const_cast<char*> (text.toRawUTF8());
    size_t inLeft = std::strlen (in);
    // Each input byte yields at most one code point of four bytes, so the output cannot run out of
    // room: "abc" needs 12 of its 16 bytes. The extra 4 keep the buffer non-empty for an empty
    // string.
    std::vector<char> out (inLeft * 4 + 4);
    auto* outPointer = out.data();
    size_t outLeft = out.size();
    // iconv reports malformed and cut-off sequences alike as -1.
    const bool ok = iconv (converter, &in, &inLeft, &outPointer, &outLeft) != (size_t) -1 && inLeft == 0;
    iconv_close (converter);
    return ok;
}

bool writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double sampleRate, int bitsPerSample)
{
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr || channels.empty())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) channels.size(),
                                                                          bitsPerSample, {}, 0));

    // Without a writer, the stream still belongs to the unique_ptr above, which deletes it on
    // return.
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now

    std::vector<const float*> pointers;

    for (const auto& c : channels)
        pointers.push_back (c.data());

    // The first channel sets the length, so the others must hold at least as many samples.
    return writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) channels.front().size());
}

//==============================================================================
namespace
{
// The test thread sets the observer while a device thread may be calling it.
juce::CriticalSection blockObserverLock;
NullAudioIODevice::BlockObserver blockObserver;
} // namespace

void NullAudioIODevice::setBlockObserver (BlockObserver observer)
{
    // The old observer is destroyed outside the lock, after no block can be in it.
    {
        const juce::ScopedLock sl (blockObserverLock);
        std::swap (blockObserver, observer);
    }
}

std::atomic<int64_t> NullAudioIODevice::blocksRendered { 0 };
std::atomic<bool> NullAudioIODevice::stalled { false };

NullAudioIODeviceType::NullAudioIODeviceType() : juce::AudioIODeviceType (typeName) {}

juce::StringArray NullAudioIODeviceType::getDeviceNames (bool wantInputNames) const
{
    if (wantInputNames)
        return {};

    return { deviceName };
}

int NullAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    // Every device of this type is the single output listed by getDeviceNames, hence index 0.
    return (device != nullptr && ! asInput) ? 0 : -1;
}

juce::AudioIODevice* NullAudioIODeviceType::createDevice (const juce::String& outputDeviceName, const juce::String&)
{
    // An empty name means the default device; any other unknown name is refused.
    if (outputDeviceName.isNotEmpty() && outputDeviceName != deviceName)
        return nullptr;

    return new NullAudioIODevice();
}

NullAudioIODevice::NullAudioIODevice()
    : juce::AudioIODevice (NullAudioIODeviceType::deviceName, NullAudioIODeviceType::typeName),
      juce::Thread ("Test Null Audio")
{
}

NullAudioIODevice::~NullAudioIODevice()
{
    // The thread uses this object's members, so it must end before they are destroyed.
    close();
}

juce::StringArray NullAudioIODevice::getOutputChannelNames()
{
    return { "Left", "Right" };
}

juce::String NullAudioIODevice::open (const juce::BigInteger&, const juce::BigInteger& outputChannels, double sampleRate, int bufferSizeSamples)
{
    // The device manager may open an open device again with new settings: its thread reads them.
    stopThread (2000);

    rate = sampleRate > 0 ? sampleRate : 48000.0;
    bufferSize = bufferSizeSamples > 0 ? bufferSizeSamples : 512;
    activeOutputs = outputChannels;
    // Clears bits 2 to 255, leaving at most the two channels that exist: a request for channels 0
    // to 3 becomes 0 and 1.
    activeOutputs.setRange (2, 254, false);
    opened = true;
    // The thread runs from here on, but renders nothing until start() supplies a callback.
    startThread (juce::Thread::Priority::high);
    return {};
}

void NullAudioIODevice::close()
{
    stop();
    stopThread (2000);
    opened = false;
}

void NullAudioIODevice::start (juce::AudioIODeviceCallback* callback)
{
    if (callback == nullptr)
        return;

    // The callback prepares itself before it is published, so no block can reach it earlier.
    callback->audioDeviceAboutToStart (this);
    const juce::ScopedLock sl (callbackLock);
    callbackToUse.store (callback);
}

void NullAudioIODevice::stop()
{
    juce::AudioIODeviceCallback* old = nullptr;
    {
        const juce::ScopedLock sl (callbackLock);
        // run() holds this lock for a whole block, so once the pointer is taken no callback is in
        // progress. The exchange also means a repeated stop() finds null and notifies nobody
        // twice.
        old = callbackToUse.exchange (nullptr);
    }

    if (old != nullptr)
        old->audioDeviceStopped();
}

void NullAudioIODevice::run()
{
    // Read once per thread run, which is why open() restarts the thread to change settings.
    const int numChannels = juce::jmax (1, activeOutputs.countNumberOfSetBits());
    juce::AudioBuffer<float> buffer (numChannels, bufferSize);
    // For example, 512 samples at 48000 Hz last about 10.67 ms.
    const double blockMs = 1000.0 * bufferSize / rate;
    double nextBlockTime = juce::Time::getMillisecondCounterHiRes();

    while (! threadShouldExit())
    {
        if (stalled.load())
        {
            juce::Thread::sleep (juce::jmax (1, (int) blockMs));
            // Moving the due time along prevents a burst of overdue blocks when the stall ends.
            nextBlockTime = juce::Time::getMillisecondCounterHiRes();
            continue;
        }

        buffer.clear();
        {
            const juce::ScopedLock sl (callbackLock);

            if (auto* cb = callbackToUse.load())
            {
                juce::AudioIODeviceCallbackContext context;
                cb->audioDeviceIOCallbackWithContext (nullptr, 0, buffer.getArrayOfWritePointers(), numChannels, bufferSize, context);

                // Taken inside the callback lock; setBlockObserver takes this one alone, so the
                // two cannot deadlock.
                const juce::ScopedLock ol (blockObserverLock);

                if (blockObserver)
                    blockObserver (buffer.getArrayOfReadPointers(), numChannels, bufferSize);

                // Counted after the observer returns, so a test that sees the count rise knows
                // that block has been observed.
                blocksRendered.fetch_add (1);
            }
        }

        // Keep real-time pace: the next block is due one block length after this one.
        nextBlockTime += blockMs;
        // Due times add up from fractional lengths, so truncating a 10.67 ms wait to 10 causes no
        // drift. A thread up to 100 ms late catches up without sleeping: 50 ms behind takes about
        // five blocks of 10.67 ms. Beyond that the backlog is dropped and pacing restarts from
        // now.
        const double wait = nextBlockTime - juce::Time::getMillisecondCounterHiRes();

        if (wait > 0)
            juce::Thread::sleep ((int) wait);
        else if (wait < -100.0)
            nextBlockTime = juce::Time::getMillisecondCounterHiRes();
    }
}

juce::String openNullDevice (juce::AudioDeviceManager& manager, double sampleRate, int bufferSize)
{
    bool registered = false;

    // A second call on the same manager finds the type here and does not add it again.
    for (auto* type : manager.getAvailableDeviceTypes())
        registered = registered || type->getTypeName() == NullAudioIODeviceType::typeName;

    if (! registered)
        manager.addAudioDeviceType (std::make_unique<NullAudioIODeviceType>());

    // The type is selected first, because the device name in the setup is looked up within the
    // current type.
    manager.setCurrentAudioDeviceType (NullAudioIODeviceType::typeName, true);

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = NullAudioIODeviceType::deviceName;
    setup.sampleRate = sampleRate;
    setup.bufferSize = bufferSize;
    setup.useDefaultOutputChannels = true;
    setup.useDefaultInputChannels = false;
    // The result is the manager's error text, empty on success.
    return manager.setAudioDeviceSetup (setup, true);
}
} // namespace QuorvinTest
