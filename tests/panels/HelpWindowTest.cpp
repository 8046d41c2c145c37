/*
 * Checks the help texts and the window that shows them. The embedded guide and shortcut table are
 * read as raw data and through their content components, and the table's keys are looked up in the
 * host's command manager, so that the printed help and the real key mappings agree. The last test
 * opens, resizes, replaces and closes the window, using SafePointers to see when a window has been
 * deleted.
 */
#include "app/MainAudioAppComponent.h"
#include "app/Palette.h"
#include "panels/HelpWindow.h"
#include "support/TestSupport.h"

#include "QuorvinBinaryData.h"

#include <gtest/gtest.h>

using namespace Quorvin;

TEST (HelpWindow, GuideReadsWithDashesInItsSixSections)
{
    const juce::String raw = juce::String::fromUTF8 (QuorvinBinaryData::QuickStart_txt, QuorvinBinaryData::QuickStart_txtSize);
    EXPECT_TRUE (raw.startsWith ("Quorvin Quick Start Guide\r\n\r\n"));
    EXPECT_FALSE (raw.replace ("\r\n", "").containsChar ('\n')) << "CR LF line ends only";

    int from = 0;

    // A heading must fill a whole line and come after the one before it. When one is missing,
    // indexOf gives -1 and jmax keeps the old position, so the later headings are still looked for
    // from the right place.
    for (auto heading : { "Open Files:", "Decks:", "Waveform Component:", "Playlist:", "Sliders:", "Active EQ or FX:" })
    {
        const int at = raw.indexOf (from, "\r\n" + juce::String (heading) + "\r\n");
        EXPECT_GT (at, from) << heading;
        from = juce::jmax (from, at);
    }

    HelpDocumentWindowContent guide;
    EXPECT_FALSE (guide.getGuideText().containsChar ('*'));
    EXPECT_TRUE (guide.getGuideText().contains ("\r\n - "));
    EXPECT_TRUE (guide.getGuideText().contains ("\r\n    - "));
    // The width has to suit a window that does not scroll sideways; the height is well over the
    // window's 500, so the guide scrolls vertically.
    EXPECT_GT (guide.getWidth(), 500);
    EXPECT_LE (guide.getWidth(), 1000);
    EXPECT_GT (guide.getHeight(), 1000);
    QuorvinTest::writePng (QuorvinTest::renderComponent (guide), "help-guide");
}

TEST (HelpWindow, ShortcutTableParsesIntoBorderedRows)
{
    ShortcutKeysContent table;
    const auto& rows = table.getRows();
    // Stops the test here on a wrong count, since rows[56] is read below.
    ASSERT_EQ (rows.size(), 57);
    EXPECT_EQ (rows[0].description, "Description");
    EXPECT_EQ (rows[0].key, "Key");
    EXPECT_TRUE (rows[1].description.isEmpty() && rows[1].key.isEmpty());
    EXPECT_EQ (rows[56].description, "Set loop end marker to playhead");
    EXPECT_EQ (rows[56].key, ".");

    for (auto caption : { "If playlist focused", "If waveform focused", "Either playlist or waveform" })
    {
        const auto* row = std::find_if (rows.begin(), rows.end(), [&] (const auto& r) { return r.description == caption; });
        ASSERT_NE (row, rows.end()) << caption;
        EXPECT_TRUE (row->key.isEmpty()) << caption;
    }

    QuorvinTest::writePng (QuorvinTest::renderComponent (table), "help-shortcut-table");
    const auto& image = table.getTableImage();
    EXPECT_EQ (image.getWidth(), 850);
    // 57 rows of 50 px and a 25 px margin above and below make 2900.
    EXPECT_EQ (image.getHeight(), 2900);
    EXPECT_EQ (table.getWidth(), 850);
    EXPECT_EQ (table.getHeight(), 2900);

    // Rules: the top one, a row's bottom, the left, split and right edges; an empty row stays empty inside.
    for (auto p : { juce::Point<int> (400, 25), juce::Point<int> (400, 75), juce::Point<int> (25, 100),
                    juce::Point<int> (545, 100), juce::Point<int> (825, 100) })
        EXPECT_EQ (image.getPixelAt (p.x, p.y), Palette::panelTextColour) << p.toString();

    // Row 1, the empty one, lies between the rules at y = 75 and y = 125. The scan stays clear of
    // the rules around it and skips the split at x = 545, so what remains must be fully
    // transparent.
    int marked = 0;

    for (int y = 77; y < 124; ++y)
        for (int x = 27; x < 823; ++x)
            if (x != 545 && image.getPixelAt (x, y).getAlpha() != 0)
                ++marked;

    EXPECT_EQ (marked, 0);
}

TEST (HelpWindow, ShortcutTableAgreesWithTheHostKeys)
{
    MainAudioAppComponent host (nullptr);
    std::map<juce::String, int> commandOfRow { { "Quit program", 53 }, { "Settings", 51 }, { "Set full screen", 54 },
                                               { "Add deck", 48 }, { "Delete current deck", 49 }, { "Mute", 3 },
                                               { "Pan Left", 4 }, { "Pan Right", 5 }, { "Play From Start/Marker", 7 } };

    // Turns table text into a key press: in "Ctrl+Shift+S" the last part is the key and the parts
    // before it are modifiers. Space is the one key known by name; others are taken by their first
    // character in lower case. The command modifier is Ctrl on Windows and Linux and Command on
    // macOS.
    auto keyPressOf = [] (const juce::String& text)
    {
        int mods = 0;
        auto parts = juce::StringArray::fromTokens (text, "+", {});
        parts.trim();

        for (int i = 0; i < parts.size() - 1; ++i)
            mods |= parts[i] == "Ctrl" ? juce::ModifierKeys::commandModifier
                  : parts[i] == "Shift" ? juce::ModifierKeys::shiftModifier
                  : parts[i] == "Alt" ? juce::ModifierKeys::altModifier : 0;

        const auto key = parts[parts.size() - 1];
        const int code = key == "Space" ? juce::KeyPress::spaceKey : (int) key.toLowerCase()[0];
        return juce::KeyPress (code, juce::ModifierKeys (mods), 0);
    };

    int checked = 0;

    for (const auto& row : ShortcutKeysContent::parseTable (juce::String::fromUTF8 (QuorvinBinaryData::ShortcutKeys_txt,
                                                                                    QuorvinBinaryData::ShortcutKeys_txtSize)))
    {
        const auto it = commandOfRow.find (row.description);

        if (it == commandOfRow.end())
            continue;

        // A key press without a mapping gives command 0, which matches no entry in the map.
        EXPECT_EQ (host.getCommandManager().getKeyMappings()->findCommandForKeyPress (keyPressOf (row.key)), it->second)
            << row.description << ": " << row.key;
        ++checked;
    }

    // Rows outside the map are skipped, so a reworded description would go unchecked without this
    // count.
    EXPECT_EQ (checked, (int) commandOfRow.size());
}

TEST (HelpWindow, OneWindowAtATimeWithFixedWidthAndEscapeToClose)
{
    HelpWindow help;
    EXPECT_EQ (help.getWindow(), nullptr);

    help.openHelpWindow (HelpWindow::quickStartGuide, { 150, 120 });
    // A SafePointer turns null when its component is deleted, so it can be compared after the
    // window has gone.
    juce::Component::SafePointer<HelpDocumentWindow> guide (help.getWindow());
    ASSERT_NE (guide, nullptr);
    EXPECT_NE (dynamic_cast<HelpDocumentWindowContent*> (guide->getDocument()), nullptr);
    EXPECT_EQ (guide->getName(), "Help");
    EXPECT_FALSE (guide->isUsingNativeTitleBar());
    EXPECT_TRUE (guide->isOnDesktop() && guide->isVisible());
    EXPECT_EQ (guide->getPosition(), juce::Point<int> (150, 120));
    EXPECT_EQ (guide->getWidth(), guide->getContentWidth());
    EXPECT_EQ (guide->getHeight(), 500);
    EXPECT_FALSE (guide->getViewport().isHorizontalScrollBarShown());

    // The border can only change the height, within 500 to 2000.
    auto* limits = guide->getConstrainer();
    ASSERT_NE (limits, nullptr);
    // The flags stand for top, left, bottom and right, so this acts like dragging the bottom right
    // corner. The width asked for, 300 and then 2000, is ignored both times, while the height is
    // held at 2000 and then at 500.
    limits->setBoundsForComponent (guide, { 150, 120, 300, 5000 }, false, false, true, true);
    EXPECT_EQ (guide->getWidth(), guide->getContentWidth());
    EXPECT_EQ (guide->getHeight(), 2000);
    limits->setBoundsForComponent (guide, { 150, 120, 2000, 100 }, false, false, true, true);
    EXPECT_EQ (guide->getWidth(), guide->getContentWidth());
    EXPECT_EQ (guide->getHeight(), 500);

    help.openHelpWindow (HelpWindow::shortcutKeys, { 150, 120 });
    EXPECT_EQ (guide, nullptr) << "the guide's window was replaced";
    juce::Component::SafePointer<HelpDocumentWindow> table (help.getWindow());
    ASSERT_NE (table, nullptr);
    EXPECT_NE (dynamic_cast<ShortcutKeysContent*> (table->getDocument()), nullptr);
    EXPECT_EQ (table->getContentWidth(), 850);

    // Escape with a modifier must be left unhandled and keep the window open.
    for (auto mods : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
        EXPECT_FALSE (table->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, mods, 0)));

    EXPECT_NE (table, nullptr);
    // The window is deleted during this call, so afterwards it may be reached through the
    // SafePointer alone. HelpWindow must forget it too, or getWindow would return a dangling
    // pointer.
    EXPECT_TRUE (table->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (table, nullptr);
    EXPECT_EQ (help.getWindow(), nullptr);

    help.openHelpWindow (HelpWindow::quickStartGuide, { 100, 100 });
    juce::Component::SafePointer<HelpDocumentWindow> again (help.getWindow());
    again->closeButtonPressed();
    EXPECT_EQ (again, nullptr);

    // An unknown page number still builds a window, but one without a document.
    HelpDocumentWindow unknown (7);
    EXPECT_EQ (unknown.getDocument(), nullptr);
}
