#include "app/MainAudioAppComponent.h"
#include "metering/LevelMeterHorizontalLights.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvin;
using namespace QuorvinTest;

namespace
{
void feed (LevelMeterHorizontalLights& meter, double seconds, float left, float right)
{
    juce::AudioBuffer<float> buffer (2, 480);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), left, 480);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), right, 480);

    for (int i = 0; i < (int) std::llround (seconds * 100.0); ++i)
        meter.measureBlock (juce::AudioSourceChannelInfo (&buffer, 0, 480));
}
} // namespace

TEST (LevelMeterHorizontalLights, RisesAtOnceAndGoesOutFromTheRightInHalfASecond)
{
    LevelMeterHorizontalLights meter;
    meter.prepareToPlay (48000.0);

    struct Step { double seconds; float left; float right; int litLeft; int litRight; };
    const Step steps[] = {
        { 0.1, 0.0f, 0.0f, 0, 0 },     // silence reads -100, under the first threshold
        { 0.1, 1.0f, -1.0f, 9, 9 },    // full scale lights all nine; negative samples count
        { 0.25, 0.0f, 0.0f, 2, 2 },    // half way down: about -50 dB
        { 0.26, 0.0f, 0.0f, 0, 0 },
        { 0.1, 0.26f, 0.001f, 5, 2 },  // -11.7 dB and -60 dB
    };

    for (const auto& s : steps)
    {
        feed (meter, s.seconds, s.left, s.right);
        EXPECT_EQ (meter.getNumLitLeds (meter.getLevelDb (0)), s.litLeft) << s.seconds << " " << s.left;
        EXPECT_EQ (meter.getNumLitLeds (meter.getLevelDb (1)), s.litRight) << s.seconds << " " << s.right;
    }

    int64_t allocations = 0;
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();

    for (int i = 0; i < 50; ++i)
    {
        AllocationDetector::arm();
        meter.measureBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512));
        allocations += AllocationDetector::disarm();
    }

    EXPECT_EQ (allocations, 0);
}

TEST (LevelMeterHorizontalLights, DrawsNineLedsPerChannel)
{
    EXPECT_EQ (LevelMeterHorizontalLights::getPreferredWidth (20), 92);
    EXPECT_EQ (LevelMeterHorizontalLights::getPreferredWidth (25), 114);

    LevelMeterHorizontalLights meter;
    meter.setBounds (0, 0, 92, 20);
    feed (meter, 0.05, 1.0f, 0.3f);  // left 0 dB, right -10.5 dB

    const auto image = renderComponent (meter);
    writePng (image, "led-output-meter");

    // 10 px pitch, 2 px gaps: LED j of row i centres at (6 + 10 j, 5 + 10 i).
    const juce::uint32 expectedLeft[] = { 0xff008000, 0xff008000, 0xff008000, 0xff008000, 0xffffff00,
                                          0xffffff00, 0xffffa500, 0xffffa500, 0xffff0000 };

    for (int j = 0; j < 9; ++j)
    {
        EXPECT_EQ (image.getPixelAt (6 + 10 * j, 5).getARGB(), expectedLeft[j]) << j;
        EXPECT_EQ (image.getPixelAt (6 + 10 * j, 15).getARGB(), j < 5 ? expectedLeft[j] : 0xff000000u) << j;
    }

    EXPECT_EQ (image.getPixelAt (1, 10).getARGB(), 0xff3c3c3cu);  // between the LEDs
}

// The host places the LED meter right of its Output EQ button and meters every output block.
TEST (LevelMeterHorizontalLights, HostPlacesAndMetersTheOutput)
{
    auto host = std::make_unique<MainAudioAppComponent> (nullptr);
    ASSERT_EQ (openNullDevice (host->deviceManager), juce::String());

    const auto blocksBefore = NullAudioIODevice::blocksRendered.load();
    ASSERT_TRUE (pumpUntil ([&] { return NullAudioIODevice::blocksRendered.load() > blocksBefore + 10; }, 3000));

    const auto& meter = host->getOutputMeter();
    EXPECT_EQ (meter.getHeight(), 25);
    EXPECT_EQ (meter.getWidth(), 114);
    EXPECT_GT (meter.getX(), host->getWidth() / 2);
    EXPECT_EQ (meter.getLevelDb (0), -100.0f);  // the empty deck renders silence

    pumpMessages (400);  // lets the host's delayed focus call run, so nothing is left pending
    host.reset();
}
