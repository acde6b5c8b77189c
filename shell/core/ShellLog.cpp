/*
 * Formats log records, appends them to the shell's two logs and rotates logs that have grown
 * large. The record functions only build text; the write methods hand it to append, which opens
 * and closes the file for each record, so no handle stays open across a rename. Failures are
 * silent: a record is lost or a log stays under its name.
 */
#include "ShellLog.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace kelshell {

namespace {

// Appends only to an existing log folder: the shell never creates the service's folders.
void append(const std::string& path, const std::string& text) {
  std::error_code ec;
  if (!fs::is_directory(fs::path(path).parent_path(), ec)) return;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (out) out << text;
}

}  // namespace

std::string ShellLog::clientRecord(const std::string& message, std::time_t when) {
  std::tm t{};
  gmtime_r(&when, &t);
  char buf[255];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d GMT:- %s\r\n", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, message.c_str());
  return buf;
}

std::string ShellLog::consoleRecord(int severity, const std::string& message, const std::string& source,
                                    int line) {
  static const char* const words[] = {"Debug\n", "Info\n", "Warn\n", "Error\n"};
  std::string r = "Level: ";
  // Each word brings its own line end, so severity 7 puts "Level: " and "Message: " on one line.
  if (severity >= 0 && severity <= 3) r += words[severity];
  r += "Message: " + message + "\n";
  r += "Source: " + source + "\n";
  r += "Line: " + std::to_string(line) + "\n";
  r += "-----------------------\n";
  return r;
}

void ShellLog::writeToLog(const std::string& message, std::time_t when) const {
  append(clientLogPath(), clientRecord(message, when));
}

void ShellLog::writeConsole(int severity, const std::string& message, const std::string& source,
                            int line) const {
  append(consoleLogPath(), consoleRecord(severity, message, source, line));
}

// Tries 1000 numbers and gives -1 when all are taken. With base1.log and base2.log present and
// start 1, the result is 3.
int nextFileNumber(const std::string& base, int start) {
  for (int n = start; n < start + 1000; ++n) {
    std::error_code ec;
    if (!fs::exists(base + std::to_string(n) + ".log", ec)) return n;
  }
  return -1;
}

void checkEachLogfile(const std::string& base) {
  const std::string log = base + ".log";
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  // A missing log sets the error code and is left alone. A log of exactly 1048576 bytes stays; one
  // byte more moves it.
  if (ec || size <= 1048576) return;
  const int n = nextFileNumber(base, 1);
  if (n < 0) return;
  fs::rename(log, base + std::to_string(n) + ".log", ec);
}

void checkLogfiles(const ShellPaths& paths) {
  for (const char* name : {"kelcef", "kelclgui", "kelclient"}) checkEachLogfile(paths.logPath() + name);
}

}  // namespace kelshell
