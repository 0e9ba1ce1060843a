// The access-unit check (H.264 Annex B) on any bytes, and what the outgoing
// video queue does with them: a key frame starts the queue, a delta without
// a key frame before it is not queued, a malformed unit never gets in.
#include "core/models/MediaBuffer.h"
#include "core/wire/AccessUnit.h"
#include "core/wire/Protocol.h"

#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vantorel::MediaBuffer;
    const std::span<const std::uint8_t> payload(data, size);
    const std::optional<bool> key = vantorel::wire::isKeyframe(payload);
    if (key && size > vantorel::wire::maxVideoPayload) __builtin_trap();

    MediaBuffer queue;
    queue.pushVideo(vantorel::Bytes(data, data + size));
    const bool queued = queue.video.size() == 1 && queue.hasReference;
    if (queued != (key == true) || (!queued && !queue.video.empty())) __builtin_trap();
    if (queued && !std::equal(queue.video[0].begin(), queue.video[0].end(), data, data + size)) __builtin_trap();
    return 0;
}
