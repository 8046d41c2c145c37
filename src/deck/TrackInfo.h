#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace Quorvin
{
/** The column ids shared by the playlist table and the analysis panel. */
struct AnalysisColumn
{
    enum : int
    {
        playlistPosition = 1,
        fileName,
        filePath,
        format,
        fileSize,
        duration,
        channels,
        sampleRate,
        bits,
        lufs,
        truePeakMax,
        rmsStereo,
        rmsLeft,
        rmsRight,
        peakLeft,
        peakRight,
        time
    };
};

namespace Analyse
{
/** The name of a column id; "???" for an id that names no column. */
juce::String getColumnName (int columnId);
} // namespace Analyse

/** One playlist row: the file, the details read from it once, and the batch analysis results.
    A plain value: copied, moved and stored by value. */
struct TrackInfo
{
    /** Reads a file's details. Never fails: a file no reader can open gives `readable` false.
        Only regular files are opened, so a FIFO or device never blocks the caller. */
    static TrackInfo readFromFile (const juce::File& file, juce::AudioFormatManager& formatManager);

    /** A row as a file listing gives it, before anything is read: file, path, name and format, with
        `detailsPending` set. The playlist shows it at once and has the details read in the background. */
    static TrackInfo fromListing (const juce::File& file);

    /** Takes the details a reader found (`readFromFile`) into this row, keeping what the playlist and
        batch analysis wrote: the current mark, the position and the results (with their channel count). */
    void takeDetailsFrom (const TrackInfo& read);

    /** The text of one column (the empty text for an unknown id, and for the details not yet read). */
    juce::String getColumnText (int columnId) const;

    /** Length as hours:minutes:seconds, whole seconds dropped toward zero. Safe for any header:
        64-bit throughout, and a rate below 1 Hz or a negative length gives "--:--:--". */
    static juce::String formatDurationText (juce::int64 lengthInSamples, double sampleRate);

    bool readable = false;
    bool isCurrent = false;
    bool analysed = false;
    juce::File file;
    juce::int32 playlistPosition = 0;
    juce::String fullPath;
    juce::String name;
    juce::String format;
    double sampleRate = 0.0;
    juce::int32 bitsPerSample = 0;
    double sizeMB = 0.0;
    juce::String durationText;
    juce::int32 numChannels = 0;
    juce::String analysisTime;
    float lufs = 0.0f;
    float truePeakMax = 0.0f;
    double rmsStereo = 0.0;
    double rmsLeft = 0.0;
    double rmsRight = 0.0;
    double peakLeft = 0.0;
    double peakRight = 0.0;

    bool detailsPending = false;   // made from the listing; the background reader has not filled it yet
    juce::uint64 rowId = 0;        // given by the playlist: names the row to its background reader
};
} // namespace Quorvin
