#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "PageBridge.h"
#include "Zoom.h"

namespace kelshell {

class ShellApp;

// The question a page's beforeunload asks, whether to leave it, as a dialog of the window; the
// answer goes back to the page and to the caller. Gone before it is answered, it lets the page
// stay, and the window that owns it is being destroyed then.
class LeavePrompt {
 public:
  LeavePrompt(GtkWindow* parent, WebKitScriptDialog* dialog, std::function<void(bool leave)> answered);
  ~LeavePrompt();
  LeavePrompt(const LeavePrompt&) = delete;
  LeavePrompt& operator=(const LeavePrompt&) = delete;
  void present();

 private:
  void answer(bool leave);
  WebKitScriptDialog* dialog_;
  GtkWidget* widget_;
  std::function<void(bool)> answered_;
};

// A main window: its browser view, the bridge's transport, the navigation policy, menus and
// zoom keys. The first is opened on the start page; each window that a page opens is another
// one of these.
class ShellWindow {
 public:
  // Loads the address; after the end of its page's process the window loads the start page
  // again. The test snapshot, when asked for, is of the window that takes it.
  ShellWindow(ShellApp& app, const std::string& startPage, const std::string& address, bool takesSnapshot);
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  GtkWindow* window() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }
  bool hasBrowser() const { return view_ != nullptr; }

  void runScript(const std::string& script);
  void zoom(ZoomPath path, ZoomStep step);
  // Closes the window (not forced); the message loop ends when the last one is gone.
  void close();
  // Destroys the window without asking its page, whatever the page is doing.
  void destroy();
  // Runs the message loop for the time while bridge requests wait their turn.
  void pump(int ms);

 private:
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void onRendererEnded(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
  static void onViewClose(WebKitWebView*, gpointer);
  static void onQueryMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
  static void onConsoleMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
  static gboolean onKeyPress(GtkWidget*, GdkEventKey*, gpointer);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer);
  static void onDestroy(GtkWidget*, gpointer);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
  // A bridge request of one page, known by the text that the page's bridge script chose.
  struct Query {
    std::string page;
    int id;
    std::string request;
    unsigned navigation;  // of the main frame when the request came
  };
  bool keepsInWindow(const std::string& url) const;
  void keepSize();
  // The close ends without the window going: the page stays.
  void closeRefused();
  void handleQuery(Query query);
  void answer(const Query& query, bool ok, const std::string& text);
  GtkWidget* buildMenu();
  void runMenu(int id);
  void snapshotForTests();

  ShellApp& app_;
  const std::string startPage_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  double zoomLevel_ = 0.0;
  bool busy_ = false;
  bool closing_ = false;   // asked to close: the page is being left for an empty one
  bool leftPage_ = false;  // and the empty page has replaced it
  std::unique_ptr<LeavePrompt> prompt_;
  bool snapshotTaken_;
  // Main-frame navigations so far: a query asked before the latest one is cancelled, and its
  // answer never reaches the page that came after.
  unsigned navigation_ = 0;
  std::deque<Query> waiting_;
};

}  // namespace kelshell
