#include "execUtil.h"

#include "FileHelpers.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::TempDir;

namespace {

const char kProbeOut[] = "KEL_EXECPATH_PROBE_OUT";
const char kProbeUnlink[] = "KEL_EXECPATH_PROBE_UNLINK";

// Started as a probe child, this program writes what it finds as its own path
// into the named file and ends before any test runs.
const bool g_isProbe = [] {
  const char* out = std::getenv(kProbeOut);
  if (out == nullptr) return false;
  if (const char* self = std::getenv(kProbeUnlink)) unlink(self);
  std::string path = "unchanged";
  execUtil::getExecutablePathName(path);
  std::ofstream(out) << path;
  _exit(0);
}();

std::string OwnPath() { return fs::canonical("/proc/self/exe").string(); }

// Runs `program` as a child with the probe variables set; returns what it wrote.
std::string Probe(const fs::path& program, const fs::path& out, const std::string& unlinkPath = "") {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string(kProbeOut) + "=" + out.string());
  if (!unlinkPath.empty()) env.push_back(std::string(kProbeUnlink) + "=" + unlinkPath);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::string arg0 = program.string();
  char* argv[] = {&arg0[0], nullptr};

  pid_t pid = 0;
  if (posix_spawn(&pid, arg0.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return "spawn failed";
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "probe failed";
  return readFile(out);
}

TEST(ExecPath, GivesTheAbsoluteLinkFreePath) {
  std::string path = "prefilled";
  execUtil::getExecutablePathName(path);
  EXPECT_EQ(OwnPath(), path);
  EXPECT_EQ('/', path[0]);
}

TEST(ExecPath, ProgramStartedThroughLinksGetsTheTarget) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_symlink(OwnPath(), dir / "bin" / "link");
  fs::create_symlink(dir / "bin" / "link", dir / "chain");
  EXPECT_EQ(OwnPath(), Probe(dir / "bin" / "link", dir / "out1"));
  EXPECT_EQ(OwnPath(), Probe(dir / "bin" / ".." / "chain", dir / "out2"));
}

TEST(ExecPath, LeavesTheStringAloneWhenThePathIsGone) {
  TempDir dir;
  const fs::path copy = dir / "copy";
  fs::copy_file(OwnPath(), copy);
  fs::permissions(copy, fs::owner_all);
  // The child removes its own program file before it asks.
  EXPECT_EQ("unchanged", Probe(copy, dir / "out", copy.string()));
}

}  // namespace
