#include "app/RealtimeHandover.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Quorvin;

// One thread writes whole values as fast as it can, another reads them: every value read is one
// that was written whole (never a mix of two), and none is older than one read before it.
TEST (RealtimeHandover, LatestValueHandsOverWholeValuesInOrder)
{
    struct Pair
    {
        int64_t first = 0, second = 0;
    };

    LatestValue<Pair> latest;
    Pair value;
    EXPECT_FALSE (latest.read (value));

    latest.write ({ 1, 1 });
    latest.write ({ 2, 2 });
    ASSERT_TRUE (latest.read (value));
    EXPECT_EQ (value.first, 2);
    EXPECT_FALSE (latest.read (value));

    constexpr int64_t count = 200000;
    std::thread writer ([&latest]
    {
        for (int64_t i = 3; i <= count; ++i)
            latest.write ({ i, -i });
    });

    int64_t last = 2, reads = 0;

    while (last < count)
    {
        if (latest.read (value))
        {
            ASSERT_EQ (value.second, -value.first);
            ASSERT_GT (value.first, last);
            last = value.first;
            ++reads;
        }
    }

    writer.join();
    EXPECT_GT (reads, 0);
}
