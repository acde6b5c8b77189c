#pragma once

namespace kelshell {

// Zoom levels as the pages know them: 0 is the normal size, each step 0.5.
enum class ZoomPath { Menu, Bridge, Keys };
enum class ZoomStep { Reset = 0, In = 1, Out = 2 };

// The level after one step on the path; a step at its limit leaves the level.
double zoomStep(ZoomPath path, ZoomStep step, double level);
// WebKit's zoom factor for a level.
double zoomFactor(double level);
// The level for a WebKit zoom factor.
double zoomLevel(double factor);

}  // namespace kelshell
