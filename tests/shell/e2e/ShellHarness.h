#pragma once

// A private X server, a recording sink for the test pages and the shell as a child process.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KelProcess.h"

extern char** environ;

namespace shelltest {

inline pid_t spawnWith(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       const std::string& outPath) {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    if (env.count(kv.substr(0, kv.find('='))) == 0) envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> argv;
  std::vector<char*> envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Xvfb on a display it picks itself, so tests run side by side.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    const std::string fd = std::to_string(fds[1]);
    // Without -noreset the server resets when its last client leaves, and a shell that a test
    // starts right after another finds no display.
    std::vector<std::string> args = {"Xvfb",         "-displayfd", fd,    "-screen", "0",
                                     "1920x1080x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string num;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    if (!num.empty()) display_ = ":" + num;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Records the paths that test pages request ("/name?value"); "/go" is held until released.
class ReportSink {
 public:
  ReportSink() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~ReportSink() {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
      released_ = true;
    }
    cv_.notify_all();
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    for (auto& t : held_) t.join();
  }
  ReportSink(const ReportSink&) = delete;
  ReportSink& operator=(const ReportSink&) = delete;

  int port() const { return port_; }
  void release() {
    {
      std::lock_guard<std::mutex> l(m_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // The decoded value of the first report with the name; false when none came in time.
  bool waitReport(const std::string& name, std::string* value = nullptr, int seconds = 60) {
    std::unique_lock<std::mutex> l(m_);
    const bool ok = cv_.wait_for(l, std::chrono::seconds(seconds), [&] { return reports_.count(name) != 0; });
    if (ok && value != nullptr) *value = reports_[name];
    return ok;
  }

 private:
  static std::string decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }
  void serve() {
    for (;;) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      const auto sp = req.find(' ');
      const std::string target =
          sp == std::string::npos ? "" : req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      const std::string name = target.substr(1, target.find('?') - 1);
      const std::string value =
          target.find('?') == std::string::npos ? "" : decode(target.substr(target.find('?') + 1));
      auto reply = [c] {
        const std::string r =
            "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n";
        send(c, r.data(), r.size(), MSG_NOSIGNAL);
        close(c);
      };
      std::lock_guard<std::mutex> l(m_);
      if (stop_) {
        close(c);
        return;
      }
      if (reports_.count(name) == 0) reports_[name] = value;
      cv_.notify_all();
      if (name == "go") {
        held_.emplace_back([this, reply] {
          std::unique_lock<std::mutex> hl(m_);
          cv_.wait(hl, [&] { return released_; });
          hl.unlock();
          reply();
        });
      } else {
        reply();
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> held_;
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, std::string> reports_;
  bool stop_ = false;
  bool released_ = false;
};

// Something else at the service's default address 127.0.0.1:8082 that answers the shell's probe as
// the product. Only a request of exactly that form is answered: the service's own instance probe
// (it sends an Accept header) and the probe tests' malformed addresses get nothing, so that
// nothing started meanwhile takes it for a service. When another program holds the address,
// nothing is bound.
class DefaultAddressDecoy {
 public:
  DefaultAddressDecoy() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8082);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~DefaultAddressDecoy() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  DefaultAddressDecoy(const DefaultAddressDecoy&) = delete;
  DefaultAddressDecoy& operator=(const DefaultAddressDecoy&) = delete;

  bool bound() const { return fd_ >= 0; }
  // True once a probe of the shell's form came, within the time.
  bool waitProbed(int seconds) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::seconds(seconds), [&] { return probed_; });
  }

 private:
  void serve() {
    for (;;) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      if (req.rfind("GET /getVersion ", 0) == 0 &&
          req.find("\r\nHost: 127.0.0.1:8082\r\n") != std::string::npos &&
          req.find("\r\nAccept:") == std::string::npos) {
        {
          std::lock_guard<std::mutex> l(m_);
          probed_ = true;
        }
        cv_.notify_all();
        const std::string body = "{\"label\":\"Quorvane Kelstation\"}";
        const std::string r = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
        send(c, r.data(), r.size(), MSG_NOSIGNAL);
      }
      close(c);
    }
  }

  int fd_ = -1;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool probed_ = false;
};

// A mapped window of the shell (its class) below w, at most depth levels down; with a title,
// only one of that title.
inline Window shellWindowBelow(Display* dpy, Window w, int depth, const char* title = nullptr) {
  XClassHint hint{};
  bool match = false;
  if (XGetClassHint(dpy, w, &hint) != 0) {
    match = hint.res_class != nullptr && std::string(hint.res_class) == "Quorvane Kelstation";
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
  }
  if (match && title != nullptr) {
    char* name = nullptr;
    match = XFetchName(dpy, w, &name) != 0 && name != nullptr && std::string(name) == title;
    if (name != nullptr) XFree(name);
  }
  XWindowAttributes a{};
  if (match && XGetWindowAttributes(dpy, w, &a) != 0 && a.map_state == IsViewable) return w;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (depth == 0 || XQueryTree(dpy, w, &root, &parent, &children, &n) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && found == 0; ++i)
    found = shellWindowBelow(dpy, children[i], depth - 1, title);
  if (children != nullptr) XFree(children);
  return found;
}

// Types the keys with Control held, as the user does at the keyboard: through the X server's
// test extension, with the pointer over the shell's window (which then has the focus).
inline bool typeWithControl(const std::string& display, const std::vector<KeySym>& keys) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  const Window w = shellWindowBelow(dpy, DefaultRootWindow(dpy), 3);
  XWindowAttributes a{};
  int x = 0, y = 0;
  Window child = 0;
  const bool ok =
      w != 0 && XGetWindowAttributes(dpy, w, &a) != 0 &&
      XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), a.width / 2, a.height / 2, &x, &y, &child);
  if (ok) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
    XTestFakeKeyEvent(dpy, control, True, 0);
    for (KeySym k : keys) {
      XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), True, 0);
      XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), False, 0);
    }
    XTestFakeKeyEvent(dpy, control, False, 0);
    XSync(dpy, False);
  }
  XCloseDisplay(dpy);
  return ok;
}

// Clicks into the middle of the shell's window, as the user does: the page has had the user's
// gesture then.
inline bool clickShellWindow(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  const Window w = shellWindowBelow(dpy, DefaultRootWindow(dpy), 3);
  XWindowAttributes a{};
  int x = 0, y = 0;
  Window child = 0;
  const bool ok =
      w != 0 && XGetWindowAttributes(dpy, w, &a) != 0 &&
      XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), a.width / 2, a.height / 2, &x, &y, &child);
  if (ok) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XSync(dpy, False);
  }
  XCloseDisplay(dpy);
  return ok;
}

// The shell's question whether to leave a page.
constexpr const char* kLeavePrompt = "Leave Page";

// Whether a window of the shell with the title is shown.
inline bool shellWindowShown(const std::string& display, const char* title) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  const bool shown = shellWindowBelow(dpy, DefaultRootWindow(dpy), 3, title) != 0;
  XCloseDisplay(dpy);
  return shown;
}

// Closes the shell's window (the one of the title, when given) as the window manager does when
// the user closes it.
inline bool closeShellWindow(const std::string& display, const char* title = nullptr) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  const Window w = shellWindowBelow(dpy, DefaultRootWindow(dpy), 3, title);
  if (w != 0) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XSync(dpy, False);
  }
  XCloseDisplay(dpy);
  return w != 0;
}

// The page script's helpers: report(name, value) to the sink, ask(request) as a promise.
inline std::string pageHelpers(int sinkPort) {
  return "<script>var sink='http://127.0.0.1:" + std::to_string(sinkPort) +
         "';\n"
         "function report(k,v){new Image().src=sink+'/'+k+'?'+encodeURIComponent(v||'');}\n"
         "function ask(r){return new Promise(function(done){cefQuery({request:r,"
         "onSuccess:function(a){done(r+'='+a);},onFailure:function(c,m){done(r+'!'+c+' '+m);}});});}\n"
         "</script>\n";
}

}  // namespace shelltest
