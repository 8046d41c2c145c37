/*
 * Builds playlist rows from files and turns their fields into column text. A row starts from
 * fromListing(), which opens nothing, or from readFromFile(), which asks a format reader for the
 * details; takeDetailsFrom() merges the second kind into the first and clears `detailsPending`.
 * getColumnText() consults that flag, so details still waiting to be read appear blank instead of
 * as zeros.
 */
#include "deck/TrackInfo.h"

#include "app/ProductConstants.h"
#include "deck/DeckFileIntake.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace Quorvin
{
namespace Analyse
{
juce::String getColumnName (int columnId)
{
    // The order must follow the AnalysisColumn ids, which start at 1: id 2 (fileName) picks
    // names[1], "File name". A column added to the enum needs its name at the same place here.
    static const char* const names[] = { "Playlist Position", "File name", "FilePath", "Format", "File Size",
                                         "Duration", "Channels", "Sample Rate", "Bits", "LUFS", "TPMax",
                                         "RMS Stereo", "RMS Left", "RMS Right", "Peak Left", "Peak Right", "Time" };

    if (columnId >= AnalysisColumn::playlistPosition && columnId <= AnalysisColumn::time)
        return names[columnId - 1];

    return "???";
}
} // namespace Analyse

namespace
{
// A crafted header may claim any count; the row keeps what fits its 32-bit fields.
juce::int32 clampToInt32 (juce::int64 value) noexcept
{
    // Negative values become 0, and 3,000,000,000 becomes 2,147,483,647.
    return (juce::int32) juce::jlimit<juce::int64> (0, std::numeric_limits<juce::int32>::max(), value);
}

juce::String twoDigits (juce::int64 value)
{
    // Pads but does not cut: 5 gives "05", while 123 hours stay "123".
    return juce::String (value).paddedLeft ('0', 2);
}

juce::String decibelText (double value)
{
    return formatFixed (value, 2) + " dB";
}

juce::String generalNotation (double value)
{
    // %g drops trailing zeros and keeps six significant digits: 44100.0 gives "44100", and 22050.5
    // keeps its fraction.
    char text[64];
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}
} // namespace

namespace
{
void setListedFields (TrackInfo& row, const juce::File& file)
{
    row.file = file;
    row.fullPath = file.getFullPathName();
    const auto fileName = file.getFileName();
    // Cuts at the last dot, so "mix.v2.wav" is shown as "mix.v2".
    row.name = fileName.containsChar ('.') ? fileName.upToLastOccurrenceOf (".", false, false) : fileName;
    // Upper case without the dot, so ".mp3" and ".MP3" both match the "MP3" tests below.
    row.format = file.getFileExtension().trimCharactersAtStart (".").toUpperCase();
}
} // namespace

TrackInfo TrackInfo::fromListing (const juce::File& file)
{
    TrackInfo row;
    setListedFields (row, file);
    row.detailsPending = true;
    return row;
}

void TrackInfo::takeDetailsFrom (const TrackInfo& read)
{
    // File, path, name and format are not copied, as the listing has already set them in this row.
    readable = read.readable;
    sampleRate = read.sampleRate;
    bitsPerSample = read.bitsPerSample;
    sizeMB = read.sizeMB;
    durationText = read.durationText;

    // Batch analysis writes the channel count it measured; a row it reached first keeps that.
    if (! analysed)
        numChannels = read.numChannels;

    // Cleared after a failed read too; such a row has `readable` false and is no longer pending.
    detailsPending = false;
}

// The fraction of the rate is dropped before dividing. For example, 9,922,500 samples at 44100 Hz
// are 225 seconds, shown as "00:03:45". The rate test is written negated because any comparison
// with NaN is false, so NaN ends up in the "--:--:--" branch.
juce::String TrackInfo::formatDurationText (juce::int64 lengthInSamples, double sampleRate)
{
    // Whole samples per second; a rate below 1 Hz (or not a number) has no duration to show.
    if (! (sampleRate >= 1.0) || ! std::isfinite (sampleRate) || lengthInSamples < 0)
        return "--:--:--";

    // A rate past the int64 range cannot be truncated into it; there any length lasts under two seconds.
    const juce::int64 seconds = sampleRate >= 0x1p62 ? (juce::int64) ((double) lengthInSamples / sampleRate)
                                                     : lengthInSamples / (juce::int64) sampleRate;

    return twoDigits (seconds / 3600) + ":" + twoDigits ((seconds % 3600) / 60) + ":" + twoDigits (seconds % 60);
}

TrackInfo TrackInfo::readFromFile (const juce::File& file, juce::AudioFormatManager& formatManager)
{
    TrackInfo row;

    // An empty path gives a default row, with not even `file` set.
    if (file.getFullPathName().isEmpty())
        return row;

    // Set before the checks that can fail, so an unreadable row still tells which file it was made
    // for; its path, name and format texts stay empty.
    row.file = file;

    // Opening a FIFO or a device would wait for a writer; such things are never audio files here.
    if (! DeckFileIntake::isRegularFile (file))
        return row;

    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));

    if (reader == nullptr)
        return row;

    setListedFields (row, file);

    // An infinite or NaN rate is stored as 0, while formatDurationText() below gets the raw rate
    // and does its own check.
    row.sampleRate = std::isfinite (reader->sampleRate) ? reader->sampleRate : 0.0;
    // Widened to 64 bits first, so a huge unsigned count is clamped instead of turning negative.
    row.bitsPerSample = clampToInt32 ((juce::int64) reader->bitsPerSample);
    row.numChannels = clampToInt32 ((juce::int64) reader->numChannels);

    // Decided by the file extension, not by the reader that opened the file; getColumnText()
    // leaves the bits column empty for the same format.
    if (row.format == "MP3")
        row.bitsPerSample = 0;

    // Decimal megabytes: 5,250,000 bytes give 5.25.
    row.sizeMB = (double) file.getSize() / 1000000.0;
    row.durationText = formatDurationText (reader->lengthInSamples, reader->sampleRate);
    row.readable = true;
    return row;
}

juce::String TrackInfo::getColumnText (int columnId) const
{
    // Handles just the columns that come from opening the file. Position, name, path, format and
    // the analysis results go on to the second switch even while the row is pending.
    if (detailsPending)
    {
        switch (columnId)
        {
            case AnalysisColumn::fileSize:
            case AnalysisColumn::duration:
            case AnalysisColumn::sampleRate:
            case AnalysisColumn::bits:
                return {};
            case AnalysisColumn::channels:
                // Batch analysis may have measured the channel count before the background read
                // arrives; that count can be shown already.
                if (! analysed)
                    return {};
                break;
            default:
                break;
        }
    }

    switch (columnId)
    {
        case AnalysisColumn::playlistPosition: return juce::String (playlistPosition);
        case AnalysisColumn::fileName:         return name;
        case AnalysisColumn::filePath:         return fullPath;
        case AnalysisColumn::format:           return format;
        case AnalysisColumn::fileSize:         return formatFixed (sizeMB, 2) + " MB";
        case AnalysisColumn::duration:         return durationText;
        case AnalysisColumn::channels:         return juce::String (numChannels);
        case AnalysisColumn::sampleRate:       return generalNotation (sampleRate);
        case AnalysisColumn::bits:             return format == "MP3" ? juce::String() : juce::String (bitsPerSample);
        case AnalysisColumn::lufs:             return decibelText ((double) lufs);
        case AnalysisColumn::truePeakMax:      return decibelText ((double) truePeakMax);
        case AnalysisColumn::rmsStereo:        return decibelText (rmsStereo);
        case AnalysisColumn::rmsLeft:          return decibelText (rmsLeft);
        case AnalysisColumn::rmsRight:         return decibelText (rmsRight);
        case AnalysisColumn::peakLeft:         return decibelText (peakLeft);
        case AnalysisColumn::peakRight:        return decibelText (peakRight);
        case AnalysisColumn::time:             return analysisTime;
        default:                               return {};
    }
}
} // namespace Quorvin
