// The command base's device-sharing rule over real lines of the line-up,
// reached through the program's binding.
#include "Bindings.h"
#include "HttpCmd.h"
#include "ServiceLine.h"
#include "TempDir.h"
#include "User.h"
#include "wispdb.h"

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include <stdexcept>

namespace {
// Lines of a user whose database lives in the test's own folder.
class LineMaker {
 public:
  LineMaker() {
    wispdb::close_wispdb();
    wispdb db((dir_ / "wisp.dat").string());
    db.InitTables();
    user_ = boost::make_shared<User>("C1", "ann", "h");
  }
  ~LineMaker() { wispdb::close_wispdb(); }
  boost::shared_ptr<ServiceLine> operator()(int category) {
    auto l = boost::make_shared<ServiceLine>("S1", "1", *user_);
    l->category = category;
    return l;
  }

 private:
  testsupport::TempDir dir_;
  boost::shared_ptr<User> user_;
};

std::string mixError(const std::vector<boost::shared_ptr<ServiceLine>>& lines) {
  try {
    HttpCmd::checkServiceMix(lines);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}
}  // namespace

TEST(HttpCmdServices, DeviceSharingRules) {
  bindNeighbours();
  LineMaker line;
  EXPECT_EQ("", mixError({line(1)}));
  EXPECT_EQ("", mixError({line(2)}));
  EXPECT_EQ("", mixError({line(8), line(10)}));
  EXPECT_EQ("Unable to program multiple service to Ferngate device.", mixError({line(1), line(8)}));
  EXPECT_EQ("Unable to program multiple service to Ferngate device.", mixError({line(8), line(1)}));
  EXPECT_EQ("Application update cannot share a device.", mixError({line(2), line(1)}));
  // The first line that matches decides.
  EXPECT_EQ("Unable to program multiple service to Ferngate device.", mixError({line(8), line(1), line(2)}));
}
