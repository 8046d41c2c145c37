/*
 * Moves the keyboard focus between two views of the deck that is current at the moment of the
 * call. It reads the host's atomic pointer anew each time, so a deck switch needs no new
 * traverser.
 */
#include "app/MainAppCompTraverser.h"

namespace Quorvin
{
juce::Component* MainAppCompTraverser::getDefaultComponent (juce::Component*)
{
    auto* deck = currentDeck.load();
    return deck != nullptr ? &deck->getPlaylist() : nullptr;
}

juce::Component* MainAppCompTraverser::getNextComponent (juce::Component* current)
{
    auto* deck = currentDeck.load();

    if (deck == nullptr)
        return nullptr;

    if (current == &deck->getPlaylist())
        return &deck->getWaveform();

    // From the waveform or from a foreign component the next stop is the playlist.
    return &deck->getPlaylist();
}

juce::Component* MainAppCompTraverser::getPreviousComponent (juce::Component* current)
{
    // With two stops, backwards is the same step as forwards.
    return getNextComponent (current);
}

std::vector<juce::Component*> MainAppCompTraverser::getAllComponents (juce::Component*)
{
    auto* deck = currentDeck.load();

    if (deck == nullptr)
        return {};

    return { &deck->getPlaylist(), &deck->getWaveform() };
}
} // namespace Quorvin
