/*
 * Holds the program's names, addresses and file names, and turns numbers into display text.
 * gainToDecibelText works out a level and leaves its rounding to formatFixed, so both share the
 * same rules for ties and negative zero.
 */
#include "app/ProductConstants.h"

#include "QuorvinBuildConfig.h"
#include "QuorvinBinaryData.h"

#include <cmath>
#include <cstdio>

namespace Quorvin
{
const juce::String preFxMeterName { "Pre-FX" };
const juce::String postFxMeterName { "Post-FX" };
const juce::URL webSiteUrl { QUORVIN_WEBSITE_URL };
const juce::URL serviceUrl { QUORVIN_SERVICE_URL };
const juce::URL updateServiceUrl { juce::URL (QUORVIN_SERVICE_URL).getChildURL ("update") };
const juce::URL downloadsPageUrl { juce::URL (QUORVIN_WEBSITE_URL).getChildURL ("downloads") };
const juce::String supportEmailAddress { QUORVIN_SUPPORT_EMAIL };
const juce::String productIdentifier { "quorvin" };
const juce::String productDisplayName { "Quorvin" };
const juce::String productVersion { "1.2.0" };

const juce::String crashLogFileName { "CrashLog.log" };
const juce::String previousStateFileName { "PreviousState.cfg" };

// Default-constructed, so both paths are empty until they are assigned at start.
juce::File applicationDataFolder;
juce::File crashLogFile;

const char* savedStateKeyText() noexcept
{
    return QUORVIN_STATE_KEY;
}

juce::String formatFixed (double value, int decimals)
{
    // Out-of-range requests are clamped, so 20 decimals gives 15 and -1 gives none.
    decimals = juce::jlimit (0, 15, decimals);

    if (! std::isfinite (value))
        return std::isnan (value) ? "nan" : (value < 0 ? "-inf" : "inf");

    // printf rounds exact ties to even; scale and round half away from zero first,
    // nudged by a few ulps so that 0.125 (stored as 0.12499999...) still reads 0.13.
    const double scale = std::pow (10.0, decimals);
    const double scaled = value * scale;
    // 1.005 at two decimals scales to 100.49999999999999; the nudge lifts it past 100.5, so it
    // rounds to 101 and reads 1.01. copysign pushes negative values away from zero too.
    const double nudged = scaled + std::copysign (std::abs (scaled) * 4.0e-15, scaled);
    double rounded = std::round (nudged);

    // Doubles this large have hardly any fraction left, and the nudge would alter whole digits.
    if (std::abs (rounded) >= 9.0e15)
        rounded = scaled;

    // Room for the longest result: a sign, 309 digits, the point, 15 decimals and the null.
    char text[400];
    std::snprintf (text, sizeof (text), "%.*f", decimals, rounded / scale);

    juce::String result (text);

    if (result.startsWithChar ('-') && result.removeCharacters ("-0.").isEmpty())
        result = result.substring (1); // "-0.0" reads as "0.0"

    return result;
}

juce::String gainToDecibelText (double gain, double floorDb, int decimals)
{
    // Zero, negative and NaN gains keep this value and never reach the logarithm.
    double level = -100.0;

    if (gain > 0.0)
        level = juce::jmax (-100.0, 20.0 * std::log10 (gain));

    // With a floor of -60, gain 0.5 (about -6.02) passes and reads "-6.0dB" at one decimal; a
    // floor below -100 lets silence read as -100.
    if (floorDb >= level)
        return "-Inf";

    return formatFixed (level, decimals) + "dB";
}

juce::Image loadLogoImage()
{
    // The false makes the stream read the embedded bytes in place instead of copying them.
    juce::MemoryInputStream stream (QuorvinBinaryData::logo_png, (size_t) QuorvinBinaryData::logo_pngSize, false);
    juce::PNGImageFormat png;
    return png.decodeImage (stream);
}
} // namespace Quorvin
