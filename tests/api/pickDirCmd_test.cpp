// The folder picker over the process's device manager, on folder-backed volumes: the tree, the
// folder kept per medium and customer, and a medium with a link that leads off it.
#include "pickDirCmd.h"
#include "ManagerFixture.h"
#include "PickDirTree.h"
#include "RunCmd.h"

#include <json/json.h>

#include <boost/filesystem.hpp>

#include <sstream>

namespace {

namespace fs = boost::filesystem;

const char* const kOk = "HTTP/1.1 200 OK\r\nCache: no-cache\r\n";
const char* const kFailed = "HTTP/1.1 500 Internal Server Error\r\n";

// Gives the tests one signed-in customer, C1, and one mounted medium, and keeps the medium's path
// and id for building requests and expected answers.
class PickDir : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    devices_ = getdevices::Instance(options_);
    ASSERT_TRUE(wispdb().AddLogin("owner", "h", "sid", "C1", false));
    card_ = media_->mount("CARD");
    // Comes after the mount, so that the device manager can pick the volume up before a test asks
    // for it by id.
    devices_->pollCycle();
    // card_ ends in a separator, which is cut here so that root_ + "/A" has a single slash. The
    // start folder falls back to card_, with the separator.
    root_ = card_.substr(0, card_.size() - 1);
    id_ = fatId(card_);
  }
  void mkdirs(const std::vector<std::string>& rels) {
    for (const std::string& r : rels) fs::create_directories(root_ + "/" + r);
  }
  // Sets media_id and rel last, so they win over the same keys in more.
  Reply pick(const std::string& rel, const QueryParams& more = {}) {
    QueryParams q = more;
    q["media_id"] = id_;
    q["rel"] = rel;
    return run(cmd_, "owner", q);
  }
  // Parses the answer into items keyed by their rel. Tests look for absent folders with count(),
  // because items[...] would insert an empty entry.
  std::map<std::string, PickDirItem> tree(const std::string& rel) {
    const Reply r = pick(rel);
    EXPECT_EQ(kOk, r.header);
    bool ok = false;
    auto items = pickDirItems(r.body, &ok);
    EXPECT_TRUE(ok) << r.body;
    return items;
  }
  static std::vector<std::string> rows() {
    std::vector<std::string> out;
    // Joins the three columns into one text, such as "id|C1|/path/B/b1". The query has no ORDER
    // BY, so a comparison of several rows could not rely on their order.
    sqlite3pp::query q(wispdb::db_,
                       "SELECT media_id || '|' || customer_number || '|' || last_directory FROM devices");
    for (const auto& row : q) out.push_back(row.get<std::string>(0));
    return out;
  }
  std::string startFolder() {
    const Reply r = pick("", {{"showlastfolder", "1"}});
    EXPECT_EQ(kOk, r.header);
    Json::Value v;
    std::istringstream(r.body) >> v;
    return v["root_dir"].asString();
  }

  getdevices* devices_ = nullptr;
  pickDirCmd cmd_;
  std::string card_, root_, id_;
};

TEST_F(PickDir, TheTreeKeepsTheWidgetsLayout) {
  mkdirs({"A/a1"});
  const Reply r = pick("");
  // A request without any rel must be handled as well, not only one with an empty rel.
  EXPECT_EQ(0, run(cmd_, "owner", {{"media_id", id_}}).code);
  EXPECT_EQ(kOk, r.header);
  // The medium root appears as "/". Its folder A is visible but collapsed, and a1 one level below
  // is already in the markup, hidden until A is opened.
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ul class=\"jqueryFileTree\">\n"
      "<li class=\"directory expanded\"  style=\"display: block;\">\n<a href=\"#\" rel=\"/\">/</a>\n"
      "<ul style=\"display: block;\">\n"
      "<li class=\"directory collapsed\"  style=\"display: block;\">\n<a href=\"#\" rel=\"" +
          root_ +
          "/A\">A</a>\n<ul style=\"display: block;\">\n"
          "<li class=\"directory collapsed\"  style=\"display: none;\">\n<a href=\"#\" rel=\"" +
          root_ +
          "/A/a1\">a1</a>\n<ul style=\"display: none;\">\n"
          "</ul></li>\n</ul></li>\n</ul></li>\n</ul>",
      r.body);
}

TEST_F(PickDir, TheTreeOpensAroundTheCurrentFolder) {
  mkdirs({"A/a1/deep", "A/a2", "B/b1", ".hidden/h1"});
  testsupport::writeFile(root_ + "/file.txt", "not a folder");

  auto items = tree("");
  // The six are "/", A, a1, a2, B and b1. The third level, the dot folder and the plain file are
  // left out.
  EXPECT_EQ(6u, items.size());
  for (const char* rel : {"/A", "/B"}) {
    const PickDirItem& i = items[root_ + rel];
    EXPECT_EQ("directory collapsed", i.cls) << rel;
    EXPECT_EQ("display: block;", i.style) << rel;
    EXPECT_EQ("/", i.parent);
  }
  EXPECT_EQ("display: none;", items[root_ + "/A/a1"].style);
  EXPECT_EQ(root_ + "/A", items[root_ + "/A/a1"].parent);
  EXPECT_EQ(0u, items.count(root_ + "/A/a1/deep"));

  // Four spellings of one folder: the full path, a path relative to the medium, a backslash as
  // separator, and a path with ".." and a trailing slash. All must select A.
  for (const std::string& rel : {root_ + "/A", std::string("A"), root_ + "\\A", root_ + "/B/../A/"}) {
    items = tree(rel);
    const PickDirItem& a = items[root_ + "/A"];
    EXPECT_EQ("directory expanded", a.cls) << rel;
    EXPECT_TRUE(a.selected) << rel;
    for (const char* sub : {"/A/a1", "/A/a2"}) {
      EXPECT_EQ("directory collapsed", items[root_ + sub].cls) << sub;
      EXPECT_EQ("display: block;", items[root_ + sub].style) << sub;
    }
    EXPECT_EQ(0u, items.count(root_ + "/A/a1/deep"));
    EXPECT_EQ("directory expanded", items[root_ + "/B"].cls);
    EXPECT_EQ("display: block;", items[root_ + "/B"].style);
    EXPECT_EQ(0u, items.count(root_ + "/B/b1")) << "the sibling's list stays empty";
  }
  items = tree("/");
  EXPECT_TRUE(items["/"].selected);
}

TEST_F(PickDir, NamesAreEscapedForTheTreeAndForJson) {
  // The per cent sign becomes %25 and the markup characters become entities, while spaces stay as
  // they are. So "50% <A" is expected as "50%25 &lt;A".
  const std::string odd = "50% <A&B> 'q' \"x\"";
  mkdirs({odd});
  const Reply r = pick("");
  const std::string encoded = "50%25 &lt;A&amp;B&gt; &#39;q&#39; &quot;x&quot;";
  EXPECT_NE(std::string::npos, r.body.find("rel=\"" + root_ + "/" + encoded + "\">" + encoded + "</a>"))
      << r.body;

  // The request carries the plain name, and the JSON answer must give back exactly that name once
  // parsed.
  EXPECT_EQ(kOk, pick(root_ + "/" + odd, {{"save", "1"}}).header);
  EXPECT_EQ(root_ + "/" + odd, startFolder());
}

TEST_F(PickDir, TheLastFolderIsKeptPerMediumAndCustomer) {
  mkdirs({"A", "B/b1"});
  EXPECT_EQ(card_, startFolder()) << "nothing kept yet: the medium root";
  pick(root_ + "/A", {{"save", "1"}});
  pick("B/b1", {{"save", "1"}});
  // The second save replaces the first, so one row remains, and the relative "B/b1" is kept as a
  // full path.
  EXPECT_EQ(std::vector<std::string>{id_ + "|C1|" + root_ + "/B/b1"}, rows());
  EXPECT_EQ(root_ + "/B/b1", startFolder());

  // Once the kept folder is gone, asking for the start folder both falls back to the medium root
  // and deletes the row.
  fs::remove_all(root_ + "/B");
  EXPECT_EQ(card_, startFolder());
  EXPECT_TRUE(rows().empty());
}

TEST_F(PickDir, NothingOffTheMediumIsListedAnsweredOrKept) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "secret");
  mkdirs({"A"});
  fs::create_directory_symlink(outside, root_ + "/out");
  // This link stays on the medium, yet it is expected to be left out and refused just like the one
  // that leads off it.
  fs::create_directory_symlink(root_ + "/A", root_ + "/alias");

  auto items = tree("");
  EXPECT_EQ(1u, items.count(root_ + "/A"));
  EXPECT_EQ(0u, items.count(root_ + "/out")) << "a link is not listed";
  EXPECT_EQ(0u, items.count(root_ + "/alias"));

  // Covers links named directly and passed through, climbing with "..", and absolute paths
  // elsewhere. The last one resolves to a CARD2 beside the medium's folder.
  for (const std::string& rel :
       {root_ + "/out", root_ + "/out/secret", root_ + "/alias", std::string("out"),
        std::string("../outside"), root_ + "/../outside", (dir_ / "outside").string(), std::string("/etc"),
        root_ + "/A/../../CARD2"}) {
    const Reply r = pick(rel, {{"save", "1"}});
    EXPECT_EQ(kFailed, r.header) << rel;
    EXPECT_EQ("", r.body) << rel;
  }
  EXPECT_TRUE(rows().empty()) << "a folder off the medium is never kept";

  // A row that names a link, as an older program may have left it.
  LineupDb::insert("devices",
                   {{"media_id", id_}, {"customer_number", "C1"}, {"last_directory", root_ + "/out"}});
  // A kept path is checked again when it is read: the linked folder is not answered, and its row
  // is removed.
  EXPECT_EQ(card_, startFolder());
  EXPECT_TRUE(rows().empty());
}

TEST_F(PickDir, AStoreThatCannotKeepFoldersLeavesTheMediumRoot) {
  // Store failures are logged and never reach the reply as an error text.
  mkdirs({"A"});
  // Without the table both the save and the later lookup fail, yet the picker must still answer
  // with the tree and the medium root.
  ASSERT_EQ(0, wispdb().execute("DROP TABLE devices"));
  const Reply saved = pick(root_ + "/A", {{"save", "1"}});
  EXPECT_EQ(kOk, saved.header);
  EXPECT_EQ(1u, pickDirItems(saved.body).count(root_ + "/A"));
  EXPECT_EQ(card_, startFolder());
  EXPECT_TRUE(logHas("Exception:'no such table: devices'"));
}

TEST_F(PickDir, WithoutASignInOrAKnownMediumTheAnswerIsAnEmpty500) {
  mkdirs({"A"});
  QueryParams q = {{"media_id", id_}, {"rel", ""}};
  std::vector<HttpHdr> headers;
  Reply r;
  // Calls the command directly to pass a session that does not exist. The return code is still 0;
  // the failure shows only in the header.
  EXPECT_EQ(0, cmd_.HandleRequest("unknown-session", "owner", q, headers, r.header, r.body));
  EXPECT_EQ(kFailed, r.header);
  EXPECT_EQ("", r.body);

  r = run(cmd_, "owner", {{"media_id", "nope"}, {"rel", ""}});
  EXPECT_EQ(kFailed, r.header);
  EXPECT_EQ("", r.body);
  EXPECT_TRUE(logHas("Could not find the mount point for media_id:'nope'"));

  // Here the id is still that of the mounted card, but its folder no longer exists on disk.
  fs::remove_all(root_);
  r = pick("");
  EXPECT_EQ(kFailed, r.header);
  EXPECT_EQ("", r.body);
}

}  // namespace
