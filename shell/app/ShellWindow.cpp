#include "ShellWindow.h"

#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "LoadErrorPage.h"
#include "MenuCommands.h"
#include "NavigationPolicy.h"
#include "PageScripts.h"
#include "RendererEnd.h"
#include "ShellApp.h"
#include "WindowGeometry.h"
#include "WindowState.h"

namespace kelshell {

namespace {

struct GFreeDeleter {
  void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

std::string property(JSCValue* obj, const char* name) {
  JSCValue* v = jsc_value_object_get_property(obj, name);
  const GText text(jsc_value_is_undefined(v) ? g_strdup("") : jsc_value_to_string(v));
  g_object_unref(v);
  return text ? text.get() : "";
}

int intProperty(JSCValue* obj, const char* name) {
  JSCValue* v = jsc_value_object_get_property(obj, name);
  const int n = jsc_value_to_int32(v);
  g_object_unref(v);
  return n;
}

GdkRectangle workArea() {
  GdkRectangle r{0, 0, 0, 0};
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = d != nullptr ? gdk_display_get_primary_monitor(d) : nullptr;
  if (m == nullptr && d != nullptr) m = gdk_display_get_monitor(d, 0);
  if (m != nullptr) gdk_monitor_get_workarea(m, &r);
  return r;
}

struct MenuEntry {
  const char* label;
  int id;
};

}  // namespace

LeavePrompt::LeavePrompt(GtkWindow* parent, WebKitScriptDialog* dialog, std::function<void(bool)> answered)
    : dialog_(webkit_script_dialog_ref(dialog)), answered_(std::move(answered)) {
  widget_ = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                   webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(widget_), "Leave Page");
  gtk_dialog_add_buttons(GTK_DIALOG(widget_), "Stay on Page", GTK_RESPONSE_CANCEL, "Leave Page",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(widget_), GTK_RESPONSE_CANCEL);
  // Every other response, the dialog closed among them, keeps the page.
  g_signal_connect(widget_, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer self) {
                     static_cast<LeavePrompt*>(self)->answer(response == GTK_RESPONSE_ACCEPT);
                   }),
                   this);
  gtk_widget_show_all(widget_);
}

LeavePrompt::~LeavePrompt() {
  if (widget_ != nullptr) {
    g_signal_handlers_disconnect_by_data(widget_, this);
    gtk_widget_destroy(widget_);
  }
  if (dialog_ != nullptr) {
    webkit_script_dialog_confirm_set_confirmed(dialog_, FALSE);
    webkit_script_dialog_close(dialog_);
    webkit_script_dialog_unref(dialog_);
  }
}

void LeavePrompt::present() {
  if (widget_ != nullptr) gtk_window_present(GTK_WINDOW(widget_));
}

void LeavePrompt::answer(bool leave) {
  if (dialog_ == nullptr) return;
  webkit_script_dialog_confirm_set_confirmed(dialog_, leave);
  webkit_script_dialog_close(dialog_);
  webkit_script_dialog_unref(dialog_);
  dialog_ = nullptr;
  g_signal_handlers_disconnect_by_data(widget_, this);
  gtk_widget_destroy(widget_);
  widget_ = nullptr;
  // The owner may drop the prompt in the call: nothing of it is touched after.
  const std::function<void(bool)> answered = std::move(answered_);
  if (answered) answered(leave);
}

ShellWindow::ShellWindow(ShellApp& app, const std::string& startPage, const std::string& address,
                         bool takesSnapshot)
    : app_(app), startPage_(startPage), snapshotTaken_(!takesSnapshot) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  WebKitUserScript* world = webkit_user_script_new_for_world(
      kBridgeWorldScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, world);
  webkit_user_script_unref(world);
  g_signal_connect(content, "script-message-received::kelQuery", G_CALLBACK(onQueryMessage), this);
  g_signal_connect(content, "script-message-received::kelConsole", G_CALLBACK(onConsoleMessage), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, "kelQuery", kBridgeWorld);
  webkit_user_content_manager_register_script_message_handler(content, "kelConsole");

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  // The service's pages open their windows from their own scripts, not only on a click; the
  // navigation policy still keeps every such window on the service.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view_), TRUE);
  // The pages reach only the local service: no proxy for any request.
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view_)),
      WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  // After the view's own handler, which hands the key to the page first and passes it on here
  // only when the page did not handle it.
  g_signal_connect_after(view_, "key-press-event", G_CALLBACK(onKeyPress), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onRendererEnded), this);
  g_signal_connect(view_, "close", G_CALLBACK(onViewClose), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);

  const GdkRectangle area = workArea();
  const CacheInfo saved = getLocalCacheInfo(app_.paths(), app_.log());
  const WindowPlacement p = placeMainWindow(area.width, area.height, saved.width, saved.height);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* menu = buildMenu();
  gtk_box_pack_start(GTK_BOX(box), menu, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  GdkGeometry hints{};
  hints.min_width = kMinWindowWidth;
  hints.min_height = kMinWindowHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The saved size is the browser area's: the menu bar comes on top of it.
  int menuHeight = 0;
  gtk_widget_show_all(menu);
  gtk_widget_get_preferred_height(menu, nullptr, &menuHeight);
  gtk_window_set_default_size(GTK_WINDOW(window_), p.width, p.height + menuHeight);
  gtk_window_move(GTK_WINDOW(window_), area.x + p.x, area.y + p.top);
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
  if (p.zoomed) gtk_window_maximize(GTK_WINDOW(window_));
  gtk_widget_show_all(window_);
  webkit_web_view_load_uri(view_, address.c_str());
}

ShellWindow::~ShellWindow() {
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

GtkWidget* ShellWindow::buildMenu() {
  GtkWidget* bar = gtk_menu_bar_new();
  const struct {
    const char* title;
    std::initializer_list<MenuEntry> items;
  } menus[] = {
      {"_View", {{"Zoom In", kMenuZoomIn}, {"Zoom Out", kMenuZoomOut}, {"Actual Size", kMenuZoomReset}}},
      {"_Help", {{"KEL Help", kMenuHelp}}}};
  for (const auto& m : menus) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(m.title);
    GtkWidget* menu = gtk_menu_new();
    for (const MenuEntry& e : m.items) {
      GtkWidget* item = gtk_menu_item_new_with_label(e.label);
      g_object_set_data(G_OBJECT(item), "kel-command", GINT_TO_POINTER(e.id));
      g_object_set_data(G_OBJECT(item), "kel-enabled", GINT_TO_POINTER(TRUE));
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer self) {
                         static_cast<ShellWindow*>(self)->runMenu(
                             GPOINTER_TO_INT(g_object_get_data(G_OBJECT(it), "kel-command")));
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // The items are validated each time their menu opens, against the windows as they stand.
    g_signal_connect(
        top, "select", G_CALLBACK(+[](GtkMenuItem* it, gpointer self) {
          auto* w = static_cast<ShellWindow*>(self);
          const MenuContext context = w->app_.menuContext();
          GList* items = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(it)));
          for (GList* i = items; i != nullptr; i = i->next) {
            const bool own = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(i->data), "kel-enabled"));
            gtk_widget_set_sensitive(GTK_WIDGET(i->data), validateMenuItem(context, own));
          }
          g_list_free(items);
        }),
        this);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

void ShellWindow::runMenu(int id) {
  if (view_ == nullptr) return;
  switch (id) {
    case kMenuZoomIn:
      zoom(ZoomPath::Menu, ZoomStep::In);
      break;
    case kMenuZoomOut:
      zoom(ZoomPath::Menu, ZoomStep::Out);
      break;
    case kMenuZoomReset:
      zoom(ZoomPath::Menu, ZoomStep::Reset);
      break;
    case kMenuHelp:
      app_.openSecondary(SecondaryPage::Help, "");
      break;
    default:
      break;
  }
}

void ShellWindow::runScript(const std::string& script) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, "about:blank", nullptr, nullptr,
                                      nullptr);
}

void ShellWindow::zoom(ZoomPath path, ZoomStep step) {
  if (view_ == nullptr) return;
  zoomLevel_ = zoomStep(path, step, zoomLevel_);
  webkit_web_view_set_zoom_level(view_, zoomFactor(zoomLevel_));
}

void ShellWindow::close() {
  if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
}

void ShellWindow::destroy() {
  prompt_.reset();
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void ShellWindow::pump(int ms) {
  const bool wasBusy = busy_;
  busy_ = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  busy_ = wasBusy;
}

void ShellWindow::answer(const Query& query, bool ok, const std::string& text) {
  if (query.navigation != navigation_) return;
  runScript(queryReplyScript(query.page, query.id, ok, text));
}

void ShellWindow::handleQuery(Query query) {
  waiting_.push_back(std::move(query));
  if (busy_) return;
  busy_ = true;
  const ShellApp::Sender sender(app_, this);
  while (!waiting_.empty()) {
    const Query next = waiting_.front();
    waiting_.pop_front();
    const bool known =
        app_.bridge().onQuery(next.request, app_, [&](const std::string& text) { answer(next, true, text); });
    if (!known) answer(next, false, "");
  }
  busy_ = false;
}

void ShellWindow::onQueryMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  // Only the bridge world's script of the top frame posts here; the address is the one its
  // document was loaded from, which the view's address is not after the page changed its history.
  JSCValue* msg = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(msg)) return;
  if (!bridgeAllowed(true, property(msg, "url"), getServerPortNumber(w->app_.paths()))) return;
  w->handleQuery(
      Query{property(msg, "page"), intProperty(msg, "id"), property(msg, "request"), w->navigation_});
}

void ShellWindow::onConsoleMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  JSCValue* msg = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(msg)) return;
  const int line = intProperty(msg, "line");
  if (line >= 0) return;
  w->app_.log().writeConsole(intProperty(msg, "level"), property(msg, "message"), property(msg, "source"),
                             line);
}

gboolean ShellWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* w = static_cast<ShellWindow*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!w->keepsInWindow(uri != nullptr ? uri : "")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Every other address goes to the user's default browser.
bool ShellWindow::keepsInWindow(const std::string& url) const {
  if (keepInWindow(url, getServerPortNumber(app_.paths()))) return true;
  app_.openExternal(url);
  return false;
}

// A window the page opens is another main window, with the same policies and size. It is a view
// of its own, not one related to the opener's: WebKit runs a related view's page on the opener's
// content manager, so the bridge could not tell which window asked. The page's window.open
// therefore gets no handle to the window, and a window opened without an address stays unopened.
GtkWidget* ShellWindow::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri != nullptr ? uri : "";
  if (!url.empty() && url != "about:blank" && w->keepsInWindow(url)) w->app_.openPageWindow(url);
  return nullptr;
}

void ShellWindow::onRendererEnded(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  if (reloadStartPageAfterRendererEnd(w->startPage_, uri != nullptr ? uri : ""))
    webkit_web_view_load_uri(view, w->startPage_.c_str());
}

// The page's window.close(), which has run the page's beforeunload already.
void ShellWindow::onViewClose(WebKitWebView*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (w->window_ == nullptr) return;
  w->keepSize();
  gtk_widget_destroy(w->window_);
}

// Only keys the page left alone come here; the three zoom keys are taken even at a limit.
gboolean ShellWindow::onKeyPress(GtkWidget*, GdkEventKey* ev, gpointer self) {
  const auto mods =
      ev->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK);
  if (mods != GDK_CONTROL_MASK) return FALSE;
  auto* w = static_cast<ShellWindow*>(self);
  switch (ev->keyval) {
    case GDK_KEY_0:
      w->zoom(ZoomPath::Keys, ZoomStep::Reset);
      return TRUE;
    case GDK_KEY_minus:
      w->zoom(ZoomPath::Keys, ZoomStep::Out);
      return TRUE;
    case GDK_KEY_equal:
      w->zoom(ZoomPath::Keys, ZoomStep::In);
      return TRUE;
    default:
      return FALSE;
  }
}

// A close that is not forced lets the page go first, as a navigation would: leaving it for an
// empty page gives it its beforeunload (where it may keep itself open) and its pagehide, and the
// window ends once the empty page is loaded. The view's own try-close would run only the
// beforeunload: a view destroyed after it never gives the page its pagehide. A page that asks to
// stay is asked again by the next close; one that neither left nor asked after the close before
// (it stopped the load, or its process is busy) is closed without it.
gboolean ShellWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (w->view_ == nullptr) return FALSE;
  if (w->prompt_ != nullptr) {
    w->prompt_->present();
    return TRUE;
  }
  if (w->closing_) return FALSE;
  w->keepSize();
  w->closing_ = true;
  webkit_web_view_load_uri(w->view_, "about:blank");
  return TRUE;
}

void ShellWindow::closeRefused() {
  if (!closing_) return;
  closing_ = false;
  app_.closeRefused();
}

// The page's beforeunload asks to stay: the user decides, and staying ends the close.
gboolean ShellWindow::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
#ifdef KEL_TEST_HOOKS
  if (std::getenv("KEL_SHELL_NO_DIALOGS") != nullptr)
    std::cerr << "page dialog " << type << ":" << webkit_script_dialog_get_message(dialog) << std::endl;
#endif
  if (type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM || w->window_ == nullptr) return FALSE;
  w->prompt_ = std::make_unique<LeavePrompt>(GTK_WINDOW(w->window_), dialog, [w](bool leave) {
    const std::unique_ptr<LeavePrompt> answered = std::move(w->prompt_);
    if (!leave) w->closeRefused();
  });
  return TRUE;
}

void ShellWindow::keepSize() {
  GtkAllocation a{};
  gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
  app_.keepLastSize(a.width, a.height);
}

void ShellWindow::onDestroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  w->prompt_.reset();
  // The view and its content manager go with the window; nothing of theirs may call back.
  if (w->view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view_), w);
    g_signal_handlers_disconnect_by_data(w->view_, w);
  }
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->app_.windowClosed(w);
}

void ShellWindow::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) ++w->navigation_;
  const char* uri = webkit_web_view_get_uri(view);
  const bool blank = uri != nullptr && std::string(uri) == "about:blank";
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The page went on to another page of its own instead.
    if (!blank) w->closeRefused();
    w->leftPage_ = w->closing_;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  // A load that the close stopped ends too, before the page was left.
  if (w->closing_ && w->leftPage_) {
    // The page's handlers have run, and what they asked of the bridge came before this.
    gtk_widget_destroy(w->window_);
    return;
  }
  w->snapshotForTests();
}

// A load that was stopped or turned away by the navigation policy, or whose content the view
// does not show (a download, which the shell does not take), is no failure. Any other failure
// sends the frame the error page, which the navigation policy then treats like every address off
// the service.
gboolean ShellWindow::onLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer) {
  const bool aborted =
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
  if (!aborted)
    webkit_web_view_load_uri(view,
                             loadErrorPage(uri != nullptr ? uri : "", error->message, error->code).c_str());
  return TRUE;
}

void ShellWindow::snapshotForTests() {
#ifdef KEL_TEST_HOOKS
  const char* path = std::getenv("KEL_SHELL_SNAPSHOT");
  if (path == nullptr || snapshotTaken_) return;
  snapshotTaken_ = true;
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<char, GFreeDeleter> target(static_cast<char*>(data));
        cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        if (s == nullptr) return;
        const std::string tmp = std::string(target.get()) + ".part";
        if (cairo_surface_write_to_png(s, tmp.c_str()) == CAIRO_STATUS_SUCCESS)
          std::rename(tmp.c_str(), target.get());
        cairo_surface_destroy(s);
      },
      g_strdup(path));
#endif
}

}  // namespace kelshell
