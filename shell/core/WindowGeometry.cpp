/*
 * Fits a saved window size to the screen less 20 each way, and centres the result.
 */
#include "WindowGeometry.h"

namespace kelshell {

namespace {

int fit(int desired, int max, int min) {
  if (desired > max) return max;
  // The minimum gives way on a small screen: with a maximum of 1180 and a minimum of 1285, a
  // desired 900 stays 900.
  if (desired < min && max >= min) return min;
  return desired;
}

}  // namespace

WindowPlacement placeMainWindow(int vw, int vh, int w, int h) {
  WindowPlacement p;
  const int maxW = vw - 20;
  const int maxH = vh - 20;
  const bool saved = w > 0 && h > 0;
  p.height = fit(saved ? h : maxH, maxH, kMinWindowHeight);
  p.width = fit(saved ? w : maxW, maxW, kMinWindowWidth);
  p.zoomed = w == 0 && h == 0;
  // Restores the full screen width, so x becomes 0, while the height stays at vh - 20.
  if (p.zoomed) p.width = maxW + 20;
  p.x = (vw - p.width) / 2;
  p.top = (vh - p.height) / 2;
  return p;
}

}  // namespace kelshell
