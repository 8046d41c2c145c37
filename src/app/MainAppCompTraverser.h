#pragma once

#include "deck/MainComponent.h"

#include <atomic>

namespace Quorvin
{
/** Tab and Shift+Tab move the focus only between the current deck's playlist and waveform view. */
class MainAppCompTraverser final : public juce::ComponentTraverser
{
public:
    explicit MainAppCompTraverser (const std::atomic<MainComponent*>& currentDeckToFollow) : currentDeck (currentDeckToFollow) {}

    juce::Component* getDefaultComponent (juce::Component* parentComponent) override;
    juce::Component* getNextComponent (juce::Component* current) override;
    juce::Component* getPreviousComponent (juce::Component* current) override;
    std::vector<juce::Component*> getAllComponents (juce::Component* parentComponent) override;

private:
    const std::atomic<MainComponent*>& currentDeck;
};
} // namespace Quorvin
