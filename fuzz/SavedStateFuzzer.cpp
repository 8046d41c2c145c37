// The saved-state file as it may lie on disk: enciphered blocks or plain text of any length.
// The first byte chooses what the rest is: 0 the file's bytes as they are, 1 a text that the
// real writer pads and enciphers first, so the fuzzer also reaches the parser through the cipher.
#include "app/AppSettings.h"
#include "app/PreviousStateFile.h"
#include "app/ProductConstants.h"
#include "effects/EQComponent.h"

#include <cstdint>
#include <cstdlib>

namespace
{
// What the host reads without its components: the root's attributes and the equaliser elements.
void readAsHostDoes (const juce::XmlElement& state)
{
    (void) state.getBoolAttribute ("check_for_updates", true);
    (void) state.getIntAttribute ("display_scale_combo_id", 0);
    (void) Quorvin::readFiniteDouble (state, "display_scale", 0.0);
    (void) state.getStringAttribute ("window_state");
    (void) Quorvin::readFiniteDouble (state, "volume", 1.0);
    (void) state.getIntAttribute ("num_decks", 1);

    Quorvin::AppSettings outputEq;
    Quorvin::readOutputEqElement (state.getChildByName ("MASTER_EQ_AND_SPECTRUM"), outputEq);

    for (int i = 0; i < 4; ++i)
        if (auto* deck = state.getChildByName ("DECK_STATE_" + juce::String (i)))
        {
            Quorvin::AppSettings deckSettings;
            Quorvin::readDeckEqState (*deck, deckSettings);
        }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const juce::String key (Quorvin::savedStateKeyText());
    juce::MemoryBlock bytes (data + 1, size - 1);

    if (data[0] % 2 == 0)
    {
        if (auto state = Quorvin::parseStateData (bytes, key))
            readAsHostDoes (*state);

        return 0;
    }

    // The enciphered file must read as the same text stored plain does (when its length lets it).
    auto stored = Quorvin::padToBlocks (bytes);
    Quorvin::applyBlockCipher (stored, key.toRawUTF8(), key.getNumBytesAsUTF8(), true);
    const auto read = Quorvin::parseStateData (stored, key);

    if (bytes.getSize() % 8 != 0)
    {
        const auto plain = Quorvin::parseStateData (bytes, key);

        if ((plain == nullptr) != (read == nullptr) || (plain != nullptr && ! plain->isEquivalentTo (read.get(), false)))
            std::abort();
    }

    if (read != nullptr)
        readAsHostDoes (*read);

    return 0;
}
