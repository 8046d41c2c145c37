#pragma once

#include "ui/TitleBar.h"

namespace Quorvin
{
/** Base of the in-window pop-up panels: a veil, a centred panel with a title strip and a close
    button. Panels sharing one current-pop-up pointer replace each other. */
class PopupDisplayComponent : public juce::Component
{
public:
    PopupDisplayComponent (int width, int height, PopupDisplayComponent*& currentPopupPointer);
    ~PopupDisplayComponent() override;

    /** Shows this pop-up (hiding the one shown before) or hides it. */
    void show (bool shouldShow);
    void closeButtonClicked();

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    std::function<void()> onClose;

protected:
    int titleHeight = 25;
    float outlineThickness = 1.0f;
    int contentGap = 10;
    juce::String title;
    TitleBar::TitleBarButton closeButton { TitleBar::TitleBarButton::closeType };
    juce::Rectangle<int> panelArea;
    juce::Rectangle<int> titleArea;
    juce::Rectangle<int> contentArea;
    PopupDisplayComponent*& currentPopup;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopupDisplayComponent)
};

/** Closes the shown pop-up on a plain Escape, for key presses that start outside it: listen on
    the components that would otherwise take Escape for themselves. */
class PopupEscapeKeyListener final : public juce::KeyListener
{
public:
    explicit PopupEscapeKeyListener (PopupDisplayComponent*& currentPopupPointer) : currentPopup (currentPopupPointer) {}

    bool keyPressed (const juce::KeyPress& key, juce::Component*) override;

private:
    PopupDisplayComponent*& currentPopup;
};
} // namespace Quorvin
