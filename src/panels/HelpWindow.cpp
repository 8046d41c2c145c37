/*
 * Shows one of two embedded text documents in a window that scrolls vertically and closes on
 * Escape or its close button. Each page prepares its content in its constructor and derives its
 * own size from it; the window puts the page in a viewport and takes over its width. HelpWindow
 * owns the window, and onClose leads back there to destroy it.
 */
#include "panels/HelpWindow.h"

#include "app/Palette.h"
#include "ui/TitleBar.h"

#include "QuorvinBinaryData.h"

namespace Quorvin
{
namespace
{
const juce::Colour documentBackground (0xff0f110f);

juce::String embeddedText (const char* data, int size)
{
    return juce::String::fromUTF8 (data, size);
}
} // namespace

//==============================================================================
HelpDocumentWindowContent::HelpDocumentWindowContent()
{
    guideText = embeddedText (QuorvinBinaryData::QuickStart_txt, QuorvinBinaryData::QuickStart_txtSize)
                    .replaceCharacter ('*', '-');

    juce::AttributedString text;
    text.append (guideText, juce::Font (25.0f), juce::Colours::white);
    text.setJustification (juce::Justification::left);

    // Lines wrap at 950 pixels, 1000 less the margin of 50; the huge height leaves the length of
    // the text in effect unlimited.
    layout.createLayout (text, (float) (1000 - margin), 10000000.0f);

    setSize (margin + (int) std::ceil (layout.getWidth()), margin + (int) std::ceil (layout.getHeight()));
}

void HelpDocumentWindowContent::paint (juce::Graphics& g)
{
    g.fillAll (documentBackground);
    // The insets use 40 of the 50 pixels added to the layout's size, so the text has 10 to spare.
    // A tiny component gives an empty area, not a negative one.
    layout.draw (g, juce::Rectangle<int> (20, 20, juce::jmax (0, getWidth() - 40), juce::jmax (0, getHeight() - 40)).toFloat());
}

//==============================================================================
juce::Array<ShortcutKeysContent::Row> ShortcutKeysContent::parseTable (const juce::String& text)
{
    juce::Array<Row> result;
    juce::StringArray lines;
    lines.addLines (text);

    for (const auto& line : lines)
    {
        if (line.isEmpty())
        {
            // An empty line becomes an empty row, which shows as a gap in the grid.
            result.add ({});
            continue;
        }

        juce::StringArray tokens;
        tokens.addTokens (line, ":", {});
        // "Open:O" gives the description Open and the key O; a line without a colon gets an empty
        // key.
        result.add ({ tokens[0], tokens.size() > 1 ? tokens[1] : juce::String() });
    }

    return result;
}

ShortcutKeysContent::ShortcutKeysContent()
{
    tableText = embeddedText (QuorvinBinaryData::ShortcutKeys_txt, QuorvinBinaryData::ShortcutKeys_txtSize);
    rows = parseTable (tableText);

    const int width = 850;
    const int rowHeight = 50;
    // Ten rows give 550 pixels: 500 of grid and a margin of 25 above and below. The image starts
    // transparent, so the background filled in by paint() shows through.
    tableImage = juce::Image (juce::Image::ARGB, width, rows.size() * rowHeight + 50, true);

    juce::Graphics g (tableImage);
    g.setColour (Palette::panelTextColour);
    g.setFont (juce::Font (25.0f));

    const int m = margin;
    const int innerWidth = width - 2 * m;
    // With m at 25 the grid is 800 wide and split is 545, which leaves columns of 520 and 280.
    const int split = (int) (innerWidth * 0.65) + m;

    g.fillRect (m, m, innerWidth, 1);

    int y = m;

    for (const auto& row : rows)
    {
        g.drawText (row.description, m, y, split - m, rowHeight, juce::Justification::centred, true);
        g.drawText (row.key, split, y, m + innerWidth - split, rowHeight, juce::Justification::centred, true);
        g.fillRect (m, y + rowHeight, innerWidth, 1);
        g.fillRect (m, y, 1, rowHeight);
        g.fillRect (m + innerWidth, y, 1, rowHeight);
        g.fillRect (split, y, 1, rowHeight);
        y += rowHeight;
    }

    setSize (tableImage.getWidth(), tableImage.getHeight());
}

void ShortcutKeysContent::paint (juce::Graphics& g)
{
    g.fillAll (documentBackground);
    g.drawImage (tableImage, getLocalBounds().toFloat());
}

//==============================================================================
HelpDocumentWindow::HelpDocumentWindow (int contentType)
    : juce::DocumentWindow ("Help", juce::Colour (0xff808080), juce::DocumentWindow::closeButton, true)
{
    if (contentType == HelpWindow::quickStartGuide)
        content = std::make_unique<HelpDocumentWindowContent>();
    else if (contentType == HelpWindow::shortcutKeys)
        content = std::make_unique<ShortcutKeysContent>();

    viewport.setScrollBarsShown (true, false);

    if (content != nullptr)
    {
        // The false leaves ownership with content; the viewport must not delete the page.
        viewport.setViewedComponent (content.get(), false);
        contentWidth = content->getWidth();
    }

    // The window takes the viewport's size, so it needs one; the size limits set the real one.
    viewport.setSize (juce::jmax (1, contentWidth), 1);
    setContentNonOwned (&viewport, true);
}

HelpDocumentWindow::~HelpDocumentWindow()
{
    // The base class destructor runs after the members are gone, so the viewport and the page are
    // detached here while both still exist.
    viewport.setViewedComponent (nullptr, false);
    clearContentComponent();
}

bool HelpDocumentWindow::keyPressed (const juce::KeyPress& key)
{
    if (isPlainEscape (key))
    {
        // onClose may delete this window, so nothing after this call may touch a member.
        closeButtonPressed();
        return true;
    }

    return false;
}

void HelpDocumentWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}

//==============================================================================
HelpWindow::~HelpWindow()
{
    window.reset();
}

void HelpWindow::openHelpWindow (int contentType, juce::Point<int> topLeft)
{
    window = std::make_unique<HelpDocumentWindow> (contentType);
    auto* opened = window.get();

    // The framework's click and key dispatch cope with a window deleted from its own handler.
    opened->onClose = [this] { window.reset(); };

    opened->setTopLeftPosition (topLeft);
    opened->setResizable (true, false);
    // Equal minimum and maximum widths lock the width to the page's; only the height can change,
    // from 500 to 2000.
    opened->setResizeLimits (opened->getContentWidth(), 500, opened->getContentWidth(), 2000);
    opened->setUsingNativeTitleBar (false);
    opened->setVisible (true);
}
} // namespace Quorvin
