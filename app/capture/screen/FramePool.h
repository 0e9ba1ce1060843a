// A fixed set of frames that a screen stream fills and hands out again and again.
// Owned by the stream; call acquire() from the one thread that fills frames. Frames that
// are still held elsewhere when the pool goes away live on until their last FramePtr is gone.
#pragma once

#include "app/capture/screen/FrameBuffer.h"

#include <cstddef>
#include <vector>

namespace vantorel {

class FramePool {
public:
    FramePool() = default;
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;
    ~FramePool();

    // Heap frames of the given size (stride = width * 4).
    static void fillWithHeapFrames(FramePool& pool, int count, int width, int height);

    // Takes ownership of a frame made by FrameBuffer::allocate/adopt.
    void add(FrameBuffer* frame);
    // A frame nobody else holds, or an empty pointer when all are out (drop the frame then).
    FramePtr acquire();
    // The frames, for setup code that needs to reach each one (for example to attach memory).
    const std::vector<FrameBuffer*>& frames() const { return frames_; }
    std::size_t size() const { return frames_.size(); }
    void clear();

private:
    std::vector<FrameBuffer*> frames_;
    std::size_t next_ = 0;
};

}  // namespace vantorel
