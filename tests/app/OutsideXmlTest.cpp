#include "app/OutsideXml.h"

#include <gtest/gtest.h>

using namespace Quorvin;
using Problem = OutsideXml::Problem;

TEST (OutsideXml, RefusesWhatNoFileOfOursHolds)
{
    const auto nested = [] (int levels)
    {
        return juce::String::repeatedString ("<a>", levels) + juce::String::repeatedString ("</a>", levels);
    };

    const auto attributes = [] (int count)
    {
        juce::String text ("<r");

        for (int i = 0; i < count; ++i)
            text << " a" << i << "=\"\"";

        return text + "/>";
    };

    struct Case { juce::String text; Problem problem; };
    const Case cases[] = {
        { "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<?style x?><!-- c --><r a=\"&amp;&#233;\"/>", Problem::none },
        { nested (8), Problem::none },
        { nested (9), Problem::tooDeep },
        { "<r><a><b><c><d><e><f><g><h/></g></f></e></d></c></b></a></r>", Problem::tooDeep }, // an empty element is a level too
        { "<r/>trailing <junk", Problem::none },                                        // nothing after the root is read
        { "<!DOCTYPE r><r/>", Problem::documentType },
        { "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><r v=\"&b;\"/>", Problem::documentType },
        { "<r a=\"&nbsp;\"/>", Problem::brokenReference },
        { "<r a=\"&#x\"/>", Problem::brokenReference },
        { "<r a=\"&amp\"/>", Problem::brokenReference },
        { "<r>a<?p?>b</r>", Problem::innerProcessingInstruction },
        { "<r/><?p?>", Problem::none },
        { attributes (OutsideXml::maximumAttributes), Problem::none },
        { attributes (OutsideXml::maximumAttributes + 1), Problem::tooManyAttributes },
        { "<r a=\"1\" a=\"2\"/>", Problem::notWellFormed },
        { "<r>", Problem::notWellFormed },
        { "", Problem::notWellFormed },
    };

    for (const auto& c : cases)
    {
        const auto reading = OutsideXml::parse (c.text, 8);
        EXPECT_EQ (reading.problem, c.problem) << c.text.substring (0, 80) << ": " << reading.error;
        EXPECT_EQ (reading.element != nullptr, c.problem == Problem::none) << c.text.substring (0, 80);

        if (reading.element != nullptr)
        {
            EXPECT_LE (OutsideXml::depthOf (*reading.element), 8);
        }
    }
}

TEST (OutsideXml, BuildsTheTreeAsTheFrameworksParserDoes)
{
    const juce::String text ("<r a=\"1\">\r\n  <b x=\"&lt;&#10;\"/>\r\n  text &amp; more<![CDATA[<c>]]>\r\n  <c/>\r\n</r>");
    const auto reading = OutsideXml::parse (text, 8);
    ASSERT_NE (reading.element, nullptr) << reading.error;

    const auto expected = juce::parseXML (text);
    ASSERT_NE (expected, nullptr);
    EXPECT_TRUE (reading.element->isEquivalentTo (expected.get(), false)) << reading.element->toString() << expected->toString();
    EXPECT_EQ (reading.element->getNumChildElements(), 4); // white space alone makes no text element
}

TEST (OutsideXml, WideDocumentsTakeLinearTime)
{
    // A hundred thousand rows, as a long playlist has: each added without a walk of those before.
    juce::MemoryOutputStream out;
    out << "<PLAYLIST_DATA>";

    for (int i = 0; i < 100000; ++i)
        out << "<TRACK ID=\"" << i << "\" Path=\"/m/" << i << ".wav\"/>";

    out << "</PLAYLIST_DATA>";
    const auto text = out.toString();

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto reading = OutsideXml::parse (text, 64);
    ASSERT_NE (reading.element, nullptr);
    EXPECT_EQ (reading.element->getNumChildElements(), 100000);
    EXPECT_EQ (reading.element->getChildElement (99999)->getIntAttribute ("ID"), 99999);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
}

TEST (OutsideXml, ManyAttributesStayWithinLinearTime)
{
    // A playlist's whole 16 MB of elements with the most attributes allowed, each of which is
    // added after a walk of those before it.
    juce::String element ("<e");

    for (int i = 0; i < OutsideXml::maximumAttributes; ++i)
        element << " a" << i << "=\"\"";

    element << "/>";
    const auto count = (16 << 20) / element.length();
    const auto text = "<r>" + juce::String::repeatedString (element, count) + "</r>";

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto reading = OutsideXml::parse (text, 64);
    ASSERT_NE (reading.element, nullptr);
    EXPECT_EQ (reading.element->getNumChildElements(), count);
    // Under a second optimised, some seven in the sanitizer build; uncapped, one element of a
    // million attributes would take hours.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 30000.0);
}

TEST (OutsideXml, ReferencesReadAsWrittenWhateverTheirForm)
{
    // The stand-ins for controls must never meet a character the document holds: leading zeros
    // make no other character, and text inside a character data section is no reference.
    const auto chars = [] (std::initializer_list<juce::juce_wchar> list)
    {
        juce::String s;

        for (auto c : list)
            s += juce::String::charToString (c);

        return s;
    };

    struct Case { juce::String text; juce::String subText; };
    const Case cases[] = {
        { "<r>&#x00000000E000;&#1;</r>", chars ({ 0xe000, 1 }) },
        { "<r>&#000000000057344;&#1;</r>", chars ({ 0xe000, 1 }) },
        { "<r>&#1;<![CDATA[&#1;]]></r>", chars ({ 1 }) + "&#1;" },
        { "<r>&#2;<!-- &#1; -->&#x1;</r>", chars ({ 2, 1 }) },
    };

    for (const auto& c : cases)
    {
        const auto reading = OutsideXml::parse (c.text, 8);
        ASSERT_NE (reading.element, nullptr) << c.text << ": " << reading.error;
        EXPECT_EQ (reading.element->getAllSubText(), c.subText) << c.text;
    }
}

TEST (OutsideXml, WhiteSpaceBeforeTheDeclarationIsTakenAsTheFrameworkTookIt)
{
    const juce::String text ("\r\n \t\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r a=\"1\"/>");
    const auto reading = OutsideXml::parse (text, 8);
    ASSERT_NE (reading.element, nullptr) << reading.error;
    EXPECT_TRUE (reading.element->isEquivalentTo (juce::parseXML (text).get(), false));

    // Lines are still counted from the file's first.
    const auto broken = OutsideXml::parse ("\n\n<?xml version=\"1.0\"?>\n<r>\n<", 8);
    EXPECT_EQ (broken.problem, OutsideXml::Problem::notWellFormed);
    EXPECT_TRUE (broken.error.startsWith ("line 5:")) << broken.error;
}
