/*
 * Checks the JSON that GetVersionCmd builds over a temporary database, with and without a
 * configured client type. The command leaves the header string empty.
 */
#include "GetVersionCmd.h"
#include "TempDir.h"
#include "wispconfig.h"
#include "wispdb.h"

#include <gtest/gtest.h>

namespace {
std::string versionBody() {
  GetVersionCmd cmd;
  QueryParams params;
  std::vector<HttpHdr> headers;
  std::string header, body;
  EXPECT_EQ(0, cmd.HandleRequest("", "", params, headers, header, body));
  EXPECT_EQ("", header);
  return body;
}
}  // namespace

TEST(GetVersionCmd, NamesTheProgramWithOrWithoutClientType) {
  testsupport::TempDir dir;
  wispdb db((dir / "wisp.dat").string());
  ASSERT_TRUE(db.InitTables());
  GetVersionCmd cmd;
  EXPECT_FALSE(cmd.needsAuth);
  // Without the row, client_type is left out altogether rather than sent empty; once set, it
  // appears between builddate and label.
  db.execute("DELETE FROM configuration WHERE parameter='client_type'");
  EXPECT_EQ("{\"builddate\":\"Dec  7 2022\",\"label\":\"Quorvane Kelstation\",\"version\":\"3.14.0.60\"}",
            versionBody());
  ASSERT_TRUE(wispconfig().setValue("client_type", "riri_linux", "", false));
  EXPECT_EQ(
      "{\"builddate\":\"Dec  7 2022\",\"client_type\":\"riri_linux\",\"label\":\"Quorvane "
      "Kelstation\",\"version\":"
      "\"3.14.0.60\"}",
      versionBody());
}
