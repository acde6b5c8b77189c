/*
 * Combines the window state and the item's own state into one answer; a single failed condition
 * disables the item.
 */
#include "MenuCommands.h"

namespace kelshell {

bool validateMenuItem(const MenuContext& context, bool ownEnabled) {
  if (context.secondaryIsKey) return false;
  if (!context.hasKeyWindow || !context.keyIsMain) return false;
  if (!context.keyHasBrowser) return false;
  return ownEnabled;
}

}  // namespace kelshell
