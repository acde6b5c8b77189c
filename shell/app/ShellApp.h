#pragma once

#include <memory>
#include <string>
#include <vector>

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

  // Bridge effects; the window that sent the request is the main window.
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
  // The quit request: the window closes as when its close button is pressed.
  void quit();

 private:
  bool anotherShellRunning() const;
  bool startKel();
  bool waitForService();
  void alert(const std::string& title) const;

  int argc_;
  char** argv_;
  ShellPaths paths_;
  ShellLog log_;
  PageBridge bridge_;
  KelChild kel_;
  bool toStartKelAgent_ = true;
  std::unique_ptr<ShellWindow> window_;
};

}  // namespace kelshell
