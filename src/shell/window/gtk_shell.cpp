#include "shell/gtk_shell.h"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "shell/bridge.h"
#include "shell/http_shell.h"
#include "shell/router.h"
#include "shell/window/file_filter.h"
#include "shell/window/scheme_stream.h"
#include "shell/workers.h"
#include "singleton/singleton.h"

namespace shell {
namespace {

constexpr const char* kScheme = "corvex";
constexpr const char* kOrigin = "corvex://app";
constexpr const char* kHandler = "corvex";
// The script world the bridge lives in. Pages never run there: only the
// relay below does, and only in the UI's own top document.
constexpr const char* kBridgeWorld = "corvex-bridge";
// Calls that may run at once on their own threads (bound methods, the API
// proxy), as many as the HTTP shell serves connections; more are answered
// 503 rather than piling threads up.
constexpr std::size_t kMaxWorkers = 256;

// The relay between the UI's page and the bridge. It runs in the bridge's
// private world of the top frame of the UI's origin, so the message handler
// exists nowhere else: no frame, of any origin, and no script of the page's
// own world can post to it. The page speaks to the relay through DOM events
// on its document, whose details are JSON texts (texts cross worlds whole,
// objects do not): "corvex:bridge" with {"id", "message"} carries a call,
// and the relay takes it (preventDefault, which also tells the page that a
// relay is there); "corvex:bridge:reply" with {"id", "ok", "value"|"error"}
// carries the answer back.
constexpr const char* kRelay = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvex;
  if (!handler || window.top !== window) return;
  const post = handler.postMessage.bind(handler);
  const reply = (id, answer) =>
    document.dispatchEvent(new CustomEvent('corvex:bridge:reply', { detail: JSON.stringify(Object.assign({ id }, answer)) }));
  document.addEventListener('corvex:bridge', (e) => {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    if (!m || typeof m.id !== 'number') return;
    e.preventDefault();
    if (typeof m.message !== 'string') return;
    post(m.message).then(
      (value) => reply(m.id, { ok: true, value: String(value) }),
      (err) => reply(m.id, { ok: false, error: String((err && err.message) || err) }));
  });
})();)JS";
constexpr int kMinWidth = 1440;
constexpr int kMinHeight = 779;

// Work that has to run on the GTK main thread, asked for from any thread.
// Once the window has closed nothing more runs and waiting callers are
// released, so that no worker can hang the way out.
class MainQueue {
 public:
  // Runs fn on the main thread and waits; false when the window is gone.
  bool run(std::function<void()> fn) {
    if (g_main_context_is_owner(g_main_context_default())) {
      if (closed_) return false;
      fn();
      return true;
    }
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    auto fut = task->done.get_future();
    if (!enqueue(std::move(task))) return false;
    return fut.get();
  }
  // Runs fn on the main thread without waiting; false when the window is
  // gone and fn will never run.
  bool post(std::function<void()> fn) {
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    return enqueue(std::move(task));
  }
  void drain() {
    for (;;) {
      std::shared_ptr<Task> t;
      {
        std::lock_guard lock(mu_);
        if (tasks_.empty() || closed_) return;
        t = tasks_.front();
        tasks_.pop_front();
      }
      t->fn();
      t->done.set_value(true);
    }
  }
  void close() {
    std::deque<std::shared_ptr<Task>> left;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      left.swap(tasks_);
    }
    for (auto& t : left) t->done.set_value(false);
  }

 private:
  struct Task {
    std::function<void()> fn;
    std::promise<bool> done;
  };
  // Queues the task and wakes the main loop for it; false once closed (the
  // task is dropped and never runs).
  bool enqueue(std::shared_ptr<Task> task) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      tasks_.push_back(std::move(task));
    }
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<MainQueue*>(self)->drain();
          return G_SOURCE_REMOVE;
        },
        this);
    return true;
  }
  std::mutex mu_;
  std::deque<std::shared_ptr<Task>> tasks_;
  std::atomic<bool> closed_{false};
};

// The path of an address of the private origin ("corvex://app/x?y" ->
// "/x"); nothing for any other address, including look-alike hosts.
std::optional<std::string> uiPathOf(std::string_view u) {
  const std::string_view origin = kOrigin;
  if (!u.starts_with(origin)) return std::nullopt;
  std::string_view rest = u.substr(origin.size());
  if (rest.empty()) return std::string("/");
  if (rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;
  if (rest[0] != '/') return std::string("/");
  return targetPath(rest);
}

// Where an address points, for the log: its scheme and host only, since
// the rest may carry a session (the VNC page's address does).
std::string originOf(const char* uri) {
  std::string_view u = uri ? uri : "";
  auto sep = u.find("://");
  if (sep == std::string_view::npos) return std::string(u.substr(0, u.find_first_of("?#")));
  auto end = u.find_first_of("/?#", sep + 3);
  return std::string(u.substr(0, end));
}

// Whether an answer asks to be saved rather than shown.
bool isAttachment(WebKitResponsePolicyDecision* d) {
  WebKitURIResponse* r = webkit_response_policy_decision_get_response(d);
  SoupMessageHeaders* h = r ? webkit_uri_response_get_http_headers(r) : nullptr;
  const char* cd = h ? soup_message_headers_get_one(h, "Content-Disposition") : nullptr;
  if (!cd) return false;
  while (*cd == ' ' || *cd == '\t') ++cd;
  return g_ascii_strncasecmp(cd, "attachment", 10) == 0;
}

// The answers still being written, so that closing the window can end them:
// once the main loop has stopped, nobody reads them any more and their
// writers would wait for good.
class Answers {
 public:
  void add(const std::shared_ptr<AnswerPipe>& p) {
    std::lock_guard lock(mu_);
    if (closed_) p->cancel();
    live_.insert(p);
  }
  void remove(const std::shared_ptr<AnswerPipe>& p) {
    std::lock_guard lock(mu_);
    live_.erase(p);
  }
  void cancelAll() {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& p : live_) p->cancel();
  }

 private:
  std::mutex mu_;
  std::set<std::shared_ptr<AnswerPipe>> live_;
  bool closed_ = false;
};

// Hands one answer of the corvex:// scheme to the web view: the head on the
// main thread, the body through an AnswerPipe that the worker fills as the
// answer is produced and the web view drains on its own I/O threads.
class SchemeWriter : public ResponseWriter {
 public:
  SchemeWriter(WebKitURISchemeRequest* req, MainQueue& main, Answers& live)
      : req_(req), main_(main), live_(live), pipe_(std::make_shared<AnswerPipe>()) {
    g_object_ref(req_);
    live_.add(pipe_);
  }
  ~SchemeWriter() override {
    live_.remove(pipe_);
    WebKitURISchemeRequest* r = req_;
    if (!started_) {
      main_.post([r] {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "no answer");
        webkit_uri_scheme_request_finish_error(r, err);
        g_error_free(err);
        g_object_unref(r);
      });
    } else {
      pipe_->finish();
      main_.post([r] { g_object_unref(r); });
    }
  }

  void writeHead(int status, const Headers& headers) override {
    if (started_) return;
    started_ = true;
    gint64 length = -1;
    std::string type;
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto& [k, v] : headers) {
      if (g_ascii_strcasecmp(k.c_str(), "Content-Length") == 0) {
        length = g_ascii_strtoll(v.c_str(), nullptr, 10);
        continue;
      }
      if (g_ascii_strcasecmp(k.c_str(), "Transfer-Encoding") == 0 || g_ascii_strcasecmp(k.c_str(), "Connection") == 0)
        continue;
      if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0) type = v;
      soup_message_headers_append(h, k.c_str(), v.c_str());
    }
    GInputStream* in = newAnswerStream(pipe_);
    WebKitURISchemeRequest* r = req_;
    bool posted = main_.post([r, in, h, status, length, type] {
      WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, length);
      webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
      if (!type.empty()) webkit_uri_scheme_response_set_content_type(resp, type.c_str());
      webkit_uri_scheme_response_set_http_headers(resp, h);
      webkit_uri_scheme_request_finish_with_response(r, resp);
      g_object_unref(resp);
      g_object_unref(in);
    });
    if (!posted) {
      // The window is gone: nobody will read this answer.
      g_object_unref(in);
      soup_message_headers_unref(h);
      pipe_->cancel();
    }
  }

  bool writeBody(const char* data, std::size_t n) override { return started_ && pipe_->write(data, n); }

  void finish() override { pipe_->finish(); }

  void abort() override {
    if (!started_) return;  // the destructor answers with an error
    pipe_->abort("the answer broke off");
  }

 private:
  WebKitURISchemeRequest* req_;
  MainQueue& main_;
  Answers& live_;
  std::shared_ptr<AnswerPipe> pipe_;
  bool started_ = false;
};

// The request body of one scheme request, read from the web view's stream.
class BodySource {
 public:
  explicit BodySource(GInputStream* in) : in_(in) {}
  ~BodySource() {
    if (in_) g_object_unref(in_);
  }
  BodySource(const BodySource&) = delete;
  BodySource& operator=(const BodySource&) = delete;

  // Reads up to the first piece; false when the stream fails.
  bool readAhead() {
    ahead_.resize(kAhead);
    std::size_t got = 0;
    while (got < kAhead) {
      gssize r = g_input_stream_read(in_, ahead_.data() + got, kAhead - got, nullptr, nullptr);
      if (r < 0) return false;
      if (r == 0) {
        ended_ = true;
        break;
      }
      got += static_cast<std::size_t>(r);
    }
    ahead_.resize(got);
    return true;
  }
  bool whole() const { return ended_; }
  std::uint64_t size() const { return ahead_.size(); }

  long read(char* buf, std::size_t n) {
    if (pos_ < ahead_.size()) {
      std::size_t take = std::min(n, ahead_.size() - pos_);
      std::memcpy(buf, ahead_.data() + pos_, take);
      pos_ += take;
      return static_cast<long>(take);
    }
    if (ended_ || !in_) return 0;
    gssize r = g_input_stream_read(in_, buf, n, nullptr, nullptr);
    if (r == 0) ended_ = true;
    return r < 0 ? -1 : static_cast<long>(r);
  }

 private:
  static constexpr std::size_t kAhead = 256 * 1024;
  GInputStream* in_;
  std::string ahead_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

struct Window : Host {
  const Options& opts;
  MainQueue main;
  Answers answers;
  Workers workers{kMaxWorkers};
  Handler router;
  std::unique_ptr<Bridge> bridge;
  GtkWidget* win = nullptr;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  bool minimised = false;
  bool dropping = false;
  // Desktop notices: the session bus (once asked for), the ids of the
  // notices this window sent, and the signal that tells one was clicked.
  GDBusConnection* bus = nullptr;
  guint clickSignal = 0;
  std::set<guint32> notices;
  // Under test automation only: dialogs answer from a file as in the HTTP
  // shell, since a driven window has nobody to click in them.
  std::unique_ptr<DialogAnswers> scripted;
  std::atomic<bool> closed{false};

  explicit Window(const Options& o) : opts(o), router(makeRouter(o.fallback)) {}

  void logGui(xlog::Level l, std::string_view msg, const xlog::Attrs& a = {}) {
    if (opts.logger) opts.logger->logger().log(l, msg, a);
  }

  // Host
  void deliver(const std::string& name, const Json& values) override {
    std::string script = "window.__corvexEvent&&window.__corvexEvent(" +
                         Json{{"name", name}, {"data", values}}.dump(-1, ' ', true, Json::error_handler_t::replace) +
                         ");";
    main.post([this, script] {
      if (view)
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  std::string openFile(const std::string& title, const std::vector<FileFilter>& filters) override {
    if (scripted) return scripted->next();
    return dialog(title, GTK_FILE_CHOOSER_ACTION_OPEN, filters);
  }
  std::string chooseFolder(const std::string& title) override {
    if (scripted) return scripted->next();
    return dialog(title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, {});
  }

  std::string dialog(const std::string& title, GtkFileChooserAction action, const std::vector<FileFilter>& filters) {
    std::string chosen;
    main.run([&] {
      GtkFileChooserNative* d = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(win), action, nullptr, nullptr);
      for (auto& f : filters) gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), newGtkFilter(f));
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
        if (char* fn = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
          chosen = fn;
          g_free(fn);
        }
      }
      g_object_unref(d);
    });
    return chosen;
  }

  void close() override {
    main.post([this] {
      if (loop) g_main_loop_quit(loop);
    });
  }

  std::optional<Json> windowOp(const std::string& op, const Json& args) override {
    auto num = [&](std::size_t i) -> std::optional<int> {
      if (args.size() <= i || !args[i].is_number()) return std::nullopt;
      return args[i].get<int>();
    };
    std::optional<Json> out;
    bool known = true;
    if (op == "WindowSetSize" && (!num(0) || !num(1))) return Json(nullptr);
    if (op == "ClipboardSetText" && (args.empty() || !args[0].is_string())) return Json(false);
    if (op == "Notify" && (args.size() < 3 || !args[0].is_string() || !args[1].is_string() || !args[2].is_string()))
      return Json(false);
    main.run([&] {
      if (!win) return;
      GtkWindow* w = GTK_WINDOW(win);
      if (op == "WindowMinimise")
        gtk_window_iconify(w), out = nullptr;
      else if (op == "WindowMaximise")
        gtk_window_maximize(w), out = nullptr;
      else if (op == "WindowUnmaximise")
        gtk_window_unmaximize(w), out = nullptr;
      else if (op == "WindowToggleMaximise") {
        if (gtk_window_is_maximized(w))
          gtk_window_unmaximize(w);
        else
          gtk_window_maximize(w);
        out = nullptr;
      } else if (op == "WindowIsMaximised")
        out = static_cast<bool>(gtk_window_is_maximized(w));
      else if (op == "WindowIsMinimised")
        out = minimised;
      else if (op == "WindowGetSize") {
        int ww = 0, hh = 0;
        gtk_window_get_size(w, &ww, &hh);
        out = Json{{"w", ww}, {"h", hh}};
      } else if (op == "WindowSetSize") {
        gtk_window_resize(w, std::max(*num(0), kMinWidth), std::max(*num(1), kMinHeight));
        out = nullptr;
      } else if (op == "WindowStartDrag") {
        // The page has no native title bar: a press on its own title bar
        // hands the move over to the window manager from the pointer's place.
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(win));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer) {
          gint x = 0, y = 0;
          gdk_device_get_position(pointer, nullptr, &x, &y);
          gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
        }
        out = nullptr;
      } else if (op == "WindowReload") {
        webkit_web_view_reload(view);
        out = nullptr;
      } else if (op == "ClipboardGetText") {
        gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        out = t ? std::string(t) : std::string();
        g_free(t);
      } else if (op == "Notify") {
        out = notify(w, args[0].get<std::string>(), args[1].get<std::string>(), args[2].get<std::string>());
      } else if (op == "ClipboardSetText") {
        std::string t = args[0].get<std::string>();
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), t.c_str(), static_cast<gint>(t.size()));
        out = true;
      } else {
        known = false;
      }
    });
    if (!known) return std::nullopt;
    return out ? out : Json(nullptr);
  }

  // A desktop notice through the session's notification service, only while
  // the user looks elsewhere (another window has the focus, or this one is
  // minimised): on the page the banner tells him. Clicking it raises the
  // window and tells the page ("window:notice"). False when none was sent.
  bool notify(GtkWindow* w, const std::string& title, const std::string& body, const std::string& open) {
    if (gtk_window_is_active(w) && !minimised) return false;
    if (!bus) {
      GError* e = nullptr;
      bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
      if (!bus) {
        logGui(xlog::Level::Warn, "window notice not sent", {{"err", e ? e->message : "no session bus"}});
        if (e) g_error_free(e);
        return false;
      }
      clickSignal = g_dbus_connection_signal_subscribe(
          bus, "org.freedesktop.Notifications", "org.freedesktop.Notifications", "ActionInvoked",
          "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
             gpointer self) {
            guint32 id = 0;
            const gchar* action = nullptr;
            g_variant_get(params, "(u&s)", &id, &action);
            auto* me = static_cast<Window*>(self);
            if (!me->notices.count(id)) return;
            me->raise();
            me->deliver("window:notice", Json::array({action ? action : ""}));
          },
          this, nullptr);
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", open.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", opts.title.c_str(), 0u, "network-error", title.c_str(), body.c_str(), &actions,
                      &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer self) {
          GError* e = nullptr;
          GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
          auto* me = static_cast<Window*>(self);
          if (!r) {
            me->logGui(xlog::Level::Warn, "window notice not sent", {{"err", e ? e->message : ""}});
            if (e) g_error_free(e);
            return;
          }
          guint32 id = 0;
          g_variant_get(r, "(u)", &id);
          g_variant_unref(r);
          me->notices.insert(id);
        },
        this);
    logGui(xlog::Level::Info, "window notice sent", {{"title", title}});
    return true;
  }

  void raise() {
    main.post([this] {
      if (!win) return;
      GtkWindow* w = GTK_WINDOW(win);
      gtk_window_deiconify(w);
      guint32 ts = GDK_CURRENT_TIME;
      GdkWindow* gw = gtk_widget_get_window(win);
      if (gw && GDK_IS_X11_WINDOW(gw)) ts = gdk_x11_get_server_time(gw);
      gtk_window_present_with_time(w, ts);
      logGui(xlog::Level::Info, "window brought to front");
    });
  }

  // corvex://app/<path>: the embedded UI, else the API proxy.
  static void onScheme(WebKitURISchemeRequest* request, gpointer self) {
    auto* me = static_cast<Window*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string u = uri ? uri : "";
    auto req = std::make_shared<HttpRequest>();
    std::string prefix = std::string(kOrigin);
    if (!u.starts_with(prefix) || (u.size() > prefix.size() && u[prefix.size()] != '/')) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown origin");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    req->target = u.size() > prefix.size() ? u.substr(prefix.size()) : "/";
    const char* m = webkit_uri_scheme_request_get_http_method(request);
    req->method = m ? m : "GET";
    req->scheme = kScheme;
    req->host = "app";
    req->remoteAddr = "127.0.0.1";
    if (SoupMessageHeaders* hs = webkit_uri_scheme_request_get_http_headers(request)) {
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, hs);
      const char *name, *value;
      while (soup_message_headers_iter_next(&it, &name, &value)) {
        // The body's framing is decided below from the body itself.
        if (g_ascii_strcasecmp(name, "Content-Length") == 0 || g_ascii_strcasecmp(name, "Transfer-Encoding") == 0)
          continue;
        req->headers.emplace_back(name, value);
      }
    }
    // The web view hands the body over whole-less and without its length
    // (no Content-Length among the headers): it is read on the worker, a
    // first piece ahead so that a small body (every JSON call) goes on with
    // its exact length, a larger one streamed on as a body of unknown length.
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    auto writer = std::make_shared<SchemeWriter>(request, me->main, me->answers);
    const bool taken = me->workers.spawn([me, req, writer, body] {
      BodySource src(body);
      if (body) {
        if (!src.readAhead()) {
          writer->writeHead(400, {{"Content-Length", "0"}});
          writer->finish();
          return;
        }
        if (src.whole()) {
          req->contentLength = src.size();
        } else {
          req->contentLength.reset();
          req->headers.emplace_back("Transfer-Encoding", "chunked");
        }
        req->readBody = [&src](char* buf, std::size_t n) { return src.read(buf, n); };
      } else {
        req->readBody = [](char*, std::size_t) -> long { return 0; };
      }
      me->router(*req, *writer);
      writer->finish();
    });
    if (!taken) {
      if (body) g_object_unref(body);
      writer->writeHead(503, {{"Retry-After", "1"}, {"Content-Length", "0"}});
      writer->finish();
      me->logGui(xlog::Level::Warn, "window request refused", {{"reason", "no worker"}});
    }
  }

  static void onDownload(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto* me = static_cast<Window*>(self);
    WebKitURIRequest* req = webkit_download_get_request(download);
    me->logGui(xlog::Level::Warn, "window download refused",
               {{"uri", originOf(req ? webkit_uri_request_get_uri(req) : nullptr)}});
    // Holding the decision keeps the engine from choosing a file of its own
    // before the cancel lands.
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload*, gchar*, gpointer) -> gboolean { return TRUE; }), nullptr);
    webkit_download_cancel(download);
  }

  // The relay's postMessage(JSON text), for the UI's top document only: a call, an
  // event or a runtime operation; the promise gets the answer as JSON text.
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
    auto* me = static_cast<Window*>(self);
    gchar* text = jsc_value_to_string(value);
    Json msg = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (!msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string()) {
      webkit_script_message_reply_return_error_message(reply, "400 malformed bridge message");
      return TRUE;
    }
    JSCContext* jsctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    const bool taken = me->workers.spawn([me, msg, reply, jsctx] {
      const std::string kind = msg["kind"].get<std::string>();
      auto str = [&](const char* k) {
        return msg.contains(k) && msg[k].is_string() ? msg[k].get<std::string>() : std::string();
      };
      Json args = msg.contains("args") ? msg["args"] : Json::array();
      Reply r;
      if (kind == "call") {
        r = me->bridge->call(str("method"), args);
      } else if (kind == "runtime") {
        r = args.is_array() ? me->bridge->runtime(str("op"), args)
                            : Reply{400, {{"error", "arguments are not a list"}}};
      } else if (kind == "emit") {
        me->bridge->uiEvent(str("name"), msg.contains("data") ? msg["data"] : Json());
        r = {200, nullptr};
      } else {
        r = {400, {{"error", "unknown message kind"}}};
      }
      std::string answer = r.body.dump(-1, ' ', false, Json::error_handler_t::replace);
      int status = r.status;
      bool sent = me->main.run([&] {
        if (status == 200) {
          JSCValue* v = jsc_value_new_string(jsctx, answer.c_str());
          webkit_script_message_reply_return_value(reply, v);
          g_object_unref(v);
        } else {
          std::string e =
              std::to_string(status) + " " + (r.body.contains("error") ? r.body["error"].get<std::string>() : "");
          webkit_script_message_reply_return_error_message(reply, e.c_str());
        }
      });
      (void)sent;
      me->main.post([reply, jsctx] {
        webkit_script_message_reply_unref(reply);
        g_object_unref(jsctx);
      });
    });
    if (!taken) {
      webkit_script_message_reply_return_error_message(reply, "503 too many calls at once");
      webkit_script_message_reply_unref(reply);
      g_object_unref(jsctx);
      me->logGui(xlog::Level::Warn, "window request refused", {{"reason", "no worker"}});
    }
    return TRUE;
  }
};

std::string dataDir(const char* base, const std::string& exe) { return std::string(base) + "/" + exe; }

// The web view's context: its data kept in the folders given, the UI's own
// scheme served by the router, and no download ever started.
WebKitWebContext* newContext(Window& w, const std::string& data, const std::string& cache) {
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                 "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  // One page from the program's own scheme, never navigated back and forth:
  // the engine's page and memory caches would only hold copies of what the
  // program serves from memory anyway.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx, kScheme, &Window::onScheme, &w, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), kScheme);
  // The program never asks the engine for a download: whatever starts one
  // (a server answer sent as an attachment, a link with a download name, in
  // any frame) is cancelled before it picks a place, so nothing is written
  // into, or removed from, the user's folders.
  g_signal_connect(ctx, "download-started", G_CALLBACK(&Window::onDownload), &w);
  return ctx;
}

// Only the UI's own top document reaches the bridge: the handler lives in
// a private world, and the one script of that world, the relay, is put
// only into the top frame of the UI's origin.
WebKitUserContentManager* newBridgeContent(Window& w) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandler, kBridgeWorld);
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                   G_CALLBACK(&Window::onMessage), &w);
  const std::string uiPages = std::string(kOrigin) + "/*";
  const gchar* const relayOnly[] = {uiPages.c_str(), nullptr};
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(kRelay, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, relayOnly, nullptr);
  webkit_user_content_manager_add_script(ucm, relay);
  webkit_user_script_unref(relay);
  return ucm;
}

WebKitSettings* newSettings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Compositing on the GPU costs the web process about 150 MB (a GL context
  // and its buffers, drawn in software where there is no GPU) and buys this
  // UI nothing it shows: no WebGL, video or 3D transforms. The page is drawn
  // on the CPU unless CORVEX_WEBVIEW_GPU=1 asks for the engine's default.
  const char* gpu = std::getenv("CORVEX_WEBVIEW_GPU");
  if (!gpu || std::string_view(gpu) != "1")
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

void onAutomation(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, static_cast<Window*>(self)->opts.exeName.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer me) -> WebKitWebView* {
                     return static_cast<Window*>(me)->view;
                   }),
                   self);
}

// Driving the window from outside (WebDriver) is for the tests only: it
// takes an explicit switch in the environment, never a default. Whether it
// was switched on.
bool allowAutomation(Window& w, WebKitWebContext* ctx) {
  const char* autoSwitch = std::getenv("CORVEX_TEST_AUTOMATION");
  const bool automation = autoSwitch && std::string_view(autoSwitch) == "1";
  if (automation) {
    if (const char* answers = std::getenv("CORVEX_DIALOG_ANSWERS"); answers && *answers)
      w.scripted = std::make_unique<DialogAnswers>(answers);
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(&onAutomation), &w);
  }
  return automation;
}

// The view over the context, taking the content manager's and the
// settings' references.
WebKitWebView* newView(Window& w, WebKitWebContext* ctx, WebKitUserContentManager* ucm, WebKitSettings* settings,
                       bool automation) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                            "settings", settings, "is-controlled-by-automation", automation, nullptr));
  // A page or a driver that closes the view closes the program.
  g_signal_connect(view, "close",
                   G_CALLBACK(+[](WebKitWebView*, gpointer self) { static_cast<Window*>(self)->close(); }), &w);
  g_object_unref(settings);
  g_object_unref(ucm);
  GdkRGBA white{1, 1, 1, 1};
  webkit_web_view_set_background_color(view, &white);
  return view;
}

// An answer the view cannot show would become a download.
gboolean decideResponse(Window& w, WebKitPolicyDecision* d) {
  auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
  if (webkit_response_policy_decision_is_mime_type_supported(rd) && !isAttachment(rd)) return FALSE;
  w.logGui(xlog::Level::Warn, "window download refused",
           {{"uri", originOf(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd)))}});
  webkit_policy_decision_ignore(d);
  return TRUE;
}

gboolean decideNavigation(Window& w, WebKitPolicyDecision* d, WebKitPolicyDecisionType type) {
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  const std::string u = uri ? uri : "";
  const bool web = u.starts_with("http://") || u.starts_with("https://");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (auto path = uiPathOf(u)) {
      if (isUiDocument(*path)) return FALSE;
    } else if (u == "about:blank") {
      return FALSE;
    } else if (web && webkit_navigation_action_get_navigation_type(nav) == WEBKIT_NAVIGATION_TYPE_OTHER) {
      // Not a link followed nor a form sent: a frame the UI fills (during a
      // click too). Should it be the top instead, the load is stopped as it
      // starts (onTopLoad).
      return FALSE;
    }
  }
  webkit_policy_decision_ignore(d);
  // Only what the user asked for leaves for the system browser: a page's
  // script (a frame's above all) may not open it at an address of its
  // choosing.
  if (web && webkit_navigation_action_is_user_gesture(nav)) {
    w.logGui(xlog::Level::Info, "window link opened in the browser", {{"uri", originOf(uri)}});
    openURL(u);
  } else {
    w.logGui(xlog::Level::Warn, "window navigation refused", {{"uri", originOf(uri)}});
  }
  return TRUE;
}

// The top of the window shows only the UI's own documents: the bridge's
// relay lives there, so nothing else (a server answer proxied under the
// same origin above all) may load as one. Links the user follows and forms
// sent to the web open in the system browser; frames the UI fills itself
// (the VNC page, about:blank) load where they are, whether or not a click
// made them.
gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer self) {
  auto& w = *static_cast<Window*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decideResponse(w, d);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  return decideNavigation(w, d, type);
}

// The navigation decision above cannot tell the top from a frame, and a
// frame's own page may load in place: a load of the top that is not one of
// the UI's documents (a frame's script steering the top away) is stopped
// as it starts, and the UI's page stays as it was.
void onTopLoad(WebKitWebView* v, WebKitLoadEvent ev, gpointer self) {
  if (ev != WEBKIT_LOAD_STARTED) return;
  const char* uri = webkit_web_view_get_uri(v);
  const std::string u = uri ? uri : "";
  auto path = uiPathOf(u);
  if ((path && isUiDocument(*path)) || u == "about:blank") return;
  webkit_web_view_stop_loading(v);
  static_cast<Window*>(self)->logGui(xlog::Level::Warn, "window top navigation refused", {{"uri", originOf(uri)}});
}

void onWebProcessGone(WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer self) {
  static_cast<Window*>(self)->logGui(xlog::Level::Error, "web process terminated",
                                     {{"reason", std::to_string(static_cast<int>(reason))}});
  webkit_web_view_reload(v);
}

// Dropped files reach the page as the event "window:file:drop" with the
// drop position and the local paths; the page's own drop handling goes on.
gboolean onDragDrop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
  static_cast<Window*>(self)->dropping = true;
  return FALSE;
}

void onDragData(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* sel, guint, guint, gpointer self) {
  auto* me = static_cast<Window*>(self);
  if (!me->dropping) return;
  me->dropping = false;
  gchar** uris = gtk_selection_data_get_uris(sel);
  if (!uris) return;
  Json paths = Json::array();
  for (gchar** u = uris; *u; ++u) {
    if (gchar* p = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.push_back(p);
      g_free(p);
    }
  }
  g_strfreev(uris);
  if (!paths.empty()) me->bridge->emit("window:file:drop", Json::array({x, y, paths}));
}

// What the view lets load, and what it does with drops and a lost page.
void guardView(Window& w) {
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(&onPolicy), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(&onTopLoad), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(&onWebProcessGone), &w);
  g_signal_connect(w.view, "drag-drop", G_CALLBACK(&onDragDrop), &w);
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(&onDragData), &w);
}

// The undecorated top-level window around the view, never smaller than the
// UI's least size.
GtkWidget* newWindow(Window& w) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(win);
  gtk_window_set_title(gw, w.opts.title.c_str());
  gtk_window_set_decorated(gw, FALSE);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(gw, kMinWidth, kMinHeight);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w.view));
  // White from the first frame on, before the page has painted anything.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #ffffff; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_signal_connect(win, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                     static_cast<Window*>(self)->minimised = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                     return FALSE;
                   }),
                   &w);
  g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<Window*>(self)->close();
                     return TRUE;
                   }),
                   &w);
  return win;
}

// Shows the window with the UI's page and runs the main loop until the
// window closes (its close, the view's, SIGINT or SIGTERM).
void showUntilClosed(Window& w, bool automation, const std::string& data) {
  const Options& opts = w.opts;
  w.loop = g_main_loop_new(nullptr, FALSE);
  auto onSignal = +[](gpointer self) -> gboolean {
    static_cast<Window*>(self)->close();
    return G_SOURCE_CONTINUE;
  };
  guint sigInt = g_unix_signal_add(SIGINT, onSignal, &w);
  guint sigTerm = g_unix_signal_add(SIGTERM, onSignal, &w);

  if (opts.onStartup) opts.onStartup(w.bridge.get());
  singleton::OnRaise([&w] { w.raise(); });

  gtk_window_maximize(GTK_WINDOW(w.win));
  gtk_widget_show_all(w.win);
  webkit_web_view_load_uri(w.view, (std::string(kOrigin) + "/").c_str());
  w.logGui(xlog::Level::Info, "window opened", {{"title", opts.title}, {"data", data}});
  if (automation) w.logGui(xlog::Level::Warn, "window open to automation");

  g_main_loop_run(w.loop);

  singleton::OnRaise(nullptr);
  g_source_remove(sigInt);
  g_source_remove(sigTerm);
}

// Closed: the page goes, pending main-thread work is released, the workers
// finish, the window goes. Whether every worker was joined.
bool takeDown(Window& w) {
  w.bridge->detach();
  gtk_widget_hide(w.win);
  w.main.close();
  w.answers.cancelAll();
  // The API proxy's calls to a silent server end now rather than at the
  // deadline below, so the workers are joined, not let go.
  if (w.opts.onClosing) w.opts.onClosing();
  const bool joined = w.workers.joinAll(std::chrono::steady_clock::now() + std::chrono::seconds(3));
  if (!joined) w.logGui(xlog::Level::Warn, "window closed with calls still waiting");
  if (w.bus) {
    if (w.clickSignal) g_dbus_connection_signal_unsubscribe(w.bus, w.clickSignal);
    g_object_unref(w.bus);
    w.bus = nullptr;
  }
  gtk_widget_destroy(w.win);
  w.win = nullptr;
  w.view = nullptr;
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  w.logGui(xlog::Level::Info, "window closed");
  return joined;
}

}  // namespace

std::optional<base::Err> runGtk(const Options& opts) {
  if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
  // A page that goes away mid-answer must end that answer, not the process.
  ::signal(SIGPIPE, SIG_IGN);

  // On the heap: a worker let go at the close may still wake later and
  // touch it, and then it is never freed.
  auto* win = new Window(opts);
  Window& w = *win;
  w.bridge = std::make_unique<Bridge>(opts.app, opts.logger, w);

  // The web view's data (local storage above all) lives in a folder named
  // after the executable, so that it survives restarts and updates.
  const std::string data = dataDir(g_get_user_data_dir(), opts.exeName);
  WebKitWebContext* ctx = newContext(w, data, dataDir(g_get_user_cache_dir(), opts.exeName));
  WebKitUserContentManager* ucm = newBridgeContent(w);
  WebKitSettings* settings = newSettings();
  const bool automation = allowAutomation(w, ctx);
  w.view = newView(w, ctx, ucm, settings, automation);
  guardView(w);
  w.win = newWindow(w);

  showUntilClosed(w, automation, data);
  const bool joined = takeDown(w);

  if (opts.onShutdown) opts.onShutdown(w.bridge.get());
  leakBridge(std::move(w.bridge));
  g_main_loop_unref(w.loop);
  g_object_unref(ctx);
  if (joined) delete win;
  return base::Err{};
}

}  // namespace shell

extern "C" __attribute__((visibility("default"))) bool corvex_window_run(const shell::Options* opts, base::Err* err) {
  auto r = shell::runGtk(*opts);
  if (!r) return false;
  *err = std::move(*r);
  return true;
}
