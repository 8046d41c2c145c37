#pragma once

#include <juce_core/juce_core.h>
#include <cmath>
#include <vector>

namespace Quorvin
{
/** What a level meter measures; the ids are the settings panel's item ids. */
enum MeterType
{
    peakMeter = 1,
    truePeakMeter = 2,
    rmsMeter = 3,
    rmsPeakMeter = 4,
    lufsMeter = 5,
    lufsTruePeakMeter = 6
};

/** Which loudness window meter types 5 and 6 show. */
enum LufsType
{
    momentaryLufs = 1,
    shortTermLufs = 2,
    integratedLufs = 3
};

/** The persisted settings of one level meter. */
struct MeterSettings
{
    bool maxPeakHold = false;
    bool clipHold = false;
    double smoothedLevelDecayTime = 3.0;
    double smoothedPeakDecayTime = 1.0;
    int meterTypeSelection = peakMeter;
    int lufsMeterTypeSelection = momentaryLufs;
    int lufsTarget = -14;   // LUFS; one of the targets the settings panel lists
};

/** One equaliser band. */
struct EQBandValues
{
    bool on = true;
    int filterType = 1;
    int slopeType = 0;
    double frequency = 1000.0;
    double gain = 0.0;
    double q = 0.71;
};

/** Every persisted setting, with the program's defaults; copied by value between its owners. */
struct AppSettings
{
    int display_scale_combo_id = 0;
    float display_scale = 1.0f;
    bool check_for_updates = true;
    bool mute = false;
    double volume = 0.0;
    double pan = 0.0;
    MeterSettings inputMeterSettings;
    MeterSettings outputMeterSettings;
    bool bypass = true;
    double gain = 0.0;
    double eqPan = 0.0;
    bool spectrum_on = true;
    int spectrum_speed = 2;
    std::vector<EQBandValues> bands;
    juce::String tableLayout;
    bool auto_play = true;
    bool play_next = true;
    bool timeStretchOn = false;
    int timeButtonID = 0;
    double speedSlider = 0.0;
    double semiTonesSlider = 0.0;
    double centsSlider = 0.0;
    bool variSpeedOn = false;
    double variSpeedSlider = 0.0;
    double timeRatio = 1.0;
    double pitchScale = 1.0;
    double varispeedTimeRatio = 1.0;
    double varispeedPitchScale = 1.0;
    bool isLandscape = true;
    bool monoOn = false;
    bool xOver = false;
    double xOverFreq = 100.0;
    bool soloHigh = false;
    bool soloLow = false;
    bool midSide = false;
    bool midSolo = false;
    bool sideSolo = false;
    double midGain = 0.0;
    double sideGain = 0.0;
    bool limiterOn = false;
    double limiterInput = 0.0;
    double limiterThreshold = 0.0;
    double limiterRelease = 40.0;
    double limiterOutput = 0.0;
    int pitch = 1;
    int formant = 1;
    int phase = 1;
    int transients = 1;
    int detector = 1;
};

/** A saved number as read, or the fallback when it is missing or not finite (NaN, inf). */
inline double readFiniteDouble (const juce::XmlElement& element, const juce::String& name, double fallback)
{
    if (! element.hasAttribute (name))
        return fallback;

    const double value = element.getDoubleAttribute (name, fallback);
    return std::isfinite (value) ? value : fallback;
}
} // namespace Quorvin
