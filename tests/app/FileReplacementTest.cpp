/*
 * Checks that FileReplacement::replace puts the new contents in place and leaves the target's
 * permission bits as they were, unless the ownerOnly option narrows them to 0600.
 */
#include "app/FileReplacement.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Quorvin;

namespace
{
mode_t accessRightsOf (const juce::File& file)
{
    // Zeroed, so a failed stat yields 0, which equals none of the rights expected below.
    struct stat info {};
    ::stat (file.getFullPathName().toRawUTF8(), &info);
    // Drops the file type bits: 0100640 becomes 0640.
    return info.st_mode & 07777;
}
} // namespace

TEST (FileReplacement, TheReplacedFileKeepsItsAccessRights)
{
    // A state or playlist the user made private stays private once the program rewrites it.
    QuorvinTest::TemporaryFolder folder;
    const auto target = folder.get().getChildFile ("PreviousState.cfg");
    const auto write = [] (juce::OutputStream& out) { out << "new contents"; };

    for (const mode_t rights : { 0600, 0640, 0644 })
    {
        ASSERT_TRUE (target.replaceWithText ("old"));
        ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), rights), 0);

        ASSERT_TRUE (FileReplacement::replace (target, write).wasOk());
        EXPECT_EQ (target.loadFileAsString(), "new contents");
        EXPECT_EQ (accessRightsOf (target), rights) << std::oct << rights;
    }

    // The loop's last pass left the target at 0644, so 0600 below shows the option at work.
    FileReplacement::Options ownerOnly;
    ownerOnly.ownerOnly = true;
    ASSERT_TRUE (FileReplacement::replace (target, write, ownerOnly).wasOk());
    EXPECT_EQ (accessRightsOf (target), (mode_t) 0600);
}
