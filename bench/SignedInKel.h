#pragma once

// The staged kel for the benchmarks that run it: a write directory whose store points at
// the fake maker service, the program started there and a user signed in; and what the
// benchmarks read of a process.
#include "FakeMaker.h"
#include "FileHelpers.h"
#include "KelProcess.h"
#include "wispconfig.h"
#include "wispdb.h"

#include <boost/filesystem.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace benchkel {

// A kilobyte value of /proc/<pid>/status, 0 when the line is missing.
inline long procStatusKiB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stol(line.substr(key.size() + 1));
  }
  return 0;
}

// Runs a program found on PATH; its exit status, -1 when it did not end normally.
inline int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes `home` a write directory that talks to the fake, which answers the sign-in of
// customer 1001; starts kel there and signs "pilot" in. Its pid; `cookies` gets the
// Cookie header line of the session.
inline pid_t startSignedIn(testsupport::FakeMaker& fake, const boost::filesystem::path& home, int port,
                           const boost::filesystem::path& output, std::string& cookies) {
  boost::filesystem::create_directories(home);
  testsupport::writeFile(home.parent_path() / "verify.xml",
                         "<?xml version=\"1.0\"?><verify_login><login_valid>TRUE</login_valid>"
                         "<customer_number>1001</customer_number></verify_login>");
  fake.serveFile("/verifylogin.php", home.parent_path() / "verify.xml");
  {
    wispdb::close_wispdb();
    wispdb db((home / "wisp.dat").string());
    db.InitTables();
    wispconfig().setValue("internet.ServerOverride", fake.baseUrl(), "", false);
    wispdb::close_wispdb();
  }
  setenv("KEL_TEST_CA_FILE", fake.caFile().c_str(), 1);
  const pid_t kel = kelproc::Kel::spawn({kelproc::kelPath(), "-p", std::to_string(port), "-w", home.string()},
                                        output.string());
  if (!kelproc::waitFor([&] { return boost::filesystem::exists(home / "cache" / "port.txt"); }, 120))
    throw std::runtime_error("kel did not start");
  const std::string reply =
      kelproc::get(port, "/authorize?user=pilot&password=00112233445566778899aabbccddeeff");
  const size_t at = reply.find("Set-Cookie: session=");
  if (at == std::string::npos) throw std::runtime_error("sign-in failed");
  cookies = "Cookie: " + reply.substr(at + 12, reply.find(';', at) - at - 12) + "; kelxuser=pilot\r\n";
  return kel;
}

}  // namespace benchkel
