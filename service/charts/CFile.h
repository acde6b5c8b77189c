#pragma once

#include <cstdio>
#include <memory>

// A C stream that closes itself; release() it to check fclose where the write must be known.
struct CFileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) fclose(f);
  }
};
typedef std::unique_ptr<FILE, CFileCloser> CFilePtr;
