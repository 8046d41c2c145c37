#include "platform/AlsaOutputDevice.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if JUCE_LINUX

// Our ALSA type stands in for the framework's: the same type name, the same output names in the
// same order and the same default, so Settings and saved device choices read as before.
TEST (AlsaOutputDevice, OffersTheFrameworksTypeNameAndOutputNames)
{
    QuorvinTest::TemporaryFolder folder;
    const auto config = folder.get().getChildFile ("asoundrc");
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

    const auto path = config.getFullPathName();
    const Case cases[] = { { "the machine's configuration", nullptr }, { "a user's configuration", path.toRawUTF8() } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.configPath != nullptr)
            setenv ("ALSA_CONFIG_PATH", c.configPath, 1);

        std::unique_ptr<juce::AudioIODeviceType> theirs (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
        ASSERT_NE (theirs, nullptr);
        theirs->scanForDevices();

        juce::AudioDeviceManager manager;
        Quorvin::addPlatformAudioDeviceTypes (manager);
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
            for (const auto* name : { "default", "plain", "Twin (1)", "Twin (2)" })
                EXPECT_TRUE (ours->getDeviceNames (false).contains (name)) << name;
        }

        unsetenv ("ALSA_CONFIG_PATH");
    }
}

#endif
