#pragma once

#include "deck/DeckAudioFormats.h"
#include "deck/DeckFileIntake.h"
#include "deck/PlaylistComponent.h"
#include "deck/PlaylistFile.h"
#include "support/TestSupport.h"

#include <functional>
#include <memory>
#include <vector>

namespace QuorvinTest
{
/** Runs the message loop until the playlist's background reader has filled every row. */
inline bool waitForRowDetails (Quorvin::PlaylistComponent& playlist, int timeoutMilliseconds = 20000)
{
    return pumpUntil ([&playlist] { return ! playlist.isReadingDetails(); }, timeoutMilliseconds);
}

struct ActionLog final : public juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }

    // Counts exact matches, so a message sent twice gives 2.
    int count (const juce::String& message) const
    {
        int n = 0;

        for (const auto& m : messages)
            n += m == message ? 1 : 0;

        return n;
    }

    juce::StringArray messages;
};

/** Mouse presses and keys handed to a window on the desktop the way the window system hands
    them over, so that the framework's hit testing, focus and click counting all take part. */
class WindowInput
{
public:
    explicit WindowInput (juce::Component& desktopWindow) : window (desktopWindow) {}

    // The modifiers are shared by the whole process; a button or key left set would look held to
    // the next test.
    ~WindowInput() { juce::ModifierKeys::currentModifiers = {}; }

    /** A left click at a point of `target`, with the given keys held. Clicks lie a second
        apart, so two never count as a double click. */
    void click (juce::Component& target, juce::Point<int> where, juce::ModifierKeys keys = {})
    {
        time += 1000;
        send (target, where, keys, true);
        time += 20;
        send (target, where, keys, false);
    }

    /** Presses at `from` on `target`, moves through each offset from there, and lets go. */
    void drag (juce::Component& target, juce::Point<int> from, std::initializer_list<int> xOffsets)
    {
        time += 1000;
        send (target, from, {}, true);

        // Offsets count from the press point and do not add up: from x 100, offsets 5 and 30 visit
        // 105 and 130.
        for (int dx : xOffsets)
        {
            time += 20;
            send (target, from.translated (dx, 0), {}, true);
        }

        time += 20;
        // Lets go at the last offset, or at the press point when the list is empty and has no last
        // element.
        send (target, from.translated (xOffsets.size() > 0 ? *(xOffsets.end() - 1) : 0, 0), {}, false);
    }

    /** A key press delivered to whatever holds the keyboard focus. */
    bool press (const juce::KeyPress& key)
    {
        // Code that reads the shared modifiers during the key press must see the same keys as the
        // event carries.
        juce::ModifierKeys::currentModifiers = key.getModifiers();
        const bool used = peer().handleKeyPress (key);
        juce::ModifierKeys::currentModifiers = {};
        return used;
    }

private:
    juce::ComponentPeer& peer()
    {
        // The window must be on the desktop by now, since that is what gives it a peer.
        auto* p = window.getPeer();
        jassert (p != nullptr);
        return *p;
    }

    void send (juce::Component& target, juce::Point<int> where, juce::ModifierKeys keys, bool buttonDown)
    {
        // The framework tells press, drag and release apart by the change in buttons, so a release
        // drops the left button but keeps the held keys.
        const auto mods = buttonDown ? keys.withFlags (juce::ModifierKeys::leftButtonModifier) : keys;
        juce::ModifierKeys::currentModifiers = mods;
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                 window.getLocalPoint (&target, where).toFloat(), mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    juce::Component& window;
    // Advances by fixed steps from the current time, so clicks can be a second apart without
    // waiting.
    juce::int64 time = juce::Time::currentTimeMillis();
};

struct Notice
{
    juce::String title;
    juce::String message;
};

/** A playlist on its own, its reports and questions kept here instead of opening boxes. */
struct PlaylistTestFixture
{
    PlaylistTestFixture()
    {
        // The presenters are shared, so with two fixtures alive the one built last gets the
        // reports.
        Quorvin::fileListReportPresenter = [this] (const Quorvin::FileListReport& report, juce::Component&) { fileReports.push_back (report); };
        Quorvin::PlaylistFile::noticePresenter = [this] (const juce::String& title, const juce::String& message, juce::Component&)
        {
            notices.push_back ({ title, message });
        };
        // Leaves the question open until the test calls pendingAnswer. A second question replaces
        // the stored callback, while the count goes on.
        Quorvin::PlaylistFile::addOrReplacePresenter = [this] (juce::Component&, std::function<void (int)> onAnswer)
        {
            ++questions;
            pendingAnswer = std::move (onAnswer);
        };
        Quorvin::PlaylistFile::overwritePresenter = [this] (juce::Component&, const juce::File& file, std::function<void (bool)> onAnswer)
        {
            overwriteQuestions.add (file.getFullPathName());
            pendingOverwrite = std::move (onAnswer);
        };

        Quorvin::registerDeckAudioFormats (formatManager);
        playlist = std::make_unique<Quorvin::PlaylistComponent> (formatManager);
        // No window sizes the playlist, so it needs bounds for its table to have room for drop
        // points.
        playlist->setBounds (0, 0, 1200, 400);
        playlist->addActionListener (&log);
    }

    ~PlaylistTestFixture()
    {
        // log is declared after playlist and is destroyed before it, so it must be unregistered
        // while both exist.
        playlist->removeActionListener (&log);
        Quorvin::fileListReportPresenter = Quorvin::showFileListReport;
        Quorvin::PlaylistFile::noticePresenter = Quorvin::PlaylistFile::showNotice;
        Quorvin::PlaylistFile::addOrReplacePresenter = Quorvin::PlaylistFile::askAddOrReplace;
        Quorvin::PlaylistFile::overwritePresenter = Quorvin::PlaylistFile::askOverwrite;
    }

    /** Short WAV files named by the given letters: "abc" gives a.wav, b.wav and c.wav. */
    juce::Array<juce::File> makeFiles (const juce::String& letters, const juce::String& subfolder = {})
    {
        // Files are returned in the order of the letters. One that exists is reused, so asking for
        // "a" twice gives the same path.
        juce::Array<juce::File> files;
        const auto where = subfolder.isEmpty() ? folder.get() : folder.get().getChildFile (subfolder);
        where.createDirectory();

        for (auto c : letters)
        {
            const auto file = where.getChildFile (juce::String::charToString (c) + ".wav");

            if (! file.existsAsFile())
                writeWav (file, { std::vector<float> (441, 0.25f) }, 44100.0, 16);

            files.add (file);
        }

        return files;
    }

    juce::String names() const
    {
        juce::String text;

        for (const auto& row : playlist->getRows())
            text << row.name;

        return text;
    }

    juce::String selection() const
    {
        juce::StringArray selected;
        // The set is sorted, so selecting 3 and then 1 still reads "1,3".
        const auto set = playlist->getTable().getSelectedRows();

        for (int i = 0; i < set.size(); ++i)
            selected.add (juce::String (set[i]));

        return selected.joinIntoString (",");
    }

    juce::String currentName() const
    {
        auto* current = playlist->getCurrentTrack();
        return current != nullptr ? current->name : juce::String ("none");
    }

    void select (std::initializer_list<int> rows)
    {
        // selectRow is told to keep the other selected rows, so the old selection has to be
        // cleared first.
        playlist->getTable().deselectAllRows();

        for (int row : rows)
            playlist->getTable().selectRow (row, true, false);
    }

    /** Lets the background reader fill every row, then runs what that posted. */
    void drainMessages()
    {
        waitForRowDetails (*playlist);
        drainPostedMessages();
    }

    TemporaryFolder folder;
    juce::AudioFormatManager formatManager;
    std::unique_ptr<Quorvin::PlaylistComponent> playlist;
    ActionLog log;
    std::vector<Quorvin::FileListReport> fileReports;
    std::vector<Notice> notices;
    int questions = 0;
    // Empty until a question has been asked; calling it before then throws.
    std::function<void (int)> pendingAnswer;
    juce::StringArray overwriteQuestions;
    std::function<void (bool)> pendingOverwrite;
};
} // namespace QuorvinTest
