/*
 * Preloaded into xdg-desktop-portal-wlr 0.7 by the Wayland test rig. That version refuses
 * to cast unless wlr-screencopy announced a linux_dmabuf buffer as well as a wl_shm one (its
 * check compares the portal's version where it means the screencopy version), and a
 * compositor rendering with pixman on a machine without a GPU announces only wl_shm. After
 * each wl_shm `buffer` event this announces a linux_dmabuf buffer of the same format and size;
 * with no DMA-BUF modifiers on offer the portal still hands PipeWire shared memory only.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

struct wl_proxy;
const char* wl_proxy_get_class(struct wl_proxy* proxy);

/* zwlr_screencopy_frame_v1's events, in protocol order (version 3). */
struct frame_listener {
    void (*buffer)(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height,
                   uint32_t stride);
    void (*flags)(void* data, struct wl_proxy* frame, uint32_t flags);
    void (*ready)(void* data, struct wl_proxy* frame, uint32_t sec_hi, uint32_t sec_lo, uint32_t nsec);
    void (*failed)(void* data, struct wl_proxy* frame);
    void (*damage)(void* data, struct wl_proxy* frame, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    void (*linux_dmabuf)(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height);
    void (*buffer_done)(void* data, struct wl_proxy* frame);
};

static const struct frame_listener* original;
static struct frame_listener wrapped;

/* wl_shm's two codes that differ from the DRM fourcc of the same format. */
static uint32_t drm_format(uint32_t shm_format) {
    if (shm_format == 0) return 0x34325241; /* ARGB8888: 'AR24' */
    if (shm_format == 1) return 0x34325258; /* XRGB8888: 'XR24' */
    return shm_format;
}

static void on_buffer(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height,
                      uint32_t stride) {
    original->buffer(data, frame, format, width, height, stride);
    if (original->linux_dmabuf) original->linux_dmabuf(data, frame, drm_format(format), width, height);
}

int wl_proxy_add_listener(struct wl_proxy* proxy, void (**implementation)(void), void* data) {
    static int (*real)(struct wl_proxy*, void (**)(void), void*);
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    if (implementation && strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") == 0) {
        if (!original) {
            original = (const struct frame_listener*)implementation;
            wrapped = *original;
            wrapped.buffer = on_buffer;
        }
        if ((const struct frame_listener*)implementation == original) implementation = (void (**)(void)) & wrapped;
    }
    return real(proxy, implementation, data);
}
