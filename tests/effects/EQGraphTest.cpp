#include "effects/EQComponent.h"
#include "effects/EQWindow.h"

#include "EffectsTestSupport.h"
#include "support/TestSupport.h"

#include <cmath>
#include <optional>

using namespace Quorvin;
using namespace EffectsTest;

namespace
{
constexpr double rate = 48000.0;

// The graph of a 900 x 500 equaliser: the band panel's top is 500 - 130, the graph ends 55 above it.
const juce::Rectangle<int> expectedGraph { 0, 45, 900, 315 };

double xOf (double frequency)
{
    return 900.0 * (std::log10 (frequency) - std::log10 (20.0)) / (std::log10 (20000.0) - std::log10 (20.0));
}

double yOf (double gainDb)
{
    return 360.0 - (gainDb + 24.0) * 315.0 / 48.0;
}

// The Q slider's value at a normalised position, from its range and its mid-point skew.
double qAtProportion (double n)
{
    const double skew = std::log (0.5) / std::log ((1.0 - 0.1) / (25.0 - 0.1));
    return 0.1 + (25.0 - 0.1) * std::exp (std::log (n) / skew);
}

struct CurvePoint
{
    float x, y;
};

std::vector<CurvePoint> curvePoints (const juce::Path& path)
{
    std::vector<CurvePoint> points;
    for (juce::Path::Iterator it (path); it.next();)
        if (it.elementType == juce::Path::Iterator::lineTo || it.elementType == juce::Path::Iterator::startNewSubPath)
            points.push_back ({ it.x1, it.y1 });
    return points;
}

struct EqualiserGraph : public ::testing::Test
{
    EqualiserGraph()
    {
        eq.setSize (900, 500);
        eq.prepare ({ rate, 512, 2 });
        // On the desktop, so the handles take mouse presses as on screen.
        eq.addToDesktop (0);
        eq.setVisible (true);
    }

    EQBandButton& addBand (int type, double frequency, double gain, double q = 0.71)
    {
        const EQBandValues values { true, type, 0, frequency, gain, q };
        eq.addBandButtonClicked (&values);
        auto& handle = *eq.getHandle (eq.getNumBands() - 1);
        // Tests run side by side on one display: only the pointer test moves the real pointer.
        handle.placePointer = [this] (juce::MouseInputSource&, juce::Point<float> p) { pointerPlacedAt = p; };
        return handle;
    }

    juce::MouseEvent mouseAt (EQBandButton& handle, juce::Point<int> inEqualiser, juce::ModifierKeys mods = {})
    {
        const auto local = handle.getLocalPoint (&eq, inEqualiser).toFloat();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), local, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &handle, &handle, now, local, now, 1, false);
    }

    // Presses the handle at its centre, drags it by `offset` in two steps and lets go.
    void drag (EQBandButton& handle, juce::Point<int> offset, juce::ModifierKeys mods = {})
    {
        const auto start = handle.getBounds().getCentre();
        handle.mouseDown (mouseAt (handle, start, mods));
        handle.mouseDrag (mouseAt (handle, start + offset / 2, mods));
        handle.mouseDrag (mouseAt (handle, start + offset, mods));
        handle.mouseUp (mouseAt (handle, start + offset, mods));
        QuorvinTest::pumpMessages (20);
    }

    float brightestOnCurveAt (const juce::Image& image, int x)
    {
        const auto points = curvePoints (eq.responseCurve);
        float brightest = 0.0f;
        for (const auto& p : points)
            if ((int) p.x == x)
                for (int dy = -1; dy <= 1; ++dy)
                    brightest = juce::jmax (brightest, image.getPixelAt (x, (int) p.y + dy).getFloatRed());
        return brightest;
    }

    juce::TextButton opener;
    EQComponent eq { opener };
    std::optional<juce::Point<float>> pointerPlacedAt;
};
} // namespace

TEST_F (EqualiserGraph, CurveShowsTheBandsThatAreOn)
{
    EXPECT_EQ (eq.graphArea, expectedGraph);
    EXPECT_DOUBLE_EQ (eq.gainToY (24.0), 45.0);
    EXPECT_DOUBLE_EQ (eq.gainToY (-24.0), 360.0);

    // No band: only the grid, no curve.
    QuorvinTest::renderComponent (eq);
    EXPECT_TRUE (eq.responseCurve.isEmpty());
    EXPECT_FALSE (eq.curveDirty);

    addBand (EQFilterType::peak, 1000.0, 12.0);
    EXPECT_TRUE (eq.curveDirty);
    QuorvinTest::pumpMessages (20);
    const auto active = QuorvinTest::renderComponent (eq);
    EXPECT_FALSE (eq.curveDirty) << "painting rebuilds the curve";

    // One point per pixel; the bump's top at 1 kHz and +12 dB.
    const auto points = curvePoints (eq.responseCurve);
    ASSERT_EQ (points.size(), 901u);
    const auto top = std::min_element (points.begin(), points.end(), [] (auto a, auto b) { return a.y < b.y; });
    EXPECT_NEAR (top->x, xOf (1000.0), 1.5);
    EXPECT_NEAR (top->y, yOf (12.0), 0.1);
    EXPECT_NEAR (points.front().y, yOf (0.0), 0.1);
    EXPECT_NEAR (points.back().y, yOf (0.0), 0.1);

    // Off to one side of the handle the curve is drawn solid while On, faint while off.
    const int probeX = (int) xOf (1400.0);
    EXPECT_GT (brightestOnCurveAt (active, probeX), 0.9f);
    click (eq.onButton);
    EXPECT_FALSE (eq.drawingLayer.isActive());
    const auto faint = QuorvinTest::renderComponent (eq);
    const float dimmed = brightestOnCurveAt (faint, probeX);
    EXPECT_GT (dimmed, 0.25f);
    EXPECT_LT (dimmed, 0.5f);
    EXPECT_FALSE (eq.responseCurve.isEmpty()) << "the curve does not depend on the equaliser's On";

    // The band turned off: flat on the 0 dB row.
    click (eq.getBand (0)->onButton);
    QuorvinTest::pumpMessages (20);
    QuorvinTest::renderComponent (eq);
    const auto flat = eq.responseCurve.getBounds();
    EXPECT_NEAR (flat.getY(), yOf (0.0), 1.0e-3);
    EXPECT_LT (flat.getHeight(), 1.0e-3f);
}

TEST_F (EqualiserGraph, CurveMultipliesTheBandsAndFollowsTheirSliders)
{
    // The first band narrow, so that it leaves the second one's dip at 100 Hz alone below.
    addBand (EQFilterType::peak, 1000.0, 6.0, 4.0);
    addBand (EQFilterType::peak, 1000.0, 6.0);
    eq.updateResponseCurve();
    auto points = curvePoints (eq.responseCurve);
    auto top = std::min_element (points.begin(), points.end(), [] (auto a, auto b) { return a.y < b.y; });
    EXPECT_NEAR (top->y, yOf (12.0), 0.5);

    // Moving a slider marks the curve for the next paint and moves the handle.
    auto* band = eq.getBand (1);
    band->gainSlider.setValue (-6.0, juce::sendNotificationAsync);
    band->frequencySlider.setValue (100.0, juce::sendNotificationAsync);
    QuorvinTest::pumpMessages (20);
    EXPECT_EQ (eq.getHandle (1)->getBounds().getCentre(), juce::Point<int> ((int) xOf (100.0), (int) yOf (-6.0)));
    QuorvinTest::renderComponent (eq);
    points = curvePoints (eq.responseCurve);
    const auto bottom = std::max_element (points.begin(), points.end(), [] (auto a, auto b) { return a.y < b.y; });
    EXPECT_NEAR (bottom->x, xOf (100.0), 1.5);
    EXPECT_NEAR (bottom->y, yOf (-6.0), 0.1);

    // Laid out again, the handles follow the new graph.
    eq.setSize (600, 400);
    EXPECT_EQ (eq.getHandle (0)->getBounds().getCentre().x, (int) (600.0 * xOf (1000.0) / 900.0));
    EXPECT_TRUE (eq.curveDirty);
}

TEST_F (EqualiserGraph, DraggingClampsToTheGraphEdges)
{
    auto& handle = addBand (EQFilterType::peak, 1000.0, 0.0);
    auto* band = eq.getBand (0);

    drag (handle, { 2000, -1000 });
    EXPECT_DOUBLE_EQ (band->frequencySlider.getValue(), 20000.0);
    EXPECT_DOUBLE_EQ (band->gainSlider.getValue(), 24.0);
    EXPECT_EQ (handle.getBounds().getCentre(), juce::Point<int> (900, 45));
    ASSERT_TRUE (pointerPlacedAt.has_value());
    EXPECT_EQ (pointerPlacedAt->roundToInt(), handle.getScreenBounds().getCentre()) << "the pointer comes back at the handle";

    drag (handle, { -5000, 5000 });
    EXPECT_DOUBLE_EQ (band->frequencySlider.getValue(), 20.0);
    EXPECT_DOUBLE_EQ (band->gainSlider.getValue(), -24.0);

    // A drag in the middle lands on the values under the handle, rounded by the sliders.
    drag (handle, { (int) xOf (1000.0), (int) yOf (6.0) - 360 });
    EXPECT_NEAR (band->frequencySlider.getValue(), 1000.0, 10.0);
    EXPECT_NEAR (band->gainSlider.getValue(), 6.0, 0.2);
    EXPECT_EQ (handle.getBounds().getCentre(), juce::Point<int> ((int) xOf (band->frequencySlider.getValue()),
                                                                 (int) yOf (band->gainSlider.getValue())));
}

TEST_F (EqualiserGraph, PassFilterHandlesStayOnTheZeroRow)
{
    for (int type : { EQFilterType::lowPass, EQFilterType::highPass })
    {
        SCOPED_TRACE (type);
        auto& handle = addBand (type, 1000.0, 0.0);
        auto* band = eq.getBand (eq.getNumBands() - 1);
        EXPECT_TRUE (band->hasNoGain());

        drag (handle, { 100, -150 });
        EXPECT_DOUBLE_EQ (band->gainSlider.getValue(), 0.0);
        EXPECT_EQ (handle.getBounds().getCentre().y, 45 + 315 / 2);
        EXPECT_GT (band->frequencySlider.getValue(), 1000.0);
    }
}

TEST_F (EqualiserGraph, WheelAndCtrlDragChangeQ)
{
    auto& handle = addBand (EQFilterType::peak, 1000.0, 0.0, 0.1);
    auto& q = eq.getBand (0)->qSlider;
    const auto centre = handle.getBounds().getCentre();

    struct Case { double startQ, wheelDelta, expectedProportion; };
    const Case cases[] = {
        { 0.1, -0.2, 0.12 },   // from the bottom a step up starts at a tenth
        { 0.1, 0.2, 0.0 },     // a step down stays at the bottom
        { 1.0, 0.5, 0.45 },    // away from the user: lower Q
        { 1.0, -0.5, 0.55 },
        { 25.0, -1.0, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.startQ) + " by " + juce::String (c.wheelDelta));
        q.setValue (c.startQ, juce::dontSendNotification);
        juce::MouseWheelDetails wheel { 0.0f, (float) c.wheelDelta, false, false, false };
        handle.mouseWheelMove (mouseAt (handle, centre), wheel);
        EXPECT_NEAR (q.getValue(), qAtProportion (c.expectedProportion), 0.002);
    }

    // Outside the handle the wheel leaves Q alone.
    q.setValue (1.0, juce::dontSendNotification);
    handle.mouseWheelMove (mouseAt (handle, centre + juce::Point<int> (40, 0)), { 0.0f, 0.5f, false, false, false });
    EXPECT_DOUBLE_EQ (q.getValue(), 1.0);

    // Ctrl-drag up by 100 px lowers the position by a tenth and leaves frequency and gain.
    drag (handle, { 0, -100 }, juce::ModifierKeys::ctrlModifier);
    EXPECT_NEAR (q.getValue(), qAtProportion (0.4), 0.002);
    EXPECT_DOUBLE_EQ (eq.getBand (0)->frequencySlider.getValue(), 1000.0);
    EXPECT_DOUBLE_EQ (eq.getBand (0)->gainSlider.getValue(), 0.0);
}

TEST_F (EqualiserGraph, PressingAHandleSelectsItsBand)
{
    auto& first = addBand (EQFilterType::peak, 100.0, 6.0);
    auto& second = addBand (EQFilterType::peak, 5000.0, -6.0);
    EXPECT_TRUE (second.getToggleState());
    EXPECT_FALSE (first.getToggleState());
    EXPECT_EQ (eq.getVisibleBandIndex(), 1);
    EXPECT_EQ (first.getButtonText(), "1");
    EXPECT_EQ (second.getButtonText(), "2");

    const auto centre = first.getBounds().getCentre();
    first.mouseDown (mouseAt (first, centre));
    first.mouseUp (mouseAt (first, centre));
    EXPECT_TRUE (first.getToggleState());
    EXPECT_FALSE (second.getToggleState());
    EXPECT_TRUE (eq.getBand (0)->isVisible());
    EXPECT_FALSE (eq.getBand (1)->isVisible());

    // A press without movement changes nothing else, and the selected handle is drawn lighter.
    EXPECT_DOUBLE_EQ (eq.getBand (0)->frequencySlider.getValue(), 100.0);
    click (eq.getBand (1)->onButton);
    QuorvinTest::renderComponent (eq);
    EXPECT_EQ (first.getColour(), juce::Colour (0xff7fbf7f));
    EXPECT_EQ (second.getColour(), juce::Colour (0xffc80000));

    // The arrows walk the handles, and with them the panels.
    eq.nextBandClicked();
    EXPECT_TRUE (second.getToggleState());
    EXPECT_EQ (eq.getVisibleBandIndex(), 1);
    eq.previousBandClicked();
    EXPECT_EQ (eq.getVisibleBandIndex(), 0);
}

TEST_F (EqualiserGraph, PointerReturnsToTheHandleAfterADrag)
{
    eq.setTopLeftPosition (100, 100);
    auto& handle = addBand (EQFilterType::peak, 1000.0, 0.0);
    handle.placePointer = [] (juce::MouseInputSource& source, juce::Point<float> p) { source.setScreenPosition (p); };
    drag (handle, { 50, -40 });
    const auto expected = handle.getScreenBounds().getCentre();
    // Within a pixel: the window's position on this X server may lag its bounds by one.
    EXPECT_TRUE (QuorvinTest::pumpUntil ([&] { return juce::Desktop::getMousePosition().getDistanceFrom (expected) <= 1.5f; }, 2000))
        << juce::Desktop::getMousePosition().toString() << " against " << expected.toString();
}

TEST (EqualiserGraphPicture, BandCurveAndSpectrumOfATone)
{
    constexpr double toneRate = 44100.0;
    juce::TextButton opener;
    EQWindow window ("Output EQ", false, opener);
    window.setSize (900, 500);
    window.prepare ({ toneRate, 512, 2 });
    showAsDesktopWindow (window, true, false);

    auto& eq = window.eqComponent;
    const EQBandValues values { true, EQFilterType::peak, 0, 1000.0, 12.0, 0.71 };
    eq.addBandButtonClicked (&values);

    juce::AudioBuffer<float> tone (2, 4096);
    fillSine (tone, 0, 1000.0, toneRate, 1.0f);
    fillSine (tone, 1, 1000.0, toneRate, 1.0f);
    // The peak band lifts the tone by 12 dB; the analyser sees it after the band.
    eq.gainComponent.gainSlider.setValue (-12.0, juce::sendNotificationSync);
    for (int start = 0; start < 4096; start += 512)
        window.processBlock (juce::AudioSourceChannelInfo (&tone, start, 512));
    window.getSpectrumTickListener().timerRelayCallback();

    const auto image = QuorvinTest::renderComponent (window);
    QuorvinTest::writePng (image, "equaliser-band-and-spectrum");

    // In window coordinates the equaliser starts at (13, 25); its spectrum area 35 px lower.
    const auto& engine = eq.spectrum.getEngine();
    int loudest = 0;
    for (int i = 0; i < SpectrumAnalyzerEngine::numPoints; ++i)
        if (engine.getPointLevelDb (i) > engine.getPointLevelDb (loudest))
            loudest = i;
    EXPECT_NEAR (SpectrumAnalyzerEngine::pointFrequency (loudest), 1000.0, 60.0);
    EXPECT_GT (engine.getPointLevelDb (loudest), -3.0f);

    const int spectrumX = 13 + loudest * eq.spectrum.getWidth() / SpectrumAnalyzerEngine::numPoints;
    const int spectrumY = 25 + 35 + engine.getPointY (loudest) + 15;
    const auto panel = juce::Colour (0xff282a28);
    const auto lit = image.getPixelAt (spectrumX, spectrumY);
    EXPECT_GT (lit.getRed(), panel.getRed() + 30) << "the spectrum's translucent white at its peak";
    // Far above the tone's skirt, between two grid lines (7.5 kHz).
    const auto unlit = image.getPixelAt (13 + (int) (eq.getWidth() * (std::log10 (7500.0) - std::log10 (20.0)) / 3.0), spectrumY);
    EXPECT_LT (unlit.getRed(), panel.getRed() + 15);

    // The curve at 1.4 kHz, off the handle, in solid white.
    const int curveX = (int) (eq.getWidth() * (std::log10 (1400.0) - std::log10 (20.0)) / 3.0);
    float brightest = 0.0f;
    for (juce::Path::Iterator it (eq.responseCurve); it.next();)
        if ((int) it.x1 == curveX)
            for (int dy = -1; dy <= 1; ++dy)
                brightest = juce::jmax (brightest, image.getPixelAt (13 + curveX, 25 + (int) it.y1 + dy).getFloatRed());
    EXPECT_GT (brightest, 0.9f);

    window.closeWindow();
}
