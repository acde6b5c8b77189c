#pragma once

namespace kelshell {

// The menu commands' ids.
constexpr int kMenuZoomIn = 32001;
constexpr int kMenuZoomOut = 32002;
constexpr int kMenuZoomReset = 32003;
constexpr int kMenuHelp = 32013;

// What a menu item's state depends on, as the windows stand when the menu opens.
struct MenuContext {
  bool hasKeyWindow = false;    // some window of the shell has the focus
  bool secondaryIsKey = false;  // the focused one is the secondary window, still showing a page
  bool keyIsMain = false;       // the focused one is a main window
  bool keyHasBrowser = false;   // that main window still has its browser
};

// Whether an item that is `ownEnabled` by itself can be chosen: only while a
// main window with its browser has the focus.
bool validateMenuItem(const MenuContext& context, bool ownEnabled);

}  // namespace kelshell
