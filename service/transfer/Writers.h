#pragma once

#include <boost/shared_ptr.hpp>

class MediaWriter;

// The writer of a service category; null for a category without one.
boost::shared_ptr<MediaWriter> makeWriter(int category);
