/*
 * Checks how the time display turns seconds into text and sizes its font, and how the track name
 * label fits and paints its name. The display is driven by storing a position and calling its
 * timer callback directly, so no test waits for a timer.
 */
#include "deck/TimeDisplay.h"
#include "deck/TrackNameLabel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Quorvin;

TEST (TimerComponent, FormatsWithAndWithoutHours)
{
    struct Case { double seconds; bool hours; const char* text; };
    // Fractions are cut, not rounded: 59.9996 stays at 00:59.999. Without hours, 3725 s (1 h 2 min
    // 5 s) loses its hour, and with hours only tenths are shown. Negative and NaN positions read
    // as zero.
    const Case cases[] = {
        { 0, false, "00:00.000" },       { 59.9996, false, "00:59.999" }, { 61.25, false, "01:01.250" },
        { 3725, false, "02:05.000" },    { 3725.37, true, "01:02:05.3" }, { 0, true, "00:00:00.0" },
        { 36000.99, true, "10:00:00.9" }, { -2, false, "00:00.000" },
        { std::numeric_limits<double>::quiet_NaN(), true, "00:00:00.0" },
    };

    TimerComponent display;
    display.setSize (300, 60);

    for (const auto& c : cases)
    {
        EXPECT_EQ (TimerComponent::formatTime (c.seconds, c.hours), juce::String (c.text)) << c.seconds;

        display.setHoursMode (c.hours);
        display.position.store (c.seconds);
        display.timerRelayCallback();
        EXPECT_EQ (display.getText(), juce::String (c.text)) << c.seconds;
    }
}

TEST (TimerComponent, HoursModeShrinksTheFontAndSwitchesBack)
{
    TimerComponent display;
    EXPECT_FLOAT_EQ (display.getFont().getHeight(), 50.0f);
    EXPECT_TRUE (display.getFont().isBold());

    // As the deck calls it per loaded track: whole hours of the length > 0.
    struct Case { double trackLength; float height; };
    // The cast drops the fraction: 3599 s gives 0 hours and the full font, 3600 s gives 1 and
    // three quarters of it.
    const Case cases[] = { { 3599, 50.0f }, { 3600, 37.5f }, { 7300, 37.5f }, { 200, 50.0f } };

    for (const auto& c : cases)
    {
        display.setHoursMode ((int) (c.trackLength / 3600.0) > 0);
        EXPECT_FLOAT_EQ (display.getFont().getHeight(), c.height) << c.trackLength;
        EXPECT_TRUE (display.getFont().isBold());
    }
}

TEST (TrackNameLabel, FitsTheNameAndSurvivesNarrowWidths)
{
    TrackNameLabel label;
    EXPECT_EQ (label.getTrackName(), "No File Loaded");
    label.setTrackName ("Sweep");
    EXPECT_EQ (label.getTrackName(), "Sweep");

    EXPECT_EQ (TrackNameLabel::textBox (100, 30), juce::Rectangle<int> (2, 0, 96, 30));
    // Margins of 2 on both sides would leave a width of -1 here, so it is held at 0.
    EXPECT_EQ (TrackNameLabel::textBox (3, 30), juce::Rectangle<int> (2, 0, 0, 30));

    label.setSize (645, 30);
    const auto image = QuorvinTest::renderComponent (label);
    auto green = 0;
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            green += image.getPixelAt (x, y).getGreen() > 0x60 ? 1 : 0;
    // The background's green is 0x2a, below the 0x60 threshold, so the pixels counted come from
    // the painted name.
    EXPECT_GT (green, 20);
    EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), 0xff282a28u);

    label.setSize (4, 30);
    EXPECT_TRUE (QuorvinTest::renderComponent (label).isValid());
}
