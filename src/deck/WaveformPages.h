#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace Quorvin
{
/** One pre-rendered stretch of the waveform, one view length wide. */
struct WaveformPage
{
    juce::Image image;
    double start = 0.0;   // track time at the image's left edge, seconds
    double end = 0.0;
    double length = 0.0;  // the view length it was rendered for
    bool awaitingSamples = false;   // drawn from the thumbnail until its samples have been read
};

/** What the page cache must do to cover a view. */
enum class PageUpdate
{
    keep,          // both pages still cover the view
    rebuild,       // render both pages afresh
    advanceRight,  // re-render the current page after the next one and swap
    advanceLeft    // re-render the next page before the current one and swap
};

/** Chooses how the two pages follow a view starting at viewStart, viewLength long. */
PageUpdate choosePageUpdate (bool needRebuild, const WaveformPage& current, const WaveformPage& next,
                             double viewStart, double viewLength) noexcept;

/** Pixels of the current page scrolled off the view's left edge, within [0, drawingWidth];
    0 for an empty view. */
float currentPageOffset (double currentPageStart, double viewStart, double viewLength, int drawingWidth) noexcept;

/** x of a track time within a drawing width for a view; 0 for an empty view or width. */
double timeToPixel (double seconds, double viewStart, double viewLength, int drawingWidth) noexcept;
/** Track time at a pixel within a drawing width; the view start for an empty width. */
double pixelToTime (double x, double viewStart, double viewLength, int drawingWidth) noexcept;

/** Draws one min/max column per pixel of the area in the current colour, channels stacked as
    the thumbnail stacks them. `getLevels (channel, t0, t1, low, high)` gives the range of one
    pixel's stretch [t0, t1); a column is drawn where high > low. Integer columns keep a page
    render to a few milliseconds at full-screen width; times before 0 stay empty. */
void drawLevelColumns (juce::Graphics& g, juce::Rectangle<int> area, int numChannels, double start, double end, float verticalZoom,
                       const std::function<void (int, double, double, float&, float&)>& getLevels);

/** The columns of a thumbnail for [start, end]. */
void drawThumbnailColumns (juce::Graphics& g, const juce::AudioThumbnail& thumbnail, juce::Rectangle<int> area,
                           double start, double end, float verticalZoom);

/** The columns of samples read into a buffer whose first sample lies at bufferStartSeconds;
    for views too close for the thumbnail's resolution. */
void drawSampleColumns (juce::Graphics& g, const juce::AudioBuffer<float>& samples, int numSamples, double sampleRate,
                        double bufferStartSeconds, juce::Rectangle<int> area, double start, double end, float verticalZoom);
} // namespace Quorvin
