#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Quorvin
{
class EQBand;

/** The response graph's axes inside the graph rectangle: 20 Hz to 20 kHz on a log scale from the
    left edge to the right, -24 dB at the bottom edge to +24 dB at the top. */
namespace EQGraph
{
constexpr double lowestFrequency = 20.0;
constexpr double highestFrequency = 20000.0;
constexpr double gainRangeDb = 24.0;

/** Where frequency `f` sits across a width: 0 at 20 Hz, 1 at 20 kHz. */
double frequencyToProportion (double f) noexcept;
double frequencyToX (double f, const juce::Rectangle<int>& graph) noexcept;
double gainToY (double gainDb, const juce::Rectangle<int>& graph) noexcept;
} // namespace EQGraph

/** Draws the response curve, the gain and frequency grids and the outlines of the control panels,
    over the spectrum and beneath every control. Message thread only; painting only strokes the
    path the equaliser built. */
class EQCompDrawingLayer final : public juce::Component
{
public:
    EQCompDrawingLayer (const juce::Path* responseCurve, const juce::Rectangle<int>* spectrumArea,
                        const juce::Rectangle<int>* graphArea, const juce::Rectangle<int>* bandArea,
                        const juce::Rectangle<int>* gainArea, const juce::Rectangle<int>* controlStrip);

    /** The equaliser's On state: the curve is drawn solid when on, faint when off. */
    void setActive (bool isActive);
    bool isActive() const noexcept { return active; }

    void paint (juce::Graphics&) override;
    void drawGrid (juce::Graphics&);

private:
    bool active = true;
    const juce::Path* responseCurve;
    const juce::Rectangle<int>* spectrumArea;
    const juce::Rectangle<int>* graphArea;
    const juce::Rectangle<int>* bandArea;
    const juce::Rectangle<int>* gainArea;
    const juce::Rectangle<int>* controlStrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQCompDrawingLayer)
};

/** A band's round handle on the response graph: its centre shows the band's frequency and gain,
    pressing it selects the band, dragging sets frequency and gain, Ctrl-drag and the wheel set Q.
    It lives in the equaliser beside its band and is destroyed before it. Message thread only. */
class EQBandButton final : public juce::Button,
                           private juce::Slider::Listener,
                           private juce::Button::Listener
{
public:
    static constexpr int handleSize = 20;

    EQBandButton (EQBand& band, const juce::Rectangle<int>& graphArea);
    ~EQBandButton() override;

    /** Centres the handle on the band's frequency and gain. */
    void updatePosition();

    /** Moves Q by `d` in the slider's normalised position (positive d lowers Q). */
    void changeQ (double d);

    /** Sets the band's frequency and gain from where the handle's centre now stands. */
    void setValuesFromPosition();

    /** Shows or hides the band's panel as the handle is selected or not. */
    void bandToggled();

    /** Puts the pointer back after a drag; the default moves the real one. Tests that must not
        move the one pointer their display shares replace it. */
    std::function<void (juce::MouseInputSource&, juce::Point<float> screenPosition)> placePointer =
        [] (juce::MouseInputSource& source, juce::Point<float> screenPosition) { source.setScreenPosition (screenPosition); };

    EQBand& getBand() const noexcept { return band; }
    /** The fill colour of the last paint. */
    juce::Colour getColour() const noexcept { return colour; }

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void resized() override {}
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    void sliderValueChanged (juce::Slider*) override;
    void buttonClicked (juce::Button*) override;

    const juce::Rectangle<int>& graphArea;
    juce::Colour colour;
    EQBand& band;
    juce::Point<int> lastDragPosition;
    bool panelShownState = true; // the toggle state bandToggled last acted on

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQBandButton)
};
} // namespace Quorvin
