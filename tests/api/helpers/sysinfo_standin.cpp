// Stands in for the system-information program: started without arguments,
// it writes its process id into the file that KEL_SYSINFO_PIDFILE names and
// stays open until a signal ends it, as the real program stays until the
// user closes it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char**) {
  if (argc != 1) return 2;
  const char* file = std::getenv("KEL_SYSINFO_PIDFILE");
  if (file == nullptr) return 3;
  const std::string tmp = std::string(file) + ".part";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return 4;
  std::fprintf(f, "%d\n", static_cast<int>(getpid()));
  std::fclose(f);
  // Renamed into place, so a reader never sees half a number.
  if (std::rename(tmp.c_str(), file) != 0) return 5;
  for (;;) pause();
}
