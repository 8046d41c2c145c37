#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace Quorvin
{
/** Escape with no Shift, Ctrl or Alt: the key that closes pop-ups and desktop windows. */
inline bool isPlainEscape (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown();
}
} // namespace Quorvin

namespace Quorvin::TitleBar
{
/** A drawn title-bar button: 1 close, 2 maximise, 3 minimise, 4 menu. */
class TitleBarButton final : public juce::Component,
                             public juce::ChangeBroadcaster
{
public:
    enum Type
    {
        closeType = 1,
        maximiseType = 2,
        minimiseType = 3,
        menuType = 4
    };

    explicit TitleBarButton (int buttonType);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    int getType() const noexcept { return type; }
    bool isHovered() const noexcept { return hover; }

    /** Runs when a press on the button is released over it. */
    std::function<void()> onClick;

private:
    juce::Path iconPath;
    juce::Rectangle<float> iconArea;
    bool hover = false;
    int type;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TitleBarButton)
};

/** The main window's own title bar with its four buttons and the main menu. */
class TitleBarComponent final : public juce::Component,
                                public juce::ChangeListener
{
public:
    explicit TitleBarComponent (juce::DocumentWindow* mainWindow);
    ~TitleBarComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Builds the main menu with its fixed item ids. */
    static juce::PopupMenu buildMainMenu();

    void handleMenuResult (int result);
    void toggleFullScreen();
    void minimiseWindow();

    std::function<void (int)> onMenuItemSelected;
    std::function<void()> onBeforeMinimise;
    std::function<void()> onMenuDismissed;

    TitleBarButton& getMenuButton() noexcept { return menuButton; }

private:
    juce::DocumentWindow* window;
    juce::ComponentDragger dragger;
    TitleBarButton closeButton { TitleBarButton::closeType };
    TitleBarButton maximiseButton { TitleBarButton::maximiseType };
    TitleBarButton minimiseButton { TitleBarButton::minimiseType };
    TitleBarButton menuButton { TitleBarButton::menuType };
    bool hover = false;
    juce::Rectangle<int> savedBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TitleBarComponent)
};

/** The title strip of a separate desktop window: a title, a close button, and dragging. */
class PopUpTitleBarComponent final : public juce::Component
{
public:
    explicit PopUpTitleBarComponent (juce::Component* ownerWindow);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

    std::function<void()> onClose;
    juce::Component* owner;
    juce::String title;

private:
    juce::ComponentDragger dragger;
    TitleBarButton closeButton { TitleBarButton::closeType };
    bool isHovered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopUpTitleBarComponent)
};
} // namespace Quorvin::TitleBar
