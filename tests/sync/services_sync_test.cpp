/*
 * Runs whole syncs of getservices against a fake server and checks the three things a sync leaves
 * behind: database rows, raised events and requests. The usual path is to set the reply with
 * serveList(), run sync(), and then compare its result with the tables, the calls held by rec_ and
 * the requests the fake has seen. Tests of failing syncs take a snapshot() after a good one and
 * expect it unchanged. The database and the event recorder keep their contents between syncs of
 * one test, so rec_ is cleared where only the next sync's events matter.
 */
#include "ServicesXml.h"
#include "SyncFixture.h"
#include "wisplog.h"

#include <zlib.h>

#include <algorithm>
#include <thread>

namespace fs = boost::filesystem;
using namespace servicesxml;
using R = getservices::SyncResult;

namespace {

// Compares whole entries, so "appupdate:9" is not found in a list that holds only
// "appupdate:9:mandatory".
bool has(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

using SyncTest = SyncFixture;

TEST_F(SyncTest, SmallAccountRows) {
  // The reply names pictures in these two folders, so they are made before the sync that fetches
  // into them.
  fs::create_directories(tmp_ / "htdocs" / "cov");
  fs::create_directories(tmp_ / "htdocs" / "media");
  serveList(smallAccount());
  ASSERT_EQ(R::Stored, sync());

  const auto lists = fake_->requests("/getserviceslist.php");
  ASSERT_EQ(1u, lists.size());
  EXPECT_EQ("pilot", lists[0].params.at("username"));
  // The closing & pins the end of the value: the stored hash goes out exactly as it is, with
  // nothing added and no second encoding.
  EXPECT_NE(std::string::npos, lists[0].query.find(std::string("pwhash=") + kHash + "&"));
  for (const char* key : {"tova_version", "client_type", "cpu_type", "OSVer"})
    EXPECT_EQ(1u, lists[0].params.count(key));

  // The chart service whose product item is its service code leaves no trace.
  EXPECT_EQ("C1:|C2:|E1:Expired Service|N1:",
            text("select group_concat(x, '|') from (select unique_service_id || "
                 "':' || ifnull(why_disabled, '') as x from services order by 1)"));
  // One count covers many columns at once; a single wrong value turns it into 0.
  EXPECT_EQ(
      1,
      count(
          "select count(*) from services where unique_service_id = 'N1' and "
          "next_version_avail_date is null and build_notes = 'Line one & two' and avionics_desc = 'G1000' "
          "and media_image = 'media/sd.png' and oracle_aircraft_serial_number = '' and file_size = 123456"));
  // Each entry reads path, required, card type, format, smallest and largest card size. The second
  // record shows the defaults, with 0 for each value the reply does not give.
  EXPECT_EQ("ldr_sys/nav.bin:1:2:1:1024:4096|Extra:0:3:0:0:0",
            text("select group_concat(filepath || ':' || required || ':' || card_type || ':' || file_format "
                 "|| ':' || "
                 "card_size_min || ':' || card_size_max, '|') from media where unique_service_id = 'N1'"));
  // The inner select sorts the names so that group_concat joins them in a fixed order.
  EXPECT_EQ("oem_merge_vfr_ifr,oem_metadata,oem_ras231,oem_user_pick_dir,oem_zero_crc",
            text("select group_concat(process_name) from (select process_name from customprocess where "
                 "unique_service_id = 'N1' and product_item = 'PNAV' and customer_number = '1001' and "
                 "version = '2405' order by 1)"));
  EXPECT_EQ("oem_garmin",
            text("select group_concat(process_name) from customprocess where unique_service_id = 'C1'"));
  EXPECT_EQ(
      "1001|pilot|q2%2Bhash%3D%3D|2024-05-06 07:08:09|web3|C-1001|pilot@example.com|Ada Pilot",
      text("select customer_number || '|' || username || '|' || password_hash || '|' || page_generation_date "
           "|| '|' || server_name || '|' || customer_id || '|' || email || '|' || customer_name from "
           "customer"));
  // Two chart services with one serial number and file name give one coverage.
  EXPECT_EQ(
      "12345678901234|CH1|2405|2099-02-01 00:00:00|US East|",
      text("select serial_number || '|' || service_code || '|' || version || '|' || version_end_date || '|' "
           "|| description || '|' || x1 from coverage"));
  EXPECT_EQ("1001", text("select customer_number from logins where username = 'pilot'"));

  const auto calls = rec_.calls();
  // The whole list is compared, so an extra event or another order fails too. The devices event
  // comes last; the failure tests below rely on it being raised only after the rows are stored.
  const std::vector<std::string> expected = {"message:Background refreshing in progress...", "user:pilot",
                                             "refresh:1001:1000", "devices:1001"};
  EXPECT_EQ(expected, calls);
  // Both pictures are missing and asked for once each.
  EXPECT_EQ(2u, fake_->requests("/getimage").size());
}

// Every column of the services row, in the table's order, takes the value of its own field.
TEST_F(SyncTest, EveryServicesColumnTakesItsField) {
  // Most values carry the number of their column, so two swapped columns cannot go unnoticed. The
  // sizes from 5000000012 up do not fit in 32 bits and would show a narrowing. Three values are
  // stored differently from how they are sent: the aircraft serial number is stored empty, and the
  // backslashes in two picture paths become slashes.
  const struct {
    const char* column;
    const char* element;  // nullptr: the reply has nothing for it
    const char* sent;
    const char* stored;
  } cols[] = {
      {"unique_service_id", "unique_service_id", "U9", "U9"},
      {"customer_number", "customer_number", "C9", "C9"},
      {"category", "category", "3", "3"},
      {"service_code", "service_code", "v4", "v4"},
      {"order_code", "order_code", "v5", "v5"},
      {"product_item", "product_item", "v6", "v6"},
      {"reference_number", "reference_number", "v7", "v7"},
      {"can_subset", "can_subset", "8", "8"},
      {"filename", "filename", "v9", "v9"},
      {"version", "version", "v10", "v10"},
      {"build_notes", "build_notes", "v11", "v11"},
      {"file_size", "file_size", "5000000012", "5000000012"},
      {"file_crc", "file_crc", "v13", "v13"},
      {"downloads_type", "downloads_type", "v14", "v14"},
      {"coverage", "coverage", "v15", "v15"},
      {"execute_download", "execute_download", "v16", "v16"},
      {"service_renewal_date", "service_renewal_date", "2030-01-17 00:00:17", "2030-01-17 00:00:17"},
      {"version_start_date", "version_start_date", "2030-01-18 00:00:18", "2030-01-18 00:00:18"},
      {"version_end_date", "version_end_date", "2099-01-19 00:00:19", "2099-01-19 00:00:19"},
      {"next_version", "next_version", "v20", "v20"},
      {"next_version_avail_date", "next_version_avail_date", "2030-01-21 00:00:21", "2030-01-21 00:00:21"},
      {"next_version_start_date", "next_version_start_date", "2030-01-22 00:00:22", "2030-01-22 00:00:22"},
      {"serial_number", "serial_number", "AB23-CD23-EF23-GH23", "AB23-CD23-EF23-GH23"},
      {"mx20_cycle", "mx20_cycle", "v24", "v24"},
      {"tail_number", "tail_number", "v25", "v25"},
      {"oracle_aircraft_tail_number", "oracle_aircraft_tail_number", "v26", "v26"},
      {"oracle_aircraft_manufacturer", "oracle_aircraft_manufacturer", "v27", "v27"},
      {"oracle_aircraft_make", "oracle_aircraft_make", "v28", "v28"},
      {"oracle_aircraft_model", "oracle_aircraft_model", "v29", "v29"},
      {"oracle_aircraft_serial_number", "oracle_aircraft_serial_number", "v30", ""},
      {"abbr_prog_filesectors", "abbr_prog_filesectors", "31", "31"},
      {"avionics_desc", "avionics", "v32", "v32"},
      {"service_type", "service_type", "v33", "v33"},
      {"avionics_image", "avionics_image", "no\\34.png", "no/34.png"},
      {"avionics_image_crc", "avionics_image_crc", "v35", "v35"},
      {"media_image", "media_image", "no\\36.png", "no/36.png"},
      {"media_image_crc", "media_image_crc", "v37", "v37"},
      {"why_disabled", "why_disabled", "v38", "v38"},
      {"delta1_filesize", "delta1_filesize", "6000000039", "6000000039"},
      {"delta2_filesize", "delta2_filesize", "6000000040", "6000000040"},
      {"delta3_filesize", "delta3_filesize", "6000000041", "6000000041"},
      {"delta4_filesize", "delta4_filesize", "6000000042", "6000000042"},
      {"coverage_desc", "coverage_desc", "v43", "v43"},
      {"destination_dir", "destination_dir", "v44", "v44"},
      {"coverage_image", "coverage_image", "no/45.png", "no/45.png"},
      {"delta1_cycle", "delta1_cycle", "v46", "v46"},
      {"delta2_cycle", "delta2_cycle", "v47", "v47"},
      {"delta3_cycle", "delta3_cycle", "v48", "v48"},
      {"delta4_cycle", "delta4_cycle", "v49", "v49"},
      {"display_version", "display_version", "v50", "v50"},
      {"next_display_version", "next_display_version", "v51", "v51"},
      {"oem_package_filesize", "oem_package_filesize", "7000000052", "7000000052"},
      {"coverage_image_crc", "coverage_image_crc", "v53", "v53"},
      {"honeywell_fms_level", "honeywell_fms_level", "v54", "v54"},
      {"oem_hide_after_programmed", "oem_hide_after_programmed", "55", "55"},
      {"chart_product_code", "chart_product_code", "v56", "v56"},
      {"date_label_override", "date_label_override", "v57", "v57"},
      {"honeywell_full_signature", "honeywell_full_signature", "v58", "v58"},
      {"service_type_code", "service_type_code", "v59", "v59"},
      {"data_revision", "data_revision", "60", "60"},
      {"oem_package_name", "oem_package_name", "v61", "v61"},
      {"oem_package_filename", "oem_package_filename", "v62", "v62"},
      {"avionics_system", "avionics_system", "1000", "1000"},
  };
  Fields fields;
  for (const auto& c : cols) fields.push_back({c.element, c.sent});
  // The reply's customer number is 9000 but the service carries its own, C9, and the row must keep
  // that one.
  serveList(reply("9000", {serviceElement(fields)}));
  ASSERT_EQ(R::Stored, sync());

  wispdb db;
  // The query reads straight from the shared connection, so its mutex is held until the row has
  // been compared.
  std::lock_guard<std::recursive_mutex> lock(wispdb::db_.mutex());
  sqlite3pp::query q(wispdb::db_, "select * from services");
  // 63 is both the width of the table and the length of cols, and the loop below indexes both with
  // it. A new column needs an entry in cols at the same position and a new number here.
  ASSERT_EQ(63, q.column_count());
  auto row = q.begin();
  ASSERT_TRUE(row != q.end());
  for (int i = 0; i < 63; ++i) {
    SCOPED_TRACE(cols[i].column);
    EXPECT_STREQ(cols[i].column, q.column_name(i));
    EXPECT_EQ(cols[i].stored, (*row).get<std::string>(i));
  }
}

// Each of the 21 flags becomes its own process name; four are stored under another name.
TEST_F(SyncTest, EveryCustomProcessFlagStoresItsName) {
  const std::pair<const char*, const char*> flags[] = {
      {"oem_avidyne", "oem_avidyne"},
      {"oem_garmin", "oem_garmin"},
      {"oem_garmin_mx20", "oem_garmin_mx20"},
      {"oem_garmin_sff_enabled", "oem_garmin_sff_enabled"},
      {"oem_garmin_g1000_fixme", "oem_garmin_g1000_fixme"},
      {"oem_proline21", "oem_proline21"},
      {"oem_avidyne_e2", "oem_avidyne_e2"},
      {"oem_honeywell", "oem_honeywell"},
      {"oem_honeywell_ddl", "oem_honeywell_ddl"},
      {"oem_metadata", "oem_metadata"},
      {"oem_qs2_charts", "oem_qs2_charts"},
      {"jit_231_raster", "oem_ras231"},
      {"combine_ifr_vfr", "oem_merge_vfr_ifr"},
      {"oem_erase_old_dir", "oem_erase_old_dir"},
      {"pick_user_directory", "oem_user_pick_dir"},
      {"zero_crcs_vfrcharts", "oem_zero_crc"},
      {"oem_chart_reset", "oem_chart_reset"},
      {"oem_load231", "oem_load231"},
      {"oem_rockwell_200_chartfilter_fix", "oem_rockwell_200_chartfilter_fix"},
      {"oem_honeywell_elite_flatpack", "oem_honeywell_elite_flatpack"},
      {"oem_subsetreport_cardwrite", "oem_subsetreport_cardwrite"},
  };
  // One service with all flags shows that each adds a row of its own, giving 21. That count could
  // not reveal two swapped names, so further services carry a single flag each, with the flag as
  // their id.
  Fields all = {{"unique_service_id", "ALL"}, {"product_item", "P"}, {"version", "1"}};
  for (const auto& f : flags) all.push_back({f.first, "1"});
  std::vector<std::string> services = {serviceElement(all)};
  // One service per flag, each with only that flag set.
  for (const auto& f : flags)
    services.push_back(serviceElement(
        {{"unique_service_id", f.first}, {"product_item", "P"}, {"version", "1"}, {f.first, "1"}}));
  serveList(reply("9", services));
  ASSERT_EQ(R::Stored, sync());
  EXPECT_EQ(21, count("select count(*) from customprocess where unique_service_id = 'ALL'"));
  for (const auto& f : flags) {
    SCOPED_TRACE(f.first);
    // group_concat joins all rows of the service, so a second, unwanted row would also break the
    // match.
    EXPECT_EQ(f.second, text(std::string("select group_concat(process_name) from customprocess where "
                                         "unique_service_id = '") +
                             f.first + "'"));
  }
}

TEST_F(SyncTest, LargeAccountIsReplacedWhole) {
  serveList(largeReply("2002", 500));
  ASSERT_EQ(R::Stored, sync());
  EXPECT_EQ(500, count("select count(*) from services where customer_number = '2002'"));
  // Two media records per service give 1000. Coverage and subset rows come from every fourth
  // service, 500 / 4 = 125.
  EXPECT_EQ(1000, count("select count(*) from media"));
  EXPECT_EQ(125, count("select count(*) from coverage"));
  EXPECT_EQ(125, count("select count(*) from subset"));
  EXPECT_EQ(750, count("select count(*) from customprocess"));

  // A smaller reply for the same customer must remove what it no longer lists: 3 services and 3 x
  // 2 media rows remain, not 503 and 1006.
  serveList(largeReply("2002", 3));
  ASSERT_EQ(R::Stored, sync());
  EXPECT_EQ(3, count("select count(*) from services"));
  EXPECT_EQ(6, count("select count(*) from media"));
}

// A reply that cannot be stored whole leaves every stored row as it was.
TEST_F(SyncTest, FaultyRepliesKeepTheStoredRows) {
  serveList(largeReply("2002", 500));
  ASSERT_EQ(R::Stored, sync());
  // Taken once, after the good sync. Each case below must leave the tables in this state, so the
  // cases do not depend on their order.
  const std::string before = snapshot();

  std::vector<std::string> bad;
  for (int i = 1; i <= 500; ++i) bad.push_back(numberedService("2002", i));
  // Index 250 is the 251st service. The 250 before it parse well, which makes this the case where
  // a partial list exists but must not be stored.
  bad[250] = serviceElement({{"unique_service_id", "BAD"}, {"category", "eight"}});
  const std::string full = largeReply("2002", 500);
  testsupport::FakeFailure cut;
  cut.cutAfter = static_cast<int64_t>(full.size() / 2);
  testsupport::FakeFailure status500;
  status500.status = 500;

  // Two cases cut the same reply at different levels. A transfer that breaks off fails as a
  // request; a shortened body that arrives in full fails in the parser, because the 40 characters
  // taken off include the 18 of the root's end tag.
  const struct {
    const char* what;
    std::string body;
    testsupport::FakeFailure* failure;
    R result;
    bool noServicesLines;  // the reply parsed to no service at all
  } cases[] = {
      {"bad number in the middle", reply("2002", bad), nullptr, R::ParseFailed, false},
      {"reply cut off in transfer", full, &cut, R::RequestFailed, false},
      {"reply cut off but complete in transfer", full.substr(0, full.size() - 40), nullptr, R::ParseFailed,
       true},
      {"status 500", full, &status500, R::RequestFailed, false},
      {"response code failure", reply("2002", {numberedService("2002", 1)}, "-3"), nullptr, R::ErrorCode,
       false},
      {"success without services", reply("2002", {}), nullptr, R::NoServices, true},
  };
  const fs::path logPath = tmp_ / "log" / "wisp.log";
  ASSERT_EQ(0, wisplog::GetInstance()->Init(logPath.c_str(), LL_DBG4, 50 * 1024 * 1024));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    serveList(c.body);
    // A failure must be used up by one request: the next case adds none of its own and expects to
    // get its body.
    if (c.failure != nullptr) fake_->addFailure("/getserviceslist.php", *c.failure);
    rec_.clear();
    // The log grows over all cases, so only the part written after this point belongs to the
    // current one.
    const size_t logFrom = testsupport::readFile(logPath).size();
    EXPECT_EQ(c.result, sync());
    EXPECT_EQ(before, snapshot());
    // Without stored rows there must be no devices event.
    EXPECT_FALSE(has(rec_.calls(), "devices:2002"));
    const std::string log = testsupport::readFile(logPath).substr(logFrom);
    EXPECT_EQ(c.noServicesLines, log.find("no services error: 'http") != std::string::npos);
  }
}

// A statement that cannot even be prepared throws inside the rewrite: the rows stay
// and the smart folders are still brought in step.
TEST_F(SyncTest, RewriteThatThrowsKeepsTheRowsAndSyncsTheFolders) {
  serveList(smallAccount());
  ASSERT_EQ(R::Stored, sync());
  ASSERT_EQ(0, wispdb().execute("drop table media"));
  // The new table lacks filepath and the other media columns, so the insert cannot be prepared.
  // This is another path than a statement that fails while running, which the trigger test below
  // covers.
  ASSERT_EQ(0, wispdb().execute("create table media (unique_service_id VARCHAR, customer_number VARCHAR)"));
  const std::string before = snapshot();
  // The first sync has already asked for the folders, so the check below counts one more than
  // this.
  const size_t folderSyncs = fake_->requests("/smartfolders/getsmartfolders").size();
  const fs::path logPath = tmp_ / "log" / "wisp.log";
  ASSERT_EQ(0, wisplog::GetInstance()->Init(logPath.c_str(), LL_DBG4, 50 * 1024 * 1024));
  rec_.clear();

  EXPECT_EQ(R::StoreFailed, sync());
  EXPECT_EQ(before, snapshot());
  EXPECT_FALSE(has(rec_.calls(), "devices:1001"));
  EXPECT_EQ(folderSyncs + 1, fake_->requests("/smartfolders/getsmartfolders").size());
  const std::string log = testsupport::readFile(logPath);
  // The exception must be caught around the rewrite. If it travelled further, the second message
  // would appear in the log and the folder request would be skipped.
  EXPECT_NE(std::string::npos, log.find("Error: exception caught: "));
  EXPECT_EQ(std::string::npos, log.find("Get services exception caught"));
}

TEST_F(SyncTest, ErrorCodeRaisesTheReplyTextOnlyWhenThereIsOne) {
  // The replies below carry no customer number, so the 77 in the expected events can only come
  // from this stored row.
  wispdb().execute("insert into customer (customer_number, username, password_hash) values ('77', ?, ?)",
                   kUser, kHash);
  // Failure is more than a negative code: "00", "0x1" and a missing code count as errors too. Only
  // the first reply has a text, and only that one may raise the error event.
  const struct {
    std::string body;
    bool genericError;
  } cases[] = {
      {"<getserviceslist><response_code>-3</response_code><response_text>Account locked</response_text>"
       "</getserviceslist>",
       true},
      {"<getserviceslist><response_code>00</response_code></getserviceslist>", false},
      {"<getserviceslist><response_code>0x1</response_code></getserviceslist>", false},
      {"<getserviceslist></getserviceslist>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    serveList(c.body);
    rec_.clear();
    EXPECT_EQ(R::ErrorCode, sync());
    const auto calls = rec_.calls();
    EXPECT_EQ(c.genericError, has(calls, "error:77:Account locked"));
    // This event is raised in each case, with or without a reply text.
    EXPECT_TRUE(has(calls, "noservices:77:1000"));
  }
}

TEST_F(SyncTest, FailedStatementRollsTheRewriteBack) {
  serveList(smallAccount());
  ASSERT_EQ(R::Stored, sync());
  const std::string before = snapshot();

  // A real constraint failure on the last media row of the next reply.
  ASSERT_EQ(0, wispdb().execute("create trigger refuse before insert on media when new.filepath = 'Boom' "
                                "begin select raise(abort, 'refused'); end"));
  std::string next = smallAccount();
  // 33 and 23 are the lengths of the searched texts. If smallAccount() stops containing one of
  // them, find gives npos and replace throws, so the test cannot pass on an unchanged reply.
  next.replace(next.find("<install_dir>Extra/</install_dir>"), 33, "<install_dir>Boom</install_dir>");
  next.replace(next.find("<version>2001</version>"), 23, "<version>2002</version>");
  serveList(next);
  rec_.clear();
  EXPECT_EQ(R::StoreFailed, sync());
  EXPECT_EQ(before, snapshot());
  // The trigger refuses a media row, yet the new service rows must be gone as well: services and
  // media are rewritten in one transaction.
  EXPECT_EQ(0, count("select count(*) from services where version = '2002'"));
  // The user event does not depend on the store and is raised even though the rewrite fails; the
  // devices event is not.
  EXPECT_TRUE(has(rec_.calls(), "user:pilot"));
  EXPECT_FALSE(has(rec_.calls(), "devices:1001"));
}

TEST_F(SyncTest, ReplyWithoutCustomerNumberAddsRowsBesideTheOld) {
  // With an empty customer number the old rows are not cleared, so A from this sync must survive
  // the next one.
  serveList(reply(
      "", {serviceElement({{"unique_service_id", "A"}, {"product_item", "P"}, {"oem_metadata", "1"}})}));
  ASSERT_EQ(R::Stored, sync());
  serveList(
      reply("", {serviceElement({{"unique_service_id", "B"}, {"product_item", "P"}, {"oem_metadata", "1"}}),
                 serviceElement({{"unique_service_id", "TOVA1"}, {"service_code", "TOVA"}})}));
  rec_.clear();
  ASSERT_EQ(R::Stored, sync());
  EXPECT_EQ("A,B,TOVA1",
            text("select group_concat(unique_service_id) from (select unique_service_id from services "
                 "order by 1)"));
  // The customer table does not grow in the same way: two syncs with an empty number leave one
  // row.
  EXPECT_EQ(1, count("select count(*) from customer"));
  // One row each for A and B; the TOVA1 service sets no flag.
  EXPECT_EQ(2, count("select count(*) from customprocess"));
  // The customer number between the two colons is empty.
  EXPECT_TRUE(has(rec_.calls(), "refresh::1000"));
}

TEST_F(SyncTest, ApplicationUpdateEvents) {
  // The application's own service is recognised by order code, by service code or by the id 1234.
  // In these cases the update is mandatory when that service stands alone or beside a disabled
  // one, and optional when an enabled service is there too.
  const Fields tova = {{"unique_service_id", "T"}, {"order_code", "TOVA"}};
  const Fields byCode = {{"unique_service_id", "T"}, {"service_code", "TOVA"}};
  const Fields byId = {{"unique_service_id", "1234"}};
  const Fields disabled = {{"unique_service_id", "D"}, {"why_disabled", "Lapsed"}};
  const Fields other = {{"unique_service_id", "O"}};
  const struct {
    std::vector<std::string> services;
    const char* event;
  } cases[] = {
      {{serviceElement(tova)}, "appupdate:9:mandatory"},
      {{serviceElement(byCode), serviceElement(disabled)}, "appupdate:9:mandatory"},
      {{serviceElement(byId), serviceElement(other)}, "appupdate:9"},
      {{serviceElement(other)}, nullptr},
  };
  for (const auto& c : cases) {
    serveList(reply("9", c.services));
    rec_.clear();
    ASSERT_EQ(R::Stored, sync());
    const auto calls = rec_.calls();
    // Looks for the prefix only, so the case without an event rules out both the mandatory and the
    // plain form.
    const bool any = std::any_of(calls.begin(), calls.end(),
                                 [](const std::string& s) { return s.rfind("appupdate", 0) == 0; });
    if (c.event == nullptr) {
      EXPECT_FALSE(any);
    } else {
      EXPECT_TRUE(has(calls, c.event)) << c.event;
    }
  }
}

// Starts from 0, the initial value zlib uses for a new checksum, and runs over all bytes in one
// call.
uint32_t crcOf(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Eight lower-case digits with leading zeros, so 1 becomes 00000001. With the closing null that
// takes 9 of the 16 bytes.
std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

TEST_F(SyncTest, PicturesAreFetchedOnlyWhenMissingOrChanged) {
  const std::string png = "\x89PNG fake picture";
  testsupport::writeFile(tmp_ / "b.png", png);
  fake_->serveFile("/getimage", tmp_ / "b.png");
  const fs::path root = tmp_ / "htdocs";
  fs::create_directories(root / "a");
  // X and Y name the same file, once with a backslash and once with a slash. The first entry
  // decides: Y's ffffffff does not match the served bytes, but it must cause neither a second
  // request nor a new fetch in the next sync.
  auto listWith = [&](const std::string& crc) {
    return reply(
        "5",
        {serviceElement(
             {{"unique_service_id", "X"}, {"coverage_image", "a\\b.png"}, {"coverage_image_crc", crc}}),
         serviceElement(
             {{"unique_service_id", "Y"}, {"coverage_image", "a/b.png"}, {"coverage_image_crc", "ffffffff"}}),
         serviceElement(
             {{"unique_service_id", "Z"}, {"media_image", "m.gif"}, {"media_image_crc", hex(crcOf(png))}})});
  };

  serveList(listWith(hex(crcOf(png))));
  ASSERT_EQ(R::Stored, sync());
  auto images = fake_->requests("/getimage");
  // Three services but two files, asked for in the order of the list. The image type follows the
  // field that named the picture: coverages for X, media for Z.
  ASSERT_EQ(2u, images.size());
  EXPECT_EQ("coverages", images[0].params.at("image_type"));
  EXPECT_EQ("b.png", images[0].params.at("filename"));
  EXPECT_EQ(std::string::npos, images[0].path.find("//"));
  EXPECT_EQ("media", images[1].params.at("image_type"));
  EXPECT_EQ(png, testsupport::readFile(root / "a" / "b.png"));
  EXPECT_EQ(png, testsupport::readFile(root / "m.gif"));

  // Same CRCs: nothing is fetched.
  ASSERT_EQ(R::Stored, sync());
  EXPECT_EQ(2u, fake_->requests("/getimage").size());

  // A changed CRC fetches that picture again; no partial file is left behind.
  serveList(listWith("00000001"));
  ASSERT_EQ(R::Stored, sync());
  // Only the picture of X is asked for again. The served bytes still do not match 00000001, and
  // even so the sync makes no second attempt.
  EXPECT_EQ(3u, fake_->requests("/getimage").size());
  std::vector<std::string> names;
  // Lists the whole folder, because a leftover temporary file would have a name the test cannot
  // know.
  for (const auto& e : fs::directory_iterator(root / "a")) names.push_back(e.path().filename().string());
  EXPECT_EQ(std::vector<std::string>{"b.png"}, names);
}

TEST_F(SyncTest, UnsafePictureNamesAreNeverFetched) {
  fake_->serveBody("/getimage", "<script>alert(1)</script>", "text/html");
  std::vector<std::string> services;
  int i = 0;
  // The names cover climbing out with .., an absolute path, file types that are not pictures, an
  // empty path part, a single dot and a closing "..". They are refused before any request, and the
  // sync itself still succeeds.
  for (const char* name : {"../outside.png", "a/../../x.png", "/etc/x.png", "index.html", "scripts/app.js",
                           "a//b.png", "./x.png", "pic.png/.."}) {
    services.push_back(
        serviceElement({{"unique_service_id", "U" + std::to_string(++i)}, {"coverage_image", name}}));
  }
  serveList(reply("5", services));
  ASSERT_EQ(R::Stored, sync());
  EXPECT_TRUE(fake_->requests("/getimage").empty());
  // This is where ../outside.png would land, seen from the document root.
  EXPECT_FALSE(fs::exists(tmp_ / "outside.png"));
  // The file type is compared without regard to case, as b.JPG shows, and subfolders are allowed.
  for (const char* ok : {"a.png", "dir/b.JPG", "c.jpeg", "d.gif", "e.bmp"})
    EXPECT_TRUE(getservices::isSafeImagePath(ok)) << ok;
}

TEST_F(SyncTest, OverlappingForceUpdatesRunOneAfterTheOther) {
  serveList(largeReply("3", 100));
  testsupport::FakeFailure slow;
  // Holds the first reply for a second after 10 bytes, so the second forceupdate() comes while the
  // first sync is still running.
  slow.stall = true;
  slow.stallAfter = 10;
  slow.stallSecs = 1;
  fake_->addFailure("/getserviceslist.php", slow);
  // The call returns 1 without waiting for the sync; waitIdle() below does the waiting.
  EXPECT_EQ(1, mgr_->forceupdate(kUser, kHash));
  EXPECT_EQ(1, mgr_->forceupdate(kUser, kHash));
  mgr_->waitIdle();
  // Waited for after the manager, because a sync hands the smart folders their work and that can
  // run on after it ends.
  smart::Instance()->waitIdle();
  EXPECT_EQ(2u, fake_->requests("/getserviceslist.php").size());
  // Both updates run in full, but the highest number of syncs active at one time must stay 1.
  EXPECT_EQ(1, rec_.maxInSync());
  const auto calls = rec_.calls();
  EXPECT_EQ(2, std::count(calls.begin(), calls.end(), "devices:3"));
}

TEST_F(SyncTest, NoLoginMeansNoRequest) {
  wispdb().execute("delete from logins");
  serveList(smallAccount());
  // Empty credentials fall back to the stored login, which has just been deleted. A name without a
  // hash is not enough either.
  EXPECT_EQ(R::NoLogin, mgr_->runSync("", ""));
  EXPECT_EQ(R::NoLogin, mgr_->runSync("pilot", ""));
  smart::Instance()->waitIdle();
  EXPECT_TRUE(fake_->requests().empty());
  EXPECT_TRUE(rec_.calls().empty());
}

TEST_F(SyncTest, EmptyCredentialsUseTheLastLogin) {
  serveList(smallAccount());
  EXPECT_EQ(R::Stored, mgr_->runSync("", ""));
  smart::Instance()->waitIdle();
  // The name in the request can only come from the stored login, since none was passed in.
  EXPECT_EQ("pilot", fake_->requests("/getserviceslist.php").at(0).params.at("username"));
}

TEST_F(SyncTest, ExpiryReachesOtherCustomers) {
  wispdb db;
  // Three expired services of a customer who is not in the reply. They differ in what decides the
  // outcome: O1 has a next version that is already available, O2 has none, and O3 already has a
  // reason.
  db.execute(
      "insert into services (unique_service_id, customer_number, category, service_code, order_code, "
      "product_item, version_end_date, next_version_avail_date, why_disabled) values "
      "('O1', '999', 3, 'a', 'b', 'c', '2001-01-01 00:00:00', '2001-02-01 00:00:00', ''), "
      "('O2', '999', 3, 'a', 'b', 'c', '2001-01-01 00:00:00', NULL, ''), "
      "('O3', '999', 3, 'a', 'b', 'c', '2001-01-01 00:00:00', '2001-02-01 00:00:00', 'Own reason')");
  serveList(smallAccount());
  ASSERT_EQ(R::Stored, sync());
  // Only O1 is marked as expired. O2 stays blank because no next version date is known, and O3
  // keeps its own reason.
  EXPECT_EQ(
      "O1:Expired Service|O2:|O3:Own reason",
      text("select group_concat(unique_service_id || ':' || why_disabled, '|') from (select * from services "
           "where customer_number = '999' order by unique_service_id)"));
}

TEST_F(SyncTest, StoppedManagerDoesNothing) {
  serveList(smallAccount());
  // Stopping comes before the look at the credentials: they are valid here, yet the result is
  // Stopped and nothing is sent.
  mgr_->shutdown();
  EXPECT_EQ(R::Stopped, mgr_->runSync(kUser, kHash));
  EXPECT_TRUE(fake_->requests().empty());
}

}  // namespace
