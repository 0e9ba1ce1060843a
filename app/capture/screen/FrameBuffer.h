// One reusable 32-bit BGRX frame (B,G,R,X bytes per pixel, X undefined) handed from a screen
// stream to its receivers. Frames come from a FramePool and go back to it when the last
// FramePtr lets go, so the capture path allocates nothing per frame.
// A FramePtr may be moved between threads; the pixels must not be written while more than
// the pool's own reference exists (the stream writes only into frames nobody else holds).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace vantorel {

class FramePtr;

class FrameBuffer {
public:
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // Bytes from the start of one row to the next (at least width * 4).
    int stride() const { return stride_; }
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t byteSize() const { return static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_); }

    // Changes the visible size of the frame; the new size must fit the storage it was made with.
    void setSize(int width, int height, int stride);
    std::size_t capacity() const { return capacity_; }

    // Memory that is not owned by the buffer (for example a shared-memory segment) can be
    // released through this hook when the buffer is destroyed.
    using Release = void (*)(void* context, std::uint8_t* data);

    // Makes a buffer with `capacity` bytes of its own heap storage.
    static FrameBuffer* allocate(int width, int height, int stride, std::size_t capacity);
    // Makes a buffer over external memory that `release(context, data)` frees.
    static FrameBuffer* adopt(std::uint8_t* data, std::size_t capacity, int width, int height, int stride,
                              Release release, void* context);

private:
    friend class FramePtr;
    friend class FramePool;
    FrameBuffer() = default;
    ~FrameBuffer();

    void addReference() { references_.fetch_add(1, std::memory_order_relaxed); }
    void dropReference();
    // True when the only reference is the pool's own (nobody reads the pixels any more).
    bool onlyPoolHolds() const { return references_.load(std::memory_order_acquire) == 1; }

    std::atomic<int> references_{1};
    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    Release release_ = nullptr;
    void* releaseContext_ = nullptr;
};

// A counted reference to a pooled frame; copying it shares the frame, it never copies pixels.
class FramePtr {
public:
    FramePtr() = default;
    FramePtr(const FramePtr& other) : frame_(other.frame_) {
        if (frame_) frame_->addReference();
    }
    FramePtr(FramePtr&& other) noexcept : frame_(std::exchange(other.frame_, nullptr)) {}
    FramePtr& operator=(FramePtr other) noexcept {
        std::swap(frame_, other.frame_);
        return *this;
    }
    ~FramePtr() {
        if (frame_) frame_->dropReference();
    }

    FrameBuffer* get() const { return frame_; }
    FrameBuffer* operator->() const { return frame_; }
    FrameBuffer& operator*() const { return *frame_; }
    explicit operator bool() const { return frame_ != nullptr; }
    void reset() { FramePtr().swap(*this); }
    void swap(FramePtr& other) noexcept { std::swap(frame_, other.frame_); }
    friend bool operator==(const FramePtr& a, const FramePtr& b) { return a.frame_ == b.frame_; }

private:
    friend class FramePool;
    explicit FramePtr(FrameBuffer* frame) : frame_(frame) {
        if (frame_) frame_->addReference();
    }
    FrameBuffer* frame_ = nullptr;
};

}  // namespace vantorel
