#include "app/OutsideXml.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace Quorvin::OutsideXml
{
namespace
{
bool isXmlCharacter (juce::uint32 c) noexcept
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

// The framework writes characters XML has no place for (a control in a file name, say) as
// numeric references, which expat refuses. Each becomes a private-use character the text does
// not hold, turned back in what is read, so that the program's own files read back as written.
class StandIns final
{
public:
    explicit StandIns (const std::string& text)
    {
        if (text.find ("&#") == std::string::npos)
            return;

        std::vector<bool> used (privateUseEnd - privateUseStart, false);

        // Valid UTF-8 here: U+E000 to U+F8FF are the three-byte forms led by EE or EF.
        for (size_t i = 0; i + 2 < text.size(); ++i)
        {
            const auto lead = (juce::uint8) text[i];

            if (lead == 0xee || lead == 0xef)
            {
                const auto c = ((juce::uint32) (lead & 0x0f) << 12) | ((juce::uint32) ((juce::uint8) text[i + 1] & 0x3f) << 6)
                             | (juce::uint32) ((juce::uint8) text[i + 2] & 0x3f);

                if (c >= privateUseStart && c < privateUseEnd)
                    used[c - privateUseStart] = true;
            }
        }

        // The writer's references: those to private-use characters are taken too.
        std::vector<std::pair<size_t, Reference>> toReplace;

        for (size_t at = 0; (at = text.find_first_of ("&<", at)) != std::string::npos;)
        {
            if (text[at] == '<')
            {
                at = pastUnparsedText (text, at);
                continue;
            }

            const auto reference = readReference (text, at);

            if (reference.length == 0)
            {
                ++at;
                continue;
            }

            if (reference.character >= privateUseStart && reference.character < privateUseEnd)
                used[reference.character - privateUseStart] = true;
            else if (! isXmlCharacter (reference.character) && reference.character != 0
                     && ! (reference.character >= 0xd800 && reference.character <= 0xdfff) && reference.character <= 0x10ffff)
                toReplace.emplace_back (at, reference);

            at += reference.length;
        }

        std::map<juce::uint32, juce::uint32> chosen; // written character -> stand-in
        juce::uint32 next = privateUseStart;
        size_t copied = 0;

        for (const auto& [at, reference] : toReplace)
        {
            auto found = chosen.find (reference.character);

            if (found == chosen.end())
            {
                while (next < privateUseEnd && used[next - privateUseStart])
                    ++next;

                if (next == privateUseEnd)
                    continue; // left for expat to refuse

                found = chosen.emplace (reference.character, next++).first;
                originals.emplace ((juce::juce_wchar) found->second, (juce::juce_wchar) reference.character);
            }

            transformed.append (text, copied, at - copied);
            transformed += juce::String::charToString ((juce::juce_wchar) found->second).toStdString();
            copied = at + reference.length;
        }

        if (! originals.empty())
            transformed.append (text, copied, std::string::npos);
    }

    bool any() const noexcept { return ! originals.empty(); }

    /** The text to parse when `any`. */
    const std::string& text() const noexcept { return transformed; }

    juce::String restore (juce::String s) const
    {
        for (const auto& [standIn, original] : originals)
            s = s.replaceCharacter (standIn, original);

        return s;
    }

private:
    static constexpr juce::uint32 privateUseStart = 0xe000, privateUseEnd = 0xf900, noCharacter = 0x110000;

    struct Reference
    {
        juce::uint32 character = 0;
        size_t length = 0; // 0 when not a whole reference
    };

    // Comments, character data sections and instructions hold no references: the position just
    // past the one starting at `at`, or just past the '<' when none starts there.
    static size_t pastUnparsedText (const std::string& text, size_t at)
    {
        for (const auto& [start, end] : { std::pair { "<!--", "-->" }, { "<![CDATA[", "]]>" }, { "<?", "?>" } })
        {
            if (text.compare (at, std::strlen (start), start) == 0)
            {
                const auto found = text.find (end, at + std::strlen (start));
                return found == std::string::npos ? text.size() : found + std::strlen (end);
            }
        }

        return at + 1;
    }

    static Reference readReference (const std::string& text, size_t at)
    {
        if (text.compare (at, 2, "&#") != 0)
            return {};

        size_t i = at + 2;
        const bool hex = i < text.size() && (text[i] == 'x');
        i += hex ? 1 : 0;
        juce::uint32 value = 0;
        size_t digits = 0, significantDigits = 0;

        // Leading zeros change nothing, however many; past U+10FFFF it names no character.
        for (; i < text.size() && text[i] != ';'; ++i, ++digits)
        {
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) text[i])
                                  : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);

            if (digit < 0)
                return {};

            if (value > 0 || digit > 0)
                ++significantDigits;

            value = significantDigits > 7 ? noCharacter : value * (hex ? 16u : 10u) + (juce::uint32) digit;
        }

        if (digits == 0 || i == text.size())
            return {};

        return { juce::jmin (value, noCharacter), i + 1 - at };
    }

    std::string transformed;
    std::map<juce::juce_wchar, juce::juce_wchar> originals;
};

bool isXmlSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Expat's callbacks build the tree here. A finished element waits in its parent's list of
// children until the parent ends, so that adding each costs no walk of its elder siblings.
class TreeBuilder final
{
public:
    TreeBuilder (XML_Parser p, int nesting, const StandIns& replaced)
        : parser (p), maximumNesting (nesting), standIns (replaced)
    {
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, onStart, onEnd);
        XML_SetCharacterDataHandler (parser, onText);
        XML_SetCdataSectionHandler (parser, onSectionEdge, onSectionEdge);
        XML_SetStartDoctypeDeclHandler (parser, onDocumentType);
        XML_SetEntityDeclHandler (parser, onEntity);
        XML_SetProcessingInstructionHandler (parser, onInstruction);
    }

    Problem problem = Problem::none;
    std::unique_ptr<juce::XmlElement> root;

private:
    struct OpenElement
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    static TreeBuilder& of (void* data) { return *static_cast<TreeBuilder*> (data); }

    bool stopped() const noexcept { return problem != Problem::none || root != nullptr; }

    void refuse (Problem why)
    {
        problem = why;
        XML_StopParser (parser, XML_FALSE);
    }

    juce::String fromUtf8 (const char* s, size_t length) const
    {
        auto result = juce::String::fromUTF8 (s, (int) length);
        return standIns.any() ? standIns.restore (result) : result;
    }

    // Text between two tags becomes a text element unless it is only white space.
    void endText()
    {
        if (text.empty())
            return;

        bool blank = true;

        for (auto c : text)
            blank = blank && isXmlSpace (c);

        if (! blank && ! open.empty())
            open.back().children.push_back (std::unique_ptr<juce::XmlElement> (juce::XmlElement::createTextElement (fromUtf8 (text.data(), text.size()))));

        text.clear();
    }

    static void XMLCALL onStart (void* data, const XML_Char* name, const XML_Char** attributes)
    {
        auto& self = of (data);

        if (self.stopped())
            return;

        self.endText();
        self.rootStarted = true;

        if ((int) self.open.size() >= self.maximumNesting)
            return self.refuse (Problem::tooDeep);

        int count = 0;

        while (attributes[2 * count] != nullptr)
            if (++count > maximumAttributes)
                return self.refuse (Problem::tooManyAttributes);

        auto element = std::make_unique<juce::XmlElement> (self.fromUtf8 (name, std::strlen (name)));

        // Expat has refused duplicate names already.
        for (int i = 0; i < count; ++i)
            element->setAttribute (juce::Identifier (self.fromUtf8 (attributes[2 * i], std::strlen (attributes[2 * i]))),
                                   self.fromUtf8 (attributes[2 * i + 1], std::strlen (attributes[2 * i + 1])));

        self.open.push_back ({ std::move (element), {} });
    }

    static void XMLCALL onEnd (void* data, const XML_Char*)
    {
        auto& self = of (data);

        if (self.stopped() || self.open.empty())
            return;

        self.endText();
        auto finished = std::move (self.open.back());
        self.open.pop_back();

        for (auto child = finished.children.rbegin(); child != finished.children.rend(); ++child)
            finished.element->prependChildElement (child->release());

        if (! self.open.empty())
        {
            self.open.back().children.push_back (std::move (finished.element));
            return;
        }

        // What follows the root is not read.
        self.root = std::move (finished.element);
        XML_StopParser (self.parser, XML_FALSE);
    }

    static void XMLCALL onText (void* data, const XML_Char* s, int length)
    {
        auto& self = of (data);

        if (! self.stopped() && ! self.open.empty())
            self.text.append (s, (size_t) length);
    }

    // A character data section is a text element of its own, as the framework reads it.
    static void XMLCALL onSectionEdge (void* data)
    {
        auto& self = of (data);

        if (! self.stopped())
            self.endText();
    }

    static void XMLCALL onDocumentType (void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        of (data).refuse (Problem::documentType);
    }

    static void XMLCALL onEntity (void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                  const XML_Char*, const XML_Char*, const XML_Char*)
    {
        of (data).refuse (Problem::documentType);
    }

    static void XMLCALL onInstruction (void* data, const XML_Char*, const XML_Char*)
    {
        auto& self = of (data);

        if (! self.stopped() && self.rootStarted)
            self.refuse (Problem::innerProcessingInstruction);
    }

    XML_Parser parser;
    const int maximumNesting;
    const StandIns& standIns;
    std::vector<OpenElement> open;
    std::string text;
    bool rootStarted = false;
};

Problem problemOf (XML_Error code, const char* data, size_t size, XML_Index at) noexcept
{
    if (code == XML_ERROR_UNDEFINED_ENTITY || code == XML_ERROR_BAD_CHAR_REF)
        return Problem::brokenReference;

    // Expat stops just after the characters of a reference it cannot end (as "&amp" or "&#x").
    if (code == XML_ERROR_INVALID_TOKEN && at >= 0 && (size_t) at <= size)
    {
        for (auto i = (size_t) at, steps = (size_t) 0; i > 0 && steps < 64; --i, ++steps)
        {
            const auto c = (unsigned char) data[i - 1];

            if (c == '&')
                return Problem::brokenReference;

            if (! (std::isalnum (c) || c == '#' || c == '_' || c == '-' || c == '.' || c == ':' || c >= 0x80))
                break;
        }
    }

    return Problem::notWellFormed;
}
} // namespace

Reading parse (const juce::String& text, int maximumNesting)
{
    Reading reading;
    std::string original (text.toRawUTF8(), text.getNumBytesAsUTF8());

    // White space before the declaration, which the framework's reader let pass, is where expat
    // wants nothing at all; the lines it took are still counted in what is reported.
    const auto leadingSpace = std::min (original.find_first_not_of (" \t\r\n"), original.size());
    const auto linesSkipped = std::count (original.begin(), original.begin() + (std::ptrdiff_t) leadingSpace, '\n');
    original.erase (0, leadingSpace);

    const StandIns standIns (original);
    const auto& input = standIns.any() ? standIns.text() : original;

    // The text is UTF-8 whatever its declaration says: its bytes were decoded on the way in.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"), XML_ParserFree);

    if (parser == nullptr)
    {
        reading.problem = Problem::notWellFormed;
        reading.error = "out of memory";
        return reading;
    }

    TreeBuilder builder (parser.get(), maximumNesting, standIns);
    constexpr size_t chunkBytes = 1 << 20;
    size_t done = 0;
    XML_Status status = XML_STATUS_OK;

    do
    {
        const auto length = std::min (chunkBytes, input.size() - done);
        status = XML_Parse (parser.get(), input.data() + done, (int) length, done + length == input.size());
        done += length;
    }
    while (status == XML_STATUS_OK && done < input.size());

    if (builder.root != nullptr)
    {
        reading.element = std::move (builder.root);
        return reading;
    }

    if (builder.problem != Problem::none)
    {
        reading.problem = builder.problem;
        return reading;
    }

    const auto code = XML_GetErrorCode (parser.get());
    reading.problem = problemOf (code, input.data(), input.size(), XML_GetCurrentByteIndex (parser.get()));
    reading.error = "line " + juce::String ((juce::int64) XML_GetCurrentLineNumber (parser.get()) + linesSkipped) + ": "
                  + juce::String (XML_ErrorString (code));
    return reading;
}

int depthOf (const juce::XmlElement& element)
{
    int deepest = 0;

    for (auto* child : element.getChildIterator())
        deepest = juce::jmax (deepest, depthOf (*child));

    return deepest + 1;
}
} // namespace Quorvin::OutsideXml
