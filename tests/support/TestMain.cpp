#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// A bare application object: creating it lets JUCE set up its X error handlers and message
// loop as the real program does, under an Xvfb with no window manager.
class TestApplication final : public juce::JUCEApplicationBase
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
};

juce::JUCEApplicationBase* createTestApplication()
{
    return new TestApplication();
}
} // namespace

int main (int argc, char** argv)
{
    // Child-process roles some tests start this binary in.
    if (argc >= 3 && std::string (argv[1]) == "--crash-child")
        return QuorvinTest::runCrashChild (argv[2]);

    // Every test process gets its own home and runtime folder: no saved state or
    // instance lock of the machine's user is touched.
    QuorvinTest::isolateUserFolders();

    ::testing::InitGoogleTest (&argc, argv);

    juce::JUCEApplicationBase::createInstance = &createTestApplication;
    std::unique_ptr<juce::JUCEApplicationBase> app (createTestApplication());
    juce::ScopedJuceInitialiser_GUI juceGui;

    const int result = RUN_ALL_TESTS();

    // Message boxes a test left open go before the framework's timer thread does.
    if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating())
        modal->cancelAllModalComponents();

    QuorvinTest::pumpMessages (50);

    juce::DeletedAtShutdown::deleteAll();
    return result;
}
