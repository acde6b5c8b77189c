#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "FileHelpers.h"
#include "Installer.h"
#include "KelProcess.h"
#include "ServiceControl.h"
#include "ShellHarness.h"
#include "TempDir.h"

#if defined(__SANITIZE_ADDRESS__)
#define KEL_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_LEAK_CHECKED 1
#endif
#endif

namespace fs = boost::filesystem;
using shelltest::ReportSink;

namespace {

// The shell's descendants whose program is WebKit's web process.
std::vector<pid_t> webProcessesOf(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat((e.path() / "stat").string());
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> found;
  for (const auto& [pid, ppid] : parent) {
    bool below = false;
    for (pid_t p = ppid; p > 1 && !below; p = parent.count(p) != 0 ? parent[p] : 0) below = p == root;
    if (!below) continue;
    const std::string cmd = testsupport::readFile(fs::path("/proc") / std::to_string(pid) / "cmdline");
    if (cmd.find("WebKitWebProcess") != std::string::npos) found.push_back(pid);
  }
  return found;
}

bool serviceUp(int port) { return kelshell::serviceAnswers("127.0.0.1:" + std::to_string(port)); }

// No one listens at the port any more: a slow answer to a probe is not yet a service gone.
bool portRefuses(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool refused = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
  close(fd);
  return refused;
}

std::string shellPath() { return std::string(KEL_STAGE_DIR) + "/MacOS/KelApp"; }

// One shell test: its own home, document root, service port and X server.
class ShellRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    fs::create_directories(home() / ".wisp/cache");
    fs::create_directories(home() / ".wisp/log");
    fs::create_directories(dir_ / "docs");
  }
  void TearDown() override {
    for (pid_t p : shells_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    // A service the shell failed to stop would keep its port: stop it by its own URL.
    if (serviceUp(port_)) kelproc::get(port_, "/shutdown");
  }

  fs::path home() const { return dir_ / "home"; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void writePage(const std::string& body, int sinkPort = 0) {
    testsupport::writeFile(dir_ / "docs/login.html",
                           "<html><body style='background:#dde8f0'><h1>KEL shell test</h1>" +
                               shelltest::pageHelpers(sinkPort != 0 ? sinkPort : sink_.port()) + "<script>" +
                               body + "</script></body></html>");
  }
  std::string kelArgs() const {
    return "-p " + std::to_string(port_) + " -w " + (home() / ".wisp").string() + " -d " +
           (dir_ / "docs").string();
  }
  // Starts a shell; with owned the shell starts the service with the test's port and folders.
  pid_t startShell(bool owned, std::map<std::string, std::string> extra = {}) {
    // The shell's probe goes to this test's service, never to the default address; a service
    // that stopped has removed its port file.
    testsupport::writeFile(home() / ".wisp/cache/port.txt", address());
    std::map<std::string, std::string> env = {{"DISPLAY", x_.display()},
                                              {"KEL_SHELL_HOME", home().string()},
                                              {"KEL_SHELL_NO_DIALOGS", "1"},
                                              {"NO_AT_BRIDGE", "1"}};
    // The browser engine keeps caches and stores under these; shared ones let parallel shells
    // wait on each other's locks, as does a shell of the same test whose engine has not ended.
    const std::pair<const char*, const char*> xdg[] = {{"XDG_CACHE_HOME", "cache"},
                                                       {"XDG_DATA_HOME", "data"},
                                                       {"XDG_CONFIG_HOME", "config"},
                                                       {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& [key, name] : xdg) {
      const fs::path d = dir_ / ("xdg" + std::to_string(started_)) / name;
      fs::create_directories(d);
      fs::permissions(d, fs::perms::owner_all);
      env[key] = d.string();
    }
    // In the sanitizer build: what the GUI libraries keep until exit is not the shell's leak.
    const char* lsan = std::getenv("LSAN_OPTIONS");
    env["LSAN_OPTIONS"] = std::string(lsan != nullptr ? lsan : "") +
                          ":print_suppressions=0:suppressions=" + KEL_SHELL_LSAN_SUPP;
    if (owned) env["KEL_SHELL_KEL_ARGS"] = kelArgs();
    for (const auto& [k, v] : extra) env[k] = v;
    const std::string out = (dir_ / ("shell" + std::to_string(started_++) + ".out")).string();
    const pid_t pid = shelltest::spawnWith({shellPath()}, env, out);
    shells_.push_back(pid);
    return pid;
  }
  // An opener that records what it was asked to open into `opened`.
  fs::path recordingOpener(const fs::path& opened) {
    const fs::path opener = dir_ / "opener.sh";
    testsupport::writeFile(opener, "#!/bin/sh\nprintf '%s' \"$*\" > '" + opened.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    return opener;
  }
  // An opener that adds a line to `opened` for each address it was asked to open.
  fs::path appendingOpener(const fs::path& opened) {
    const fs::path opener = dir_ / "opener.sh";
    testsupport::writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opened.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    return opener;
  }
  std::vector<std::string> lines(const fs::path& file) const {
    std::vector<std::string> out;
    if (!fs::exists(file)) return out;
    std::istringstream in(testsupport::readFile(file));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::string shellOutput(size_t i) const {
    return testsupport::readFile(dir_ / ("shell" + std::to_string(i) + ".out"));
  }
  // Whether the shell's console log got the page's message, within the time.
  bool consoleLogged(const std::string& message) const {
    const fs::path console = home() / ".wisp/log/kelclgui.log";
    return kelproc::waitFor(
        [&] {
          return fs::exists(console) &&
                 testsupport::readFile(console).find("Message: " + message + "\n") != std::string::npos;
        },
        60);
  }
  // The child has ended (it is left for waitShell to reap).
  static bool ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  }
  int waitShell(pid_t pid) {
    const int status = kelproc::waitExit(pid, 120);
    shells_.erase(std::remove(shells_.begin(), shells_.end(), pid), shells_.end());
    return status;
  }

  shelltest::Xvfb x_;
  testsupport::TempDir dir_;
  ReportSink sink_;
  int port_ = kelproc::freePort();
  std::vector<pid_t> shells_;
  int started_ = 0;
};

}  // namespace

TEST_F(ShellRun, StartsTheServiceShowsTheLoginPageAndAnswersTheBridge) {
  // Saved by an earlier run: the window takes its size and GetUserInfo its user.
  testsupport::writeFile(home() / ".wisp/cache/cache.kel",
                         std::string("\x78\x05\x00\x00\x52\x03\x00\x00\x01pilot1", 15));
  writePage(
      // The reversed bytes of the second are no UTF-8: the page still gets an answer.
      "var asks=['BindingTest:abc','BindingTest:\\u00e9\\u2192x','BadgeCount:12','KelVersion:3.14.0.60',"
      "'KelUser:ann','KelSave:1','GetUserInfo','DataLicense:d','AppLicense:a','ZoomView:3','ZoomView:1',' "
      "BadgeCount:1','Nothing'];"
      "var out=[];asks.reduce(function(p,r){return p.then(function(){return "
      "ask(r).then(function(a){out.push(a);});});},"
      "Promise.resolve()).then(function(){report('answers',out.join('|'));});"
      // A message from a line of a page script stays out of the console log; one without a line
      // of its own (called from native code) goes in.
      "console.log('kept out');Promise.resolve('logged by the shell').then(console.warn);");
  const std::string shot = (dir_ / "window.png").string();
  const pid_t shell = startShell(true, {{"KEL_SHELL_SNAPSHOT", shot}});
  std::string answers;
  ASSERT_TRUE(sink_.waitReport("answers", &answers)) << shellOutput(0);
  EXPECT_EQ(answers,
            "BindingTest:abc=cba|BindingTest:\xc3\xa9\xe2\x86\x92x="
            "x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd|"
            "BadgeCount:12=12|KelVersion:3.14.0.60=3.14.0.60|KelUser:ann=ann|KelSave:1=1|"
            "GetUserInfo=1;pilot1|DataLicense:d=d|AppLicense:a=a|ZoomView:3=3|ZoomView:1=1|"
            " BadgeCount:1!-1 The query has been canceled|Nothing!-1 The query has been canceled");
  EXPECT_TRUE(serviceUp(port_));
  const fs::path console = home() / ".wisp/log/kelclgui.log";
  ASSERT_TRUE(kelproc::waitFor([&] { return fs::exists(console); }));
  const std::string logged = testsupport::readFile(console);
  EXPECT_NE(logged.find("Level: Warn\nMessage: logged by the shell\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Line: -1\n-----------------------\n"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("kept out"), std::string::npos) << logged;

  ASSERT_TRUE(kelproc::waitFor([&] { return fs::exists(shot); }, 60));
  const std::string png = testsupport::readFile(shot);
  ASSERT_GT(png.size(), 24u);
  const auto be32 = [&](size_t at) {
    return (static_cast<uint8_t>(png[at]) << 24) | (static_cast<uint8_t>(png[at + 1]) << 16) |
           (static_cast<uint8_t>(png[at + 2]) << 8) | static_cast<uint8_t>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 1400u);  // the saved width
  fs::create_directories(KEL_SHELL_ARTEFACTS);
  fs::copy_file(shot, fs::path(KEL_SHELL_ARTEFACTS) / "kelapp-window.png",
                fs::copy_options::overwrite_existing);

  // The quit request: the window state is saved for the user alone and the owned service ends.
  kill(shell, SIGTERM);
  EXPECT_EQ(waitShell(shell), 0);
  EXPECT_FALSE(serviceUp(port_));
  const fs::path cache = home() / ".wisp/cache/cache.kel";
  const std::string state = testsupport::readFile(cache);
  ASSERT_EQ(state.size(), 12u);
  // The browser area keeps the saved size from run to run.
  EXPECT_EQ(state.substr(0, 8), std::string("\x78\x05\x00\x00\x52\x03\x00\x00", 8));
  EXPECT_EQ(state.substr(8), std::string("\x01"
                                         "ann"));
  struct stat st {};
  ASSERT_EQ(stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A shell that took the program at the default address for the service would load its pages.
// The service's start holds the gap in which no port file is there open until the test has given
// the shell time to probe the default address: a probe that comes ends the wait at once.
TEST_F(ShellRun, AnotherServiceAtTheDefaultAddressIsNotTakenForTheTestsOwn) {
  shelltest::DefaultAddressDecoy decoy;
  ASSERT_TRUE(decoy.bound()) << "another program holds 127.0.0.1:8082";
  const fs::path gap = dir_ / "gap";
  const fs::path release = dir_ / "release";
  ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
  const fs::path held = dir_ / "kel-gap.sh";
  testsupport::writeFile(held, "#!/bin/sh\nrm -f '" + (home() / ".wisp/cache/port.txt").string() +
                                   "'\n: > '" + gap.string() + "'\nread x < '" + release.string() +
                                   "'\nexec '" + kelproc::kelPath() + "' \"$@\"\n");
  fs::permissions(held, fs::perms::owner_all);
  writePage("report('loaded');");
  const pid_t shell = startShell(true, {{"KEL_SHELL_KEL", held.string()}});
  ASSERT_TRUE(kelproc::waitFor([&] { return fs::exists(gap); })) << shellOutput(0);
  EXPECT_FALSE(decoy.waitProbed(3)) << shellOutput(0);
  std::ofstream(release.string()) << "go\n";
  ASSERT_TRUE(sink_.waitReport("loaded")) << shellOutput(0);
  EXPECT_TRUE(serviceUp(port_));
  kill(shell, SIGTERM);
  EXPECT_EQ(waitShell(shell), 0);
  EXPECT_FALSE(serviceUp(port_));
}

// A signal while the shell still waits for the service it started ends both.
TEST_F(ShellRun, ASignalDuringTheStartStopsTheServiceItStarted) {
  const fs::path pidFile = dir_ / "kel.pid";
  const fs::path slow = dir_ / "kel-slow.sh";
  testsupport::writeFile(slow, "#!/bin/sh\necho $$ > '" + pidFile.string() + ".part'\nmv '" +
                                   pidFile.string() + ".part' '" + pidFile.string() + "'\nexec sleep 600\n");
  fs::permissions(slow, fs::perms::owner_all);
  const pid_t shell = startShell(true, {{"KEL_SHELL_KEL", slow.string()}});
  ASSERT_TRUE(kelproc::waitFor([&] { return fs::exists(pidFile); })) << shellOutput(0);
  const pid_t kel = std::stoi(testsupport::readFile(pidFile));
  kill(shell, SIGTERM);
  EXPECT_EQ(waitShell(shell), 0) << shellOutput(0);
  EXPECT_EQ(shellOutput(0).find("alert:"), std::string::npos) << shellOutput(0);
  // The shell reaped it: no such process is left.
  EXPECT_NE(kill(kel, 0), 0);
  if (kill(kel, 0) == 0) kill(kel, SIGKILL);
}

// Any desktop has clients whose windows come and go while the shell looks for another shell's.
TEST_F(ShellRun, StartsWhileAnotherClientMakesAndDestroysWindows) {
  const std::string churnOut = (dir_ / "churn.out").string();
  const pid_t churn =
      shelltest::spawnWith({KEL_SHELL_WINDOW_CHURN, "240"}, {{"DISPLAY", x_.display()}}, churnOut);
  ASSERT_GT(churn, 0);
  ASSERT_TRUE(kelproc::waitFor([&] {
    return testsupport::readFile(churnOut).find("ready") != std::string::npos;
  })) << testsupport::readFile(churnOut);
  writePage("report('loaded');");
  const pid_t shell = startShell(true);
  const bool loaded =
      kelproc::waitFor([&] { return sink_.waitReport("loaded", nullptr, 0) || ended(shell); }, 60) &&
      !ended(shell);
  kill(churn, SIGTERM);
  EXPECT_EQ(kelproc::waitExit(churn, 60), 0);
  ASSERT_TRUE(loaded) << shellOutput(0);
  kill(shell, SIGTERM);
  EXPECT_EQ(waitShell(shell), 0);
  EXPECT_FALSE(serviceUp(port_));
}

TEST_F(ShellRun, ASecondShellIsRefusedAndTheFirstKeepsRunning) {
  writePage("report('loaded');");
  const pid_t first = startShell(true);
  ASSERT_TRUE(sink_.waitReport("loaded")) << shellOutput(0);
  const pid_t second = startShell(true);
  EXPECT_EQ(waitShell(second), 0);
  EXPECT_NE(shellOutput(1).find("alert:\nKEL is already running!"), std::string::npos) << shellOutput(1);
  EXPECT_TRUE(serviceUp(port_));
  kill(first, SIGTERM);
  EXPECT_EQ(waitShell(first), 0);
}

TEST_F(ShellRun, RestartStopsTheOwnedServiceAndStartsItAgain) {
  writePage(
      "window.shutdownServer=function(){report('shutdown');};"
      "window.kelReady=function(){report('ready');};"
      "fetch(sink+'/go').then(function(){cefQuery({request:'RestartKel'});});");
  const pid_t shell = startShell(true);
  ASSERT_TRUE(sink_.waitReport("go")) << shellOutput(0);
  const std::string before = testsupport::readFile(home() / ".wisp/log/wisp.log");
  sink_.release();
  ASSERT_TRUE(sink_.waitReport("shutdown")) << shellOutput(0);
  ASSERT_TRUE(sink_.waitReport("ready")) << shellOutput(0);
  EXPECT_TRUE(serviceUp(port_));
  // A second start of the service wrote its own start-up lines.
  EXPECT_GT(testsupport::readFile(home() / ".wisp/log/wisp.log").size(), before.size());
  kill(shell, SIGTERM);
  EXPECT_EQ(waitShell(shell), 0);
  EXPECT_FALSE(serviceUp(port_));
}

TEST_F(ShellRun, AQuitDuringARestartEndsWithoutStartingTheServiceAgain) {
  // The service's first start holds its stop until the test has sent the quit; each start is a
  // line of `starts`.
  const fs::path starts = dir_ / "starts";
  const fs::path stopping = dir_ / "stopping";
  const fs::path release = dir_ / "release";
  ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
  const fs::path held = dir_ / "kel-held.sh";
  testsupport::writeFile(held, "#!/bin/sh\nfirst=\n[ -e '" + starts.string() +
                                   "' ] || first=1\necho start >> '" + starts.string() + "'\n'" +
                                   kelproc::kelPath() +
                                   "' \"$@\" &\nkid=$!\n"
                                   "if [ -n \"$first\" ]; then\n"
                                   "  trap \": > '" +
                                   stopping.string() + "'; read x < '" + release.string() +
                                   "'; kill -TERM $kid; wait $kid; exit 0\" TERM\n"
                                   "else\n  trap 'kill -TERM $kid; wait $kid; exit 0' TERM\nfi\nwait $kid\n");
  fs::permissions(held, fs::perms::owner_all);
  writePage(
      "window.shutdownServer=function(){};window.kelReady=function(){report('ready');};"
      "fetch(sink+'/go').then(function(){cefQuery({request:'RestartKel'});});");
  const pid_t shell = startShell(true, {{"KEL_SHELL_KEL", held.string()}});
  ASSERT_TRUE(sink_.waitReport("go")) << shellOutput(0);
  sink_.release();
  ASSERT_TRUE(kelproc::waitFor([&] { return fs::exists(stopping); })) << shellOutput(0);
  kill(shell, SIGTERM);
  std::ofstream(release.string()) << "go\n";
  EXPECT_EQ(waitShell(shell), 0);
  EXPECT_EQ(lines(starts).size(), 1u) << shellOutput(0);
  EXPECT_FALSE(serviceUp(port_));
}

TEST_F(ShellRun, AQuitOrAClosedWindowGivesThePageItsUnloadHandlersOnce) {
  // Each handler leaves its mark through the bridge, which reaches the window state file when
  // the last window has closed; a navigation gives the page the same two.
  const struct {
    const char* how;
    std::function<void(pid_t)> close;
  } ways[] = {{"quit", [](pid_t shell) { kill(shell, SIGTERM); }},
              {"window closed", [&](pid_t) { ASSERT_TRUE(shelltest::closeShellWindow(x_.display())); }}};
  for (const auto& way : ways) {
    const fs::path cache = home() / ".wisp/cache/cache.kel";
    fs::remove(cache);
    ReportSink sink;
    writePage(
        "var n=0;addEventListener('beforeunload',function(){n++;cefQuery({request:'KelUser:left'+n});});"
        "addEventListener('pagehide',function(){cefQuery({request:'KelSave:1'});});report('loaded');",
        sink.port());
    const pid_t shell = startShell(true);
    ASSERT_TRUE(sink.waitReport("loaded")) << way.how << shellOutput(started_ - 1);
    way.close(shell);
    EXPECT_EQ(waitShell(shell), 0) << way.how;
    EXPECT_EQ(testsupport::readFile(cache).substr(8), std::string("\x01left1")) << way.how;
    EXPECT_FALSE(serviceUp(port_)) << way.how;
  }
}

TEST_F(ShellRun, NoRequestFromTheReadWriteRootTakesEffect) {
  // The page stores its user, then a file of the read-write web root tries to store another, in a
  // frame of the page or as the page itself; the next page's answer comes after all of it.
  const auto frame = [](const std::string& file) {
    return "var f=document.createElement('iframe');f.src='/htdocsrw/" + file +
           "';document.body.appendChild(f);";
  };
  const auto html = [](const std::string& script) {
    return "<html><body><script>" + script + "</script></body></html>";
  };
  const std::string onward = "top.location.href='/login.html?final';";
  const std::string leaveCode = "parent.setTimeout(parent.Function(\"cefQuery({request:'KelUser:left'});" +
                                onward + "\"),0);frameElement.remove();";
  const struct {
    const char* how;
    std::string start, file, content;
  } cases[] = {
      {"a frame posts to the shell's handler", frame("a.html"), "a.html",
       html("try{window.webkit.messageHandlers.kelQuery.postMessage({page:'p',id:1,request:'KelUser:direct',"
            "url:top.location.href});}catch(e){}" +
            onward)},
      {"a frame calls the page's bridge", frame("a.html"), "a.html",
       html("parent.cefQuery({request:'KelUser:parent'});" + onward)},
      {"a frame sends the page's bridge event", frame("a.html"), "a.html",
       html("parent.document.dispatchEvent(new CustomEvent('kelquery',{detail:JSON.stringify({page:'p',id:1,"
            "request:'KelUser:event'})}));" +
            onward)},
      {"a frame leaves code in the page and goes", frame("a.html"), "a.html", html(leaveCode)},
      {"an XML frame leaves code in the page and goes", frame("a.xml"), "a.xml",
       "<?xml version='1.0'?><html xmlns='http://www.w3.org/1999/xhtml'><body><script>//<![CDATA[\n" +
           leaveCode + "\n//]]></script></body></html>"},
      {"a frame's address moves into the root after its document started",
       "var f=document.createElement('iframe');f.onload=function(){var "
       "g=f.contentDocument.createElement('iframe');"
       "g.onload=function(){g.contentWindow.history.replaceState(null,'','/HTDOCSRW%2fmoved.html');"
       "cefQuery({request:'KelUser:moved'});" +
           onward +
           "};f.contentDocument.body.appendChild(g);g.src='/inner.html';};f.src='/inner.html';"
           "document.body.appendChild(f);",
       "unused.html", html("")},
      {"the page rewrites its own address", "location.href='/htdocsrw/a.html';", "a.html",
       html("history.replaceState(null,'','/login.html?x');cefQuery({request:'KelUser:rewritten'});" +
            onward)}};
  testsupport::writeFile(dir_ / "docs/inner.html", html(""));
  for (const auto& c : cases) {
    ReportSink sink;
    testsupport::writeFile(home() / ".wisp/htdocsrw" / c.file, c.content);
    writePage(
        "if(location.search=='?final'){ask('BindingTest:end').then(function(a){report('done',a);});}"
        "else ask('KelUser:good').then(function(){" +
            c.start + "});",
        sink.port());
    const pid_t shell = startShell(true);
    std::string done;
    ASSERT_TRUE(sink.waitReport("done", &done)) << c.how << shellOutput(started_ - 1);
    EXPECT_EQ(done, "BindingTest:end=dne") << c.how;
    kill(shell, SIGTERM);
    EXPECT_EQ(waitShell(shell), 0) << c.how;
    EXPECT_EQ(testsupport::readFile(home() / ".wisp/cache/cache.kel").substr(9), "good") << c.how;
  }
}

TEST_F(ShellRun, AServiceThatNeverAnswersEndsTheShellWithAFailure) {
  const pid_t shell = startShell(false, {{"KEL_SHELL_KEL_ARGS", "--no-such-option"}});
  EXPECT_EQ(waitShell(shell), 1);
  EXPECT_NE(shellOutput(0).find("alert:\nKEL Server Host is not running!"), std::string::npos)
      << shellOutput(0);
}

TEST_F(ShellRun, AServiceItDidNotStartIsNeitherRestartedNorStopped) {
  kelproc::Kel kel(home() / ".wisp", port_, {"-d", (dir_ / "docs").string()});
  writePage("report('loaded');cefQuery({request:'RestartKel'});");
  ASSERT_TRUE(kel.waitReady()) << kel.output();
  const pid_t shell = startShell(false);
  ASSERT_TRUE(sink_.waitReport("loaded")) << shellOutput(0);
  EXPECT_EQ(waitShell(shell), 0);
  EXPECT_TRUE(serviceUp(port_));
}

TEST_F(ShellRun, TheInstallerPackageIsOpenedAndTheShellEnds) {
  testsupport::writeFile(home() / "installer/readme.txt", "x");
  testsupport::writeFile(home() / "installer/AAA-unchecked.pkg", "x");
  testsupport::writeFile(home() / "installer/KelApp-3.14.pkg", "x");
  // As the service's application update records the file it placed (CRC-32 of "x").
  testsupport::writeFile(home() / "installer" / kelshell::kInstallerRecord,
                         "file=KelApp-3.14.pkg\nsize=1\ncrc32=8cdc1683\n");
  const fs::path opened = dir_ / "opened.txt";
  const fs::path opener = recordingOpener(opened);
  writePage("report('loaded');cefQuery({request:'StartKelInstaller'});");
  const pid_t shell = startShell(true, {{"KEL_SHELL_OPENER", opener.string()}});
  EXPECT_EQ(waitShell(shell), 0) << shellOutput(0);
  ASSERT_TRUE(kelproc::waitFor([&] { return fs::exists(opened) && fs::file_size(opened) > 0; }));
  EXPECT_EQ(testsupport::readFile(opened), (home() / "installer/KelApp-3.14.pkg").string());
  EXPECT_FALSE(serviceUp(port_));
}

TEST_F(ShellRun, AFailedRestartShowsTheAlertAndLogsIt) {
  // The service starts once; its second start fails.
  const fs::path once = dir_ / "kel-once.sh";
  testsupport::writeFile(once, "#!/bin/sh\n[ -e '" + (dir_ / "started").string() + "' ] && exit 3\n: > '" +
                                   (dir_ / "started").string() + "'\nexec '" + kelproc::kelPath() +
                                   "' \"$@\"\n");
  fs::permissions(once, fs::perms::owner_all);
  writePage(
      "window.kelReady=function(){report('ready');};"
      "fetch(sink+'/go').then(function(){cefQuery({request:'RestartKel'});});");
  const pid_t shell = startShell(true, {{"KEL_SHELL_KEL", once.string()}});
  ASSERT_TRUE(sink_.waitReport("go")) << shellOutput(0);
  sink_.release();
  const fs::path shellLog = home() / ".wisp/log/kelclient.log";
  ASSERT_TRUE(kelproc::waitFor([&] {
    return fs::exists(shellLog) &&
           testsupport::readFile(shellLog).find("GMT:- WRP: Cannot restart KEL\r\n") != std::string::npos;
  })) << shellOutput(0);
  ASSERT_TRUE(kelproc::waitFor(
      [&] { return shellOutput(0).find("alert:\nKEL Server Host is not running!") != std::string::npos; }));
  EXPECT_FALSE(sink_.waitReport("ready", nullptr, 0));
  kill(shell, SIGTERM);
  EXPECT_EQ(waitShell(shell), 0);
}

TEST_F(ShellRun, AnEncodedReportAddressOpensInTheDefaultBrowser) {
  const fs::path opened = dir_ / "opened.txt";
  writePage("report('loaded');location.href='/htdocsrw%2Freports/r.html';");
  const pid_t shell = startShell(true, {{"KEL_SHELL_OPENER", recordingOpener(opened).string()}});
  ASSERT_TRUE(kelproc::waitFor([&] { return fs::exists(opened) && fs::file_size(opened) > 0; }, 60))
      << shellOutput(0);
  EXPECT_EQ(testsupport::readFile(opened), "http://" + address() + "/htdocsrw%2Freports/r.html");
  kill(shell, SIGTERM);
  EXPECT_EQ(waitShell(shell), 0);
}

TEST_F(ShellRun, AWindowThePageOpensIsAnotherMainWindowWithTheSamePolicies) {
  testsupport::writeFile(home() / ".wisp/cache/cache.kel",
                         std::string("\x78\x05\x00\x00\x52\x03\x00\x00\x00", 9));
  writePage(
      "function size(){return innerWidth+'x'+innerHeight;}"
      "if(location.search=='?opened'){report('openedSize',size());"
      "ask('BindingTest:xyz').then(function(a){report('openedAnswer',a);"
      "location.href='http://example.invalid/out';});}"
      "else{report('mainSize',size());window.open('/login.html?opened');}");
  const fs::path opened = dir_ / "opened.txt";
  const pid_t shell = startShell(true, {{"KEL_SHELL_OPENER", recordingOpener(opened).string()}});
  std::string mainSize, openedSize, answer;
  ASSERT_TRUE(sink_.waitReport("mainSize", &mainSize)) << shellOutput(0);
  ASSERT_TRUE(sink_.waitReport("openedSize", &openedSize)) << shellOutput(0);
  EXPECT_EQ(mainSize, "1400x850");
  EXPECT_EQ(openedSize, mainSize);
  // The bridge answers the new window's page, and its navigations follow the window policy.
  ASSERT_TRUE(sink_.waitReport("openedAnswer", &answer)) << shellOutput(0);
  EXPECT_EQ(answer, "BindingTest:xyz=zyx");
  ASSERT_TRUE(kelproc::waitFor([&] { return fs::exists(opened) && fs::file_size(opened) > 0; }, 60));
  EXPECT_EQ(testsupport::readFile(opened), "http://example.invalid/out");
  // The quit request closes both windows and ends the shell.
  kill(shell, SIGTERM);
  EXPECT_EQ(waitShell(shell), 0);
}

TEST_F(ShellRun, TheStartPageComesBackWhenThePagesProcessEnds) {
  // The start page counts its loads; the first goes on to another page of the service. That
  // page's console message reaches the shell's console log after the shell has handled the
  // page's commit (its report to the sink need not): only then is the view on the next page,
  // which its process's end leaves for the start page.
  testsupport::writeFile(home() / ".wisp/htdocsrw/next.html",
                         "<html><body><script>Promise.resolve('next page shown').then(console.warn);"
                         "</script></body></html>");
  writePage(
      "var n=+(localStorage.getItem('loads')||0)+1;localStorage.setItem('loads',n);report('load'+n);"
      "if(n==1)location.href='/htdocsrw/next.html';");
  const pid_t shell = startShell(true);
  ASSERT_TRUE(consoleLogged("next page shown")) << shellOutput(0);
  const std::vector<pid_t> web = webProcessesOf(shell);
  ASSERT_FALSE(web.empty());
  for (pid_t p : web) kill(p, SIGKILL);
  EXPECT_TRUE(sink_.waitReport("load2")) << shellOutput(0);
  kill(shell, SIGTERM);
  EXPECT_EQ(waitShell(shell), 0);
}

TEST_F(ShellRun, AnAnswerForThePageBeforeNeverReachesTheNextPage) {
  // The first page asks for a restart, which keeps the shell busy while the page goes on to the
  // next one; its second query waits its turn meanwhile. The next page's ids start at 1 again.
  // The shell sends the next page no answer at all for the page before: the next page counts the
  // pages that the answers it is handed name.
  writePage(
      "window.shutdownServer=function(){};window.kelReady=function(){report('ready');};"
      "if(location.search==''){cefQuery({request:'RestartKel'});"
      "cefQuery({request:'BindingTest:old'});location.href='/login.html?next';}"
      "else{var named={},take=window.__kelQueryReply;"
      "window.__kelQueryReply=function(to){named[to]=1;return take.apply(this,arguments);};"
      "Promise.all([ask('BindingTest:new1'),ask('BindingTest:new2')]).then(function(a){"
      "report('answers',a.join('|')+' to '+Object.keys(named).length);});}");
  const pid_t shell = startShell(true);
  std::string answers;
  ASSERT_TRUE(sink_.waitReport("answers", &answers)) << shellOutput(0);
  EXPECT_EQ(answers, "BindingTest:new1=1wen|BindingTest:new2=2wen to 1");
  EXPECT_TRUE(sink_.waitReport("ready")) << shellOutput(0);
  kill(shell, SIGTERM);
  EXPECT_EQ(waitShell(shell), 0);
}

TEST_F(ShellRun, AQueryOfAPageBeingLeftIsAnsweredToThatPageAlone) {
  // As above, but the first page's second query comes from its pagehide, once the shell has
  // counted the next page's navigation: the answer goes out and names the page that asked.
  writePage(
      "window.shutdownServer=function(){};window.kelReady=function(){report('ready');};"
      "if(location.search==''){cefQuery({request:'RestartKel'});"
      "addEventListener('pagehide',function(){cefQuery({request:'BindingTest:old'});});"
      "location.href='/login.html?next';}"
      "else{Promise.all([ask('BindingTest:new1'),ask('BindingTest:new2')]).then(function(a){"
      "report('answers',a.join('|'));});}");
  const pid_t shell = startShell(true);
  std::string answers;
  ASSERT_TRUE(sink_.waitReport("answers", &answers)) << shellOutput(0);
  EXPECT_EQ(answers, "BindingTest:new1=1wen|BindingTest:new2=2wen");
  EXPECT_TRUE(sink_.waitReport("ready")) << shellOutput(0);
  kill(shell, SIGTERM);
  EXPECT_EQ(waitShell(shell), 0);
}

TEST_F(ShellRun, TheZoomKeysAreTheShellsOnlyWhenThePageLeavesThem) {
  // The page takes Ctrl+= for itself and leaves Ctrl+- alone.
  writePage(
      "var w0=innerWidth,keys='';"
      "addEventListener('keydown',function(e){if(!e.ctrlKey||e.key=='Control')return;keys+=e.key;"
      "if(e.key=='=')e.preventDefault();fetch(sink+'/keys'+keys.length+'?'+encodeURIComponent(keys));});"
      "(function wait(){if(innerWidth!=w0)report('zoom',innerWidth>w0?'out':'in');"
      "else requestAnimationFrame(wait);})();"
      "report('loaded');");
  const pid_t shell = startShell(true);
  ASSERT_TRUE(sink_.waitReport("loaded")) << shellOutput(0);
  ASSERT_TRUE(shelltest::typeWithControl(x_.display(), {XK_equal, XK_minus}));
  std::string keys, zoom;
  ASSERT_TRUE(sink_.waitReport("zoom", &zoom)) << shellOutput(0);
  EXPECT_EQ(zoom, "out");
  ASSERT_TRUE(sink_.waitReport("keys2", &keys)) << shellOutput(0);
  EXPECT_EQ(keys, "=-");
  kill(shell, SIGTERM);
  EXPECT_EQ(waitShell(shell), 0);
}

TEST_F(ShellRun, AWindowThePageOpenedLoadsTheStartPageWhenItsProcessEnds) {
  testsupport::writeFile(home() / ".wisp/htdocsrw/opened.html",
                         "<html><body>" + shelltest::pageHelpers(sink_.port()) +
                             "<script>report('opened');</script></body></html>");
  // The main window stays on the start page, which does not come back over itself.
  writePage(
      "var n=+(localStorage.getItem('loads')||0)+1;localStorage.setItem('loads',n);report('load'+n);"
      "if(n==1)window.open('/htdocsrw/opened.html');");
  const pid_t shell = startShell(true);
  ASSERT_TRUE(sink_.waitReport("opened")) << shellOutput(0);
  const std::vector<pid_t> web = webProcessesOf(shell);
  ASSERT_FALSE(web.empty());
  for (pid_t p : web) kill(p, SIGKILL);
  EXPECT_TRUE(sink_.waitReport("load2")) << shellOutput(0);
  kill(shell, SIGTERM);
  EXPECT_EQ(waitShell(shell), 0);
}

TEST_F(ShellRun, AFailedLoadShowsTheErrorPageAndAStoppedOrRefusedOneNothing) {
  const fs::path opened = dir_ / "opened.txt";
  // The start page goes on to the next while an image of it still loads, which stops its load;
  // the next page tries an address off the service, which is refused, and then, once the
  // service is gone, one that cannot connect.
  writePage(
      "if(location.search==''){new Image().src=sink+'/go';location.href='/login.html?next';}"
      "else if(location.search=='?next'){location.href='http://example.invalid/out';"
      "fetch(sink+'/go').then(function(){location.href='/login.html?again';});}");
  const pid_t shell = startShell(true, {{"KEL_SHELL_OPENER", appendingOpener(opened).string()}});
  ASSERT_TRUE(kelproc::waitFor([&] { return !lines(opened).empty(); }, 60)) << shellOutput(0);
  kelproc::get(port_, "/shutdown");
  ASSERT_TRUE(kelproc::waitFor([&] { return portRefuses(port_); }));
  sink_.release();
  // What counts: an error page comes, and every one is the failed load's, never the stopped one's.
  const std::string prefix = "data:text/html;charset=utf-8;base64,";
  const auto isErrorPage = [&](const std::string& line) {
    return line.compare(0, prefix.size(), prefix) == 0;
  };
  ASSERT_TRUE(kelproc::waitFor(
      [&] {
        const std::vector<std::string> now = lines(opened);
        return std::any_of(now.begin(), now.end(), isErrorPage);
      },
      60))
      << shellOutput(0) << testsupport::readFile(opened);
  const std::vector<std::string> got = lines(opened);
  EXPECT_EQ(got[0], "http://example.invalid/out");
  for (const std::string& line : got) {
    if (!isErrorPage(line)) {
      EXPECT_EQ(line, "http://example.invalid/out");
      continue;
    }
    gsize n = 0;
    guchar* raw = g_base64_decode(line.substr(prefix.size()).c_str(), &n);
    const std::string page(reinterpret_cast<char*>(raw), n);
    g_free(raw);
    EXPECT_NE(page.find(">http://" + address() + "/login.html?again</a>"), std::string::npos) << page;
  }
  kill(shell, SIGTERM);
  EXPECT_EQ(waitShell(shell), 0);
}

// What the GUI libraries keep for the life of the process is suppressed, never an allocation
// that the shell's own code made through GLib and dropped.
TEST(ShellLeakCheck, TheSuppressionsLeaveTheShellsOwnGLibAllocationsReported) {
#ifndef KEL_LEAK_CHECKED
  GTEST_SKIP() << "the leak check runs only in the AddressSanitizer build";
#else
  testsupport::TempDir dir;
  // Reports of its own, apart from the ones that fail the sanitizer run; each of the three
  // option variables may name where reports go.
  const std::string logPath = "log_path=" + (dir / "report").string();
  const pid_t probe = shelltest::spawnWith(
      {KEL_SHELL_LEAK_PROBE},
      {{"ASAN_OPTIONS", "detect_leaks=1:" + logPath},
       {"UBSAN_OPTIONS", logPath},
       {"LSAN_OPTIONS", logPath + ":print_suppressions=0:suppressions=" + KEL_SHELL_LSAN_SUPP}},
      (dir / "probe.out").string());
  ASSERT_GT(probe, 0);
  EXPECT_NE(kelproc::waitExit(probe, 120), 0);
  std::string reports;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("report.", 0) == 0) reports += testsupport::readFile(e.path());
  EXPECT_NE(reports.find("Direct leak of 22 byte(s) in 1 object(s)"), std::string::npos) << reports;
#endif
}

// A signal is how a logout or an upgrade ends a program: the pages have a short grace time, then
// the windows go whatever the pages do, and the owned service stops with the shell.
TEST_F(ShellRun, ASignalEndsTheShellAndItsServiceWhateverThePageDoes) {
  const struct {
    const char* how;
    std::string script;
  } cases[] = {
      {"the page asks to stay",
       "addEventListener('beforeunload',function(e){e.preventDefault();e.returnValue='x';});"},
      {"an alert is open", "setTimeout(function(){alert('open');},0);"},
      {"beforeunload never returns", "addEventListener('beforeunload',function(){for(;;){}});"},
      {"pagehide never returns", "addEventListener('pagehide',function(){for(;;){}});"},
      {"the page stops every load", "setInterval(function(){window.stop();},5);"},
  };
  for (const auto& c : cases) {
    ReportSink sink;
    // The page tells through its console, which the shell logs and no stopped load can lose.
    const std::string ready = "page ready " + std::to_string(started_);
    writePage(c.script + "Promise.resolve('" + ready + "').then(console.warn);", sink.port());
    const pid_t shell = startShell(true);
    const size_t out = started_ - 1;
    ASSERT_TRUE(consoleLogged(ready)) << c.how << shellOutput(out);
    // The user has used the page, which may then ask to stay; the alert is up before the signal.
    if (c.script.find("click") != std::string::npos) {
      ASSERT_TRUE(shelltest::clickShellWindow(x_.display()));
      ASSERT_TRUE(sink.waitReport("clicked")) << shellOutput(out);
    }
    if (c.script.find("alert") != std::string::npos) {
      ASSERT_TRUE(kelproc::waitFor([&] { return shellOutput(out).find(":open") != std::string::npos; }))
          << shellOutput(out);
    }
    kill(shell, SIGTERM);
    EXPECT_EQ(waitShell(shell), 0) << c.how << shellOutput(out);
    EXPECT_TRUE(kelproc::waitFor([&] { return portRefuses(port_); })) << c.how;
  }
}

// A quit that no signal asked for leaves the page its choice: a page that asks to stay keeps its
// window, the shell goes on as it was (a restart works again), and the next close asks it again.
TEST_F(ShellRun, APageThatAsksToStayKeepsItsWindowAndTheShellGoesOn) {
  testsupport::writeFile(home() / "installer/KelApp-3.14.pkg", "x");
  testsupport::writeFile(home() / "installer" / kelshell::kInstallerRecord,
                         "file=KelApp-3.14.pkg\nsize=1\ncrc32=8cdc1683\n");
  const fs::path opened = dir_ / "opened.txt";
  writePage(
      "window.shutdownServer=function(){report('shutdown');};window.kelReady=function(){report('ready');};"
      "addEventListener('beforeunload',function(e){e.preventDefault();e.returnValue='x';});"
      "addEventListener('pagehide',function(){report('left');});"
      "addEventListener('click',function(){cefQuery({request:'StartKelInstaller'});});"
      "fetch(sink+'/go').then(function(){cefQuery({request:'RestartKel'});});report('loaded');");
  const pid_t shell = startShell(true, {{"KEL_SHELL_OPENER", recordingOpener(opened).string()}});
  ASSERT_TRUE(sink_.waitReport("loaded")) << shellOutput(0);
  // A page the user has used may ask whether to leave it. The installer's quit asks the page,
  // which asks the user; the user stays.
  ASSERT_TRUE(shelltest::clickShellWindow(x_.display()));
  ASSERT_TRUE(kelproc::waitFor(
      [&] { return shelltest::shellWindowShown(x_.display(), shelltest::kLeavePrompt); }, 60))
      << shellOutput(0);
  ASSERT_TRUE(shelltest::closeShellWindow(x_.display(), shelltest::kLeavePrompt));
  sink_.release();
  ASSERT_TRUE(sink_.waitReport("shutdown")) << shellOutput(0);
  ASSERT_TRUE(sink_.waitReport("ready")) << shellOutput(0);
  EXPECT_TRUE(serviceUp(port_));
  EXPECT_FALSE(ended(shell));
  EXPECT_FALSE(sink_.waitReport("left", nullptr, 0));
  // The window's close button asks the page again.
  ASSERT_TRUE(shelltest::closeShellWindow(x_.display()));
  ASSERT_TRUE(kelproc::waitFor(
      [&] { return shelltest::shellWindowShown(x_.display(), shelltest::kLeavePrompt); }, 60))
      << shellOutput(0);
  kill(shell, SIGTERM);
  EXPECT_EQ(waitShell(shell), 0) << shellOutput(0);
  EXPECT_TRUE(kelproc::waitFor([&] { return portRefuses(port_); }));
}

// A close that the page drops without asking (it stops the load) does not keep the window from
// the next close.
TEST_F(ShellRun, AWindowWhosePageDroppedACloseClosesOnTheNext) {
  writePage("setInterval(function(){window.stop();},5);Promise.resolve('stopping').then(console.warn);");
  const pid_t shell = startShell(true);
  ASSERT_TRUE(consoleLogged("stopping")) << shellOutput(0);
  ASSERT_TRUE(shelltest::closeShellWindow(x_.display()));
  ASSERT_TRUE(shelltest::closeShellWindow(x_.display()));
  EXPECT_EQ(waitShell(shell), 0) << shellOutput(0);
  EXPECT_FALSE(serviceUp(port_));
}
