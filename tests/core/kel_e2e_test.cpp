/*
 * Starts the real kel program in temporary home folders and checks it from outside: replies byte
 * by byte, output, log, files left behind and exit status. RunningKel gives a test one service
 * that is ready to answer, while the KelStartup tests prepare the folder, the database or the
 * options first and start the program themselves. The log is searched after the process has ended,
 * when it has finished writing. Settings reach the program through its database, which is filled
 * and closed before the start.
 */
#include "KelProcess.h"
#include "wispconfig.h"
#include "wispdb.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <regex>

namespace fs = boost::filesystem;
using kelproc::get;
using kelproc::Kel;

namespace {
const std::string kPlain = "Cache: no-cache\r\nContent-Type: text/plain\r\n";

// Builds the complete reply for an empty body, so a comparison with it also fails on an extra or
// missing header.
std::string plainReply(const std::string& status) {
  return "HTTP/1.1 " + status + "\r\n" + kPlain + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string bodyOf(const std::string& reply) {
  // The first blank line ends the headers; later ones belong to the body. A reply without one
  // counts as having no body.
  const size_t p = reply.find("\r\n\r\n");
  return p == std::string::npos ? "" : reply.substr(p + 4);
}

void age(const fs::path& p, int hours) {
  const time_t t = time(nullptr) - hours * 3600;
  struct timeval tv[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(0, utimes(p.c_str(), tv)) << p;
}

// Each test gets a process, a home folder and a port of its own, so one that stops the service
// does not disturb another.
class RunningKel : public ::testing::Test {
 protected:
  void SetUp() override {
    kel = std::make_unique<Kel>(dir / "home", kelproc::freePort());
    ASSERT_TRUE(kel->waitReady()) << kel->output();
    port = kel->port();
  }
  testsupport::TempDir dir;
  // Declared after the folder and so destroyed before it: the process object goes while its home
  // still exists.
  std::unique_ptr<Kel> kel;
  int port = 0;
};
}  // namespace

TEST_F(RunningKel, PortFileHoldsTheBoundAddress) {
  EXPECT_EQ("127.0.0.1:" + std::to_string(port), testsupport::readFile(kel->portFile()));
  // The line comes from another process, so the test waits for it instead of reading the output
  // once.
  EXPECT_TRUE(
      kel->waitOutput("WISP has started - 'riri_apple' on '127.0.0.1:" + std::to_string(port) + "'...\n"))
      << kel->output();
}

TEST_F(RunningKel, PagesNeedASessionOtherFilesDoNot) {
  // The requested path travels in the original_url cookie, while the redirect target is the same
  // for "/" and "/index.html".
  EXPECT_EQ(
      "HTTP/1.1 302 Found\r\nSet-Cookie: original_url=/index.html\r\nLocation: /login.html\r\nConnection: "
      "close\r\n\r\n",
      get(port, "/index.html"));
  EXPECT_EQ(
      "HTTP/1.1 302 Found\r\nSet-Cookie: original_url=/\r\nLocation: /login.html\r\nConnection: "
      "close\r\n\r\n",
      get(port, "/"));
  // A stale session cookie is no session.
  EXPECT_EQ(
      "HTTP/1.1 302 Found\r\nSet-Cookie: original_url=/index.html\r\nLocation: /login.html\r\nConnection: "
      "close\r\n\r\n",
      get(port, "/index.html", "Cookie: session=0123; kelxuser=pilot\r\n"));
  // The expected bodies are read from the staged files themselves, so these checks hold when a
  // page changes.
  const fs::path htdocs = fs::path(KEL_STAGE_DIR) / "Resources" / "htdocs";
  for (const char* file : {"/login.html", "/scripts/app.js"}) {
    const std::string reply = get(port, file);
    EXPECT_EQ(0u, reply.find("HTTP/1.1 200 OK\r\n")) << file;
    EXPECT_EQ(testsupport::readFile(htdocs.string() + file), bodyOf(reply)) << file;
    // The web server's own replies say it too.
    EXPECT_NE(std::string::npos, reply.find("\r\nConnection: close\r\n\r\n")) << reply;
  }
  EXPECT_NE(std::string::npos, get(port, "/images/missing.png").find("\r\nConnection: close\r\n\r\n"));
}

// The server decodes "%0d%0a" to a line break, and the cookie gets it escaped again as "%0D%0A".
// The semicolon and the comma become "%3B" and "%2C", so the path stays one cookie value and one
// header line.
TEST_F(RunningKel, RedirectCannotInjectHeaders) {
  EXPECT_EQ(
      "HTTP/1.1 302 Found\r\nSet-Cookie: "
      "original_url=/a%0D%0ASet-Cookie:%20x=1%3B%2C.html\r\nLocation: "
      "/login.html\r\nConnection: close\r\n\r\n",
      get(port, "/a%0d%0aSet-Cookie:%20x=1;,.html"));
}

TEST_F(RunningKel, ServesItsOwnRootsItself) {
  testsupport::writeFile(dir / "home" / "htdocsrw" / "alerts" / "a.pdf", "%PDF-1.4 bytes");
  const std::string pdf = get(port, "/htdocsrw/alerts/a.pdf");
  // A pattern is needed for the date alone; the rest is fixed text. The length of 14 is
  // "%PDF-1.4", a space and "bytes": 8 + 1 + 5.
  EXPECT_TRUE(std::regex_match(
      pdf,
      std::regex("HTTP/1\\.1 200 OK\r\nDate:[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} "
                 "\\d\\d:\\d\\d:\\d\\d GMT\r\nServer: KEL/3\\.14\\.0\\.60 \\(Apple\\)\r\n"
                 "Content-Type: application/pdf\r\nContent-Length:14\r\nConnection: close\r\n\r\n%PDF-1\\.4 "
                 "bytes")))
      << pdf;
  const std::string help = get(port, "/docs/Help/index.htm");
  EXPECT_NE(std::string::npos, help.find("\r\nContent-Type: text/html; charset=utf-8\r\n")) << help;
  EXPECT_EQ("<html><body>Help</body></html>\n", bodyOf(help));
  EXPECT_EQ(plainReply("404 Not Found"), get(port, "/htdocsrw/alerts/missing.pdf"));
}

TEST_F(RunningKel, NothingOutsideTheRootsIsServed) {
  // The file lies beside htdocsrw, one level above the root, so a single ".." that took effect
  // would reach it.
  testsupport::writeFile(dir / "home" / "secret.txt", "SECRET");
  // The dots come plain, encoded once and encoded twice: "%252e" becomes "%2e" after one decoding
  // and "." only after a second. The last target climbs two levels and comes back down through
  // "home".
  for (const char* target :
       {"/htdocsrw/../secret.txt", "/htdocsrw/%2e%2e/secret.txt", "/htdocsrw/%252e%252e/secret.txt",
        "/htdocsrw/%252E%252E%252Fsecret.txt", "/reports/%252e%252e/%252e%252e/home/secret.txt"}) {
    const std::string reply = get(port, target);
    // The statuses may differ between these forms, so the loop checks just that the content does
    // not come out.
    EXPECT_EQ(std::string::npos, reply.find("SECRET")) << target;
  }
  EXPECT_EQ(plainReply("404 Not Found"), get(port, "/htdocsrw/%252e%252e/secret.txt"));
}

TEST_F(RunningKel, ApiRepliesExactly) {
  const std::string version =
      "{\"builddate\":\"Dec  7 2022\",\"client_type\":\"riri_apple\",\"label\":\"Quorvane Kelstation\","
      "\"version\":\"3.14.0.60\"}";
  // The length is taken from the expected text, so the two cannot drift apart.
  EXPECT_EQ("HTTP/1.1 200 OK\r\n" + kPlain + "Content-Length: " + std::to_string(version.size()) +
                "\r\nConnection: close\r\n\r\n" + version,
            get(port, "/getVersion"));
  // A path without a command, for which the dispatcher returns -1, reaches the client as 501; case
  // counts here too.
  EXPECT_EQ(plainReply("501 Not Implemented"), get(port, "/nope"));
  EXPECT_EQ(plainReply("501 Not Implemented"), get(port, "/GETVERSION"));
  // Signing out with a session that does not exist still succeeds.
  EXPECT_EQ(plainReply("200 OK"), get(port, "/signout", "Cookie: session=abc; kelxuser=pilot\r\n"));
}

TEST_F(RunningKel, ForeignPagesAreRefused) {
  const std::string p = std::to_string(port);
  const std::string forbidden = plainReply("403 Forbidden");
  // The Host line itself must vary here, so the request is written out in full.
  auto withHost = [&](const std::string& host, const std::string& target) {
    return kelproc::rawRequest(
        port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  };
  EXPECT_EQ(forbidden, withHost("evil.example:" + p, "/getVersion"));
  EXPECT_EQ(forbidden, withHost("evil.example:" + p, "/login.html"));
  EXPECT_EQ(0u, withHost("localhost:" + p, "/getVersion").find("HTTP/1.1 200 OK"));
  EXPECT_EQ(forbidden, get(port, "/getVersion", "Origin: https://evil.example\r\n"));
  EXPECT_EQ(forbidden, get(port, "/getVersion", "Sec-Fetch-Site: same-site\r\n"));
  // Refused before the command runs; the later requests in this test would fail if the service had
  // begun to stop.
  EXPECT_EQ(forbidden, get(port, "/shutdown", "Sec-Fetch-Site: cross-site\r\n"));
  // An origin naming the service's own address and port passes, together with the mark a browser
  // sends for its own pages.
  EXPECT_EQ(0u,
            get(port, "/getVersion", "Origin: http://127.0.0.1:" + p + "\r\nSec-Fetch-Site: same-origin\r\n")
                .find("HTTP/1.1 200 OK"));
  // Pages and scripts stay loadable from anywhere the browser shows them.
  EXPECT_EQ(0u, get(port, "/scripts/app.js", "Sec-Fetch-Site: cross-site\r\n").find("HTTP/1.1 200 OK"));
  EXPECT_EQ(0u, get(port, "/getVersion").find("HTTP/1.1 200 OK"));
}

TEST_F(RunningKel, ShutdownUrlStopsTheService) {
  const std::string page = "<html><body bgcolor='#EEECE1' lang=EN-US>Shutting down wisp...</body></html>";
  // The client must get the whole page although the request ends the process that sends it.
  EXPECT_EQ(
      "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text/html\r\nContent-Disposition: inline\r\n"
      "Content-Length: " +
          std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page,
      get(port, "/shutdown"));
  EXPECT_EQ(0, kel->waitExit());
  // The number tells the causes apart: 111 after this request, 15 after SIGTERM.
  EXPECT_NE(std::string::npos, kel->output().find("termination signal received, shutting down now 111\n"));
  EXPECT_NE(std::string::npos, kel->log().find("\"Starting shutdown.\""));
}

TEST_F(RunningKel, TerminateSignalStopsTheService) {
  kel->signal(SIGTERM);
  EXPECT_EQ(0, kel->waitExit());
  EXPECT_NE(std::string::npos, kel->output().find("termination signal received, shutting down now 15\n"));
  const std::string log = kel->log();
  EXPECT_NE(std::string::npos, log.find("\"term signal [15] received - shutting down\""));
  EXPECT_NE(std::string::npos, log.find("\"Starting shutdown.\""));
}

TEST_F(RunningKel, FatalSignalEndsWithStatusOne) {
  // The three traces differ: the exit status is 1, the output names 9, and the log names the real
  // signal, 11.
  kel->signal(SIGSEGV);
  EXPECT_EQ(1, kel->waitExit());
  EXPECT_NE(std::string::npos, kel->output().find("termination signal received, shutting down now 9\n"));
  EXPECT_TRUE(
      std::regex_search(kel->log(), std::regex("\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\dGMT\tINFO\t-\t"
                                               "\"Unhandled exception 11\"")));
}

TEST_F(RunningKel, SecondInstanceLeavesTheFirstAlone) {
  // Same home and same port as the running service.
  Kel second(dir / "home", port);
  // Finding another instance is not a failure to the caller: the status is 0, and the reason is in
  // the output.
  EXPECT_EQ(0, second.waitExit());
  const std::string out = second.output();
  EXPECT_NE(std::string::npos, out.find("termination signal received, shutting down now 15\n")) << out;
  EXPECT_NE(std::string::npos,
            out.find("Error: exception caught: Another instance of kel is already running.\n"))
      << out;
  // The second process must neither rewrite nor remove the port file, since it still describes the
  // first.
  EXPECT_EQ("127.0.0.1:" + std::to_string(port), testsupport::readFile(kel->portFile()));
  EXPECT_EQ(0u, get(port, "/getVersion").find("HTTP/1.1 200 OK"));
}

// Clients that open a connection and never finish their request: more of them
// than the server has worker threads.
class StalledClients {
 public:
  StalledClients(int port, int count) {
    // The blank line that would end the headers is left out, so the server goes on waiting for
    // more.
    const std::string partial =
        "GET /getVersion HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (int i = 0; i < count; ++i) {
      const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port));
      // With MSG_NOSIGNAL a connection that the server has closed gives an error instead of a
      // SIGPIPE that would end the test program.
      if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        send(s, partial.data(), partial.size(), MSG_NOSIGNAL);
      // Kept even when the connection failed, so that the destructor closes the descriptor.
      fds_.push_back(s);
    }
  }
  ~StalledClients() {
    for (int s : fds_) close(s);
  }
  // The object owns its descriptors; a copy would close them a second time.
  StalledClients(const StalledClients&) = delete;
  StalledClients& operator=(const StalledClients&) = delete;

 private:
  std::vector<int> fds_;
};

// The probe's reply must come while the stalled clients still hold their
// connections, before the probe's own receive time-out.
TEST(KelStartup, ClientsThatNeverFinishTheirRequestCannotHoldTheService) {
  testsupport::TempDir dir;
  const int port = kelproc::freePort();
  std::string session;
  fs::create_directories(dir / "home");
  // Gives back the process id and, through the last argument, the id of a session that is already
  // signed in, which the long poll below needs.
  const pid_t pid =
      kelproc::startSignedIn(KEL_SIGNED_IN, dir / "home", port, (dir / "kel.out").string(), session);
  ASSERT_GT(pid, 0) << testsupport::readFile(dir / "kel.out");
  {
    // Lives to the end of this block, so the connections stay open during both requests and are
    // closed before the signal is sent.
    const StalledClients stalled(port, 12);
    const std::string version = get(port, "/getVersion");
    EXPECT_EQ(0u, version.find("HTTP/1.1 200 OK\r\n")) << version;
    // A long poll is held by its handler, not by its client: it answers as before.
    const std::string listen = get(port, "/listen", "Cookie: session=" + session + "; kelxuser=ann\r\n");
    EXPECT_EQ(0u, listen.find("HTTP/1.1 200 OK\r\n")) << listen;
  }
  kill(pid, SIGTERM);
  EXPECT_EQ(0, kelproc::waitExit(pid, 60));
}

TEST(KelStartup, CleansWhatEarlierRunsLeft) {
  testsupport::TempDir dir;
  const fs::path home = dir / "home";
  // The ages sit on both sides of the limits: 47 and 48 hours for downloads, 95 and 96 for alerts.
  // The file in temp has age 0 and must go all the same, as that folder is cleared whatever the
  // age.
  const struct {
    fs::path path;
    int hours;
    bool survives;
  } files[] = {
      {home / "download" / "young.zip", 47, true},
      {home / "download" / "old.zip", 48, false},
      {home / "update" / "oem" / "old", 720, false},
      {home / "htdocsrw" / "alerts" / "old.pdf", 96, false},
      {home / "htdocsrw" / "alerts" / "young.pdf", 95, true},
      {home / "temp" / "left-over", 0, false},
  };
  // The files must be in place before the start, because cleaning is part of starting up.
  for (const auto& f : files) {
    testsupport::writeFile(f.path, "data");
    age(f.path, f.hours);
  }
  Kel kel(home, kelproc::freePort());
  ASSERT_TRUE(kel.waitReady()) << kel.output();
  // The download clean runs after the port file is written; it ends before the worker loop starts.
  kel.signal(SIGTERM);
  ASSERT_EQ(0, kel.waitExit());
  for (const auto& f : files) EXPECT_EQ(f.survives, fs::exists(f.path)) << f.path;
}

TEST(KelStartup, HelpAndUnknownOptionEndWithZero) {
  testsupport::TempDir dir;
  const struct {
    const char* option;
    bool terminateLine;  // the help is printed alone
  } cases[] = {{"-h", false}, {"--help", false}, {"--no-such-option", true}};
  for (const auto& c : cases) {
    Kel kel(dir / "home", kelproc::freePort(), {c.option});
    EXPECT_EQ(0, kel.waitExit()) << c.option;
    const std::string out = kel.output();
    EXPECT_NE(std::string::npos, out.find("KEL's Allowed Command Line Options")) << c.option;
    // The help text appears in all three cases; the termination line tells a request for help from
    // an option that was not understood.
    EXPECT_EQ(c.terminateLine, out.find("termination signal received") != std::string::npos)
        << c.option << "\n"
        << out;
    // The program ended before it wrote an address.
    EXPECT_FALSE(fs::exists(dir / "home" / "cache" / "port.txt"));
  }
}

// A port the server would read as another (0 picks any) is refused before
// anything starts.
TEST(KelStartup, PortThatIsNoWholeNumberFrom1To65535IsRefused) {
  testsupport::TempDir dir;
  // Zero and 65536 lie just outside the range, and 99999999999 does not fit into 32 bits. The
  // others are not whole numbers: text, a sign, a list, a leading space and trailing letters.
  const std::vector<std::string> ports = {"0",  "abc",       "65536", "99999999999",
                                          "-1", "8082,8083", " 8082", "80x"};
  std::vector<std::unique_ptr<Kel>> kels;
  for (const std::string& p : ports) {
    // Each process gets its own home folder, so they can run side by side. The value under test
    // travels in the "-p" option.
    kels.push_back(std::make_unique<Kel>(dir / ("home" + std::to_string(kels.size())), 0,
                                         std::vector<std::string>{"-p", p}));
  }
  for (size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(ports[i]);
    EXPECT_EQ(255, kels[i]->waitExit());
    // The message repeats the value as it was given, spaces included.
    EXPECT_NE(std::string::npos, kels[i]->output().find("Invalid port '" + ports[i] +
                                                        "': a port is a whole number from 1 to 65535."))
        << kels[i]->output();
    EXPECT_FALSE(fs::exists(kels[i]->portFile()));
  }
}

TEST(KelStartup, EscapedErrorEndsNonZero) {
  testsupport::TempDir dir;
  // An option given twice is a parse error that start-up does not handle.
  Kel kel(dir / "home", kelproc::freePort(), {"-t", "4", "-t", "5"});
  const int status = kel.waitExit();
  EXPECT_NE(0, status);
  EXPECT_NE(-1000, status);
  EXPECT_NE(std::string::npos, kel.output().find("Error: exception caught")) << kel.output();
}

TEST(KelStartup, BusyPortEndsWithMinusOne) {
  testsupport::TempDir dir;
  // A bound but not listening socket: the probe is refused at once, the server cannot bind.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, so the system picks one, and getsockname then reads back which.
  ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  Kel kel(dir / "home", ntohs(a.sin_port));
  // A status of -1 arrives as 255, since the parent sees just its low eight bits.
  EXPECT_EQ(255, kel.waitExit());
  // Closed after the program has ended; earlier, the port could become free while the server tries
  // to bind it.
  close(s);
  EXPECT_NE(std::string::npos, kel.output().find("Failed to start http server...\n"));
  EXPECT_NE(std::string::npos, kel.log().find("\"Failed to start Mongoose\""));
}

TEST(KelStartup, NoFileOfADocumentRootIsRun) {
  testsupport::TempDir dir;
  const fs::path root = dir / "root";
  // If the script were run, the body would be "RAN"; getting its source back proves that it was
  // sent as a plain file.
  const std::string script = "#!/bin/sh\necho Content-Type: text/plain\necho\necho RAN\n";
  testsupport::writeFile(root / "scripts" / "x.cgi", script);
  testsupport::writeFile(root / "scripts" / "x.pl", script);
  // The files are executable, so missing permission cannot be the reason why they are not run.
  chmod((root / "scripts" / "x.cgi").c_str(), 0755);
  chmod((root / "scripts" / "x.pl").c_str(), 0755);
  Kel kel(dir / "home", kelproc::freePort(), {"-d", root.string()});
  ASSERT_TRUE(kel.waitReady()) << kel.output();
  for (const char* target : {"/scripts/x.cgi", "/scripts/x.pl"}) {
    EXPECT_EQ(script, bodyOf(get(kel.port(), target))) << target;
  }
}

TEST(KelStartup, LaunchesTheBrowserWithoutAShell) {
  testsupport::TempDir dir;
  // A stand-in opener first on the PATH records what it was given.
  const fs::path bin = dir / "bin";
  const fs::path record = dir / "opened.txt";
  // The script writes to a temporary name and renames it, so the record appears complete or not at
  // all. Each argument is followed by a bar.
  testsupport::writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record.string() +
                                               ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() +
                                               "'\n");
  chmod((bin / "xdg-open").c_str(), 0755);
  // The child process inherits this environment, so its search finds the prepared opener before a
  // real one.
  setenv("PATH", (bin.string() + ":" + getenv("PATH")).c_str(), 1);
  // "-l abc" tests a second thing in the same start: a log size that is no number is reported and
  // does not stop the program.
  Kel kel(dir / "home", kelproc::freePort(), {"-b", "1", "-c", "riri_linux", "-l", "abc"});
  ASSERT_TRUE(kel.waitReady()) << kel.output();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The opener is a separate process and may finish after the service is ready, hence the wait of
  // up to 30 seconds.
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A single bar at the end shows that the address was passed as one argument.
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(kel.port()) + "|", testsupport::readFile(record));
  EXPECT_NE(std::string::npos,
            kel.output().find("Failed trying to override the default log file size to: [abc]"));
}

TEST(KelStartup, ClearCacheRequestEmptiesDownloadsOnce) {
  testsupport::TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  {
    // Destroyed at the end of this block, so the database is no longer held here when the program
    // opens it.
    wispdb db((home / "wisp.dat").string());
    ASSERT_TRUE(db.InitTables());
    ASSERT_TRUE(wispconfig().setValue("Remove_Downloaded_Files_Next_Reboot", "1", "", false));
  }
  // These files are new and would survive the cleaning by age, so their removal must come from the
  // stored request.
  testsupport::writeFile(home / "download" / "fresh.zip", "data");
  testsupport::writeFile(home / "update" / "oem" / "pkg", "data");
  Kel kel(home, kelproc::freePort());
  ASSERT_TRUE(kel.waitReady()) << kel.output();
  EXPECT_FALSE(fs::exists(home / "download" / "fresh.zip"));
  EXPECT_FALSE(fs::exists(home / "update" / "oem"));
  // "gone" is the fallback for an entry that does not exist. The request was deleted when it was
  // carried out, so the next start keeps its downloads.
  EXPECT_EQ("gone", wispconfig().getValue("Remove_Downloaded_Files_Next_Reboot", "gone"));
  EXPECT_NE(std::string::npos,
            kel.log().find("Technical support purge option option selected on startup..."));
}

namespace {
// The log of a kel at DBG3 that answered the requests (target, extra header lines) and stopped.
std::string logAtDbg3(const std::vector<std::pair<std::string, std::string>>& requests) {
  testsupport::TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  {
    // The level is stored before the start, so it already applies when the first request comes in.
    wispdb db((home / "wisp.dat").string());
    EXPECT_TRUE(db.InitTables());
    EXPECT_TRUE(wispconfig().setValue("log_level", "DBG3", "", false));
  }
  Kel kel(home, kelproc::freePort());
  EXPECT_TRUE(kel.waitReady()) << kel.output();
  // The replies are ignored; what matters is what the requests leave in the log.
  for (const auto& r : requests) get(kel.port(), r.first, r.second);
  kel.signal(SIGTERM);
  // The log is read after the exit, when nothing more can be added to it.
  EXPECT_EQ(0, kel.waitExit());
  return kel.log();
}
}  // namespace

TEST(KelStartup, SecretsOfARequestNeverReachTheLog) {
  const std::string log = logAtDbg3({{"/setConfig?proxy.pwd=Pr0xyPw&password=Us3rPw&x=plain",
                                      "Cookie: session=S3ss10n; offlined=0ffl1n3d; kelxuser=pilot\r\n"}});
  // The harmless parameter must show up first: if the log had no such lines at all, the missing
  // secrets would prove nothing.
  ASSERT_NE(std::string::npos, log.find("added qvar: [x] -> [plain]")) << log;
  EXPECT_NE(std::string::npos, log.find("added qvar: [proxy.pwd] -> [***]")) << log;
  for (const char* secret : {"Pr0xyPw", "Us3rPw", "S3ss10n", "0ffl1n3d"}) {
    EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
  }
}

// A cookie header this parser does not read as the session still carries the id.
TEST(KelStartup, SessionIdsNeverReachTheLogWhateverTheCookieForm) {
  // The forms are spaces around the name, upper case with a tab, the name behind another word, and
  // the "offlined" field after the user name. Each carries its own value, so a failure tells which
  // form got through.
  const std::vector<std::string> forms = {
      "Cookie:  session = Id0ne ;  kelxuser = pilot\r\n", "Cookie: SESSION\t=IdTw0; kelxuser=pilot\r\n",
      "Cookie: a=b session=IdThr33\r\n", "Cookie: kelxuser=pilot; offlined = H4sh\r\n"};
  std::vector<std::pair<std::string, std::string>> requests;
  for (const auto& f : forms) requests.emplace_back("/getVersion", f);
  const std::string log = logAtDbg3(requests);
  // Shows that cookie lines were written at this level, without which the search below would pass
  // on an empty log.
  ASSERT_NE(std::string::npos, log.find("cookie: [")) << log;
  for (const char* secret : {"Id0ne", "IdTw0", "IdThr33", "H4sh"}) {
    EXPECT_EQ(std::string::npos, log.find(secret)) << secret << "\n" << log;
  }
}

// The user name reaches the dispatcher's lines as their tag ("-" when empty).
TEST(KelStartup, CookiesUpTo255CharactersAreRead) {
  // 255 is the longest name that is read, and 256 is one too many.
  const std::string fits(255, 'a');
  const std::string tooLong(256, 'b');
  const std::string log = logAtDbg3({{"/nope1", "Cookie: session=s; kelxuser=" + fits + "\r\n"},
                                     {"/nope2", "Cookie: kelxuser=" + tooLong + "; session=s\r\n"},
                                     {"/nope3", "Cookie: session=s\r\n"}});
  EXPECT_NE(std::string::npos, log.find("\t" + fits + "\t\"Unknown RQ [/nope1]\"")) << log;
  // A name that is too long is not cut to fit but counts as empty, so the tag is the same "-" as
  // for a missing name.
  EXPECT_NE(std::string::npos, log.find("\t-\t\"Unknown RQ [/nope2]\"")) << log;
  EXPECT_NE(std::string::npos, log.find("\t-\t\"Unknown RQ [/nope3]\"")) << log;
}

TEST(KelStartup, LogSizeOptionIsTakenOnlyWhenItIsANumber) {
  testsupport::TempDir dir;
  const std::string refused = "Failed trying to override the default log file size to: [";
  // Ends with the opening bracket, so that the tried size can be added and the exact value is
  // compared.
  const struct {
    const char* size;
    // The whole text must be a number: a trailing letter or a leading space is enough to refuse
    // it.
    bool taken;
  } cases[] = {{"2000000", true}, {"2000000x", false}, {" 2000000", false}};
  std::vector<std::unique_ptr<Kel>> kels;
  for (const auto& c : cases) {
    kels.push_back(std::make_unique<Kel>(dir / ("home" + std::to_string(kels.size())), kelproc::freePort(),
                                         std::vector<std::string>{"-l", c.size}));
  }
  // All stop together: each shutdown waits for the web server's threads.
  for (auto& kel : kels) {
    // The signal follows readiness, so the size option has been handled before the process stops.
    ASSERT_TRUE(kel->waitReady()) << kel->output();
    kel->signal(SIGTERM);
  }
  for (size_t i = 0; i < kels.size(); ++i) {
    Kel& kel = *kels[i];
    ASSERT_EQ(0, kel.waitExit());
    // The log confirms a size that was taken.
    const bool changed = kel.log().find("\"Log file size changed: 2000000 bytes\"") != std::string::npos;
    EXPECT_EQ(cases[i].taken, changed) << cases[i].size;
    // The complaint must appear exactly when the size was refused, so one of the two messages is
    // present and the other absent.
    EXPECT_EQ(!cases[i].taken, kel.output().find(refused + cases[i].size + "]") != std::string::npos)
        << cases[i].size;
  }
}
