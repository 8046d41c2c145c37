/*
 * Keeps the deck's commands in one constant table of ids, texts and default keys, and hands them
 * out in the form JUCE's command system works with. getIds gives the ids in list order, and
 * fillInfo then turns one id into its texts and key presses by searching the table. The id list is
 * written separately from the table, so a new command needs both: an id without a row makes
 * fillInfo return false, and a row without a listed id is not offered by getIds. Both are built on
 * first use and do not change afterwards.
 */
#include "deck/DeckCommands.h"

#include <vector>

namespace Quorvin::DeckCommands
{
namespace
{
// A key code with its modifier flags. The zero defaults matter: keyCode 0 marks an empty slot.
struct Key
{
    int keyCode = 0;
    int modifiers = 0;
};

struct DeckCommand
{
    // Must be unique in the table, since fillInfo stops at the first row that matches.
    int id;
    const char* shortName;
    const char* description;
    const char* category;
    // Up to two default shortcuts. A row that lists one leaves the second slot zeroed, and
    // fillInfo skips it.
    Key keys[2];
};

// Bit flags, so they combine with |: ctrl | shift is 2 | 1 = 3.
constexpr int shift = juce::ModifierKeys::shiftModifier;
// This is the Ctrl key on macOS too, not Command.
constexpr int ctrl = juce::ModifierKeys::ctrlModifier;
constexpr int alt = juce::ModifierKeys::altModifier;

// Built on first use: the framework's key codes are not constants, so they are read at run time.
// Some texts are shared or do not match their command's distance or direction; they are the ones
// users know from the key list, so they stay as they are.
const std::vector<DeckCommand>& getCommands()
{
    const int left = juce::KeyPress::leftKey;
    const int right = juce::KeyPress::rightKey;
    const int up = juce::KeyPress::upKey;
    const int down = juce::KeyPress::downKey;

    // Row order has no effect on the command list, which getIds sets. No two rows share the same
    // key and modifiers; keep it so, or one press would stand for two commands.
    static const std::vector<DeckCommand> commands {
        { 6, "Play/Pause", "Play/Pause", "Transport", { { juce::KeyPress::spaceKey, 0 }, { juce::KeyPress::playKey, 0 } } },
        { 7, "Play From Start", "Play From Start", "Transport", { { juce::KeyPress::spaceKey, alt } } },
        { 8, "Stop", "Stop", "Transport", { { juce::KeyPress::returnKey, 0 } } },
        { 9, "Prev Track", "Previous Track", "Transport", { { juce::KeyPress::rewindKey, 0 }, { 'z', 0 } } },
        { 10, "Next Track", "Next Track", "Transport", { { juce::KeyPress::fastForwardKey, 0 }, { 'x', 0 } } },
        { 11, "Skip Forward", "Skip Forward", "Transport", { { right, 0 } } },
        { 12, "Skip Back", "Skip Back", "Transport", { { left, 0 } } },
        { 13, "Jump Forward", "Jump Forward 30 Seconds", "Transport", { { 'v', 0 } } },
        { 14, "Jump Back", "Jump Back 30 seconds", "Transport", { { 'c', 0 } } },
        { 15, "Replay Left", "Move replay marker left", "Transport", { { left, alt } } },
        { 16, "Replay Right", "Move replay marker right", "Transport", { { right, alt } } },
        { 17, "Loop Left", "Move loop marker left", "Transport", { { left, ctrl } } },
        { 18, "Loop Right", "Move loop marker right", "Transport", { { right, ctrl } } },
        { 19, "Loop Left", "Move loop marker left", "Transport", { { left, ctrl | shift } } },
        { 20, "Loop Right", "Move loop marker right", "Transport", { { right, ctrl | shift } } },
        { 21, "Scroll waveform left", "Scroll waveform left", "Transport", { { left, shift } } },
        { 22, "Scroll waveform right", "Scroll waveform right", "Transport", { { right, shift } } },
        { 23, "Zoom In", "Zoom in on waveform", "Transport", { { up, 0 } } },
        { 24, "Zoom Out", "Zoom out on waveform", "Transport", { { down, 0 } } },
        { 25, "Zoom Replay", "Zoom in on replay marker", "Transport", { { up, alt } } },
        { 26, "Zoom Replay", "Zoom in on replay marker", "Transport", { { down, alt } } },
        { 27, "Zoom In Loop Start", "Zoom in on loop start", "Transport", { { up, ctrl } } },
        { 28, "Zoom Out Loop Start", "Zoom out on loop marker", "Transport", { { down, ctrl } } },
        { 29, "Zoom In Loop End", "Zoom in on loop end", "Transport", { { up, ctrl | shift } } },
        { 30, "Zoom Out Loop End", "Zoom out on loop end", "Transport", { { down, ctrl | shift } } },
        { 31, "Set Replay Marker", "Set Replay Marker", "Transport", { { '/', 0 } } },
        { 32, "Set Loop Marker", "Set Loop Marker", "Transport", { { ',', 0 } } },
        { 33, "Set Loop Marker", "Set Loop Marker", "Transport", { { '.', 0 } } },
        { 34, "Loop To Start", "Set Loop To Start Of Track", "Transport", { { ',', ctrl } } },
        { 35, "Loop To End", "Set Loop To End Of Track", "Transport", { { '.', ctrl } } },
        { 36, "Autoplay On/Of", "Autoplay On/Off", "Transport", { { 'a', 0 } } },
        { 37, "Follow Transport On/Off", "Follow Transport On/Off", "Transport", { { 'f', 0 } } },
        { 38, "Replay On/Off", "Replay Toggle On/Off", "Transport", { { ';', 0 } } },
        { 39, "Loop On/Off", "Loop Toggle On/Off", "Transport", { { 'l', 0 } } },
        { 40, "Open File", "Open File", "Transport", { { 'o', ctrl } } },
        { 41, "Playlist", "Show Playlist", "GUI", { { 'q', 0 } } },
        { 42, "EQ", "Show EQ", "GUI", { { 'w', 0 } } },
        { 43, "FX", "Show FX", "GUI", { { 'e', 0 } } },
        { 50, "Reset Meters", "Reset Meters", "Transport", { { 'r', 0 } } },
    };

    return commands;
}
} // namespace

// The order of this array is the order callers see. The reference stays valid until the program
// shuts down.
const juce::Array<juce::CommandID>& getIds()
{
    // Open File comes last in the list, after the panel and meter commands.
    static const juce::Array<juce::CommandID> ids = []
    {
        juce::Array<juce::CommandID> result;

        // Both ends count, giving 34 ids. 40 is left out here because it is appended last.
        for (int id = 6; id <= 39; ++id)
            result.add (id);

        // Brings the total to 39, one for each table row. The ids 44 to 49 are not in use.
        result.addArray ({ 41, 42, 43, 50, 40 });
        return result;
    }();

    return ids;
}

// Returns false for an unknown id and leaves info untouched. Key presses are added to those info
// already holds, so pass a fresh one.
bool fillInfo (juce::CommandID id, juce::ApplicationCommandInfo& info)
{
    for (const auto& c : getCommands())
    {
        if (c.id != id)
            continue;

        // Flags of 0 leave the command enabled, unticked and visible in the key editor.
        info.setInfo (c.shortName, c.description, c.category, 0);

        // Play/Pause adds two key presses, space and the play key; Stop adds only return, as its
        // second slot has keyCode 0.
        for (const auto& key : c.keys)
            if (key.keyCode != 0)
                info.addDefaultKeypress (key.keyCode, juce::ModifierKeys (key.modifiers));

        return true;
    }

    return false;
}
} // namespace Quorvin::DeckCommands
