/*
 * Checks command-line parsing through KELOptions: the count that parse_argv returns, the text that
 * getNVData gives back, the help and error output, and the errors left to the caller. Parse turns
 * a list of strings into the argc and argv the class expects. The value tests run from a table in
 * which a case lists just what differs from the defaults, while the output tests capture stdout
 * around a single parse and compare it with kCaption.
 */
#include "KELOptions.h"

#include <gtest/gtest.h>

#include <boost/program_options/errors.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The output must begin with exactly this text. The tests use sizeof kCaption - 1 as its length,
// which leaves out the terminating null.
const char kCaption[] =
    "KEL's Allowed Command Line Options\n\nExample(s):\n./kel -b 1 -p 8082 -l 1073741824\n"
    "kel --launch-browser 0 --client-type riri_win\n"
    "===============================================================================:\n";  // the library adds
                                                                                           // the colon

const char* const kOptionNames[] = {"write-dir",   "htdocs-dir", "server-ports",  "server-threads",
                                    "client-type", "log-size",   "launch-browser"};

// The arguments come by value so that the program name can be put in front. The pointers are
// collected after that insert, since it may move the strings. The closing null pointer is part of
// argv but not of the count passed on.
int Parse(KELOptions& options, std::vector<std::string> args) {
  args.insert(args.begin(), "kel");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return options.parse_argv(static_cast<int>(args.size()), argv.data());
}

struct ParseCase {
  std::vector<std::string> args;
  // The two options with defaults are counted even when not given: no arguments give 2, "-p" and
  // "-l" give 4, and "--launch 1" gives 2 because it replaces a default.
  int count;
  std::map<std::string, std::string> values;  // options not named here must be ""
};

// googletest finds this by argument-dependent lookup and shows a failing case as its command line.
// It must stay in the namespace of ParseCase to be found.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << "kel";
  for (const auto& a : c.args) *os << " " << a;
}

class OptionsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OptionsParse, GivesEveryValueAsText) {
  const ParseCase& c = GetParam();
  KELOptions options;
  ASSERT_EQ(c.count, Parse(options, c.args));
  std::map<std::string, std::string> expected = {{"server-threads", "10"}, {"launch-browser", "0"}};
  for (const auto& kv : c.values) expected[kv.first] = kv.second;
  // expected[name] creates an empty string for an option that neither the defaults nor the case
  // name, which is just what getNVData must return for it.
  for (const char* name : kOptionNames) EXPECT_EQ(expected[name], options.getNVData(name)) << name;
  EXPECT_EQ("", options.getNVData("no-such-option"));
  EXPECT_EQ("", options.getNVData("help"));
}

// Besides plain pairs, the table covers a value joined to its short option ("-p8082"), a unique
// abbreviation ("--launch"), a value with a blank in it, and a thread count of "abc", which is
// kept as text because parsing does not check for numbers.
INSTANTIATE_TEST_SUITE_P(Cases, OptionsParse,
                         ::testing::Values(ParseCase{{}, 2, {}},
                                           ParseCase{{"-p", "8082", "-l", "1073741824"},
                                                     4,
                                                     {{"server-ports", "8082"}, {"log-size", "1073741824"}}},
                                           ParseCase{{"-p8082"}, 3, {{"server-ports", "8082"}}},
                                           ParseCase{{"--launch", "1"}, 2, {{"launch-browser", "1"}}},
                                           ParseCase{{"--write-dir=/tmp/w x", "--server-threads", "abc"},
                                                     3,
                                                     {{"write-dir", "/tmp/w x"}, {"server-threads", "abc"}}},
                                           ParseCase{{"-w", "/w", "-d", "/d", "-p", "8082,8083", "-t", "4",
                                                      "-c", "riri_win", "-l", "5000", "-b", "1"},
                                                     7,
                                                     {{"write-dir", "/w"},
                                                      {"htdocs-dir", "/d"},
                                                      {"server-ports", "8082,8083"},
                                                      {"server-threads", "4"},
                                                      {"client-type", "riri_win"},
                                                      {"log-size", "5000"},
                                                      {"launch-browser", "1"}}}));

TEST(Options, HelpPrintsTheOptionListAndStops) {
  // The third list puts --help between valid options: it still stops the parse with -1.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"-p", "8082", "--help", "-b", "1"}}) {
    KELOptions options;
    ::testing::internal::CaptureStdout();
    const int rc = Parse(options, args);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(-1, rc);
    // Position 0, not merely found: nothing may be printed before the caption.
    EXPECT_EQ(0u, out.find(kCaption)) << out;
    for (const char* text :
         {"-h [ --help ]", "command line arguments:", "-w [ --write-dir ] arg", "<writable data directory>",
          "-d [ --htdocs-dir ] arg", "<htdocs folder>", "-p [ --server-ports ] arg",
          "<port(s) for http server>", "-t [ --server-threads ] arg (=10)",
          "<number of threads for http server>", "-c [ --client-type ] arg", "<client type>",
          "-l [ --log-size ] arg", "<max bytes for log file size>", "-b [ --launch-browser ] arg (=0)",
          "<launch default browser and point to", "current kel and its port number>"})
      EXPECT_NE(std::string::npos, out.find(text)) << text;
    EXPECT_EQ("\n\n", out.substr(out.size() - 2));
  }
}

TEST(Options, HelpLinesKeepTheirOrderAndWidth) {
  KELOptions options;
  ::testing::internal::CaptureStdout();
  Parse(options, {"-h"});
  const std::string out = ::testing::internal::GetCapturedStdout();
  size_t last = 0;
  for (const char* name : {"--help", "--write-dir", "--htdocs-dir", "--server-ports", "--server-threads",
                           "--client-type", "--log-size", "--launch-browser"}) {
    // The search starts behind the caption, whose example line already contains --launch-browser
    // and --client-type and would give positions that are too early.
    const size_t at = out.find(name, sizeof kCaption - 1);
    ASSERT_NE(std::string::npos, at) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  // No line passes the width of 80, and one-line descriptions share one column.
  const std::string body = out.substr(sizeof kCaption - 1);
  std::set<size_t> columns;
  for (size_t start = 0; start < body.size();) {
    // Relies on the output ending in a newline, as the help test above checks, so that a line end
    // is found for each start inside the body.
    const size_t end = body.find('\n', start);
    const std::string line = body.substr(start, end - start);
    EXPECT_LE(line.size(), 80u) << line;
    // The first " <" marks where a description begins. Lines without one, such as the one for
    // --help, do not take part in the column check.
    const size_t desc = line.find(" <");
    if (desc != std::string::npos) columns.insert(desc);
    start = end + 1;
  }
  EXPECT_EQ(1u, columns.size());
}

TEST(Options, UnknownOptionPrintsTheMessageAndTheList) {
  KELOptions options;
  ::testing::internal::CaptureStdout();
  const int rc = Parse(options, {"--bogus", "1"});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(-1, rc);
  const std::string message = boost::program_options::unknown_option("--bogus").what();
  // The 3 counts the newline before the message and the two after it; the caption must follow
  // directly.
  EXPECT_EQ("\n" + message + "\n\n" + kCaption, out.substr(0, message.size() + 3 + sizeof kCaption - 1))
      << out;
  EXPECT_NE(std::string::npos, out.find("<client type>"));
}

TEST(Options, OtherParseErrorsReachTheCaller) {
  // Unlike --help and an unknown option, which print and return -1, these errors are thrown. "--s"
  // is ambiguous because it fits both --server-ports and --server-threads.
  const std::vector<std::vector<std::string>> cases = {
      {"-p"},                  // no value
      {"--write-dir"},         // no value
      {"-p", "1", "-p", "2"},  // given twice
      {"stray"},               // no option at all
      {"--s", "1"},            // ambiguous abbreviation
  };
  for (const auto& args : cases) {
    KELOptions options;
    EXPECT_THROW(Parse(options, args), boost::program_options::error) << args[0];
  }
}

TEST(Options, ParseAgainStartsFromAnEmptyMap) {
  KELOptions options;
  // One given option plus the two defaults make 3. The second parse must fall back to 2, or
  // client-type has survived from the first.
  ASSERT_EQ(3, Parse(options, {"-c", "riri_win"}));
  ASSERT_EQ(2, Parse(options, {}));
  EXPECT_EQ("", options.getNVData("client-type"));
}

}  // namespace
