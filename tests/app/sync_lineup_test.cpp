/*
 * Runs the real sync twice against a served account list and checks that one signed-in user's
 * lines follow what was stored. The fixture binds the neighbours and sends the user registry's
 * writes to a temporary directory. The test fetches the user once, before the first sync, so later
 * checks show the same object being updated.
 */
#include "ActiveUserList.h"
#include "Bindings.h"
#include "SyncFixture.h"

#include <boost/algorithm/string/replace.hpp>

namespace fs = boost::filesystem;

namespace {

// The real sync with the real neighbours: the signed-in user's line-up follows each stored sync.
class SyncLineup : public SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    bindNeighbours();
    ActiveUserList::instance()->setWriteDirectory((tmp_ / "write").string());
  }
  // Collects ids in the order of this fixed list, so the result does not depend on how the user
  // stores its lines.
  static std::vector<std::string> lineUp(User& u) {
    std::vector<std::string> ids;
    for (const char* uid : {"N1", "C1", "C2", "S1", "E1"}) {
      for (const auto& l : u.getServices(uid)) ids.push_back(l->getID());
    }
    return ids;
  }
};

}  // namespace

TEST_F(SyncLineup, TheSignedInUsersLinesFollowTheSync) {
  ActiveUserList* reg = ActiveUserList::instance();
  reg->addUser("1001", kUser, kHash);
  const auto user = reg->getUser(kUser);
  ASSERT_TRUE(user);
  EXPECT_TRUE(lineUp(*user).empty());

  fs::create_directories(tmp_ / "htdocs" / "cov");
  fs::create_directories(tmp_ / "htdocs" / "media");
  serveList(smallAccount());
  ASSERT_EQ(getservices::SyncResult::Stored, sync());
  // The two chart services of one serial number make one line.
  EXPECT_EQ((std::vector<std::string>{"N1_2405", "C1_2405", "E1_2001"}), lineUp(*user));
  const auto chart = user->getService("C1_2405");
  ASSERT_TRUE(chart);
  EXPECT_EQ(2u, chart->coverages().size());
  // The merged line carries C1's id, yet asking for C2 must give the same object.
  EXPECT_EQ(chart, user->getService("C2", "2405"));
  EXPECT_TRUE(chart->hasCustomProcess("oem_garmin"));
  EXPECT_TRUE(user->getService("N1", "2405")->hasCustomProcess("oem_metadata"));
  EXPECT_EQ(1, user->getService("E1_2001")->currentState());
  const std::string json = user->toTailJson("All", "", "", "");
  EXPECT_NE(std::string::npos, json.find("\"total_services\":\"3\"")) << json;
  EXPECT_NE(std::string::npos, json.find("\"status\":\"Expired Service\"")) << json;

  std::string fewer = smallAccount();
  boost::replace_first(fewer, "<unique_service_id>E1</unique_service_id>",
                       "<unique_service_id>E2</unique_service_id>");
  serveList(fewer);
  ASSERT_EQ(getservices::SyncResult::Stored, sync());
  // The second list no longer names E1, so the sync has to drop its line as well as add E2.
  EXPECT_FALSE(user->getService("E1_2001"));
  EXPECT_TRUE(user->getService("E2_2001"));
}
