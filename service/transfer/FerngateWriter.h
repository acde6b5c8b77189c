#pragma once

#include <cstdint>

#include "WriterBase.h"

// Data-card services (category 1): the checked data file goes onto the card
// as a whole through the card adaptor's device; the writer writes nothing itself.
class FerngateWriter : public WriterBase {
 public:
  ~FerngateWriter() override = default;
  int Program(ServiceLine& line) override;

  // The CRC's progress: reports the bytes read so far of the record's service.
  static int crc_callback(void* info, uint64_t done, uint64_t total);
};
