#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QuorvinTest
{
/** A bare application object. While one exists the framework installs its X error handlers, as
    in the real program; without them an Xvfb with no window manager ends the process at the
    first window property it refuses. Create it before the framework's GUI initialiser. */
class HeadlessApplication final : public juce::JUCEApplicationBase
{
public:
    const juce::String getApplicationName() override { return "QuorvinTests"; }
    const juce::String getApplicationVersion() override { return "1.2.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override {}
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}

    static juce::JUCEApplicationBase* create() { return new HeadlessApplication(); }
};
} // namespace QuorvinTest
