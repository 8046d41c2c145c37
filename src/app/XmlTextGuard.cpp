#include "app/XmlTextGuard.h"

#include <cstring>

namespace Quorvin::XmlTextGuard
{
namespace
{
using Pointer = juce::String::CharPointerType;

bool startsWith (Pointer p, const char* prefix) noexcept
{
    return p.compareUpTo (juce::CharPointer_ASCII (prefix), (int) std::strlen (prefix)) == 0;
}

// Moves past the first `terminator`, or to the end when there is none (the parser stops there).
void skipPast (Pointer& p, const char* terminator) noexcept
{
    const auto at = p.indexOf (juce::CharPointer_ASCII (terminator));

    if (at < 0)
        p = p.findTerminatingNull();
    else
        p += at + (int) std::strlen (terminator);
}

// What the parser skips between tokens: white space and comments.
void skipSpace (Pointer& p) noexcept
{
    for (;;)
    {
        p.incrementToEndOfWhitespace();

        if (! startsWith (p, "<!--"))
            return;

        p += 4;
        skipPast (p, "-->");
    }
}

// The parser's name characters.
bool isNameCharacter (juce::juce_wchar c) noexcept
{
    const bool symbol = c == '_' || c == '-' || c == ':' || c == '.';

    // Below 160 only the ASCII letters and digits count.
    return symbol || ((c < 128 || c >= 160) && juce::CharacterFunctions::isLetterOrDigit (c));
}

// The references the parser reads without running past them: the five named ones and numeric
// ones of a valid code point. Any other would make it read on through quotes and tags.
bool isWholeReference (Pointer p) noexcept
{
    for (auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), (int) std::strlen (name)) == 0)
            return true;

    if (*p != '#')
        return false;

    ++p;
    const bool hex = *p == 'x' || *p == 'X';

    if (hex)
        ++p;

    juce::int64 value = 0;
    int digits = 0;

    for (; *p != ';'; ++p, ++digits)
    {
        const int digit = hex ? juce::CharacterFunctions::getHexDigitValue (*p) : (juce::CharacterFunctions::isDigit (*p) ? (int) (*p - '0') : -1);

        if (digit < 0 || digits >= 7)
            return false;

        value = value * (hex ? 16 : 10) + digit;
    }

    return digits > 0 && value <= 0x10ffff;
}

enum class TagEnd
{
    selfClosed,
    opened,
    endedEarly // the parser takes what follows as the parent's content
};

// From just after a start tag's "<", as the parser's attribute loop reads it.
TagEnd readStartTag (Pointer& p) noexcept
{
    skipSpace (p);

    if (! isNameCharacter (*p))
        return TagEnd::endedEarly;

    for (;;)
    {
        while (isNameCharacter (*p))
            ++p;

        skipSpace (p);
        const auto c = *p;

        if (c == '/' && p[1] == '>')
        {
            p += 2;
            return TagEnd::selfClosed;
        }

        if (c == '>')
        {
            ++p;
            return TagEnd::opened;
        }

        if (! isNameCharacter (c))
            return TagEnd::endedEarly;

        while (isNameCharacter (*p))
            ++p;

        skipSpace (p);

        if (*p != '=')
        {
            if (! p.isEmpty())
                ++p;

            return TagEnd::endedEarly;
        }

        ++p;
        skipSpace (p);
        const auto quote = *p;

        if (quote != '"' && quote != '\'')
            return TagEnd::endedEarly;

        // References are whole (checked first), so the value ends at the next such quote.
        for (++p; ! p.isEmpty() && *p != quote; ++p)
        {
        }

        if (p.isEmpty())
            return TagEnd::endedEarly;

        ++p;
    }
}
} // namespace

Problem find (const juce::String& text, int maximumNesting)
{
    if (text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY"))
        return Problem::documentType;

    // Instructions are taken only before everything else (the XML declaration); anywhere else,
    // inside a value or a comment included, the parser's view of them cannot be foretold.
    auto p = text.getCharPointer();

    for (;;)
    {
        if (*p == 0xfeff)
            ++p;

        p.incrementToEndOfWhitespace();

        if (! startsWith (p, "<?"))
            break;

        skipPast (p, "?>");
    }

    if (p.indexOf (juce::CharPointer_ASCII ("<?")) >= 0)
        return Problem::innerProcessingInstruction;

    for (auto q = p; ! q.isEmpty(); ++q)
        if (*q == '&' && ! isWholeReference (q + 1))
            return Problem::brokenReference;

    // The parser recurses once per open element: count them as it reads them.
    int depth = 0;

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
        }
        else if (startsWith (p, "<!--"))
        {
            skipPast (p, "-->");
        }
        else if (startsWith (p, "<![CDATA["))
        {
            skipPast (p, "]]>");
        }
        else if (startsWith (p, "</"))
        {
            // Never below the top: stray end tags must not hide the depth that follows.
            depth = juce::jmax (0, depth - 1);
            skipPast (p, ">");
        }
        else
        {
            ++p;

            if (readStartTag (p) == TagEnd::opened && ++depth > maximumNesting)
                return Problem::tooDeep;
        }
    }

    return Problem::none;
}

int depthOf (const juce::XmlElement& element)
{
    int deepest = 0;

    for (auto* child : element.getChildIterator())
        deepest = juce::jmax (deepest, depthOf (*child));

    return deepest + 1;
}
} // namespace Quorvin::XmlTextGuard
