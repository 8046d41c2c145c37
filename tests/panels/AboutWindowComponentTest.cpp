/*
 * Checks the About panel at 875 x 725, first its text and layout through getAboutText and
 * getTextArea, then the pixels of a rendered image. The image test counts pixels that differ from
 * the panel colour, inside the logo's place and in the strips around it.
 */
#include "app/ProductConstants.h"
#include "panels/AboutWindowComponent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvin;

TEST (AboutWindowComponent, TwelveFixedLinesThatFitTheirArea)
{
    PopupDisplayComponent* current = nullptr;
    AboutWindowComponent about (current);
    about.setSize (875, 725);

    const auto& text = about.getAboutText();
    EXPECT_TRUE (text.endsWith ("\r\n"));
    // Each CR LF is two characters, so removing twelve of them shortens the text by 24.
    ASSERT_EQ (text.length() - text.replace ("\r\n", "").length(), 24) << "twelve CR LF line ends";

    // The last line end is dropped first, or the split would give a thirteenth, empty line. CR LF
    // becomes a single LF because fromTokens breaks at each listed character.
    const auto lines = juce::StringArray::fromTokens (text.dropLastCharacters (2).replace ("\r\n", "\n"), "\n", {});
    ASSERT_EQ (lines.size(), 12);
    EXPECT_EQ (lines[0], "version: 1.2.0");
    EXPECT_EQ (lines[2], "Quorvin uses the following libraries:");
    EXPECT_TRUE (lines[4].startsWith (" Ebu128LoudnessMeter") && lines[4].endsWith (" "));
    EXPECT_TRUE (lines[3].startsWith (" ") && lines[3].endsWith (" "));
    EXPECT_TRUE (lines[6].startsWith ("Quorvin") && lines[6].contains ("Rubber Band"));
    EXPECT_EQ (lines[8], "Contact: " + supportEmailAddress);

    for (int i : { 1, 5, 7, 9, 10 })
        EXPECT_EQ (lines[i], " ") << i;

    // The text area is 700 x 290: twelve 20-px lines, each narrower than the panel.
    const auto area = about.getTextArea();
    EXPECT_EQ (area.getWidth(), 700);
    EXPECT_EQ (area.getHeight(), 290);
    const juce::Font font (20.0f);
    EXPECT_LE (12.0f * font.getHeight(), (float) area.getHeight());

    for (const auto& line : lines)
        EXPECT_LE (font.getStringWidthFloat (line), (float) area.getWidth()) << line;
}

TEST (AboutWindowComponent, DrawsTheLogoCentredAboveTheText)
{
    PopupDisplayComponent* current = nullptr;
    AboutWindowComponent about (current);
    about.setSize (875, 725);
    const auto image = QuorvinTest::renderComponent (about);
    QuorvinTest::writePng (image, "about-panel");

    const auto band = about.getLogoBand();
    EXPECT_EQ (band, juce::Rectangle<int> (287, 197, 300, 75));
    const juce::Colour panelColour (0xff282a28);

    auto countNonPanel = [&] (juce::Rectangle<int> r)
    {
        int n = 0;

        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                if (image.getPixelAt (x, y) != panelColour)
                    ++n;

        return n;
    };

    // The 1000 x 110 logo scales to 300 x 33, centred in the band's height.
    EXPECT_GT (countNonPanel ({ 287, 218, 300, 33 }), 300);
    // Centring puts the logo at 197 + (75 - 33) / 2 = 218, down to row 250. The empty strips stop
    // at row 216 and start again at 253, which leaves a little room for soft edges.
    EXPECT_EQ (countNonPanel ({ 287, 197, 300, 20 }), 0);
    EXPECT_EQ (countNonPanel ({ 287, 253, 300, 19 }), 0);
    EXPECT_GT (countNonPanel (about.getTextArea().withHeight (30)), 50) << "the version line";
}
