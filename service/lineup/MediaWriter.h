#pragma once

#include <string>

class ServiceLine;

// One writer puts one downloaded service onto one medium. The writers stand
// above the line-up; the line makes them through LineupNeighbours::createWriter.
class MediaWriter {
 public:
  virtual ~MediaWriter() = default;

  // 0 when the service was written; otherwise the user's text is in
  // GetErrorMsg.
  virtual int Program(ServiceLine& line) = 0;

  void SetErrorMsg(const std::string& text) { error_ = text; }
  std::string GetErrorMsg() const { return error_; }

 private:
  std::string error_;
};
