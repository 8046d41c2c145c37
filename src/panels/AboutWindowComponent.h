#pragma once

#include "ui/PopupDisplayComponent.h"

namespace Quorvin
{
/** The About pop-up: the logo above the version, the credits and the support contact. */
class AboutWindowComponent final : public PopupDisplayComponent
{
public:
    explicit AboutWindowComponent (PopupDisplayComponent*& currentPopupPointer);

    void paint (juce::Graphics&) override;

    const juce::String& getAboutText() const noexcept { return aboutText; }
    /** Where the logo and the text go; valid after a layout. */
    juce::Rectangle<int> getLogoBand() const noexcept;
    juce::Rectangle<int> getTextArea() const noexcept;

private:
    int maximumLines = 12;
    juce::String aboutText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutWindowComponent)
};
} // namespace Quorvin
