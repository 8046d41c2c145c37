/*
 * Chooses how two pre-rendered pages follow a moving view, maps between track time and pixels, and
 * draws waveform columns. The functions keep no state: each works only from the view, page and
 * area passed in. Thumbnail and sample drawing share one column loop, drawLevelColumns, and differ
 * only in the callback that yields the lowest and highest level for one pixel's stretch of time.
 * The colour must already be set on the graphics context.
 */
#include "deck/WaveformPages.h"

#include <cmath>

namespace Quorvin
{
PageUpdate choosePageUpdate (bool needRebuild, const WaveformPage& current, const WaveformPage& next,
                             double viewStart, double viewLength) noexcept
{
    // The length must match exactly, because a page's pixels fit only the view length it was
    // rendered for. With length 10, current at 30 and next at 40 to 50, a view start of 50 or
    // more, or below 20, shares too little with the pages to reuse either.
    if (needRebuild || current.length != viewLength || viewStart >= next.end || current.start - viewStart > viewLength)
        return PageUpdate::rebuild;

    // The rebuild test has already ruled out starts at or past next.end. A start of 42 in the
    // example lies on the next page and the view runs to 52, so a page after it is needed.
    if (viewStart >= next.start)
        return PageUpdate::advanceRight;

    if (viewStart < current.start)
        return PageUpdate::advanceLeft;

    return PageUpdate::keep;
}

float currentPageOffset (double currentPageStart, double viewStart, double viewLength, int drawingWidth) noexcept
{
    // Written as a negated comparison so that a NaN length is also turned away.
    if (! (viewLength > 0.0) || drawingWidth <= 0)
        return 0.0f;

    // A page starting at 10 s with the view at 12.5 s, 10 s long and 800 pixels wide, gives 200.
    const auto o = std::abs (currentPageStart - viewStart) / viewLength * (double) drawingWidth;
    return (float) juce::jlimit (0.0, (double) drawingWidth, o);
}

double timeToPixel (double seconds, double viewStart, double viewLength, int drawingWidth) noexcept
{
    if (! (viewLength > 0.0) || drawingWidth <= 0)
        return 0.0;

    // Not clamped: for a view from 10 s, 20 s long and 800 wide, 15 s gives 200 and 5 s gives
    // -200.
    return (seconds - viewStart) * ((double) drawingWidth / viewLength);
}

double pixelToTime (double x, double viewStart, double viewLength, int drawingWidth) noexcept
{
    // Only the width is a divisor here, so an empty view length needs no check.
    if (drawingWidth <= 0)
        return viewStart;

    return x / (double) drawingWidth * viewLength + viewStart;
}

void drawLevelColumns (juce::Graphics& g, juce::Rectangle<int> area, int numChannels, double start, double end, float verticalZoom,
                       const std::function<void (int, double, double, float&, float&)>& getLevels)
{
    const auto width = area.getWidth();

    if (numChannels <= 0 || width <= 0 || area.getHeight() <= 0 || ! (end > start))
        return;

    const auto timePerPixel = (end - start) / (double) width;
    // Limiting the loop to the clip lets a partial repaint cost only its own columns.
    const auto clip = g.getClipBounds().getIntersection (area);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        // Multiplying before dividing makes neighbouring lanes share an edge without gaps: height
        // 101 with two channels gives 0 to 50 and 50 to 101.
        const auto y1 = (channel * area.getHeight()) / numChannels;
        const auto y2 = ((channel + 1) * area.getHeight()) / numChannels;
        const auto top = (float) (area.getY() + y1);
        const auto bottom = (float) (area.getY() + y2);
        const auto mid = (top + bottom) * 0.5f;
        const auto scale = verticalZoom * (bottom - top) * 0.5f;

        for (int x = clip.getX(); x < clip.getRight(); ++x)
        {
            // Time is counted from the area's left edge, not the clip's, so a partial repaint
            // lands on the same columns as a full one.
            const auto t = start + (double) (x - area.getX()) * timePerPixel;
            if (t < 0.0)
                continue;

            float low = 0.0f, high = 0.0f;
            getLevels (channel, t, t + timePerPixel, low, high);

            if (! (high > low))
                continue;

            // y grows downwards, so the high level gives the top. Clamping to the lane keeps a
            // large zoom out of the next channel. In a lane 0 to 100 with scale 50, levels of 0.5
            // and -0.5 give 24.7 and 75.3, drawn from 24 to 76.
            const auto y0 = (int) std::floor (juce::jmax (mid - high * scale - 0.3f, top));
            const auto yEnd = (int) std::ceil (juce::jmin (mid - low * scale + 0.3f, bottom));
            g.fillRect (x, y0, 1, juce::jmax (1, yEnd - y0));
        }
    }
}

void drawThumbnailColumns (juce::Graphics& g, const juce::AudioThumbnail& thumbnail, juce::Rectangle<int> area,
                           double start, double end, float verticalZoom)
{
    drawLevelColumns (g, area, thumbnail.getNumChannels(), start, end, verticalZoom,
                      [&thumbnail] (int channel, double t0, double t1, float& low, float& high)
                      { thumbnail.getApproximateMinMax (t0, t1, channel, low, high); });
}

void drawSampleColumns (juce::Graphics& g, const juce::AudioBuffer<float>& samples, int numSamples, double sampleRate,
                        double bufferStartSeconds, juce::Rectangle<int> area, double start, double end, float verticalZoom)
{
    if (numSamples <= 0 || sampleRate <= 0.0)
        return;

    drawLevelColumns (g, area, samples.getNumChannels(), start, end, verticalZoom,
                      [&] (int channel, double t0, double t1, float& low, float& high)
                      {
                          // Rounding down, rather than towards zero, keeps times just before the
                          // buffer at negative indices.
                          const auto first = (juce::int64) std::floor ((t0 - bufferStartSeconds) * sampleRate);
                          const auto last = (juce::int64) std::floor ((t1 - bufferStartSeconds) * sampleRate);

                          if (first >= (juce::int64) numSamples || last < 0)
                          {
                              low = high = 0.0f;   // past the samples read: the track has ended
                              return;
                          }

                          const auto from = juce::jlimit ((juce::int64) 0, (juce::int64) numSamples - 1, first);
                          // When a pixel spans less than one sample, first equals last, and the
                          // minimum of 1 still reads a sample. With 1000 samples, first 990 and
                          // last 1010, the count stops at 10.
                          const auto count = (int) juce::jlimit ((juce::int64) 1, (juce::int64) numSamples - from, last - from);
                          const auto range = juce::FloatVectorOperations::findMinAndMax (samples.getReadPointer (channel, (int) from), count);
                          low = range.getStart();
                          high = range.getEnd();

                          // A single flat sample still shows as a one-pixel column, as the thumbnail draws it.
                          if (! (high > low))
                              high = low + 1.0e-6f;
                      });
}
} // namespace Quorvin
