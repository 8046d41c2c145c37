#include "app/PreviousStateFile.h"

#include "app/FileReplacement.h"
#include "app/OutsideText.h"
#include "app/OutsideXml.h"
#include "platform/FileKind.h"

#include <juce_cryptography/juce_cryptography.h>

namespace Quorvin
{
namespace
{
// The state nests five levels (root, deck, table layout, playlist, track); the device setup fewer.
constexpr int maximumStateNesting = 64;

constexpr juce::int64 maxStateBytes = 64 * 1024 * 1024;

// The whole file when it is a regular one within the cap; a device or a FIFO is never waited on.
bool readBoundedFile (const juce::File& file, juce::MemoryBlock& data)
{
    return FileKind::readRegularFile (file, maxStateBytes, data);
}

juce::uint32 readLittleEndian (const juce::uint8* bytes) noexcept
{
    // Each byte is widened before its shift, as a plain byte would become a signed int and 0x80 or
    // more shifted by 24 would reach the sign bit. Bytes 78 56 34 12 give 0x12345678.
    return (juce::uint32) bytes[0] | ((juce::uint32) bytes[1] << 8) | ((juce::uint32) bytes[2] << 16) | ((juce::uint32) bytes[3] << 24);
}

void writeLittleEndian (juce::uint8* bytes, juce::uint32 word) noexcept
{
    bytes[0] = (juce::uint8) word;
    bytes[1] = (juce::uint8) (word >> 8);
    bytes[2] = (juce::uint8) (word >> 16);
    bytes[3] = (juce::uint8) (word >> 24);
}
} // namespace

juce::MemoryBlock padToBlocks (const juce::MemoryBlock& plain)
{
    // Never zero: 13 bytes get 3 more, and 16 get 8 more, so the last stored byte is a pad length
    // whatever the plain size.
    const auto padLength = 8 - (plain.getSize() % 8);
    juce::MemoryBlock padded (plain);
    padded.setSize (plain.getSize() + padLength);
    std::memset (static_cast<char*> (padded.getData()) + plain.getSize(), (int) padLength, padLength);
    return padded;
}

void applyBlockCipher (juce::MemoryBlock& data, const void* keyBytes, size_t keySize, bool encipher)
{
    const juce::BlowFish cipher (keyBytes, (int) keySize);
    auto* bytes = static_cast<juce::uint8*> (data.getData());

    // Blocks are handled independently of each other, and a tail shorter than 8 bytes is left
    // unchanged, so callers pad first.
    for (size_t offset = 0; offset + 8 <= data.getSize(); offset += 8)
    {
        auto left = readLittleEndian (bytes + offset);
        auto right = readLittleEndian (bytes + offset + 4);

        if (encipher)
            cipher.encrypt (left, right);
        else
            cipher.decrypt (left, right);

        writeLittleEndian (bytes + offset, left);
        writeLittleEndian (bytes + offset + 4, right);
    }
}

bool writeEncryptedXmlFile (const juce::XmlElement& element, const juce::File& file, const juce::String& keyText)
{
    const auto text = element.toString();
    juce::MemoryBlock data (text.toRawUTF8(), text.getNumBytesAsUTF8());
    data = padToBlocks (data);
    applyBlockCipher (data, keyText.toRawUTF8(), keyText.getNumBytesAsUTF8(), true);

    return FileReplacement::replace (file, [&data] (juce::OutputStream& out) { out.write (data.getData(), data.getSize()); }).wasOk();
}

std::unique_ptr<juce::XmlElement> readEncryptedXmlFile (const juce::File& file, const juce::String& keyText)
{
    juce::MemoryBlock data;

    if (! readBoundedFile (file, data))
        return {};

    return parseStateData (std::move (data), keyText);
}

bool setAsideUnreadableState (const juce::File& file)
{
    const auto aside = file.getSiblingFile (file.getFileName() + ".bad");
    juce::MemoryBlock data;

    // Only a regular file's own bytes are copied, into a file for its owner alone. A link, a
    // device or a FIFO is moved aside by its name, so nothing it points to is ever read.
    if (! FileKind::isRegularFileItself (file) || ! readBoundedFile (file, data))
        return file.moveFileTo (aside);

    FileReplacement::Options ownerOnly;
    ownerOnly.ownerOnly = true;
    return FileReplacement::replace (aside, [&data] (juce::OutputStream& out) { out.write (data.getData(), data.getSize()); }, ownerOnly).wasOk();
}

std::unique_ptr<juce::XmlElement> parseStateData (juce::MemoryBlock data, const juce::String& keyText)
{
    if (data.getSize() % 8 == 0)
    {
        applyBlockCipher (data, keyText.toRawUTF8(), keyText.getNumBytesAsUTF8(), false);

        if (data.getSize() > 0)
        {
            const auto padLength = (size_t) static_cast<const juce::uint8*> (data.getData())[data.getSize() - 1];

            if (padLength >= 1 && padLength <= 8 && padLength <= data.getSize())
                data.setSize (data.getSize() - padLength);
        }
    }

    // Checked as outside text: a damaged or planted file must not crash or hang the start.
    const auto text = OutsideText::fromBytes (data.getData(), data.getSize());

    return OutsideXml::parse (text, maximumStateNesting).element;
}
} // namespace Quorvin
