/*
 * Draws the title bars and their buttons, and turns mouse input into window actions. A button with
 * an onClick runs it on release, while one without broadcasts a change on the press; the main bar
 * uses the second way for its menu button, whose message leads through changeListenerCallback() to
 * an asynchronous menu and then to handleMenuResult(). Chosen ids go out through callbacks, so the
 * bar itself carries out no menu command. Dragging takes two steps in both bars: the press records
 * the grab point and each drag event moves the window from it.
 */
#include "ui/TitleBar.h"

#include "app/Palette.h"

namespace Quorvin::TitleBar
{
namespace
{
// Adds the outline of a thin stroked line rather than the bare line. Coordinates lie in a unit
// square, which paint() scales to the button size, so the 0.05 thickness is relative to the icon.
void addLine (juce::Path& path, float x1, float y1, float x2, float y2)
{
    juce::Path line;
    line.startNewSubPath (x1, y1);
    line.lineTo (x2, y2);

    juce::Path stroked;
    juce::PathStrokeType (0.05f).createStrokedPath (stroked, line);
    path.addPath (stroked);
}
} // namespace

TitleBarButton::TitleBarButton (int buttonType) : type (buttonType)
{
    switch (type)
    {
        case closeType:
            addLine (iconPath, 0.0f, 0.0f, 1.0f, 1.0f);
            addLine (iconPath, 1.0f, 0.0f, 0.0f, 1.0f);
            break;
        case maximiseType:
            addLine (iconPath, 0.0f, 0.0f, 1.0f, 0.0f);
            addLine (iconPath, 1.0f, 0.0f, 1.0f, 1.0f);
            addLine (iconPath, 1.0f, 1.0f, 0.0f, 1.0f);
            addLine (iconPath, 0.0f, 1.0f, 0.0f, 0.0f);
            break;
        case minimiseType:
            addLine (iconPath, 0.0f, 0.5f, 1.0f, 0.5f);
            break;
        default:
            addLine (iconPath, 0.0f, 0.0f, 1.0f, 0.0f);
            addLine (iconPath, 0.0f, 0.5f, 1.0f, 0.5f);
            addLine (iconPath, 0.0f, 1.0f, 1.0f, 1.0f);
            break;
    }

    setWantsKeyboardFocus (false);
}

void TitleBarButton::paint (juce::Graphics& g)
{
    auto colour = Palette::titleBarIconColour;

    // On hover the colours swap roles: the icon colour, or dark red for close, becomes the
    // background and the icon takes the hover colour.
    if (hover)
    {
        if (type == closeType)
            colour = juce::Colour (0xff8b0000);

        g.fillAll (colour);
        colour = Palette::titleBarIconHoverColour;
    }

    g.setColour (colour);

    // Minimise is a plain 1.5 px bar over the middle third: on a button 60 px wide it runs from x
    // = 20 to 40.
    if (type == minimiseType)
    {
        g.fillRect (juce::Rectangle<float> ((float) getWidth() / 3.0f, (float) getHeight() / 2.0f, (float) getWidth() / 3.0f, 1.5f));
        return;
    }

    // Empty once the button is 14 px or less in either direction, where there is nothing to scale
    // the icon to.
    if (iconArea.isEmpty())
        return;

    // Transforms a copy, since iconPath must keep its unit coordinates for the next paint at
    // another size.
    auto icon = iconPath;
    icon.applyTransform (icon.getTransformToScaleToFit (iconArea, true));
    g.strokePath (icon, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void TitleBarButton::resized()
{
    // A margin of 7 px on each side: a 60 x 30 button leaves 46 x 16, and the icon keeps its
    // proportions inside that.
    iconArea = juce::Rectangle<float> (7.0f, 7.0f,
                                       juce::jmax (0.0f, (float) getWidth() - 14.0f),
                                       juce::jmax (0.0f, (float) getHeight() - 14.0f));
}

void TitleBarButton::mouseEnter (const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void TitleBarButton::mouseExit (const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

// Only a button without an onClick reports here. Change messages are delivered asynchronously, so
// the listener runs after this handler has returned.
void TitleBarButton::mouseDown (const juce::MouseEvent&)
{
    // The menu opens on the press; it follows the held button itself.
    if (! onClick)
        sendChangeMessage();
}

void TitleBarButton::mouseUp (const juce::MouseEvent& e)
{
    // On the release: an action that takes the button's window away during the press would leave
    // the release with no window to go to, and the pointer held down for the next click.
    if (onClick && contains (e.getPosition()))
        onClick();
}

//==============================================================================
TitleBarComponent::TitleBarComponent (juce::DocumentWindow* mainWindow) : window (mainWindow)
{
    for (auto* b : { &closeButton, &maximiseButton, &minimiseButton, &menuButton })
        addAndMakeVisible (b);

    setWantsKeyboardFocus (false);
    // The menu button is deliberately given no onClick below: setting one would stop its broadcast
    // and the menu would no longer open.
    menuButton.addChangeListener (this);

    // Asks the application to quit instead of closing the window, which leaves the decision to the
    // application. The instance is null when no JUCE application is running.
    closeButton.onClick = []
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    };
    maximiseButton.onClick = [this] { toggleFullScreen(); };
    minimiseButton.onClick = [this] { minimiseWindow(); };
}

TitleBarComponent::~TitleBarComponent()
{
    menuButton.removeChangeListener (this);
}

void TitleBarComponent::paint (juce::Graphics& g)
{
    // Moving onto one of the buttons counts as leaving the bar, so this fill shows only while the
    // pointer is over the bar itself.
    if (hover)
        g.fillAll (Palette::titleBarColour);
}

// The right-hand buttons are placed from the edge inwards, each from the one before, so the order
// matters. For 800 x 30, close starts at 740, maximise at 680 and minimise at 620.
void TitleBarComponent::resized()
{
    const int h = getHeight();
    const int w = getWidth();
    closeButton.setBounds (w - 2 * h, 0, 2 * h, h);
    maximiseButton.setBounds (closeButton.getX() - 2 * h, 0, 2 * h, h);
    minimiseButton.setBounds (maximiseButton.getX() - 2 * h, 0, 2 * h, h);
    menuButton.setBounds (0, 0, 2 * h, h);
}

void TitleBarComponent::mouseEnter (const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void TitleBarComponent::mouseExit (const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void TitleBarComponent::mouseDown (const juce::MouseEvent& e)
{
    // Positions are taken relative to the window, because that is the component being moved, not
    // this bar.
    if (window != nullptr)
        dragger.startDraggingComponent (window, e.getEventRelativeTo (window));
}

void TitleBarComponent::mouseDrag (const juce::MouseEvent& e)
{
    // The window's own constrainer keeps its top edge on screen.
    if (window != nullptr)
        dragger.dragComponent (window, e.getEventRelativeTo (window), window->getConstrainer());
}

// Switches between the display's work area and the bounds held before, without using the
// full-screen state of toggleFullScreen(). The comparison is exact, so a window moved or resized
// by one pixel fills the work area again and its new bounds replace the saved ones.
void TitleBarComponent::mouseDoubleClick (const juce::MouseEvent&)
{
    if (window == nullptr)
        return;

    const auto bounds = window->getScreenBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds);

    if (display == nullptr)
        return;

    const auto workArea = display->userArea;

    if (bounds == workArea)
    {
        // Nothing has been saved if the window already filled the work area at the first double
        // click; it then stays as it is.
        if (savedBounds != juce::Rectangle<int>())
            window->setBounds (savedBounds);
    }
    else
    {
        savedBounds = bounds;
        window->setBounds (workArea);
    }
}

void TitleBarComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &menuButton)
        return;

    // The menu outlives this call, and the bar may be deleted while it is open; the safe pointer
    // then turns null and the result is dropped.
    juce::Component::SafePointer<TitleBarComponent> safeThis (this);
    auto menu = buildMainMenu();
    // Drawn in the window's look, as every menu inside it.
    menu.setLookAndFeel (&getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                                   [safeThis] (int result)
                                   {
                                       if (safeThis != nullptr)
                                           safeThis->handleMenuResult (result);
                                   });
}

// The ids are the contract with onMenuItemSelected and need not follow the display order, so items
// can be moved but not renumbered freely. Zero must stay unused, as JUCE reports it for a
// dismissed menu.
juce::PopupMenu TitleBarComponent::buildMainMenu()
{
    juce::PopupMenu open;
    open.addItem (1, "Open Track(s)");
    open.addItem (2, "Open Folder");
    open.addItem (3, "Open Playlist");

    juce::PopupMenu decks;
    decks.addItem (13, "Add New Deck");
    decks.addItem (14, "Delete Current Deck");
    decks.addItem (15, "Delete All Decks");

    juce::PopupMenu help;
    help.addItem (8, "Quick Start");
    help.addItem (9, "Shortcut keys");

    juce::PopupMenu menu;
    menu.addSubMenu ("Open", open);
    menu.addSubMenu ("Decks", decks);
    menu.addSubMenu ("Help", help);
    menu.addItem (4, "Save Playlist");
    menu.addItem (5, "Export Audio");
    menu.addItem (7, "Settings");
    menu.addItem (6, "Reset Display");
    menu.addItem (17, "Check for Updates");
    menu.addItem (10, "About");
    menu.addItem (12, "Exit");
    return menu;
}

// Zero means the menu closed without a choice; negative results are ignored.
void TitleBarComponent::handleMenuResult (int result)
{
    if (result >= 1)
    {
        if (onMenuItemSelected)
            onMenuItemSelected (result);
    }
    else if (result == 0 && onMenuDismissed)
    {
        onMenuDismissed();
    }
}

void TitleBarComponent::toggleFullScreen()
{
    if (window != nullptr)
        window->setFullScreen (! window->isFullScreen());
}

void TitleBarComponent::minimiseWindow()
{
    // Runs while the window is still in its normal state, and also when there is no window.
    if (onBeforeMinimise)
        onBeforeMinimise();

    if (window != nullptr)
        window->setMinimised (true);
}

//==============================================================================
PopUpTitleBarComponent::PopUpTitleBarComponent (juce::Component* ownerWindow) : owner (ownerWindow)
{
    addAndMakeVisible (closeButton);
    // The strip neither hides nor deletes its owner; without an onClose the button has no effect.
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
}

void PopUpTitleBarComponent::paint (juce::Graphics& g)
{
    const auto strip = getBounds().withPosition (getPosition());

    if (isHovered)
    {
        g.setColour (Palette::titleBarColour);
        g.fillRect (strip);
    }

    // Keeps 150 px free on both sides so the title stays centred: a width of 500 leaves 200 for
    // text, and 300 or less draws no title.
    const auto textArea = juce::Rectangle<int> (strip.getX() + 150, strip.getY(), juce::jmax (0, strip.getWidth() - 300), strip.getHeight());

    if (! textArea.isEmpty())
    {
        g.setColour (Palette::displayTextColour);
        g.setFont (juce::Font());
        g.drawText (title, textArea, juce::Justification::centred, true);
    }
}

void PopUpTitleBarComponent::resized()
{
    closeButton.setBounds (getWidth() - 2 * getHeight(), 0, 2 * getHeight(), getHeight());
}

void PopUpTitleBarComponent::mouseEnter (const juce::MouseEvent&)
{
    isHovered = true;
    repaint();
}

void PopUpTitleBarComponent::mouseExit (const juce::MouseEvent&)
{
    isHovered = false;
    repaint();
}

void PopUpTitleBarComponent::mouseDown (const juce::MouseEvent& e)
{
    if (owner != nullptr)
        dragger.startDraggingComponent (owner, e.getEventRelativeTo (owner));
}

void PopUpTitleBarComponent::mouseDrag (const juce::MouseEvent& e)
{
    // No constrainer is passed, so unlike the main window this one can be dragged past the screen
    // edges.
    if (owner != nullptr)
        dragger.dragComponent (owner, e.getEventRelativeTo (owner), nullptr);
}
} // namespace Quorvin::TitleBar
