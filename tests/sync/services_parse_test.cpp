/*
 * Feeds reply texts to getservices::ParseSubscriptions and checks the service, media and customer
 * records it fills, the count it returns and the flag that tells whether the whole reply was read.
 * Subset rows are the one result looked up in the database, since parsing itself writes them. The
 * static helpers for dates, serial numbers and response strings, and the month conversion of a
 * service record, are also called directly.
 */
#include "ConfigDb.h"
#include "ServicesXml.h"
#include "TempDir.h"
#include "getservices.h"
#include "wispdb.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/replace.hpp>

#include <cstdint>
#include <limits>

using namespace servicesxml;

namespace {

// Members are built in the order declared: the folder, then the database in it, then the manager.
// They are destroyed in reverse, so the folder outlives both of its users.
class ParseTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_;
  ConfigDb db_{tmp_.path()};
  getservices mgr_;

  // Clears the results of the previous call first, so a test can parse several replies in a row.
  // The manager itself is kept, which lets the subset test see what carries over from one parse to
  // the next.
  int parse(const std::string& xml, bool& complete) {
    services_.clear();
    cust_.init();
    return mgr_.ParseSubscriptions(xml, services_, cust_, complete);
  }
  // The one service of a reply holding only `fields`.
  const service& one(const Fields& fields, const std::vector<std::string>& media = {}) {
    bool complete = false;
    EXPECT_EQ(1, parse(reply("77", {serviceElement(fields, media)}), complete));
    EXPECT_TRUE(complete);
    // EXPECT does not leave the function, so after a failed parse there must still be something to
    // refer to. The normal result points into services_ and is valid only until the next parse().
    static service empty;
    return services_.empty() ? empty : *services_.front();
  }
  int subsetRows() { return wispdb().getValue1<int>("select count(*) from subset"); }

  ServiceList services_;
  customer cust_;
};

TEST_F(ParseTest, CustomerValuesAndRootNamesInAnyCase) {
  bool complete = false;
  // Repeated elements are treated differently by level. At the root the last one wins, so email is
  // c@d; inside a service the first one wins, so version is 1 and not 2 or 3.
  const std::string xml =
      "<getserviceslist><USERNAME>pilot</USERNAME><Customer_Num>42</Customer_Num><email>a@b</email>"
      "<email>c@d</email><customer_name/><response_code>0</response_code><SERVICE><version>1</version>"
      "<Version>2</Version><version>3</version></SERVICE><unknown>x</unknown></getserviceslist>";
  EXPECT_EQ(1, parse(xml, complete));
  EXPECT_TRUE(complete);
  EXPECT_EQ("pilot", cust_.username);
  EXPECT_EQ("42", cust_.customer_num);
  EXPECT_EQ("c@d", cust_.email);
  EXPECT_EQ("", cust_.customer_name);
  EXPECT_EQ("0", cust_.response_code);
  ASSERT_EQ(1u, services_.size());
  EXPECT_EQ("1", services_.front()->version);
}

TEST_F(ParseTest, NumbersConvertStrictlyWithinTheirWidth) {
  // A minus sign is accepted for unsigned fields and wraps: -1 becomes the largest value of the
  // field's width, 64 bits for file_size and 32 for oem_garmin. The delta2_filesize value is 2^64
  // - 1, the largest that fits.
  const service& s = one({{"category", "8"},
                          {"file_size", "-1"},
                          {"data_revision", "-3"},
                          {"oem_metadata", "2"},
                          {"oem_garmin", "-1"},
                          {"oem_hide_after_programmed", "+7"},
                          {"delta2_filesize", "18446744073709551615"}});
  EXPECT_EQ(8, s.category);
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), s.file_size);
  EXPECT_EQ(-3, s.data_revision);
  EXPECT_EQ(2u, s.oem_metadata);
  EXPECT_EQ(std::numeric_limits<uint32_t>::max(), s.oem_garmin);
  EXPECT_EQ(7u, s.oem_hide_after_programmed);
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), s.delta2_filesize);
}

// Each bad value ends the parse at that service: the services before it are
// returned, it and everything after it are not read.
TEST_F(ParseTest, MalformedValuesEndTheParse) {
  // The long numbers lie just outside their types: 2147483648 is one more than a signed 32-bit
  // field holds and 4294967296 one more than an unsigned one. The entity &#32; puts a real blank
  // before the 8, which is refused just like trailing text.
  const struct {
    const char* element;
    const char* value;
  } cases[] = {
      {"category", "&#32;8"},          {"category", "8x"},      {"category", "0x10"},
      {"can_subset", "1.0"},           {"file_size", "1e6"},    {"file_size", "99999999999999999999"},
      {"data_revision", "2147483648"}, {"oem_metadata", "yes"}, {"oem_load231", "4294967296"},
      {"abbr_prog_filesectors", "--1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.element) + "=" + c.value);
    // Starts as true, so the check below proves that the parse cleared it.
    bool complete = true;
    // The bad service stands between two good ones. The customer number comes before it and is
    // kept; the email and service "c" come after it and must not appear.
    const std::string xml = std::string("<getserviceslist><customer_num>1</customer_num>") +
                            serviceElement({{"version", "a"}}) + serviceElement({{c.element, c.value}}) +
                            "<email>late@x</email>" + serviceElement({{"version", "c"}}) +
                            "</getserviceslist>";
    EXPECT_EQ(1, parse(xml, complete));
    EXPECT_FALSE(complete);
    ASSERT_EQ(1u, services_.size());
    EXPECT_EQ("a", services_.front()->version);
    EXPECT_EQ("1", cust_.customer_num);
    EXPECT_EQ("", cust_.email);
  }
}

TEST_F(ParseTest, MalformedMediaValuesEndTheParseToo) {
  for (const char* bad :
       {"<card_type>two</card_type>", "<card_size_max>-</card_size_max>", "<required>true</required>"}) {
    SCOPED_TRACE(bad);
    bool complete = true;
    // The service that holds the bad media record is dropped with it, hence 0 and not 1.
    EXPECT_EQ(0, parse(reply("1", {std::string("<service><media>") + bad + "</media></service>"}), complete));
    EXPECT_FALSE(complete);
  }
}

TEST_F(ParseTest, BrokenDocumentsGiveNothing) {
  // Unlike a bad value, which keeps what was read before it, a broken document yields nothing:
  // even the customer number 9, which stands ahead of the cut, must not reach cust_.
  const std::string good = reply("9", {serviceElement({{"version", "1"}})});
  const struct {
    const char* what;
    std::string xml;
  } cases[] = {
      {"empty", ""},
      {"cut off", good.substr(0, good.size() / 2)},
      {"cut before the root's end", good.substr(0, good.size() - std::string("</getserviceslist>").size())},
      {"not xml", "Internal Server Error"},
      {"other root", "<other><service><version>1</version></service></other>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool complete = true;
    EXPECT_EQ(0, parse(c.xml, complete));
    EXPECT_FALSE(complete);
    EXPECT_TRUE(services_.empty());
    EXPECT_EQ("", cust_.customer_num);
  }
}

TEST_F(ParseTest, DatesAreStoredOnlyInTheReplyForm) {
  // Only the form is checked, not the calendar, so month 19 and day 39 pass. The date part may be
  // missing if the blank before the time is there: " 17:05:09" is kept and "17:05:09" is not.
  const struct {
    const char* value;
    bool kept;
  } cases[] = {{"2021-03-04 17:05:09", true},   {"2021-03-04T17:05:09", true},
               {"2021-03-04t17:05:09", true},   {"&#32;17:05:09", true},
               {"2021-19-39 17:05:09", true},   {"2021-03-04", false},
               {"2021-03-04 17:05:09Z", false}, {"04-03-2021 17:05:09", false},
               {"x2021-03-04 17:05:09", false}, {"17:05:09", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The reply's blanks would be condensed away; an entity keeps one.
    std::string v = boost::replace_all_copy(std::string(c.value), "&#32;", " ");
    EXPECT_EQ(c.kept, getservices::ValidateDate(v));
    const service& s = one({{"version_end_date", c.value}, {"next_version_avail_date", c.value}});
    // A refused date leaves its field empty but does not end the parse, since one() also expects
    // the reply to be read completely.
    EXPECT_EQ(c.kept ? v : "", s.version_end_date);
    EXPECT_EQ(c.kept ? v : "", s.next_version_avail_date);
  }
}

TEST_F(ParseTest, SerialNumbersAreCheckedButAlwaysStored) {
  // Two forms are valid: 14 digits, or four groups of four joined by dashes. An underscore may
  // stand inside a group, as in EF_6, but not in place of a dash.
  const struct {
    const char* value;
    bool valid;
  } cases[] = {{"AB12-cd34-EF_6-7890", true},  {"12345678901234", true},  {"1234567890123", false},
               {"AB12_cd34-EF56-7890", false}, {"1234567890123a", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.valid, getservices::ValidateSN(c.value));
    if (*c.value != '\0') {
      // An invalid serial number is still stored as sent; the check does not filter it.
      EXPECT_EQ(c.value, one({{"serial_number", c.value}}).serial_number);
    }
  }
}

TEST_F(ParseTest, PicturePathsUseSlashes) {
  const service& s = one({{"avionics_image", "img\\av\\g1000.png"}, {"coverage_image", "cov/a.png"}});
  EXPECT_EQ("img/av/g1000.png", s.avionics_image);
  EXPECT_EQ("cov/a.png", s.coverage_image);
}

TEST_F(ParseTest, MediaRecords) {
  const service& s =
      one({{"version", "1"}},
          {mediaElement({{"card_type", "258"},
                         {"card_format", "65537"},
                         {"required", "2"},
                         {"install_dir", "Charts"},
                         {"filename", "charts.bin"},
                         {"card_size_min", "-1"}}),
           mediaElement({{"install_dir", "Charts/"}}), mediaElement({{"filename", "charts.bin"}}),
           mediaElement({{"install_dir", "A\\B\\"}, {"filename", "c.bin"}}), "<media/>",
           mediaElement({{"install_dir", "after-the-empty-one"}})});
  // Six media elements give four records: the empty one ends the list, so the one behind it is not
  // read either.
  ASSERT_EQ(4u, s.mediaGroup.size());
  const media& m = *s.mediaGroup[0];
  EXPECT_EQ(2, m.card_type);
  EXPECT_EQ(1, m.file_format);
  EXPECT_TRUE(m.required);
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), m.card_size_min);
  EXPECT_EQ("Charts/charts.bin", m.filepath);
  EXPECT_FALSE(s.mediaGroup[1]->required);
  // The path is folder, slash, file name. A folder alone loses its closing slash, and a file name
  // alone keeps the joining slash in front.
  EXPECT_EQ("Charts", s.mediaGroup[1]->filepath);
  EXPECT_EQ("/charts.bin", s.mediaGroup[2]->filepath);
  EXPECT_EQ("A/B/c.bin", s.mediaGroup[3]->filepath);
  // The service's own media part keeps its defaults.
  EXPECT_EQ("", s.filepath);
  EXPECT_EQ(0, s.card_type);
}

TEST_F(ParseTest, SubsetsAreSavedOncePerSerialAndParse) {
  // Builds a chart service with a fixed serial number, so that two of them in one reply compete
  // for the same subset row. An empty x1 leaves that element out.
  auto chart = [](const std::string& canSubset, const std::string& x1, const std::string& rwy) {
    Fields f = {{"serial_number", "12345678901234"}, {"can_subset", canSubset}};
    if (!x1.empty()) f.push_back({"subset_x1", x1});
    f.push_back({"subset_y1", "2"});
    f.push_back({"subset_runway_length", rwy});
    f.push_back({"subset_on", "yes"});
    f.push_back({"subset_airport_white_list", "KJFK,KBOS"});
    return serviceElement(f);
  };
  bool complete = false;
  // Neither service gets a row: the first has can_subset 0, the second lacks x1.
  parse(reply("1", {chart("0", "1", "10"), chart("1", "", "20")}), complete);
  EXPECT_EQ(0, subsetRows());

  // The first service wins, so x1 is -1.5 and not 9. Subset values are not held to the strict
  // number rule: "1500ft" reads back as 1500 and "yes" as 0, and the parse goes on.
  parse(reply("1", {chart("1", "-1.5", "1500ft"), chart("1", "9", "99")}), complete);
  wispdb db;
  EXPECT_EQ(1, subsetRows());
  EXPECT_EQ("-1.5", db.getValue1<std::string>("select x1 from subset"));
  EXPECT_EQ(1500, db.getValue1<int>("select rwylen from subset"));
  EXPECT_EQ(0, db.getValue1<int>("select enabled from subset"));
  EXPECT_EQ("KJFK,KBOS", db.getValue1<std::string>("select icao from subset"));

  // The next parse writes the row again.
  db.execute("update subset set x1 = 'changed'");
  // Seeing a serial number blocks a second write only within one parse. If that memory lasted
  // longer, the row would stay at 'changed'.
  parse(reply("1", {chart("1", "-1.5", "1500")}), complete);
  EXPECT_EQ("-1.5", db.getValue1<std::string>("select x1 from subset"));
}

TEST_F(ParseTest, LargeReplyParsesCompletely) {
  bool complete = false;
  EXPECT_EQ(500, parse(largeReply("5", 500), complete));
  EXPECT_TRUE(complete);
  // The last record belongs to service 500, so the reply's order is kept.
  EXPECT_EQ("Notes & more for 500", services_.back()->build_notes);
  EXPECT_EQ(2u, services_.back()->mediaGroup.size());
}

TEST(ServiceRecord, MonthConversion) {
  service s;
  // Day and month need two digits each, and either dashes or slashes separate the parts. Numbers
  // out of range give an empty string, while letters in the day throw.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"31-12-2020", "31 DEC 2020"},
               {"31/12/2020", "31 DEC 2020"},
               {"05-01-2024", "05 JAN 2024"},
               {"32-12-2020", ""},
               {"05-13-2020", ""},
               {"2020-12-31", ""},
               {"5-1-2020", ""},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(c.out, s.monthcvrt(c.in)) << c.in;
  EXPECT_THROW(s.monthcvrt("xx-12-2020"), std::invalid_argument);
}

TEST(ServiceRecord, ResponseStringSearch) {
  // For 0x0 the first alternative matches just the 0, but the end tag does not follow, so the
  // search falls back to the hexadecimal form. The text is searched and not parsed as XML: the
  // first sample never closes its <a>.
  const char* code = "(?<=<response_code>)([-+]?\\d+|0x\\d+)(?=</response_code>)";
  EXPECT_EQ("0x0", getservices::getXMLResponseString("<a><response_code>0x0</response_code>", code));
  EXPECT_EQ("-12", getservices::getXMLResponseString("<RESPONSE_CODE>-12</RESPONSE_CODE>", code));
  EXPECT_EQ("", getservices::getXMLResponseString("<response_code>abc</response_code>", code));
  EXPECT_EQ("", getservices::getXMLResponseString("<x/>", code));
  // A pattern that does not compile gives an empty string and no exception.
  EXPECT_EQ("", getservices::getXMLResponseString("<x/>", "("));
  EXPECT_EQ("Bad login", getservices::getXMLResponseString("<response_text>Bad login</response_text>",
                                                           "(?<=<response_text>).*(?=</response_text>)"));
}

}  // namespace
