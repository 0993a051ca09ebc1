// The web helper: the separate executable in which WPE WebKit runs the
// runtime's web views (WebHelper.h says why it cannot run inside the
// runtime). It serves any number of views for one runtime process over the
// socket it inherits (WebHelperProtocol.h) and exits when that socket
// closes or its parent dies.
//
// Each view is a WebKitWebView on the fdo backend's shared-memory export:
// frames are copied into the view's shared buffer for the runtime to draw.
// Every navigation, page-initiated or not, waits for the runtime's decision
// (the game's scheme and its should-start callback live there), except the
// one load the runtime itself just started and already decided. A page
// whose web process stops answering (a script that never returns) has that
// process ended; a crashed or ended web process fails the view's load.
//
// Everything runs on the main thread of GLib's default context, as WebKit
// requires; a thread of its own only passes standard error on (below).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <glib-unix.h>
#include <wayland-server.h>
#include <wpe/fdo.h>
#include <wpe/unstable/fdo-shm.h>
#include <wpe/webkit.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Utils.h"
#include "platform/linux/WebHelperProtocol.h"

// WebKit and GLib keep process-wide state until exit by design; the helper
// leaves at once when its runtime goes, so leak reports would only be noise.
// The rest as in every other executable (cmake/sanitizer_options.cpp).
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0:intercept_tls_get_addr=0";
}

// A run that asks for leak checks anyway (detect_leaks=1 in ASAN_OPTIONS)
// checks the helper's own code; WebKit's objects still alive when the
// helper leaves with its runtime (those of a page being loaded or painted
// then) are WebKit's to keep.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libWPEWebKit-1.1.so\n";
}

namespace {

using webhelper::Message;
using webhelper::Reader;
using webhelper::Writer;

constexpr double kDefaultHangSeconds = 5.0;
constexpr guint kProbeIntervalMs = 250;

std::string schemeOf(const std::string& url)
{
    const size_t colon = url.find(':');
    if (colon == std::string::npos)
        return std::string();
    return engine::asciiLowercase(url.substr(0, colon));
}

class Helper;

struct View {
    Helper* helper = nullptr;
    uint32_t id = 0;
    wpe_view_backend_exportable_fdo* exportable = nullptr;
    WebKitWebView* web = nullptr;
    float width = 0, height = 0, scale = 1;
    bool visible = true;
    bool scalesPageToFit = false;

    // Shared frames: two slots in one memfd, remade when the size changes.
    int memfd = -1;
    uint8_t* map = nullptr;
    size_t mapBytes = 0;
    uint32_t generation = 0;
    uint32_t bufferWidth = 0, bufferHeight = 0, stride = 0;
    bool slotHeld[2] = {false, false};
    uint32_t lastSlot = 1;
    // A frame WebKit handed over while the runtime held both slots.
    wpe_fdo_shm_exported_buffer* waiting = nullptr;

    // Navigations waiting for the runtime's answer.
    struct Pending {
        WebKitPolicyDecision* decision = nullptr;
        WebKitURIRequest* newWindowRequest = nullptr; // a window.open or target=_blank
    };
    std::map<uint32_t, Pending> decisions;
    // The URL WebKit made of the load the runtime started (already decided).
    std::string approved;
    std::string committed;
    std::string lastAllowed;
    // Probed only while a page of its own is committed: a script run into a
    // web view whose process is not up yet can lose the load on its way.
    bool hasPage = false;
    bool loadFailed = false;
    bool refused = false; // a navigation of the load under way was refused
    std::string started;

    // Whether the web process answers: a tiny script in a world of its own.
    GCancellable* probe = nullptr;
    gint64 probeStarted = 0;
    bool endedByHelper = false;

    std::map<int, wpe_input_touch_event_raw> touches;
};

class Helper {
public:
    Helper(int fd, double hangSeconds) : _channel(fd), _hangSeconds(hangSeconds) {}

    int run();

    void send(Message type, uint32_t view, const Writer& w = Writer(), int passFd = -1)
    {
        _channel.send(w.finish(type, view), passFd);
        flush();
    }
    View* find(uint32_t id)
    {
        auto it = _views.find(id);
        return it == _views.end() ? nullptr : it->second.get();
    }

    // WebKit's signals.
    // What the exportable reports frames to. The web view owns the
    // exportable and may outlive our reference to it (WebKit holds the view
    // while its own calls finish), so frames find their view by id.
    struct FrameSink {
        Helper* helper;
        uint32_t id;
        wpe_view_backend_exportable_fdo* exportable;
    };
    static void exportShm(void* data, wpe_fdo_shm_exported_buffer* buffer);
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer view);
    static void loadChanged(WebKitWebView*, WebKitLoadEvent, gpointer view);
    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer view);
    static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer view);
    static void historyChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer view);
    static WebKitWebView* createWindow(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer);

private:
    static gboolean onSocket(gint fd, GIOCondition condition, gpointer self);
    static gboolean onProbeTimer(gpointer self);
    void flush();
    void quit();
    void handle(webhelper::Incoming& message);
    void createView(uint32_t id, Reader& r);
    void destroyView(uint32_t id);
    void setSize(View& view, float width, float height, float scale);
    void setVisible(View& view, bool visible);
    void approveNextLoad(View& view);
    void touch(View& view, uint32_t phase, int32_t id, float x, float y);
    void evaluate(View& view, uint32_t request, const std::string& script);
    void answer(View& view, uint32_t decision, bool allow);
    void copyFrame(View& view, wpe_fdo_shm_exported_buffer* buffer);
    void releaseFrame(View& view, uint32_t generation, uint32_t slot);
    void fitPage(View& view);
    void probe(View& view, gint64 now);
    void fail(View& view, const std::string& url, int32_t code, const std::string& description);
    // Asks the runtime about a navigation (a new window's when the request
    // is given; `decision` is null for a window.open), after the file rule.
    void ask(View& view, const std::string& uri, const std::string& origin, WebKitPolicyDecision* decision,
             WebKitURIRequest* newWindowRequest);

    webhelper::Channel _channel;
    double _hangSeconds;
    GMainLoop* _loop = nullptr;
    WebKitWebContext* _context = nullptr;
    WebKitSettings* _settings = nullptr;
    guint _readWatch = 0;
    guint _writeWatch = 0;
    std::map<uint32_t, std::unique_ptr<View>> _views;
};

// WebKit's own sandbox (bubblewrap) for the web processes, where it can
// start on this machine: some containers refuse the namespaces it needs,
// and a web process that cannot start would fail every page.
bool sandboxStartsHere()
{
    const char* bwrap = "/usr/bin/bwrap";
    if (access(bwrap, X_OK) != 0)
        return false;
    const char* argv[] = {bwrap, "--ro-bind", "/", "/", "--unshare-pid", "--die-with-parent", "/bin/true", nullptr};
    gint status = -1;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                      GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                      nullptr, nullptr, &status, nullptr))
        return false;
    return g_spawn_check_wait_status(status, nullptr);
}

int Helper::run()
{
    _loop = g_main_loop_new(nullptr, FALSE);
    // Pages keep cookies and caches in memory for the helper's life only;
    // nothing of theirs is written to the disk.
    _context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (sandboxStartsHere())
        webkit_web_context_set_sandbox_enabled(_context, TRUE);
    else
        std::fprintf(stderr, "web helper: WebKit's sandbox cannot start here; pages run without it\n");
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(_context);
    webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_FAIL);

    _settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(_settings, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(_settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(_settings, FALSE);
    // A script's window.open navigates the view (createWindow), with or
    // without a touch.
    webkit_settings_set_javascript_can_open_windows_automatically(_settings, TRUE);
    webkit_settings_set_enable_developer_extras(_settings, FALSE);
    webkit_settings_set_allow_top_navigation_to_data_urls(_settings, FALSE);

    fcntl(_channel.fd(), F_SETFL, fcntl(_channel.fd(), F_GETFL) | O_NONBLOCK);
    _readWatch = g_unix_fd_add(_channel.fd(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &Helper::onSocket, this);
    g_timeout_add(kProbeIntervalMs, &Helper::onProbeTimer, this);
    send(Message::Hello, 0, Writer().u32(webhelper::kMagic).u32(webhelper::kVersion));

    g_main_loop_run(_loop);

    while (!_views.empty())
        destroyView(_views.begin()->first);
    g_object_unref(_settings);
    g_object_unref(_context);
    g_main_loop_unref(_loop);
    _loop = nullptr;
    return 0;
}

void Helper::quit()
{
    if (_loop)
        g_main_loop_quit(_loop);
}

void Helper::flush()
{
    if (!_channel.flush()) {
        quit();
        return;
    }
    if (_channel.hasPending() && !_writeWatch) {
        _writeWatch = g_unix_fd_add(_channel.fd(), G_IO_OUT, &Helper::onSocket, this);
    } else if (!_channel.hasPending() && _writeWatch) {
        g_source_remove(_writeWatch);
        _writeWatch = 0;
    }
}

gboolean Helper::onSocket(gint, GIOCondition condition, gpointer data)
{
    auto* self = static_cast<Helper*>(data);
    if (condition & G_IO_OUT) {
        if (!self->_channel.flush()) {
            self->quit();
            return G_SOURCE_CONTINUE;
        }
        if (!self->_channel.hasPending()) {
            self->_writeWatch = 0;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }
    std::vector<webhelper::Incoming> messages;
    const auto result = self->_channel.receive(messages);
    for (auto& message : messages)
        self->handle(message);
    if (result != webhelper::Channel::ReadResult::Ok) {
        // The runtime is gone (or broke the protocol): nothing to serve.
        self->_readWatch = 0;
        self->quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void Helper::handle(webhelper::Incoming& message)
{
    Reader r(message.payload.data(), message.payload.size());
    if (message.type == Message::Ping) {
        send(Message::Pong, 0, Writer().u32(r.u32()));
        return;
    }
    if (message.type == Message::Quit) {
        quit();
        return;
    }
    if (message.type == Message::CreateView) {
        createView(message.view, r);
        return;
    }
    View* view = find(message.view);
    if (!view)
        return; // a view the helper ended or never had
    switch (message.type) {
    case Message::DestroyView:
        destroyView(message.view);
        break;
    case Message::LoadURL: {
        const std::string url = r.str();
        if (r.complete()) {
            webkit_web_view_load_uri(view->web, url.c_str());
            approveNextLoad(*view);
        }
        break;
    }
    case Message::LoadHTML: {
        const std::string html = r.str(), base = r.str();
        if (r.complete()) {
            // As bytes with their length: text with a NUL in it stays whole.
            // WebKit takes no bytes for no page at all, and an empty text
            // for a blank one.
            if (html.empty()) {
                webkit_web_view_load_html(view->web, "", base.empty() ? nullptr : base.c_str());
            } else {
                GBytes* data = g_bytes_new(html.data(), html.size());
                webkit_web_view_load_bytes(view->web, data, "text/html", "UTF-8",
                                           base.empty() ? nullptr : base.c_str());
                g_bytes_unref(data);
            }
            approveNextLoad(*view);
        }
        break;
    }
    case Message::LoadBytes: {
        const std::string bytes = r.str(), mime = r.str(), encoding = r.str(), base = r.str();
        if (r.complete()) {
            GBytes* data = g_bytes_new(bytes.data(), bytes.size());
            webkit_web_view_load_bytes(view->web, data, mime.empty() ? nullptr : mime.c_str(),
                                       encoding.empty() ? nullptr : encoding.c_str(),
                                       base.empty() ? nullptr : base.c_str());
            g_bytes_unref(data);
            approveNextLoad(*view);
        }
        break;
    }
    case Message::StopLoading:
        webkit_web_view_stop_loading(view->web);
        break;
    case Message::Reload:
        webkit_web_view_reload(view->web);
        break;
    case Message::GoBack:
        webkit_web_view_go_back(view->web);
        break;
    case Message::GoForward:
        webkit_web_view_go_forward(view->web);
        break;
    case Message::Evaluate: {
        const uint32_t request = r.u32();
        const std::string script = r.str();
        if (r.complete())
            evaluate(*view, request, script);
        break;
    }
    case Message::SetSize: {
        const float w = r.f32(), h = r.f32(), s = r.f32();
        if (r.complete())
            setSize(*view, w, h, s);
        break;
    }
    case Message::SetVisible: {
        const bool visible = r.u8() != 0;
        if (r.complete())
            setVisible(*view, visible);
        break;
    }
    case Message::SetScalesPageToFit: {
        const bool fit = r.u8() != 0;
        if (r.complete()) {
            view->scalesPageToFit = fit;
            fitPage(*view);
        }
        break;
    }
    case Message::Decision: {
        const uint32_t decision = r.u32();
        const bool allow = r.u8() != 0;
        if (r.complete())
            answer(*view, decision, allow);
        break;
    }
    case Message::Touch: {
        const uint32_t phase = r.u32();
        const int32_t id = r.i32();
        const float x = r.f32(), y = r.f32();
        if (r.complete())
            touch(*view, phase, id, x, y);
        break;
    }
    case Message::ReleaseFrame: {
        const uint32_t generation = r.u32(), slot = r.u32();
        if (r.complete())
            releaseFrame(*view, generation, slot);
        break;
    }
    default:
        break;
    }
}

// Sizes arrive in points; WebKit lays the page out in points and renders at
// the scale. Non-finite or absurd values are clamped, never trusted, and a
// view too large for the frame limit renders at a lower scale.
void clampSize(float& width, float& height, float& scale)
{
    const float maxSide = static_cast<float>(webhelper::kMaxFrameSide);
    for (float* v : {&width, &height}) {
        if (!std::isfinite(*v) || *v < 1)
            *v = 1;
        if (*v > maxSide)
            *v = maxSide;
    }
    if (!std::isfinite(scale) || scale < 1)
        scale = 1;
    scale = std::max(1.0f, std::min({scale, 4.0f, maxSide / std::max(width, height)}));
}

void Helper::createView(uint32_t id, Reader& r)
{
    float width = r.f32(), height = r.f32(), scale = r.f32();
    const bool visible = r.u8() != 0;
    if (!r.complete() || id == 0 || find(id))
        return;
    clampSize(width, height, scale);
    auto view = std::make_unique<View>();
    view->helper = this;
    view->id = id;
    view->width = width;
    view->height = height;
    view->scale = scale;
    static const wpe_view_backend_exportable_fdo_client client = {nullptr, nullptr, &Helper::exportShm, nullptr,
                                                                  nullptr};
    auto* sink = new FrameSink{this, id, nullptr};
    view->exportable = wpe_view_backend_exportable_fdo_create(&client, sink, static_cast<uint32_t>(width),
                                                               static_cast<uint32_t>(height));
    sink->exportable = view->exportable;
    wpe_view_backend* backend = wpe_view_backend_exportable_fdo_get_view_backend(view->exportable);
    WebKitWebViewBackend* webBackend = webkit_web_view_backend_new(
        backend,
        [](gpointer data) {
            std::unique_ptr<FrameSink> sink(static_cast<FrameSink*>(data));
            wpe_view_backend_exportable_fdo_destroy(sink->exportable);
        },
        sink);
    view->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "backend", webBackend, "web-context", _context,
                                             "settings", _settings, nullptr));
    wpe_view_backend_dispatch_set_device_scale_factor(backend, scale);
    g_signal_connect(view->web, "decide-policy", G_CALLBACK(&Helper::decidePolicy), view.get());
    g_signal_connect(view->web, "load-changed", G_CALLBACK(&Helper::loadChanged), view.get());
    g_signal_connect(view->web, "load-failed", G_CALLBACK(&Helper::loadFailed), view.get());
    g_signal_connect(view->web, "web-process-terminated", G_CALLBACK(&Helper::processTerminated), view.get());
    g_signal_connect(view->web, "create", G_CALLBACK(&Helper::createWindow), view.get());
    g_signal_connect(view->web, "script-dialog", G_CALLBACK(&Helper::scriptDialog), view.get());
    g_signal_connect(webkit_web_view_get_back_forward_list(view->web), "changed",
                     G_CALLBACK(&Helper::historyChanged), view.get());
    View* raw = view.get();
    _views[id] = std::move(view);
    raw->visible = !visible; // so that the state is applied
    setVisible(*raw, visible);
}

void Helper::destroyView(uint32_t id)
{
    auto it = _views.find(id);
    if (it == _views.end())
        return;
    std::unique_ptr<View> view = std::move(it->second);
    _views.erase(it);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view->web), view.get());
    g_signal_handlers_disconnect_by_data(view->web, view.get());
    for (auto& entry : view->decisions) {
        if (entry.second.decision) {
            webkit_policy_decision_ignore(entry.second.decision);
            g_object_unref(entry.second.decision);
        }
        if (entry.second.newWindowRequest)
            g_object_unref(entry.second.newWindowRequest);
    }
    if (view->probe) {
        g_cancellable_cancel(view->probe);
        g_object_unref(view->probe);
    }
    if (view->waiting)
        wpe_view_backend_exportable_fdo_dispatch_release_shm_exported_buffer(view->exportable, view->waiting);
    // The web view owns its backend and the exportable: they go with it.
    g_object_unref(view->web);
    if (view->map)
        munmap(view->map, view->mapBytes);
    if (view->memfd >= 0)
        close(view->memfd);
}

void Helper::setSize(View& view, float width, float height, float scale)
{
    clampSize(width, height, scale);
    wpe_view_backend* backend = wpe_view_backend_exportable_fdo_get_view_backend(view.exportable);
    if (scale != view.scale) {
        view.scale = scale;
        wpe_view_backend_dispatch_set_device_scale_factor(backend, scale);
    }
    if (width != view.width || height != view.height) {
        view.width = width;
        view.height = height;
        wpe_view_backend_dispatch_set_size(backend, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        fitPage(view);
    }
}

void Helper::setVisible(View& view, bool visible)
{
    if (visible == view.visible)
        return;
    view.visible = visible;
    wpe_view_backend* backend = wpe_view_backend_exportable_fdo_get_view_backend(view.exportable);
    const uint32_t states = wpe_view_activity_state_visible | wpe_view_activity_state_focused |
                            wpe_view_activity_state_in_window;
    if (visible)
        wpe_view_backend_add_activity_state(backend, states);
    else
        wpe_view_backend_remove_activity_state(backend, states);
}

// The runtime decided this load before sending it: its navigation passes
// without asking again. WebKit's form of the URL is what the decision sees.
void Helper::approveNextLoad(View& view)
{
    const char* uri = webkit_web_view_get_uri(view.web);
    view.approved = uri ? uri : "";
    view.hasPage = false;
}

gboolean Helper::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer data)
{
    auto* view = static_cast<View*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // What cannot be shown is refused, never downloaded to the disk.
        if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uriText = webkit_uri_request_get_uri(request);
    const std::string uri = uriText ? uriText : "";
    const bool redirect = webkit_navigation_action_is_redirect(action);
    const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;

    if (!newWindow && !redirect && !view->approved.empty() && uri == view->approved &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER) {
        view->approved.clear();
        view->lastAllowed = uri;
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    view->helper->ask(*view, uri, redirect ? view->lastAllowed : view->committed, decision,
                      newWindow ? request : nullptr);
    return TRUE;
}

void Helper::ask(View& view, const std::string& uri, const std::string& origin, WebKitPolicyDecision* decision,
                 WebKitURIRequest* newWindowRequest)
{
    // A page from the network may not lead to the disk.
    if (schemeOf(uri) == "file" && !origin.empty() && schemeOf(origin) != "file") {
        if (decision)
            webkit_policy_decision_ignore(decision);
        fail(view, uri, webhelper::kErrorNoPermissionsToReadFile, "a page from the network may not load a local file");
        return;
    }
    static uint32_t nextDecision = 0;
    const uint32_t id = ++nextDecision;
    View::Pending pending;
    if (decision)
        pending.decision = WEBKIT_POLICY_DECISION(g_object_ref(decision));
    if (newWindowRequest)
        pending.newWindowRequest = WEBKIT_URI_REQUEST(g_object_ref(newWindowRequest));
    view.decisions[id] = pending;
    send(Message::Decide, view.id, Writer().u32(id).str(uri));
}

void Helper::answer(View& view, uint32_t decision, bool allow)
{
    auto it = view.decisions.find(decision);
    if (it == view.decisions.end())
        return;
    View::Pending pending = it->second;
    view.decisions.erase(it);
    if (pending.newWindowRequest) {
        // A page's new window opens in the same view, as the device's web
        // view does; the navigation was decided already.
        if (pending.decision)
            webkit_policy_decision_ignore(pending.decision);
        if (allow) {
            webkit_web_view_load_request(view.web, pending.newWindowRequest);
            approveNextLoad(view);
        }
        g_object_unref(pending.newWindowRequest);
    } else if (allow) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(pending.decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        view.lastAllowed = uri ? uri : "";
        webkit_policy_decision_use(pending.decision);
    } else {
        view.refused = true;
        webkit_policy_decision_ignore(pending.decision);
    }
    if (pending.decision)
        g_object_unref(pending.decision);
}

WebKitWebView* Helper::createWindow(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    // A window.open asks for no navigation decision of its own: it becomes a
    // navigation of the view itself, decided as a link to a new window is.
    // The page gets no window object back (window.open answers null).
    auto* view = static_cast<View*>(data);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uriText = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uriText && *uriText && std::string(uriText) != "about:blank")
        view->helper->ask(*view, uriText, view->committed, nullptr, request);
    return nullptr;
}

// There is no screen to show a page's alert, confirm or prompt on: each is
// answered at once as dismissed (confirm false, prompt null), so a page
// never waits for a dialog nobody can see.
gboolean Helper::scriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer)
{
    return TRUE;
}

void Helper::loadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer data)
{
    auto* view = static_cast<View*>(data);
    const char* uri = webkit_web_view_get_uri(web);
    const std::string url = uri ? uri : "";
    if (event == WEBKIT_LOAD_STARTED) {
        view->loadFailed = false;
        view->refused = false;
        view->started = url;
    } else if (event == WEBKIT_LOAD_COMMITTED && url == "about:blank" && view->started != url) {
        // WebKit shows a blank page in place of one it refuses to fetch (a
        // port it never contacts): that load failed.
        view->loadFailed = true;
        view->helper->fail(*view, view->started, webhelper::kErrorUnsupportedURL, "the URL is not allowed");
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        view->committed = url;
        view->hasPage = true;
        view->helper->send(Message::Committed, view->id, Writer().str(url));
    } else if (event == WEBKIT_LOAD_FINISHED && !view->loadFailed) {
        // (WebKit ends a failed load with a finish too: the failure said it.)
        view->helper->fitPage(*view);
        view->helper->send(Message::Finished, view->id, Writer().str(url));
    }
}

gboolean Helper::loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data)
{
    auto* view = static_cast<View*>(data);
    view->loadFailed = true;
    const std::string url = uri ? uri : "";
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        // WebKit cancels a network page's redirect to the disk itself.
        if (schemeOf(url) == "file" && !view->started.empty() && schemeOf(view->started) != "file")
            view->helper->fail(*view, url, webhelper::kErrorNoPermissionsToReadFile,
                               "a page from the network may not load a local file");
        // Otherwise the load was stopped or replaced: it says nothing more.
        return TRUE;
    }
    if (view->refused && error->domain == WEBKIT_POLICY_ERROR &&
        error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
        // The load's next step was refused (a redirect to the game's scheme,
        // or one the owner declined): refusals say nothing more.
        view->refused = false;
        return TRUE;
    }
    int32_t code = webhelper::kErrorUnknown;
    if (error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)
        code = webhelper::kErrorUnsupportedURL;
    else if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL))
        code = webhelper::kErrorUnsupportedURL;
    else if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST))
        code = webhelper::kErrorFileDoesNotExist;
    else if (error->domain == G_TLS_ERROR)
        code = webhelper::kErrorServerCertificateUntrusted;
    else if (error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR)
        code = webhelper::kErrorCannotConnectToHost;
    view->helper->fail(*view, url, code, error->message ? error->message : "");
    return TRUE;
}

void Helper::fail(View& view, const std::string& url, int32_t code, const std::string& description)
{
    send(Message::Failed, view.id, Writer().str(url).i32(code).str(description));
}

void Helper::processTerminated(WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* view = static_cast<View*>(data);
    view->hasPage = false;
    if (view->probe) {
        g_cancellable_cancel(view->probe);
        g_object_unref(view->probe);
        view->probe = nullptr;
    }
    if (view->endedByHelper) {
        view->endedByHelper = false;
        return; // reported when the helper ended it
    }
    const char* uri = webkit_web_view_get_uri(web);
    view->helper->fail(*view, uri ? uri : "", webhelper::kErrorWebProcessEnded,
                       reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the page used too much memory"
                                                                           : "the page's web process crashed");
}

void Helper::historyChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data)
{
    auto* view = static_cast<View*>(data);
    view->helper->send(Message::History, view->id,
                       Writer()
                           .u8(webkit_web_view_can_go_back(view->web) ? 1 : 0)
                           .u8(webkit_web_view_can_go_forward(view->web) ? 1 : 0));
}

// Pages wider than the view are zoomed out to its width; otherwise, and
// when the flag is off, they show at their own size.
void Helper::fitPage(View& view)
{
    if (!view.scalesPageToFit) {
        webkit_web_view_set_zoom_level(view.web, 1.0);
        return;
    }
    struct Fit {
        Helper* helper;
        uint32_t id;
    };
    auto* fit = new Fit{this, view.id};
    webkit_web_view_set_zoom_level(view.web, 1.0);
    webkit_web_view_run_javascript_in_world(
        view.web, "document.documentElement ? document.documentElement.scrollWidth : 0", "fit", nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Fit> fit(static_cast<Fit*>(data));
            WebKitJavascriptResult* js =
                webkit_web_view_run_javascript_in_world_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (!js)
                return;
            const double contentWidth = jsc_value_to_double(webkit_javascript_result_get_js_value(js));
            webkit_javascript_result_unref(js);
            View* view = fit->helper->find(fit->id);
            if (view && view->scalesPageToFit && std::isfinite(contentWidth) && contentWidth > view->width)
                webkit_web_view_set_zoom_level(view->web, view->width / contentWidth);
        },
        fit);
}

void Helper::evaluate(View& view, uint32_t request, const std::string& script)
{
    struct Evaluation {
        Helper* helper;
        uint32_t view;
        uint32_t request;
    };
    auto* evaluation = new Evaluation{this, view.id, request};
    webkit_web_view_run_javascript(
        view.web, script.c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
            WebKitJavascriptResult* js = webkit_web_view_run_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            std::string text;
            if (js) {
                JSCValue* value = webkit_javascript_result_get_js_value(js);
                if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
                    char* s = jsc_value_to_string(value);
                    text = s ? s : "";
                    g_free(s);
                }
                webkit_javascript_result_unref(js);
            }
            if (evaluation->helper->find(evaluation->view))
                evaluation->helper->send(Message::EvalResult, evaluation->view,
                                         Writer().u32(evaluation->request).u8(js ? 1 : 0).str(text));
        },
        evaluation);
}

void Helper::touch(View& view, uint32_t phase, int32_t id, float x, float y)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    wpe_input_touch_event_type type = wpe_input_touch_event_type_null;
    switch (static_cast<webhelper::TouchPhase>(phase)) {
    case webhelper::TouchPhase::Began:
        type = wpe_input_touch_event_type_down;
        break;
    case webhelper::TouchPhase::Moved:
        type = wpe_input_touch_event_type_motion;
        break;
    case webhelper::TouchPhase::Ended:
    case webhelper::TouchPhase::Cancelled:
        type = wpe_input_touch_event_type_up;
        break;
    default:
        return;
    }
    if (type != wpe_input_touch_event_type_down && !view.touches.count(id))
        return;
    if (type == wpe_input_touch_event_type_down && view.touches.size() >= 10 && !view.touches.count(id))
        return;
    const uint32_t time = static_cast<uint32_t>(g_get_monotonic_time() / 1000);
    wpe_input_touch_event_raw& point = view.touches[id];
    // WPE takes touch positions in the frame's pixels.
    point = {type, time, id, static_cast<int32_t>(std::lround(x * view.scale)),
             static_cast<int32_t>(std::lround(y * view.scale))};
    std::vector<wpe_input_touch_event_raw> points;
    for (const auto& entry : view.touches)
        points.push_back(entry.second);
    wpe_input_touch_event event{points.data(), points.size(), type, id, time, 0};
    wpe_view_backend_dispatch_touch_event(wpe_view_backend_exportable_fdo_get_view_backend(view.exportable), &event);
    if (type == wpe_input_touch_event_type_up)
        view.touches.erase(id);
    else
        view.touches[id].type = wpe_input_touch_event_type_motion;
}

void Helper::exportShm(void* data, wpe_fdo_shm_exported_buffer* buffer)
{
    auto* sink = static_cast<FrameSink*>(data);
    View* view = sink->helper->find(sink->id);
    if (!view) {
        wpe_view_backend_exportable_fdo_dispatch_release_shm_exported_buffer(sink->exportable, buffer);
        wpe_view_backend_exportable_fdo_dispatch_frame_complete(sink->exportable);
        return;
    }
    if (view->slotHeld[view->lastSlot ^ 1u]) {
        // The runtime still holds the slot to write: the frame waits (and
        // WebKit with it) until the runtime gives the slot back.
        if (view->waiting)
            wpe_view_backend_exportable_fdo_dispatch_release_shm_exported_buffer(view->exportable, view->waiting);
        view->waiting = buffer;
        return;
    }
    view->helper->copyFrame(*view, buffer);
}

void Helper::copyFrame(View& view, wpe_fdo_shm_exported_buffer* buffer)
{
    wl_shm_buffer* shm = wpe_fdo_shm_exported_buffer_get_shm_buffer(buffer);
    wl_shm_buffer_begin_access(shm);
    const int32_t width = wl_shm_buffer_get_width(shm), height = wl_shm_buffer_get_height(shm);
    const int32_t stride = wl_shm_buffer_get_stride(shm);
    const uint32_t format = wl_shm_buffer_get_format(shm);
    const auto* pixels = static_cast<const uint8_t*>(wl_shm_buffer_get_data(shm));
    const bool usable = width > 0 && height > 0 && stride >= width * 4 &&
                        static_cast<uint32_t>(width) <= webhelper::kMaxFrameSide &&
                        static_cast<uint32_t>(height) <= webhelper::kMaxFrameSide &&
                        (format == WL_SHM_FORMAT_ARGB8888 || format == WL_SHM_FORMAT_XRGB8888);
    if (usable) {
        const uint32_t rowBytes = static_cast<uint32_t>(width) * 4;
        if (static_cast<uint32_t>(width) != view.bufferWidth || static_cast<uint32_t>(height) != view.bufferHeight) {
            // A new size: a new shared buffer, announced before its frames.
            if (view.map)
                munmap(view.map, view.mapBytes);
            if (view.memfd >= 0)
                close(view.memfd);
            view.map = nullptr;
            view.memfd = memfd_create("web-view-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            view.mapBytes = size_t(rowBytes) * size_t(height) * 2;
            // Sealed at its size: the runtime refuses a buffer it could see
            // shrink under its mapping.
            if (view.memfd >= 0 && ftruncate(view.memfd, static_cast<off_t>(view.mapBytes)) == 0 &&
                fcntl(view.memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0) {
                void* map = mmap(nullptr, view.mapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, view.memfd, 0);
                view.map = map == MAP_FAILED ? nullptr : static_cast<uint8_t*>(map);
            }
            view.bufferWidth = static_cast<uint32_t>(width);
            view.bufferHeight = static_cast<uint32_t>(height);
            view.stride = rowBytes;
            view.slotHeld[0] = view.slotHeld[1] = false;
            view.lastSlot = 1;
            ++view.generation;
            if (view.map)
                send(Message::FrameBuffer, view.id,
                     Writer().u32(view.generation).u32(view.bufferWidth).u32(view.bufferHeight).u32(view.stride),
                     view.memfd);
        }
        const uint32_t slot = view.lastSlot ^ 1u;
        if (view.map && !view.slotHeld[slot]) {
            uint8_t* out = view.map + size_t(slot) * view.stride * view.bufferHeight;
            // A page with an opaque background comes with alpha all the same
            // in an ARGB buffer: told opaque, the runtime copies its picture
            // into each frame rather than blend it (found here, off the
            // game's process, while the rows are copied anyway).
            bool opaque = format == WL_SHM_FORMAT_XRGB8888;
            uint32_t alphaAnd = 0xff000000u;
            for (int32_t row = 0; row < height; ++row) {
                const uint8_t* in = pixels + size_t(row) * size_t(stride);
                std::memcpy(out + size_t(row) * rowBytes, in, rowBytes);
                if (!opaque && alphaAnd == 0xff000000u)
                    for (int32_t x = 0; x < width; ++x) {
                        uint32_t pixel;
                        std::memcpy(&pixel, in + size_t(x) * 4, 4);
                        alphaAnd &= pixel | 0x00ffffffu;
                    }
            }
            opaque = opaque || alphaAnd == 0xff000000u;
            view.slotHeld[slot] = true;
            view.lastSlot = slot;
            send(Message::Frame, view.id, Writer().u32(view.generation).u32(slot).u8(opaque ? 1 : 0));
        }
    }
    wl_shm_buffer_end_access(shm);
    wpe_view_backend_exportable_fdo_dispatch_release_shm_exported_buffer(view.exportable, buffer);
    wpe_view_backend_exportable_fdo_dispatch_frame_complete(view.exportable);
}

void Helper::releaseFrame(View& view, uint32_t generation, uint32_t slot)
{
    if (generation != view.generation || slot > 1)
        return;
    view.slotHeld[slot] = false;
    if (view.waiting) {
        wpe_fdo_shm_exported_buffer* buffer = view.waiting;
        view.waiting = nullptr;
        copyFrame(view, buffer);
    }
}

gboolean Helper::onProbeTimer(gpointer data)
{
    auto* self = static_cast<Helper*>(data);
    const gint64 now = g_get_monotonic_time();
    std::vector<uint32_t> ids;
    for (const auto& entry : self->_views)
        ids.push_back(entry.first);
    for (uint32_t id : ids)
        if (View* view = self->find(id))
            self->probe(*view, now);
    return G_SOURCE_CONTINUE;
}

// Asks the page's web process for a trivial answer; one that has not come
// within the hang time means the page's script never returns: its web
// process is ended and the load fails, as on a device whose watchdog ends a
// page that froze.
void Helper::probe(View& view, gint64 now)
{
    if (!view.hasPage)
        return;
    if (view.probe) {
        if (now - view.probeStarted < static_cast<gint64>(_hangSeconds * 1e6))
            return;
        g_cancellable_cancel(view.probe);
        g_object_unref(view.probe);
        view.probe = nullptr;
        const char* uri = webkit_web_view_get_uri(view.web);
        view.endedByHelper = true;
        fail(view, uri ? uri : "", webhelper::kErrorWebProcessEnded, "the page stopped answering");
        webkit_web_view_terminate_web_process(view.web);
        return;
    }
    struct Probe {
        Helper* helper;
        uint32_t id;
        GCancellable* cancellable;
    };
    view.probe = g_cancellable_new();
    view.probeStarted = now;
    auto* p = new Probe{this, view.id, G_CANCELLABLE(g_object_ref(view.probe))};
    webkit_web_view_run_javascript_in_world(
        view.web, "0", "probe", view.probe,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Probe> p(static_cast<Probe*>(data));
            WebKitJavascriptResult* js =
                webkit_web_view_run_javascript_in_world_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (js)
                webkit_javascript_result_unref(js);
            View* view = p->helper->find(p->id);
            if (view && view->probe == p->cancellable) {
                g_object_unref(view->probe);
                view->probe = nullptr;
            }
            g_object_unref(p->cancellable);
        },
        p);
}

// WebKit looks for the accessibility bus when it starts the first web
// process, and on a machine without one (a headless one) writes this line
// to standard error, in every helper. Pages need no accessibility bus: the
// line has no place in the game's log.
constexpr char kAccessibilityBusLine[] = "Could not determine the accessibility bus address\n";

void writeAll(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // standard error is gone: what is written there is lost anyway
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

// Copies the pipe to standard error without the line above. Once the line
// has been dropped standard error is put back (later output, a sanitizer's
// report before an abort too, goes there directly); the copying goes on
// for the web processes that hold the pipe, until the last has closed it.
void passStandardErrorOn(int pipe, int standardError)
{
    const std::string dropped = kAccessibilityBusLine;
    std::string pending;
    bool restored = false;
    char buffer[4096];
    while (true) {
        const ssize_t got = read(pipe, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(got));
        std::string out;
        size_t start = 0;
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
            const std::string line = pending.substr(start, end + 1 - start);
            start = end + 1;
            if (line != dropped) {
                out += line;
            } else if (!restored) {
                restored = true;
                dup2(standardError, STDERR_FILENO);
            }
        }
        pending.erase(0, start);
        // A piece of a line goes on at once unless it may still become the
        // dropped line.
        if (dropped.compare(0, pending.size(), pending) != 0) {
            out += pending;
            pending.clear();
        }
        writeAll(standardError, out.data(), out.size());
    }
    writeAll(standardError, pending.data(), pending.size());
    close(pipe);
}

void filterStandardError()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    const int standardError = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (standardError < 0 || dup2(fds[1], STDERR_FILENO) < 0) {
        close(fds[0]);
        close(fds[1]);
        if (standardError >= 0)
            close(standardError);
        return;
    }
    close(fds[1]);
    std::thread(passStandardErrorOn, fds[0], standardError).detach();
}

} // namespace

int main(int argc, char** argv)
{
    int fd = -1;
    long parent = 0;
    double hangSeconds = kDefaultHangSeconds;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--fd")
            fd = std::atoi(argv[i + 1]);
        else if (name == "--parent")
            parent = std::atol(argv[i + 1]);
        else if (name == "--hang-seconds")
            hangSeconds = std::atof(argv[i + 1]);
    }
    if (fd < 0 || parent <= 0 || !(hangSeconds > 0)) {
        std::fprintf(stderr, "usage: %s --fd N --parent PID [--hang-seconds S]\n"
                             "(started by the game runtime for its web views)\n",
                     argv[0]);
        return 2;
    }
    // Ends with the runtime, also when the runtime is killed outright.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != static_cast<pid_t>(parent))
        return 0;
    signal(SIGPIPE, SIG_IGN);
    // No accessibility bus on a headless machine: do not look for one.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    filterStandardError();

    wpe_loader_init("libWPEBackend-fdo-1.0.so.1");
    wpe_fdo_initialize_shm();
    Helper helper(fd, hangSeconds);
    return helper.run();
}
