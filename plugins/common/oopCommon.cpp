/*
 * Defines the virtual destructor and a trace hook that discards its text.
 */
#include "oopCommon.h"

oopCommon::~oopCommon() = default;

void oopCommon::dbg(const std::string&) {}
