/*
 * Hosts the time stretch, mono and limiter panels in one window, and passes settings, preparation
 * and audio on to them. Audio blocks run through mono and then the limiter; the stretcher is only
 * prepared here, and its rendering is left to the deck. A click on any of the three effect toggles
 * recolours the deck's FX button. Defaults captured during construction are what a reset later
 * applies, and a layout choice resizes the desktop window before the panels are placed again.
 */
#include "effects/DeckFXWindow.h"

#include "ui/EffectButtonColours.h"
#include "ui/KeyboardFocus.h"

namespace Quorvin
{
namespace
{
// These ids follow the order of layoutItems, numbered from 1, and are also the keys of
// shortLayoutTexts, so all three must change together.
constexpr int horizontalId = 1;
constexpr int verticalId = 2;
} // namespace

DeckFXWindow::DeckFXWindow (juce::Button& deckFxButton, const std::atomic<bool>& deckPlaying)
    : DesktopWindowComponent ("Deck FX", &deckFxButton),
      limiter (deckPlaying),
      fxButton (deckFxButton)
{
    addAndMakeVisible (timeStretch);
    addAndMakeVisible (mono);
    addAndMakeVisible (limiter);

    // Captured before any saved settings arrive, so that a reset returns to the built state. The
    // stretcher is left out because it has its own reset.
    mono.getSettings (defaultSettings);
    limiter.getSettings (defaultSettings);

    resetButton.onClick = [this] { resetEffects(); };
    addAndMakeVisible (resetButton);

    layoutBox.addItemList (layoutItems, horizontalId);
    layoutBox.onChange = [this] { layoutChanged(); };
    // onChange is already set, so a notification here would run layoutChanged in the middle of
    // construction. isLandscape already starts as true.
    layoutBox.setSelectedId (horizontalId, juce::dontSendNotification);
    addAndMakeVisible (layoutBox);

    addTimerRelayListener (&limiter);

    limiter.limiterButton.addListener (this);
    mono.monoButton.addListener (this);
    timeStretch.timePitchButton.addListener (this);

    // The window keeps the keyboard focus so that Escape and the deck's keys reach it.
    for (auto* child : getChildren())
        refuseKeyboardFocus (*child);

    setSize (landscapeBounds.getWidth(), landscapeBounds.getHeight());
}

DeckFXWindow::~DeckFXWindow()
{
    timeStretch.timePitchButton.removeListener (this);
    mono.monoButton.removeListener (this);
    limiter.limiterButton.removeListener (this);
}

void DeckFXWindow::prepare (const juce::dsp::ProcessSpec& spec)
{
    timeStretch.prepare (spec);
    mono.prepare (spec);
    limiter.prepare (spec);
}

void DeckFXWindow::processBlock (const juce::AudioSourceChannelInfo& block) noexcept
{
    // The limiter comes second so that it acts on the signal mono has produced.
    if (mono.isMonoOn())
        mono.processBlock (block);

    if (limiter.isLimiterOn())
        limiter.processBlock (block);
}

void DeckFXWindow::setSettings (const AppSettings& settings)
{
    // The change arrives later through layoutChanged, so isLandscape keeps its old value until the
    // message loop has run.
    if (! settings.isLandscape)
        layoutBox.setSelectedId (verticalId, juce::sendNotificationAsync);

    mono.setSettings (settings);
    limiter.setSettings (settings);
    timeStretch.setSettings (settings);
}

void DeckFXWindow::getSettings (AppSettings& settings) const
{
    settings.isLandscape = isLandscape;
    mono.getSettings (settings);
    limiter.getSettings (settings);
    timeStretch.getSettings (settings);
}

void DeckFXWindow::resetEffects()
{
    mono.setSettings (defaultSettings);
    limiter.setSettings (defaultSettings);
    timeStretch.reset();
    timeStretch.timePitchButton.setToggleState (false, juce::sendNotificationSync);
    // The toggle notifies only when its state changes, so this call covers a Time/Pitch button
    // that was already off.
    updateFxButtonColours();
}

void DeckFXWindow::layoutChanged()
{
    const int id = layoutBox.getSelectedId();
    // Any id but Vertical counts as horizontal, including 0 for nothing selected.
    isLandscape = id != verticalId;

    // Inside the deck the deck sizes the window; a desktop window takes the layout's own size.
    if (titleShown)
    {
        const auto& size = isLandscape ? landscapeBounds : verticalBounds;
        setSize (size.getWidth(), size.getHeight());
    }

    // setSize triggers a layout only when the size changes, so this call covers an unchanged size
    // and the window inside the deck.
    resized();

    // No item carries the short text, so the box is left with nothing selected and choosing the
    // same layout again applies it again.
    const auto shortText = shortLayoutTexts.find (isLandscape ? horizontalId : verticalId);
    // The map holds both ids, so the lookup cannot miss.
    layoutBox.setText (shortText->second, juce::dontSendNotification);
}

void DeckFXWindow::buttonClicked (juce::Button*)
{
    updateFxButtonColours();
}

void DeckFXWindow::updateFxButtonColours()
{
    const bool active = limiter.limiterButton.getToggleState() || mono.monoButton.getToggleState()
                        || timeStretch.timePitchButton.getToggleState();
    setEffectButtonColours (fxButton, active);
}

void DeckFXWindow::timerRelayCallback()
{
    // The limiter was registered as a relay listener in the constructor, so this is how the tick
    // reaches it.
    relayTick();
}

void DeckFXWindow::layoutContent()
{
    auto area = contentArea;
    const int w = getWidth();
    const auto strip = area.removeFromTop (juce::jmin (35, area.getHeight()));
    // Centres the 25-pixel controls in the strip: a full 35-pixel strip leaves 5 above them.
    const int buttonY = strip.getY() + (strip.getHeight() - 25) / 2;

    if (titleShown)
    {
        // The pair is centred with a 10-pixel gap: at width 850 the button covers 345 to 420 and
        // the box 430 to 505.
        resetButton.setBounds (w / 2 - 80, buttonY, 75, 25);
        layoutBox.setBounds (w / 2 + 5, buttonY, 75, 25);
    }
    else
    {
        resetButton.setBounds (w / 2 - 37, buttonY, 75, 25);
    }

    layoutBox.setVisible (titleShown);

    const int panelWidth = juce::jmax (0, area.getWidth() - 20);

    // The deck's area is wide and short, and inside it there is no layout box to change the
    // layout back: the saved layout applies only to the desktop window.
    if (isLandscape || ! titleShown)
    {
        juce::Rectangle<int> panels (area.getX() + 10, area.getY(), panelWidth, juce::jmax (0, area.getHeight() - 20) + 10);
        // The limiter takes what the division leaves: a panelWidth of 830 gives 276, 276 and 278.
        const int third = panelWidth / 3;
        timeStretch.setBounds (panels.removeFromLeft (third));
        mono.setBounds (panels.removeFromLeft (third));
        limiter.setBounds (panels);
    }
    else
    {
        juce::Rectangle<int> panels (area.getX() + 10, area.getY() + 10, panelWidth, juce::jmax (0, area.getHeight() - 20));
        // The third comes from the full area height, while panels is 20 shorter, so a height of
        // 700 gives 233, 233 and 214.
        const int third = area.getHeight() / 3;
        timeStretch.setBounds (panels.removeFromTop (third));
        mono.setBounds (panels.removeFromTop (third));
        limiter.setBounds (panels);
    }
}
} // namespace Quorvin
