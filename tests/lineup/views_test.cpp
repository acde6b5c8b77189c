/*
 * Checks what a ServiceLine gives for display, over rows the tests insert through LineupDb. A test
 * adds its service rows, builds lines by id and version with the shared owner, and compares the
 * JSON, texts, labels, filter answers and sort order they return. Folder membership goes through
 * the owner, whose folders are refreshed after a row is inserted and before the filter is asked.
 * An id without a row yields a blank text or a refusal.
 */
#include "LineupDb.h"
#include "ServiceLine.h"
#include "User.h"

#include <boost/make_shared.hpp>

namespace {

class ViewTest : public LineupDb {
 protected:
  boost::shared_ptr<ServiceLine> line(const std::string& uid, const std::string& version = "1") {
    return boost::make_shared<ServiceLine>(uid, version, *owner_);
  }
  boost::shared_ptr<User> owner_ = boost::make_shared<User>("C1", "owner", "h");
};

}  // namespace

TEST_F(ViewTest, DatesTakeTheirDisplayForm) {
  // The month may be a number, a short name or a full name, and a time must follow the date. Hour
  // 24 is midnight of the next day, so 2024-02-28 24:00:00 gives 29 FEB, which exists because 2024
  // is a leap year. 2023-Feb-29 does not exist and gives an empty text.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"2023-01-05 00:00:00", "05 JAN 2023"},
               {"2023-1-5 10:00:00", "05 JAN 2023"},
               {"2023-Jan-05 12:00:00", "05 JAN 2023"},
               {"2023/january/05 1:2:3", "05 JAN 2023"},
               {"2024-02-28 24:00:00", "29 FEB 2024"},
               {"2023.12.31 23:59:59.5", "31 DEC 2023"},
               {"2023-13-01 00:00:00", ""},
               {"2023-Feb-29 00:00:00", ""},
               {"1399-01-01 00:00:00", ""},
               {"2023-01-05", ""},
               {"garbage 00:00:00", ""},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(c.out, dateFormat(c.in)) << c.in;
  EXPECT_TRUE(logHas("Date format error 2023-13-01 00:00:00 to . "));
}

TEST_F(ViewTest, TheServiceObjectIsCompactAndSorted) {
  addService("A1", "2011",
             {{"version_start_date", "2023-01-05 00:00:00"},
              {"version_end_date", "2023-02-01 00:00:00"},
              {"oracle_aircraft_tail_number", "N1"},
              {"coverage_desc", "Americas \"East\""}});
  auto l = line("A1", "2011");
  // Members come in alphabetical order, and the quotes in the coverage are escaped. The id joins
  // service id and version, A1_2011. The tail number given above is not part of this object.
  EXPECT_EQ(
      "{\"avionics\":\"GNS\",\"can_subset\":\"no\",\"coverage_count\":\"1\",\"coverage_desc\":\"Americas "
      "\\\"East\\\"\",\"data_revision\":\"no\",\"display_version\":\"2011\",\"downloaded\":\"no\","
      "\"enabled\":"
      "\"yes\",\"has_history\":\"no\",\"id\":\"A1_2011\",\"service_type\":\"Nav\",\"status\":\"Available for "
      "update\",\"unique_service_id\":\"A1\",\"use_subset\":\"no\",\"version\":\"2011\",\"version_end_date\":"
      "\"01 FEB 2023\",\"version_start_date\":\"05 JAN 2023\"}\n",
      l->jsonSvcsView());

  // A reason in why_disabled turns enabled to no and takes the place of the usual status text.
  addService("B1", "1",
             {{"serial_number", "SN"},
              {"why_disabled", "Expired Service"},
              {"date_label_override", "Cycle 5"},
              {"data_revision", "1"}});
  addProcess("B1", "1", "oem_user_pick_dir");
  addProcess("B1", "1", "oem_rockwell_200_chartfilter_fix");
  insert("rw200charts", {{"unique_service_id", "B1"}, {"version", "1"}, {"airports", "KJFK"}});
  const std::string b = line("B1")->jsonSvcsView();
  for (const char* member : {"\"data_revision\":\"yes\"", "\"date_label_override\":\"Cycle 5\"",
                             "\"enabled\":\"no\"", "\"oem_user_pick_dir\":\"1\"", "\"rw200charts\":\"KJFK\"",
                             "\"serial_number\":\"SN\"", "\"status\":\"Expired Service\""})
    EXPECT_NE(std::string::npos, b.find(member)) << member;
  EXPECT_EQ("", line("NOPE")->jsonSvcsView());
}

TEST_F(ViewTest, FilterShowsOnlyWhatEveryValueAllows) {
  addService("A1", "1", {{"oracle_aircraft_model", "M20"}});
  addService("APP", "1", {{"category", "2"}});
  insert("smartfolder", {{"customer_number", "C1"}, {"folder_label", "A"}, {"unique_service_id", "1A1"}});
  owner_->updateSmartFolders();
  auto l = line("A1");
  // An empty value leaves that criterion open; the others must match in letter case too, so gns
  // does not find GNS. The line has a model but no tail number, so M20 stands for its aircraft and
  // the unassigned entry does not match.
  struct Case {
    const char* folder;
    const char* aircraft;
    const char* avionics;
    const char* type;
    bool shown;
  } cases[] = {{"", "", "", "", true},
               {"", "M20", "GNS", "Nav", true},
               {"", "", "gns", "", false},
               {"", "", "", "nav", false},
               {"", "Aircraft [unassigned]", "", "", false},
               {"A", "", "", "", false},
               {"A1", "", "", "", true}};
  for (const Case& c : cases)
    EXPECT_EQ(c.shown, l->filter(c.folder, c.aircraft, c.avionics, c.type))
        << c.folder << "|" << c.aircraft << "|" << c.avionics << "|" << c.type;
  // Membership is the label followed by the id: the row "A" + "1A1" also holds "A1" + "A1".
  insert("smartfolder", {{"customer_number", "C1"}, {"folder_label", "A"}, {"unique_service_id", "A1"}});
  owner_->updateSmartFolders();
  EXPECT_TRUE(l->filter("A", "", "", ""));
  EXPECT_FALSE(line("APP")->filter("", "", "", ""));
  EXPECT_FALSE(line("NOPE")->filter("", "", "", ""));
}

TEST_F(ViewTest, TextsOfTheLine) {
  addService("CH", "2301", {{"category", "8"}, {"serial_number", "S"}, {"coverage_desc", "One"}});
  addService("C2", "2301", {{"category", "8"}, {"serial_number", "S"}, {"coverage_desc", "Two"}});
  addService("C3", "2301", {{"category", "8"}, {"serial_number", "S"}, {"coverage_desc", "Three"}});
  auto chart = line("CH", "2301");
  // The three services share category and serial number and form one group: the first coverage is
  // written out and +2 counts the others.
  EXPECT_EQ("GNS Nav (P-CH) One+2", chart->toString());
  EXPECT_EQ("One, Two, Three", chart->getAllCoveragesDesc());
  EXPECT_EQ("C1", chart->getCustomerNum());
  EXPECT_EQ("  () ", line("NOPE")->toString());

  addService("N", "1", {{"oracle_aircraft_model", "M20"}});
  auto model = line("N");
  EXPECT_EQ("M20", model->aircraftTailInfo());
  // The text stops inside an open details array; the caller has to add the entries and close it.
  EXPECT_EQ(
      "{\"internal_only\":\"M20\",\"oracle_aircraft_tail_number\":\"Aircraft "
      "[unassigned]\",\"oracle_aircraft_manufacturer\":\"\",\"oracle_aircraft_model\":\"M20\",\"details\":[",
      model->jsonTailViewStart());
}

TEST_F(ViewTest, OemNameAndVolumeLabelFollowTheCustomProcesses) {
  // The label uses display_version, not the version, which is 1 throughout. A seven-character
  // value is rearranged for two processes: 2301abc gives its last two characters and then its
  // first two, bc23, and 2301.01 gives 0123. The shorter 2301 is kept whole. For oem_honeywell and
  // oem_garmin_sff_enabled, category 8 gives a name and 10 an empty one.
  struct Case {
    const char* process;
    int category;
    const char* displayVersion;
    const char* oem;
    const char* label;
  } cases[] = {{"oem_honeywell", 8, "2301", "honeywell", "EPIC_2301"},
               {"oem_honeywell", 10, "2301", "", "EPIC_2301"},
               {"oem_proline21", 10, "2301", "rockwell", "QS_2301"},
               {"oem_qs2_charts", 8, "2301abc", "qs2universal", "UCDWbc23"},
               {"oem_qs2_charts", 8, "2301", "qs2universal", "UCDW2301"},
               {"oem_garmin_sff_enabled", 8, "1", "Garmin", "QS_1"},
               {"oem_garmin_sff_enabled", 10, "1", "", "QS_1"},
               {"oem_ras231", 10, "2301", "", "2301RXTP"},
               {"oem_ras231", 10, "2301.01", "", "0123RXTP"},
               {"none", 10, "7", "", "QS_7"}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string uid = "U" + std::to_string(n++);
    addService(uid, "1", {{"category", std::to_string(c.category)}, {"display_version", c.displayVersion}});
    addProcess(uid, "1", c.process);
    auto l = line(uid);
    EXPECT_EQ(c.oem, l->oemName()) << c.process << " " << c.category;
    EXPECT_EQ(c.label, l->cdLabel()) << c.process << " " << c.displayVersion;
  }
  addService("PKG", "1", {{"oem_package_name", "acme"}});
  EXPECT_EQ("acme", line("PKG")->oemName());
}

TEST_F(ViewTest, OrderIsAircraftAvionicsIdAndNextVersion) {
  addService("B", "1", {{"oracle_aircraft_tail_number", "N2"}});
  addService("A", "1", {{"oracle_aircraft_tail_number", "N2"}, {"next_display_version", "x"}});
  addService("A", "2", {{"oracle_aircraft_tail_number", "N2"}});
  addService("Z", "1", {{"oracle_aircraft_tail_number", "N1"}, {"avionics_desc", "ZZZ"}});
  addService("U", "1", {{"avionics_desc", "\xC3\x89"}});
  auto b = line("B"), a1 = line("A"), a2 = line("A", "2"), z = line("Z"), u = line("U");
  std::vector<boost::shared_ptr<ServiceLine>> lines = {u, b, a1, a2, z};
  std::sort(lines.begin(), lines.end(), serviceSort);
  // The aircraft decides first: u has none and precedes N1, and z comes before the N2 lines
  // although its avionics sort late. Then A goes before B, and a2 without a next version before a1
  // with x.
  EXPECT_EQ((std::vector<boost::shared_ptr<ServiceLine>>{u, z, a2, a1, b}), lines);
  // Bytes compare unsigned: a high byte sorts after ASCII.
  addService("V", "1", {{"avionics_desc", "Z"}});
  // Neither line has an aircraft, so avionics decide: Z is 90 and the first byte of the other is
  // 195. As a signed char that byte would be -61 and sort first.
  EXPECT_TRUE(*line("V") < *u);
}
