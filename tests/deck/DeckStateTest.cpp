/*
 * Saves a deck's state as XML, restores it on another deck and checks what comes back: meter
 * settings, toggles, panel height, column widths, analysis options and playlist rows. The full
 * round trip sets up a source rig, calls createDeckState, parses the element's text again and
 * hands the result to restoreDeckState on a fresh rig, then pumps messages before reading values.
 * Other tests pass a null element, or hand-built XML with missing and broken values, to pin the
 * fallbacks. The playlist's notice presenter is shared static state, so a test that replaces it
 * has to put it back before the next one runs.
 */
#include "deck/DeckTestRig.h"

using namespace QuorvinTest;

namespace
{
/** Records the playlist's notices in place of message boxes. */
struct NoticeCatcher
{
    // The lambda captures this, so the catcher has to stay at one address and outlive the decks'
    // calls to the presenter.
    NoticeCatcher()
    {
        Quorvin::PlaylistFile::noticePresenter = [this] (const juce::String& title, const juce::String&, juce::Component&)
        { titles.add (title); };
    }

    // Puts back the default presenter, not the one found at construction, so use one catcher at a
    // time: the end of a nested one would also switch off the outer one.
    ~NoticeCatcher() { Quorvin::PlaylistFile::noticePresenter = Quorvin::PlaylistFile::showNotice; }

    juce::StringArray titles;
};

// Gives the names in the order the element holds them. StringArray compares in order, so a test
// using this pins the order of the attributes as well as the set.
juce::StringArray attributeNames (const juce::XmlElement& e)
{
    juce::StringArray names;

    for (int i = 0; i < e.getNumAttributes(); ++i)
        names.add (e.getAttributeName (i));

    return names;
}

// Looks at direct children and doesn't descend, so what lies inside TABLELAYOUT takes a second
// call on that element.
juce::StringArray childNames (const juce::XmlElement& e)
{
    juce::StringArray names;

    for (auto* child : e.getChildIterator())
        names.add (child->getTagName());

    return names;
}

// One flag drives both hold settings. Fields not named here keep the values a new MeterSettings
// has.
Quorvin::MeterSettings meterSettings (bool holds, double level, double peak, int type, int lufs)
{
    Quorvin::MeterSettings m;
    m.maxPeakHold = m.clipHold = holds;
    m.smoothedLevelDecayTime = level;
    m.smoothedPeakDecayTime = peak;
    m.meterTypeSelection = type;
    m.lufsMeterTypeSelection = lufs;
    return m;
}
} // namespace

TEST (DeckState, RoundTripsMetersTogglesLayoutPlaylistAndOptions)
{
    NoticeCatcher notices;
    DeckRig source (false);
    auto& deck = *source.deck;

    juce::StringArray paths;
    for (auto name : { "a.wav", "b.wav", "c.wav" })
        paths.add (makeTrack (source.folder.get(), name, 0.2).getFullPathName());

    deck.getPlaylist().loadPlaylistXml (*Quorvin::PlaylistFile::createElement (paths), true, false);
    ASSERT_EQ (deck.getPlaylist().getRows().size(), 3u);

    Quorvin::AppSettings settings;
    // Input and output differ in all five arguments, so a restore that mixes up the two meters
    // fails. The 1e-12 added to 0.1 is far more than EXPECT_DOUBLE_EQ tolerates, so writing the
    // decay time with few digits (0.1) would fail too.
    settings.inputMeterSettings = meterSettings (true, 0.1 + 1e-12, 2.5, Quorvin::lufsMeter, Quorvin::integratedLufs);
    settings.outputMeterSettings = meterSettings (false, 4.0, 0.3, Quorvin::rmsMeter, Quorvin::shortTermLufs);
    // Both meters get the same object and take their own half of it, which the comparison after
    // the restore confirms.
    deck.getInputMeter().setSettings (settings);
    deck.getOutputMeter().setSettings (settings);
    source.setToggles (false, false, true, false);   // Auto-Play on, Play-Next off
    deck.getPlaylist().getTable().getHeader().setColumnWidth (2, 321);

    const auto& options = deck.getAnalysisOptions().getColumnOptions();
    ASSERT_GE (options.size(), 2u);
    // One option on and one off, so a restore that gives them all the same value is caught. This
    // is why at least two options are required above.
    deck.getAnalysisOptions().setOptionEnabled (options[0].columnId, true);
    deck.getAnalysisOptions().setOptionEnabled (options[1].columnId, false);

    // The number passed in becomes the end of the tag name: 2 gives DECK_STATE_2.
    const auto state = deck.createDeckState (2);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getTagName(), "DECK_STATE_2");

    // The complete list in writing order: adding, dropping or moving an attribute in the saved
    // state means changing this list too.
    const juce::StringArray expectedAttributes {
        "window_ratio", "playlist_centre_line",
        "in_maxPeakHold", "out_maxPeakHold", "in_clipHold", "out_clipHold",
        "in_smoothedLevelDecayTime", "out_smoothedLevelDecayTime", "in_smoothedPeakDecayTime", "out_smoothedPeakDecayTime",
        "in_meterTypeSelection", "out_meterTypeSelection", "in_lufsMeterTypeSelection", "out_lufsMeterTypeSelection",
        "in_lufsTarget", "out_lufsTarget", "auto_play", "play_next", "spectrum_on", "spectrum_speed",
    };
    EXPECT_EQ (attributeNames (*state), expectedAttributes);
    EXPECT_EQ (childNames (*state), juce::StringArray ({ "EQ_SETTINGS", "FX_WINDOW", "TABLELAYOUT", "ANALYSE_WINDOW_SETTINGS" }));
    EXPECT_EQ (state->getStringAttribute ("in_maxPeakHold"), "1");
    EXPECT_EQ (state->getStringAttribute ("auto_play"), "1");
    EXPECT_EQ (state->getStringAttribute ("play_next"), "0");

    auto* layout = state->getChildByName ("TABLELAYOUT");
    // More than one child means that at least one other entry stands before PLAYLIST_DATA, which
    // has to come last.
    ASSERT_GT (layout->getNumChildElements(), 1);
    EXPECT_EQ (childNames (*layout)[layout->getNumChildElements() - 1], "PLAYLIST_DATA");
    // The attribute name is derived from the option itself, so the test doesn't repeat the naming
    // rule. Option 0 was switched on above, hence "1".
    EXPECT_EQ (state->getChildByName ("ANALYSE_WINDOW_SETTINGS")->getStringAttribute (
                   Quorvin::Analyse::OptionsComponent::getStateAttributeName (options[0])), "1");

    // Through the file's text form, as the saved state goes.
    const auto reread = juce::parseXML (state->toString());
    ASSERT_NE (reread, nullptr);

    DeckRig target (false);
    auto& restored = *target.deck;
    // Auto-Play and Play-Next start out opposite to the saved state, so both have to be changed by
    // the restore for the checks below to pass.
    target.setToggles (false, false, false, true);
    restored.restoreDeckState (reread.get());
    // Lets messages posted during the restore run before the results are read.
    pumpMessages (20);

    // One object filled by two calls: the input meter writes its half, the output meter the other.
    Quorvin::AppSettings back;
    restored.getInputMeter().getSettings (back);
    restored.getOutputMeter().getSettings (back);

    for (const auto& [got, want] : { std::pair { back.inputMeterSettings, settings.inputMeterSettings },
                                     std::pair { back.outputMeterSettings, settings.outputMeterSettings } })
    {
        EXPECT_EQ (got.maxPeakHold, want.maxPeakHold);
        EXPECT_EQ (got.clipHold, want.clipHold);
        // The framework's XML number form keeps 16 significant digits: within an ulp or two.
        EXPECT_DOUBLE_EQ (got.smoothedLevelDecayTime, want.smoothedLevelDecayTime);
        EXPECT_DOUBLE_EQ (got.smoothedPeakDecayTime, want.smoothedPeakDecayTime);
        EXPECT_EQ (got.meterTypeSelection, want.meterTypeSelection);
        EXPECT_EQ (got.lufsMeterTypeSelection, want.lufsMeterTypeSelection);
    }

    EXPECT_TRUE (restored.getWaveform().autoPlayButton.getToggleState());
    EXPECT_FALSE (restored.getWaveform().playNextButton.getToggleState());
    EXPECT_EQ (restored.getPlaylist().getTable().getHeader().getColumnWidth (2), 321);
    // Compares the whole header text, so a difference beyond the one width checked above shows up
    // as well.
    EXPECT_EQ (restored.getPlaylist().getHeaderState(), deck.getPlaylist().getHeaderState());

    const auto& restoredOptions = restored.getAnalysisOptions().getColumnOptions();
    // Has to stop the test on a mismatch, as the loop below indexes both lists with the same i.
    ASSERT_EQ (restoredOptions.size(), options.size());
    for (size_t i = 0; i < options.size(); ++i)
        EXPECT_EQ (restoredOptions[i].enabled, options[i].enabled) << options[i].name;

    // Three rows, none of them loaded.
    ASSERT_EQ (restored.getPlaylist().getRows().size(), 3u);
    EXPECT_TRUE (restored.getPlayer().currentPath.isEmpty());
    EXPECT_FALSE (restored.getWaveform().fileLoaded);
    // The catcher was in place before the source deck loaded its rows, so a notice from the load
    // or from the restore would be recorded here.
    EXPECT_TRUE (notices.titles.isEmpty());
}

TEST (DeckState, AnEmptyPlaylistWritesALayoutWithoutRows)
{
    DeckRig source (false);
    const auto state = source.deck->createDeckState (0);
    EXPECT_EQ (state->getTagName(), "DECK_STATE_0");
    auto* layout = state->getChildByName ("TABLELAYOUT");
    ASSERT_NE (layout, nullptr);
    EXPECT_EQ (layout->getChildByName ("PLAYLIST_DATA"), nullptr);
    EXPECT_GT (layout->getNumChildElements(), 0);   // the columns

    // Restoring it onto a deck with rows leaves those rows alone: no playlist, no change.
    DeckRig target (false);
    const auto file = makeTrack (target.folder.get(), "kept.wav", 0.2);
    target.deck->getPlaylist().loadPlaylistXml (*Quorvin::PlaylistFile::createElement ({ file.getFullPathName() }), true, false);
    // The deck gets a plain pointer; the unique_ptr here still owns the element.
    target.deck->restoreDeckState (state.get());
    EXPECT_EQ (target.deck->getPlaylist().getRows().size(), 1u);
}

TEST (DeckState, MissingAndBrokenValuesReadAsZeroOrFalseOrTheMetersOwn)
{
    struct Case { const char* ratio; double upperShare; };   // < 0: the 300 px minimum; > 1: its maximum

    const Case cases[] = {
        { nullptr, -1.0 },     // missing
        { "0.75", 0.75 },
        { "0.6abc", 0.6 },     // its leading number
        { "nan", -1.0 },       // not finite: missing
        { "inf", -1.0 },
        { "1e300", 2.0 },      // beyond any float: laid out as the largest share
        { "-3", -1.0 },
        { "words", -1.0 },
    };

    // Tall enough for the valid shares to fall between the limits of 300 and 1400 - 300 = 1100:
    // 0.75 gives 1050 and 0.6 gives 840.
    constexpr int height = 1400;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ratio == nullptr ? "missing" : c.ratio);
        DeckRig rig (false);
        auto& deck = *rig.deck;
        deck.setSize (900, height);
        // Auto-Play and Play-Next start on, so finding them off afterwards shows that a missing
        // attribute was read as false and not skipped.
        rig.setToggles (true, false, true, true);

        juce::XmlElement e ("DECK_STATE_0");
        if (c.ratio != nullptr)
            e.setAttribute ("window_ratio", c.ratio);
        e.setAttribute ("in_meterTypeSelection", "3x");   // leading number
        e.setAttribute ("out_smoothedLevelDecayTime", "nan");

        deck.restoreDeckState (&e);

        // Turns the share into pixels: -1.0 gives 300, 0.75 gives 1050, and 2.0 gives 1400 - 300 =
        // 1100.
        const int expected = c.upperShare < 0.0 ? 300 : c.upperShare > 1.0 ? height - 300 : (int) (height * c.upperShare);
        EXPECT_EQ (deck.getUpperPanelHeight(), expected);
        // The limited panel height would hide a ratio that had become infinite or NaN, so the
        // ratio is checked as well.
        EXPECT_TRUE (std::isfinite (deck.getWindowRatio()));

        Quorvin::AppSettings back;
        deck.getInputMeter().getSettings (back);
        deck.getOutputMeter().getSettings (back);
        EXPECT_EQ (back.inputMeterSettings.meterTypeSelection, 3);
        // A meter type or decay time read as 0 is none the meter offers: it keeps its own (PEAK, 0.5 s, 3 s).
        EXPECT_EQ (back.outputMeterSettings.meterTypeSelection, Quorvin::peakMeter);
        EXPECT_EQ (back.outputMeterSettings.smoothedLevelDecayTime, 0.5);
        EXPECT_FALSE (back.inputMeterSettings.maxPeakHold);
        EXPECT_EQ (back.inputMeterSettings.smoothedPeakDecayTime, 3.0);
        EXPECT_FALSE (deck.getWaveform().autoPlayButton.getToggleState());
        EXPECT_FALSE (deck.getWaveform().playNextButton.getToggleState());
    }
}

TEST (DeckState, NoElementLeavesTheDeckAsBuilt)
{
    DeckRig rig (false);
    auto& deck = *rig.deck;
    // With both on, a restore that treated null like an empty element would switch them off and
    // change the text compared below.
    rig.setToggles (false, false, true, true);
    const auto before = deck.createDeckState (1)->toString();

    deck.restoreDeckState (nullptr);
    EXPECT_EQ (deck.createDeckState (1)->toString(), before);
    EXPECT_TRUE (deck.getWaveform().autoPlayButton.getToggleState());
}

// Each meter's LUFS target comes back from the saved state, shown by its panel's target box.
TEST (DeckState, MeterLufsTargetsComeBackInTheirPanels)
{
    DeckRig source (false);
    auto& deck = *source.deck;
    // Picks an item by its visible text, which must match exactly, including the leading space in
    // " -9dB". Without a match the box stays as it was. The synchronous notification lets the
    // meter follow before the call returns.
    const auto choose = [] (juce::ComboBox& box, const juce::String& text)
    {
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText (i) == text)
                box.setSelectedId (box.getItemId (i), juce::sendNotificationSync);
    };

    // The type is changed for the input meter alone; the output meter's target has to survive
    // without LUFS being chosen here.
    choose (deck.getInputMeterSettings().typeBox, "LUFS");
    choose (deck.getInputMeterSettings().lufsTargetBox, "-23dB");
    choose (deck.getOutputMeterSettings().lufsTargetBox, " -9dB");
    ASSERT_EQ (deck.getInputMeter().getLufsTarget(), -23);

    const auto reread = juce::parseXML (deck.createDeckState (0)->toString());
    ASSERT_NE (reread, nullptr);

    DeckRig target (false);
    auto& restored = *target.deck;
    restored.restoreDeckState (reread.get());
    pumpMessages (5);

    // What the user sees: the Options button opens the panel with the restored target chosen.
    restored.getInputMeter().optionsButton.triggerClick();
    // triggerClick posts the click as a message, so the panel can't be read until messages have
    // been handled.
    pumpMessages (5);
    EXPECT_EQ (restored.getInputMeterSettings().lufsTargetBox.getText(), "-23dB");
    EXPECT_EQ (restored.getInputMeter().getLufsTarget(), -23);
    EXPECT_EQ (restored.getInputMeter().getScaleTicks().front().first, -5);  // the -23 scale: -5, -11, ...

    restored.getOutputMeter().optionsButton.triggerClick();
    pumpMessages (5);
    EXPECT_EQ (restored.getOutputMeterSettings().lufsTargetBox.getText(), " -9dB");

    // A state written before the target was kept gives the new meter's -14.
    reread->removeAttribute ("in_lufsTarget");
    // Needs a fresh deck: the one above already holds -23, so it couldn't show what a new meter
    // falls back to.
    DeckRig old (false);
    old.deck->restoreDeckState (reread.get());
    EXPECT_EQ (old.deck->getInputMeter().getLufsTarget(), -14);
}

// Widths no table can show come back within the table's limits, and Auto-size fits each column to
// its title and its rows again.
TEST (DeckState, HostileColumnWidthsAreLimitedAndAutoSizeFitsTheText)
{
    DeckRig rig (false);
    auto& deck = *rig.deck;
    const auto track = makeTrack (rig.folder.get(), "a-rather-long-file-name-for-the-column.wav", 0.2);
    deck.getPlaylist().loadPlaylistXml (*Quorvin::PlaylistFile::createElement ({ track.getFullPathName() }), true, false);

    // Hands the layout text straight to the playlist. Column 1 is left out on purpose, to show
    // that unlisted columns keep their width.
    deck.getPlaylist().restoreHeaderState (R"(<TABLELAYOUT sortedCol="0" sortForwards="1">)"
                                           R"(<COLUMN id="2" visible="1" width="-500"/><COLUMN id="3" visible="1" width="99999999"/></TABLELAYOUT>)");
    auto& header = deck.getPlaylist().getTable().getHeader();
    // The limits are 30 and 4000: -500 is raised to the first, 99999999 lowered to the second.
    EXPECT_EQ (header.getColumnWidth (2), 30);
    EXPECT_EQ (header.getColumnWidth (3), 4000);
    EXPECT_EQ (header.getColumnWidth (1), 25) << "a width the table gave itself stays";

    deck.getPlaylist().getTable().autoSizeAllColumns();
    // The bounds below are measured with this font, so they depend on the cells' text being sized
    // the same way.
    const juce::Font cellFont (14.0f);
    const auto& row = deck.getPlaylist().getRows().at (0);   // the texts as the cells show them
    const int nameWidth = cellFont.getStringWidth (row.getColumnText (2));
    EXPECT_GE (header.getColumnWidth (2), nameWidth);
    // The upper bound shows that the column was fitted to the text, with less than 40 pixels to
    // spare, and not just made wide.
    EXPECT_LT (header.getColumnWidth (2), nameWidth + 40);
    EXPECT_GE (header.getColumnWidth (3), cellFont.getStringWidth (row.getColumnText (3)));
    EXPECT_LT (header.getColumnWidth (3), 4000);

    // Passing true walks the visible columns by position, and the index is then turned into a
    // column id. Column 1, at 25 before, has to reach 30 here as well.
    for (int i = 0; i < header.getNumColumns (true); ++i)
        EXPECT_GE (header.getColumnWidth (header.getColumnIdOfIndex (i, true)), 30) << header.getColumnName (header.getColumnIdOfIndex (i, true));
}
