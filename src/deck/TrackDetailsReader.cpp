/*
 * Runs a background queue that turns file requests into track details. request() fills `queue` and
 * wakes the worker; run() takes one entry at a time, reads the file with the lock released and
 * appends to `ready`; handleAsyncUpdate() then empties `ready` into the callback on the message
 * thread. One mutex guards both containers, and since no file is read under it, a slow file does
 * not hold up callers.
 */
#include "deck/TrackDetailsReader.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

namespace Quorvin
{
TrackDetailsReader::TrackDetailsReader (juce::AudioFormatManager& manager, std::function<void (std::vector<Result>&)> resultsCallback)
    : juce::Thread ("Playlist details reader"), formatManager (manager), onResults (std::move (resultsCallback))
{
}

TrackDetailsReader::~TrackDetailsReader()
{
    // The flag must be set before the signal: the worker may be in its endless wait, and on waking
    // it tests the flag to leave its loop.
    signalThreadShouldExit();
    wake.signal();

    // One file is read at a time; even a slow share gives it back well within this.
    stopThread (30000);
    // Comes after the stop because the worker can trigger another update until it has ended.
    cancelPendingUpdate();
}

void TrackDetailsReader::request (std::vector<Request> requests, bool first)
{
    if (requests.empty())
        return;

    {
        const std::lock_guard<std::mutex> guard (lock);
        // The requests go in as one block: A, B put first before a queued C, D gives A, B, C, D.
        queue.insert (first ? queue.begin() : queue.end(), std::make_move_iterator (requests.begin()),
                      std::make_move_iterator (requests.end()));
    }

    if (! isThreadRunning())
        startThread (juce::Thread::Priority::low);

    // A signal sent while the worker is not waiting stays set, so a request arriving between its
    // empty check and its wait is still noticed.
    wake.signal();
}

void TrackDetailsReader::forget (const std::unordered_set<juce::uint64>& rowIds)
{
    if (rowIds.empty())
        return;

    const std::lock_guard<std::mutex> guard (lock);
    queue.erase (std::remove_if (queue.begin(), queue.end(), [&rowIds] (const Request& r) { return rowIds.count (r.rowId) > 0; }),
                 queue.end());
}

void TrackDetailsReader::forgetAll()
{
    const std::lock_guard<std::mutex> guard (lock);
    queue.clear();
}

void TrackDetailsReader::reorder (const std::vector<juce::uint64>& rowIds)
{
    std::unordered_map<juce::uint64, size_t> rank;
    rank.reserve (rowIds.size());

    // For a repeated id, emplace keeps the first rank.
    for (size_t i = 0; i < rowIds.size(); ++i)
        rank.emplace (rowIds[i], i);

    const auto rankOf = [&rank] (const Request& r)
    {
        const auto at = rank.find (r.rowId);
        // Unlisted rows share a rank one past the last listed one, and the stable sort keeps their
        // order.
        return at != rank.end() ? at->second : rank.size();
    };

    const std::lock_guard<std::mutex> guard (lock);
    std::stable_sort (queue.begin(), queue.end(), [&rankOf] (const Request& a, const Request& b) { return rankOf (a) < rankOf (b); });
}

void TrackDetailsReader::run()
{
    // Worker thread: reads files only; rows stay with the message thread.
    while (! threadShouldExit())
    {
        Request next;

        {
            const std::lock_guard<std::mutex> guard (lock);

            if (! queue.empty())
            {
                next = std::move (queue.front());
                queue.pop_front();
            }
        }

        // Id 0 marks an empty queue here, so a request needs a nonzero row id.
        if (next.rowId == 0)
        {
            wake.wait (-1);
            continue;
        }

        auto details = TrackInfo::readFromFile (next.file, formatManager);

        {
            const std::lock_guard<std::mutex> guard (lock);
            ready.push_back ({ next.rowId, std::move (details) });
        }

        // Triggers that pile up before the message thread gets to them merge into one callback,
        // which is why results are collected in a vector.
        triggerAsyncUpdate();
    }
}

void TrackDetailsReader::handleAsyncUpdate()
{
    std::vector<Result> arrived;

    {
        const std::lock_guard<std::mutex> guard (lock);
        arrived.swap (ready);
    }

    // Called with the lock released, so the callback may itself call request() or forget(). The
    // batch can be empty when an earlier update already took the result.
    if (! arrived.empty() && onResults)
        onResults (arrived);
}
} // namespace Quorvin
