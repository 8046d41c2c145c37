#pragma once

#include "app/AppSettings.h"
#include "app/TimerRelay.h"
#include "deck/WaveformMarkers.h"
#include "deck/WaveformDetailReader.h"
#include "deck/WaveformPages.h"
#include "deck/WaveformThumbnailLoader.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>

namespace Quorvin
{
/** One deck's scrolling waveform and the owner of its time model: the view, the replay and loop
    markers and the Replay, Loop, Follow, Auto-Play and Play-Next toggles. Message thread, except
    the atomics marked for the audio thread. */
class WaveformComponent final : public juce::Component,
                                public juce::ActionBroadcaster,
                                public juce::ChangeListener,
                                public TimerRelayListener,
                                public juce::ScrollBar::Listener,
                                public WaveformTabDraggerListener
{
public:
    WaveformComponent (juce::AudioFormatManager& formatManager, juce::AudioTransportSource& transport,
                       WaveformBackground& background);
    ~WaveformComponent() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void modifierKeysChanged (const juce::ModifierKeys&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    void timerRelayCallback() override;
    void tabDragged (WaveformMarkerTab* tab, int x) override;

    /** Shows a track; a file the thumbnail refuses leaves the view as it was. */
    void loadFile (const juce::String& path);
    /** Back to the empty state: no track, markers at 0, Follow, Replay and Loop off. */
    void clear();
    /** Enables or disables Follow, Replay, Loop, "-" and "+" together. */
    void setButtonsEnabled (bool enabled);

    /** anchor 0 play position (zoom in) or view centre (zoom out), 1 replay, 2 loop start, 3 loop end;
        a mouse x of 0 means no mouse position. */
    void zoomIn (int anchor, double mouseX);
    void zoomOut (int anchor, double mouseX);
    /** 0 left, 1 right, by a tenth of the view. */
    void scroll (int direction);

    void skipForward();
    void skipBack();
    void jumpForward();
    void jumpBack();
    /** After a seek while stopped: follows the view with Follow on, else moves the playhead. */
    void refreshAfterSeek();

    void moveReplayLeft();
    void moveReplayRight();
    void moveLoopStartLeft();
    void moveLoopStartRight();
    void moveLoopEndLeft();
    void moveLoopEndRight();

    void setReplayAtPlayhead();
    void setLoopStartAtPlayhead();
    void setLoopEndAtPlayhead();
    void setLoopStartToTrackStart();
    void setLoopEndToTrackEnd();

    void placePlayhead();
    void placeOverviewPlayhead();
    void placeReplayMarker();
    void placeLoopMarkers();
    void placeMarkers();
    void updatePages();
    void renderOverview();

    /** Sets the transport's next read position; nothing without a sample rate. */
    void setTransportPosition (double seconds);

    void getSettings (AppSettings& settings) const;
    void setSettings (AppSettings settings);

    /** Waveform area, button row, bottom strip and tab strip, each widened by the line width. */
    WaveformBackground::Areas getBackgroundAreas() const;

    /** The mouse handlers' work, with the modifier set already stripped of mouse buttons. */
    void handleMouseDown (juce::Point<float> position, juce::ModifierKeys modifiers);
    void handleMouseMove (juce::Point<float> position, juce::ModifierKeys modifiers);
    void handleWheel (juce::Point<float> position, float deltaX, float deltaY);

    //==============================================================================
    std::function<void()> onOpenButtonClicked;
    /** Called after every seek this view makes (clicks, skips, jumps, markers). */
    std::function<void()> onPositionJump;

    // Written by the audio render every block and by a seeking click on the message thread.
    std::atomic<double> playPosition { 0.0 };
    double lastDrawnPosition = 0.0;

    // Set on the message thread; the audio render reads the flag and the loop times once per block.
    std::atomic<bool> loopEnabled { false };
    std::atomic<double> replayMarker { 0.0 };
    std::atomic<double> loopStart { 0.0 };
    std::atomic<double> loopEnd { 0.0 };
    std::atomic<juce::uint32> loopVersion { 0 };   // odd while the message thread changes the loop
    double loopLength = 0.0;

    /** The loop as the audio render uses it: each shared value read once, start and end from
        the same update (a pair caught mid-update leaves the loop off for that block). Any
        thread; never waits. */
    struct LoopState
    {
        bool enabled;
        double start, end;
    };
    LoopState readLoop() const noexcept
    {
        const auto enabled = loopEnabled.load();

        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const auto before = loopVersion.load();
            const auto start = loopStart.load();
            const auto end = loopEnd.load();

            if ((before & 1u) == 0 && before == loopVersion.load())
                return { enabled, start, end };
        }

        return { false, loopStart.load(), loopEnd.load() };
    }

    double trackLength = 0.0;
    bool fileLoaded = false;
    double viewStart = 0.0, viewEnd = 0.0, viewLength = 0.0;
    double stepDivisions = 300.0;

    juce::TextButton replayButton { "Replay" }, loopButton { "Loop" }, followButton { "Follow" },
                     autoPlayButton { "Auto-Play" }, zoomOutButton { "-" }, zoomInButton { "+" },
                     openButton { "Open" }, ejectButton { "Eject" }, playNextButton { "Play-Next" };

    //==============================================================================
    // Read access for the deck and for checks of the drawing.
    int getDrawingWidth() const noexcept { return drawingWidth; }
    int getDrawingHeight() const noexcept { return drawingHeight; }
    juce::Rectangle<int> getDrawingArea() const noexcept { return drawingArea; }
    juce::Rectangle<int> getWaveformArea() const noexcept { return waveformArea; }
    juce::Rectangle<int> getMouseArea() const noexcept { return mouseArea; }
    juce::Rectangle<int> getTabStrip() const noexcept { return tabStrip; }
    const WaveformPage& getCurrentPage() const noexcept { return pages[(size_t) currentPage]; }
    const WaveformPage& getNextPage() const noexcept { return pages[(size_t) otherPage]; }
    int getPageRenderCount() const noexcept { return pageRenders; }
    float getPlayheadX() const noexcept { return playheadX; }
    float getReplayX() const noexcept { return replayX; }
    float getLoopStartX() const noexcept { return loopStartX; }
    float getLoopEndX() const noexcept { return loopEndX; }
    bool isThumbnailLoading() const noexcept { return thumbnailLoading; }
    /** True while a close page is drawn from the thumbnail until its samples arrive. */
    bool isWaitingForSamples() const noexcept { return pages[0].awaitingSamples || pages[1].awaitingSamples; }
    /** True while samples asked for (shown or read ahead) are still being read. */
    bool isReadingSamples() const noexcept { return detailReader.isWaiting(); }
    bool isThumbnailFullyLoaded() const { return thumbnail.isFullyLoaded(); }
    WaveformMarkerTab& getReplayTab() noexcept { return replayTab; }
    WaveformMarkerTab& getLoopStartTab() noexcept { return loopStartTab; }
    WaveformMarkerTab& getLoopEndTab() noexcept { return loopEndTab; }
    juce::DrawableRectangle& getPlayheadLine() noexcept { return playheadLine; }
    juce::DrawableRectangle& getFollowCentreLine() noexcept { return followCentreLine; }
    juce::DrawableRectangle& getReplayLine() noexcept { return replayLine; }
    juce::DrawableRectangle& getLoopStartLine() noexcept { return loopStartLine; }
    juce::DrawableRectangle& getLoopEndLine() noexcept { return loopEndLine; }
    juce::DrawableRectangle& getLoopRegion() noexcept { return loopRegion; }
    juce::ScrollBar& getScrollBar() noexcept { return scrollBar; }
    TimelineHeader& getRuler() noexcept { return ruler; }

    /** Source samples per thumbnail sample; closer views are drawn from the file's samples. */
    static constexpr int samplesPerThumbnailSample = 128;

    static constexpr int loopStartKeyMask = juce::ModifierKeys::ctrlModifier;
    static constexpr int loopEndKeyMask = juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier;
    static constexpr int replayKeyMask = juce::ModifierKeys::altModifier;

private:
    double transportLengthSeconds() const;
    void followClicked();
    void loopClicked();
    void storeView (double start, double end);
    void applyViewChange();
    void switchFollowOff();
    void setLoop (double start, double end);
    void renderPage (WaveformPage& page, double start, double end);
    bool drawFromSamples (WaveformPage& page, juce::Graphics& g, juce::Rectangle<int> area, double start, double end);
    // True when a view of that many seconds across that many pixels is finer than the thumbnail.
    bool isCloserThanThumbnail (double viewSeconds, int width) const;
    juce::Range<juce::int64> sampleRangeOf (const WaveformPage& page) const;
    void requestPageSamples();
    void pageSamplesArrived();
    juce::Image createPageImage() const;
    void paintWaveform (juce::Graphics&);
    void moveLine (juce::DrawableRectangle& line, float x);
    void setLineBounds (juce::DrawableRectangle& line, juce::Rectangle<float> bounds);
    void setTabBoundsFromStrip();
    void seekTo (double target);
    const juce::MouseCursor* cursorFor (juce::ModifierKeys modifiers) const;

    WaveformBackground* background;
    juce::Image::PixelFormat pagePixelFormat = juce::Image::RGB;
    juce::Image::PixelFormat overviewPixelFormat = juce::Image::ARGB;
    juce::AudioTransportSource* transport;
    juce::AudioFormatManager& formatManagerRef;
    TimelineHeader ruler { &viewStart, &viewEnd, &viewLength };
    juce::AudioThumbnailCache thumbnailCache { 20 };
    juce::AudioThumbnail thumbnail;
    WaveformThumbnailLoader thumbnailLoader { thumbnail, thumbnailCache };
    WaveformDetailReader detailReader;   // pages closer than the thumbnail's resolution

    int drawingWidth = 0, drawingHeight = 0;
    float mainVerticalZoom = 0.95f;
    float overviewVerticalZoom = 0.75f;
    std::array<WaveformPage, 2> pages;
    int currentPage = 0, otherPage = 1;
    float pageOffset = 0.0f, currentPartWidth = 0.0f, nextPartWidth = 0.0f;
    bool pagesNeedRebuild = true;
    bool thumbnailLoading = false;
    int pageRenders = 0;

    float playheadX = 0.0f, overviewPlayheadX = 0.0f, replayX = 0.0f, loopStartX = 0.0f, loopEndX = 0.0f;
    float lineTop = 0.0f, lineWidth = 2.0f, lineHeight = 0.0f;
    juce::DrawableRectangle playheadLine, followCentreLine, overviewPlayheadLine, replayLine,
                            loopStartLine, loopEndLine, loopRegion;
    juce::ScrollBar scrollBar { false };
    juce::ImageComponent overview;
    juce::Rectangle<int> buttonRow, tabStrip, bottomStrip, waveformArea, mouseArea, drawingArea, scrollStrip;
    bool mouseOverWaveform = false;
    WaveformMarkerTab replayTab { 1 }, loopStartTab { 2 }, loopEndTab { 3 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformComponent)
};
} // namespace Quorvin
