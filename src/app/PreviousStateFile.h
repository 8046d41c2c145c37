#pragma once

#include <juce_core/juce_core.h>

namespace Quorvin
{
/** Writes the element as XML text, padded to whole 8-byte blocks and enciphered block by block,
    replacing the file through a temporary file beside it once every byte is written. Returns
    false on any failure (a full disk included), leaving the old file as it was. */
bool writeEncryptedXmlFile (const juce::XmlElement& element, const juce::File& file, const juce::String& keyText);

/** Reads a file written by writeEncryptedXmlFile; a file whose length is not a multiple of 8
    is taken as plain XML. Returns nothing when the file is missing, is not a regular file
    (a device or a FIFO, links followed), is larger than 64 MB or does not parse. */
std::unique_ptr<juce::XmlElement> readEncryptedXmlFile (const juce::File& file, const juce::String& keyText);

/** Keeps a state file that could not be read beside it, as "<name>.bad", before it is replaced:
    a regular file is copied into a file only its owner may read; anything else (a link, a device,
    a FIFO) is renamed. False when neither could be done. */
bool setAsideUnreadableState (const juce::File& file);

/** The contents of such a file, deciphered when whole 8-byte blocks, parsed; nothing when they do not parse. */
std::unique_ptr<juce::XmlElement> parseStateData (juce::MemoryBlock data, const juce::String& keyText);

/** The plain bytes padded as stored: 1 to 8 bytes, each holding the pad length. */
juce::MemoryBlock padToBlocks (const juce::MemoryBlock& plain);

/** Enciphers or deciphers whole 8-byte blocks in place, each as two little-endian 32-bit words. */
void applyBlockCipher (juce::MemoryBlock& data, const void* keyBytes, size_t keySize, bool encipher);
} // namespace Quorvin
