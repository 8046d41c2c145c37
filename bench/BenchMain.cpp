#include "support/HeadlessApplication.h"

#include <benchmark/benchmark.h>

// The windows some benchmarks make need what the tests set up for them under Xvfb: an
// application object, so the framework's X error handlers are in place, and one GUI
// initialiser for the whole run.
int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    juce::JUCEApplicationBase::createInstance = &QuorvinTest::HeadlessApplication::create;
    std::unique_ptr<juce::JUCEApplicationBase> app (QuorvinTest::HeadlessApplication::create());
    const juce::ScopedJuceInitialiser_GUI gui;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
