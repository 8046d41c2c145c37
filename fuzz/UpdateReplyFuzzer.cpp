// Replies of the update service as the checker stores them (at most its buffer, up to the first
// zero byte) and as the notices read them.
#include "panels/UpdateChecker.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::HeapBlock<char> buffer ((size_t) Quorvin::UpdateChecker::maximumReplyBytes + 1, true);
    std::memcpy (buffer.get(), data, juce::jmin (size, (size_t) Quorvin::UpdateChecker::maximumReplyBytes));

    const auto reply = Quorvin::UpdateReply::parse (Quorvin::UpdateChecker::replyTextFromBytes (buffer.get()));
    (void) reply;
    return 0;
}
