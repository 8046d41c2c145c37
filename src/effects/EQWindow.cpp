#include "effects/EQWindow.h"

#include "ui/KeyboardFocus.h"

namespace Quorvin
{
EQWindow::EQWindow (const juce::String& title, bool showPan, juce::TextButton& opener)
    : DesktopWindowComponent (title, &opener), eqComponent (opener)
{
    addAndMakeVisible (eqComponent);
    eqComponent.setShowPan (showPan);
    // The window itself keeps the focus, for Escape.
    refuseKeyboardFocus (titleBar);
    refuseKeyboardFocus (eqComponent);
}

EQWindow::~EQWindow() = default;

void EQWindow::layoutContent()
{
    eqComponent.setBounds (contentArea.getX() + 10, contentArea.getY(), juce::jmax (0, contentArea.getWidth() - 20),
                           juce::jmax (0, contentArea.getHeight() - 20) + 10);
}

void EQWindow::setSettings (const AppSettings& settings)
{
    eqComponent.setSettings (settings);
}

void EQWindow::getSettings (AppSettings& settings) const
{
    eqComponent.getSettings (settings);
}

void EQWindow::processBlock (const juce::AudioSourceChannelInfo& block) noexcept
{
    eqComponent.processBlock (block, windowShown.load (std::memory_order_relaxed));
}

void EQWindow::prepare (const juce::dsp::ProcessSpec& spec)
{
    eqComponent.prepare (spec);
}

void EQWindow::visibilityChanged()
{
    DesktopWindowComponent::visibilityChanged();
    updateWindowShown();
}

void EQWindow::parentHierarchyChanged()
{
    DesktopWindowComponent::parentHierarchyChanged();
    updateWindowShown();
}

void EQWindow::timerRelayCallback()
{
    // Taking the window off the desktop, or hiding the deck it sits in, sends this window no
    // message of its own; the tick catches those within one interval.
    updateWindowShown();
    eqComponent.spectrum.timerRelayCallback();
}

void EQWindow::updateWindowShown()
{
    windowShown.store (isShowing(), std::memory_order_relaxed);
}
} // namespace Quorvin
