// volhost-launcher: starts volhost whenever the service touches the "launch"
// file, the way the product's outside launcher does on its home platform.
// It runs with the rights volhost needs to read raw devices (root).

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// Closes the descriptor at the end of its scope. Copying is barred so that two objects cannot
// close the same number, and a negative value from a failed call is simply held.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Settings {
  fs::path launchFile;
  fs::path volhost;
  std::vector<std::string> ports{"8021", "8022"};
};

fs::path ownFolder() {
  std::vector<char> buf(4096, '\0');
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? fs::path(std::string(buf.data(), static_cast<std::size_t>(n))).parent_path()
               : fs::current_path();
}

void usage() {
  std::fprintf(
      stderr,
      "usage: volhost-launcher [--launch-file PATH] [--volhost PATH] [PORT...]\n"
      "  defaults: <bundle>/Contents/Resources/plugins/launch, volhost beside this program, 8021 8022\n");
}

bool parse(int argc, char** argv, Settings& s) {
  // The launcher lies in Contents/Helpers/plugins; the launch file in Contents/Resources/plugins.
  const fs::path here = ownFolder();
  // Two levels up from Contents/Helpers/plugins is Contents.
  s.launchFile = here.parent_path().parent_path() / "Resources" / "plugins" / "launch";
  s.volhost = here / "volhost";
  std::vector<std::string> ports;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The paths are made absolute because startVolhost changes the folder before it runs the
    // program. A flag without a value falls through to the last branch and makes parse fail.
    if ((arg == "--launch-file" || arg == "--volhost") && i + 1 < argc) {
      (arg == "--launch-file" ? s.launchFile : s.volhost) = fs::absolute(argv[++i]);
    } else if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) {
      ports.push_back(arg);
    } else {
      return false;
    }
  }
  // Ports on the command line replace the default pair as a whole and keep their order.
  if (!ports.empty()) s.ports = ports;
  return true;
}

// Starts volhost in its own folder with the candidate ports; its pid, or -1.
pid_t startVolhost(const Settings& s) {
  // Must be complete before the pointers are taken and must outlive them, since argv points into
  // these strings. All of it is built before the fork, which leaves the child only chdir, execv
  // and _exit to call.
  std::vector<std::string> words{s.volhost.string()};
  words.insert(words.end(), s.ports.begin(), s.ports.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const std::string folder = s.volhost.parent_path().string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) _exit(127);
    ::execv(argv[0], argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and the output buffers copied
    // from the parent.
    _exit(127);
  }
  return pid;
}

// Asks without waiting: waitpid gives 0 while the child runs. Otherwise the pid is reset to -1, so
// that a number the system may give to another process is not asked about again.
bool stillRunning(pid_t& child) {
  if (child <= 0) return false;
  int status = 0;
  if (::waitpid(child, &status, WNOHANG) == 0) return true;
  child = -1;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!parse(argc, argv, settings)) {
    usage();
    return 2;
  }
  const fs::path folder = settings.launchFile.parent_path();
  boost::system::error_code ec;
  // The folder must exist before it can be watched; if it could not be made, adding the watch
  // fails below and ends the launcher.
  fs::create_directories(folder, ec);
  if (!fs::exists(settings.launchFile, ec)) fs::ofstream(settings.launchFile).close();

  // The watch lies on the folder, not on the file, so it still works after the launch file is
  // replaced or made anew. Non-blocking mode lets the read loop below end once the queue is empty.
  Fd notify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (notify.get() < 0 || ::inotify_add_watch(notify.get(), folder.c_str(),
                                              IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) {
    std::fprintf(stderr, "volhost-launcher: cannot watch %s: %s\n", folder.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("watching %s\n", settings.launchFile.c_str());
  std::fflush(stdout);

  const std::string name = settings.launchFile.filename().string();
  pid_t child = -1;
  // Events are read in place through a cast pointer, hence the alignment.
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    pollfd p{notify.get(), POLLIN, 0};
    // The one-second limit lets an ended volhost be reaped even when no event comes.
    const int ready = ::poll(&p, 1, 1000);
    stillRunning(child);  // reaps an ended volhost
    if (ready <= 0) continue;
    bool touched = false;
    for (ssize_t n; (n = ::read(notify.get(), buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // A length of 0 marks an event without a file name, so there is nothing to compare.
        if (event->len > 0 && name == event->name) touched = true;
        // The length includes the padding after the name, so this step lands on the next event.
        at += sizeof(inotify_event) + event->len;
      }
    }
    // Touches gathered in one round start one volhost, and a touch while it runs starts none.
    if (touched && !stillRunning(child)) {
      child = startVolhost(settings);
      if (child < 0) std::fprintf(stderr, "volhost-launcher: cannot start %s\n", settings.volhost.c_str());
    }
  }
}
