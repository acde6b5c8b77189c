// Another client of the X server, as a busy desktop has them (notifications, menus, tooltips):
// it makes top-level windows, each with a child and a class, and destroys them again, as fast as
// it can, so that a client walking the window tree meets windows that vanish under it. It writes
// "ready" once it churns and ends on a terminate signal or after the given number of seconds.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace {

volatile sig_atomic_t stop = 0;

// A window that vanishes is no fault of this client's.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
  signal(SIGTERM, [](int) { stop = 1; });
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 2;
  XSetErrorHandler(ignoreErrors);
  const Window root = DefaultRootWindow(dpy);
  char name[] = "churn";
  char cls[] = "Churn";
  XClassHint hint{name, cls};
  std::deque<Window> alive;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool told = false;
  while (stop == 0 && std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 20; ++i) {
      const Window w = XCreateSimpleWindow(dpy, root, i, i, 40, 30, 0, 0, 0);
      XSetClassHint(dpy, w, &hint);
      const Window child = XCreateSimpleWindow(dpy, w, 1, 1, 10, 10, 0, 0, 0);
      XSetClassHint(dpy, child, &hint);
      XMapWindow(dpy, child);
      XMapWindow(dpy, w);
      alive.push_back(w);
    }
    while (alive.size() > 200) {
      XDestroyWindow(dpy, alive.front());
      alive.pop_front();
    }
    XSync(dpy, False);
    if (!told && alive.size() >= 200) {
      std::puts("ready");
      std::fflush(stdout);
      told = true;
    }
  }
  XCloseDisplay(dpy);
  return 0;
}
