#include "deck/WaveformComponent.h"

// Interface first; the bodies follow.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace Quorvin
{
WaveformComponent::WaveformComponent (juce::AudioFormatManager& formatManager, juce::AudioTransportSource& transportSource,
                                      WaveformBackground& backgroundComponent)
    : background (&backgroundComponent), transport (&transportSource), thumbnail (128, formatManager, thumbnailCache)
{
    thumbnail.addChangeListener (this);
}

WaveformComponent::~WaveformComponent()
{
    thumbnail.removeChangeListener (this);
}

void WaveformComponent::mouseMove (const juce::MouseEvent&)
{
}

void WaveformComponent::mouseExit (const juce::MouseEvent&)
{
}

void WaveformComponent::mouseDown (const juce::MouseEvent&)
{
}

void WaveformComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&)
{
}

void WaveformComponent::paint (juce::Graphics&)
{
}

void WaveformComponent::modifierKeysChanged (const juce::ModifierKeys&)
{
}

void WaveformComponent::focusGained (FocusChangeType)
{
}

void WaveformComponent::focusLost (FocusChangeType)
{
}

void WaveformComponent::resized ()
{
}

void WaveformComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
}

void WaveformComponent::scrollBarMoved (juce::ScrollBar*, double newRangeStart)
{
}

void WaveformComponent::timerRelayCallback ()
{
}

void WaveformComponent::tabDragged (WaveformMarkerTab* tab, int x)
{
}

void WaveformComponent::loadFile (const juce::String& path)
{
}

void WaveformComponent::clear ()
{
}

void WaveformComponent::setButtonsEnabled (bool enabled)
{
}

void WaveformComponent::zoomIn (int anchor, double mouseX)
{
}

void WaveformComponent::zoomOut (int anchor, double mouseX)
{
}

void WaveformComponent::scroll (int direction)
{
}

void WaveformComponent::skipForward ()
{
}

void WaveformComponent::skipBack ()
{
}

void WaveformComponent::jumpForward ()
{
}

void WaveformComponent::jumpBack ()
{
}

void WaveformComponent::refreshAfterSeek ()
{
}

void WaveformComponent::moveReplayLeft ()
{
}

void WaveformComponent::moveReplayRight ()
{
}

void WaveformComponent::moveLoopStartLeft ()
{
}

void WaveformComponent::moveLoopStartRight ()
{
}

void WaveformComponent::moveLoopEndLeft ()
{
}

void WaveformComponent::moveLoopEndRight ()
{
}

void WaveformComponent::setReplayAtPlayhead ()
{
}

void WaveformComponent::setLoopStartAtPlayhead ()
{
}

void WaveformComponent::setLoopEndAtPlayhead ()
{
}

void WaveformComponent::setLoopStartToTrackStart ()
{
}

void WaveformComponent::setLoopEndToTrackEnd ()
{
}

void WaveformComponent::placePlayhead ()
{
}

void WaveformComponent::placeOverviewPlayhead ()
{
}

void WaveformComponent::placeReplayMarker ()
{
}

void WaveformComponent::placeLoopMarkers ()
{
}

void WaveformComponent::placeMarkers ()
{
}

void WaveformComponent::updatePages ()
{
}

void WaveformComponent::renderOverview ()
{
}

void WaveformComponent::setTransportPosition (double seconds)
{
}

void WaveformComponent::getSettings (AppSettings& settings) const
{
}

void WaveformComponent::setSettings (AppSettings settings)
{
}

WaveformBackground::Areas WaveformComponent::getBackgroundAreas () const
{
    return {};
}

void WaveformComponent::handleMouseDown (juce::Point<float> position, juce::ModifierKeys modifiers)
{
}

void WaveformComponent::handleMouseMove (juce::Point<float> position, juce::ModifierKeys modifiers)
{
}

void WaveformComponent::handleWheel (juce::Point<float> position, float deltaX, float deltaY)
{
}

double WaveformComponent::transportLengthSeconds () const
{
    return 0.0;
}

void WaveformComponent::followClicked ()
{
}

void WaveformComponent::loopClicked ()
{
}

void WaveformComponent::storeView (double start, double end)
{
}

void WaveformComponent::afterViewChange ()
{
}

void WaveformComponent::renderPage (WaveformPage& page, double start, double end)
{
}

juce::Image WaveformComponent::createPageImage () const
{
    return {};
}

void WaveformComponent::paintWaveform (juce::Graphics&)
{
}

void WaveformComponent::moveLine (juce::DrawableRectangle& line, float x)
{
}

void WaveformComponent::setLineBounds (juce::DrawableRectangle& line, juce::Rectangle<float> bounds)
{
}

void WaveformComponent::setTabBoundsFromStrip ()
{
}

void WaveformComponent::seekTo (double target)
{
}

const juce::MouseCursor* WaveformComponent::cursorFor (juce::ModifierKeys modifiers) const
{
    return nullptr;
}

} // namespace Quorvin
