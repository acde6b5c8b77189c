#pragma once

#include <string>
#include <vector>

namespace metaData {

// The places on a medium that a transfer erased or wrote into, so that the
// record re-reads only the files it may have spoiled. Names are compared as
// the medium resolves them, links on the way followed, and without regard to
// letter case, since most media ignore it: a wrong match costs a read, a
// missed one a record that lies.
class ChangedPaths {
 public:
  // Nothing changed.
  ChangedPaths() = default;
  // Anything may have changed.
  static ChangedPaths everywhere();

  void add(const std::string& path);
  // The file at `path` lies at or below a changed place.
  bool covers(const std::string& path) const;
  bool empty() const { return !everywhere_ && places_.empty(); }

 private:
  static std::string key(const std::string& path);

  bool everywhere_ = false;
  std::vector<std::string> places_;
};

}  // namespace metaData
