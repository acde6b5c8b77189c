/*
 * Steps a zoom level within limits set by the path, and converts between levels and factors, where
 * one level multiplies by 1.2.
 */
#include "Zoom.h"

#include <cmath>

namespace kelshell {

double zoomStep(ZoomPath path, ZoomStep step, double level) {
  // The limit is tested before the step, so a level can pass it: on Menu and Bridge 1.0 still goes
  // to 1.5, and -1.5 to -2.0.
  const double upper = path == ZoomPath::Keys ? 2.0 : 1.4;
  const double lower = path == ZoomPath::Keys ? -2.0 : -1.9;
  switch (step) {
    case ZoomStep::In:
      return level < upper ? level + 0.5 : level;
    case ZoomStep::Out:
      return level > lower ? level - 0.5 : level;
    case ZoomStep::Reset:
      break;
  }
  return 0.0;
}

double zoomFactor(double level) { return std::pow(1.2, level); }

// A factor of zero or below has no logarithm and gives the normal level.
double zoomLevel(double factor) { return factor > 0 ? std::log(factor) / std::log(1.2) : 0.0; }

}  // namespace kelshell
