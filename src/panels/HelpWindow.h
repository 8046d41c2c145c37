#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Quorvin
{
/** The quick-start guide, laid out as white text on the window colour. */
class HelpDocumentWindowContent final : public juce::Component
{
public:
    HelpDocumentWindowContent();
    void paint (juce::Graphics&) override;

    const juce::String& getGuideText() const noexcept { return guideText; }

private:
    juce::String guideText;
    int margin = 50;
    juce::TextLayout layout;
};

/** The shortcut table, drawn once into an image as a bordered two-column grid. */
class ShortcutKeysContent final : public juce::Component
{
public:
    struct Row
    {
        juce::String description, key;
    };

    ShortcutKeysContent();
    void paint (juce::Graphics&) override;

    const juce::Array<Row>& getRows() const noexcept { return rows; }
    const juce::Image& getTableImage() const noexcept { return tableImage; }

    /** One row per line: the description before the first colon, the key after it. */
    static juce::Array<Row> parseTable (const juce::String& text);

private:
    juce::String tableText;
    int margin = 25;
    juce::Array<Row> rows;
    juce::Image tableImage;
};

/** The "Help" desktop window showing one of the two documents. */
class HelpDocumentWindow final : public juce::DocumentWindow
{
public:
    explicit HelpDocumentWindow (int contentType);
    ~HelpDocumentWindow() override;

    bool keyPressed (const juce::KeyPress&) override;
    void closeButtonPressed() override;

    juce::Component* getDocument() const noexcept { return content.get(); }
    juce::Viewport& getViewport() noexcept { return viewport; }
    int getContentWidth() const noexcept { return contentWidth; }

    std::function<void()> onClose;

private:
    juce::Viewport viewport;
    std::unique_ptr<juce::Component> content;
    int contentWidth = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpDocumentWindow)
};

/** Holds the one Help window; opening a document replaces the window that is open. */
class HelpWindow final
{
public:
    HelpWindow() = default;
    ~HelpWindow();

    enum ContentType
    {
        quickStartGuide = 0,
        shortcutKeys = 1
    };

    void openHelpWindow (int contentType, juce::Point<int> topLeft);
    HelpDocumentWindow* getWindow() const noexcept { return window.get(); }

private:
    std::unique_ptr<HelpDocumentWindow> window;

    JUCE_DECLARE_NON_COPYABLE (HelpWindow)
};
} // namespace Quorvin
