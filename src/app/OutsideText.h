#pragma once

#include <juce_core/juce_core.h>

namespace Quorvin
{
/** Bytes from outside (files, replies, other processes, the program's arguments) as text. */
namespace OutsideText
{
/** Well-formed UTF-8 as it is; text with a UTF-16 byte-order mark as UTF-16; anything else as
    Windows-1252. The framework's own conversions keep malformed or overlong UTF-8 as it is,
    and strings holding it overrun their buffers when they are walked or copied. */
juce::String fromBytes (const void* data, size_t size);

/** A name (a file's, an argument) as text: as `fromBytes`, but its first bytes are the name's,
    never a byte-order mark. */
juce::String fromNameBytes (const void* data, size_t size);

/** True when the bytes are UTF-8 as the standard defines it: no overlong forms, no surrogates,
    nothing above U+10FFFF. */
bool isWellFormedUtf8 (const juce::uint8* bytes, size_t size) noexcept;
} // namespace OutsideText
} // namespace Quorvin
