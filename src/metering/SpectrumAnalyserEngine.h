#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>

namespace Quorvin
{
/** The signal side of the spectrum display: a FIFO the audio thread fills with the mono mix,
    and a message-thread analysis that turns each full 2048-sample stretch into 512 display
    points on a log axis from 20 Hz to 20 kHz, -70 to 0 dB, falling by a set speed between
    stretches.

    Threads: `pushBuffer` is the audio thread's only entry and owns `monoBuffer`, `fifo` and
    `fifoIndex`. `fftData` changes hands through `nextBlockReady` alone: the audio thread writes it
    only while the flag is clear and then sets it (release); the message thread reads it only while
    the flag is set (acquire) and clears it when done. Everything else is message thread only.
    `prepare` and `reset` are called while no block is being pushed. */
class SpectrumAnalyzerEngine final
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numPoints = 512;
    static constexpr float floorDb = -70.0f;
    static constexpr float rangeDb = 70.0f;
    static constexpr float silenceDb = -100.0f;

    /** Pixels a point falls per tick for the equaliser's "Slow", "Med" and "Fast" (ids 1 to 3). */
    static constexpr int slowFallSpeed = 2;
    static constexpr int mediumFallSpeed = 5;
    static constexpr int fastFallSpeed = 10;

    SpectrumAnalyzerEngine();

    /** Message thread, no push running: sizes the mono mix for the block size, takes the rate, then resets. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** No push running: empties the FIFO and the pending stretch, and puts every point on the floor. */
    void reset() noexcept;

    /** Audio thread: adds the block's mean of channels to the FIFO. Allocates nothing, never waits. */
    void pushBuffer (const juce::AudioSourceChannelInfo& block) noexcept;

    /** Message thread: the drawing area; every point goes back to the bottom edge and is drawn again. */
    void setSize (int newWidth, int newHeight) noexcept;

    /** Message thread, once per tick: analyses the waiting stretch if there is one, moves every point,
        and writes the closed outline into `outline`. Returns true when a new stretch was analysed. */
    bool updateSpectrum (juce::Path& outline);

    /** Message thread. */
    void setFallSpeed (int pixelsPerTick) noexcept { fallSpeed = pixelsPerTick; }
    int getFallSpeed() const noexcept { return fallSpeed; }

    /** The fall speed of an equaliser speed id (1 "Slow", 2 "Med", 3 "Fast"); any other id keeps `current`. */
    static int fallSpeedForSpeedId (int speedId, int current) noexcept;

    // Message thread: the display state, for drawing and checking.
    float getPointLevelDb (int point) const noexcept { return pointLevelsDb[(size_t) point]; }
    int getPointY (int point) const noexcept { return pointY[(size_t) point]; }
    bool isPointDrawn (int point) const noexcept { return pointDrawn[(size_t) point]; }
    /** The FFT bin a point reads up to at the prepared rate. */
    int getPointBin (int point) const noexcept { return pointBins[(size_t) point]; }
    /** The frequency a point stands for (20 Hz for the first). */
    static double pointFrequency (int point) noexcept;
    double getSampleRate() const noexcept { return sampleRate; }
    int getWidth() const noexcept { return width; }
    int getHeight() const noexcept { return height; }

private:
    void handOverFifo() noexcept;
    void analyse() noexcept;
    void computePointBins() noexcept;
    int targetY (float levelDb) const noexcept;

    juce::AudioBuffer<float> monoBuffer { 1, fftSize }; // audio thread
    int width = 0, height = 0;
    float pixelsPerDb = 0.0f;

    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, true };

    std::array<float, fftSize> fifo {};          // audio thread
    std::array<float, fftSize * 2> fftData {};   // owned by whichever side `nextBlockReady` names
    int fifoIndex = 0;                           // audio thread
    std::atomic<bool> nextBlockReady { false };

    std::array<float, numPoints> pointLevelsDb {};
    std::array<int, numPoints> pointY {};
    // A point whose bin repeats its left neighbour's adds nothing and is left out of the outline.
    std::array<bool, numPoints> pointDrawn {};
    std::array<int, numPoints> pointBins {};

    double sampleRate = 44100.0;
    int fallSpeed = mediumFallSpeed;
};
} // namespace Quorvin
