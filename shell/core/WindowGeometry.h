#pragma once

namespace kelshell {

struct WindowPlacement {
  int x = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool zoomed = false;  // no saved size: shown maximised
};

// Main-window size and place on a visible screen of vw x vh from the saved size w x h.
WindowPlacement placeMainWindow(int vw, int vh, int w, int h);

constexpr int kMinWindowWidth = 1285;
constexpr int kMinWindowHeight = 768;

}  // namespace kelshell
