/*
 * Drives the smart folder store through a real database and a fake maker's server, then compares
 * both sides as plain text. The fixture reads the stored folders of customer 1001 as one sorted
 * string and turns the recorded requests into short call strings. Direct edits come first and send
 * no request until the last folder goes. A services-list sync then either pulls the remote folders
 * or pushes the local ones, depending on whether the customer has any. Requests pile up within a
 * test, so later checks count from the earlier ones.
 */
#include "SyncFixture.h"

#include <json/json.h>

#include <algorithm>

namespace {

class SmartTest : public SyncFixture {
 protected:
  smart& sf_ = *smart::Instance();
  // A folder without services is stored with a null service id, shown as '-'. Sorting on the
  // joined label and id keeps the expected strings independent of insertion order.
  static std::string rows() {
    return text(
        "select group_concat(x, '|') from (select folder_label || ':' || ifnull(unique_service_id, '-') as x "
        "from smartfolder where customer_number = '1001' order by 1)");
  }
  std::vector<std::string> remoteCalls() {
    std::vector<std::string> calls;
    for (const auto& r : fake_->requests()) {
      if (r.path.rfind("/smartfolders/", 0) != 0) continue;
      // 14 is the length of "/smartfolders/", so only the call name is left.
      std::string c = r.path.substr(14);
      for (const char* k : {"name", "services", "delete_all"}) {
        if (r.params.count(k) > 0) c += std::string(" ") + k + "=" + r.params.at(k);
      }
      calls.push_back(c);
    }
    return calls;
  }
};

// Quotes and backslashes are accepted, which is why the JSON test further down has to cover their
// escaping.
TEST_F(SmartTest, FolderNames) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"My Folder 1", true}, {"a/b & [c]", true}, {"\"quoted\" \\ 'x'", true}, {"@_^", true}, {"", false},
      {"{x}", false},        {"a|b", false},      {"caf\xc3\xa9", false},      {"`", false},  {"~", false},
      {"tab\there", false}};
  for (const auto& c : cases) EXPECT_EQ(c.valid, smart::isValidChars(c.name)) << c.name;
}

TEST_F(SmartTest, AddDeleteRename) {
  EXPECT_TRUE(sf_.addSF("1001", "Trip", ""));
  EXPECT_TRUE(sf_.addSF("1001", "Trip", ""));
  EXPECT_EQ("Trip:-", rows());
  // The empty entry between the commas is dropped, and the row without a service gives way to one
  // row per id.
  EXPECT_TRUE(sf_.addSF("1001", "Trip", "U1,,U2"));
  EXPECT_EQ("Trip:U1|Trip:U2", rows());
  EXPECT_TRUE(sf_.addSF("1001", "Trip", "U2"));
  EXPECT_EQ("Trip:U1|Trip:U2", rows());
  EXPECT_FALSE(sf_.addSF("1001", "", "U3"));
  EXPECT_FALSE(sf_.addSF("1001", "Bad{", "U3"));

  // Removing a folder's last services keeps the folder, back to a single row with no id.
  EXPECT_TRUE(sf_.delSF("1001", kUser, kHash, "Trip", "U1,U2"));
  EXPECT_EQ("Trip:-", rows());

  EXPECT_FALSE(sf_.renSF("1001", "Trip", "Bad|Name"));
  EXPECT_TRUE(sf_.renSF("1001", "Trip", "Journey"));
  EXPECT_EQ("Journey:-", rows());
  EXPECT_TRUE(fake_->requests().empty());

  // Deleting the customer's last folder clears the account's folders at the maker's service too.
  EXPECT_TRUE(sf_.delSF("1001", kUser, kHash, "Journey", ""));
  EXPECT_EQ("", rows());
  EXPECT_EQ(std::vector<std::string>{"deletesmartfolder delete_all=1"}, remoteCalls());
  const auto events = rec_.calls();
  // Seven calls above return true, yet eight refreshes are expected, so the count isn't one per
  // successful call.
  EXPECT_EQ(8, std::count(events.begin(), events.end(), "refresh:1001:0"));
}

TEST_F(SmartTest, ListIsValidJsonWhateverTheNames) {
  sf_.addSF("1001", "B \"q\" \\", "U1,U2");
  sf_.addSF("1001", "A", "");
  std::string json;
  EXPECT_TRUE(sf_.getSF("1001", json));
  Json::Value v;
  ASSERT_TRUE(Json::Reader().parse(json, v)) << json;
  EXPECT_EQ("1001", v["customer_number"].asString());
  // The list has one entry per folder and service pair: one for A, two for B.
  ASSERT_EQ(3u, v["smart_folders"].size());
  EXPECT_EQ("A", v["smart_folders"][0]["Name"].asString());
  EXPECT_EQ("", v["smart_folders"][0]["unique_service_id"].asString());
  EXPECT_EQ("B \"q\" \\", v["smart_folders"][1]["Name"].asString());
  EXPECT_EQ(
      0u,
      json.find("{\"customer_number\":\"1001\",\"smart_folders\":[{\"Name\": \"A\",\"unique_service_id\": "
                "\"\"},"));
}

// After a services-list sync: pull when the customer has no folders, push otherwise.
TEST_F(SmartTest, SyncPullsOrPushes) {
  fake_->serveBody(
      "/smartfolders/getsmartfolders",
      "<getsmartfolders><smart_folder><smart_folder_name>Remote</smart_folder_name>"
      "<smart_folder_id_list>N1,C1</smart_folder_id_list></smart_folder><smart_folder>"
      "<smart_folder_name>Bad~Name</smart_folder_name><smart_folder_id_list>X</smart_folder_id_list>"
      "</smart_folder></getsmartfolders>");
  fake_->serveBody("/smartfolders/deletesmartfolder", "ok");
  fake_->serveBody("/smartfolders/addsmartfolder", "ok");
  serveList(smallAccount());
  ASSERT_EQ(getservices::SyncResult::Stored, sync());
  // The name with '~' fails the character check, so that folder isn't stored and is deleted
  // remotely instead.
  EXPECT_EQ("Remote:C1|Remote:N1", rows());
  EXPECT_EQ((std::vector<std::string>{"getsmartfolders", "deletesmartfolder name=Bad~Name services=X"}),
            remoteCalls());

  ASSERT_EQ(getservices::SyncResult::Stored, sync());
  const auto calls = remoteCalls();
  // Skips the two calls of the first sync. The remote side is emptied before the local folders are
  // added.
  EXPECT_EQ((std::vector<std::string>{"deletesmartfolder delete_all=1",
                                      "addsmartfolder name=Remote services=N1,C1"}),
            std::vector<std::string>(calls.begin() + 2, calls.end()));

  // With the skip key set nothing is pushed; with local_sf_erase the local folders go and are pulled again.
  wispdb().execute(
      "insert into configuration (parameter, value) values ('Skip Remote Smart Folder Synch', '1')");
  ASSERT_EQ(getservices::SyncResult::Stored, sync());
  EXPECT_EQ(4u, remoteCalls().size());
  ConfigDb::set("local_sf_erase", "1");
  ASSERT_EQ(getservices::SyncResult::Stored, sync());
  // The skip key is still set here, so it holds back the push but not the pull.
  EXPECT_EQ("getsmartfolders", remoteCalls().at(4));
  EXPECT_EQ("Remote:C1|Remote:N1", rows());
}

}  // namespace
