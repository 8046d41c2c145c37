/*
 * Compares the application's ALSA device type with the framework's own and checks the bytes it
 * sends to a card for a range of sample formats. Both tests write an ALSA configuration to a
 * temporary folder and point ALSA_CONFIG_PATH at it before scanning, so no sound card is needed
 * for them. In the format test a plugin records what it is fed, a callback supplies the same block
 * over and over, and the recording is compared with that block encoded by the test. The variable
 * is process-wide, so each test clears it when done.
 */
#include "platform/AlsaOutputDevice.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

#if JUCE_LINUX

// Our ALSA type stands in for the framework's: the same type name, the same output names in the
// same order and the same default, so Settings and saved device choices read as before.
TEST (AlsaOutputDevice, OffersTheFrameworksTypeNameAndOutputNames)
{
    QuorvinTest::TemporaryFolder folder;
    const auto config = folder.get().getChildFile ("asoundrc");
    // Includes the system's configuration first, so the standard definitions stay available. The
    // exclamation mark replaces the existing default instead of merging with it. The other entries
    // cover a two-line description, none at all, and two that are equal.
    config.replaceWithText ("</usr/share/alsa/alsa.conf>\n"
                            "pcm.!default { type plug slave { pcm \"routed\" } }\n"
                            "pcm.routed { type null }\n"
                            "pcm.shown { type null hint { show on description \"Shown\\nsecond line\" } }\n"
                            "pcm.plain { type null hint { show on } }\n"
                            "pcm.twinA { type null hint { show on description \"Twin\" } }\n"
                            "pcm.twinB { type null hint { show on description \"Twin\" } }\n");

    struct Case
    {
        const char* name;
        const char* configPath; // null: the machine's own configuration
    };

    // Kept in a variable because the table holds a raw pointer into this string.
    const auto path = config.getFullPathName();
    const Case cases[] = { { "the machine's configuration", nullptr }, { "a user's configuration", path.toRawUTF8() } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.configPath != nullptr)
            setenv ("ALSA_CONFIG_PATH", c.configPath, 1);

        // The factory hands over a raw pointer that the caller owns.
        std::unique_ptr<juce::AudioIODeviceType> theirs (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
        ASSERT_NE (theirs, nullptr);
        theirs->scanForDevices();

        juce::AudioDeviceManager manager;
        Quorvin::addPlatformAudioDeviceTypes (manager);
        // Borrowed: the type belongs to the manager, which has to stay alive while this is used.
        juce::AudioIODeviceType* ours = nullptr;

        for (auto* type : manager.getAvailableDeviceTypes())
            if (type->getTypeName() == theirs->getTypeName())
                ours = type;

        ASSERT_NE (ours, nullptr);
        EXPECT_EQ (ours->getTypeName(), "ALSA");
        ours->scanForDevices();

        EXPECT_EQ (ours->getDeviceNames (false), theirs->getDeviceNames (false));
        EXPECT_EQ (ours->getDefaultDeviceIndex (false), theirs->getDefaultDeviceIndex (false));


        if (c.configPath != nullptr)
        {
            // An entry without a description goes by its PCM name, and equal descriptions are
            // numbered to stay apart.
            for (const auto* name : { "default", "plain", "Twin (1)", "Twin (2)" })
                EXPECT_TRUE (ours->getDeviceNames (false).contains (name)) << name;
        }

        unsetenv ("ALSA_CONFIG_PATH");
    }
}

namespace
{
/** Fills each block with the same known samples, interleaved index by index. */
struct KnownSamples final : public juce::AudioIODeviceCallback
{
    static constexpr float tiny = 1.0f / 8388608.0f; // just under one 24-bit step once scaled: rounds to 1, where cutting off gives 0
    // The values beyond 1 and -1 test clipping, the tiny ones rounding. In 24 bits tiny gives
    // 8388607 / 8388608, which rounds to 1; in 32 bits it gives 256 and in 16 bits 0.
    static constexpr float samples[] = { 0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -2.0f, tiny, -tiny,
                                         std::numeric_limits<float>::quiet_NaN() };
    static constexpr int numSamples = (int) std::size (samples);

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int frames,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        // The pattern starts again at index 0 in each block, so blocks of equal size are identical
        // although 128 samples are not a multiple of 10. With two outputs, frame 3 of channel 1
        // takes index 3 * 2 + 1 = 7, the tiny sample.
        for (int c = 0; c < numOutputs; ++c)
            for (int i = 0; i < frames; ++i)
                outputs[c][i] = samples[(i * numOutputs + c) % numSamples];

        blocks.fetch_add (1);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<int> blocks { 0 }; // the device thread counts, the test reads
};
} // namespace

// A sound card may take only some sample formats (many USB interfaces take 24-bit ones alone).
// The device takes the best one offered, as the framework's did, and writes the callback's samples
// in it: integers scaled to the format's largest code, rounded and clipped, a NaN silent.
TEST (AlsaOutputDevice, PlaysInTheBestSampleFormatACardOffers)
{
    struct Case
    {
        const char* offered;
        const char* taken;
        int bytes, bitDepth;
        bool isFloat, bigEndian;
        int codes[KnownSamples::numSamples]; // for integer formats
    };

    // Full scale is symmetric: -1.0 gives -32767 and not -32768. 0.5 * 32767 = 16383.5 rounds to
    // 16384, and the 24-bit and 32-bit rows round up in the same way.
    constexpr int codes16[] = { 0, 16384, -16384, 32767, -32767, 32767, -32767, 0, 0, 0 };
    constexpr int codes24[] = { 0, 4194304, -4194304, 8388607, -8388607, 8388607, -8388607, 1, -1, 0 };
    constexpr int codes32[] = { 0, 1073741824, -1073741824, 2147483647, -2147483647, 2147483647, -2147483647, 256, -256, 0 };

    const auto row = [] (const char* offered, const char* taken, int bytes, int bitDepth, bool isFloat, bool bigEndian, const int* codes)
    {
        // The array member cannot be set from a pointer, so it starts as zeros and is filled
        // below. Float rows leave it at zero, and it is not read for them.
        Case c { offered, taken, bytes, bitDepth, isFloat, bigEndian, {} };

        if (codes != nullptr)
            std::copy (codes, codes + KnownSamples::numSamples, c.codes);

        return c;
    };

    const Case cases[] = {
        row ("FLOAT_LE", "FLOAT_LE", 4, 32, true, false, nullptr),
        row ("FLOAT_BE", "FLOAT_BE", 4, 32, true, true, nullptr),
        row ("S32_LE", "S32_LE", 4, 32, false, false, codes32),
        row ("S32_BE", "S32_BE", 4, 32, false, true, codes32),
        row ("S24_LE", "S24_LE", 4, 24, false, false, codes24),
        row ("S24_BE", "S24_BE", 4, 24, false, true, codes24),
        row ("S24_3LE", "S24_3LE", 3, 24, false, false, codes24),
        row ("S24_3BE", "S24_3BE", 3, 24, false, true, codes24),
        row ("S16_LE", "S16_LE", 2, 16, false, false, codes16),
        row ("S16_BE", "S16_BE", 2, 16, false, true, codes16),
        // Preference: float, then 32 bits, 24 in four bytes, 24 packed, 16; this machine's order first.
        row ("S16_LE S24_3LE S24_LE", "S24_LE", 4, 24, false, false, codes24),
        row ("S16_LE S24_3LE", "S24_3LE", 3, 24, false, false, codes24),
        row ("S16_BE S16_LE", "S16_LE", 2, 16, false, false, codes16),
        row ("S24_3LE S32_BE", "S32_BE", 4, 32, false, true, codes32),
        row ("S32_LE FLOAT_BE", "FLOAT_BE", 4, 32, true, true, nullptr),
    };

    QuorvinTest::TemporaryFolder folder;
    const auto config = folder.get().getChildFile ("asoundrc");
    // The macro has to be a string literal, since the compiler joins it to its neighbours.
    juce::String text = "</usr/share/alsa/alsa.conf>\npcm_type.oneformat { lib \"" QUORVIN_ONE_FORMAT_PCM "\" }\n";
    int index = 0;

    for (const auto& c : cases)
    {
        // Each case gets its own PCM and its own recording, numbered in table order. The
        // descriptions must differ from one another, because the device is opened by that name and
        // equal ones would be renumbered.
        text << "pcm.offers" << index << " { type oneformat format \"" << c.offered << "\" file \""
             << folder.get().getChildFile (juce::String (index) + ".raw").getFullPathName()
             << "\" hint { show on description \"Offers " << c.offered << "\" } }\n";
        ++index;
    }

    config.replaceWithText (text);
    setenv ("ALSA_CONFIG_PATH", config.getFullPathName().toRawUTF8(), 1);

    juce::AudioDeviceManager manager;
    Quorvin::addPlatformAudioDeviceTypes (manager);
    juce::AudioIODeviceType* type = nullptr;

    for (auto* t : manager.getAvailableDeviceTypes())
        if (t->getTypeName() == "ALSA")
            type = t;

    ASSERT_NE (type, nullptr);
    type->scanForDevices();
    index = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("offered ") + c.offered);
        // Counts in the same order as the loop that wrote the configuration, so the number leads
        // to this case's recording.
        const auto recording = folder.get().getChildFile (juce::String (index++) + ".raw");
        constexpr int channels = 2, blockFrames = 64;
        // Declared outside the block below so that it outlives the device whose thread calls it.
        KnownSamples callback;

        {
            std::unique_ptr<juce::AudioIODevice> device (type->createDevice (juce::String ("Offers ") + c.offered, {}));
            ASSERT_NE (device, nullptr);
            // (1 << 2) - 1 = 3 sets bits 0 and 1, which asks for the first two output channels.
            const auto error = device->open ({}, juce::BigInteger ((1 << channels) - 1), 48000.0, blockFrames);
            EXPECT_EQ (error, "");

            if (error.isNotEmpty())
                continue;

            EXPECT_EQ (device->getCurrentBitDepth(), c.bitDepth);
            device->start (&callback);

            // Polls for up to 5 seconds. It waits for 8 blocks while the check at the end asks for
            // 4, which leaves a margin.
            for (int waited = 0; callback.blocks.load() < 8 && waited < 5000; waited += 10)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));

            // Closing ends the playback before the recording is read.
            device->close();
        }

        // The expected bytes of one block, from the codes above.
        std::vector<uint8_t> block;

        for (int i = 0; i < blockFrames * channels; ++i)
        {
            const float sample = KnownSamples::samples[i % KnownSamples::numSamples];
            uint32_t code = 0;

            // Float formats must carry the sample's bits unchanged, so 1.5 is not clipped and the
            // NaN is kept.
            if (c.isFloat)
                std::memcpy (&code, &sample, 4);
            else
                code = (uint32_t) c.codes[i % KnownSamples::numSamples];

            // Takes the code apart byte by byte. For 0.5 in packed 24 bits the code is 0x400000:
            // big-endian shifts by 16, 8, 0 and gives 40 00 00, little-endian gives 00 00 40. In
            // the four-byte 24-bit formats the top byte of a negative code is its sign extension,
            // ff.
            for (int b = 0; b < c.bytes; ++b)
                block.push_back ((uint8_t) (code >> (8 * (c.bigEndian ? c.bytes - 1 - b : b))));
        }

        juce::MemoryBlock written;
        ASSERT_TRUE (recording.loadFileAsData (written));
        const auto* bytes = static_cast<const uint8_t*> (written.getData());
        int played = 0, silent = 0, other = 0;

        // Silent blocks before the callback starts and after it stops; every other block is the callback's.
        for (size_t at = 0; at + block.size() <= written.getSize(); at += block.size())
        {
            if (std::memcmp (bytes + at, block.data(), block.size()) == 0)
                ++played;
            else if (std::all_of (bytes + at, bytes + at + block.size(), [] (uint8_t b) { return b == 0; }))
                ++silent;
            else
                ++other;
        }

        EXPECT_GE (played, 4) << c.taken << ": " << silent << " silent blocks, " << other << " others";
        // One sample that is wrong, missing or shifted puts its block here, so this is the check
        // on the encoding itself.
        EXPECT_EQ (other, 0) << c.taken;
    }

    unsetenv ("ALSA_CONFIG_PATH");
}

#endif
