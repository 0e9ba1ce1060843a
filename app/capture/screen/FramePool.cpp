/*
 * Hands out frames in rotation, using each frame's reference count to tell whether it is free. The
 * pool holds one reference per frame from add() until clear().
 */
#include "app/capture/screen/FramePool.h"

namespace vantorel {

FramePool::~FramePool() { clear(); }

void FramePool::fillWithHeapFrames(FramePool& pool, int count, int width, int height) {
    for (int i = 0; i < count; ++i)
        pool.add(FrameBuffer::allocate(width, height, width * 4,
                                       static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height)));
}

void FramePool::add(FrameBuffer* frame) { frames_.push_back(frame); }

FramePtr FramePool::acquire() {
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        // Starts after the frame handed out last: with four frames and next_ at 3, the order is 3,
        // 0, 1, 2.
        std::size_t index = (next_ + i) % frames_.size();
        if (frames_[index]->onlyPoolHolds()) {
            next_ = (index + 1) % frames_.size();
            // The FramePtr raises the count to 2, which keeps the frame from being picked again
            // until it is released.
            return FramePtr(frames_[index]);
        }
    }
    return {};
}

void FramePool::clear() {
    // The pool's own reference goes; frames still held elsewhere are freed by their last holder.
    for (FrameBuffer* frame : frames_) frame->dropReference();
    frames_.clear();
    next_ = 0;
}

}  // namespace vantorel
