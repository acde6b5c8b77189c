#pragma once

#include <json/value.h>

#include <string>

struct ifaddrs;

// Whether the machine has a working IPv4 connection, and each usable interface address as a
// JSON object. Stateless: make one on the stack per query.
class network {
 public:
  network() {}
  ~network() {}

  // True when at least one address was appended to value["adapters"].
  bool isConnected(Json::Value& value);
  // Appends one object per IPv4 address of an interface that is running and neither loopback
  // nor point-to-point; the number appended (0 on failure). value stays untouched when none.
  int getIP4interfaces(Json::Value& value);
  // Fills object from one address record; false (object emptied) when it is not usable.
  bool addInterface(const ifaddrs& record, Json::Value& object);
  // Appends ", " unless s is empty or ends with ':'.
  static void delimit(std::string& s);
};
