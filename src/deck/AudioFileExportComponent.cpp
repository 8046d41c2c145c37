/*
 * Turns what the user picks in the export pop-up into the writer's settings. Each change of a box,
 * and each file chosen, is stored at once and followed by a check that file, format, rate and
 * depth are all set; when they are, `ready` becomes true and the Export button is enabled. Nothing
 * is handed over at the click, because the settings live inside the writer, which listens to that
 * button itself. Closing the pop-up leaves the choices in place, and showing it again repeats the
 * check.
 */
#include "deck/AudioFileExportComponent.h"

#include "app/Palette.h"

namespace Quorvin
{
namespace
{
constexpr int rowGap = 10;
constexpr int rowInset = 20;
constexpr int toggleWidth = 100;
constexpr int actionButtonWidth = 150;
constexpr int actionButtonGap = 5;
} // namespace

// `settings` points into the writer and the destructor still calls on it, so the writer must
// outlive this component.
AudioFileExportComponent::AudioFileExportComponent (AudioFileWriter& writerToUse, PopupDisplayComponent*& currentPopupPointer)
    : PopupDisplayComponent (600, 350, currentPopupPointer), writer (writerToUse), settings (&writerToUse.settings)
{
    title = "Export Audio";

    filePathEditor.setReadOnly (true);
    filePathEditor.setJustification (juce::Justification::centredLeft);

    // Item ids count from 1 because a ComboBox reports 0 when nothing is selected; the id lookups
    // below subtract that 1.
    formatBox.addItemList (formatItems, 1);
    formatBox.setTextWhenNothingSelected ("Format");
    sampleRateBox.addItemList (sampleRateItems, 1);
    sampleRateBox.setTextWhenNothingSelected ("Sample Rate");
    bitDepthBox.addItemList (bitDepthItems, 1);
    bitDepthBox.setTextWhenNothingSelected ("Bit Depth");

    bypassFxButton.setClickingTogglesState (true);
    bypassFxButton.setColour (juce::TextButton::buttonOnColourId, Palette::effectToggleOffColour);
    exportButton.setEnabled (false);

    for (juce::Component* c : { (juce::Component*) &filePathButton, (juce::Component*) &filePathEditor,
                                (juce::Component*) &formatBox, (juce::Component*) &sampleRateBox,
                                (juce::Component*) &bitDepthBox, (juce::Component*) &bypassFxButton,
                                (juce::Component*) &exportButton, (juce::Component*) &cancelButton })
        addAndMakeVisible (c);

    filePathButton.onClick = [this] { openFileChooser(); };

    formatBox.onChange = [this]
    {
        settings->formatId = formatBox.getSelectedId() == 1 ? 1 : 0;
        enableExportWhenReady();
    };
    sampleRateBox.onChange = [this]
    {
        settings->sampleRate = sampleRateForId (sampleRateBox.getSelectedId());
        enableExportWhenReady();
    };
    bitDepthBox.onChange = [this]
    {
        settings->bitsPerSample = bitDepthForId (bitDepthBox.getSelectedId());
        enableExportWhenReady();
    };

    // Bypass has no unset state, so it takes no part in the readiness check.
    bypassFxButton.onClick = [this] { settings->bypassFx = bypassFxButton.getToggleState(); };

    cancelButton.onClick = [this]
    {
        settings->ready = false;
        show (false);
    };

    // The writer hears the click first and runs the whole export; the pop-up closes after it.
    exportButton.addListener (&writer);
    exportButton.onClick = [this] { show (false); };
}

AudioFileExportComponent::~AudioFileExportComponent()
{
    exportButton.removeListener (&writer);
}

double AudioFileExportComponent::sampleRateForId (int itemId) noexcept
{
    // Must keep the order of `sampleRateItems`: id 3, shown as "88200", reads rates[2]. An id of 0
    // gives 0.0, which the readiness check takes as not chosen.
    constexpr double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0 };
    return itemId >= 1 && itemId <= (int) std::size (rates) ? rates[itemId - 1] : 0.0;
}

int AudioFileExportComponent::bitDepthForId (int itemId) noexcept
{
    constexpr int depths[] = { 16, 24, 32 };
    return itemId >= 1 && itemId <= (int) std::size (depths) ? depths[itemId - 1] : 0;
}

void AudioFileExportComponent::openFileChooser()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // Held in a member because launchAsync returns at once and the chooser has to live until the
    // dialog closes.
    fileChooser = std::make_unique<juce::FileChooser> ("Choose a file name and location", home, "*.wav");

    const int dialogFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                      | juce::FileBrowserComponent::warnAboutOverwriting;

    // Turns null if the pop-up is deleted while the dialog is open, so the callback never touches
    // a dead object.
    juce::Component::SafePointer<AudioFileExportComponent> safeThis (this);
    fileChooser->launchAsync (dialogFlags, [safeThis] (const juce::FileChooser& chooser)
    {
        if (safeThis != nullptr)
            safeThis->fileChosen (chooser.getResult());
    });
}

void AudioFileExportComponent::fileChosen (const juce::File& file)
{
    // A dismissed dialog returns an empty file; the earlier choice then stays.
    if (file.getFullPathName().isEmpty())
        return;

    settings->file = file;
    filePathEditor.setText (file.getFullPathName(), false);
    enableExportWhenReady();
}

void AudioFileExportComponent::forgetChosenFile()
{
    settings->file = juce::File();
    settings->ready = false;
    filePathEditor.clear();
    // Disabled here by hand, since enableExportWhenReady only ever enables.
    exportButton.setEnabled (false);
}

bool AudioFileExportComponent::updateExportButton()
{
    // Comparing a double with 0.0 exactly is sound here: the value comes from a table or is the
    // literal 0.0, never from arithmetic.
    if (settings->bitsPerSample != 0 && settings->sampleRate != 0.0 && settings->formatId != 0
        && settings->file.getFullPathName().isNotEmpty())
    {
        settings->ready = true;
        return true;
    }

    return false;
}

void AudioFileExportComponent::enableExportWhenReady()
{
    if (updateExportButton())
        exportButton.setEnabled (true);
}

void AudioFileExportComponent::visibilityChanged()
{
    // "Cancel" cleared `ready`; choices kept from an earlier opening make it ready again, so that
    // the enabled Export button never does nothing.
    if (isVisible())
        enableExportWhenReady();
}

void AudioFileExportComponent::resized()
{
    PopupDisplayComponent::resized();

    rowHeight = 30;
    auto area = contentArea;
    rowAreas.clear();

    for (int i = 0; i < numRows; ++i)
    {
        // Capping at the height left gives rows that no longer fit a height of 0, yet all six
        // entries exist for the fixed indices below. In full they need 6 * 30 + 5 * 10 = 230
        // pixels.
        rowAreas.push_back (area.removeFromTop (juce::jmin (rowHeight, area.getHeight())));
        area.removeFromTop (juce::jmin (rowGap, area.getHeight()));
    }

    const int w = contentArea.getWidth();
    const auto centredIn = [this] (juce::Rectangle<int> row, int width)
    {
        // A row squeezed to 10 pixels gives an offset of (10 - 30) / 2 = -10: the control keeps
        // its height and overlaps its neighbours evenly.
        return juce::Rectangle<int> (row.getX() + (row.getWidth() - width) / 2, row.getY() + (row.getHeight() - rowHeight) / 2,
                                     width, rowHeight);
    };

    auto pathRow = rowAreas[0].reduced (rowInset, 0);
    filePathButton.setBounds (pathRow.removeFromLeft (juce::jmin (pathButtonWidth, pathRow.getWidth())));
    filePathEditor.setBounds (pathRow);
    filePathEditor.applyFontToAllText (juce::Font ((float) rowHeight / 2.0f));

    // Half the width, rounded up: 601 gives 301.
    formatBox.setBounds (centredIn (rowAreas[1], w - w / 2));
    sampleRateBox.setBounds (centredIn (rowAreas[2], w - w / 2));
    bitDepthBox.setBounds (centredIn (rowAreas[3], w - w / 2));
    bypassFxButton.setBounds (centredIn (rowAreas[4], toggleWidth));

    const auto& actionRow = rowAreas[5];
    // Both buttons are placed outwards from this centre line. With the row at x = 0 and w = 600 it
    // is 300, so Export spans 145 to 295 and Cancel 305 to 455.
    const int c = actionRow.getX() + juce::jmin (actionRow.getWidth(), w / 2);
    const int y = actionRow.getY() + (actionRow.getHeight() - rowHeight) / 2;
    exportButton.setBounds (c - actionButtonWidth - actionButtonGap, y, actionButtonWidth, rowHeight);
    cancelButton.setBounds (c + actionButtonGap, y, actionButtonWidth, rowHeight);
}
} // namespace Quorvin
