#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Quorvin
{
/** XML text from outside (files, replies) read into an element tree by expat, which keeps its
    own stack of open tags, so no depth of nesting reaches the call stack. The tree is built with
    an explicit stack of open elements and refused past a depth bound, as the framework's own
    tree walkers (its destructor included) recurse once per level. A document type declaration
    (and with it every entity declaration) is refused, and so is an instruction inside or after
    the root element. */
namespace OutsideXml
{
enum class Problem
{
    none,
    documentType,
    innerProcessingInstruction,
    brokenReference,
    tooDeep,
    tooManyAttributes,
    notWellFormed
};

struct Reading
{
    std::unique_ptr<juce::XmlElement> element; // null unless `problem` is none
    Problem problem = Problem::none;
    juce::String error;                        // for `notWellFormed`: where and what, as expat says
};

/** Far more than any element the program writes carries (some thirty); each one costs a walk of
    those before it, so the cap bounds the time a document of many such elements takes. */
constexpr int maximumAttributes = 256;

/** The root element, its levels counted from 1, at most `maximumNesting` deep. What follows the
    root's end tag is not read. Text and attribute values come back as written, the character
    references to controls the framework's writer uses included. */
Reading parse (const juce::String& text, int maximumNesting);

/** The levels of an element, 1 for one without children: what `parse` bounds. It recurses
    per level, so it is for trees `parse` built. */
int depthOf (const juce::XmlElement& element);
} // namespace OutsideXml
} // namespace Quorvin
