/*
 * Gives each drawing role its own named constant, written as 0xAARRGGBB, so a leading ff means
 * fully opaque. Being inline, each constant is one object shared by the source files that include
 * it. Many roles hold equal values yet stay separate, so one can be changed without moving the
 * others; only the entries copied from transparentColour follow another entry. The number in a
 * spare entry's name is its position counted from zero, leaving out transparentColour, so adding
 * or removing an entry above puts those names out of step.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

// The program's shared colours, in their fixed order. Entries marked spare are drawn by nothing.
namespace Quorvin::Palette
{
inline const juce::Colour displayTextColour { 0xff008000 };
inline const juce::Colour panelTextColour { 0xfff5f5f5 };
inline const juce::Colour titleBarIconColour { 0xff808080 };
inline const juce::Colour titleBarColour { 0xff282a28 };
inline const juce::Colour titleBarIconHoverColour { 0xff000000 };
inline const juce::Colour effectPanelOutlineColour { 0xff808080 };
inline const juce::Colour toggleOnColour { 0xff808080 };
inline const juce::Colour focusFrameColour { 0xff006400 };
// withAlpha replaces the alpha and keeps red, green and blue, so this is mid grey at about half
// opacity.
inline const juce::Colour spareColour8 { juce::Colours::grey.withAlpha (0.5f) };
inline const juce::Colour menuBackgroundColour { 0xffd3d3d3 };
inline const juce::Colour menuTextColour { 0xff000000 };
// The literal's own leading ff has no effect on the result, since withAlpha replaces it; change
// the 0.5f to make the veil denser or lighter.
inline const juce::Colour backdropVeilColour { juce::Colour (0xff323232).withAlpha (0.5f) };
inline const juce::Colour popupOutlineColour { 0xff808080 };
inline const juce::Colour sliderTextColour { 0xfff5f5f5 };
inline const juce::Colour sliderOutlineColour { 0xfff5f5f5 };
inline const juce::Colour sliderTrackColour { 0xfff5f5f5 };
inline const juce::Colour activeTabColour { 0xff006400 };
inline const juce::Colour effectActiveColour { 0xff006400 };
// Lighter than effectActiveColour (green channel 0x8b against 0x64), so the two can be told apart.
inline const juce::Colour effectActiveOnColour { 0xff228b22 };
inline const juce::Colour effectToggleOnColour { 0xff006400 };
inline const juce::Colour effectToggleOffColour { 0xff8b0000 };
inline const juce::Colour soloOnColour { 0xffffd700 };
inline const juce::Colour eqPanelColour { 0xff2f4f4f };
inline const juce::Colour eqGridColour { 0xffd3d3d3 };
// The same dark green and dark red as the effect toggle pair above, but not tied to it: a change
// there has to be repeated here to keep both pairs alike.
inline const juce::Colour bandOnColour { 0xff006400 };
inline const juce::Colour bandOffColour { 0xff8b0000 };
inline const juce::Colour spareColour26 { 0xffadff2f };
inline const juce::Colour spareColour27 { 0xff000000 };
inline const juce::Colour spareColour28 { 0xff000000 };
inline const juce::Colour spareColour29 { 0xff006400 };
inline const juce::Colour spareColour30 { 0xffff0000 };
inline const juce::Colour spareColour31 { 0xfffafad2 };
inline const juce::Colour spareColour32 { 0xfffafad2 };
inline const juce::Colour eqWindowButtonColour { 0xffd3d3d3 };
inline const juce::Colour playheadColour { 0xff008000 };
inline const juce::Colour overviewPlayheadColour { 0xff008000 };
inline const juce::Colour replayMarkerColour { 0xff9932cc };
inline const juce::Colour loopMarkerColour { 0xff008b8b };
// Half-transparent, so what is painted beneath the region stays visible.
inline const juce::Colour loopRegionColour { juce::Colours::grey.withAlpha (0.5f) };
inline const juce::Colour waveformColour { 0xfff5f5f5 };
inline const juce::Colour spareColour40 { 0xfff5f5f5 };
inline const juce::Colour spareColour41 { 0xfff5f5f5 };
inline const juce::Colour waveformRuleColour { 0xfff5f5f5 };
// Alpha zero, so filling with it leaves the picture as it was. It has to stay above the entries
// that copy it, because they take its value as they are initialised, in order of definition.
inline const juce::Colour transparentColour { 0x00000000 };
inline const juce::Colour tableHeaderBackgroundColour { transparentColour };
inline const juce::Colour spareColour44 { transparentColour };
inline const juce::Colour tableHeaderOutlineColour { 0xff808080 };
inline const juce::Colour playlistCellLineColour { 0xff808080 };
inline const juce::Colour playlistSelectedLineColour { 0xff282a28 };
// Holds a copied value; a literal of its own here would make the outline visible without touching
// the table header.
inline const juce::Colour playlistOutlineColour { transparentColour };
inline const juce::Colour tableHeaderTextColour { 0xffffffff };
inline const juce::Colour playlistTextColour { 0xffffffff };
inline const juce::Colour spareColour51 { 0xff000000 };
inline const juce::Colour playlistDropLineColour { 0xfff8f8ff };
inline const juce::Colour analysisTextColour { 0xff008000 };
inline const juce::Colour analysisOutlineColour { 0xff808080 };
inline const juce::Colour analysisBackgroundColour { 0xff000000 };
inline const juce::Colour scrollBarThumbColour { 0xff808080 };
inline const juce::Colour playlistSelectedRowColour { 0xff808080 };
inline const juce::Colour spareColour58 { 0xff808080 };
inline const juce::Colour spareColour59 { 0xff808080 };
inline const juce::Colour spareColour60 { 0xffffffff };
} // namespace Quorvin::Palette
