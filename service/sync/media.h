#pragma once

#include <cstdint>
#include <string>

// One media requirement of a service: a row of the table `media`.
class media {
 public:
  media() { init(); }
  virtual ~media() = default;
  media(const media&) = default;
  media& operator=(const media&) = default;

  // Every field back to its default.
  void init();

  bool required;
  uint32_t media_not;
  uint64_t card_size_min;
  uint64_t card_size_max;
  // The two halves of one 32-bit word in the reply's model: card type low, file format high.
  uint16_t card_type;
  uint16_t file_format;
  std::string filepath;
};
