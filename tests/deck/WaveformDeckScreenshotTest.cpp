/*
 * Renders a deck's waveform view off a loaded 20 s sweep and checks pixels, first at rest with
 * loop and replay markers, then while audio runs through a null device. On the audio side, each
 * block advances the transport and stores its position in atomics on the view and the time
 * display. The message side reads them when the test calls tick(), so playback must have published
 * a position before a tick can show movement.
 */
#include "deck/TimeDisplay.h"
#include "deck/WaveformTestFixture.h"

#include <gtest/gtest.h>

using namespace Quorvin;

namespace
{
/** The audio road a deck gives its waveform: loop wrap, transport, position published. */
struct DeckRender final : juce::AudioSource
{
    DeckRender (juce::AudioTransportSource& t, WaveformComponent& w, TimerComponent& d) : transport (t), waveform (w), display (d) {}

    void prepareToPlay (int block, double rate) override { transport.prepareToPlay (block, rate); }
    void releaseResources() override { transport.releaseResources(); }

    // The loop wrap is tested once, before the block is pulled, so playback can run past the loop
    // end by up to one block: 512 samples at 44100 Hz is about 12 ms. The position is read after
    // the pull, and the same value goes to both components.
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        const auto loop = waveform.readLoop();
        if (loop.enabled && transport.getCurrentPosition() >= loop.end)
            transport.setPosition (loop.start);

        transport.getNextAudioBlock (info);
        const auto p = transport.getCurrentPosition();
        waveform.playPosition.store (p);
        display.position.store (p);
    }

    juce::AudioTransportSource& transport;
    WaveformComponent& waveform;
    TimerComponent& display;
};

/** A deck reduced to what the waveform needs: background, view and time display on screen. */
struct ScreenDeck final : juce::Component
{
    explicit ScreenDeck (QuorvinTest::WaveformFixture& f) : fixture (f)
    {
        addAndMakeVisible (f.background);
        addAndMakeVisible (f.view());
        addAndMakeVisible (display);
        setSize (1002, 360);
    }

    // The background and view belong to the fixture, so they are detached here, not deleted. The
    // fixture must outlive the deck.
    ~ScreenDeck() override { removeAllChildren(); }

    void resized() override
    {
        // The view is sized first because the background copies its bounds and then asks it for
        // its areas.
        fixture.view().setBounds (0, 0, 1002, 300);
        fixture.background.setBounds (fixture.view().getBounds());
        fixture.background.setAreas (fixture.view().getBackgroundAreas());
        display.setBounds (0, 300, 300, 60);
    }

    void tick()
    {
        fixture.view().timerRelayCallback();
        display.timerRelayCallback();
    }

    QuorvinTest::WaveformFixture& fixture;
    TimerComponent display;
};

// Exact match on the opaque colour, so any blended or shaded pixel counts as drawn.
bool isBackground (juce::Colour c) { return c.getARGB() == 0xff282a28u; }
} // namespace

TEST (WaveformDeckScreenshot, ALoadedSweepIsDrawnWithMovingPlayheadAndItsMarkers)
{
    QuorvinTest::WaveformFixture f;
    ScreenDeck deck (f);
    deck.addToDesktop (0);
    deck.setVisible (true);
    ASSERT_TRUE (f.load (20.0));
    auto& w = f.view();

    w.loopButton.setToggleState (true, juce::sendNotificationSync);
    w.loopStart.store (4.0);
    w.loopEnd.store (12.0);
    w.replayButton.setToggleState (true, juce::sendNotificationSync);
    w.replayMarker.store (2.0);
    // Called after the loop and replay values are stored, so the markers are placed from the new
    // times.
    w.placeMarkers();

    auto shot = QuorvinTest::renderComponent (deck);
    QuorvinTest::writePng (shot, "waveform-deck-loaded");

    // The sweep fills the drawing area with waveform pixels across its whole width.
    const auto area = w.getDrawingArea();
    auto drawn = 0, columnsWithWaveform = 0;
    for (int x = area.getX(); x < area.getRight(); ++x)
    {
        auto inColumn = 0;
        for (int y = area.getY() + 2; y < area.getBottom() - 2; ++y)
            inColumn += isBackground (shot.getPixelAt (x, y)) ? 0 : 1;
        drawn += inColumn;
        columnsWithWaveform += inColumn > 10 ? 1 : 0;
    }
    // A column counts with more than 10 drawn pixels. Loop shading may count too, but 8 s at 50 px
    // per second spans only 400 columns, too few to pass alone.
    EXPECT_GT (columnsWithWaveform, area.getWidth() * 9 / 10);
    EXPECT_GT (drawn, area.getWidth() * area.getHeight() / 5);

    // Markers where the state says: 50 px per second, lines 2 px wide from the line top.
    const auto y = area.getY() + 20;
    // Expected x is 50 * seconds + 1, so 2 s gives 101 and 12 s gives 601.
    EXPECT_EQ (shot.getPixelAt (101, y).getARGB(), 0xff9932ccu) << "replay line at 2 s";
    EXPECT_EQ (shot.getPixelAt (201, y).getARGB(), 0xff008b8bu) << "loop start line at 4 s";
    EXPECT_EQ (shot.getPixelAt (601, y).getARGB(), 0xff008b8bu) << "loop end line at 12 s";
    EXPECT_EQ (shot.getPixelAt (203, 56).getARGB(), 0xff008b8bu) << "loop start tab right of its line";
    EXPECT_EQ (shot.getPixelAt (101, 56).getARGB(), 0xff9932ccu) << "replay tab centred on its line";
    // x 400 is about 8 s, inside the loop, and x 800 is about 16 s, outside it.
    EXPECT_NE (shot.getPixelAt (400, area.getY() + 3).getARGB(), shot.getPixelAt (800, area.getY() + 3).getARGB())
        << "the loop region shades [4 s, 12 s]";

    // Playing through the null device: the playhead and the time display move between two ticks.
    juce::AudioDeviceManager devices;
    ASSERT_EQ (QuorvinTest::openNullDevice (devices, 44100.0, 512), juce::String());
    DeckRender render (f.transport, w, deck.display);
    juce::AudioSourcePlayer player;
    player.setSource (&render);
    devices.addAudioCallback (&player);

    f.transport.setPosition (5.0);
    f.transport.start();
    // A position above 5.0 shows that the audio callback has published at least one block since
    // the start.
    ASSERT_TRUE (QuorvinTest::pumpUntil ([&] { return w.playPosition.load() > 5.0; }, 3000));
    deck.tick();
    const auto firstX = w.getPlayheadX();
    QuorvinTest::pumpMessages (250);
    deck.tick();
    const auto secondX = w.getPlayheadX();

    EXPECT_GT (secondX, firstX + 5.0f);   // about 12 px for 0.25 s
    EXPECT_LT (secondX, firstX + 40.0f);
    EXPECT_NE (deck.display.getText(), "00:00.000");

    shot = QuorvinTest::renderComponent (deck);
    QuorvinTest::writePng (shot, "waveform-deck-playing");
    EXPECT_EQ (shot.getPixelAt ((int) std::floor (secondX) + 1, y).getARGB(), 0xff008000u) << "playhead line where it was placed";

    f.transport.stop();
    // The callback is removed before the player lets go of its source, so no block is requested
    // from the render while it is being detached.
    devices.removeAudioCallback (&player);
    player.setSource (nullptr);
    deck.removeFromDesktop();
}
