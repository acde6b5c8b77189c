#include "ShellApp.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "Installer.h"
#include "ShellWindow.h"
#include "WindowState.h"
#include "Zoom.h"

namespace kelshell {

namespace {

constexpr const char* kAppName = "Quorvane Kelstation";
constexpr int kMaxWindowW = 1420;
constexpr int kMaxWindowH = 800;
// What the pages have after a quit signal before their windows are destroyed.
constexpr guint kQuitGraceMs = 3000;

std::string kelExecutable() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path("/Applications/KelApp.app/Contents/MacOS") : self.parent_path()) / "kel";
}

const char* testEnv(const char* name) {
#ifdef KEL_TEST_HOOKS
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
#else
  (void)name;
  return nullptr;
#endif
}

// Walks the window tree: with a window manager the shell's window sits inside its frame.
bool ownsWindow(Display* dpy, Window w, int depth) {
  XClassHint hint{};
  if (XGetClassHint(dpy, w, &hint) != 0) {
    const bool match = hint.res_class != nullptr && std::string(hint.res_class) == kAppName;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    if (match) return true;
  }
  if (depth == 0) return false;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n) == 0) return false;
  bool found = false;
  for (unsigned int i = 0; i < n && !found; ++i) found = ownsWindow(dpy, children[i], depth - 1);
  if (children != nullptr) XFree(children);
  return found;
}

// A source of the default main context, removed with its owner.
class MainSource {
 public:
  explicit MainSource(guint id) : id_(id) {}
  ~MainSource() { g_source_remove(id_); }
  MainSource(const MainSource&) = delete;
  MainSource& operator=(const MainSource&) = delete;

 private:
  guint id_;
};

}  // namespace

ShellApp::ShellApp(int argc, char** argv)
    : argc_(argc), argv_(argv), paths_(ShellPaths::forUser()), log_(paths_) {}

ShellApp::~ShellApp() {
  if (graceTimer_ != 0) g_source_remove(graceTimer_);
}

void ShellApp::alert(const std::string& title) const {
  if (testEnv("KEL_SHELL_NO_DIALOGS") != nullptr) {
    std::cerr << "alert:" << title << std::endl;
    return;
  }
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s",
                                        title.c_str());
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

bool ShellApp::anotherShellRunning() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  // Other clients open and close windows all the while: one that vanishes during the walk fails
  // the request about it, which is no match and must not end the shell.
  gdk_x11_display_error_trap_push(display);
  const bool found = ownsWindow(dpy, DefaultRootWindow(dpy), 3);
  gdk_x11_display_error_trap_pop_ignored(display);
  return found;
}

bool ShellApp::startKel() {
  const char* other = testEnv("KEL_SHELL_KEL");
  std::vector<std::string> argv = {other != nullptr ? other : kelExecutable()};
  if (const char* extra = testEnv("KEL_SHELL_KEL_ARGS")) {
    std::istringstream words(extra);
    for (std::string w; words >> w;) argv.push_back(w);
  }
  return kel_.start(argv);
}

// Each probe asks the port file's address for the product's version; a started child that ends
// ends the wait at once. A child removes the port file it finds and writes its own once it
// listens: until then the default address may be another program's, not the child's.
bool ShellApp::waitForService() {
  for (int i = 0; i < 500; ++i) {
    const bool childListens = !toStartKelAgent_ || hasPortFile(paths_);
    // The address that answered, not the port file read again later: a child may be rewriting it.
    const std::string address = getServerPortNumber(paths_);
    if (childListens && serviceAnswers(address)) {
      serviceAddress_ = address;
      return true;
    }
    if (toStartKelAgent_ && !kel_.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A quit signal during the wait ends it.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (signalled_) return false;
  }
  return false;
}

int ShellApp::run() {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc_, &argv_)) {
    std::cerr << "KelApp: cannot open the display" << std::endl;
    return 1;
  }
  // After the initialisation, which sets its own class: every window of the shell carries it.
  gdk_set_program_class(kAppName);
  if (anotherShellRunning()) {
    alert("\nKEL is already running!");
    return 0;
  }
  // From here on a quit signal stops what the shell started, also before its window is there.
  auto onQuit = +[](gpointer self) -> gboolean {
    static_cast<ShellApp*>(self)->quit(QuitFrom::Signal);
    return G_SOURCE_CONTINUE;
  };
  const MainSource term(g_unix_signal_add(SIGTERM, onQuit, this));
  const MainSource intr(g_unix_signal_add(SIGINT, onQuit, this));
  if (serviceAnswers(getServerPortNumber(paths_))) {
    toStartKelAgent_ = false;
  } else if (!startKel()) {
    log_.writeToLog("WRP: Cannot start KEL");
  }
  if (!waitForService()) {
    if (signalled_) return 0;
    alert("\nKEL Server Host is not running!");
    return 1;
  }
  checkLogfiles(paths_);

  const std::string start = "http://" + serviceAddress_ + "/login.html";
  startPage_ = start;
  windows_.push_back(std::make_unique<ShellWindow>(*this, start, start, true));
  gtk_main();
  closeSecondary();
  windows_.clear();
  closed_.clear();
  if (toStartKelAgent_) kel_.terminate();
  return 0;
}

void ShellApp::saveWindowState(int width, int height) const {
  const BridgeValues& v = bridge_.values();
  setLocalCacheInfo(paths_, CacheInfo{width, height, v.kelSave == "1", v.kelUser});
}

void ShellApp::quit(QuitFrom from) {
  quitting_ = true;
  if (from == QuitFrom::Signal && graceTimer_ == 0) {
    signalled_ = true;
    graceTimer_ = g_timeout_add(
        kQuitGraceMs,
        +[](gpointer self) -> gboolean {
          auto* app = static_cast<ShellApp*>(self);
          app->graceTimer_ = 0;
          std::vector<ShellWindow*> left;
          for (const auto& w : app->windows_) left.push_back(w.get());
          for (ShellWindow* w : left) w->destroy();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  std::vector<ShellWindow*> open;
  for (const auto& w : windows_) open.push_back(w.get());
  for (ShellWindow* w : open) w->close();
}

void ShellApp::closeRefused() {
  if (!signalled_) quitting_ = false;
}

ShellWindow* ShellApp::front() const {
  if (sender_ != nullptr) return sender_;
  return windows_.empty() ? nullptr : windows_.front().get();
}

void ShellApp::openPageWindow(const std::string& address) {
  windows_.push_back(std::make_unique<ShellWindow>(*this, startPage_, address, false));
}

void ShellApp::keepLastSize(int width, int height) {
  lastWidth_ = width;
  lastHeight_ = height;
}

void ShellApp::windowClosed(ShellWindow* window) {
  if (sender_ == window) sender_ = nullptr;
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == window) {
      closed_.push_back(std::move(*it));
      windows_.erase(it);
      break;
    }
  }
  if (!windows_.empty()) return;
  closeSecondary();
  saveWindowState(lastWidth_, lastHeight_);
  gtk_main_quit();
}

MenuContext ShellApp::menuContext() const {
  MenuContext c;
  if (secondary_ != nullptr && gtk_window_is_active(GTK_WINDOW(secondary_))) {
    c.hasKeyWindow = true;
    c.secondaryIsKey = true;
    return c;
  }
  for (const auto& w : windows_) {
    if (w->window() != nullptr && gtk_window_is_active(w->window())) {
      c.hasKeyWindow = true;
      c.keyIsMain = true;
      c.keyHasBrowser = w->hasBrowser();
      return c;
    }
  }
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t != nullptr && !c.hasKeyWindow; t = t->next) {
    c.hasKeyWindow = gtk_window_is_active(GTK_WINDOW(t->data));
  }
  g_list_free(tops);
  return c;
}

void ShellApp::closeSecondary() {
  if (secondary_ != nullptr) gtk_widget_destroy(secondary_);
  secondary_ = nullptr;
}

void ShellApp::openExternal(const std::string& target) const {
  const char* opener = testEnv("KEL_SHELL_OPENER");
  std::vector<std::string> args = {opener != nullptr ? opener : "xdg-open", target};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // GLib reaps the opener.
  g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
}

// There is no dock tile here to carry the count.
void ShellApp::setBadge(int) {}

void ShellApp::openSecondary(SecondaryPage page, const std::string& licenseUrl) {
  closeSecondary();
  const std::string base = "http://" + getServerPortNumber(paths_);
  std::string url = licenseUrl;
  int pos = 180;
  if (page != SecondaryPage::License) {
    pos = 140;
    url = base + (page == SecondaryPage::Help    ? "/docs/Help/index.htm"
                  : page == SecondaryPage::Proxy ? "/docs/Proxy/ProxyHelp.html"
                                                 : "/docs/Notes/FullDiskAccessGuide.htm");
  }
  // No bridge, no policy, no keys: links in it are followed inside it.
  secondary_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(secondary_), view);
  gtk_window_move(GTK_WINDOW(secondary_), pos, pos);
  gtk_window_set_default_size(GTK_WINDOW(secondary_), kMaxWindowW - 2 * pos, kMaxWindowH - pos);
  g_signal_connect(secondary_, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                     auto* app = static_cast<ShellApp*>(self);
                     if (app->secondary_ == w) app->secondary_ = nullptr;
                   }),
                   this);
  gtk_widget_show_all(secondary_);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
}

void ShellApp::zoom(int type) {
  ShellWindow* w = front();
  if (w == nullptr || type < 0 || type > 2) return;
  w->zoom(ZoomPath::Bridge, static_cast<ZoomStep>(type));
}

CacheInfo ShellApp::readCache() { return getLocalCacheInfo(paths_, log_); }

void ShellApp::restartKel() {
  ShellWindow* window = front();
  if (window == nullptr || quitting_) return;
  if (!toStartKelAgent_) {
    quit();
    return;
  }
  // The page is told even when another window has the focus: the owned service stops either way.
  if (kel_.running()) {
    window->runScript("shutdownServer();");
    window->pump(1000);
  }
  kel_.terminate();
  window->pump(1000);
  // The waits run the message loop, which may have taken the quit request meanwhile.
  if (quitting_) return;
  if (!startKel() || !waitForService()) {
    if (signalled_) return;
    log_.writeToLog("WRP: Cannot restart KEL");
    alert("\nKEL Server Host is not running!");
    return;
  }
  // The window may have closed while the loop ran.
  if (ShellWindow* still = front()) still->runScript("kelReady();");
}

void ShellApp::startInstaller() {
  const std::string pkg = findInstallerPackage(paths_);
  if (pkg.empty() || windows_.empty()) return;
  openExternal(pkg);
  quit();
}

}  // namespace kelshell
