#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "MenuCommands.h"
#include "PageBridge.h"
#include "ServiceControl.h"
#include "ShellLog.h"
#include "ShellPaths.h"

namespace kelshell {

class ShellWindow;

// The program KelApp: one shell per desktop, the service it owns, the main window and the
// bridge's effects.
class ShellApp : public BridgeActions {
 public:
  ShellApp(int argc, char** argv);
  ~ShellApp() override;
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;

  int run();

  // Bridge effects, on the window that sent the request (the first window when none is asking).
  void setBadge(int count) override;
  void openSecondary(SecondaryPage page, const std::string& licenseUrl) override;
  void restartKel() override;
  void startInstaller() override;
  void zoom(int type) override;
  CacheInfo readCache() override;

  PageBridge& bridge() { return bridge_; }
  const ShellPaths& paths() const { return paths_; }
  const ShellLog& log() const { return log_; }
  // Opens an address or a file with the user's default program.
  void openExternal(const std::string& target) const;
  void saveWindowState(int width, int height) const;
  // The quit request: every main window closes as when its close button is pressed. After a
  // signal (a logout, an upgrade) the pages have a short grace time; the windows that are still
  // there then are destroyed, whatever their pages do, and the shell ends.
  enum class QuitFrom { Request, Signal };
  void quit(QuitFrom from = QuitFrom::Request);
  // A page kept its window open: unless a signal asked for the end, the shell goes on as before.
  void closeRefused();

  // Another main window, for an address that a page opened.
  void openPageWindow(const std::string& address);
  // A main window asked to close keeps the size of its browser area for the state file.
  void keepLastSize(int width, int height);
  // A main window is gone; the last one ends the message loop.
  void windowClosed(ShellWindow* window);
  // The windows as they stand, for the menus' validation.
  MenuContext menuContext() const;

  // Marks the window whose bridge request runs, for as long as it runs.
  class Sender {
   public:
    Sender(ShellApp& app, ShellWindow* window) : app_(app), previous_(app.sender_) { app.sender_ = window; }
    ~Sender() { app_.sender_ = previous_; }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

   private:
    ShellApp& app_;
    ShellWindow* previous_;
  };

 private:
  bool anotherShellRunning() const;
  bool startKel();
  // True once the service answers; its address is then in `serviceAddress_`.
  bool waitForService();
  void alert(const std::string& title) const;
  ShellWindow* front() const;
  void closeSecondary();

  int argc_;
  char** argv_;
  ShellPaths paths_;
  ShellLog log_;
  std::string startPage_;
  std::string serviceAddress_;  // where waitForService found the service
  PageBridge bridge_;
  KelChild kel_;
  bool toStartKelAgent_ = true;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  // Closed windows stay until the message loop is over: one of them may still be on the stack,
  // inside a bridge request that runs the loop.
  std::vector<std::unique_ptr<ShellWindow>> closed_;
  ShellWindow* sender_ = nullptr;
  bool quitting_ = false;   // a quit request came: nothing starts the service again
  bool signalled_ = false;  // the quit came from a signal: it ends in any case
  guint graceTimer_ = 0;
  GtkWidget* secondary_ = nullptr;  // the one secondary window
  int lastWidth_ = 960;
  int lastHeight_ = 700;
};

}  // namespace kelshell
