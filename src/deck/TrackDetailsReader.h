#pragma once

#include "deck/TrackInfo.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace Quorvin
{
/** Reads the details of playlist rows on one worker thread, in the order they were asked for, and
    hands them back on the message thread. It never sees the rows: a row is named by its stable id,
    and the playlist looks the id up when the details arrive (a row removed meanwhile is not found). */
class TrackDetailsReader final : private juce::Thread,
                                 private juce::AsyncUpdater
{
public:
    struct Request
    {
        juce::uint64 rowId = 0;
        juce::File file;
    };

    struct Result
    {
        juce::uint64 rowId = 0;
        TrackInfo details;
    };

    /** `formatManager` is used by the worker while the message thread may use it too: it must only
        be read (formats registered before the first request). `onResults` runs on the message thread. */
    TrackDetailsReader (juce::AudioFormatManager& formatManager, std::function<void (std::vector<Result>&)> onResults);
    ~TrackDetailsReader() override;

    /** Message thread: queues files after those asked for before, or with `first` ahead of them
        (in their own order); starts the worker when needed. */
    void request (std::vector<Request> requests, bool first = false);

    /** Message thread: drops queued requests of these rows (one being read is handed back anyway). */
    void forget (const std::unordered_set<juce::uint64>& rowIds);
    void forgetAll();

    /** Message thread: puts the queued requests in the order of `rowIds` (the rows still waiting, in
        table order); requests of rows not listed keep their order behind them. */
    void reorder (const std::vector<juce::uint64>& rowIds);

    /** Message thread: hands back at once what has been read so far. */
    void deliverNow() { handleUpdateNowIfNeeded(); }

private:
    void run() override;
    void handleAsyncUpdate() override;

    juce::AudioFormatManager& formatManager;
    std::function<void (std::vector<Result>&)> onResults;
    std::mutex lock;                   // guards queue and ready: message thread and worker
    std::deque<Request> queue;
    std::vector<Result> ready;
    juce::WaitableEvent wake;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackDetailsReader)
};
} // namespace Quorvin
