#include "platform/AlsaOutputDevice.h"

#if JUCE_LINUX || JUCE_BSD
 #include <alsa/asoundlib.h>

 #include <array>
 #include <cmath>
 #include <condition_variable>
 #include <cstring>
 #include <memory>
 #include <mutex>
 #include <set>
 #include <string>
 #include <thread>
#endif

namespace Quorvin
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
constexpr const char* alsaTypeName = "ALSA";

/** How long writes may make no progress before the device counts as gone (its server died). */
constexpr double giveUpAfterMs = 1000.0;
/** The longest the device thread waits in the library at a time, so that it sees a stop soon. */
constexpr int waitSliceMs = 50;

void silentErrorHandler (const char*, int, const char*, int, const char*, ...) {}

juce::String hintText (const void* hint, const char* field)
{
    char* text = snd_device_name_get_hint (hint, field);
    auto s = juce::String::fromUTF8 (text);
    ::free (text);
    return s;
}

/** How long the message thread waits for an open or a close of a PCM. A server that hangs ends
    neither, and the window must not stand still with it; one that starts on demand (a desktop
    sound server's first client) takes some hundred milliseconds. */
constexpr int libraryCallLimitMs = 1000;

/** An open or a close run on a thread of its own, shared by the caller and that thread. */
struct PendingCall
{
    std::mutex lock;
    std::condition_variable finished;
    bool done = false, abandoned = false; // under lock
    int result = 0;
    snd_pcm_t* pcm = nullptr;
};

// The PCM names with a call still in the library; a caller thread or a call's own thread.
std::mutex& busyLock()
{
    static auto* m = new std::mutex(); // never destroyed: a call left in the library may outlive the program's statics
    return *m;
}

std::set<std::string>& busyNames()
{
    static auto* names = new std::set<std::string>();
    return *names;
}

/** Opens (pcm null) or closes the named PCM on a thread of its own, waiting for it a limited time.
    A call that overruns goes on by itself (an open that ends late closes what it opened); while it
    is in the library, the next call for that name fails at once: its server has not answered. */
int callWithinLimit (const juce::String& id, snd_pcm_t*& pcm, bool opening)
{
    const auto name = id.toStdString();

    {
        const std::lock_guard<std::mutex> busy (busyLock());

        if (! busyNames().insert (name).second)
            return -ETIMEDOUT;
    }

    auto call = std::make_shared<PendingCall>();
    call->pcm = pcm;

    std::thread ([call, name, opening]
    {
        auto* handle = call->pcm;
        const int result = opening ? snd_pcm_open (&handle, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK)
                                   : snd_pcm_close (handle);
        bool late = false;

        {
            const std::lock_guard<std::mutex> l (call->lock);
            call->done = true;
            call->result = result;
            call->pcm = result == 0 ? handle : nullptr;
            late = call->abandoned;

            // Free before the caller wakes, so that its next call for this name may go ahead.
            if (! late)
            {
                const std::lock_guard<std::mutex> busy (busyLock());
                busyNames().erase (name);
            }
        }

        call->finished.notify_one();

        if (late)
        {
            if (opening && result == 0)
                snd_pcm_close (handle);

            const std::lock_guard<std::mutex> busy (busyLock());
            busyNames().erase (name);
        }
    }).detach();

    std::unique_lock<std::mutex> l (call->lock);

    if (! call->finished.wait_for (l, std::chrono::milliseconds (libraryCallLimitMs), [&call] { return call->done; }))
    {
        call->abandoned = true;
        pcm = nullptr;
        return -ETIMEDOUT;
    }

    pcm = opening ? call->pcm : nullptr;
    return call->result;
}

int openWithinLimit (const juce::String& id, snd_pcm_t*& pcm)
{
    pcm = nullptr;
    return callWithinLimit (id, pcm, true);
}

void closeWithinLimit (const juce::String& id, snd_pcm_t*& pcm)
{
    if (pcm != nullptr)
        callWithinLimit (id, pcm, false);

    pcm = nullptr;
}

/** A sample format the device writes, and how its samples are laid out. */
struct SampleFormat
{
    snd_pcm_format_t alsaFormat;
    int bytes; // a sample takes
    int bits;  // of the sample
    bool isFloat, bigEndian;
};

/** The formats the framework's device took (and 24 bits in four bytes big-endian), widest first;
    24 bits in four aligned bytes before packed ones, and within a width this machine's byte order
    first. */
std::array<SampleFormat, 10> formatsByPreference() noexcept
{
   #if JUCE_BIG_ENDIAN
    constexpr bool here = true;
   #else
    constexpr bool here = false;
   #endif
    const auto pick = [] (bool big, snd_pcm_format_t le, snd_pcm_format_t be) { return big ? be : le; };

    return { { { pick (here, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_FLOAT_BE), 4, 32, true, here },
               { pick (! here, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_FLOAT_BE), 4, 32, true, ! here },
               { pick (here, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S32_BE), 4, 32, false, here },
               { pick (! here, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S32_BE), 4, 32, false, ! here },
               { pick (here, SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S24_BE), 4, 24, false, here },
               { pick (! here, SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S24_BE), 4, 24, false, ! here },
               { pick (here, SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S24_3BE), 3, 24, false, here },
               { pick (! here, SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S24_3BE), 3, 24, false, ! here },
               { pick (here, SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S16_BE), 2, 16, false, here },
               { pick (! here, SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S16_BE), 2, 16, false, ! here } } };
}

/** The sample as a signed integer of that many bits (24 ones sign-extended to the container):
    scaled to the largest code, rounded and clipped; a NaN is silence. */
inline uint32_t integerCode (float sample, int bits) noexcept
{
    if (std::isnan (sample))
        return 0;

    const auto largest = (double) ((1u << (bits - 1)) - 1u);
    return (uint32_t) juce::roundToInt (juce::jlimit (-1.0, 1.0, (double) sample) * largest);
}

/** Lays the code's lowest bytes out in the format's byte order. */
template <int bytes, bool bigEndian>
inline void putSample (uint8_t* out, uint32_t code) noexcept
{
    for (int b = 0; b < bytes; ++b)
        out[b] = (uint8_t) (code >> (8 * (bigEndian ? bytes - 1 - b : b)));
}

/** Closes what it holds on going out of scope. */
struct PcmHandle
{
    explicit PcmHandle (const juce::String& pcmId) : id (pcmId) {}
    ~PcmHandle() { closeWithinLimit (id, pcm); }

    const juce::String id;
    snd_pcm_t* pcm = nullptr;
};

//==============================================================================
class AlsaOutputDevice final : public juce::AudioIODevice, private juce::Thread
{
public:
    AlsaOutputDevice (const juce::String& deviceName, const juce::String& pcmId, const std::function<void (const juce::String&)>* beforeChangeToUse)
        : juce::AudioIODevice (deviceName, alsaTypeName), juce::Thread ("ALSA output"), id (pcmId), beforeChange (beforeChangeToUse)
    {
        probe();
    }

    ~AlsaOutputDevice() override
    {
        close();
    }

    const juce::String& getPcmId() const noexcept { return id; }

    juce::StringArray getOutputChannelNames() override
    {
        juce::StringArray names;

        for (unsigned int i = 0; i < maxChannels; ++i)
            names.add ("channel " + juce::String (i + 1));

        return names;
    }

    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return sampleRates; }

    juce::Array<int> getAvailableBufferSizes() override
    {
        // The framework's ALSA sizes, so a saved choice keeps its meaning.
        juce::Array<int> sizes;

        for (int n = 16, i = 0; i < 50; ++i)
        {
            sizes.add (n);
            n += n < 64 ? 16 : (n < 512 ? 32 : (n < 1024 ? 64 : (n < 2048 ? 128 : 256)));
        }

        return sizes;
    }

    int getDefaultBufferSize() override { return 512; }

    // Message thread, as every call below but run().
    juce::String open (const juce::BigInteger&, const juce::BigInteger& outputChannels, double rate, int bufferSizeSamples) override
    {
        // A change of settings on this device; a new device told its type already.
        if (openedBefore && *beforeChange)
            (*beforeChange) (getName());

        openedBefore = true;
        close();
        lastError = openPcm (outputChannels, rate, bufferSizeSamples > 0 ? bufferSizeSamples : getDefaultBufferSize());

        if (lastError.isNotEmpty())
        {
            closePcm();
            return lastError;
        }

        gaveUp.store (false);
        startThread (juce::Thread::Priority::highest);
        return {};
    }

    void close() override
    {
        stop();

        if (isThreadRunning())
        {
            signalThreadShouldExit();

            // The thread waits in the library a slice at a time, so it ends within one slice and
            // one callback; its PCM closes only then.
            waitForThreadToExit (-1);
        }

        closePcm();
    }

    bool isOpen() override { return pcm != nullptr; }
    bool isPlaying() override { return started && ! gaveUp.load(); }
    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return currentRate; }
    int getCurrentBitDepth() override { return bitDepth; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return latency; }
    int getInputLatencyInSamples() override { return 0; }
    int getXRunCount() const noexcept override { return xruns.load(); }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (pcm == nullptr)
            newCallback = nullptr;

        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);

        {
            const juce::ScopedLock sl (callbackLock);
            callback = newCallback;
        }

        started = newCallback != nullptr;
    }

    void stop() override
    {
        juce::AudioIODeviceCallback* oldCallback = nullptr;

        {
            const juce::ScopedLock sl (callbackLock);
            oldCallback = callback;
            callback = nullptr;
        }

        started = false;

        if (oldCallback != nullptr)
            oldCallback->audioDeviceStopped();
    }

private:
    /** The channel counts and rates the device offers; none when it does not open now. */
    void probe()
    {
        PcmHandle probeHandle (id);

        if (openWithinLimit (id, probeHandle.pcm) < 0)
            return;

        snd_pcm_hw_params_t* params = nullptr;
        snd_pcm_hw_params_alloca (&params);

        if (snd_pcm_hw_params_any (probeHandle.pcm, params) < 0)
            return;

        unsigned int lowest = 0, highest = 0;
        snd_pcm_hw_params_get_channels_min (params, &lowest);
        snd_pcm_hw_params_get_channels_max (params, &highest);
        minChannels = juce::jlimit (1u, 32u, lowest);
        maxChannels = juce::jlimit (minChannels, 32u, highest);

        for (const auto rate : { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 })
            if (snd_pcm_hw_params_test_rate (probeHandle.pcm, params, (unsigned int) rate, 0) == 0)
                sampleRates.add ((double) rate);
    }

    juce::String openPcm (const juce::BigInteger& outputChannels, double rate, int wantedBufferSize)
    {
        const auto failed = [this] (const char* what, int err)
        {
            return "Could not open output device \"" + id + "\": " + what + ": " + juce::String (snd_strerror (err));
        };

        int err = openWithinLimit (id, pcm);

        if (err < 0)
        {
            if (-err == ETIMEDOUT)
                return "The device \"" + id + "\" does not answer.";

            if (-err == EBUSY)
                return "The device \"" + id + "\" is busy (another application is using it).";

            if (-err == ENOENT)
                return "The device \"" + id + "\" is not available.";

            return failed ("open", err);
        }

        // No rate asked for: the lowest the device offers from 44.1 kHz up, as the framework's.
        for (auto r : sampleRates)
            if (rate <= 0.0 && r >= 44100.0)
                rate = r;

        if (rate <= 0.0)
            rate = 48000.0;

        snd_pcm_hw_params_t* params = nullptr;
        snd_pcm_hw_params_alloca (&params);

        if ((err = snd_pcm_hw_params_any (pcm, params)) < 0
            || (err = snd_pcm_hw_params_set_access (pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
            return failed ("access", err);

        err = -EINVAL;

        for (const auto& candidate : formatsByPreference())
            if ((err = snd_pcm_hw_params_set_format (pcm, params, candidate.alsaFormat)) == 0)
            {
                format = candidate;
                break;
            }

        if (err < 0)
            return failed ("sample format", err);

        numChannels = juce::jlimit (minChannels, juce::jmax (minChannels, maxChannels),
                                    (unsigned int) juce::jmax (1, outputChannels.getHighestBit() + 1));
        unsigned int actualRate = (unsigned int) rate;
        snd_pcm_uframes_t periodFrames = (snd_pcm_uframes_t) wantedBufferSize;
        unsigned int periods = 2;

        if ((err = snd_pcm_hw_params_set_channels (pcm, params, numChannels)) < 0)
            return failed ("channels", err);

        if ((err = snd_pcm_hw_params_set_rate_near (pcm, params, &actualRate, nullptr)) < 0)
            return failed ("sample rate", err);

        snd_pcm_hw_params_set_period_size_near (pcm, params, &periodFrames, nullptr);
        snd_pcm_hw_params_set_periods_near (pcm, params, &periods, nullptr);

        if ((err = snd_pcm_hw_params (pcm, params)) < 0)
            return failed ("hardware parameters", err);

        snd_pcm_uframes_t bufferFrames = 0;
        snd_pcm_hw_params_get_period_size (params, &periodFrames, nullptr);
        snd_pcm_hw_params_get_buffer_size (params, &bufferFrames);

        snd_pcm_sw_params_t* swParams = nullptr;
        snd_pcm_sw_params_alloca (&swParams);

        if ((err = snd_pcm_sw_params_current (pcm, swParams)) < 0
            || (err = snd_pcm_sw_params_set_start_threshold (pcm, swParams, bufferFrames)) < 0
            || (err = snd_pcm_sw_params_set_avail_min (pcm, swParams, periodFrames)) < 0
            || (err = snd_pcm_sw_params (pcm, swParams)) < 0)
            return failed ("software parameters", err);

        if ((err = snd_pcm_prepare (pcm)) < 0)
            return failed ("prepare", err);

        // The device calls back with the block size asked for, whatever period the PCM took (a
        // server's PCM takes whole server periods), as the framework's does: Settings shows it.
        currentRate = (double) actualRate;
        bufferSize = wantedBufferSize;
        latency = (int) bufferFrames;
        bitDepth = format.bits;
        activeOutputs.clear();

        for (unsigned int i = 0; i < numChannels; ++i)
            if (outputChannels[(int) i])
                activeOutputs.setBit ((int) i);

        // Every channel the PCM has gets a buffer; the callback sees the active ones.
        channelBuffers.setSize ((int) numChannels, bufferSize);
        channelBuffers.clear();
        callbackChannels.clearQuick();

        for (unsigned int i = 0; i < numChannels; ++i)
            if (activeOutputs[(int) i])
                callbackChannels.add (channelBuffers.getWritePointer ((int) i));

        interleaved.calloc ((size_t) bufferSize * numChannels * (size_t) format.bytes);
        return {};
    }

    void closePcm()
    {
        closeWithinLimit (id, pcm);
    }

    // The device's thread.
    void run() override
    {
        auto lastProgressMs = juce::Time::getMillisecondCounterHiRes();

        while (! threadShouldExit())
        {
            {
                // Never waits: while the message thread swaps the callback, the block is silent.
                const juce::ScopedTryLock sl (callbackLock);

                if (sl.isLocked() && callback != nullptr)
                    callback->audioDeviceIOCallbackWithContext (nullptr, 0, callbackChannels.getRawDataPointer(),
                                                                callbackChannels.size(), bufferSize, {});
                else
                    channelBuffers.clear();
            }

            interleave();
            const auto frameBytes = (size_t) numChannels * (size_t) format.bytes;
            auto* data = static_cast<const char*> (interleaved.getData());
            snd_pcm_uframes_t written = 0;

            while (written < (snd_pcm_uframes_t) bufferSize)
            {
                if (threadShouldExit())
                    return;

                const auto result = snd_pcm_writei (pcm, data + written * frameBytes, (snd_pcm_uframes_t) bufferSize - written);
                const auto now = juce::Time::getMillisecondCounterHiRes();

                if (result > 0)
                {
                    written += (snd_pcm_uframes_t) result;
                    lastProgressMs = now;
                    continue;
                }

                if (now - lastProgressMs > giveUpAfterMs)
                {
                    gaveUp.store (true);
                    return;
                }

                if (result == 0 || result == -EAGAIN)
                {
                    const auto waited = snd_pcm_wait (pcm, waitSliceMs);

                    if (waited < 0 && snd_pcm_recover (pcm, waited, 1) < 0)
                    {
                        gaveUp.store (true);
                        return;
                    }

                    continue;
                }

                xruns.fetch_add (1);

                if (snd_pcm_recover (pcm, (int) result, 1) < 0)
                {
                    gaveUp.store (true);
                    return;
                }
            }
        }
    }

    // The device's thread.
    void interleave() noexcept
    {
        switch (format.bytes * 2 + (format.bigEndian ? 1 : 0))
        {
            case 4: interleaveAs<2, false>(); break;
            case 5: interleaveAs<2, true>(); break;
            case 6: interleaveAs<3, false>(); break;
            case 7: interleaveAs<3, true>(); break;
            case 8: interleaveAs<4, false>(); break;
            default: interleaveAs<4, true>(); break;
        }
    }

    template <int bytes, bool bigEndian>
    void interleaveAs() noexcept
    {
        const auto frames = (size_t) bufferSize;
        const auto channels = (size_t) numChannels;
        auto* out = static_cast<uint8_t*> (static_cast<void*> (interleaved.getData()));

        for (size_t ch = 0; ch < channels; ++ch)
        {
            const float* in = channelBuffers.getReadPointer ((int) ch);

            for (size_t i = 0; i < frames; ++i)
            {
                uint32_t code = 0;

                if (format.isFloat)
                    std::memcpy (&code, in + i, sizeof (code));
                else
                    code = integerCode (in[i], format.bits);

                putSample<bytes, bigEndian> (out + (i * channels + ch) * (size_t) bytes, code);
            }
        }
    }

    const juce::String id;
    const std::function<void (const juce::String&)>* beforeChange; // the type's, which outlives its devices
    juce::String lastError;
    juce::Array<double> sampleRates;
    unsigned int minChannels = 1, maxChannels = 2;

    // Set on the message thread while the device thread is stopped; read by it while it runs.
    snd_pcm_t* pcm = nullptr;
    SampleFormat format = formatsByPreference()[0];
    unsigned int numChannels = 2;
    int bufferSize = 512, latency = 0, bitDepth = 32;
    double currentRate = 0.0;
    juce::BigInteger activeOutputs;
    juce::AudioBuffer<float> channelBuffers;
    juce::Array<float*> callbackChannels;
    juce::HeapBlock<char> interleaved;

    juce::CriticalSection callbackLock;            // the device thread tries it and holds it while it calls back
    juce::AudioIODeviceCallback* callback = nullptr; // under callbackLock
    bool started = false, openedBefore = false;     // message thread
    std::atomic<bool> gaveUp { false };             // written by the device thread as it ends, read by the message thread
    std::atomic<int> xruns { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlsaOutputDevice)
};

//==============================================================================
class AlsaOutputDeviceType final : public juce::AudioIODeviceType
{
public:
    AlsaOutputDeviceType() : juce::AudioIODeviceType (alsaTypeName)
    {
        snd_lib_error_set_handler (&silentErrorHandler);
    }

    ~AlsaOutputDeviceType() override
    {
        snd_lib_error_set_handler (nullptr);
    }

    void scanForDevices() override
    {
        names.clear();
        ids.clear();
        void** hints = nullptr;

        // As the framework lists them: every PCM the configuration names, not opened.
        if (snd_device_name_hint (-1, "pcm", &hints) == 0)
        {
            for (auto** h = hints; *h != nullptr; ++h)
            {
                const auto pcmId = hintText (*h, "NAME");
                const auto ioid = hintText (*h, "IOID");

                if (pcmId.isEmpty() || pcmId.startsWith ("default:") || pcmId.startsWith ("sysdefault:")
                    || pcmId.startsWith ("plughw:") || pcmId == "null" || pcmId.startsWith ("dsnoop") || ioid == "Input")
                    continue;

                const auto description = hintText (*h, "DESC").replace ("\n", "; ");
                names.add (description.isNotEmpty() ? description : pcmId);
                ids.add (pcmId);
            }

            snd_device_name_free_hint (hints);
        }

        addIfItOpens ("default", "Default ALSA Output");
        addIfItOpens ("pulse", "Pulseaudio output");
        names.appendNumbersToDuplicates (false, true);

        for (const auto* first : { "pulse", "default" })
        {
            const auto index = ids.indexOf (first);
            ids.move (index, 0);
            names.move (index, 0);
        }
    }

    juce::StringArray getDeviceNames (bool wantInputNames) const override { return wantInputNames ? juce::StringArray() : names; }
    int getDefaultDeviceIndex (bool) const override { return juce::jmax (0, ids.indexOf ("default")); }
    bool hasSeparateInputsAndOutputs() const override { return true; }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        auto* ours = dynamic_cast<AlsaOutputDevice*> (device);
        return ours != nullptr && ! asInput ? ids.indexOf (ours->getPcmId()) : -1;
    }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String&) override
    {
        const auto index = names.indexOf (outputDeviceName);

        if (index >= 0 && beforeChange)
            beforeChange (outputDeviceName);

        return index >= 0 ? new AlsaOutputDevice (outputDeviceName, ids[index], &beforeChange) : nullptr;
    }

    std::function<void (const juce::String&)> beforeChange; // message thread

private:
    void addIfItOpens (const juce::String& pcmId, const juce::String& name)
    {
        if (ids.contains (pcmId))
            return;

        PcmHandle handle (pcmId);

        if (openWithinLimit (pcmId, handle.pcm) == 0)
        {
            names.add (name);
            ids.add (pcmId);
        }
    }

    juce::StringArray names, ids;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlsaOutputDeviceType)
};
} // namespace

void addPlatformAudioDeviceTypes (juce::AudioDeviceManager& manager)
{
    juce::OwnedArray<juce::AudioIODeviceType> types;
    manager.createAudioDeviceTypes (types);

    // The framework's type goes first: its destructor turns the library's error printing back on.
    for (int i = 0; i < types.size(); ++i)
    {
        if (types[i]->getTypeName() == alsaTypeName)
        {
            types.remove (i);
            types.insert (i, new AlsaOutputDeviceType());
        }
    }

    while (! types.isEmpty())
        manager.addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (types.removeAndReturn (0)));
}

void setBeforeDeviceChange (juce::AudioDeviceManager& manager, std::function<void (const juce::String&)> beforeChange)
{
    for (auto* type : manager.getAvailableDeviceTypes())
        if (auto* ours = dynamic_cast<AlsaOutputDeviceType*> (type))
            ours->beforeChange = beforeChange;
}
#else
void addPlatformAudioDeviceTypes (juce::AudioDeviceManager& manager)
{
    juce::OwnedArray<juce::AudioIODeviceType> types;
    manager.createAudioDeviceTypes (types);

    while (! types.isEmpty())
        manager.addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (types.removeAndReturn (0)));
}

void setBeforeDeviceChange (juce::AudioDeviceManager&, std::function<void (const juce::String&)>) {}
#endif
} // namespace Quorvin
