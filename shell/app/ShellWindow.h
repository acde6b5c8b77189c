#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <string>

#include "PageBridge.h"
#include "Zoom.h"

namespace kelshell {

class ShellApp;

// The main window: its browser view, the bridge's transport, the navigation policy, menus,
// zoom keys and the one secondary window.
class ShellWindow {
 public:
  ShellWindow(ShellApp& app, const std::string& startPage);
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  void runScript(const std::string& script);
  void zoom(ZoomPath path, ZoomStep step);
  void openSecondary(SecondaryPage page, const std::string& licenseUrl);
  // Closes the window (not forced); the message loop ends when it is gone.
  void close();
  // Runs the message loop for the time while bridge requests wait their turn.
  void pump(int ms);

 private:
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static void onQueryMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
  static void onConsoleMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
  static gboolean onKeyPress(GtkWidget*, GdkEventKey*, gpointer);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer);
  static void onDestroy(GtkWidget*, gpointer);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
  void handleQuery(int id, const std::string& request);
  void answer(int id, bool ok, const std::string& text);
  GtkWidget* buildMenu();
  void snapshotForTests();

  ShellApp& app_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* secondary_ = nullptr;
  double zoomLevel_ = 0.0;
  int lastWidth_ = 960;
  int lastHeight_ = 700;
  bool busy_ = false;
  bool snapshotTaken_ = false;
  std::deque<std::pair<int, std::string>> waiting_;
};

}  // namespace kelshell
