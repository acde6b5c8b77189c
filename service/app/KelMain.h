#pragma once

#include <vector>

// The whole life of the service program: start-up, the worker loop, the
// ordered shutdown. Returns the exit status.
int kelMain(int argc, char** argv);

// The candidate ports, tried in this order.
extern const std::vector<int> kDefaultPorts;
