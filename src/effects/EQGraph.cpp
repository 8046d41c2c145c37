/*
 * Maps frequency and gain to pixels, paints the curve and its grids, and runs the draggable handle
 * of a band. The band's sliders hold the values and the handle holds none of its own: a drag moves
 * the handle, setValuesFromPosition writes the sliders, and their notifications come back through
 * sliderValueChanged to updatePosition. A slider moved elsewhere takes the second half of that
 * path, so handle and panel stay together. Selection is the handle's toggle state, which
 * bandToggled turns into the visibility of the band's panel.
 */
#include "effects/EQGraph.h"

#include "app/Palette.h"
#include "effects/EQBand.h"

#include <cmath>

namespace Quorvin
{
namespace EQGraph
{
// Equal ratios take equal widths: 200 Hz gives (2.301 - 1.301) / 3 = 0.333 and 2 kHz gives 0.667.
// Nothing is clamped, so a frequency outside the axis lands below 0 or above 1, and f must be
// above zero for the logarithm.
double frequencyToProportion (double f) noexcept
{
    const double low = std::log10 (lowestFrequency), high = std::log10 (highestFrequency);
    return (std::log10 (f) - low) / (high - low);
}

double frequencyToX (double f, const juce::Rectangle<int>& graph) noexcept
{
    return graph.getX() + graph.getWidth() * frequencyToProportion (f);
}

double gainToY (double gainDb, const juce::Rectangle<int>& graph) noexcept
{
    const double top = graph.getY(), bottom = graph.getBottom();
    // y grows downwards, hence top - bottom. On a graph from y 100 to 580, +12 dB gives 36 * -480
    // / 48 + 580 = 220 and 0 dB gives 340.
    return (gainDb + gainRangeDb) * (top - bottom) / (2.0 * gainRangeDb) + bottom;
}
} // namespace EQGraph

namespace
{
const juce::Colour handleOffColour { 0xffc80000 };

// Half-way to white, alpha kept: the selected handle.
juce::Colour lightened (juce::Colour c)
{
    // The result is cut to a whole number: 200 becomes 227 and 0 becomes 127.
    const auto half = [] (juce::uint8 v) { return (juce::uint8) (255.0 - (255.0 - v) * 0.5); };
    return juce::Colour (half (c.getRed()), half (c.getGreen()), half (c.getBlue()), c.getAlpha());
}

struct GridFrequency
{
    double frequency;
    const char* label;
};

// A null label draws a line without text. The first and last entries must equal the axis limits
// exactly, since drawGrid compares them with == to treat the two edges differently.
const GridFrequency gridFrequencies[] = {
    { 20.0, "20" }, { 30.0, nullptr }, { 40.0, nullptr }, { 50.0, "50" }, { 60.0, nullptr }, { 70.0, nullptr },
    { 80.0, nullptr }, { 90.0, nullptr }, { 100.0, "100" }, { 200.0, "200" }, { 300.0, nullptr }, { 400.0, nullptr },
    { 500.0, "500" }, { 600.0, nullptr }, { 700.0, nullptr }, { 800.0, nullptr }, { 900.0, nullptr }, { 1000.0, "1k" },
    { 2000.0, "2k" }, { 3000.0, nullptr }, { 4000.0, nullptr }, { 5000.0, "5k" }, { 6000.0, nullptr }, { 7000.0, nullptr },
    { 8000.0, nullptr }, { 9000.0, nullptr }, { 10000.0, "10k" }, { 20000.0, "20k" },
};

// From top to bottom, one for each of the five rows that paint draws a quarter of the graph apart.
const char* const gainLabels[] = { "+24dB", "+12dB", " 0dB", "-12dB", "-24dB" };
} // namespace

//==============================================================================
EQCompDrawingLayer::EQCompDrawingLayer (const juce::Path* curve, const juce::Rectangle<int>* spectrum,
                                        const juce::Rectangle<int>* graph, const juce::Rectangle<int>* band,
                                        const juce::Rectangle<int>* gain, const juce::Rectangle<int>* strip)
    : responseCurve (curve), spectrumArea (spectrum), graphArea (graph), bandArea (band), gainArea (gain), controlStrip (strip)
{
    // The layer covers other parts of the equaliser, so clicks have to pass through it.
    setInterceptsMouseClicks (false, false);
}

void EQCompDrawingLayer::setActive (bool isActive)
{
    active = isActive;
    repaint();
}

void EQCompDrawingLayer::paint (juce::Graphics& g)
{
    const auto& graph = *graphArea;

    if (! responseCurve->isEmpty())
    {
        const juce::Graphics::ScopedSaveState saved (g);
        // The extra pixel above and below keeps a 2 px stroke whole when the curve runs along the
        // edge at +24 or -24 dB. The saved state lifts the clip again before the labels, which
        // reach beyond the graph.
        g.reduceClipRegion (graph.getX(), graph.getY() - 1, graph.getWidth(), graph.getHeight() + 2);
        g.setColour (juce::Colours::white.withAlpha (active ? 1.0f : 0.25f));
        g.strokePath (*responseCurve, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    // Whole pixels: a height of 483 gives steps of 120, so the last row lies 3 px above the bottom
    // edge.
    const int rowStep = graph.getHeight() / 4;
    const auto frequencyFont = g.getCurrentFont();
    // The labels' boxes are 25 px wide: the font shrinks until the widest label fits whole.
    auto gainFont = frequencyFont;
    gainFont.setHeight (frequencyFont.getHeight() * juce::jmin (1.0f, 25.0f / frequencyFont.getStringWidthFloat ("+24dB")));
    g.setFont (gainFont);

    for (int j = 0; j < 5; ++j)
    {
        const int y = graph.getY() + j * rowStep;
        g.setColour (Palette::eqGridColour.withAlpha (0.15f));
        g.fillRect (graph.getX() + 2, y, graph.getWidth(), 1);
        g.setColour (Palette::panelTextColour);
        g.drawText (gainLabels[j], graph.getX() + 2, y - 12, 25, 25, juce::Justification::centredLeft, false);
    }

    g.setFont (frequencyFont);
    drawGrid (g);

    g.setColour (Palette::eqPanelColour.withAlpha (0.75f));
    g.fillRoundedRectangle (controlStrip->toFloat(), 7.0f);
    g.setColour (Palette::eqPanelColour);

    for (const auto* area : { bandArea, gainArea, controlStrip })
        g.drawRoundedRectangle (area->toFloat(), 7.0f, 2.0f);
}

void EQCompDrawingLayer::drawGrid (juce::Graphics& g)
{
    const int top = spectrumArea->getY();
    const int bottom = getHeight();

    for (const auto& line : gridFrequencies)
    {
        const int x = (int) (getWidth() * EQGraph::frequencyToProportion (line.frequency));

        // The lowest frequency falls on x = 0, the layer's left edge, so it gets its label but no
        // line.
        if (line.frequency != EQGraph::lowestFrequency)
        {
            g.setColour (Palette::eqGridColour.withAlpha (0.15f));
            g.fillRect (x, top, 1, juce::jmax (0, bottom - top));
        }

        if (line.label != nullptr)
        {
            // The highest frequency falls on the right edge, so its label goes to the left of it;
            // to the right it would lie outside the layer.
            const int left = line.frequency == EQGraph::highestFrequency ? x - 25 : x + 2;
            g.setColour (Palette::panelTextColour);
            g.drawText (line.label, left, bottom - 25, 30, 33, juce::Justification::topLeft, false);
        }
    }
}

//==============================================================================
EQBandButton::EQBandButton (EQBand& bandToShow, const juce::Rectangle<int>& graph)
    : juce::Button ({}), graphArea (graph), colour (Palette::displayTextColour), band (bandToShow)
{
    setClickingTogglesState (true);
    setTriggeredOnMouseDown (true);
    // Set silently, and in step with panelShownState, which also starts true; bandToggled
    // therefore does nothing until the selection really changes.
    setToggleState (true, juce::dontSendNotification);
    setSize (handleSize, handleSize);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);

    band.frequencySlider.addListener (this);
    band.gainSlider.addListener (this);
    band.onButton.addListener (this);
    addListener (this);
    // Also fires when the pointer enters, leaves or presses the button; bandToggled filters those
    // calls out.
    onStateChange = [this] { bandToggled(); };

    updatePosition();
    toFront (false);
}

EQBandButton::~EQBandButton()
{
    // The band outlives the handle, so its controls would otherwise call a deleted listener.
    removeListener (this);
    band.onButton.removeListener (this);
    band.gainSlider.removeListener (this);
    band.frequencySlider.removeListener (this);
}

void EQBandButton::updatePosition()
{
    setCentrePosition ((int) EQGraph::frequencyToX (band.frequencySlider.getValue(), graphArea),
                       (int) EQGraph::gainToY (band.gainSlider.getValue(), graphArea));
}

void EQBandButton::changeQ (double d)
{
    auto& q = band.qSlider;
    double n = q.valueToProportionOfLength (q.getValue());

    // From the bottom of the range a step up starts a tenth of the way along.
    if (q.getValue() <= q.getMinimum() && d < 0.0)
        n = 0.1;

    n = juce::jlimit (0.0, 1.0, n - d);
    q.setValue (q.proportionOfLengthToValue (n), juce::sendNotificationAsync);
}

// The inverse of updatePosition, but scaled by the sliders' own limits instead of the EQGraph
// constants. The two must span the same ranges, or the handle would jump when the slider's
// notification places it again.
void EQBandButton::setValuesFromPosition()
{
    const auto centre = getBounds().getCentre();
    const int w = graphArea.getWidth();

    // A graph not yet laid out has no width, and the division below needs one.
    if (w > 0)
    {
        const double t = juce::jlimit (0.0, 1.0, (double) (centre.x - graphArea.getX()) / w);
        const auto& frequency = band.frequencySlider;
        const double lmin = std::log10 (frequency.getMinimum()), lmax = std::log10 (frequency.getMaximum());
        // Halfway across a slider range of 20 to 20000 Hz gives 10 to the power 2.801, about 632
        // Hz.
        band.frequencySlider.setValue (std::pow (10.0, lmin + (lmax - lmin) * t), juce::sendNotificationAsync);
    }

    if (band.hasNoGain())
    {
        band.gainSlider.setValue (0.0, juce::sendNotificationAsync);
    }
    else if (graphArea.getHeight() > 0)
    {
        const auto& gain = band.gainSlider;
        const double top = graphArea.getY(), bottom = graphArea.getBottom();
        // With the graph from y 100 to 580 and a range of -24 to +24 dB, a centre at 220 gives
        // -360 * 48 / -480 - 24 = +12 dB.
        band.gainSlider.setValue ((centre.y - bottom) * (gain.getMaximum() - gain.getMinimum()) / (top - bottom) + gain.getMinimum(),
                                  juce::sendNotificationAsync);
    }
}

void EQBandButton::bandToggled()
{
    const bool selected = getToggleState();

    // Without this test, merely hovering over a selected handle would bring it to the front again.
    if (selected == panelShownState)
        return;

    panelShownState = selected;
    band.setVisible (selected);

    if (selected)
        toFront (false);
}

void EQBandButton::paintButton (juce::Graphics& g, bool, bool)
{
    colour = band.isOn() ? Palette::displayTextColour : handleOffColour;

    if (getToggleState())
        colour = lightened (colour);

    g.setColour (colour);
    g.fillEllipse (getLocalBounds().toFloat());
    g.setColour (juce::Colours::black);
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}

void EQBandButton::mouseDown (const juce::MouseEvent& e)
{
    juce::Button::mouseDown (e);
    e.source.enableUnboundedMouseMovement (true);

    // Kept in the parent's coordinates, because the handle moves under the pointer during a drag
    // and its own coordinates move with it.
    if (auto* parent = getParentComponent())
        lastDragPosition = e.getEventRelativeTo (parent).getPosition();
}

void EQBandButton::mouseDrag (const juce::MouseEvent& e)
{
    auto* parent = getParentComponent();

    if (parent == nullptr)
    {
        juce::Button::mouseDrag (e);
        return;
    }

    const auto p = e.getEventRelativeTo (parent).getPosition();

    if (e.mods.isCtrlDown())
    {
        // Moving up 50 px gives d = 0.05, which lowers Q by a twentieth of the slider's length.
        changeQ ((lastDragPosition.y - p.y) / 1000.0);
    }
    else
    {
        const auto centre = getBounds().getCentre();
        const int x = juce::jlimit (graphArea.getX(), graphArea.getRight(), centre.x + p.x - lastDragPosition.x);
        // A band without gain slides along the middle of the graph, the 0 dB line.
        const int y = band.hasNoGain() ? graphArea.getY() + graphArea.getHeight() / 2
                                       : juce::jlimit (graphArea.getY(), graphArea.getBottom(), centre.y + p.y - lastDragPosition.y);
        setCentrePosition (x, y);
        setValuesFromPosition();
    }

    // Updated in both modes, so pressing or releasing Ctrl during a drag causes no jump.
    lastDragPosition = p;
    juce::Button::mouseDrag (e);
}

void EQBandButton::mouseUp (const juce::MouseEvent& e)
{
    juce::Button::mouseUp (e);
    // placePointer takes a non-const reference and the event is const, hence the copy.
    auto source = e.source;
    source.enableUnboundedMouseMovement (false);
    // Unbounded movement lets the pointer part from the handle, so it is put back on the handle's
    // centre.
    placePointer (source, getScreenBounds().getCentre().toFloat());
}

void EQBandButton::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (hitTest (e.x, e.y) && getLocalBounds().contains (e.getPosition()))
        changeQ (wheel.deltaY / 10.0);
    else
        juce::Button::mouseWheelMove (e, wheel);
}

void EQBandButton::sliderValueChanged (juce::Slider* slider)
{
    if (slider == &band.frequencySlider || slider == &band.gainSlider)
        updatePosition();
}

void EQBandButton::buttonClicked (juce::Button* button)
{
    // The fill colour depends on the band's On state and is worked out while painting.
    if (button == &band.onButton)
        repaint();
    else if (button == this && getToggleState())
        band.setVisible (true);
}
} // namespace Quorvin
