/*
 * Builds the application's window around one WebKit view and joins the page to the rest of the
 * program. Requests for the page scheme are answered from the assets by answer_page(); messages
 * from the page go through command_message() to the bridge, and their replies return by way of a
 * task posted to the loop. In the other direction emit() and emit_then() run event scripts in the
 * page. Most callbacks that need state get a pointer to the shared Widgets, whose setup and config
 * are filled in before the first signal is connected.
 */
#include "window/web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "config/download_dir.h"
#include "shell/bridge_script.h"
#include "shell/download_name.h"
#include "shell/page_request.h"
#include "shell/trace.h"

namespace corvane::desktop {

// State shared by the window's methods and the WebKit and GTK callbacks. `config` points into the
// configuration reached through `setup.context`, which therefore has to outlive it.
struct WebWindow::Widgets {
  WebWindowSetup setup;
  const WindowConfig* config = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GdkPixbuf* icon = nullptr;
  bool automated = false;  // the view has been handed to a WebDriver session
};

namespace {

using Widgets = WebWindow::Widgets;

// Falls back to the first window when none is labelled "main", so the list must not be empty. The
// result refers into `config` and is not a copy.
const WindowConfig& main_window_config(const AppConfig& config) {
  for (const WindowConfig& w : config.windows) {
    if (w.label == "main") return w;
  }
  return config.windows.front();
}

// Answers one request for the page scheme. The connect sources are asked for again on each
// request, so a policy made from them follows their current value; without a callback the list is
// empty.
void answer_page(WebKitURISchemeRequest* request, gpointer data) {
  const Widgets& w = *static_cast<const Widgets*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::vector<std::string> sources =
      w.setup.connect_sources ? w.setup.connect_sources() : std::vector<std::string>();
  PageResponse page = answer_page_request(w.setup.context->assets, w.setup.context->config.security.csp, uri, sources);
  trace("served " + uri + " " + std::to_string(page.status) + " " + page.content_type);
  const gsize size = page.body.size();
  // Copies the body, so the stream can still be read after `page` has gone out of scope.
  GBytes* bytes = g_bytes_new(page.body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (page.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", page.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps what it needs of the response, so only the references made here are dropped.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Decides on navigations and new windows; TRUE means that the decision was made here. For other
// kinds, such as responses, FALSE leaves WebKit to its default handling.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  // A file that the page offers for saving (a hidden link to an object address it made).
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_blob(target)) {
    trace("download requested " + target);
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  // The application has one window: a new one is never opened, whatever its address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !navigation_allowed(target)) {
    trace("navigation refused " + target);
    webkit_policy_decision_ignore(decision);
  } else {
    webkit_policy_decision_use(decision);
  }
  return TRUE;
}

// Passes one message of the page to the bridge and sends the answer back as the reply. A value
// that is not a string is handed on as empty text, so the bridge still gets to answer it.
gboolean command_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  const Widgets& w = *static_cast<const Widgets*>(data);
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  const char* page_uri = webkit_web_view_get_uri(w.view);
  // The page counts as local by the same test that decide_policy() applies to navigations. A local
  // caller carries no address; another one carries its own, or an empty string when the view has
  // none.
  const bool local = page_uri && navigation_allowed(page_uri);
  const CommandCaller caller{
      .window = w.config->label,
      .webview = w.config->label,
      .origin = {.local = local, .url = local ? std::string() : std::string(page_uri ? page_uri : "")}};
  // Built only while tracing is on; otherwise the callbacks carry an empty string.
  const std::string shown = trace_enabled() ? traced_message(text, w.setup.bridge->token()) : std::string();
  // The answer may come later and from another thread: the reply and the script context the answer
  // is made in are held until it is back on the window's thread.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  AppControl* loop = w.setup.app;
  // The callback has to be called exactly once: the references taken above are released only in
  // the task it posts, so a second call would release them twice and a missing one would leave the
  // page without its reply.
  w.setup.bridge->handle(text, caller, [loop, reply, js, shown](BridgeReply answer) {
    // The answer may arrive on a worker, while the script value and the reply must be handled on
    // the window's thread.
    loop->post([reply, js, shown, answer = std::move(answer)] {
      if (answer) {
        trace("command " + shown + " ok " + *answer);
        JSCValue* result = jsc_value_new_string(js, answer->c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
      } else {
        trace("command " + shown + " error " + answer.error());
        webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  // Stops other handlers of this signal; the reply itself may still be pending.
  return TRUE;
}

// Every download is saved into the user's download directory (made when missing) under a safe name
// that takes over no existing entry; without such a place it is cancelled.
gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const auto dir = user_download_dir();
  std::error_code error;
  if (dir) std::filesystem::create_directories(*dir, error);
  // The path is empty when there is no download directory, when it could not be created, or when
  // no free name was found; all three end in the cancellation below.
  const auto path =
      dir && !error ? free_download_path(*dir, safe_download_name(suggested ? suggested : "")) : std::nullopt;
  if (!path) {
    trace("download refused: no free place in the download directory");
    webkit_download_cancel(download);
    return TRUE;
  }
  // The destination is set as a file URI, not as a plain path.
  gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  trace("download to " + path->native());
  return TRUE;
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // The name is found free before the file is written. Should an entry appear there in between,
  // the download fails rather than replacing it.
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
  // WebKit emits "finished" after "failed" as well, so a failed download is traced twice. The
  // destination may be null then, as when it was cancelled before one was set.
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer) {
                     const char* destination = webkit_download_get_destination(d);
                     trace(std::string("download finished ") + (destination ? destination : ""));
                   }),
                   nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
                     trace(std::string("download failed ") + (error ? error->message : ""));
                   }),
                   nullptr);
}

// A WebDriver session drives the window's own web view: the first browsing context it asks for is
// that view, and no other is made.
void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const Widgets& w = *static_cast<const Widgets*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, w.setup.context->config.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     auto& widgets = *static_cast<Widgets*>(data);
                     // The flag belongs to the window and is not reset, so a later session gets no
                     // view either.
                     if (widgets.automated) return nullptr;
                     widgets.automated = true;
                     trace("automation session started");
                     return widgets.view;
                   }),
                   data);
}

// WebKit reports a load as finished after an error too, so the trace marks the end of loading, not
// its success.
void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) trace(std::string("page loaded ") + webkit_web_view_get_uri(view));
}

}  // namespace

// The order matters: the context with its scheme and the content manager with its script and
// handler are complete before the view is made from them, and the page is loaded last. The
// callbacks keep `&w`, which stays valid because Widgets lives on the heap.
WebWindow::WebWindow(const WebWindowSetup& setup) : widgets_(std::make_unique<Widgets>()) {
  Widgets& w = *widgets_;
  w.setup = setup;
  w.config = &main_window_config(setup.context->config);

  const std::string data_dir = setup.data_dir.native();
  const std::string cache_dir = setup.cache_dir.native();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Has to come before the context starts its first web process.
  webkit_web_context_set_sandbox_enabled(web, TRUE);
  webkit_web_context_register_uri_scheme(web, std::string(kPageScheme).c_str(), answer_page, &w, nullptr);
  // The pages' own scheme is a secure context (as https is), so the page has navigator.clipboard for
  // its copy buttons.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web),
                                                        std::string(kPageScheme).c_str());
  g_signal_connect(web, "download-started", G_CALLBACK(download_started), nullptr);
  if (setup.automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(automation_started), &w);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = bridge_script(setup.bridge->token());
  // Injected at document start, so that the bridge is there before the page's own scripts run, and
  // into the top frame only, so that embedded frames do not receive it.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string handler(kBridgeHandlerName);
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(command_message),
                   &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);

  // These properties can be set only at construction. A view handed to a WebDriver session must be
  // marked as controlled by automation.
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                        "is-controlled-by-automation", setup.automation ? TRUE : FALSE, nullptr));
  // The view holds its own references to both from here on.
  g_object_unref(web);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_javascript(settings, w.config->scripts);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(load_changed), nullptr);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_window_set_title(window, w.config->title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(w.config->width), static_cast<int>(w.config->height));
  // The hint flag below makes GTK read only the two minimum fields; the rest of the structure is
  // ignored.
  GdkGeometry limits{};
  limits.min_width = static_cast<int>(w.config->min_width);
  limits.min_height = static_cast<int>(w.config->min_height);
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, w.config->resizable);
  gtk_window_set_decorated(window, w.config->decorations);
  if (w.config->center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  const RgbaImage& icon = setup.context->default_window_icon;
  // The pixbuf uses the image's pixels without copying them, so the image must outlive it. Each
  // pixel is four bytes, red, green, blue and alpha: a row of a 32-pixel-wide icon is 32 * 4 = 128
  // bytes.
  w.icon = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                    static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_icon(window, w.icon);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     const Widgets& widgets = *static_cast<const Widgets*>(data);
                     trace("close requested");
                     // Without a callback GTK goes on to destroy the window, and the "destroy"
                     // handler below then ends the loop.
                     if (!widgets.setup.on_close_request) return FALSE;
                     widgets.setup.on_close_request();
                     return TRUE;  // the window stays until the request is confirmed
                   }),
                   &w);
  g_signal_connect(w.window, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer app) { static_cast<AppControl*>(app)->quit(); }), setup.app);

  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  // "index.html" is loaded as the bare page root, while any other value, such as "about.html", is
  // appended to it.
  webkit_web_view_load_uri(w.view,
                           (std::string(kPageRoot) + (w.config->url == "index.html" ? "" : w.config->url)).c_str());
  // A window configured as hidden still loads its page; present() can show it later.
  if (w.config->visible) gtk_widget_show_all(w.window);
}

WebWindow::~WebWindow() {
  if (widgets_->icon) g_object_unref(widgets_->icon);
}

// Brings the window forward from any state: shown if it was hidden, raised, and restored if it was
// minimized.
void WebWindow::present() {
  GtkWindow* window = GTK_WINDOW(widgets_->window);
  gtk_widget_show_all(widgets_->window);
  gtk_window_present(window);
  gtk_window_deiconify(window);
}

GtkWindow* WebWindow::gtk_window() const { return GTK_WINDOW(widgets_->window); }

// Runs the event script without waiting: there is no callback, so its result and errors are
// dropped. The length -1 means that the script ends at its terminating null.
void WebWindow::emit(std::string_view event, const nlohmann::json& payload) {
  const std::string script = event_script(event, payload);
  webkit_web_view_evaluate_javascript(widgets_->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Like emit(), but calls `delivered` on the loop once the script has been evaluated. The callable
// is moved to the heap, because it has to survive until then.
void WebWindow::emit_then(std::string_view event, const nlohmann::json& payload, std::function<void()> delivered) {
  const std::string script = event_script(event, payload);
  // The script's listeners have all run when its evaluation ends, whether it ended well or not.
  auto* held = new std::function<void()>(std::move(delivered));
  webkit_web_view_evaluate_javascript(
      widgets_->view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        // Takes back ownership, so the callable is freed when this callback ends.
        std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        // Finishing gives either a value or an error, each ours to release. Neither is passed on,
        // and `delivered` runs in both cases.
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        (*then)();
      },
      held);
}

}  // namespace corvane::desktop
