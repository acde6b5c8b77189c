#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelshell {

// True when the address answers /getVersion as this product's service: an exact test that no
// other program on the machine passes.
bool serviceAnswers(const std::string& address);

// Runs a program as an argument vector, never through a shell; -1 when it cannot start.
pid_t spawnProgram(const std::vector<std::string>& argv);

// The service as a child of the shell: started, terminated and reaped here.
class KelChild {
 public:
  KelChild() = default;
  ~KelChild() { terminate(); }
  KelChild(const KelChild&) = delete;
  KelChild& operator=(const KelChild&) = delete;

  bool start(const std::vector<std::string>& argv);
  // Reaps an ended child; true while it runs.
  bool running();
  // Terminate signal, then waits for the end (a kill after the grace time); reaps it.
  void terminate(int graceSeconds = 20);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace kelshell
