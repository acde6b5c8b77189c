/*
 * Counts states 7, 8 and 10 to 13 as having progress.
 */
#include "ServiceLine.h"

bool ServiceLine::currentStateHasProgress() const {
  switch (currentState) {
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
      return true;
    default:
      return false;
  }
}
