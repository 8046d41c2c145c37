/*
 * Checks three layers of the saved state: the cipher and padding on bare blocks, the functions
 * that write, read and parse the state, and MainAudioAppComponent restoring from PreviousState.cfg
 * when built and writing it when destroyed. A length that is not a multiple of 8 cannot be
 * enciphered blocks, so such content is read as plain text, and several tests use this to hand
 * chosen text straight to the parser. Tests that build the component first point the global
 * applicationDataFolder at their own temporary folder, then set it back to an empty File. Later
 * tests put links, FIFOs and a full disk where the file belongs.
 */
#include "app/MainAudioAppComponent.h"
#include "app/PreviousStateFile.h"
#include "app/ProductConstants.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Quorvin;

TEST (PreviousStateFile, BlocksAreStandardBlowfishOnLittleEndianWords)
{
    // Published Blowfish test vector: key 00..00, plaintext 00..00 -> 4EF99745 6198DD78,
    // with each word stored little-endian.
    const juce::uint8 key[8] = {};
    // The second argument zeroes the bytes; without it the plaintext would be undefined.
    juce::MemoryBlock block (8, true);
    // The block is changed in place, and the last argument picks the direction: true enciphers,
    // false deciphers.
    applyBlockCipher (block, key, sizeof (key), true);

    // The word 4EF99745 is stored low byte first, as 45 97 F9 4E, and the second word likewise.
    const juce::uint8 expected[8] = { 0x45, 0x97, 0xf9, 0x4e, 0x78, 0xdd, 0x98, 0x61 };
    EXPECT_EQ (block, juce::MemoryBlock (expected, 8));

    // Works on the ciphertext left by the call above, so the two calls must stay in this order.
    applyBlockCipher (block, key, sizeof (key), false);
    EXPECT_EQ (block, juce::MemoryBlock (8, true));
}

TEST (PreviousStateFile, PaddingIsOneToEightBytesOfItsLength)
{
    // 0 and 8 are already whole blocks and gain 8 bytes more; 7 gains 1, while 1, 9 and 121 gain
    // 7.
    for (size_t length : { 0u, 1u, 7u, 8u, 9u, 121u })
    {
        juce::MemoryBlock plain (length, true);
        const auto padded = padToBlocks (plain);
        // Lies between 1 and 8 and is never 0, so the last byte of padded data always tells how
        // many bytes to take off.
        const size_t n = 8 - length % 8;
        ASSERT_EQ (padded.getSize(), length + n);

        for (size_t i = length; i < padded.getSize(); ++i)
            EXPECT_EQ ((size_t) static_cast<const juce::uint8*> (padded.getData())[i], n);
    }
}

TEST (PreviousStateFile, WrittenFileRoundTripsAndIsWholeBlocks)
{
    QuorvinTest::TemporaryFolder folder;
    const auto file = folder.get().getChildFile ("PreviousState.cfg");

    juce::XmlElement root ("PREVIOUS_STATE");
    root.setAttribute ("volume", 0.5);
    root.setAttribute ("window_state", "10 20 850 720");
    root.createNewChildElement ("DECK_STATE_0")->setAttribute ("auto_play", 1);

    ASSERT_TRUE (writeEncryptedXmlFile (root, file, savedStateKeyText()));
    const auto textLength = (juce::int64) root.toString().getNumBytesAsUTF8();
    // Padding adds 1 to 8 bytes, so a text of 160 bytes makes a file of 168, and so does one of
    // 163. The size is therefore above the text's length and at most 8 more.
    EXPECT_EQ (file.getSize() % 8, 0);
    EXPECT_GT (file.getSize(), textLength);
    EXPECT_LE (file.getSize(), textLength + 8);
    EXPECT_FALSE (file.loadFileAsString().contains ("PREVIOUS_STATE")) << "stored enciphered";

    const auto read = readEncryptedXmlFile (file, savedStateKeyText());
    ASSERT_NE (read, nullptr);
    // With false the order of the attributes counts too.
    EXPECT_TRUE (read->isEquivalentTo (&root, false));

    // Another key deciphers noise.
    EXPECT_EQ (readEncryptedXmlFile (file, "0000000000"), nullptr);
}

TEST (PreviousStateFile, PlainTextOfOtherLengthsIsReadAsIs)
{
    QuorvinTest::TemporaryFolder folder;
    const auto file = folder.get().getChildFile ("PreviousState.cfg");

    juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PREVIOUS_STATE volume=\"0.25\" num_decks=\"2\"/>";

    // Trailing spaces bring the text to 121 bytes. As 121 % 8 is 1, the file cannot be whole
    // cipher blocks.
    while (text.getNumBytesAsUTF8() < 121)
        text << " ";

    ASSERT_EQ (text.getNumBytesAsUTF8(), 121u);
    // No UTF-16, no byte order mark and, with nullptr, no change of line endings: each of these
    // could alter the length just checked.
    ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));

    const auto read = readEncryptedXmlFile (file, savedStateKeyText());
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (read->getDoubleAttribute ("volume"), 0.25);

    EXPECT_EQ (readEncryptedXmlFile (folder.get().getChildFile ("missing.cfg"), savedStateKeyText()), nullptr);
}

TEST (PreviousStateFile, HostileContentIsRefusedOrMadeSafe)
{
    // As a plain file: any length but a multiple of 8.
    const auto plain = [] (const std::string& text)
    {
        // Drops the last byte when the length is a multiple of 8. The deep text below is 16 + 3 *
        // 20000 = 60016 bytes, so 60015 are passed on.
        return juce::MemoryBlock (text.data(), text.size() % 8 == 0 ? text.size() - 1 : text.size());
    };

    const auto deep = "<PREVIOUS_STATE>" + juce::String::repeatedString ("<a>", 20000).toStdString();
    EXPECT_EQ (parseStateData (plain (deep), savedStateKeyText()), nullptr) << "nested too deeply";
    // The framework's parser never returns from an instruction followed by text inside an element.
    EXPECT_EQ (parseStateData (plain ("<PREVIOUS_STATE volume=\"1\">a<?p?>b</PREVIOUS_STATE> "), savedStateKeyText()), nullptr);

    // The byte e0 opens a three-byte UTF-8 sequence, but "b" cannot continue it. The literal is
    // split because b and c are hex digits and would otherwise be read as part of the escape. Here
    // the state is still accepted, with the value turned into valid UTF-8.
    const auto state = parseStateData (plain ("<PREVIOUS_STATE window_state=\"a\xe0" "bc 10 20\"/>"), savedStateKeyText());
    ASSERT_NE (state, nullptr);
    EXPECT_TRUE (QuorvinTest::holdsValidUtf8 (state->getStringAttribute ("window_state")));
}

namespace
{
std::unique_ptr<juce::XmlElement> stateWith (const juce::String& attributes)
{
    // Gives null if the attributes are malformed, and callers dereference the result at once, so
    // they must pass well-formed text.
    return juce::parseXML ("<PREVIOUS_STATE " + attributes + "/>");
}
} // namespace

TEST (PreviousStateFile, HostRestoresDeckCountActiveDeckAndOutputStage)
{
    struct Case { const char* attributes; int decks; int current; };
    // The deck count is held to 1 to 4, so 7 gives 4 and 0 gives 1. The active deck counts from
    // zero and is held to the last deck, so 5 with two decks gives 1. Missing attributes give one
    // deck, with deck 0 active.
    const Case cases[] = {
        { "num_decks=\"7\"", 4, 0 },
        { "num_decks=\"0\"", 1, 0 },
        { "num_decks=\"3\" active_deck=\"1\"", 3, 1 },
        { "num_decks=\"2\" active_deck=\"5\"", 2, 1 },
        { "", 1, 0 },
    };

    for (const auto& c : cases)
    {
        // Each case has its own folder, so no case reads a state left by the one before.
        QuorvinTest::TemporaryFolder folder;
        applicationDataFolder = folder.get();
        ASSERT_TRUE (writeEncryptedXmlFile (*stateWith (c.attributes), folder.get().getChildFile ("PreviousState.cfg"), savedStateKeyText()));

        MainAudioAppComponent host (nullptr);
        QuorvinTest::pumpMessages (30);
        EXPECT_EQ (host.getNumDecks(), c.decks) << c.attributes;

        // Stays -1 if no deck is the current one, which matches none of the expected values.
        int current = -1;

        for (int i = 0; i < host.getNumDecks(); ++i)
            if (host.getDeck (i) == host.getCurrentDeck())
                current = i;

        EXPECT_EQ (current, c.current) << c.attributes;
        applicationDataFolder = juce::File();
    }
}

TEST (PreviousStateFile, HostWritesAndRestoresItsState)
{
    QuorvinTest::TemporaryFolder folder;
    applicationDataFolder = folder.get();
    const auto file = folder.get().getChildFile ("PreviousState.cfg");

    ASSERT_TRUE (writeEncryptedXmlFile (*stateWith ("mute=\"1\" volume=\"nan\" pan=\"-45\" display_scale=\"1.25\" "
                                                    "check_for_updates=\"0\" num_decks=\"2\""),
                                        file, savedStateKeyText()));
    {
        // The inner scope matters: the file read back below is written by this component's
        // destructor.
        MainAudioAppComponent host (nullptr);
        QuorvinTest::pumpMessages (30);
        EXPECT_TRUE (host.getVolumeAndPan().muted.load());
        EXPECT_EQ (host.getVolumeAndPan().volumeSlider.getValue(), 1.0) << "a saved NaN reads as missing";
        EXPECT_EQ (host.getVolumeAndPan().panSlider.getValue(), -45.0);
        EXPECT_NEAR (host.getVolumeAndPan().panSlider.rightGain.load(), 0.5, 1e-12);
        EXPECT_FLOAT_EQ (host.getDisplayScale(), 1.25f);
        // Differs from both the saved NaN and the 1.0 it was read as, so the 0.5 found in the file
        // below can only be the live value.
        host.getVolumeAndPan().volumeSlider.setValue (0.5);
    } // written on destruction

    const auto saved = readEncryptedXmlFile (file, savedStateKeyText());
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getIntAttribute ("num_decks"), 2);
    EXPECT_EQ (saved->getIntAttribute ("mute"), 1);
    EXPECT_EQ (saved->getDoubleAttribute ("volume"), 0.5);
    EXPECT_EQ (saved->getDoubleAttribute ("pan"), -45.0);
    EXPECT_EQ (saved->getIntAttribute ("check_for_updates"), 0);
    // The state written above held no deck elements, so these come from the host, one for each of
    // its two decks.
    EXPECT_NE (saved->getChildByName ("DECK_STATE_0"), nullptr);
    EXPECT_NE (saved->getChildByName ("DECK_STATE_1"), nullptr);
    applicationDataFolder = juce::File();
}

namespace
{
// As a plain file: any length but a multiple of 8.
juce::MemoryBlock plainFile (const juce::MemoryBlock& text)
{
    juce::MemoryBlock file (text);

    // Adds a byte where the lambda in the earlier test cuts one, so the text's final tag stays
    // whole.
    if (file.getSize() % 8 == 0)
        file.append (" ", 1);

    return file;
}

juce::MemoryBlock bytesOf (const juce::String& text)
{
    // The size leaves out the terminating null, so blocks made here can be joined without a zero
    // byte between them.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

mode_t linkModeOf (const juce::File& file)
{
    struct stat info;
    // lstat describes a link itself, not what it points to. On failure the result is 0, which
    // equals none of the file kinds compared below.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode : 0;
}
} // namespace

TEST (PreviousStateFile, DeepNestingIsRefusedOnASmallStack)
{
    // The reply's opening, up to where its own run of "<a>" begins, misled a text check.
    const auto reply = QuorvinTest::corpusFile ("update_reply/update-reply-deep.xml");
    // The first 824 bytes are copied below, so a shorter file must stop the test here.
    ASSERT_GT (reply.getSize(), 824u);
    const auto opening = bytesOf ("<PREVIOUS_STATE>" + juce::String::repeatedString ("<a>", 100000));
    const auto run = bytesOf (juce::String::repeatedString ("<a>", 100000));

    struct Case { const char* name; juce::MemoryBlock text; };
    juce::MemoryBlock behindReply (reply.getData(), 824);
    behindReply.append (run.getData(), run.getSize());
    // Every element is closed here, so a refusal cannot be put down to missing end tags, only to
    // the depth.
    juce::MemoryBlock closed (opening);
    const auto closing = bytesOf (juce::String::repeatedString ("</a>", 100000) + "</PREVIOUS_STATE>");
    closed.append (closing.getData(), closing.getSize());

    const Case cases[] = { { "opened like a reply that misled a text check", behindReply }, { "well-formed", closed } };

    for (const auto& c : cases)
    {
        bool refused = false;
        // 256 KiB shared by 100000 levels is under 3 bytes a level, so code that recursed once per
        // level would overflow the stack before reaching the end.
        ASSERT_TRUE (QuorvinTest::runOnStack (256 * 1024, [&] { refused = parseStateData (plainFile (c.text), savedStateKeyText()) == nullptr; }));
        EXPECT_TRUE (refused) << c.name;
    }
}

TEST (PreviousStateFile, TheProgramsOwnTextReadsBackAsWritten)
{
    // Characters the framework writes as references, controls among them (a file name may hold any).
    const juce::String awkward = juce::String ("a\tb\nc\rd&<>\"' ") + juce::String::charToString (1) + juce::String::charToString (0x1f)
                               + juce::String (juce::CharPointer_UTF8 ("\xc3\xa9\xee\x80\x80\xef\xbf\xbd\xf0\x9f\x8e\xb5"));
    juce::XmlElement root ("PREVIOUS_STATE");
    root.setAttribute ("window_state", awkward);
    // The parent owns the new element, so this pointer must not be deleted.
    auto* deck = root.createNewChildElement ("DECK_STATE_0");
    deck->setAttribute ("num_bands", 2);
    deck->createNewChildElement ("TABLELAYOUT")->createNewChildElement ("PLAYLIST_DATA")->createNewChildElement ("TRACK")->setAttribute ("Path", "/m/" + awkward);

    QuorvinTest::TemporaryFolder folder;
    const auto file = folder.get().getChildFile ("PreviousState.cfg");
    ASSERT_TRUE (writeEncryptedXmlFile (root, file, savedStateKeyText()));
    const auto read = readEncryptedXmlFile (file, savedStateKeyText());
    ASSERT_NE (read, nullptr);
    EXPECT_TRUE (read->isEquivalentTo (&root, false)) << read->toString();
}

TEST (PreviousStateFile, OnlyARegularFileIsReadAndAnythingElseIsSetAsideUnopened)
{
    QuorvinTest::TemporaryFolder folder;
    applicationDataFolder = folder.get();
    const auto file = folder.get().getChildFile ("PreviousState.cfg");
    const auto bad = folder.get().getChildFile ("PreviousState.cfg.bad");

    // Unreadable as a state, and not the user's to be copied about.
    const auto secret = folder.get().getChildFile ("secret");
    ASSERT_TRUE (secret.replaceWithText ("root:$6$hash:19000:0:99999:7:::\n"));
    const auto secretText = secret.loadFileAsString();

    struct Case { const char* name; std::function<bool()> make; };
    const Case cases[] = {
        { "a link to a device", [&] { return juce::File ("/dev/zero").createSymbolicLink (file, true); } },
        { "a link to another file", [&] { return secret.createSymbolicLink (file, true); } },
        { "a FIFO", [&] { return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The pass before left a newly written state and a set-aside entry. Both must go first,
        // since mkfifo fails on a name that exists.
        file.deleteFile();
        bad.deleteFile();
        ASSERT_TRUE (c.make());
        // Taken before the host starts, because the entry is then moved. The mask keeps the file
        // type and drops the permissions.
        const auto kind = linkModeOf (file) & S_IFMT;

        // A start that waits on the FIFO is let go after five seconds, and fails.
        std::atomic<bool> started { false };
        std::thread watchdog ([&]
        {
            for (int i = 0; i < 500 && ! started.load(); ++i)
                juce::Thread::sleep (10);

            // With O_NONBLOCK, opening a FIFO for writing fails at once unless a reader has it
            // open, so the watchdog itself cannot hang. Opening and closing it releases a waiting
            // reader with end of file.
            if (! started.load())
                if (const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                    ::close (fd);
        });

        const auto began = juce::Time::getMillisecondCounter();
        {
            MainAudioAppComponent host (nullptr);
            started = true;
            // The limit is below the watchdog's five seconds, so a start that had to be released
            // by it fails here.
            EXPECT_LT (juce::Time::getMillisecondCounter() - began, 4000u);
            // One deck is also what a state without attributes gives, so nothing was restored.
            EXPECT_EQ (host.getNumDecks(), 1);
        }
        // Needed before the thread object goes out of scope, as destroying a joinable std::thread
        // ends the program.
        watchdog.join();

        // The name itself is moved aside; nothing it points to is read or copied.
        EXPECT_EQ (linkModeOf (bad) & S_IFMT, kind);
        EXPECT_EQ (secret.loadFileAsString(), secretText);
        EXPECT_EQ (linkModeOf (file) & S_IFMT, (mode_t) S_IFREG);
        EXPECT_NE (readEncryptedXmlFile (file, savedStateKeyText()), nullptr) << "the new state is written";
    }

    applicationDataFolder = juce::File();
}

TEST (PreviousStateFile, TheCopyOfAnUnreadableStateIsTheOwnersAlone)
{
    QuorvinTest::TemporaryFolder folder;
    applicationDataFolder = folder.get();
    const auto file = folder.get().getChildFile ("PreviousState.cfg");
    // These 18 bytes are not whole blocks, so they are taken as plain text, which is no XML. The
    // mode 0644 set next makes sure that the 0600 expected of the copy is not simply carried over
    // from the original.
    ASSERT_TRUE (file.replaceWithText ("not a state at all"));
    ::chmod (file.getFullPathName().toRawUTF8(), 0644);

    // Builds the component and destroys it at once, so both the start and the final write have
    // happened before the checks.
    std::make_unique<MainAudioAppComponent> (nullptr).reset();

    const auto bad = folder.get().getChildFile ("PreviousState.cfg.bad");
    EXPECT_EQ (bad.loadFileAsString(), "not a state at all");
    EXPECT_EQ (linkModeOf (bad) & 0777, (mode_t) 0600);
    applicationDataFolder = juce::File();
}

TEST (PreviousStateFile, AFullDiskLeavesThePreviousFileAsItWas)
{
    // A real full file system: a small one mounted for the test, where that is allowed (as root).
    QuorvinTest::TemporaryFolder folder;
    const auto disk = folder.get().getChildFile ("disk");
    ASSERT_TRUE (disk.createDirectory());

    if (::mount ("tmpfs", disk.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no small file system to fill (mounting needs root)";

    // Declared after the folder, so it is destroyed first and the mount is gone before the folder
    // is cleaned up. It also runs when an assertion returns early, and MNT_DETACH works even while
    // the mount is busy.
    struct Unmount { const juce::File& at; ~Unmount() { ::umount2 (at.getFullPathName().toRawUTF8(), MNT_DETACH); } } unmount { disk };

    const auto file = disk.getChildFile ("PreviousState.cfg");
    juce::XmlElement root ("PREVIOUS_STATE");
    root.setAttribute ("window_state", juce::String::repeatedString ("0123456789", 280));
    ASSERT_TRUE (writeEncryptedXmlFile (root, file, savedStateKeyText()));
    juce::MemoryBlock before;
    ASSERT_TRUE (file.loadFileAsData (before));

    {
        juce::FileOutputStream filler (disk.getChildFile ("filler"));
        const juce::MemoryBlock block (4096, true);

        // The stream buffers its writes, so each block is flushed; otherwise a full disk would
        // show only later. The filler file stays after the stream closes and keeps the disk full
        // for the write below.
        while (filler.write (block.getData(), block.getSize()) && filler.getStatus().wasOk())
            filler.flush();
    }

    // Makes the new state differ from the stored one, so a write that got through would show in
    // the comparison.
    root.setAttribute ("volume", 0.5);
    EXPECT_FALSE (writeEncryptedXmlFile (root, file, savedStateKeyText()));

    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    EXPECT_EQ (after.getSize(), before.getSize());
    EXPECT_TRUE (after == before);
}

TEST (PreviousStateFile, AFileTurnedIntoAFifoWhileItIsReadIsNotWaitedOn)
{
    // The name is swapped with a FIFO's over and over: a check of its kind before it is opened
    // would now and then open the FIFO and wait for a writer that never comes.
    QuorvinTest::TemporaryFolder folder;
    const auto file = folder.get().getChildFile ("PreviousState.cfg");
    const auto fifo = folder.get().getChildFile ("fifo");
    juce::XmlElement root ("PREVIOUS_STATE");
    ASSERT_TRUE (writeEncryptedXmlFile (root, file, savedStateKeyText()));
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 }, stalls { 0 };

    std::thread swapper ([&]
    {
        // RENAME_EXCHANGE swaps the two names in one atomic step, so the path always exists, as
        // either the regular file or the FIFO. A plain rename would replace one of them.
        while (! done.load())
            ::renameat2 (AT_FDCWD, file.getFullPathName().toRawUTF8(), AT_FDCWD, fifo.getFullPathName().toRawUTF8(), RENAME_EXCHANGE);
    });

    // A read that does not move on for half a second is let go by a writer that opens and closes.
    std::thread unblocker ([&]
    {
        // Starting at -1 keeps the first look from counting as a stall, since the read count
        // starts at 0. After that, the same count at two looks half a second apart means one read
        // is stuck.
        for (int last = -1; ! done.load(); juce::Thread::sleep (500))
        {
            if (reads.load() == last)
            {
                ++stalls;

                // The swapping may have left the FIFO under either name, so both are tried.
                for (const auto& name : { file, fifo })
                    if (const int fd = ::open (name.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                        ::close (fd);
            }

            last = reads.load();
        }
    });

    const auto began = juce::Time::getMillisecondCounter();

    while (reads.load() < 20000 && juce::Time::getMillisecondCounter() - began < 10000)
    {
        // The result is ignored, because null is a fair answer whenever the name is the FIFO's.
        // What counts is that the call returns.
        readEncryptedXmlFile (file, savedStateKeyText());
        ++reads;
    }

    // Both threads loop until this is set, so it must come before the joins. The unblocker may
    // take up to half a second more to wake and see it.
    done = true;
    swapper.join();
    unblocker.join();
    EXPECT_EQ (stalls.load(), 0) << reads.load() << " reads";
}
