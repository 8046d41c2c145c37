/*
 * Exercises the whole equaliser: its band list, level controls, stored settings and audio path.
 * The fixture prepares it at 48 kHz; tests change controls, let the message loop run where clicks
 * or updates arrive later, then measure a sine through processBlock. The colour of the opener
 * button serves as the outward sign that the equaliser is doing something. The EqualiserState
 * tests need no component and check the XML form of the settings. The last test edits the band
 * list while a second thread processes audio.
 */
#include "effects/EQComponent.h"

#include "EffectsTestSupport.h"
#include "support/TestSupport.h"

#include <atomic>
#include <thread>

using namespace Quorvin;
using namespace EffectsTest;

namespace
{
constexpr double rate = 48000.0;

struct Equaliser : public ::testing::Test
{
    Equaliser()
    {
        eq.setSize (900, 500);
        eq.prepare ({ rate, 512, 2 });
    }

    EQBandValues band (int type, double frequency, double gain, double q = 0.71, bool on = true)
    {
        EQBandValues values;
        values.on = on;
        values.filterType = type;
        values.frequency = frequency;
        values.gain = gain;
        values.q = q;
        return values;
    }

    // Level change in dB of a sine of `frequency` on both channels, after the filters settle.
    std::pair<double, double> gainOfSine (double frequency, int channels = 2)
    {
        // Half a second of signal, of which the first 14400 samples (0.3 s) are left for the
        // filters to settle.
        juce::AudioBuffer<float> signal (channels, 24000);
        for (int c = 0; c < channels; ++c)
            fillSine (signal, c, frequency, rate, 0.25f);
        runInStretches (signal, [&] (const juce::AudioSourceChannelInfo& block) { eq.processBlock (block, true); });

        // 9600 samples at 48000 Hz hold whole periods of any multiple of 5 Hz, so probes such as
        // 30, 1000 and 16000 Hz give an rms without a partial-period error.
        const int tail = 9600;
        const double reference = 0.25 / std::sqrt (2.0);
        const double left = decibels (rms (signal.getReadPointer (0, signal.getNumSamples() - tail), tail) / reference);
        // With one channel, channels - 1 is 0, so left and right report the same channel and mono
        // cases must expect equal values.
        const double right = decibels (rms (signal.getReadPointer (channels - 1, signal.getNumSamples() - tail), tail) / reference);
        return { left, right };
    }

    // Green on the opener is the active state. The colour is read from the button itself, so the
    // tests see what the user would see.
    bool openerActive() const { return opener.findColour (juce::TextButton::buttonColourId) == juce::Colour (0xff006400); }

    juce::TextButton opener;
    // Declared after opener because it is handed that button: the button exists first and outlives
    // the equaliser.
    EQComponent eq { opener };
};
} // namespace

TEST_F (Equaliser, FreshOnePassesTheSignalUntouched)
{
    EXPECT_TRUE (eq.onButton.getToggleState());
    EXPECT_TRUE (eq.spectrumButton.getToggleState());
    EXPECT_EQ (eq.speedBox.getSelectedId(), 2);
    EXPECT_EQ (eq.getNumBands(), 0);
    EXPECT_FALSE (eq.previousBandButton.isEnabled());
    EXPECT_FALSE (eq.nextBandButton.isEnabled());
    EXPECT_EQ (opener.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff3c3c3c));
    EXPECT_EQ (opener.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xff808080));

    // With no bands and neutral gain and pan, the output must match to the last bit, so the
    // comparison is on bytes and not within a tolerance.
    juce::AudioBuffer<float> signal (2, 4096);
    fillSine (signal, 0, 997.0, rate, 0.5f);
    fillSine (signal, 1, 3001.0, rate, 0.5f);
    juce::AudioBuffer<float> original (signal);
    runInStretches (signal, [&] (const juce::AudioSourceChannelInfo& block) { eq.processBlock (block, true); });

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (signal.getReadPointer (c), original.getReadPointer (c), sizeof (float) * 4096), 0);
}

TEST_F (Equaliser, BandsShapeASineAsTheirResponseSays)
{
    // Peak and shelf gains hold exactly at and well inside their band; the Butterworth
    // filters are 3.01 dB down at their corner.
    struct Case { int type; double frequency, gain, q, probe, expectedDb; };
    // The shelves are probed well inside their plateau, 30 Hz for a 200 Hz corner and 16000 Hz for
    // 2000 Hz, where the full gain has been reached to within 0.1 dB.
    const Case cases[] = {
        { EQFilterType::peak, 1000.0, 12.0, 0.71, 1000.0, 12.0 },
        { EQFilterType::peak, 1000.0, -24.0, 0.6, 1000.0, -24.0 },
        { EQFilterType::lowPass, 1000.0, 0.0, 0.71, 1000.0, -3.01 },
        { EQFilterType::highPass, 1000.0, 0.0, 0.71, 1000.0, -3.01 },
        { EQFilterType::lowShelf, 200.0, 6.0, 0.71, 30.0, 6.0 },
        { EQFilterType::highShelf, 2000.0, -6.0, 0.71, 16000.0, -6.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.type) + " at " + juce::String (c.frequency));
        const auto values = band (c.type, c.frequency, c.gain, c.q);
        // Fields other than the bands stay at their defaults. The expected levels hold as long as
        // those leave the equaliser on with neutral gain and pan.
        AppSettings settings;
        // Assigning a one-element list replaces the band of the previous case, so the responses do
        // not add up from one case to the next.
        settings.bands = { values };
        eq.setSettings (settings);
        QuorvinTest::pumpMessages (20);

        const auto [left, right] = gainOfSine (c.probe);
        EXPECT_NEAR (left, c.expectedDb, 0.1);
        EXPECT_NEAR (right, c.expectedDb, 0.1);
    }
}

TEST_F (Equaliser, OffPassesBitForBitAndOnFiltersAgain)
{
    const auto boost = band (EQFilterType::peak, 1000.0, 12.0);
    eq.addBandButtonClicked (&boost);
    // The band stays in the list and stays on; switching off the equaliser as a whole is enough to
    // bypass it and to end the opener's active state.
    click (eq.onButton);
    EXPECT_FALSE (eq.onButton.getToggleState());
    EXPECT_FALSE (openerActive());

    juce::AudioBuffer<float> signal (2, 4096);
    fillSine (signal, 0, 1000.0, rate, 0.5f);
    fillSine (signal, 1, 1000.0, rate, 0.5f);
    juce::AudioBuffer<float> original (signal);
    runInStretches (signal, [&] (const juce::AudioSourceChannelInfo& block) { eq.processBlock (block, false); });
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (signal.getReadPointer (c), original.getReadPointer (c), sizeof (float) * 4096), 0);

    click (eq.onButton);
    EXPECT_TRUE (openerActive());
    EXPECT_NEAR (gainOfSine (1000.0).first, 12.0, 0.1);

    // A band turned off passes the signal as well.
    click (eq.getBand (0)->onButton);
    // The equaliser is on here and only its one band is off, so the 12 dB boost has to vanish
    // completely.
    EXPECT_NEAR (gainOfSine (1000.0).first, 0.0, 1.0e-4);
}

TEST_F (Equaliser, GainAndPanScaleTheChannels)
{
    struct Case { double gainDb, pan; bool showPan; int channels; double leftDb, rightDb; };
    // A pan of 45 halves the left amplitude, about -6.02 dB, and leaves the right alone; -90 takes
    // the right channel to silence and leaves the left alone.
    const Case cases[] = {
        { -6.0, 0.0, true, 2, -6.0, -6.0 },
        { 0.0, 45.0, true, 2, decibels (0.5), 0.0 },
        { 0.0, -90.0, true, 2, 0.0, -200.0 },
        { 3.0, 45.0, false, 2, 3.0, 3.0 },   // the output stage has no pan
        { 0.0, -90.0, true, 1, 0.0, 0.0 },   // one channel ignores the pan
        { 6.0, 0.0, true, 1, 6.0, 6.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.gainDb) + " dB, pan " + juce::String (c.pan) + ", " + juce::String (c.channels) + " channels");
        // Set for each case, because the 45 on the pan slider must have no effect while the pan is
        // hidden: that row expects 3 dB on both sides.
        eq.setShowPan (c.showPan);
        eq.gainComponent.gainSlider.setValue (c.gainDb, juce::sendNotificationSync);
        eq.gainComponent.panSlider.setValue (c.pan, juce::sendNotificationSync);

        const auto [left, right] = gainOfSine (1000.0, c.channels);
        EXPECT_NEAR (left, c.leftDb, 1.0e-3);
        // Silence has no finite level in dB. The -200 in the table just selects this branch, which
        // asks for anything below -150.
        if (c.rightDb < -150.0)
            EXPECT_LT (right, -150.0);
        else
            EXPECT_NEAR (right, c.rightDb, 1.0e-3);
    }

    // The gain still applies with the equaliser off.
    eq.setShowPan (true);
    eq.gainComponent.panSlider.setValue (0.0, juce::sendNotificationSync);
    eq.gainComponent.gainSlider.setValue (6.0, juce::sendNotificationSync);
    click (eq.onButton);
    // The slider is dimmed with the equaliser off, yet the next check shows its 6 dB still
    // reaching the signal: dimming is not bypass.
    EXPECT_NEAR (eq.gainComponent.gainSlider.getAlpha(), 0.5f, 0.01f);
    EXPECT_NEAR (gainOfSine (1000.0).first, 6.0, 1.0e-3);
}

TEST_F (Equaliser, LevelActivityFollowsTheControlChangedLast)
{
    eq.gainComponent.gainSlider.setValue (3.0, juce::sendNotificationSync);
    EXPECT_TRUE (openerActive());
    eq.gainComponent.panSlider.setValue (20.0, juce::sendNotificationSync);
    EXPECT_TRUE (openerActive());
    // Gain is still at 3 dB here, yet the opener goes inactive: a pan returned to 0 was the last
    // change, and the level's state follows that change rather than both sliders together.
    eq.gainComponent.panSlider.setValue (0.0, juce::sendNotificationSync);
    EXPECT_FALSE (openerActive());

    eq.addBandButtonClicked (nullptr);
    EXPECT_TRUE (openerActive());
    // The level is already inactive, so turning off the one band leaves nothing to keep the opener
    // green.
    click (eq.getBand (0)->onButton);
    QuorvinTest::pumpMessages (20);
    EXPECT_FALSE (openerActive());
}

// Deleting the last band that is on: the opener stays green only while the level still is.
TEST_F (Equaliser, OpenerFollowsTheDeletionOfTheLastActiveBand)
{
    for (const bool levelOn : { false, true })
    {
        SCOPED_TRACE (levelOn ? "level on" : "level off");
        // Both rounds use the same equaliser, so bands and level from the first have to be cleared
        // before the second.
        eq.resetEq();
        eq.gainComponent.gainSlider.setValue (levelOn ? 3.0 : 0.0, juce::sendNotificationSync);
        eq.addBandButtonClicked (nullptr);
        eq.addBandButtonClicked (nullptr);
        click (eq.getBand (0)->onButton);   // off: band 2 is the only one on
        QuorvinTest::pumpMessages (20);
        ASSERT_TRUE (openerActive());

        // The band added last is the one shown, so the deletion below hits the visible band, which
        // is also the only one on.
        ASSERT_EQ (eq.getVisibleBandIndex(), 1);
        eq.getBand (1)->deleteButton.triggerClick();
        // triggerClick posts its click for later. The wait covers the deletion, and the further 20
        // ms covers updates that follow it.
        ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return eq.getNumBands() == 1; }, 1000));
        QuorvinTest::pumpMessages (20);
        EXPECT_EQ (openerActive(), levelOn);
    }
}

// "Reset EQ" turns the equaliser on and takes gain, pan and the level back to neutral: a sine
// passes at its own level on both channels and the opener is no longer green.
TEST_F (Equaliser, ResetEqRestoresOnGainPanAndLevel)
{
    eq.gainComponent.gainSlider.setValue (-6.0, juce::sendNotificationSync);
    eq.gainComponent.panSlider.setValue (45.0, juce::sendNotificationSync);
    eq.addBandButtonClicked (nullptr);
    // Switched off on purpose, so the reset has to turn the equaliser on again and not merely
    // clear the bands.
    click (eq.onButton);
    ASSERT_FALSE (eq.onButton.getToggleState());

    eq.resetButton.triggerClick();
    QuorvinTest::pumpMessages (50);   // the button's click and the sliders' notifications

    EXPECT_TRUE (eq.onButton.getToggleState());
    EXPECT_EQ (eq.gainComponent.gainSlider.getValue(), 0.0);
    EXPECT_EQ (eq.gainComponent.panSlider.getValue(), 0.0);
    EXPECT_EQ (eq.getNumBands(), 0);
    EXPECT_FALSE (openerActive());

    const auto [left, right] = gainOfSine (1000.0);
    EXPECT_NEAR (left, 0.0, 1.0e-3);
    EXPECT_NEAR (right, 0.0, 1.0e-3);

    // The level counts again from the next change: gain moved, the opener turns green.
    eq.gainComponent.gainSlider.setValue (1.0, juce::sendNotificationSync);
    EXPECT_TRUE (openerActive());
}

TEST_F (Equaliser, BandsAreNavigatedDeletedAndLimitedToEight)
{
    for (int i = 0; i < 3; ++i)
        eq.addBandButtonClicked (nullptr);

    EXPECT_EQ (eq.getVisibleBandIndex(), 2);
    EXPECT_TRUE (eq.previousBandButton.isEnabled());
    // Starting from index 2, three steps back give 1, 0 and then 2 again: the arrows wrap round
    // instead of stopping at the ends.
    for (int expected : { 1, 0, 2 })
    {
        eq.previousBandClicked();
        EXPECT_EQ (eq.getVisibleBandIndex(), expected);
    }
    eq.nextBandClicked();
    EXPECT_EQ (eq.getVisibleBandIndex(), 0);

    // Deleting band 2 of 3 shows the band that was 3, now numbered 2.
    eq.nextBandClicked();
    // Kept to show that the same band object moves from index 2 to index 1 and is renumbered, not
    // rebuilt.
    auto* third = eq.getBand (2);
    eq.getBand (1)->deleteButton.triggerClick();
    // The next band is selected by an asynchronous click on its handle.
    QuorvinTest::pumpUntil ([&] { return eq.getNumBands() == 2 && eq.getVisibleBandIndex() >= 0; }, 1000);
    ASSERT_EQ (eq.getNumBands(), 2);
    EXPECT_EQ (eq.getBand (1), third);
    EXPECT_EQ (eq.getVisibleBandIndex(), 1);
    EXPECT_EQ (third->onButton.getButtonText(), "2");

    // Two bands plus ten requests would make twelve; requests beyond the maximum have to be
    // ignored without disturbing the list.
    for (int i = 0; i < 10; ++i)
        eq.addBandButtonClicked (nullptr);
    EXPECT_EQ (eq.getNumBands(), EQComponent::maximumBands);

    eq.resetEq();
    EXPECT_EQ (eq.getNumBands(), 0);
    EXPECT_FALSE (eq.nextBandButton.isEnabled());

    // Deleting the last band disables the arrows again.
    eq.addBandButtonClicked (nullptr);
    eq.addBandButtonClicked (nullptr);
    eq.getBand (1)->deleteButton.triggerClick();
    // Waits for the selection as well as the count, since the remaining band may be selected some
    // time after the deletion.
    QuorvinTest::pumpUntil ([&] { return eq.getNumBands() == 1 && eq.getVisibleBandIndex() == 0; }, 1000);
    eq.getBand (0)->deleteButton.triggerClick();
    QuorvinTest::pumpUntil ([&] { return eq.getNumBands() == 0; }, 1000);
    EXPECT_EQ (eq.getNumBands(), 0);
    EXPECT_FALSE (eq.previousBandButton.isEnabled());
    EXPECT_TRUE (eq.responseCurve.isEmpty());
}

TEST_F (Equaliser, SettingsComeBackAsGiven)
{
    AppSettings settings;
    settings.bypass = false;
    settings.gain = -4.5;
    settings.eqPan = 30.0;
    settings.spectrum_on = false;
    settings.spectrum_speed = 3;
    // The list uses five different type numbers and has one band off, so a setter that falls back
    // to a default for either field shows up.
    settings.bands = { band (1, 100.0, 3.0, 1.5), band (2, 8000.0, 0.0, 0.71, false), band (3, 40.0, 0.0),
                       band (4, 250.0, -6.0, 0.5), band (5, 12000.0, 4.2, 2.0) };
    for (auto& b : settings.bands)
        b.slopeType = 2; // never applied
    eq.setSettings (settings);
    QuorvinTest::pumpMessages (50);

    AppSettings read;
    eq.getSettings (read);
    EXPECT_EQ (read.bypass, false);
    EXPECT_DOUBLE_EQ (read.gain, -4.5);
    EXPECT_DOUBLE_EQ (read.eqPan, 30.0);
    EXPECT_EQ (read.spectrum_on, false);
    EXPECT_EQ (read.spectrum_speed, 3);
    ASSERT_EQ (read.bands.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (read.bands[i].on, settings.bands[i].on);
        EXPECT_EQ (read.bands[i].filterType, settings.bands[i].filterType);
        EXPECT_EQ (read.bands[i].slopeType, 0);
        // The tight tolerance means the sliders may not snap stored values such as 4.2 dB to a
        // coarser step.
        EXPECT_NEAR (read.bands[i].frequency, settings.bands[i].frequency, 1.0e-9);
        EXPECT_NEAR (read.bands[i].gain, settings.bands[i].gain, 1.0e-9);
        EXPECT_NEAR (read.bands[i].q, settings.bands[i].q, 1.0e-9);
    }

    // The five bands above plus six more make eleven, three over the limit; the surplus is dropped
    // rather than refused.
    settings.bands.resize (11, band (1, 500.0, 1.0));
    eq.setSettings (settings);
    EXPECT_EQ (eq.getNumBands(), EQComponent::maximumBands);
}

TEST (EqualiserState, ElementsAreWrittenAndReadBack)
{
    AppSettings settings;
    settings.bypass = false;
    settings.gain = 2.5;
    settings.eqPan = -12.0;
    settings.spectrum_on = false;
    settings.spectrum_speed = 1;
    // Fields in order: on, filter type, slope type, frequency, gain, q.
    settings.bands = { { true, 4, 0, 120.0, -3.5, 0.8 }, { false, 2, 0, 9000.0, 0.0, 0.71 } };

    juce::XmlElement deck ("DECK_STATE_0");
    writeDeckEqState (settings, deck);
    AppSettings deckRead;
    // Going through text and a parser checks what would be read from a file, not just the
    // attributes held in memory.
    ASSERT_TRUE (readDeckEqState (juce::XmlElement (*juce::parseXML (deck.toString())), deckRead));
    EXPECT_EQ (deckRead.bypass, false);
    EXPECT_DOUBLE_EQ (deckRead.gain, 2.5);
    EXPECT_DOUBLE_EQ (deckRead.eqPan, -12.0);
    EXPECT_EQ (deckRead.spectrum_on, false);
    EXPECT_EQ (deckRead.spectrum_speed, 1);
    ASSERT_EQ (deckRead.bands.size(), 2u);
    EXPECT_EQ (deckRead.bands[1].filterType, 2);
    EXPECT_DOUBLE_EQ (deckRead.bands[0].q, 0.8);

    auto output = createOutputEqElement (settings);
    EXPECT_EQ (output->getTagName(), "MASTER_EQ_AND_SPECTRUM");
    // The output stage has no pan, so its element must not carry one, although the settings passed
    // in have -12.
    EXPECT_FALSE (output->hasAttribute ("pan"));
    AppSettings outputRead;
    readOutputEqElement (output.get(), outputRead);
    EXPECT_DOUBLE_EQ (outputRead.gain, 2.5);
    EXPECT_EQ (outputRead.bands.size(), 2u);

    // A missing index is skipped; a missing element leaves the deck's equaliser alone.
    auto partial = juce::parseXML (R"(<DECK_STATE_0><EQ_SETTINGS num_bands="2" bypass="1">)"
                                   R"(<band_1 on="1" filter_type="3" freq="75" gain="0" q="0.71"/></EQ_SETTINGS></DECK_STATE_0>)");
    AppSettings partialRead;
    ASSERT_TRUE (readDeckEqState (*partial, partialRead));
    // The count is 2 but band_0 is absent, so band_1 becomes the first entry of the list.
    // Positions in the list need not match the indices in the file.
    ASSERT_EQ (partialRead.bands.size(), 1u);
    EXPECT_EQ (partialRead.bands[0].filterType, 3);
    EXPECT_DOUBLE_EQ (partialRead.bands[0].frequency, 75.0);
    // The deck reader gives 0 when the speed is absent, whereas the output reader below gives 2.
    EXPECT_EQ (partialRead.spectrum_speed, 0);
    // Without an EQ_SETTINGS child the reader returns false, which tells the caller there is
    // nothing to apply.
    EXPECT_FALSE (readDeckEqState (juce::XmlElement ("DECK_STATE_0"), partialRead));

    // Flags follow the framework's reading: "true" and "yes" are on, as "1" is.
    auto worded = juce::parseXML (R"(<DECK_STATE_0 spectrum_on="true"><EQ_SETTINGS num_bands="1" bypass="yes">)"
                                  R"(<band_0 on="T" filter_type="1" freq="100" gain="3" q="1"/></EQ_SETTINGS></DECK_STATE_0>)");
    AppSettings wordedRead;
    ASSERT_TRUE (readDeckEqState (*worded, wordedRead));
    EXPECT_TRUE (wordedRead.spectrum_on && wordedRead.bypass);
    ASSERT_EQ (wordedRead.bands.size(), 1u);
    EXPECT_TRUE (wordedRead.bands[0].on);

    auto noGain = juce::parseXML (R"(<MASTER_EQ_AND_SPECTRUM bypass="1"/>)");
    readOutputEqElement (noGain.get(), outputRead);
    // outputRead held 2.5 from the earlier read, so an absent gain attribute is overwritten with
    // 1.0 and not left alone. A null element gives 0.0 instead, as checked below; the two defaults
    // differ.
    EXPECT_DOUBLE_EQ (outputRead.gain, 1.0);
    EXPECT_EQ (outputRead.spectrum_speed, 2);
    readOutputEqElement (nullptr, outputRead);
    EXPECT_TRUE (outputRead.bypass);
    EXPECT_TRUE (outputRead.spectrum_on);
    EXPECT_DOUBLE_EQ (outputRead.gain, 0.0);
    EXPECT_TRUE (outputRead.bands.empty());
}

// A band count from a damaged or hostile file costs nothing: only the band elements present are
// read, in index order, with names that are not a plain index below the count ignored.
TEST (EqualiserState, AHugeBandCountReadsOnlyTheBandsThatExist)
{
    // band_7 stands before band_2 to show that index order wins over file order. Of the two band_2
    // elements the first counts, and 02, -1 and x are not plain indices, which leaves two bands.
    const juce::String bands = R"(<band_7 on="1" filter_type="5" freq="8000" gain="2" q="0.7"/>)"
                               R"(<band_2 on="1" filter_type="1" freq="1000" gain="-4" q="2"/>)"
                               R"(<band_2 on="0" filter_type="2" freq="50" gain="0" q="1"/>)"
                               R"(<band_02 on="1" filter_type="3" freq="60" gain="0" q="1"/>)"
                               R"(<band_-1 on="1" filter_type="3" freq="70" gain="0" q="1"/>)"
                               R"(<band_x on="1" filter_type="3" freq="80" gain="0" q="1"/>)";

    struct Case { const char* name; juce::String xml; bool deck; };
    const Case cases[] = {
        { "deck, 10^8", "<DECK_STATE_0><EQ_SETTINGS num_bands=\"100000000\" bypass=\"1\">" + bands + "</EQ_SETTINGS></DECK_STATE_0>", true },
        { "deck, 2^31 - 1", "<DECK_STATE_0><EQ_SETTINGS num_bands=\"2147483647\" bypass=\"1\">" + bands + "</EQ_SETTINGS></DECK_STATE_0>", true },
        { "output, 2^31 - 1", "<MASTER_EQ_AND_SPECTRUM num_bands=\"2147483647\" bypass=\"1\">" + bands + "</MASTER_EQ_AND_SPECTRUM>", false },
    };

    for (const auto& c : cases)
    {
        auto xml = juce::parseXML (c.xml);
        ASSERT_NE (xml, nullptr) << c.name;
        AppSettings read;
        // The clock starts after parsing, so it times the reader alone. Looking up a hundred
        // million or more names one by one would overrun the 100 ms limit.
        const auto began = juce::Time::getMillisecondCounterHiRes();

        if (c.deck)
            ASSERT_TRUE (readDeckEqState (*xml, read)) << c.name;
        else
            readOutputEqElement (xml.get(), read);

        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - began, 100.0) << c.name;
        ASSERT_EQ (read.bands.size(), 2u) << c.name;
        EXPECT_EQ (read.bands[0].filterType, 1) << c.name << ": the first band_2, before band_7";
        EXPECT_DOUBLE_EQ (read.bands[0].frequency, 1000.0) << c.name;
        EXPECT_DOUBLE_EQ (read.bands[0].gain, -4.0) << c.name;
        EXPECT_EQ (read.bands[1].filterType, 5) << c.name;
        EXPECT_DOUBLE_EQ (read.bands[1].frequency, 8000.0) << c.name;
    }

    // Elements at or past the count are still not bands.
    auto counted = juce::parseXML (R"(<DECK_STATE_0><EQ_SETTINGS num_bands="3">)" + bands + "</EQ_SETTINGS></DECK_STATE_0>");
    AppSettings read;
    ASSERT_TRUE (readDeckEqState (*counted, read));
    // With a count of 3, band_2 is still inside the range and band_7 is not, so one band remains.
    ASSERT_EQ (read.bands.size(), 1u);
    EXPECT_DOUBLE_EQ (read.bands[0].frequency, 1000.0);
}

TEST_F (Equaliser, ProcessingAllocatesNothing)
{
    const auto values = band (EQFilterType::peak, 1000.0, 6.0);
    // Fills the list to its limit. Together with the gain and pan below, this puts the filters and
    // the level stage to work while allocations are counted.
    for (int i = 0; i < 8; ++i)
        eq.addBandButtonClicked (&values);
    eq.gainComponent.gainSlider.setValue (-3.0, juce::sendNotificationSync);
    eq.gainComponent.panSlider.setValue (10.0, juce::sendNotificationSync);

    juce::AudioBuffer<float> signal (2, 8192);
    fillSine (signal, 0, 1000.0, rate, 0.25f);
    fillSine (signal, 1, 440.0, rate, 0.25f);
    EXPECT_EQ (runCountingAllocations (signal, [&] (const juce::AudioSourceChannelInfo& block) { eq.processBlock (block, true); }), 0);
}

TEST_F (Equaliser, BandListChangesWhileAnotherThreadProcesses)
{
    // Shared between the two threads, hence atomic. finite starts true and is only ever cleared,
    // so one bad sample in any block is remembered until the end.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        while (running.load())
        {
            // processBlock works in place, so the buffer is filled afresh for each block;
            // otherwise the boost would compound from block to block and break the bound without
            // any fault in the filters.
            for (int c = 0; c < 2; ++c)
                fillSine (buffer, c, 1000.0, rate, 0.25f);
            eq.processBlock (juce::AudioSourceChannelInfo (&buffer, 0, 256), true);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)) || std::abs (buffer.getSample (c, i)) > 100.0f)
                        finite.store (false);
            blocks.fetch_add (1);
        }
    });

    // Eight stacked +3 dB bands stay well below the bound however the list changes.
    const auto values = band (EQFilterType::peak, 1000.0, 3.0);
    AppSettings settings;
    settings.bands = { values, values, values };
    for (int round = 0; round < 40; ++round)
    {
        eq.addBandButtonClicked (&values);
        eq.addBandButtonClicked (nullptr);
        // Even rounds prepare 44100 Hz with one channel, odd rounds 48000 Hz with two, while the
        // audio thread goes on sending two channels. Rate and channel count therefore change under
        // a running processBlock.
        eq.prepare ({ round % 2 == 0 ? 44100.0 : rate, 512, (juce::uint32) (1 + round % 2) });
        QuorvinTest::pumpMessages (1);
        // A reset in an earlier round can leave few bands, and the list is also subject to the
        // limit, so the count is checked before band 0 is touched.
        if (eq.getNumBands() > 0)
            eq.getBand (0)->deleteButton.triggerClick();
        QuorvinTest::pumpMessages (1);
        // Replaces the whole list every fifth round, and the reset below empties it every seventh,
        // so the thread meets growing, shrinking and empty lists. In round 0 both run, with the
        // reset last.
        if (round % 5 == 0)
            eq.setSettings (settings);
        if (round % 7 == 0)
            eq.resetEq();
    }

    // Gives the audio thread up to two seconds to get past 100 blocks, so that the result does not
    // rest on a handful of them.
    QuorvinTest::pumpUntil ([&] { return blocks.load() > 100; }, 2000);
    running.store (false);
    // The thread uses the local atomics and the fixture's equaliser by reference, so it has to end
    // before they go; destroying a std::thread that is still joinable would also terminate the
    // program.
    audio.join();
    EXPECT_TRUE (finite.load());
    EXPECT_GT (blocks.load(), 100);
}
