/*
 * Checks the arithmetic that decides whether the drawn waveform pages still cover the view, and
 * the mapping between times and pixels. Both parts are plain functions fed from tables, with no
 * component or audio involved.
 */
#include "deck/WaveformPages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvin;

TEST (WaveformPages, ChooseHowThePagesFollowTheView)
{
    struct Case { const char* name; bool needRebuild; double currentStart, viewStart, viewLength; PageUpdate expected; };
    // The current page is [currentStart, currentStart + 4], the next page follows it; pages are 4 s long.
    const Case cases[] = {
        { "flag set", true, 0, 1, 4, PageUpdate::rebuild },
        { "view length changed", false, 0, 1, 2, PageUpdate::rebuild },
        { "view inside the current page", false, 0, 1, 4, PageUpdate::keep },
        { "view exactly on the current page", false, 0, 0, 4, PageUpdate::keep },
        { "view starts in the next page", false, 0, 5, 4, PageUpdate::advanceRight },
        { "view starts on the next page's start", false, 0, 4, 4, PageUpdate::advanceRight },
        { "view starts at the next page's end", false, 0, 8, 4, PageUpdate::rebuild },
        { "view left by less than a page", false, 10, 7, 4, PageUpdate::advanceLeft },
        { "view left by exactly a page", false, 10, 6, 4, PageUpdate::advanceLeft },
        { "view left by more than a page", false, 10, 5.9, 4, PageUpdate::rebuild },
        { "follow view before the track start", false, -4, -2, 4, PageUpdate::keep },
    };

    for (const auto& c : cases)
    {
        WaveformPage current { {}, c.currentStart, c.currentStart + 4, 4 };
        WaveformPage next { {}, c.currentStart + 4, c.currentStart + 8, 4 };
        EXPECT_EQ (choosePageUpdate (c.needRebuild, current, next, c.viewStart, c.viewLength), c.expected) << c.name;
    }
}

TEST (WaveformPages, OffsetsAndPixelMappingAreGuardedAgainstEmptyViews)
{
    struct Case { double pageStart, viewStart, viewLength; int width; float offset; };
    // A view 1 s into the page gives 1 / 4 * 1000 = 250 px, and 6 s would give 1500 but is held at
    // the width. NaN has its own case because it compares false with everything, so a test for a
    // length of zero or less would let it through.
    const Case cases[] = {
        { 0, 1, 4, 1000, 250 }, { 0, 0, 4, 1000, 0 }, { 0, 4, 4, 1000, 1000 }, { 0, 6, 4, 1000, 1000 },
        { 0, 1, 0, 1000, 0 }, { 0, 1, -1, 1000, 0 }, { 0, 1, 4, 0, 0 },
        { 0, 1, std::numeric_limits<double>::quiet_NaN(), 1000, 0 },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (currentPageOffset (c.pageStart, c.viewStart, c.viewLength, c.width), c.offset)
            << c.pageStart << " " << c.viewStart << " " << c.viewLength << " " << c.width;

    // (3 - 1) / 4 * 1000 = 500, and pixelToTime below reverses it.
    EXPECT_DOUBLE_EQ (timeToPixel (3, 1, 4, 1000), 500);
    EXPECT_DOUBLE_EQ (timeToPixel (3, 1, 0, 1000), 0);
    EXPECT_DOUBLE_EQ (timeToPixel (3, 1, 4, 0), 0);
    EXPECT_DOUBLE_EQ (pixelToTime (500, 1, 4, 1000), 3);
    // With no width to divide by, the result falls back to the start of the view.
    EXPECT_DOUBLE_EQ (pixelToTime (500, 1, 4, 0), 1);
}
