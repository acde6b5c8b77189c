/*
 * Gives a fuzz target a temporary folder whose files are overwritten input after input. write()
 * and path() both record the name they are given, and the destructor unlinks the recorded names
 * before rmdir, which removes only an empty folder.
 */
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

// The readers take paths: each input is written to files in a folder of this process.
class FuzzFiles {
 public:
  FuzzFiles() {
    char tmpl[] = "/tmp/kel-fuzz-XXXXXX";
    const char* d = mkdtemp(tmpl);
    dir_ = d != nullptr ? d : "/tmp";
  }
  ~FuzzFiles() {
    for (const std::string& n : names_) unlink(path(n).c_str());
    rmdir(dir_.c_str());
  }
  FuzzFiles(const FuzzFiles&) = delete;
  FuzzFiles& operator=(const FuzzFiles&) = delete;

  std::string write(const std::string& name, const unsigned char* data, size_t size) {
    names_.insert(name);
    const std::string p = dir_ + "/" + name;
    FILE* f = fopen(p.c_str(), "wb");
    if (f != nullptr) {
      if (size > 0) fwrite(data, 1, size, f);
      fclose(f);
    }
    return p;
  }
  const std::string& dir() const { return dir_; }
  // Records the name though nothing is written here, so a file that the tested code creates there
  // is removed too.
  std::string path(const std::string& name) {
    names_.insert(name);
    return dir_ + "/" + name;
  }

 private:
  std::string dir_;
  std::set<std::string> names_;
};
