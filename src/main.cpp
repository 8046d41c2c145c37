#include "app/AudioPlayerAppApplication.h"
#include "platform/SingleInstance.h"

#include <vector>

int main (int argc, char* argv[])
{
    // Everything after this, the framework included, takes the arguments for UTF-8.
    const auto arguments = Quorvin::SingleInstance::argumentsOf (argc, argv);
    std::vector<const char*> textArguments;

    for (const auto& argument : arguments)
        textArguments.push_back (argument.toRawUTF8());

    textArguments.push_back (nullptr);

    auto paths = arguments;
    paths.remove (0);

    // A second start hands its files to the running instance and ends.
    if (Quorvin::SingleInstance::handOverToRunningInstance (Quorvin::SingleInstance::buildCommandLineText (paths)))
        return 0;

    juce::JUCEApplicationBase::createInstance = &createApplicationInstance;
    return juce::JUCEApplicationBase::main (argc, textArguments.data());
}
