#include "support/HeadlessApplication.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class ProcessStateRestorer final : public ::testing::EmptyTestEventListener
{
    void OnTestEnd (const ::testing::TestInfo&) override { QuorvinTest::restoreProcessState(); }
};
} // namespace

int main (int argc, char** argv)
{
    // Child-process roles some tests start this binary in.
    if (argc >= 3 && std::string (argv[1]) == "--crash-child")
        return QuorvinTest::runCrashChild (argv[2], argc >= 4 ? argv[3] : "");

    // Every test process gets its own home and runtime folder: no saved state or
    // instance lock of the machine's user is touched.
    QuorvinTest::isolateUserFolders();

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append (new ProcessStateRestorer());

    juce::JUCEApplicationBase::createInstance = &QuorvinTest::HeadlessApplication::create;
    std::unique_ptr<juce::JUCEApplicationBase> app (QuorvinTest::HeadlessApplication::create());
    juce::ScopedJuceInitialiser_GUI juceGui;

    const int result = RUN_ALL_TESTS();

    // Message boxes a test left open go before the framework's timer thread does.
    if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating())
        modal->cancelAllModalComponents();

    QuorvinTest::pumpMessages (50);

    juce::DeletedAtShutdown::deleteAll();
    return result;
}
