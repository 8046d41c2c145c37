#include "app/XmlTextGuard.h"

#include <gtest/gtest.h>

using namespace Quorvin;

// Each way of hiding depth from a count: the framework's parser is the reference for how deep
// the text really is.
TEST (XmlTextGuard, CountsDepthAsTheParserReadsIt)
{
    constexpr int limit = 8;
    const auto deep = juce::String::repeatedString ("<b>", limit + 1) + juce::String::repeatedString ("</b>", limit + 1);

    struct Case { juce::String text; XmlTextGuard::Problem problem; };
    const Case cases[] = {
        { "<?xml version=\"1.0\"?>\r\n<r><t p=\"/a&amp;b &#233; &#x41;\"/><t p='x'/></r>", XmlTextGuard::Problem::none },
        { "<r>" + deep + "</r>", XmlTextGuard::Problem::tooDeep },
        { "<r><!-- </b></b></b></b></b></b></b></b></b> -->" + deep + "</r>", XmlTextGuard::Problem::tooDeep },
        { "</b></b></b></b></b></b></b></b></b><r>" + deep + "</r>", XmlTextGuard::Problem::tooDeep }, // stray end tags first
        // A value that holds what looks like the end of an empty tag.
        { "<r><a x=\"/>\">" + deep + "</a></r>", XmlTextGuard::Problem::tooDeep },
        // A tag that ends at an unquoted value: what follows is the parent's content.
        { "<r><a x=y \"" + deep + "\"/></r>", XmlTextGuard::Problem::tooDeep },
        { "<r><a x=\"1\" <!-- c -->>" + deep + "</a></r>", XmlTextGuard::Problem::tooDeep },
        { "<r>" + juce::String::repeatedString ("<t p=\"<b><b>\" q='\"'/>", 100) + "</r>", XmlTextGuard::Problem::none },
        { "<r>a<?p?>b</r>", XmlTextGuard::Problem::innerProcessingInstruction },
        { "<r a=\"<?\"/>", XmlTextGuard::Problem::innerProcessingInstruction },
        { "<r a=\"&#x\"<c b=\" x=\"1\">" + deep + "</r>", XmlTextGuard::Problem::brokenReference },
        { "<r a=\"&nbsp;\"/>", XmlTextGuard::Problem::brokenReference },
        { "<r a=\"&#1114112;\"/>", XmlTextGuard::Problem::brokenReference },
        { "<!DOCTYPE r><r/>", XmlTextGuard::Problem::documentType },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substring (0, 120));
        const auto problem = XmlTextGuard::find (c.text, limit);
        EXPECT_EQ (problem, c.problem);

        // Where the parser makes a tree of such text, its depth agrees.
        if (problem == XmlTextGuard::Problem::none || problem == XmlTextGuard::Problem::tooDeep)
        {
            if (const auto parsed = juce::parseXML (c.text))
            {
                EXPECT_EQ (XmlTextGuard::depthOf (*parsed) > limit, problem == XmlTextGuard::Problem::tooDeep);
            }
        }
    }
}
