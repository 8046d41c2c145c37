/*
 * Tests the time and pitch panel from its controls down to the sound it renders. Clicks and slider
 * moves set a time ratio and a pitch scale, kept as one pair for normal use and another for
 * vari-speed, and the options overlay sets the flags of the Rubber Band stretcher. Most tests
 * prepare the panel first, because before that it holds no ratios and its sliders return to rest.
 * Settings are saved, restored, damaged and pushed out of range to check that controls and ratios
 * agree. The audio tests measure zero crossings or a spectral centroid, since stretched output
 * cannot be compared sample by sample.
 */
#include "effects/TimeStretchComponent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <functional>
#include <thread>

using Quorvin::AppSettings;
using Quorvin::TimeStretchComponent;

namespace
{
constexpr double sampleRate = 48000.0;

const juce::dsp::ProcessSpec deviceSpec { sampleRate, 512, 2 };

// Gives each test a fresh panel that is sized but not prepared. Preparing is left to the test, as
// one of them checks how the controls behave before it.
struct TimeStretchPanel : ::testing::Test
{
    TimeStretchPanel()
    {
        panel.setSize (400, 250);
    }

    // The buttons run from slow to fast. Index 0 is 1/2x, 2 is 1x, 3 is 1.5x and 4 is 2x.
    TimeStretchComponent::TimeButton& button (int index) { return *panel.timeButtons[(size_t) index]; }

    /** A click as the user makes it: toggled and reported through the message loop. */
    void click (juce::Button& b)
    {
        b.triggerClick();
        QuorvinTest::pumpMessages (20);
    }

    void move (juce::Slider& slider, double value)
    {
        // Listeners run before setValue returns, so the ratios are already updated when the
        // message loop is pumped.
        slider.setValue (value, juce::sendNotificationSync);
        QuorvinTest::pumpMessages (20); // the later notifications some moves send
    }

    void expectRatios (double time, double pitch)
    {
        EXPECT_NEAR (panel.getTimeRatio(), time, 1e-4);
        EXPECT_NEAR (panel.getPitchScale(), pitch, 1e-4);
    }

    TimeStretchComponent panel;
};

/** A 1 kHz stereo sine standing in for the deck's transport. */
class SineSource final : public juce::AudioSource
{
public:
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        // The phase moves on once per frame and outlives the call, so consecutive blocks join
        // without a click. Every channel of a frame gets the same sample.
        for (int i = 0; i < info.numSamples; ++i, phase += juce::MathConstants<double>::twoPi * 1000.0 / sampleRate)
            for (int c = 0; c < info.buffer->getNumChannels(); ++c)
                info.buffer->setSample (c, info.startSample + i, 0.5f * (float) std::sin (phase));
    }

private:
    double phase = 0.0;
};
} // namespace

TEST_F (TimeStretchPanel, ControlsGiveTheRatiosTheyStandFor)
{
    panel.prepare (deviceSpec);

    // A step acts on the state the previous one left, so the order of the table is part of the
    // test.
    struct Step
    {
        const char* what;
        std::function<void (TimeStretchPanel&)> act;
        double time, pitch;
    };

    // Time is 1 / multiplier * (1 - speed / 100): 1/2x gives 2.0, and Speed +10 makes it 2.0 * 0.9
    // = 1.8. Pitch adds the two factors and subtracts 1, so 12 semitones with 50 cents is 2 +
    // 1.0293 - 1 = 2.0293, not the product 2.0586.
    const Step steps[] = {
        { "1/2x", [] (auto& t) { t.click (t.button (0)); }, 2.0, 1.0 },
        { "Speed +10 on 1/2x", [] (auto& t) { t.move (t.panel.speedSlider, 10.0); }, 1.8, 1.0 },
        { "1/2x again changes nothing", [] (auto& t) { t.click (t.button (0)); }, 1.8, 1.0 },
        { "2x puts Speed back to 0", [] (auto& t) { t.click (t.button (4)); }, 0.5, 1.0 },
        { "Speed -10 on 2x", [] (auto& t) { t.move (t.panel.speedSlider, -10.0); }, 0.55, 1.0 },
        { "Cents +30", [] (auto& t) { t.move (t.panel.centsSlider, 30.0); }, 0.55, std::pow (2.0, 30.0 / 1200.0) },
        { "Semi-Tones +12 puts Cents back to 0", [] (auto& t) { t.move (t.panel.semiTonesSlider, 12.0); }, 0.55, 2.0 },
        { "Cents +50 adds to the semitone pitch", [] (auto& t) { t.move (t.panel.centsSlider, 50.0); }, 0.55, 2.0 + std::pow (2.0, 50.0 / 1200.0) - 1.0 },
        { "Semi-Tones -12", [] (auto& t) { t.move (t.panel.semiTonesSlider, -12.0); }, 0.55, 0.5 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.act (*this);
        expectRatios (step.time, step.pitch);
    }

    // Speed survives the pitch moves, while the last semitone move has cleared the 50 cents set
    // just before it.
    EXPECT_EQ (panel.speedSlider.getValue(), -10.0);
    EXPECT_EQ (panel.centsSlider.getValue(), 0.0);
    EXPECT_TRUE (button (4).getToggleState());
    EXPECT_NEAR (2.0 + std::pow (2.0, 50.0 / 1200.0) - 1.0, 2.0293, 1e-4);
}

TEST_F (TimeStretchPanel, VariSpeedHasItsOwnPairAndGivesTheNormalOneBack)
{
    panel.prepare (deviceSpec);
    click (button (3));
    move (panel.semiTonesSlider, 5.0);
    // Kept as the expected values for the end of the test, after vari-speed has been used and
    // left: about 0.6667 and 1.3348.
    const double normalTime = 1.0 / 1.5, normalPitch = std::pow (2.0, 5.0 / 12.0);

    click (panel.variSpeedButton);
    EXPECT_TRUE (panel.variSpeedSlider.isVisible());

    for (juce::Component* c : { (juce::Component*) &button (0), (juce::Component*) &button (4), (juce::Component*) &panel.speedSlider,
                                (juce::Component*) &panel.semiTonesSlider, (juce::Component*) &panel.centsSlider,
                                (juce::Component*) &panel.speedLabel, (juce::Component*) &panel.semiTonesLabel, (juce::Component*) &panel.centsLabel })
        EXPECT_FALSE (c->isVisible());

    // The vari-speed pair starts neutral instead of inheriting the 1.5x and +5 semitones set
    // above.
    expectRatios (1.0, 1.0);

    struct Case { double percent, time, pitch; };

    // Pitch is 1 + percent / 100, and time moves half as far the other way: 50 percent gives 1 -
    // 0.25 = 0.75 and 1.5, -50 percent gives 1.25 and 0.5.
    for (auto c : { Case { 50.0, 0.75, 1.5 }, Case { 20.0, 0.9, 1.2 }, Case { 0.0, 1.0, 1.0 }, Case { -50.0, 1.25, 0.5 }, Case { -0.01, 1.00005, 0.9999 } })
    {
        SCOPED_TRACE (c.percent);
        move (panel.variSpeedSlider, c.percent);
        expectRatios (c.time, c.pitch);
    }

    // Every value the slider can take keeps both above 0.
    for (double v = -50.0; v <= 50.0; v += 0.01)
    {
        // Calls the conversion itself, without a slider or message loop, which keeps some ten
        // thousand steps quick. Both ratios are linear in the percentage, so their minima are at
        // the ends: 0.75 for time at 50 and 0.5 for pitch at -50.
        const auto pair = TimeStretchComponent::variSpeedRatiosFor (v);
        ASSERT_GT (pair.timeRatio, 0.0);
        ASSERT_GT (pair.pitchScale, 0.0);
    }

    move (panel.variSpeedSlider, 20.0);
    panel.prepare ({ 44100.0, 256, 2 }); // a new device rate keeps the vari-speed pair
    expectRatios (0.9, 1.2);

    click (panel.variSpeedButton);
    EXPECT_FALSE (panel.variSpeedSlider.isVisible());
    EXPECT_TRUE (panel.speedSlider.isVisible());
    // The normal pair returns unchanged although the panel was prepared again at another rate in
    // the meantime.
    expectRatios (normalTime, normalPitch);
}

TEST_F (TimeStretchPanel, ResetIsNeutralAndKeepsSwitchesAndOptions)
{
    panel.prepare (deviceSpec);
    click (panel.timePitchButton);
    click (button (0));
    move (panel.speedSlider, 5.0);
    move (panel.semiTonesSlider, 7.0);
    panel.optionsPanel.transientsCombo.setSelectedId (3, juce::sendNotificationSync);
    // Vari-speed is switched on, moved and switched off again, so reset also has to clear a pair
    // that is not in use at that moment.
    click (panel.variSpeedButton);
    move (panel.variSpeedSlider, 30.0);
    click (panel.variSpeedButton);

    panel.reset();
    QuorvinTest::pumpMessages (20);

    expectRatios (1.0, 1.0);
    EXPECT_TRUE (panel.oneXButton->getToggleState());
    EXPECT_TRUE (panel.timePitchButton.getToggleState());
    EXPECT_TRUE (panel.isTimePitchOn());
    EXPECT_EQ (panel.optionsPanel.transientsCombo.getSelectedId(), 3);
    // The mask picks out the transients bits. Id 3 is Smooth, whose bit 0x200 must still be set
    // after the reset.
    EXPECT_EQ (panel.stretcher.getOptions() & 0x00000300, 0x00000200);

    for (auto* s : { &panel.speedSlider, &panel.semiTonesSlider, &panel.centsSlider, &panel.variSpeedSlider })
        EXPECT_EQ (s->getValue(), 0.0);

    // A further move has to start from neutral. If the 1/2x or the 7 semitones had survived inside
    // the panel, they would show up in these ratios.
    move (panel.centsSlider, 50.0);
    expectRatios (1.0, std::pow (2.0, 50.0 / 1200.0));

    click (panel.variSpeedButton);
    expectRatios (1.0, 1.0); // the vari-speed pair was reset too
}

TEST_F (TimeStretchPanel, BeforeTheFirstPrepareControlsSnapBackButOptionsAreKept)
{
    // 0 means that no ratio has been set yet; prepare is what brings both to 1.
    EXPECT_EQ (panel.getTimeRatio(), 0.0);
    EXPECT_EQ (panel.getPitchScale(), 0.0);

    for (auto* s : { &panel.speedSlider, &panel.semiTonesSlider, &panel.centsSlider })
    {
        // The notification is synchronous but the return to 0 may come later through the message
        // loop, so the test waits up to a second for it.
        s->setValue (s->getMaximum(), juce::sendNotificationSync);
        EXPECT_TRUE (QuorvinTest::pumpUntil ([s] { return s->getValue() == 0.0; }, 1000));
    }

    // Without a stretcher the choice of 2x is refused and the selection falls back to 1x.
    click (button (4));
    EXPECT_TRUE (panel.oneXButton->getToggleState());
    EXPECT_FALSE (button (4).getToggleState());

    // An option picked (or restored) now is the one the stretcher is built with.
    panel.optionsPanel.pitchCombo.setSelectedId (2, juce::sendNotificationSync);
    panel.prepare (deviceSpec);
    // The mask covers the pitch option bits. Id 2 is High Quality, so 0x02000000 shows that the
    // early pick was used when the stretcher was built.
    EXPECT_EQ (panel.stretcher.getOptions() & 0x06000000, 0x02000000);
    expectRatios (1.0, 1.0);
}

TEST_F (TimeStretchPanel, OptionsOverlayShowsPicksAndGoesBackToDefaults)
{
    panel.prepare (deviceSpec);
    auto& options = panel.optionsPanel;
    EXPECT_FALSE (options.isVisible());
    click (panel.optionsButton);
    EXPECT_TRUE (options.isVisible());
    // The overlay covers the whole panel, so the controls beneath it cannot be reached while it is
    // open.
    EXPECT_EQ (options.getBounds(), panel.getLocalBounds());

    for (auto* combo : options.getCombos())
        EXPECT_EQ (combo->getSelectedId(), 1);

    // The two bits present with all defaults are real-time processing and channels together; the
    // first item of each combo adds none.
    EXPECT_EQ (panel.stretcher.getOptions(), 0x10000001);

    // High Quality, Preserved, Independent, Smooth, Soft.
    const int picks[] = { 2, 2, 2, 3, 3 };

    for (size_t i = 0; i < 5; ++i)
        options.getCombos()[i]->setSelectedId (picks[i], juce::sendNotificationSync);

    // The added bits follow the combo order: pitch, formant, phase, transients, detector. Each
    // pick must set its own bit without clearing those set before it.
    EXPECT_EQ (panel.stretcher.getOptions(), 0x10000001 | 0x02000000 | 0x01000000 | 0x00002000 | 0x00000200 | 0x00000800);
    EXPECT_EQ (options.phaseCombo.getText(), "Independent");
    EXPECT_EQ (options.pitchCombo.getNumItems(), 3);
    EXPECT_EQ (options.formantCombo.getNumItems(), 2);

    // Defaults take effect at once and leave the overlay open. OK only closes it, so the options
    // must read the same before and after that click.
    click (options.defaultsButton);

    for (auto* combo : options.getCombos())
        EXPECT_EQ (combo->getSelectedId(), 1);

    EXPECT_EQ (panel.stretcher.getOptions(), 0x10000001);
    EXPECT_TRUE (options.isVisible());

    click (options.okButton);
    EXPECT_FALSE (options.isVisible());
    EXPECT_EQ (panel.stretcher.getOptions(), 0x10000001);
}

TEST_F (TimeStretchPanel, SettingsRoundTripAndDamagedValuesAreRebuiltFromTheControls)
{
    panel.prepare (deviceSpec);

    AppSettings saved;
    saved.pitch = 3;
    saved.formant = 2;
    saved.phase = 1;
    saved.transients = 2;
    saved.detector = 3;
    saved.timeStretchOn = true;
    saved.timeButtonID = 0;
    saved.speedSlider = 0.0;
    saved.semiTonesSlider = -3.0;
    saved.centsSlider = 20.0;
    saved.variSpeedOn = false;
    saved.variSpeedSlider = 12.5;
    saved.timeRatio = 2.0;
    // Same sum as the sliders produce: -3 semitones is about 0.8409 and 20 cents about 1.0116,
    // which gives 0.8525.
    saved.pitchScale = std::pow (2.0, -3.0 / 12.0) + std::pow (2.0, 20.0 / 1200.0) - 1.0;
    // The pair that 12.5 percent stands for: 1 - 0.0625 and 1 + 0.125. Saved ratios and saved
    // slider positions agree here, so nothing has to be corrected on restore.
    saved.varispeedTimeRatio = 0.9375;
    saved.varispeedPitchScale = 1.125;

    panel.setSettings (saved);
    // A separate object is filled, so the values compared below come from the panel and not from
    // what was passed in.
    AppSettings read;
    panel.getSettings (read);

    EXPECT_EQ (read.pitch, 3);
    EXPECT_EQ (read.formant, 2);
    EXPECT_EQ (read.detector, 3);
    EXPECT_EQ (read.timeButtonID, 0);
    EXPECT_TRUE (read.timeStretchOn);
    EXPECT_TRUE (panel.isTimePitchOn());
    EXPECT_EQ (read.semiTonesSlider, -3.0);
    EXPECT_EQ (read.centsSlider, 20.0);
    EXPECT_DOUBLE_EQ (read.variSpeedSlider, 12.5);
    EXPECT_DOUBLE_EQ (read.timeRatio, 2.0);
    EXPECT_DOUBLE_EQ (read.pitchScale, saved.pitchScale);
    EXPECT_DOUBLE_EQ (read.varispeedTimeRatio, 0.9375);
    // Phase id 1 is Laminar and adds no bit, so only four of the five options show here.
    EXPECT_EQ (panel.stretcher.getOptions(), 0x10000001 | 0x04000000 | 0x01000000 | 0x00000100 | 0x00000800);
    expectRatios (2.0, saved.pitchScale);

    // Later moves build on what the controls show.
    move (panel.speedSlider, 10.0);
    // Speed +10 acts on the restored 1/2x button, 2.0 * 0.9 = 1.8, and leaves the restored pitch
    // alone.
    expectRatios (1.8, saved.pitchScale);

    struct Damaged { const char* what; int buttonId; double ratio; int expectedButton; };

    // Zero, a negative number and NaN are all unusable as ratios. Button id 7 is beyond the last
    // index of 4, so the panel falls back to 1x at index 2.
    for (auto d : { Damaged { "missing keys", 3, 0.0, 3 }, Damaged { "negative", 1, -2.0, 1 }, Damaged { "not a number", 7, std::nan (""), 2 } })
    {
        SCOPED_TRACE (d.what);
        AppSettings damaged;
        damaged.timeButtonID = d.buttonId;
        damaged.speedSlider = 4.0;
        damaged.semiTonesSlider = 2.0;
        damaged.variSpeedSlider = 40.0;
        damaged.timeRatio = damaged.pitchScale = damaged.varispeedTimeRatio = damaged.varispeedPitchScale = d.ratio;
        damaged.pitch = 0; // a missing id keeps the option in use, and the combo names it

        panel.setSettings (damaged);
        const double multiplier = panel.timeButtons[(size_t) d.expectedButton]->multiplier;
        EXPECT_TRUE (button (d.expectedButton).getToggleState());
        // The ratios are worked out again from the control values: Speed 4 gives a factor of 0.96
        // on the button's base, and 2 semitones with no cents gives about 1.1225.
        expectRatios (0.96 / multiplier, std::pow (2.0, 2.0 / 12.0));
        // The option in use is High Consistency, restored as id 3 in the first half of the test.
        EXPECT_EQ (panel.optionsPanel.pitchCombo.getText(), "High Consistency");
        EXPECT_EQ (panel.stretcher.getOptions() & 0x06000000, 0x04000000);

        // The vari-speed pair is rebuilt as well: 40 percent gives 1 - 0.2 = 0.8 and 1.4. The
        // second click leaves vari-speed, so the next round starts in normal mode.
        click (panel.variSpeedButton);
        expectRatios (0.8, 1.4);
        click (panel.variSpeedButton);
    }
}

TEST_F (TimeStretchPanel, TimePitchSwitchSetsTheLookAndTheAudioFlag)
{
    EXPECT_FALSE (panel.isTimePitchOn());
    EXPECT_NEAR (button (2).getAlpha(), 0.25f, 0.01f); // kept in 8 bits
    EXPECT_NEAR (panel.centsLabel.getAlpha(), 0.25f, 0.01f); // kept in 8 bits
    // Reset stays at full strength with the tool off, and so do the vari-speed and options buttons
    // checked at the end.
    EXPECT_FLOAT_EQ (panel.resetButton.getAlpha(), 1.0f);

    click (panel.timePitchButton);
    EXPECT_TRUE (panel.isTimePitchOn());
    EXPECT_FLOAT_EQ (button (2).getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (panel.variSpeedSlider.getAlpha(), 1.0f);

    click (panel.timePitchButton);
    EXPECT_FALSE (panel.isTimePitchOn());
    EXPECT_NEAR (panel.speedSlider.getAlpha(), 0.25f, 0.01f); // kept in 8 bits
    EXPECT_FLOAT_EQ (panel.variSpeedButton.getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (panel.optionsButton.getAlpha(), 1.0f);
}

TEST_F (TimeStretchPanel, SemitonesHeardAsPitchWhileOptionsChangeUnderRendering)
{
    panel.prepare (deviceSpec);
    click (panel.timePitchButton);
    move (panel.semiTonesSlider, 12.0);

    SineSource source;
    std::atomic<bool> stop { false };
    std::vector<float> heard;
    // Room for 40 s of audio is reserved up front. The thread's loop stops before this is
    // exceeded, so inserting never reallocates while audio is being produced.
    heard.reserve (40 * 48000);

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 512);

        while (! stop.load() && heard.size() + 512 <= heard.capacity())
        {
            if (panel.isTimePitchOn())
                panel.renderFrom (source, juce::AudioSourceChannelInfo (&buffer, 0, 512));

            heard.insert (heard.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
            // A block holds about 10.7 ms of sound but the pause is only 2 ms, so rendering can
            // run ahead of real time and the short waits below cover plenty of audio.
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    QuorvinTest::pumpMessages (300);

    // Two options change in every round while the other thread renders, so stretchers are replaced
    // under load. The order ends on id 1, which leaves the default options for the measurement.
    for (int id : { 2, 3, 1 })
    {
        panel.optionsPanel.transientsCombo.setSelectedId (id, juce::sendNotificationSync);
        panel.optionsPanel.pitchCombo.setSelectedId (id, juce::sendNotificationSync);
        QuorvinTest::pumpMessages (150);
    }

    // Gives the last replacement time to take over, so the final quarter second holds settled
    // sound.
    QuorvinTest::pumpMessages (400);
    stop = true;
    // The thread owns `heard` until it has ended; only after the join may this thread read it.
    audio.join();

    // Zero crossings over the last quarter second: a 1 kHz sine an octave up.
    const size_t from = heard.size() - 12000;
    // Only upward crossings count, one per cycle. A quarter second of 2000 Hz holds about 500 of
    // them, and multiplying by 4 turns the count into Hz.
    int crossings = 0;

    for (size_t i = from + 1; i < heard.size(); ++i)
        if (heard[i - 1] < 0.0f && heard[i] >= 0.0f)
            ++crossings;

    EXPECT_NEAR (crossings * 4.0, 2000.0, 30.0);

    // Covers everything heard, including the moments when stretchers were swapped. The source
    // peaks at 0.5, so a burst or a badly summed crossfade would reach the limit.
    for (float x : heard)
        ASSERT_TRUE (std::isfinite (x) && std::abs (x) < 1.0f);
}

TEST_F (TimeStretchPanel, LayoutFollowsThePanelWidth)
{
    panel.setSize (400, 250);
    auto& options = panel.optionsPanel;

    // The five speed buttons share the width: 70 wide, 10 apart and 5 from either edge, so the
    // last one ends at 395. The vari-speed slider at y = 85 overlaps the Speed and Semi-Tones
    // rows, which works because those are hidden while it is shown.
    const std::pair<juce::Component*, juce::Rectangle<int>> expected[] = {
        { &panel.timePitchButton, { 162, 10, 75, 25 } },
        { &button (0), { 5, 45, 70, 25 } },
        { &button (4), { 325, 45, 70, 25 } },
        { &panel.speedLabel, { 20, 80, 75, 25 } },
        { &panel.speedSlider, { 95, 80, 285, 25 } },
        { &panel.semiTonesSlider, { 95, 115, 285, 25 } },
        { &panel.centsLabel, { 20, 150, 75, 25 } },
        { &panel.variSpeedButton, { 26, 185, 80, 25 } },
        { &panel.optionsButton, { 159, 185, 80, 25 } },
        { &panel.resetButton, { 292, 185, 80, 25 } },
        { &panel.variSpeedSlider, { 20, 85, 360, 50 } },
        { &options, { 0, 0, 400, 250 } },
        { &options.pitchLabel, { 87, 10, 75, 25 } },
        { &options.detectorCombo, { 162, 150, 150, 25 } },
        { &options.defaultsButton, { 120, 185, 75, 25 } },
        { &options.okButton, { 205, 185, 75, 25 } },
    };

    for (const auto& [component, bounds] : expected)
        EXPECT_EQ (component->getBounds(), bounds) << component->getName() << " " << component->getBounds().toString();

    // The deck keeps the keyboard: no control of either panel takes it.
    for (auto* parent : { (juce::Component*) &panel, (juce::Component*) &options })
        for (auto* child : parent->getChildren())
            EXPECT_FALSE (child->getWantsKeyboardFocus() || child->getMouseClickGrabsKeyboardFocus()) << child->getName();

    // Narrower than the buttons' gaps: nothing gets a negative size.
    panel.setSize (40, 250);
    // At a width of 40 the gaps and margins alone use up the space, so the computed widths have to
    // stop at 0.
    EXPECT_EQ (button (1).getWidth(), 0);
    EXPECT_EQ (panel.speedLabel.getWidth(), 0);
}

// Each item of the options overlay, picked as the user picks it, reaches the stretcher as the
// library's own option of that name, next to real-time mode and channels processed together.
TEST_F (TimeStretchPanel, ItemsCarryTheLibrarysOwnOptionValues)
{
    using RB = RubberBand::RubberBandStretcher;

    // `row` indexes the array from getCombos: 0 pitch, 1 formant, 2 phase, 3 transients, 4
    // detector.
    struct Case { int row; const char* item; int libraryOption; };

    const Case cases[] = {
        { 0, "High Speed", RB::OptionPitchHighSpeed }, { 0, "High Quality", RB::OptionPitchHighQuality },
        { 0, "High Consistency", RB::OptionPitchHighConsistency },
        { 1, "Shifted", RB::OptionFormantShifted }, { 1, "Preserved", RB::OptionFormantPreserved },
        { 2, "Laminar", RB::OptionPhaseLaminar }, { 2, "Independent", RB::OptionPhaseIndependent },
        { 3, "Crisp", RB::OptionTransientsCrisp }, { 3, "Mixed", RB::OptionTransientsMixed }, { 3, "Smooth", RB::OptionTransientsSmooth },
        { 4, "Compound", RB::OptionDetectorCompound }, { 4, "Percussive", RB::OptionDetectorPercussive }, { 4, "Soft", RB::OptionDetectorSoft },
    };

    panel.prepare (deviceSpec);
    const auto combos = panel.optionsPanel.getCombos();
    // Counts the items tried in each row. The final loop compares this with the combos, so an item
    // added to the panel without a case here makes the test fail.
    int itemsPerRow[5] = {};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item);
        auto& combo = *combos[(size_t) c.row];
        // JUCE uses id 0 for no selection, so it cannot belong to an item. If the text is not
        // found, the assertion below ends the test before a wrong item is picked.
        int id = 0;

        for (int i = 0; i < combo.getNumItems(); ++i)
            if (combo.getItemText (i) == c.item)
                id = combo.getItemId (i);

        ASSERT_NE (id, 0);
        ++itemsPerRow[c.row];
        combo.setSelectedId (id, juce::sendNotificationSync);
        // Compares the whole option word, not a masked part, so a pick that also disturbed another
        // row would be caught.
        EXPECT_EQ (panel.stretcher.getOptions(), RB::OptionProcessRealTime | RB::OptionChannelsTogether | c.libraryOption);

        // Back to the row's first item, which is the library's default (no bit set).
        combo.setSelectedItemIndex (0, juce::sendNotificationSync);
        EXPECT_EQ (panel.stretcher.getOptions(), RB::OptionProcessRealTime | RB::OptionChannelsTogether);
    }

    for (size_t row = 0; row < combos.size(); ++row)
        EXPECT_EQ (combos[row]->getNumItems(), itemsPerRow[row]) << "row " << row;

    QuorvinTest::pumpMessages (50);   // the replaced stretchers are released on the timer
}

TEST_F (TimeStretchPanel, ExportInstanceTakesTheDecksVariSpeedPair)
{
    panel.prepare (deviceSpec);
    click (panel.variSpeedButton);
    move (panel.variSpeedSlider, 50.0);

    // The export's own instance, at its own rate, block size and the track's channel count.
    TimeStretchComponent exportStretch;
    exportStretch.prepare ({ 44100.0, 1024, 1 });
    // Sets the pair directly, without moving this instance's controls. At 50 percent the values
    // are 0.75 and 1.5.
    exportStretch.setRatios (panel.getTimeRatio(), panel.getPitchScale());
    EXPECT_NEAR (exportStretch.getTimeRatio(), 0.75, 1e-9);
    EXPECT_NEAR (exportStretch.getPitchScale(), 1.5, 1e-9);

    const int trackFrames = 2 * 44100;
    std::vector<float> written;
    juce::AudioBuffer<float> block (1, 1024);

    // The 88200 frames need 87 blocks, and only the last, starting at 88064, meets the condition
    // that marks the end of input. That block is still filled completely, so the sine runs
    // slightly past the track length.
    for (int p = 0; p < trackFrames; p += 1024)
    {
        for (int i = 0; i < 1024; ++i)
            block.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (p + i) / 44100.0));

        // The block serves as input and output. A positive return means it now holds stretched
        // audio; otherwise it is skipped, as it is at the start while the stretcher has nothing to
        // give yet.
        if (exportStretch.processAndRetrieve (block, p >= trackFrames - 1024) > 0)
            written.insert (written.end(), block.getReadPointer (0), block.getReadPointer (0) + 1024);
    }

    // After the final block the stretcher still holds a tail. Each call hands over at most one
    // block, and the loop copies just the `got` samples that are valid until nothing is left.
    for (int got; (got = exportStretch.retrieveAvailable (block)) > 0;)
        written.insert (written.end(), block.getReadPointer (0), block.getReadPointer (0) + got);

    // 0.75 of 88200 is 66150 samples, with a margin of 2646 for latency and padding at the ends.
    EXPECT_NEAR ((double) written.size(), 0.75 * trackFrames, 0.03 * trackFrames);

    int crossings = 0;
    // Measures half a second from a quarter of the way in, clear of the start and the tail. Twice
    // the number of upward crossings is the frequency: 1000 Hz raised by 1.5 gives 1500.
    const size_t from = written.size() / 4, to = from + 44100 / 2;

    for (size_t i = from + 1; i < to; ++i)
        if (written[i - 1] < 0.0f && written[i] >= 0.0f)
            ++crossings;

    EXPECT_NEAR (crossings * 2.0, 1500.0, 20.0);
}

namespace
{
constexpr double vowelFundamental = 200.0;

/** Harmonics of 200 Hz under one resonance near 700 Hz: a vowel-like tone whose spectral envelope
    stays put when a singer changes note. */
class VowelSource final : public juce::AudioSource
{
public:
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}

    // A bell curve with its peak of 1 at 700 Hz. The harmonics at 600 and 800 Hz get about 0.85,
    // while those 250 Hz away would fall to about 0.37.
    static double envelope (double hz) { return std::exp (-std::pow ((hz - 700.0) / 250.0, 2.0)); }

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        // `n` counts frames over the source's whole life, so the harmonics stay in phase from one
        // block to the next.
        for (int i = 0; i < info.numSamples; ++i, ++n)
        {
            double x = 0.0;

            // Stops at the 29th harmonic, 5800 Hz. An octave up that is 11600 Hz, still well below
            // half the sample rate.
            for (int k = 1; k * vowelFundamental < 6000.0; ++k)
                x += 0.2 * envelope (k * vowelFundamental) * std::sin (juce::MathConstants<double>::twoPi * k * vowelFundamental * (double) n / sampleRate);

            for (int c = 0; c < info.buffer->getNumChannels(); ++c)
                info.buffer->setSample (c, info.startSample + i, (float) x);
        }
    }

private:
    juce::int64 n = 0;
};

/** Power-weighted mean frequency of `x` from `from` on (Hann-windowed FFT of 8192 points). */
double spectralCentroid (const std::vector<float>& x, size_t from)
{
    // The caller must supply at least 8192 samples after `from`, because the copy below does not
    // check the length. At 48 kHz a bin is about 5.86 Hz wide.
    constexpr int order = 13, size = 1 << order;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window (size, juce::dsp::WindowingFunction<float>::hann, false);
    // JUCE's frequency-only transform works in place and needs room for twice the FFT size. The
    // second half starts as zeros.
    std::vector<float> data (2 * size, 0.0f);
    std::copy (x.begin() + (std::ptrdiff_t) from, x.begin() + (std::ptrdiff_t) from + size, data.begin());
    window.multiplyWithWindowingTable (data.data(), size);
    fft.performFrequencyOnlyForwardTransform (data.data());

    double weighted = 0.0, total = 0.0;

    // Bin 0 is left out, so a constant offset does not pull the centroid down.
    for (int bin = 1; bin < size / 2; ++bin)
    {
        const double power = (double) data[(size_t) bin] * data[(size_t) bin];
        weighted += power * bin * sampleRate / size;
        total += power;
    }

    // Silence has no power to divide by, so it yields 0 instead of NaN.
    return total > 0.0 ? weighted / total : 0.0;
}
} // namespace

// An octave up, "Shifted" moves the vowel's envelope up with the notes and "Preserved" keeps it
// where it was: so the options reach the stretcher. Picked while "Time/Pitch" is off, the choice is
// heard from the first blocks after switching on; picked while on, once the replacement fades in.
TEST_F (TimeStretchPanel, FormantOptionIsHeardUnderAnOctaveShift)
{
    struct Case
    {
        const char* what;
        int formantId;
        bool pickedWhileOn;
        double framesBeforeMeasuring;
        bool envelopeMoves;
    };

    // Picked while off, the option must be heard after 0.05 s, or 2400 frames. Picked while on,
    // the measurement waits 0.6 s, or 28800 frames, for the replacement to take over.
    const Case cases[] = { { "shifted", 1, false, 0.05 * sampleRate, true },
                           { "preserved, picked while off", 2, false, 0.05 * sampleRate, false },
                           { "preserved, picked while on", 2, true, 0.6 * sampleRate, false } };

    std::vector<float> dry;
    {
        VowelSource source;
        juce::AudioBuffer<float> buffer (2, 512);

        for (int done = 0; done < 16384; done += 512)
        {
            source.getNextAudioBlock ({ &buffer, 0, 512 });
            dry.insert (dry.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        }
    }
    // The window covers frames 4096 to 12287 of the 16384 rendered. Checking that the dry centroid
    // is near 700 Hz first confirms that the ratios below rest on a sound reference.
    const double dryCentroid = spectralCentroid (dry, 4096);
    ASSERT_NEAR (dryCentroid, 700.0, 100.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets its own component, so no option or buffered audio carries over from the
        // one before.
        TimeStretchComponent stretch;
        stretch.prepare (deviceSpec);
        move (stretch.semiTonesSlider, 12.0);
        VowelSource source;
        std::vector<float> heard;
        juce::AudioBuffer<float> buffer (2, 512);

        const auto renderFor = [&] (double frames)
        {
            for (int done = 0; done < frames; done += 512)
            {
                stretch.renderFrom (source, { &buffer, 0, 512 });
                heard.insert (heard.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
            }
        };

        if (! c.pickedWhileOn)
            stretch.optionsPanel.formantCombo.setSelectedId (c.formantId, juce::sendNotificationSync);

        click (stretch.timePitchButton);
        ASSERT_TRUE (stretch.isTimePitchOn());

        if (c.pickedWhileOn)
        {
            // Plays 0.3 s with the default option first, so that a stretcher is really in use when
            // the pick replaces it. Clearing `heard` afterwards makes the measuring offset count
            // from the pick.
            renderFor (0.3 * sampleRate);
            heard.clear();
            stretch.optionsPanel.formantCombo.setSelectedId (c.formantId, juce::sendNotificationSync);
        }

        // The extra 8192 frames are the FFT window. Rendering goes in whole blocks of 512, so at
        // least as many samples as needed are there.
        renderFor (c.framesBeforeMeasuring + 8192);
        const double centroid = spectralCentroid (heard, (size_t) c.framesBeforeMeasuring);

        // Moving the envelope an octave would double the centroid, and keeping it would leave the
        // ratio near 1. The two limits leave a wide gap between the outcomes.
        if (c.envelopeMoves)
            EXPECT_GT (centroid / dryCentroid, 1.7);
        else
            EXPECT_LT (centroid / dryCentroid, 1.25);
    }
}

// A saved pair the controls cannot make is brought into their range as it is restored, so what the
// stretcher plays is what the panel saves again.
TEST_F (TimeStretchPanel, RestoredRatiosOutsideTheControlsAreBroughtIntoRange)
{
    panel.prepare (deviceSpec);
    // The ends of the pitch sliders, 12 semitones and 50 cents either way, give about 0.4715 and
    // 2.0293.
    const double lowestPitch = 0.5 + std::pow (2.0, -50.0 / 1200.0) - 1.0;
    const double highestPitch = 2.0 + std::pow (2.0, 50.0 / 1200.0) - 1.0;
    const double inRangePitch = std::pow (2.0, 3.0 / 12.0) + std::pow (2.0, 20.0 / 1200.0) - 1.0;   // 3 semitones, 20 cents

    struct Case { bool variSpeed; double time, pitch, expectedTime, expectedPitch; };

    // The normal time limits come from the outer buttons with Speed at its ends: 2.0 * 1.1 = 2.2
    // and 0.5 * 0.9 = 0.45. The third case is already in range and must come back unaltered.
    // Vari-speed has the narrower limits of its single slider.
    for (auto c : { Case { false, 5.0, 0.1, 2.2, lowestPitch }, Case { false, 0.2, 9.0, 0.45, highestPitch },
                    Case { false, 1.4, inRangePitch, 1.4, inRangePitch }, Case { true, 5.0, 0.1, 1.25, 0.5 }, Case { true, 0.1, 5.0, 0.75, 1.5 } })
    {
        SCOPED_TRACE (juce::String (c.time) + " / " + juce::String (c.pitch) + (c.variSpeed ? " vari-speed" : ""));
        AppSettings saved;
        saved.variSpeedOn = c.variSpeed;
        // Both pairs get the same values, and the flag alone decides which of them is played and
        // checked.
        saved.timeRatio = saved.varispeedTimeRatio = c.time;
        saved.pitchScale = saved.varispeedPitchScale = c.pitch;

        panel.setSettings (saved);
        AppSettings read;
        panel.getSettings (read);

        EXPECT_NEAR (c.variSpeed ? read.varispeedTimeRatio : read.timeRatio, c.expectedTime, 1e-9);
        EXPECT_NEAR (c.variSpeed ? read.varispeedPitchScale : read.pitchScale, c.expectedPitch, 1e-9);
        expectRatios (c.expectedTime, c.expectedPitch);
    }
}

// After a restore the controls show the pair that plays, and the next move builds on it.
TEST_F (TimeStretchPanel, RestoredPairIsWhatTheControlsShow)
{
    panel.prepare (deviceSpec);
    // Mirrors the panel's rule of adding the semitone and cent factors and subtracting 1, so
    // expected pitches can be given as slider positions.
    const auto pitchOf = [] (double semitones, double cents)
    { return std::pow (2.0, semitones / 12.0) + std::pow (2.0, cents / 1200.0) - 1.0; };

    struct Case { double time, pitch; int button; double speed, semitones, cents; };

    // A time of 0.7 is shown as 1.5x with Speed -5, since 0.6667 * 1.05 = 0.7, and 1.8 as 1/2x
    // with Speed +10, since 2.0 * 0.9 = 1.8. Pitch is split into whole semitones and the cents
    // left over.
    for (auto c : { Case { 5.0, 0.1, 0, -10.0, -12.0, -50.0 },               // beyond the controls: their ends
                    Case { 0.2, 9.0, 4, 10.0, 12.0, 50.0 },
                    Case { 0.7, pitchOf (3.0, 20.0), 3, -5.0, 3.0, 20.0 },
                    Case { 1.8, pitchOf (-7.0, -31.0), 0, 10.0, -7.0, -31.0 } })
    {
        SCOPED_TRACE (juce::String (c.time) + " / " + juce::String (c.pitch));
        AppSettings saved;   // the controls at rest, as a hand-edited file leaves them
        saved.timeRatio = c.time;
        saved.pitchScale = c.pitch;
        panel.setSettings (saved);

        AppSettings read;
        panel.getSettings (read);
        // Recomputes the ratios from what the controls show, so a display that differs from the
        // sound fails even if the saved values are right.
        const double base = 1.0 / panel.timeButtons[(size_t) read.timeButtonID]->multiplier;
        EXPECT_NEAR (base * (1.0 - panel.speedSlider.getValue() / 100.0), panel.getTimeRatio(), 1e-9);
        EXPECT_NEAR (pitchOf (panel.semiTonesSlider.getValue(), panel.centsSlider.getValue()), panel.getPitchScale(), 1e-9);
        EXPECT_NEAR (read.timeRatio, panel.getTimeRatio(), 1e-12);
        EXPECT_NEAR (read.pitchScale, panel.getPitchScale(), 1e-12);
        EXPECT_EQ (read.timeButtonID, c.button);
        EXPECT_NEAR (read.speedSlider, c.speed, 1e-9);
        EXPECT_EQ (read.semiTonesSlider, c.semitones);
        EXPECT_EQ (read.centsSlider, c.cents);

        // Moving Cents keeps the semitones and the time shown.
        const double time = panel.getTimeRatio();
        // Moves one cent towards 0, which keeps the value inside the slider even when it was
        // restored at an end of 50 or -50.
        move (panel.centsSlider, c.cents > 0.0 ? c.cents - 1.0 : c.cents + 1.0);
        expectRatios (time, pitchOf (c.semitones, c.cents > 0.0 ? c.cents - 1.0 : c.cents + 1.0));
    }

    // Vari-speed: the slider shows the percentage that plays.
    for (auto [time, pitch, percent] : { std::tuple { 5.0, 0.1, -50.0 }, std::tuple { 0.1, 5.0, 50.0 }, std::tuple { 0.85, 1.3, 30.0 } })
    {
        SCOPED_TRACE (juce::String (time) + " / " + juce::String (pitch) + " vari-speed");
        AppSettings saved;
        saved.variSpeedOn = true;
        saved.varispeedTimeRatio = time;
        saved.varispeedPitchScale = pitch;
        panel.setSettings (saved);

        // The percentage is read back from the pair: pitch 1.3 with time 0.85 is 30 percent. Pairs
        // out of range end at 50 or -50, according to their pitch.
        EXPECT_NEAR (panel.variSpeedSlider.getValue(), percent, 1e-9);
        expectRatios (1.0 - 0.5 * percent / 100.0, 1.0 + percent / 100.0);
        AppSettings read;
        panel.getSettings (read);
        EXPECT_NEAR (read.variSpeedSlider, percent, 1e-9);
        EXPECT_NEAR (read.varispeedPitchScale, 1.0 + percent / 100.0, 1e-12);

        // Ten percent towards 0, so the move is never cut short by the slider's end. From -50 it
        // goes to -40, which gives a time of 1.2 and a pitch of 0.6.
        move (panel.variSpeedSlider, percent - 10.0 * (percent > 0.0 ? 1.0 : -1.0));
        expectRatios (1.0 - 0.5 * panel.variSpeedSlider.getValue() / 100.0, 1.0 + panel.variSpeedSlider.getValue() / 100.0);
    }
}
