/*
 * Negotiates a screen cast with the desktop portal over a private D-Bus connection. The expected
 * order is connect(), createSession(), selectSources(), start() and openPipeWireRemote(), then
 * run() for events and closeSession() at the end. The three steps in the middle share
 * State::request(), which sends a call and iterates a private GMainContext until the matching
 * Response signal arrives. Signal handlers store results in State or call the caller's Events, on
 * the thread that iterates that context. interrupt() sets a flag that is not cleared again, so
 * later requests end as interrupted too.
 */
#include "app/capture/screen/portal/GDBusScreenCastPortal.h"

#include "app/capture/screen/StreamError.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <sys/stat.h>
#include <atomic>
#include <cstdlib>
#include <string>

namespace vantorel {
namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* screenCast = "org.freedesktop.portal.ScreenCast";
// Activating the portal (and its backend) can take a while on a busy machine; the portal
// answers a request at once and sends its Response later.
constexpr int callTimeoutMs = 25'000;

struct VariantRef {
    GVariant* v = nullptr;
    ~VariantRef() {
        if (v) g_variant_unref(v);
    }
};

// An empty result makes connect() report portalUnavailable. With only
// XDG_RUNTIME_DIR=/run/user/1000 set and a socket named bus in it, the result is
// unix:path=/run/user/1000/bus.
std::string sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    // Without the variable only the runtime directory's socket is tried: GLib would otherwise
    // try X11 autolaunch.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string path = std::string(runtime) + "/bus";
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
    }
    return {};
}

}  // namespace

// interrupt() touches just interrupted, cancellable and context from another thread; the other
// members belong to the thread that makes the calls and therefore have no lock.
struct GDBusScreenCastPortal::State {
    GMainContext* context = g_main_context_new();
    // Cancelled by interrupt(): ends a call to the portal that is still waiting for its reply.
    GCancellable* cancellable = g_cancellable_new();
    GDBusConnection* bus = nullptr;
    std::string sender;  // the unique name as request paths spell it
    std::string session;
    std::uint32_t version = 0;
    std::uint32_t cursorModes = 0;
    unsigned tokens = 0;
    Events events;
    guint closedSubscription = 0;
    guint ownerSubscription = 0;
    std::atomic<bool> interrupted{false};

    // The Response of the request being waited for.
    bool answered = false;
    // Meaningful only once answered is true. The results dictionary stays until the next Response
    // replaces it, so callers read it after a success and not otherwise.
    std::uint32_t response = 2;
    GVariant* results = nullptr;

    ~State() {
        // The handlers hold a raw pointer to this State, so they are unsubscribed before anything
        // they use is released. The connection is not the process-wide shared one, so it can be
        // closed here.
        if (bus) {
            if (closedSubscription) g_dbus_connection_signal_unsubscribe(bus, closedSubscription);
            if (ownerSubscription) g_dbus_connection_signal_unsubscribe(bus, ownerSubscription);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (results) g_variant_unref(results);
        // Signal callbacks still queued hold nothing of ours once the subscriptions are gone.
        while (g_main_context_iteration(context, FALSE)) {}
        g_main_context_unref(context);
        g_object_unref(cancellable);
    }

    // Gives vantorel1, vantorel2 and so on. Request paths are built from these tokens, so a
    // repeated one could match the Response of an earlier request.
    std::string nextToken() { return "vantorel" + std::to_string(++tokens); }

    static void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
        auto* self = static_cast<State*>(data);
        guint32 code = 2;
        GVariant* results = nullptr;
        // The @ in the format yields a new reference to the dictionary, which State then owns; the
        // one kept from the previous request has to be released first.
        g_variant_get(parameters, "(u@a{sv})", &code, &results);
        if (self->results) g_variant_unref(self->results);
        self->results = results;
        self->response = code;
        self->answered = true;
    }

    // Calls `method` of ScreenCast with `arguments` (whose options end with the handle token
    // given) and waits for its Response.
    PortalResponse request(const char* method, GVariant* arguments, const std::string& token) {
        // The portal forms the request's path from the caller's name and token, so it is known
        // before the call: sender 1_42 and token vantorel1 give
        // /org/freedesktop/portal/desktop/request/1_42/vantorel1.
        const std::string path = std::string(portalPath) + "/request/" + sender + "/" + token;
        // Reset here because the previous request's answer would otherwise end the new wait at
        // once.
        answered = false;
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus, nullptr, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, &State::onResponse, this, nullptr);
        // The path is ours alone, so the sender is matched by the bus's rule only. The rule is
        // added (and answered) before the call, so that no Response can be missed.
        const std::string rule = "type='signal',sender='" + std::string(portalName) +
                                 "',interface='org.freedesktop.portal.Request',member='Response',path='" + path + "'";
        VariantRef added{g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
            g_variant_new("(s)", rule.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, nullptr)};
        GError* error = nullptr;
        // The direct reply only says that the portal took the request; the outcome comes with the
        // signal. A Response that overtakes this reply stays queued in the context until the loop
        // below iterates it.
        VariantRef reply{g_dbus_connection_call_sync(bus, portalName, portalPath, screenCast, method, arguments,
                                                     G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs,
                                                     cancellable, &error)};
        PortalResponse outcome = PortalResponse::failed;
        // The wait has no time limit, since a dialog may stay open for as long as the person
        // likes. Session and owner signals are dispatched here too, so Events can fire during a
        // request and not just in run().
        if (reply.v) {
            while (!answered && !interrupted) g_main_context_iteration(context, TRUE);
            // Codes above 2 become failed. Without the clamp a 3 from the portal would read as
            // interrupted, which is reserved for interrupt().
            if (answered)
                outcome = static_cast<PortalResponse>(response > 2 ? 2 : response);
            else
                outcome = PortalResponse::interrupted;
        } else {
            g_clear_error(&error);
        }
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        // Passes no cancellable, so the match rule is removed after an interrupt as well.
        VariantRef removed{g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RemoveMatch",
            g_variant_new("(s)", rule.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, nullptr)};
        // A call ended by the cancellable has no reply and would count as failed; this turns it
        // into interrupted. It also lets an interrupt win over a Response that has just arrived.
        if (interrupted) return PortalResponse::interrupted;
        return outcome;
    }

    // A failed call and a value of another type both give 0. connect() treats 0 as a missing
    // portal for the version, but accepts it for the cursor modes.
    std::uint32_t property(const char* name) {
        VariantRef reply{g_dbus_connection_call_sync(bus, portalName, portalPath, "org.freedesktop.DBus.Properties",
                                                     "Get", g_variant_new("(ss)", screenCast, name),
                                                     G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs,
                                                     cancellable, nullptr)};
        if (!reply.v) return 0;
        VariantRef inner{};
        g_variant_get(reply.v, "(v)", &inner.v);
        return g_variant_is_of_type(inner.v, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(inner.v) : 0;
    }

    static void onClosed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                         gpointer data) {
        auto* self = static_cast<State*>(data);
        if (self->events.sessionClosed) self->events.sessionClosed();
    }

    // The signal also comes when the portal gains its name, for instance when a call activates it.
    // Only an empty new owner means that it left the bus.
    static void onOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
        auto* self = static_cast<State*>(data);
        const gchar* name = nullptr;
        const gchar* before = nullptr;
        const gchar* after = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
        if (after && *after == '\0' && self->events.portalGone) self->events.portalGone();
    }
};

GDBusScreenCastPortal::GDBusScreenCastPortal() : state_(std::make_unique<State>()) {}

GDBusScreenCastPortal::~GDBusScreenCastPortal() = default;

std::error_code GDBusScreenCastPortal::connect(Events events) {
    State& s = *state_;
    s.events = std::move(events);
    // GDBus delivers a signal on the context that was the thread's default when the subscription
    // was made, so the push has to come before the first one. Pop undoes it on each return path.
    g_main_context_push_thread_default(s.context);
    struct Pop {
        GMainContext* context;
        ~Pop() { g_main_context_pop_thread_default(context); }
    } pop{s.context};

    const std::string address = sessionBusAddress();
    if (address.empty()) return make_error_code(StreamError::portalUnavailable);
    s.bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!s.bus) return make_error_code(StreamError::portalUnavailable);
    g_dbus_connection_set_exit_on_close(s.bus, FALSE);
    std::string sender = g_dbus_connection_get_unique_name(s.bus);
    // Request paths drop the colon of the unique name and replace its dots: :1.42 becomes 1_42.
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    s.sender = sender;

    // Subscribed before the properties are read, so that a portal leaving the bus during setup is
    // noticed. The last string filters on the signal's first argument, the name that changed.
    s.ownerSubscription = g_dbus_connection_signal_subscribe(
        s.bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", portalName,
        G_DBUS_SIGNAL_FLAGS_NONE, &State::onOwnerChanged, &s, nullptr);
    s.version = s.property("version");
    if (s.version == 0) return make_error_code(StreamError::portalUnavailable);
    s.cursorModes = s.property("AvailableCursorModes");
    return {};
}

std::uint32_t GDBusScreenCastPortal::version() const { return state_->version; }

std::uint32_t GDBusScreenCastPortal::availableCursorModes() const { return state_->cursorModes; }

// Takes two tokens, one for the request and one for the session. A success without a
// session_handle is turned into failed, so success means that the session path is set.
PortalResponse GDBusScreenCastPortal::createSession() {
    State& s = *state_;
    g_main_context_push_thread_default(s.context);
    const std::string token = s.nextToken();
    const std::string sessionToken = s.nextToken();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(sessionToken.c_str()));
    PortalResponse response = s.request("CreateSession", g_variant_new("(a{sv})", &options), token);
    if (response == PortalResponse::success) {
        const gchar* handle = nullptr;
        if (s.results && g_variant_lookup(s.results, "session_handle", "&s", &handle) && handle) {
            s.session = handle;
            if (s.closedSubscription) g_dbus_connection_signal_unsubscribe(s.bus, s.closedSubscription);
            s.closedSubscription = g_dbus_connection_signal_subscribe(
                s.bus, nullptr, "org.freedesktop.portal.Session", "Closed", s.session.c_str(), nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &State::onClosed, &s, nullptr);
        } else {
            response = PortalResponse::failed;
        }
    }
    g_main_context_pop_thread_default(s.context);
    return response;
}

// The options are sent as given: the caller matches them to version() and availableCursorModes()
// beforehand.
PortalResponse GDBusScreenCastPortal::selectSources(const ScreenCastSelection& selection) {
    State& s = *state_;
    g_main_context_push_thread_default(s.context);
    const std::string token = s.nextToken();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(1));  // monitors
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(selection.cursorMode));
    if (selection.persist) g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(2));
    if (selection.restoreToken)
        g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(selection.restoreToken->c_str()));
    const PortalResponse response =
        s.request("SelectSources", g_variant_new("(oa{sv})", s.session.c_str(), &options), token);
    g_main_context_pop_thread_default(s.context);
    return response;
}

// A success can come back without a node, when the streams entry is missing or empty, so the
// response alone does not prove that there is something to connect to.
ScreenCastStarted GDBusScreenCastPortal::start() {
    State& s = *state_;
    g_main_context_push_thread_default(s.context);
    const std::string token = s.nextToken();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    ScreenCastStarted started;
    // No parent window: the dialog belongs to no window of ours (Wayland has no handle for it).
    started.response = s.request("Start", g_variant_new("(osa{sv})", s.session.c_str(), "", &options), token);
    if (started.response == PortalResponse::success && s.results) {
        GVariant* streams = g_variant_lookup_value(s.results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
        if (streams) {
            // One source was requested, so the first entry is the one used. The size property is
            // optional; width and height stay 0 without it.
            if (g_variant_n_children(streams) > 0) {
                guint32 node = 0;
                GVariant* properties = nullptr;
                g_variant_get_child(streams, 0, "(u@a{sv})", &node, &properties);
                started.node = node;
                gint32 width = 0;
                gint32 height = 0;
                if (g_variant_lookup(properties, "size", "(ii)", &width, &height)) {
                    started.width = width;
                    started.height = height;
                }
                g_variant_unref(properties);
            }
            g_variant_unref(streams);
        }
        const gchar* restore = nullptr;
        if (g_variant_lookup(s.results, "restore_token", "&s", &restore) && restore) started.restoreToken = restore;
    }
    g_main_context_pop_thread_default(s.context);
    return started;
}

int GDBusScreenCastPortal::openPipeWireRemote() {
    State& s = *state_;
    if (s.interrupted) return -1;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GUnixFDList* fds = nullptr;
    VariantRef reply{g_dbus_connection_call_with_unix_fd_list_sync(
        s.bus, portalName, portalPath, screenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", s.session.c_str(), &options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        callTimeoutMs, nullptr, &fds, s.cancellable, nullptr)};
    // The reply carries an index into the descriptor list, not a descriptor. g_unix_fd_list_get()
    // returns a duplicate, which stays open after the list is released and belongs to the caller.
    int fd = -1;
    if (reply.v && fds) {
        gint32 index = 0;
        g_variant_get(reply.v, "(h)", &index);
        fd = g_unix_fd_list_get(fds, index, nullptr);
    }
    if (fds) g_object_unref(fds);
    return fd;
}

// Needs no thread-default push, because the subscriptions are already bound to this context. The
// wakeup in interrupt() ends the blocking iteration.
void GDBusScreenCastPortal::run() {
    State& s = *state_;
    while (!s.interrupted) g_main_context_iteration(s.context, TRUE);
}

void GDBusScreenCastPortal::closeSession() {
    State& s = *state_;
    if (!s.bus || s.session.empty()) return;
    // Unsubscribed first, so that closing from this side does not come back as a sessionClosed
    // event.
    if (s.closedSubscription) {
        g_dbus_connection_signal_unsubscribe(s.bus, s.closedSubscription);
        s.closedSubscription = 0;
    }
    // Has to work after interrupt(), so the already cancelled cancellable is not passed. The limit
    // of two seconds keeps a hanging portal from holding up the shutdown for the usual 25.
    VariantRef reply{g_dbus_connection_call_sync(s.bus, portalName, s.session.c_str(), "org.freedesktop.portal.Session",
                                                 "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                 nullptr)};
    s.session.clear();
}

// The flag is set first, because a woken thread checks it again and must find it true. The cancel
// ends a synchronous call that is waiting for its reply; the wakeup ends a blocking iteration,
// also one that is just about to begin.
void GDBusScreenCastPortal::interrupt() {
    state_->interrupted = true;
    g_cancellable_cancel(state_->cancellable);
    g_main_context_wakeup(state_->context);
}

}  // namespace vantorel
