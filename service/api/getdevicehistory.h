#pragma once

#include <string>

// The entries of the devices log "deviceslog.db" in the write directory's log folder,
// which something outside the service writes. Made on the stack for one request.
class getdevicehistory {
 public:
  getdevicehistory();
  virtual ~getdevicehistory() = default;

  // {"history":[...]} newest first, "null" when the log has no rows, or the `error`
  // object when there is no such file; a line feed at the end. The arguments do not
  // change the list. Throws sqlite3pp::database_error when the file cannot be read as
  // the devices log.
  std::string getLog(const std::string& mediaId, int, int);

 private:
  std::string path_;
};
