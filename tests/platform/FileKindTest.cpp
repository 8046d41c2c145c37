/*
 * Checks that the reader returns a regular file whole when it fits the cap and refuses larger
 * files, folders, devices and missing paths.
 */
#include "platform/FileKind.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quorvin;

TEST (FileKind, AWholeRegularFileIsReadUpToTheCap)
{
    QuorvinTest::TemporaryFolder folder;
    const auto file = folder.get().getChildFile ("f");

    // The cap is inclusive: 10000 bytes are read and 10001 are refused. An empty file counts as a
    // success with no data, and 4095 and 4096 lie on both sides of a common block size.
    for (const int size : { 0, 1, 4095, 4096, 10000, 10001 })
    {
        const juce::String text = juce::String::repeatedString ("x", size);
        ASSERT_TRUE (file.replaceWithText (text));
        juce::MemoryBlock data;
        EXPECT_EQ (FileKind::readRegularFile (file, 10000, data), size <= 10000) << size;

        if (size <= 10000)
            EXPECT_EQ (data.toString(), text) << size;
    }

    // A file of the system's own tells a length of 0 and holds more.
    juce::MemoryBlock status;
    ASSERT_TRUE (FileKind::readRegularFile (juce::File ("/proc/self/status"), 1 << 20, status));
    EXPECT_TRUE (status.toString().contains ("Name:")) << status.getSize();

    juce::MemoryBlock none;
    EXPECT_FALSE (FileKind::readRegularFile (folder.get(), 1 << 20, none));
    EXPECT_FALSE (FileKind::readRegularFile (juce::File ("/dev/null"), 1 << 20, none));
    EXPECT_FALSE (FileKind::readRegularFile (folder.get().getChildFile ("missing"), 1 << 20, none));
}
