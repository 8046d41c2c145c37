#pragma once

#include <juce_core/juce_core.h>

namespace Quorvin
{
/** Screens XML text from outside (files, replies) before the framework's parser sees it: that
    parser expands entities from a document type declaration, recurses once per element level,
    never returns from a processing instruction followed by text inside an element, and reads
    on through quotes and tags after an incomplete reference ("&name" without its ";"). Only
    leading instructions (the XML declaration) and the five named references are let through. */
namespace XmlTextGuard
{
enum class Problem
{
    none,
    documentType,
    innerProcessingInstruction,
    brokenReference,
    tooDeep
};

/** The first problem found; `none` when the text is safe to parse. */
Problem find (const juce::String& text, int maximumNesting);

/** The levels of a parsed element, 1 for one without children: what the check above bounds. */
int depthOf (const juce::XmlElement& element);

} // namespace XmlTextGuard
} // namespace Quorvin
