/*
 * Pins down values that users see or that saved state relies on: number and decibel text, pan
 * gains, default settings, palette colours and the size of the logo. The tests are independent of
 * each other and need no host or message loop. Where a rule has edge cases, a table lists inputs
 * with their exact expected results.
 */
#include "app/AppSettings.h"
#include "app/Palette.h"
#include "app/ProductConstants.h"
#include "ui/Sliders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvin;

TEST (FormatFixed, RoundsHalvesAwayFromZeroWithExactDecimals)
{
    struct Case { double value; int decimals; const char* expected; };
    // 1.005 is stored in binary slightly below its decimal value, yet must give 1.01, so rounding
    // has to follow the decimal reading. A negative value that rounds to zero loses its sign, and
    // 1e20 is beyond a 64-bit integer, so the digits cannot come from a conversion to one.
    const Case cases[] = {
        { 2.5, 2, "2.50" },   { -6.02, 1, "-6.0" }, { 3.7, 0, "4" },     { 0.5, 0, "1" },
        { 2.5, 0, "3" },      { -2.5, 0, "-3" },    { 0.125, 2, "0.13" }, { -0.125, 2, "-0.13" },
        { 1.005, 2, "1.01" }, { 0.0, 3, "0.000" },  { -0.0001, 1, "0.0" }, { 123456.789, 1, "123456.8" },
        { 1e20, 0, "100000000000000000000" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatFixed (c.value, c.decimals), juce::String (c.expected)) << c.value << " with " << c.decimals;
}

TEST (GainToDecibelText, FloorsAtMinus100AndShowsInfAtTheFloor)
{
    struct Case { double gain; double floorDb; int decimals; const char* expected; };
    // A level at the floor already reads as -Inf: 0.1 is -20 dB, equal to its floor of -20. With
    // the floor at -200, a gain of 0.000001 is really -120 dB but shows as -100.0dB, because
    // levels are also limited to -100.
    const Case cases[] = {
        { 1.0, -100.0, 1, "0.0dB" },      { 0.5, -100.0, 1, "-6.0dB" },     { 0.0, -100.0, 1, "-Inf" },
        { -1.0, -100.0, 1, "-Inf" },      { 0.00001, -100.0, 1, "-Inf" },   { 0.000001, -200.0, 1, "-100.0dB" },
        { 2.0, -100.0, 2, "6.02dB" },     { 10.0, -100.0, 0, "20dB" },      { 0.1, -20.0, 1, "-Inf" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (gainToDecibelText (c.gain, c.floorDb, c.decimals), juce::String (c.expected)) << c.gain;
}

TEST (PanGains, FarSideFallsLinearlyNearSideStaysAtUnity)
{
    struct Case { double pan; double left; double right; const char* text; };
    // The far side's gain is 1 - |pan| / 90, so 30 to the right leaves 1 - 30 / 90 = 2/3 on the
    // left.
    const Case cases[] = {
        { -90.0, 1.0, 0.0, "90L" }, { -45.0, 1.0, 0.5, "45L" }, { 0.0, 1.0, 1.0, "C" },
        { 45.0, 0.5, 1.0, "45R" },  { 90.0, 0.0, 1.0, "90R" },  { 30.0, 2.0 / 3.0, 1.0, "30R" },
    };

    Slider::PanSliderComponent slider;

    for (const auto& c : cases)
    {
        // The synchronous notification updates both gains before the checks. Neighbouring cases
        // need different pans, since setting an unchanged value notifies nobody.
        slider.setValue (c.pan, juce::sendNotificationSync);
        EXPECT_NEAR (slider.leftGain.load(), c.left, 1e-12) << c.pan;
        EXPECT_NEAR (slider.rightGain.load(), c.right, 1e-12) << c.pan;
        EXPECT_EQ (slider.getTextFromValue (c.pan), juce::String (c.text));
    }
}

TEST (AppSettings, DefaultsAndIndependentCopies)
{
    AppSettings s;
    EXPECT_EQ (s.display_scale, 1.0f);
    EXPECT_TRUE (s.check_for_updates);
    EXPECT_FALSE (s.mute);
    // This is only the struct's default; a host that finds no usable saved volume starts at 1.0.
    EXPECT_EQ (s.volume, 0.0);
    EXPECT_TRUE (s.bypass);
    EXPECT_TRUE (s.spectrum_on);
    EXPECT_EQ (s.spectrum_speed, 2);
    EXPECT_TRUE (s.bands.empty());
    EXPECT_TRUE (s.auto_play);
    EXPECT_TRUE (s.play_next);
    EXPECT_EQ (s.xOverFreq, 100.0);
    EXPECT_EQ (s.limiterRelease, 40.0);
    EXPECT_EQ (s.timeRatio, 1.0);
    EXPECT_TRUE (s.isLandscape);

    for (int id : { s.pitch, s.formant, s.phase, s.transients, s.detector })
        EXPECT_EQ (id, 1);

    for (const auto& m : { s.inputMeterSettings, s.outputMeterSettings })
    {
        EXPECT_FALSE (m.maxPeakHold);
        EXPECT_FALSE (m.clipHold);
        EXPECT_EQ (m.smoothedLevelDecayTime, 3.0);
        EXPECT_EQ (m.smoothedPeakDecayTime, 1.0);
        EXPECT_EQ (m.meterTypeSelection, 1);
        EXPECT_EQ (m.lufsMeterTypeSelection, 1);
    }

    s.bands.resize (3);
    auto copy = s;
    copy.bands[0].gain = 12.0;
    copy.bands.pop_back();
    EXPECT_EQ (s.bands.size(), 3u);
    EXPECT_EQ (s.bands[0].gain, 0.0);
}

TEST (AppSettings, NonFiniteSavedNumbersReadAsMissing)
{
    juce::XmlElement e ("X");
    e.setAttribute ("a", "nan");
    e.setAttribute ("b", "inf");
    e.setAttribute ("c", "0.25");
    // Each fallback differs from the stored number, so the result shows which of the two was
    // returned.
    EXPECT_EQ (readFiniteDouble (e, "a", 1.0), 1.0);
    EXPECT_EQ (readFiniteDouble (e, "b", 2.0), 2.0);
    EXPECT_EQ (readFiniteDouble (e, "c", 2.0), 0.25);
    EXPECT_EQ (readFiniteDouble (e, "missing", 3.0), 3.0);
}

TEST (Palette, FixedValues)
{
    EXPECT_EQ (Palette::spareColour8.getARGB(), 0x80808080u);
    EXPECT_EQ (Palette::loopRegionColour.getARGB(), 0x80808080u);
    EXPECT_EQ (Palette::backdropVeilColour.getARGB(), 0x80323232u);
    EXPECT_EQ (Palette::tableHeaderBackgroundColour.getARGB(), 0u);
    EXPECT_EQ (Palette::displayTextColour.getARGB(), 0xff008000u);
}

TEST (Logo, DecodesAt1000By110)
{
    const auto logo = loadLogoImage();
    ASSERT_TRUE (logo.isValid());
    EXPECT_EQ (logo.getWidth(), 1000);
    EXPECT_EQ (logo.getHeight(), 110);
}
