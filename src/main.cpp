#include "app/AudioPlayerAppApplication.h"
#include "platform/SingleInstance.h"

int main (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    // A second start hands its files to the running instance and ends.
    if (Quorvin::SingleInstance::handOverToRunningInstance (Quorvin::SingleInstance::buildCommandLineText (arguments)))
        return 0;

    juce::JUCEApplicationBase::createInstance = &createApplicationInstance;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
