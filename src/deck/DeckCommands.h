#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quorvin
{
/** The keyboard commands every deck offers: ids, texts and default keys. Message thread. */
namespace DeckCommands
{
/** The deck's command ids in the order the deck lists them. */
const juce::Array<juce::CommandID>& getIds();

/** Fills the texts, flags and default keys of a deck command; false (nothing filled) for ids the
    deck does not own. */
bool fillInfo (juce::CommandID id, juce::ApplicationCommandInfo& info);
} // namespace DeckCommands
} // namespace Quorvin
