/*
 * Turns raw bytes of unknown encoding into a string by testing the encodings in a fixed order.
 * Byte-order marks are looked at first, then strict UTF-8, and Windows-1252 takes whatever
 * remains, so no input is refused. Content enters at `fromBytes`, which deals with the marks and
 * hands the rest to `fromNameBytes`; names enter there directly. Nothing is kept between calls.
 */
#include "app/OutsideText.h"

#include <vector>

namespace Quorvin::OutsideText
{
namespace
{
// Windows-1252 at 0x80 to 0x9f; the other bytes are their own code points. The five bytes the
// code page leaves out stand for themselves, as the framework reads them.
constexpr juce::juce_wchar windows1252High[32] = {
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008d, 0x017d, 0x008f,
    0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178
};

juce::String fromWindows1252 (const juce::uint8* bytes, size_t size)
{
    std::vector<juce::juce_wchar> characters;
    characters.reserve (size + 1);

    // Stops at the first zero byte, even before `size`. Byte 0x80 takes entry 0, U+20AC, while
    // 0xe9 stays U+00E9.
    for (size_t i = 0; i < size && bytes[i] != 0; ++i)
        characters.push_back ((bytes[i] >= 0x80 && bytes[i] < 0xa0) ? windows1252High[bytes[i] - 0x80] : (juce::juce_wchar) bytes[i]);

    // The string is built from a bare pointer, so this zero marks its end.
    characters.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (characters.data()));
}

bool isContinuation (juce::uint8 byte) noexcept
{
    return (byte & 0xc0) == 0x80;
}
} // namespace

bool isWellFormedUtf8 (const juce::uint8* bytes, size_t size) noexcept
{
    for (size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The length of the sequence and the range of its second byte, which rules out the
        // overlong forms, the surrogates and what lies above U+10FFFF.
        size_t length = 0;
        juce::uint8 low = 0x80, high = 0xbf;

        // 0x80 to 0xc1 match no branch and are refused: stray continuation bytes, and leads that
        // could only start overlong pairs.
        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        // The length test comes first, so a sequence cut off at the end is never read past. ED A0
        // 80 would be the surrogate U+D800: 0xa0 exceeds the 0x9f limit.
        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        for (size_t k = 2; k < length; ++k)
            if (! isContinuation (bytes[i + k]))
                return false;

        i += length;
    }

    return true;
}

juce::String fromBytes (const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (size == 0 || bytes == nullptr)
        return {};

    if (size >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff)))
        return juce::String::createStringFromData (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));

    // A file of just these three bytes leaves size 0, which gives an empty string.
    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }

    return fromNameBytes (bytes, size);
}

juce::String fromNameBytes (const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (size == 0 || bytes == nullptr)
        return {};

    // One bad byte sends the whole input to Windows-1252: in 63 61 66 E9, E9 wants two more bytes,
    // so the text becomes "café".
    if (isWellFormedUtf8 (bytes, size))
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));

    return fromWindows1252 (bytes, size);
}
} // namespace Quorvin::OutsideText
