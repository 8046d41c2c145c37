#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace Quorvin
{
/** The overlay of the time-stretch panel where five quality options of the stretcher are picked.
    It holds no values of its own: each combo's selected id is the option. Message thread only. */
class TimeStretcherOptionsComponent final : public juce::Component
{
public:
    TimeStretcherOptionsComponent();

    /** Registers one listener, once, on all five combos. */
    void addComboListener (juce::ComboBox::Listener* listener);

    /** The five combos in their row order: pitch, formant, phase, transients, detector. */
    std::array<juce::ComboBox*, 5> getCombos() noexcept;

    /** The library's option value for the item `id` of combo `comboIndex` (row order); -1 when the
        combo has no such item. */
    static int optionValueFor (int comboIndex, int id) noexcept;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ComboBox pitchCombo, formantCombo, phaseCombo, transientsCombo, detectorCombo;
    juce::TextButton okButton { "OK" };
    juce::TextButton defaultsButton { "Defaults" };
    juce::Label pitchLabel { {}, "Pitch" }, formantLabel { {}, "Formant" }, phaseLabel { {}, "Phase" },
        transientsLabel { {}, "Transients" }, detectorLabel { {}, "Detector" };

private:
    std::array<juce::Label*, 5> getLabels() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeStretcherOptionsComponent)
};
} // namespace Quorvin
