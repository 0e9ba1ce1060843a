/*
 * Manages pixel storage through a reference count that starts at one, for the creator. Both
 * factories record a release hook, which the destructor runs when the last reference is dropped.
 */
#include "app/capture/screen/FrameBuffer.h"

#include <new>
#include <stdexcept>

namespace vantorel {

FrameBuffer* FrameBuffer::allocate(int width, int height, int stride, std::size_t capacity) {
    auto* frame = new FrameBuffer();
    frame->data_ = new std::uint8_t[capacity];
    frame->capacity_ = capacity;
    frame->release_ = [](void*, std::uint8_t* data) { delete[] data; };
    frame->setSize(width, height, stride);
    return frame;
}

FrameBuffer* FrameBuffer::adopt(std::uint8_t* data, std::size_t capacity, int width, int height, int stride,
                                Release release, void* context) {
    auto* frame = new FrameBuffer();
    frame->data_ = data;
    frame->capacity_ = capacity;
    frame->release_ = release;
    frame->releaseContext_ = context;
    frame->setSize(width, height, stride);
    return frame;
}

FrameBuffer::~FrameBuffer() {
    if (release_) release_(releaseContext_, data_);
}

void FrameBuffer::setSize(int width, int height, int stride) {
    // Negative sizes are ruled out before the casts to an unsigned type. A 100 × 50 frame needs a
    // stride of at least 400 and, with that stride, 20000 bytes. A throw leaves the old size in
    // place.
    if (width < 0 || height < 0 || stride < width * 4 ||
        static_cast<std::size_t>(stride) * static_cast<std::size_t>(height) > capacity_)
        throw std::invalid_argument("frame size does not fit the frame's storage");
    width_ = width;
    height_ = height;
    stride_ = stride;
}

void FrameBuffer::dropReference() {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

}  // namespace vantorel
