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
} // namespace Quorvin
