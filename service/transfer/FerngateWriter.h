#pragma once

#include "WriterBase.h"

// Data-card services (category 1): the checked data file goes onto the card
// as a whole through the card adaptor's device; the writer writes nothing itself.
class FerngateWriter : public WriterBase {
 public:
  ~FerngateWriter() override = default;
  int Program(ServiceLine& line) override;
};
