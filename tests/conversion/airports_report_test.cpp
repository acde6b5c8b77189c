/*
 * Follows airports from their tables to the finished HTML report: LoadAptDBSet reads and sorts
 * them, CreateReport_HTML puts them into a template, and getKELReportPath names the file. Settings
 * come from the store that ConversionFixture opens, and they are set before a chartsrpt is built,
 * because its constructor already copies absent templates into the write folder and removes old
 * reports. Templates lie in the scripts folder below the finished reports. Table text stays
 * Windows-1252 in the lists and becomes escaped UTF-8 when the HTML is written.
 */
#include "ChartGen.h"
#include "ChartQS2Convert.h"
#include "ConversionFixture.h"
#include "chartsrpt.h"
#include "wispconfig.h"

#include <boost/filesystem/operations.hpp>

#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using chartgen::ReadBytes;
using chartgen::WriteBytes;

// The tail token stands here twice because only the first place of a token is filled. The rows
// between the # and / marks are examples, which the real rows replace.
const char* kTemplate =
    "<html><head><meta charset=\"utf-8\"><title>{{title}}</title></head>\n"
    "<p>{{tail}} / {{tail}} / {{cycle}}</p>\n"
    "<table>{{#yesairports}}<tr><td>example</td></tr>{{/yesairports}}</table>\n"
    "<table>{{#noairports}}<tr><td>example</td></tr>{{/noairports}}</table>\n";

// Airport table in the chart database's layout.
chartgen::Table Airports(const std::vector<std::vector<std::string>>& rows) {
  chartgen::Table t;
  t.fields = {{"F5_6", 'C', 4},  {"F5_107", 'C', 3}, {"ARPT_NAME", 'C', 30}, {"CITY", 'C', 24},
              {"ST_PR", 'C', 2}, {"J5_3", 'C', 3},   {"F5_71", 'C', 30}};
  t.rows = rows;
  return t;
}

std::string Rows(const chartsrpt::AirportList& list) {
  std::string out;
  for (const chartsrpt::airportsrec& a : list)
    out += a.icao + "|" + a.iata + "|" + a.name + "|" + a.city + "|" + a.state + "|" + a.country + "\n";
  return out;
}

class AirportsReport : public ConversionFixture {
 protected:
  void SetUp() override {
    // The base opens the store first; the settings below are written to it.
    ConversionFixture::SetUp();
    enable("1");
    wispconfig cfg;
    ASSERT_TRUE(cfg.setValue("kel.WriteDir", writeDir_.string(), "", false));
  }
  void enable(const char* flag) {
    wispconfig cfg;
    ASSERT_TRUE(cfg.setValue("kel.chartreport_all", flag, "", false));
  }
  void putTemplate(const std::string& text, const std::string& name = "chartsrpt.stache") {
    WriteBytes(reports_ / "scripts" / name, text);
  }
  // Members are initialised in the order they are declared: dir_ in the base comes first, and
  // reports_ needs writeDir_.
  fs::path writeDir_ = dir_ / "w";
  fs::path reports_ = writeDir_ / "htdocsrw" / "reports";
};

TEST_F(AirportsReport, ListsProgrammedAndLeftOutAirportsAsHtml) {
  const fs::path full = dir_ / "full", written = dir_ / "written";
  // The rows are out of order and hold bytes above 0x7F, markup and a token, to show sorting and
  // escaping in the report.
  WriteBytes(full / "airports.dbf",
             chartgen::DbfBytes(Airports({{"KDDD", "DDD", "Delta", "Dover", "DE", "USA"},
                                          {"KAAA", "AAA", "Caf\xE9 <Field>", "Saint-\x80", "NY", "USA"},
                                          {"KCCC", "CCC", "O\x92Hare & Co", "Chicago", "IL", "USA"},
                                          {"KBBB", "BBB", "Bravo {{title}}", "Boston", "MA", "USA"}})));
  // The written set is a display set: its airport table has the display layout.
  WriteBytes(dir_ / "cut" / "airports.dbf",
             chartgen::DbfBytes(Airports({{"KAAA", "AAA", "Caf\xE9 <Field>", "Saint-\x80", "NY", "USA"},
                                          {"KCCC", "CCC", "O\x92Hare & Co", "Chicago", "IL", "USA"}})));
  fs::create_directories(written);
  ChartQS2Convert::createQS2stropriaBFD(dir_ / "cut", written);

  chartsrpt report;
  chartsrpt::AirportList all, programmed;
  ASSERT_TRUE(report.LoadAptDBSet(all, full.string(), true, true));
  ASSERT_TRUE(report.LoadAptDBSet(programmed, written.string(), true, true));
  EXPECT_EQ("KAAA|AAA|Caf\xE9 <Field>|Saint-\x80|NY|USA\nKCCC|CCC|O\x92Hare & Co|Chicago|IL|USA\n",
            Rows(programmed));

  putTemplate(kTemplate);
  const std::string out = report.getKELReportPath("N123 2024-01-25", "html");
  EXPECT_EQ((reports_ / "N123 2024-01-25.html").string(), out);
  // The title's value holds {{tail}} and comes first in the list. Its braces become character
  // references, so the tail value goes to the paragraph and not into the title. filterson has no
  // token in this template.
  const chartsrpt::ValuePairs pairs = {
      {"title", "Charts <b>&</b> {{tail}}"}, {"tail", "N123"}, {"filterson", "yes"}, {"cycle", "2401"}};
  ASSERT_TRUE(report.CreateReport_HTML(all, programmed, out, pairs, "chartsrpt.stache")) << report.errorText;
  // Byte E9 becomes C3 A9, 80 becomes the euro sign E2 82 AC and 92 the quote E2 80 99. Airports
  // in both lists go to the first table with Yes, the rest to the second with No.
  EXPECT_EQ(
      "<html><head><meta charset=\"utf-8\"><title>Charts &lt;b&gt;&amp;&lt;/b&gt; "
      "&#123;&#123;tail&#125;&#125;"
      "</title></head>\n"
      "<p>N123 / {{tail}} / 2401</p>\n"
      "<table><tr><th scope=\"row\">KAAA</th><td>Caf\xC3\xA9 &lt;Field&gt;</td><td>Saint-\xE2\x82\xAC,NY "
      "USA</td>"
      "<td>Yes</td></tr>\n"
      "<tr><th scope=\"row\">KCCC</th><td>O\xE2\x80\x99Hare &amp; Co</td><td>Chicago,IL "
      "USA</td><td>Yes</td></tr>\n"
      "</table>\n"
      "<table><tr><th scope=\"row\">KBBB</th><td>Bravo &#123;&#123;title&#125;&#125;</td><td>Boston,MA "
      "USA</td>"
      "<td>No</td></tr>\n"
      "<tr><th scope=\"row\">KDDD</th><td>Delta</td><td>Dover,DE USA</td><td>No</td></tr>\n"
      "</table>\n",
      ReadBytes(out));
  // A value without a token is logged, but the report still succeeds; here that is filterson.
  EXPECT_TRUE(logged("CreateReport_HTML didn't find token:"));
}

TEST_F(AirportsReport, TheRecordReadLastStandsForItsAirport) {
  const fs::path set = dir_ / "set";
  // KBBB comes twice in one table, and the later row wins. KAAA has no ARPT_NAME, so F5_71
  // supplies its name.
  WriteBytes(set / "AIRPORTS.DBF",
             chartgen::DbfBytes(Airports({{"KBBB", "BBB", "Old name", "Old city", "MA", "USA"},
                                          {"KAAA", "AAA", "", "", "NY", "USA", "Fallback"},
                                          {"KBBB", "BBB", "New name", "New city", "MA", "USA"},
                                          {"KCCC", "CCC", "Charlie", "Chicago", "IL", "USA"}})));
  chartgen::Table vfr;
  // The VFR table names its fields differently and has no F5_107. Its rows stand over those of the
  // IFR table, so KCCC takes its values and loses its IATA code; KEEE is new.
  vfr.fields = {{"F5_6", 'C', 4}, {"F5_71", 'C', 30}, {"J5_1", 'C', 24}, {"J5_2", 'C', 2}, {"J5_3", 'C', 3}};
  vfr.rows = {{"KCCC", "Charlie VFR", "Chicago VFR", "IL", "USA"}, {"KEEE", "Echo", "Erie", "PA", "USA"}};
  WriteBytes(set / "vfrapts.dbf", chartgen::DbfBytes(vfr));
  chartsrpt report;
  chartsrpt::AirportList list;
  ASSERT_TRUE(report.LoadAptDBSet(list, set.string(), true, true));
  EXPECT_EQ(
      "KAAA|AAA|Fallback||NY|USA\n"
      "KBBB|BBB|New name|New city|MA|USA\n"
      "KCCC||Charlie VFR|Chicago VFR|IL|USA\n"
      "KEEE||Echo|Erie|PA|USA\n",
      Rows(list));

  chartsrpt::AirportList programmed = {list[1], list[3]}, left;
  EXPECT_TRUE(report.getNotProgrammedSet(list, programmed, left));
  EXPECT_EQ("KAAA|AAA|Fallback||NY|USA\nKCCC||Charlie VFR|Chicago VFR|IL|USA\n", Rows(left));
  left.clear();
  EXPECT_FALSE(report.getNotProgrammedSet(list, list, left));

  // Without tables: an IFR set is a failure, a VFR set is not.
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  list.clear();
  EXPECT_FALSE(report.LoadAptDBSet(list, empty.string(), true, false));
  EXPECT_EQ("(not an error) file was not found: " + (empty / "stropria.bfd").string(), report.errorText);
  // With VFR asked for as well, having neither table gives an empty list and success.
  EXPECT_TRUE(report.LoadAptDBSet(list, empty.string(), true, true));
  EXPECT_TRUE(list.empty());
  WriteBytes(empty / "vfrapts.dbf", "not a table at all, but more than its header's length");
  // A table that is there but can't be opened as one is a failure, unlike a missing one.
  EXPECT_FALSE(report.LoadAptDBSet(list, empty.string(), false, true));
  EXPECT_EQ("File open failed: '" + (empty / "vfrapts.dbf").string() + "'", report.errorText);

  // Read without a tool, as ahead of a report: the same list, the text in the caller's string.
  chartsrpt::AirportList alone;
  std::string error;
  ASSERT_TRUE(chartsrpt::ReadAirports(alone, set.string(), true, true, error));
  chartsrpt::AirportList withTool;
  ASSERT_TRUE(report.LoadAptDBSet(withTool, set.string(), true, true));
  EXPECT_EQ(Rows(withTool), Rows(alone));
  report.errorText = "untouched";
  alone.clear();
  EXPECT_FALSE(chartsrpt::ReadAirports(alone, empty.string(), false, true, error));
  EXPECT_EQ("File open failed: '" + (empty / "vfrapts.dbf").string() + "'", error);
  // The static reader reports through its own argument and leaves the errorText of a chartsrpt
  // alone.
  EXPECT_EQ("untouched", report.errorText);
}

TEST_F(AirportsReport, RowBlocksMustBeThereInOrder) {
  const chartsrpt::AirportList all = {{"KAAA", "", "Alpha", "A", "NY", "USA"},
                                      {"KBBB", "", "Bravo", "B", "MA", "USA"}};
  const chartsrpt::AirportList programmed = {all[0]};
  const std::string yes = "<tr><th scope=\"row\">KAAA</th><td>Alpha</td><td>A,NY USA</td><td>Yes</td></tr>\n";
  const std::string no = "<tr><th scope=\"row\">KBBB</th><td>Bravo</td><td>B,MA USA</td><td>No</td></tr>\n";
  // A block needs its start mark before its end mark. The second case lacks the noairports block
  // and the third has the yesairports marks reversed: both return false, yet the remaining parts
  // are filled and written. The last case shows that the two blocks may come in either order, and
  // that a repeated block is left as it stands.
  const struct {
    std::string text, expected;
    bool ok;
  } cases[] = {
      {"[{{#yesairports}}x{{/yesairports}}][{{#noairports}}{{/noairports}}]", "[" + yes + "][" + no + "]",
       true},
      {"{{tail}}[{{#yesairports}}x{{/yesairports}}]", "N1[" + yes + "]", false},
      {"[{{/yesairports}}x{{#yesairports}}][{{#noairports}}{{/noairports}}]",
       "[{{/yesairports}}x{{#yesairports}}][" + no + "]", false},
      {"[{{#noairports}}{{/noairports}}{{#noairports}}{{/noairports}}]{{#yesairports}}{{/yesairports}}",
       "[" + no + "{{#noairports}}{{/noairports}}]" + yes, true},
  };
  chartsrpt report;
  for (const auto& c : cases) {
    putTemplate(c.text, "t.stache");
    const std::string out = report.getKELReportPath("blocks", "html");
    EXPECT_EQ(c.ok, report.CreateReport_HTML(all, programmed, out, {{"tail", "N1"}}, "t.stache")) << c.text;
    EXPECT_EQ(c.expected, ReadBytes(out)) << c.text;
  }
}

TEST_F(AirportsReport, FailuresLeaveTheReportEmptyOrUnwritten) {
  const chartsrpt::AirportList all = {{"KAAA", "", "Alpha", "A", "NY", "USA"}};
  {
    chartsrpt report;
    const std::string out = report.getKELReportPath("r", "html");
    EXPECT_FALSE(report.CreateReport_HTML(all, all, out, {}, "missing.stache"));
    EXPECT_EQ(
        "Could not open data file:'" + (reports_ / "scripts" / "missing.stache").string() + "' for reading.",
        report.errorText);
    EXPECT_EQ("", ReadBytes(out));

    putTemplate(kTemplate);
    EXPECT_FALSE(report.CreateReport_HTML(all, all, (dir_ / "no" / "such" / "r.html").string(), {},
                                          "chartsrpt.stache"));
    EXPECT_EQ("Could not open data file:'" + (dir_ / "no" / "such" / "r.html").string() + "' for writing.",
              report.errorText);

    // A device that takes no bytes: the write is a failure, not a report.
    EXPECT_FALSE(report.CreateReport_HTML(all, all, "/dev/full", {}, "chartsrpt.stache"));
    EXPECT_TRUE(logged("Failure writing the report file"));
  }
  enable("0");
  // Written just now, so the clean-up in the next constructor leaves it. With reports switched
  // off, the call must not even empty the file.
  WriteBytes(reports_ / "kept.html", "an earlier report");
  chartsrpt off;
  EXPECT_FALSE(off.CreateReport_HTML(all, all, (reports_ / "kept.html").string(), {}, "chartsrpt.stache"));
  EXPECT_FALSE(off.CreateReport_HTML(all, all, (reports_ / "new.html").string(), {}, "chartsrpt.stache"));
  EXPECT_EQ("an earlier report", ReadBytes(reports_ / "kept.html"));
  EXPECT_FALSE(fs::exists(reports_ / "new.html"));
}

TEST_F(AirportsReport, ReportsOlderThanThirtyDaysAreRemoved) {
  const std::time_t now = 1700000000;
  // Thirty days are 2592000 seconds: b.html at exactly that age stays, while one second more
  // removes a.PDF. Old pdf, html and csv files go, whatever the case of the extension; c.txt, a
  // file named html without extension and the file in a subfolder stay at these ages. kept holds
  // for the fixed time, keptWhenOld for the real clock.
  const struct {
    const char* name;
    std::time_t age;
    bool kept, keptWhenOld;
  } cases[] = {{"a.PDF", 2592001, false, false},      {"b.html", 2592000, true, false},
               {"c.txt", 100000000, true, true},      {"d.csv", 2592001, false, false},
               {"e.Html", 3000000, false, false},     {"f.html", 10, true, false},
               {"sub/g.html", 100000000, true, true}, {"html", 100000000, true, true}};
  const auto put = [&] {
    for (const auto& c : cases) {
      WriteBytes(reports_ / c.name, "report");
      fs::last_write_time(reports_ / c.name, now - c.age);
    }
  };
  put();
  // Made years later by the real clock, it finds every one of them old.
  chartsrpt report;
  for (const auto& c : cases) EXPECT_EQ(c.keptWhenOld, fs::exists(reports_ / c.name)) << c.name;
  // The constructor has already removed files from the first round, so they are put back before
  // the run with the fixed time.
  put();
  EXPECT_TRUE(report.RemoveOldReports(now));
  for (const auto& c : cases) EXPECT_EQ(c.kept, fs::exists(reports_ / c.name)) << c.name;
  EXPECT_TRUE(logged("Removing old report: 'a.PDF'"));
}

TEST_F(AirportsReport, AReportNameIsOnePlainFileName) {
  chartsrpt report;
  // A name or extension with a slash or backslash, an empty one and ".." give an empty path, since
  // the file would not be a plain entry of the reports folder.
  const struct {
    const char* name;
    const char* ext;
    bool ok;
  } cases[] = {{"N123 2024-01-25", "html", true}, {"../escape", "html", false}, {"a/b", "html", false},
               {"/etc/passwd", "html", false},    {"..", "html", false},        {"", "html", false},
               {"report", "../x", false},         {"report", "", false},        {"a\\b", "html", false}};
  for (const auto& c : cases) {
    const std::string got = report.getKELReportPath(c.name, c.ext);
    EXPECT_EQ(c.ok ? (reports_ / (std::string(c.name) + "." + c.ext)).string() : "", got) << c.name << c.ext;
  }
  EXPECT_EQ((reports_ / "AirportReport.html").string(), report.getCardReportPath("AirportReport.html"));
  for (const char* bad : {"..", ".", "x/AirportReport.html", "/AirportReport.html", ""})
    EXPECT_EQ("", report.getCardReportPath(bad)) << bad;
  EXPECT_FALSE(report.CreateReport_HTML({}, {}, report.getCardReportPath(".."), {}, "chartsrpt.stache"));
}

TEST(AirportsReportText, Windows1252BecomesEscapedUtf8) {
  // Byte 81 has no character in Windows-1252 and becomes U+FFFD, EF BF BD. 9F is U+0178, hence C5
  // B8. Braces are escaped as well, so table text can't form a token.
  const struct {
    std::string in, out;
  } cases[] = {{"Plain ASCII 123", "Plain ASCII 123"},
               {"\xE9", "\xC3\xA9"},
               {"\x80", "\xE2\x82\xAC"},
               {"\x92\x9F", "\xE2\x80\x99\xC5\xB8"},
               {"\x81", "\xEF\xBF\xBD"},
               {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&#39;"},
               {"{{x}}", "&#123;&#123;x&#125;&#125;"}};
  for (const auto& c : cases) EXPECT_EQ(c.out, chartsrpt::win1252toHTML(c.in)) << c.in;
}

// The application's templates, where the write folder lacks them; what is there stays.
class ShippedTemplates : public AirportsReport {
 protected:
  void SetUp() override {
    AirportsReport::SetUp();
    // Copies both templates into a folder laid out like an application bundle, with Resources
    // beside MacOS.
    for (const char* name : kNames)
      WriteBytes(app_ / "Resources" / "reports" / "scripts" / name,
                 ReadBytes(fs::path(KEL_SHIPPED_TEMPLATES) / name));
    fs::create_directories(app_ / "MacOS");
    wispconfig cfg;
    // The setting names MacOS; the templates are found from there in the neighbouring Resources
    // folder.
    ASSERT_TRUE(cfg.setValue("kel.AppPathDir", (app_ / "MacOS").string(), "", false));
  }
  static constexpr const char* kNames[] = {"chartsrpt.stache", "chartsrpt_card.stache"};
  fs::path app_ = dir_ / "app";
};

TEST_F(ShippedTemplates, FillEveryHeaderValueAndBothTables) {
  const chartsrpt::AirportList all = {{"KAAA", "", "Alpha", "Albany", "NY", "USA"},
                                      {"KBBB", "", "Bravo", "Boston", "MA", "USA"}};
  const chartsrpt::AirportList programmed = {all[0]};
  // Each value carries its own name, so one found in the HTML shows which token was filled.
  chartsrpt::ValuePairs pairs;
  for (const char* name :
       {"title", "createddate", "tail", "avionics", "coverage", "cycle", "filterson",
        "subscription_airports_total", "subsetted_dataset_size", "subsetted_included_airports",
        "subsetted_excluded_airports", "runway_filter", "exception_airports"})
    pairs.emplace_back(name, std::string("value of ") + name);
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    chartsrpt report;
    const std::string out = (reports_ / (std::string(name) + ".html")).string();
    ASSERT_TRUE(report.CreateReport_HTML(all, programmed, out, pairs, name)) << report.errorText;
    const std::string html = ReadBytes(out);
    for (const auto& pair : pairs) EXPECT_NE(std::string::npos, html.find(pair.second)) << pair.first;
    // No token is left open, so the templates use no name that pairs lacks.
    EXPECT_EQ(std::string::npos, html.find("{{")) << html;
    EXPECT_NE(std::string::npos, html.find("<tr><th scope=\"row\">KAAA</th><td>Alpha</td>")) << html;
    EXPECT_NE(std::string::npos, html.find("<tr><th scope=\"row\">KBBB</th><td>Bravo</td>")) << html;
  }
  // The other way round, each name in pairs has its token in both templates.
  EXPECT_FALSE(logged("didn't find token"));
}

TEST_F(ShippedTemplates, GoWhereTheWriteFolderHasNoEntryOfTheirName) {
  const fs::path scripts = reports_ / "scripts";
  // Put there before the first chartsrpt, so that its constructor finds the name taken.
  putTemplate("the user's own", "chartsrpt_card.stache");
  { chartsrpt report; }
  EXPECT_EQ(ReadBytes(fs::path(KEL_SHIPPED_TEMPLATES) / "chartsrpt.stache"),
            ReadBytes(scripts / "chartsrpt.stache"));
  EXPECT_EQ("the user's own", ReadBytes(scripts / "chartsrpt_card.stache"));
  // A link, even one that leads nowhere, is an entry of its own.
  fs::remove(scripts / "chartsrpt.stache");
  // fs::exists() follows links and says false for this one, so the check must look at the link
  // itself; writing through it would create the file it points to.
  fs::create_symlink(dir_ / "nowhere", scripts / "chartsrpt.stache");
  { chartsrpt report; }
  EXPECT_TRUE(fs::is_symlink(scripts / "chartsrpt.stache"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  // The link and the card template are the only entries expected.
  size_t entries = 0;
  for (fs::directory_iterator it(scripts), end; it != end; ++it) ++entries;
  EXPECT_EQ(2u, entries) << "no temporary file left";
}

}  // namespace
