#pragma once

#include "deck/AudioFileWriter.h"
#include "ui/PopupDisplayComponent.h"

#include <memory>
#include <vector>

namespace Quorvin
{
/** The export pop-up (600 x 350): file, format, sample rate, bit depth and "Bypass FX" for the
    deck's writer, and the "Export" button the writer listens to. Message thread only. */
class AudioFileExportComponent final : public PopupDisplayComponent
{
public:
    AudioFileExportComponent (AudioFileWriter& writer, PopupDisplayComponent*& currentPopup);
    ~AudioFileExportComponent() override;

    void resized() override;

    /** "File Path": a save dialog for a ".wav" file, starting in the user's home folder. */
    void openFileChooser();

    /** What the dialog returned; an empty path changes nothing. */
    void fileChosen (const juce::File& file);

    /** A new track was loaded: the file chosen for the last one is forgotten, so that Export never
        replaces that track's export with another track. Format, rate and depth are kept. */
    void forgetChosenFile();

    /** True, and the settings marked ready, once a file, format, rate and bit depth are all chosen. */
    bool updateExportButton();

    /** The values the boxes stand for; 0 for anything outside their items. */
    static double sampleRateForId (int itemId) noexcept;
    static int bitDepthForId (int itemId) noexcept;

    const juce::StringArray formatItems { "Wav" };
    const juce::StringArray sampleRateItems { "44100", "48000", "88200", "96000" };
    const juce::StringArray bitDepthItems { "16", "24", "32" };
    const int numRows = 6;
    int rowHeight = 30;
    const int pathButtonWidth = 100;
    std::vector<juce::Rectangle<int>> rowAreas;

    juce::TextButton filePathButton { "File Path" };
    juce::TextEditor filePathEditor;
    juce::ComboBox formatBox, sampleRateBox, bitDepthBox;
    juce::TextButton bypassFxButton { "Bypass FX" };
    juce::TextButton exportButton { "Export" };
    juce::TextButton cancelButton { "Cancel" };
    std::unique_ptr<juce::FileChooser> fileChooser;

private:
    void visibilityChanged() override;
    void enableExportWhenReady();

    AudioFileWriter& writer;
    ExportSettings* settings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioFileExportComponent)
};
} // namespace Quorvin
