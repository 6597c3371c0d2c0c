// The window on GTK 3 and WebKitGTK 4.1.
#if defined(WEXBAY_WINDOW)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <optional>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "work/platform/window.hpp"

namespace wexbay::platform {
namespace {

constexpr const char* MODULE = "platform.window";
// The same name is spelled out in the signal detail in build() and in the script's messageHandlers
// entry; all three must change together.
constexpr const char* CHANNEL = "wexbay";

// Defines window.pywebview.api with one promise-returning function per bridge call, then fires
// "pywebviewready" once the page's own scripts can listen for it. NAMES is replaced by a JSON array.
constexpr const char* BRIDGE_SCRIPT = R"JS((function () {
  if (window.pywebview && window.pywebview.api) return;
  var pending = {};
  var next = 0;
  var api = {};
  NAMES.forEach(function (name) {
    api[name] = function () {
      var args = Array.prototype.slice.call(arguments);
      return new Promise(function (resolve, reject) {
        var id = ++next;
        pending[id] = {resolve: resolve, reject: reject};
        window.webkit.messageHandlers.wexbay.postMessage(JSON.stringify({id: id, name: name, args: args}));
      });
    };
  });
  window.pywebview = {
    api: api,
    _reply: function (id, ok, value) {
      var call = pending[id];
      if (!call) return;
      delete pending[id];
      if (ok) call.resolve(value); else call.reject(new Error(value));
    }
  };
  function ready() { window.dispatchEvent(new CustomEvent('pywebviewready')); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready);
  else ready();
})();)JS";

constexpr const char* NO_SELECT_STYLE = "* { -webkit-user-select: none; user-select: none; }";

// "http://127.0.0.1:8000/?t=x" -> "http://127.0.0.1:8000/": bridge calls are taken only from the
// page's own origin, not from anything the view was navigated to.
std::string origin_of(const std::string& url) {
  // The closing slash matters for the later prefix test: without it an origin on port 8000 would
  // also match one on port 80001. A URL with no path gets the slash added.
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t slash = url.find('/', scheme + 3);
  return slash == std::string::npos ? url + "/" : url.substr(0, slash + 1);
}

// A call from the page travels through on_script_message, run_call, handle_call and reply, and its
// promise settles when reply runs _reply in the page. The callbacks get this object as a raw
// pointer, so it must stay at one address and outlive the GTK loop that start() runs. Everything
// here belongs on the thread of that loop, as GTK is not thread-safe.
class GtkWebWindow : public Window {
public:
  explicit GtkWebWindow(WindowOptions options)
      : options_(std::move(options)), origin_(origin_of(options_.url)) {
    build();
  }

  DialogResult create_file_dialog(FileDialog kind, const std::vector<std::string>& file_types,
                                  const std::string& save_filename) override {
    const bool open = kind == FileDialog::OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        open ? "Open" : "Save", GTK_WINDOW(window_),
        open ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    for (const std::string& text : file_types) {
      const FileType type = parse_file_type(text);
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, text.c_str());
      for (const std::string& pattern : dialog_patterns(type)) gtk_file_filter_add_pattern(filter, pattern.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    if (!open) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!save_filename.empty()) gtk_file_chooser_set_current_name(chooser, save_filename.c_str());
    }
    // Starts as the empty alternative, which is what the caller gets when the dialog is cancelled.
    DialogResult result;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (open) {
        std::vector<std::string> paths;
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* item = names; item != nullptr; item = item->next) {
          paths.emplace_back(static_cast<char*>(item->data));
        }
        g_slist_free_full(names, g_free);
        result = std::move(paths);
      } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
        result = std::string(name);
        g_free(name);
      }
    }
    g_object_unref(dialog);
    return result;
  }

  void start() override {
    gtk_widget_show_all(window_);
    // Loading waits until here, so the callbacks are connected before the first page event;
    // gtk_main then blocks until on_destroy quits it.
    webkit_web_view_load_uri(view_, options_.url.c_str());
    gtk_main();
  }

private:
  void build() {
    const std::string base = options_.storage_path;
    const std::string cache = base + "/cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
    const std::string cookie_file = base + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference, so the local one can go; the same holds for context and
    // content once the view exists.
    g_object_unref(data);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message can arrive while nothing listens.
    g_signal_connect(content, "script-message-received::wexbay", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content, CHANNEL);
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (const auto& [name, call] : options_.js_api) names.push_back(name);
    std::string script = BRIDGE_SCRIPT;
    // Replaces the five letters of the only NAMES in the script with a JSON array, which is also a
    // valid script literal: with one call "save" the loop runs over ["save"].
    script.replace(script.find("NAMES"), 5, dumps(names));
    // Injected at document start, so the api exists before the page's own scripts run, and in the
    // top frame only, so embedded frames get none.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    if (!options_.text_select) {
      // A user-level style: rules of the page itself outrank it, so the page can still allow
      // selection where it needs it.
      WebKitUserStyleSheet* style = webkit_user_style_sheet_new(
          NO_SELECT_STYLE, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
      webkit_user_content_manager_add_style_sheet(content, style);
      webkit_user_style_sheet_unref(style);
    }

    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
    GdkGeometry hints{};
    hints.min_width = options_.min_width;
    hints.min_height = options_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The container takes over the view's floating reference, so view_ is a borrowed pointer,
    // valid while the window holds the view.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), nullptr);
  }

  static void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    if (event == WEBKIT_LOAD_FINISHED && window->options_.loaded) window->options_.loaded();
  }

  struct PendingCall {
    GtkWebWindow* window;
    std::string message;
  };

  // The call runs from the main loop, not inside WebKit's signal: a dialog runs a loop of its own.
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    // The value is borrowed from the result, but the text made from it is new and must be freed
    // with g_free.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    auto* pending = new PendingCall{static_cast<GtkWebWindow*>(self), text};
    g_free(text);
    g_idle_add(run_call, pending);
  }

  static gboolean run_call(gpointer data) {
    // Takes ownership first, so the message is freed on each way out; returning G_SOURCE_REMOVE
    // keeps the idle callback from running again.
    std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
    pending->window->handle_call(pending->message);
    return G_SOURCE_REMOVE;
  }

  void handle_call(const std::string& message) {
    // With exceptions off, bad JSON gives a discarded value that is not an object. Without an
    // integer id there is no promise to answer, so such messages are dropped silently.
    const nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
    if (!call.is_object() || !call.contains("id") || !call["id"].is_number_integer()) return;
    const long long id = call["id"].get<long long>();
    const char* uri = webkit_web_view_get_uri(view_);
    // rfind with position 0 tests only for a prefix, so any path or query under the origin passes.
    if (uri == nullptr || std::string(uri).rfind(origin_, 0) != 0) {
      reply(id, false, "Native calls are open only to the application's page.");
      return;
    }
    const auto name = call.find("name");
    const auto found = name != call.end() && name->is_string() ? options_.js_api.find(name->get<std::string>())
                                                               : options_.js_api.end();
    if (found == options_.js_api.end()) {
      reply(id, false, "No such native call.");
      return;
    }
    const auto args = call.find("args");
    // An exception from the call must not leave through GTK's C code, so it becomes a rejection
    // with its text.
    try {
      reply(id, true, found->second(args != call.end() && args->is_array() ? *args : nlohmann::json::array()));
    } catch (const std::exception& error) {
      reply(id, false, error.what());
    }
  }

  // Builds a script line such as window.pywebview._reply(7, true, "done"), where the JSON text
  // serves as the literal. With ok false the value is the error text.
  void reply(long long id, bool ok, const nlohmann::ordered_json& value) {
    std::string encoded;
    try {
      encoded = dumps(value);
    } catch (const Error&) {
      // A result that cannot be encoded still settles the promise, as a rejection, instead of
      // leaving it pending.
      ok = false;
      encoded = dumps("The answer has no JSON form.");
    }
    const std::string script = "window.pywebview._reply(" + std::to_string(id) + ", " + (ok ? "true" : "false") +
                               ", " + encoded + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Declared before origin_, which is computed from options_.url and so needs it initialised
  // first.
  WindowOptions options_;
  std::string origin_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace

bool window_available() {
  // The static runs this once per process. gtk_init_check reports a missing display as FALSE where
  // gtk_init would end the program, and the locale reset must follow it because GTK sets the
  // locale during initialisation.
  static const bool available = [] {
    const bool opened = gtk_init_check(nullptr, nullptr) != FALSE;
    // GTK takes the user's locale for everything; numbers must keep reading and printing with a
    // point, whatever the user's language (request threads parse and write them).
    std::setlocale(LC_NUMERIC, "C");
    return opened;
  }();
  return available;
}

std::unique_ptr<Window> create_window(WindowOptions options) {
  // Besides refusing without a display, this call makes sure GTK is initialised before the
  // constructor creates widgets.
  if (!window_available()) throw Error(MODULE, "No display is available for the application window.");
  return std::make_unique<GtkWebWindow>(std::move(options));
}

}  // namespace wexbay::platform
#endif
