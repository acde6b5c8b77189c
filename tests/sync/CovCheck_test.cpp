#include "CovCheck.h"

#include <gtest/gtest.h>

namespace {

TEST(CovCheck, DateTextIsAsctimeInUtc) {
  EXPECT_EQ("Thu Jan  1 00:00:00 1970", CovCheck::dateText(0));
  EXPECT_EQ("Tue Mar  5 17:05:09 2024", CovCheck::dateText(1709658309));
  EXPECT_EQ("Sun Dec 31 23:59:59 2023", CovCheck::dateText(1704067199));
}

TEST(CovCheck, DigestIsMd5OfDateTextAndKey) {
  EXPECT_EQ("27aadd62092859c7ed502ef26cfef300", CovCheck::digest("Thu Jan  1 00:00:00 1970", "abcdefg"));
  EXPECT_EQ(7u, CovCheck::builtInKey().size());
}

}  // namespace
