/*
 * Resets a media record to false, zeros and empty text.
 */
#include "media.h"

void media::init() {
  required = false;
  media_not = 0;
  card_size_min = 0;
  card_size_max = 0;
  card_type = 0;
  file_format = 0;
  filepath.clear();
}
