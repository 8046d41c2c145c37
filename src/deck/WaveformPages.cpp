#include "deck/WaveformPages.h"

#include <cmath>

namespace Quorvin
{
PageUpdate choosePageUpdate (bool needRebuild, const WaveformPage& current, const WaveformPage& next,
                             double viewStart, double viewLength) noexcept
{
    if (needRebuild || current.length != viewLength || viewStart >= next.end || current.start - viewStart > viewLength)
        return PageUpdate::rebuild;

    if (viewStart >= next.start)
        return PageUpdate::advanceRight;

    if (viewStart < current.start)
        return PageUpdate::advanceLeft;

    return PageUpdate::keep;
}

float currentPageOffset (double currentPageStart, double viewStart, double viewLength, int drawingWidth) noexcept
{
    if (! (viewLength > 0.0) || drawingWidth <= 0)
        return 0.0f;

    const auto o = std::abs (currentPageStart - viewStart) / viewLength * (double) drawingWidth;
    return (float) juce::jlimit (0.0, (double) drawingWidth, o);
}

double timeToPixel (double seconds, double viewStart, double viewLength, int drawingWidth) noexcept
{
    if (! (viewLength > 0.0) || drawingWidth <= 0)
        return 0.0;

    return (seconds - viewStart) * ((double) drawingWidth / viewLength);
}

double pixelToTime (double x, double viewStart, double viewLength, int drawingWidth) noexcept
{
    if (drawingWidth <= 0)
        return viewStart;

    return x / (double) drawingWidth * viewLength + viewStart;
}

void drawThumbnailColumns (juce::Graphics& g, const juce::AudioThumbnail& thumbnail, juce::Rectangle<int> area,
                           double start, double end, float verticalZoom)
{
    const auto numChannels = thumbnail.getNumChannels();
    const auto width = area.getWidth();

    if (numChannels <= 0 || width <= 0 || area.getHeight() <= 0 || ! (end > start))
        return;

    const auto timePerPixel = (end - start) / (double) width;
    const auto clip = g.getClipBounds().getIntersection (area);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto y1 = (channel * area.getHeight()) / numChannels;
        const auto y2 = ((channel + 1) * area.getHeight()) / numChannels;
        const auto top = (float) (area.getY() + y1);
        const auto bottom = (float) (area.getY() + y2);
        const auto mid = (top + bottom) * 0.5f;
        const auto scale = verticalZoom * (bottom - top) * 0.5f;

        for (int x = clip.getX(); x < clip.getRight(); ++x)
        {
            const auto t = start + (double) (x - area.getX()) * timePerPixel;
            if (t < 0.0)
                continue;

            float low = 0.0f, high = 0.0f;
            thumbnail.getApproximateMinMax (t, t + timePerPixel, channel, low, high);

            if (! (high > low))
                continue;

            const auto y0 = (int) std::floor (juce::jmax (mid - high * scale - 0.3f, top));
            const auto yEnd = (int) std::ceil (juce::jmin (mid - low * scale + 0.3f, bottom));
            g.fillRect (x, y0, 1, juce::jmax (1, yEnd - y0));
        }
    }
}
} // namespace Quorvin
