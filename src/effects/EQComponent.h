#pragma once

#include "app/AppSettings.h"
#include "effects/EQBand.h"
#include "effects/EQGainComponent.h"
#include "effects/EQGraph.h"
#include "metering/SpectrumAnalyser.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

namespace Quorvin
{
/** One parametric equaliser of up to eight bands, its gain stage and its editor.
    Everything runs on the message thread except `processBlock` (audio thread). The band list, the
    bands' filters and the analyser's preparation change only under `bandListLock`, which the audio
    thread merely tries. */
class EQComponent final : public juce::Component,
                          public juce::ActionListener,
                          public juce::Button::Listener,
                          public juce::Slider::Listener
{
public:
    static constexpr int maximumBands = 8;

    explicit EQComponent (juce::TextButton& opener);
    ~EQComponent() override;

    /** Audio thread: the bands (when On), then the gain stage, on exactly the block's stretch.
        Never allocates, locks or waits; `windowShown` says whether the analyser wants the block. */
    void processBlock (const juce::AudioSourceChannelInfo& block, bool windowShown) noexcept;

    /** Message thread: every band's filters made for the given ProcessSpec, their state cleared. */
    void prepare (const juce::dsp::ProcessSpec& newSpec);

    /** Message thread: appends a band (fresh for null) unless eight are present. */
    void addBandButtonClicked (const EQBandValues* values);

    void setSettings (const AppSettings& settings);
    /** Fills the equaliser's fields; the caller provides an empty band list. */
    void getSettings (AppSettings& settings) const;

    void resetEq();
    void previousBandClicked();
    void nextBandClicked();
    void spectrumSpeedChanged();

    void setBandNavigationEnabled (bool enabled);
    bool anyBandOn() const;
    bool isBandOnButton (const juce::Button* button) const;
    bool isEqActive() const;

    int getNumBands() const { return bands.size(); }
    EQBand* getBand (int index) const { return bands[index]; }
    EQBandButton* getHandle (int index) const { return handles[index]; }
    /** The band whose panel is on show, or -1. */
    int getVisibleBandIndex() const;
    void setShowPan (bool shouldShowPan) { gainComponent.setShowPan (shouldShowPan); }

    /** Rebuilds the response curve of the bands that are on, one point per pixel of width, and repaints. */
    void updateResponseCurve();
    /** The y of a gain in dB on the graph: +24 dB at its top edge, -24 dB at its bottom. */
    double gainToY (double gainDb) const noexcept { return EQGraph::gainToY (gainDb, graphArea); }
    /** A handle's click: its band's panel is shown. */
    void bandHandleClicked (EQBandButton& handle);

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void actionListenerCallback (const juce::String& message) override;
    void buttonClicked (juce::Button*) override;
    void sliderValueChanged (juce::Slider*) override;

    juce::TextButton onButton;
    juce::TextButton spectrumButton { "Spectrum" };
    juce::ComboBox speedBox;
    juce::TextButton resetButton { "Reset EQ" };
    juce::TextButton& openerButton;
    juce::TextButton addBandButton { "+" };
    juce::ArrowButton previousBandButton { "Prev Band", 0.5f, juce::Colour (0xffd3d3d3) };
    juce::ArrowButton nextBandButton { "Next Band", 0.0f, juce::Colour (0xffd3d3d3) };
    EQGainComponent gainComponent;

    juce::Rectangle<int> spectrumArea, graphArea, bandArea, gainArea, controlStrip;
    // Set when the response curve must be rebuilt at the next paint; rebuilding clears it.
    bool curveDirty = true;
    juce::Path responseCurve;
    // Drawn behind the curve; its owner's window relays the interface tick to it.
    SpectrumAnalyzer spectrum;
    EQCompDrawingLayer drawingLayer { &responseCurve, &spectrumArea, &graphArea, &bandArea, &gainArea, &controlStrip };

private:
    void showBand (int index);
    void deleteVisibleBand();
    void removeAllBands();
    void applyOpenerRule();
    void onStateChanged();
    void markCurveDirty();
    void rebuildResponseCurve();
    int getSelectedHandleIndex() const;

    bool levelActive = false;
    juce::dsp::ProcessSpec spec { 44100.0, 480, 2 };

    // Guarded by bandListLock against the audio thread.
    juce::OwnedArray<EQBand> bands;
    // Message thread only; each handle goes before its band.
    juce::OwnedArray<EQBandButton> handles;
    juce::SpinLock bandListLock;

    // Mirrors of the buttons, written on the message thread, read by the audio thread.
    std::atomic<bool> equaliserOn { true };
    std::atomic<bool> spectrumOn { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQComponent)
};

/** A deck's equaliser state: the spectrum attributes on the deck element and its "EQ_SETTINGS" child. */
void writeDeckEqState (const AppSettings& settings, juce::XmlElement& deckElement);
/** False, leaving `settings` as it is, when the deck element has no "EQ_SETTINGS". */
bool readDeckEqState (const juce::XmlElement& deckElement, AppSettings& settings);

/** The output equaliser's "MASTER_EQ_AND_SPECTRUM" element (no pan). */
std::unique_ptr<juce::XmlElement> createOutputEqElement (const AppSettings& settings);
/** Without an element the output equaliser takes the defaults. */
void readOutputEqElement (const juce::XmlElement* element, AppSettings& settings);
} // namespace Quorvin
