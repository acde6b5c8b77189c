// Each chart loader's layout through one running kel: the lines are downloaded
// and merged from the fake maker's packs (and OEM packages), programmed onto
// one FUSE-mounted exFAT image, each into its own folder, and the medium is
// compared file by file; the medium's record then lists every line.
#include "../core/KelProcess.h"
#include "../sync/ConfigDb.h"
#include "../sync/ServicesXml.h"
#include "../transfer/Arinc665Check.h"
#include "CalcCRC.h"
#include "ChartGen.h"
#include "ChartGenAvi.h"
#include "ChartGenGeo.h"
#include "FakeMaker.h"
#include "HoneywellDDL.h"
#include "JsonParse.h"
#include "Media.h"
#include "strutil.h"

#include <json/json.h>
#include <zlib.h>
#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Runs the chart loaders end to end. SetUpTestSuite builds one shared World, with a fake maker's
// server, a loop-mounted exFAT volume and a running kel, and lists every entry of lines() against
// the same pack, so the extra fields decide which loader a line gets. A test asks kel over HTTP to
// download a line, then to program it, polls /listen for the closing event, and compares the
// volume with the merged set left under the home folder. Volume, installed OEM data and medium
// record outlive a single test, so tests work in folders of their own and put shared data back
// before they check results.
const char* const kPassword = "00112233445566778899aabbccddeeff";
const char* const kCode = "001AB00001";
const char* const kCycle = "202301.1";
const char* const kSite = "https://charts.example.test";

// One service in the maker's list. The serial also names the folder of the merged set under
// home/update, an empty dest means the medium's root, and extra holds the fields that set this
// line apart from the common ones.
struct Line {
  std::string uid, serial, dest;
  servicesxml::Fields extra;
};
// Every line takes the same pack; each its own serial number, processes and folder.
const std::vector<Line>& lines() {
  // Built once, on the first call, and kept for the life of the process, so the references that
  // line() hands out stay valid. Its size is also the number of services SetUpTestSuite waits for.
  static const std::vector<Line> all = {
      {"CG", "SNG", "garmin", {{"oem_garmin", "1"}}},
      {"CF", "SNF", "g1000fix", {{"oem_garmin_g1000_fixme", "1"}, {"avionics_system", "1000"}}},
      {"CN", "SNN", "g1000", {{"oem_garmin_g1000_fixme", "1"}, {"avionics_system", "20"}}},
      {"CM", "SNM", "mx20", {{"oem_garmin_mx20", "1"}}},
      {"CQ", "SNQ", "qs2", {{"oem_qs2_charts", "1"}}},
      {"CH", "SNH", "hwl", {{"oem_honeywell", "1"}, {"oem_honeywell_ddl", "1"}}},
      {"CE", "SNE", "", {{"oem_honeywell", "1"}, {"oem_honeywell_elite_flatpack", "1"}}},
      {"CD", "SND", "delta", {{"oem_honeywell_ddl", "1"}, {"oem_package_name", "honeywell"}}},
      {"CK", "SNK", "hwlcase", {{"oem_honeywell", "1"}, {"oem_erase_old_dir", "1"}}},
      {"CB",
       "SNB",
       "elite",
       {{"oem_honeywell", "1"}, {"oem_honeywell_elite_flatpack", "1"}, {"oem_erase_old_dir", "1"}}},
      {"CA",
       "SNA",
       "ab",
       {{"oem_honeywell_ddl", "1"}, {"oem_erase_old_dir", "1"}, {"oem_package_name", "honeywell"}}},
      {"CZ", "SNZ", "hwlkeep", {{"oem_honeywell", "1"}}},
      {"CY", "SNY", "hwlold", {{"oem_honeywell_ddl", "1"}, {"oem_package_name", "honeywell"}}},
      {"CR", "SNR", "raster", {{"jit_231_raster", "1"}, {"zero_crcs_vfrcharts", "1"}}},
      {"CP", "SNP", "pl21", {{"oem_proline21", "1"}, {"display_version", "01-2023.1"}}},
      {"CL",
       "SNL",
       "pl21bad",
       {{"oem_proline21", "1"}, {"display_version", "1116"}, {"oem_erase_old_dir", "1"}}},
      {"C2", "SN2", "e2", {{"oem_avidyne_e2", "1"}, {"oem_package_name", "e2unit"}}},
      {"CX", "SNX", "e2none", {{"oem_avidyne_e2", "1"}}},
      {"CV", "CH-12-345", "avi", {{"oem_avidyne", "1"}}},
      {"CW", "CH-12-346", "aviw", {{"oem_avidyne", "1"}}},
      {"C3", "CH-12-347", "aviy", {{"oem_avidyne", "1"}, {"oem_erase_old_dir", "1"}}},
      {"CU", "CH-12-348", "aviu", {{"oem_avidyne", "1"}}},
      {"C4", "CH-12-349", "aviz", {{"oem_avidyne", "1"}}},
  };
  return all;
}

// Pairs each regular file's path relative to the folder with its full path. Folders themselves are
// left out, and the order is that of the directory walk, so callers that compare put the result
// into a map or look files up singly. A folder that does not exist throws.
std::vector<std::pair<std::string, fs::path>> filesUnder(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
    if (fs::is_regular_file(it->status()))
      files.push_back({fs::relative(it->path(), folder).string(), it->path()});
  return files;
}
// Inflates one stored pack member. The full size comes from the member's pack entry and fixes the
// buffer. A failed inflate gives an empty string, which the caller catches with its length check
// before it indexes into the chart.
std::string inflated(const std::string& stored, uint32_t full) {
  std::string out(full, '\0');
  // uncompress reads this as the room in the buffer and writes back the length it produced, which
  // the resize below then applies.
  uLongf len = full;
  if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &len, reinterpret_cast<const Bytef*>(stored.data()),
                 stored.size()) != Z_OK)
    return std::string();
  out.resize(len);
  return out;
}
// Names of the direct children, files and folders alike. A missing folder gives an empty set, so a
// comparison fails with a readable difference instead of an exception.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (fs::directory_iterator it(folder), end; it != end; ++it) names.insert(it->path().filename().string());
  return names;
}

// The staged kel run from an application folder of its own, whose resources hold the
// data the installation supplies (the Avidyne units' OEM data): the program is a hard link
// (a copy across file systems), the rest of the stage is linked in.
class AppKel {
 public:
  // The stage is the folder two levels above the kel program, the one that holds MacOS, Helpers
  // and Resources. The constructor rebuilds that shape under app and starts the process; waitReady
  // tells when it can be used.
  AppKel(const fs::path& app, const fs::path& writeDir, int port) : writeDir_(writeDir), port_(port) {
    const fs::path stage = fs::path(kelproc::kelPath()).parent_path().parent_path();
    fs::create_directories(app / "MacOS");
    // Resources is a real folder and just two of its children are links. That lets the suite put
    // an oemdata folder in it, and rename its contents, without touching the stage.
    fs::create_directories(app / "Resources");
    boost::system::error_code ec;
    // The error code overload keeps a failed link from throwing, so the copy below can take over
    // when app lies on another file system.
    fs::create_hard_link(kelproc::kelPath(), app / "MacOS" / "kel", ec);
    if (ec) fs::copy_file(kelproc::kelPath(), app / "MacOS" / "kel");
    fs::create_directory_symlink(stage / "Helpers", app / "Helpers");
    for (const char* r : {"htdocs", "plugins"})
      fs::create_directory_symlink(stage / "Resources" / r, app / "Resources" / r);
    fs::create_directories(writeDir);
    // The output goes beside the write folder, not into it, so it does not mix with the files kel
    // keeps there.
    out_ = (writeDir.parent_path() / "kel.out").string();
    pid_ = kelproc::Kel::spawn(
        {(app / "MacOS" / "kel").string(), "-p", std::to_string(port), "-w", writeDir.string()}, out_);
  }
  // Ends a kel that is still running. The waitpid after the kill reaps the child, so no zombie is
  // left and the process is gone before the folders it uses are removed.
  ~AppKel() {
    if (!exited()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would hold the same process id, and both destructors would try to end it.
  AppKel(const AppKel&) = delete;
  AppKel& operator=(const AppKel&) = delete;

  // Ready means that port.txt holds exactly the address asked for, so a file that is still empty
  // or half written does not count. An early exit ends the wait at once and the last condition
  // turns it into false, which saves waiting out the time limit.
  bool waitReady() {
    const fs::path file = writeDir_ / "cache" / "port.txt";
    const std::string want = "127.0.0.1:" + std::to_string(port_);
    return kelproc::waitFor([&] { return exited() || (fs::exists(file) && readFile(file) == want); }) &&
           !exited();
  }
  void signal(int sig) { kill(pid_, sig); }
  bool waitExit(int seconds) {
    return kelproc::waitFor([&] { return exited(); }, seconds);
  }
  int port() const { return port_; }
  std::string output() const { return readFile(out_); }

 private:
  // Polls without blocking. The call that first sees the exit also reaps the child, so the result
  // must be remembered: pid_ becomes -1 and later calls answer true without asking the system
  // again.
  bool exited() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }
  fs::path writeDir_;
  int port_;
  std::string out_;
  pid_t pid_ = -1;
};

// One kel, one image and the maker's packs for all the tests of this file.
struct World {
  // Member order matters, since destruction runs backwards: kel goes first, then the mount, the
  // loop device below it and the fake maker, and the temporary folder that holds all their files
  // goes last.
  testsupport::TempDir dir;
  // The volume's parent folder, media, is what the settings name as mount root, so kel finds the
  // medium one level below it. The OEM folders are the sources of the packages and later the
  // reference for what was written.
  fs::path home = dir / "home", volume = dir / "media" / "CHARTS", hwlOem = dir / "oem" / "honeywell",
           qs2Oem = dir / "oem" / "qs2", plOem = dir / "oem" / "rockwell", e2Oem = dir / "oem" / "e2unit";
  std::unique_ptr<testsupport::FakeMaker> fake;
  std::unique_ptr<plugintest::LoopDevice> loop;
  std::unique_ptr<plugintest::FuseMount> mount;
  std::unique_ptr<AppKel> kel;
  // cookies is a complete request header line with its line end. media is the id kel gave the
  // medium. geoChart names the one georeferenced chart, and the two avi strings are the installed
  // data that the Avidyne tests look for on the medium.
  std::string cookies, media, geoChart, aviBase, aviCompanion;

  // Returns the whole reply with its status line, which is why tests can search it for "200 OK";
  // json() parses just the body.
  std::string get(const std::string& path) { return kelproc::get(kel->port(), path, cookies); }
  Json::Value json(const std::string& path) { return testsupport::parseReplyBody(get(path)); }

  // Listens until the line's event that ends `kind` ("DOWNLOAD" or "PROGRAM"); the event's item.
  Json::Value until(const std::string& uid, const std::string& kind) {
    // One deadline covers all the polls. Events of other lines or of the other kind are passed
    // over, so what an earlier step left in the queue does not end the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < deadline) {
      const Json::Value reply = json("/listen");
      for (const Json::Value& u : reply["updates"]) {
        const std::string ev = u["event"].asString();
        if (u["unique_service_id"].asString() == uid &&
            (ev == "EV_" + kind + "_COMPLETED" || ev == "EV_" + kind + "_ERROR"))
          return u;
      }
    }
    // On a timeout the result has no event member, so a caller's comparison with the expected
    // event fails, and the service list travels along into the failure text.
    Json::Value none;
    none["list"] = get("/getServicesList");
    return none;
  }
};
// Stays null when the suite cannot run, without root rights or /dev/fuse.
World* world = nullptr;

// The set of every line as one IFR coverage's pack holds it: the generic layout's files,
// placed airports, the first near the equator with a georeferenced first chart that the
// G1000 fix must rewrite, and a CRC list of the files the pack ships.
chartgen::ChartDb makeSet(const fs::path& folder) {
  chartgen::DbParams p;
  p.airports = 4;  // all in the IFR coverage
  p.layoutFiles = true;
  p.cutTables = true;
  p.placed = true;
  p.firstLatitude = "N00300000";
  chartgen::ChartDb db = chartgen::GenerateChartDb(folder, p);

  // The generated pack is taken apart and written again: one member gets new content, the others
  // are carried over with the flags and version they had.
  const fs::path pack = folder / "charts.bin";
  const std::string bytes = readFile(pack);
  const std::string geoName = db.airports.front() + "00.TCL";
  std::vector<chartgen::Member> members;
  for (const chartgen::PackEntry& e : chartgen::ParsePack(bytes)) {
    chartgen::Member m;
    m.name = e.name;
    m.flags = e.flags;
    m.version = e.version;
    // The name alone does not pick the chart: an entry of the same name with another version keeps
    // its data. The G1000 test makes the same distinction by the lowest version bit.
    if (e.name == geoName && e.version == 0) {
      chartgen::GeoChart geo;
      geo.corners = {chartgen::Corner(), {0, -30, 0}};
      m.data = chartgen::GeoTclBytes(geo);
      // The 0x10 bit marks the chart as georeferenced in its pack entry. The G1000 and MX20 tests
      // check that their loaders clear it.
      m.version = 0x10;
    } else {
      // The other members are copied in their stored, compressed form along with their full size,
      // so nothing is compressed anew and their bytes stay the same.
      m.stored = bytes.substr(e.offset, e.stored);
      m.fullSize = e.full;
    }
    members.push_back(m);
  }
  chartgen::PackOptions o;
  // Producer and begin date are taken from the old header, four bytes at offset 4 and a
  // zero-terminated text at offset 16, so the rewritten pack still describes the same cycle.
  o.producer = bytes.substr(4, 4);
  o.beginDate = std::string(bytes.c_str() + 16);
  chartgen::WritePack(pack, members, o);

  // Has to follow WritePack, because the list must hold the CRC of the rewritten pack and not of
  // the generated one.
  std::string list;
  for (const char* name : {"airports.dbf", "charts.dbf", "coverags.dbf", "notams.dbf", "notams.dbt",
                           "sbscrips.dbf", "charts.bin", "chrtlink.dbf"}) {
    const std::string b = readFile(folder / name);
    char crc[16];
    // A pack starts with four bytes that hold the CRC of the rest, so those are left out for
    // charts.bin; the tables are summed whole. The value is padded to eight digits: 0x12ab34
    // becomes 0x0012ab34 in the list.
    snprintf(crc, sizeof crc, "%08x", chartgen::Crc32Q(name == std::string("charts.bin") ? b.substr(4) : b));
    list += std::string(name) + ",0x" + crc + "\r\n";
  }
  writeFile(folder / "crcfiles.txt", list);
  return db;
}

// Member names are relative to the folder, so the package unpacks without a top folder. The zip's
// size comes back as text because it goes straight into the service list as oem_package_filesize.
std::string zipFolder(const fs::path& folder, const fs::path& zip) {
  chartgen::ZipFiles(zip, filesUnder(folder), 6);
  return std::to_string(fs::file_size(zip));
}

class KelLoaders : public ::testing::Test {
 protected:
  // Every early return leaves something empty, the world itself, the cookies or the media id, and
  // SetUp turns that into a failure or skip of each test. The steps are ordered so that server,
  // settings, packages and medium exist before kel starts.
  static void SetUpTestSuite() {
    if (getuid() != 0 || !fs::exists("/dev/fuse")) return;
    world = new World;
    World& w = *world;
    fs::create_directories(w.home);
    w.fake = std::make_unique<testsupport::FakeMaker>(w.dir / "fake");
    {
      // The settings object lives just for this block, so it is gone before kel opens the same
      // home folder.
      ConfigDb db(w.home);
      ConfigDb::set("internet.ServerOverride", w.fake->baseUrl());
      ConfigDb::set("internet.WebSite", kSite);
      ConfigDb::set("platform.MountRoots", (w.dir / "media").string());
      ConfigDb::set("log_level", "LL_DBG2");
    }
    // Must come before AppKel is built: a child process gets the environment as it is when it
    // starts.
    setenv("KEL_TEST_CA_FILE", w.fake->caFile().c_str(), 1);
    writeFile(w.dir / "verify.xml",
              "<?xml version=\"1.0\"?><verify_login><login_valid>TRUE</login_valid>"
              "<customer_number>1001</customer_number></verify_login>");
    w.fake->serveFile("/verifylogin.php", w.dir / "verify.xml");
    w.fake->serveBody("/SetKELStats", "");

    const chartgen::ChartDb db = makeSet(w.dir / "set");
    w.geoChart = db.airports.front() + "00.TCL";
    const fs::path pack = chartgen::WriteFullServicePack(db, kCode, kCycle, w.dir / "packs");
    // Served without a query condition, so every line's download gets this same pack, whatever its
    // id.
    w.fake->serveFile("/DownloadKELService", pack);
    const std::string bytes = readFile(pack);

    chartgen::GenerateHoneywellOem(w.hwlOem);
    for (const char* name : {"quorvane.tfl", "quorvane.tls", "lssdef.tcl", "seitic.bfd"})
      writeFile(w.qs2Oem / name, std::string("display data of ") + name + std::string(300, 'q'));
    chartgen::GenerateProlineOem(w.plOem);
    writeFile(w.e2Oem / "e2unit.dat", "the unit's own data " + std::string(200, 'e'));
    const std::map<std::string, fs::path> oemFolders = {
        {"honeywell", w.hwlOem}, {"qs2universal", w.qs2Oem}, {"rockwell", w.plOem}, {"e2unit", w.e2Oem}};
    // Package name -> its size.
    std::map<std::string, std::string> oem;
    // The packages share one path on the server and are told apart by the oem query value. Their
    // sizes are kept by name for the service list below.
    for (const auto& o : oemFolders) {
      const fs::path zip = w.dir / (o.first + ".kpx");
      oem[o.first] = zipFolder(o.second, zip);
      w.fake->serveFile("/DownloadOEMPackage.php", zip, {{"oem", o.first}});
    }

    std::vector<std::string> elements;
    for (const Line& l : lines()) {
      // The fields every line starts with. Size and CRC are computed from the pack's real bytes,
      // as they describe the download to kel.
      servicesxml::Fields f = {
          {"customer_number", "1001"},
          {"category", "8"},
          {"service_code", "USIFR1-A"},
          {"order_code", "OC"},
          {"unique_service_id", l.uid},
          {"product_item", "PI-" + l.uid},
          {"serial_number", l.serial},
          {"filename", pack.filename().string()},
          {"version", kCycle},
          {"display_version", kCycle},
          {"version_start_date", "2024-01-01 00:00:00"},
          {"version_end_date", "2099-01-01 00:00:00"},
          {"file_size", std::to_string(bytes.size())},
          {"file_crc", CalcCRC::crcToString(CalcCRC::CalcCRC32(bytes.data(), bytes.size()))},
          {"chart_product_code", "IFR"},
          {"avionics", "Unit " + l.uid},
          {"service_type", "Charts"},
          {"coverage_desc", "United States IFR"},
          {"oem_metadata", "1"}};
      // A line without a folder gets no field at all rather than an empty one; CE is such a line
      // and is programmed into the root.
      if (!l.dest.empty()) f.push_back({"destination_dir", l.dest});
      // A line's own value replaces the common one.
      for (const auto& e : l.extra)
        f.erase(std::remove_if(f.begin(), f.end(), [&](const auto& c) { return c.first == e.first; }),
                f.end());
      // Appending after the erase keeps each name single. CP, for example, loses the common
      // display_version 202301.1 and gets 01-2023.1 in its place.
      f.insert(f.end(), l.extra.begin(), l.extra.end());
      // Adds the size of the package the line's fields point to, by a flag or by oem_package_name.
      // CH and CD both end up with the honeywell size by these two ways, while CX names no package
      // and gets none, which its test depends on.
      for (const auto& o : oem)
        for (const auto& e : l.extra)
          if ((e.first == "oem_honeywell" && o.first == "honeywell") ||
              (e.first == "oem_package_name" && e.second == o.first) ||
              (e.first == "oem_qs2_charts" && o.first == "qs2universal") ||
              (e.first == "oem_proline21" && o.first == "rockwell"))
            f.push_back({"oem_package_filesize", o.second});
      elements.push_back(servicesxml::serviceElement(f));
    }
    w.fake->serveBody("/getserviceslist.php", servicesxml::reply("1001", elements));

    plugintest::makeVolumeImage(w.dir / "charts.img", "exfat", 0x4c0ade25, 48);
    // The mount point must exist before the mount. The loop device comes in between because the
    // FUSE mount works on a device, not on the image file.
    fs::create_directories(w.volume);
    w.loop = std::make_unique<plugintest::LoopDevice>(w.dir / "charts.img");
    w.mount = std::make_unique<plugintest::FuseMount>(w.loop->device(), w.volume, true);

    // The installed OEM data of the Avidyne units.
    w.aviBase = "MZ" + std::string(3000, 'x') + "base of the update file";
    w.aviCompanion = "companion data " + std::string(200, 'c');
    writeFile(w.dir / "app" / "Resources" / "oemdata" / "QuorExtractor.dat", w.aviBase);
    writeFile(w.dir / "app" / "Resources" / "oemdata" / "AviUtil.dat", w.aviCompanion);
    w.kel = std::make_unique<AppKel>(w.dir / "app", w.home, kelproc::freePort());
    // Leaving here keeps cookies empty, so SetUp fails each test and prints what kel wrote.
    if (!w.kel->waitReady()) return;
    const std::string reply =
        kelproc::get(w.kel->port(), std::string("/authorize?user=pilot&password=") + kPassword);
    const size_t at = reply.find("Set-Cookie: session=");
    if (at == std::string::npos) return;
    // Skips the 12 characters of "Set-Cookie: " and takes the text up to the first semicolon:
    // "Set-Cookie: session=ab; Path=/" gives "session=ab". The line end is included because the
    // string is sent as a ready header line.
    w.cookies = "Cookie: " + reply.substr(at + 12, reply.find(';', at) - at - 12) + "; kelxuser=pilot\r\n";
    // Waits until kel lists as many services as lines() has, since a download needs its line to be
    // known. A timeout is not reported here; the tests that need the missing line fail instead.
    kelproc::waitFor(
        [&] {
          return w.json("/getServicesList")["total_services"].asString() == std::to_string(lines().size());
        },
        60);
    // The medium turns up when kel has noticed the mount, so this polls as well. One volume is
    // mounted for the suite, and the first id found is taken as its id.
    kelproc::waitFor(
        [&] {
          Json::Value v = w.json("/getDevices");
          std::vector<std::string> ids;
          testsupport::memberValues(v, "media_id", ids);
          if (!ids.empty()) w.media = ids.front();
          return !ids.empty();
        },
        60);
  }
  // Asks kel to end and gives it a minute; if it does not, the AppKel destructor kills it while
  // the world is deleted. The null check covers a suite that never got a world.
  static void TearDownTestSuite() {
    if (world != nullptr && world->kel) {
      world->kel->signal(SIGTERM);
      world->kel->waitExit(60);
    }
    delete world;
    world = nullptr;
  }

  // The macro must stay in front, since world is null without root or FUSE. The two checks after
  // it print kel's output or its device list, which show how far the start got.
  void SetUp() override {
    PLUGINTEST_REQUIRE_FUSE();
    ASSERT_NE(nullptr, world);
    ASSERT_FALSE(world->cookies.empty()) << world->kel->output();
    ASSERT_FALSE(world->media.empty()) << world->get("/getDevices");
  }

  // Downloads and merges the line.
  void download(const std::string& uid) {
    World& w = *world;
    // kel names a service at a version by both joined, here for example CG_202301.1; program()
    // builds the same id.
    const std::string id = uid + "_" + kCycle;
    EXPECT_NE(std::string::npos, w.get("/download?id=" + id + "&action=download").find("200 OK"));
    const Json::Value got = w.until(uid, "DOWNLOAD");
    EXPECT_EQ("EV_DOWNLOAD_COMPLETED", got["event"].asString())
        << got << readFile(w.home / "log" / "wisp.log");
    // The closing event is not taken as enough. The line's status in the service list is polled
    // too, so that program() starts from a line kel itself calls ready.
    EXPECT_TRUE(kelproc::waitFor([&] {
      const Json::Value one = w.json("/getServicesList?uid=" + uid + "&version=" + kCycle);
      return one["All"].size() == 1 && one["All"][0]["status"].asString() == "Downloaded. Ready to transfer";
    }));
  }
  // Programs the downloaded line; the event that ends the transfer.
  Json::Value program(const std::string& uid) {
    // The closing event is returned unchecked, because several tests expect EV_PROGRAM_ERROR and
    // compare its text.
    World& w = *world;
    EXPECT_NE(std::string::npos,
              w.get("/program?id=" + uid + "_" + kCycle + "&target=" + w.media).find("200 OK"));
    return w.until(uid, "PROGRAM");
  }
  // Downloads and merges the line, then programs it; the merged set.
  fs::path downloadAndProgram(const std::string& uid) {
    World& w = *world;
    download(uid);
    const Json::Value done = program(uid);
    EXPECT_EQ("EV_PROGRAM_COMPLETED", done["event"].asString())
        << done << readFile(w.home / "log" / "wisp.log");
    recorded(uid);
    // The merged set stays in its serial's folder after the transfer, for CM in update/SNM, and
    // serves as the reference for what lies on the medium.
    return w.home / "update" / line(uid).serial;
  }
  // An unknown uid throws, so a mistyped test stops instead of checking some other line's folder.
  const Line& line(const std::string& uid) {
    for (const Line& l : lines())
      if (l.uid == uid) return l;
    throw std::invalid_argument(uid);
  }
  // The folder a line is programmed into. Delta sets do not lie in it but in a sibling whose name
  // has DDL added.
  fs::path dest(const std::string& uid) {
    const Line& l = line(uid);
    return l.dest.empty() ? world->volume : world->volume / l.dest;
  }
  // The medium's record holds the line at the set's cycle.
  void recorded(const std::string& uid) {
    // Asks kel for its view of the record, whereas recordOf() reads the file on the medium, so the
    // two check the record from both sides.
    const Json::Value detail = world->json("/getDeviceDetails?media_id=" + world->media)["DeviceDetail"];
    bool found = false;
    for (const Json::Value& s : detail["srvs"])
      if (s["u"].asString() == uid) {
        found = true;
        EXPECT_EQ(kCycle, s["v"].asString());
        EXPECT_EQ(0, s["se"].asInt()) << "the medium holds the current set: " << s.toStyledString();
      }
    EXPECT_TRUE(found) << uid << " " << detail.toStyledString();
    // One entry per service type: the line replaced the chart line programmed before it.
    EXPECT_EQ(1u, detail["srvs"].size());
  }
  // The files the medium's record lists for the line, with their sizes.
  static std::map<std::string, uint64_t> recordOf(const std::string& uid) {
    // Reads the .kel file on the medium itself and maps each listed path to its size. A line that
    // is not recorded gives an empty map.
    std::map<std::string, uint64_t> files;
    const Json::Value kel = testsupport::parseJson(readFile(world->volume / ".kel"));
    for (const Json::Value& s : kel["ss"])
      if (s["u"].asString() == uid)
        for (const Json::Value& f : s["f"]) files[f["fp"].asString()] = f["fs"].asUInt64();
    return files;
  }
  // The record lists exactly the regular files under the line's folders (relative to the
  // medium) but the unlisted ones.
  static void recordHolds(const std::string& uid, const std::vector<std::string>& folders,
                          const std::set<std::string>& unlisted = {}) {
    // The expected list comes from what really lies on the medium, so a file that was written but
    // not recorded shows up as well as one recorded but not written. Paths in unlisted start at
    // the medium's root, as the keys do.
    std::map<std::string, uint64_t> want;
    for (const std::string& folder : folders)
      for (const auto& f : filesUnder(world->volume / folder))
        if (!unlisted.count(folder + "/" + f.first)) want[folder + "/" + f.first] = fs::file_size(f.second);
    // Without this, folders without files and a line missing from the record would compare as
    // equal.
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(want, recordOf(uid));
  }
  // Contents are compared inside EXPECT_TRUE so that a mismatch does not print whole binary files.
  // A missing file ends this helper at once, but not the test that called it.
  static void sameFiles(const fs::path& from, const fs::path& to, const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      ASSERT_TRUE(fs::is_regular_file(to / n)) << to / n;
      EXPECT_TRUE(readFile(from / n) == readFile(to / n)) << n;
    }
  }
  // The name sets must match both ways, so an extra font fails just as a missing one does; the
  // bytes follow.
  static void sameFonts(const fs::path& set, const fs::path& fonts) {
    std::set<std::string> want;
    for (const std::string& f : chartgen::FontFiles()) want.insert(f);
    EXPECT_EQ(want, namesIn(fonts));
    sameFiles(set / "Fonts", fonts, chartgen::FontFiles());
  }
};

// The complete content of a G1000 Charts folder; the test compares it with the listing, so one
// file more or less fails.
const std::vector<std::string> kG1000 = {"airports.dbf", "charts.bin",   "charts.dbf", "charts.ini",
                                         "chrtlink.dbf", "crcfiles.txt", "ctypes.dbf", "quorvane.tfl",
                                         "quorvane.tls", "lssdef.tcl",   "notams.dbf", "notams.dbt"};

TEST_F(KelLoaders, G1000LayoutWithoutTheFixUnlessTheLineIsMarkedForTheFamily) {
  // CG has no fix flag, CN has it with avionics_system 20 and CF has it with 1000. The pack must
  // change for the last one alone.
  for (const char* uid : {"CG", "CN", "CF"}) {
    SCOPED_TRACE(uid);
    const fs::path set = downloadAndProgram(uid);
    const fs::path out = dest(uid);
    EXPECT_EQ(std::set<std::string>({"Charts", "Fonts"}), namesIn(out));
    sameFonts(set, out / "Fonts");
    EXPECT_EQ(std::set<std::string>(kG1000.begin(), kG1000.end()), namesIn(out / "Charts"));
    std::vector<std::string> tables = kG1000;
    // The pack is left out here because it is compared on its own below, where CF's may differ.
    tables.erase(std::find(tables.begin(), tables.end(), "charts.bin"));
    sameFiles(set, out / "Charts", tables);
    const std::string merged = readFile(set / "charts.bin"),
                      written = readFile(out / "Charts" / "charts.bin");
    if (std::string(uid) != "CF") {
      EXPECT_TRUE(merged == written) << "no fix without the family mark";
    } else {
      // The fix turns the georeference off in the one suspect chart and keeps the rest as stored.
      const std::vector<chartgen::PackEntry> in = chartgen::ParsePack(merged),
                                             fixed = chartgen::ParsePack(written);
      // Both lists are walked by one index below, so a different count has to stop the test.
      ASSERT_EQ(in.size(), fixed.size());
      int rewritten = 0;
      for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(in[i].name, fixed[i].name);
        // Each pack is read at its own offset: the rewritten chart may take a different number of
        // bytes and shift every member after it.
        const bool same =
            merged.substr(in[i].offset, in[i].stored) == written.substr(fixed[i].offset, fixed[i].stored);
        // An entry of this name with the lowest version bit set is not the suspect chart and must
        // pass the unchanged branch below.
        if (in[i].name == world->geoChart && (in[i].version & 1) == 0) {
          ++rewritten;
          EXPECT_EQ(0x10, in[i].version & 0x10);
          EXPECT_EQ(0, fixed[i].version & 0x10);
          EXPECT_FALSE(same);
          const std::string chart = inflated(written.substr(fixed[i].offset, fixed[i].stored), fixed[i].full);
          // Guards the index on the next line and also catches an inflate that failed and gave an
          // empty string.
          ASSERT_LT(chartgen::GeoStateOffset(), chart.size());
          // The state sits in the upper four bits, so 0x3f reads as 3. The cast comes first
          // because a signed char would keep its sign in the shift: 0xb0 would give -5 instead of
          // 11.
          EXPECT_EQ(3, static_cast<uint8_t>(chart[chartgen::GeoStateOffset()]) >> 4)
              << "the georeference state";
        } else {
          EXPECT_EQ(in[i].version, fixed[i].version) << in[i].name;
          EXPECT_TRUE(same) << in[i].name;
        }
      }
      // Shows that the suspect chart was really met; with none found the loop would have passed
      // without testing the fix.
      EXPECT_EQ(1, rewritten);
      // The first four bytes, low byte first, must be the CRC of all that follows, so the loader
      // has to compute it again after changing a member.
      EXPECT_EQ(chartgen::LeU32(written, 0), chartgen::Crc32Q(written.substr(4)));
    }
    recordHolds(uid, {line(uid).dest});
  }
}

TEST_F(KelLoaders, Mx20RootFilesChartsAndFonts) {
  const fs::path set = downloadAndProgram("CM");
  const fs::path out = dest("CM");
  EXPECT_EQ(std::set<std::string>({"Charts", "Fonts", "quorvane.tfl", "quorvane.tls", "lssdef.tcl"}),
            namesIn(out));
  // The settings and bitmap files here are made for the unit and have no twin in the set, so they
  // are checked for presence and for not being empty; the CRC list is a plain copy.
  EXPECT_EQ(std::set<std::string>({"charts.bin", "charts.ini", "crcfiles.txt", "stropria.bfd", "strach.bfd",
                                   "smaton.bfd", "smaton.btd"}),
            namesIn(out / "Charts"));
  for (const std::string& n : namesIn(out / "Charts")) EXPECT_LT(0u, fs::file_size(out / "Charts" / n)) << n;
  sameFiles(set, out, {"quorvane.tfl", "quorvane.tls", "lssdef.tcl"});
  sameFiles(set, out / "Charts", {"crcfiles.txt"});
  // The pack keeps every chart, none of them georeferenced for the unit.
  const std::vector<chartgen::PackEntry> in = chartgen::ParsePack(readFile(set / "charts.bin")),
                                         mx20 = chartgen::ParsePack(readFile(out / "Charts" / "charts.bin"));
  EXPECT_EQ(in.size(), mx20.size());
  // At least one chart must be georeferenced in the merged pack, otherwise the loop below would
  // prove nothing about clearing the bit.
  EXPECT_TRUE(
      std::any_of(in.begin(), in.end(), [](const chartgen::PackEntry& e) { return e.version & 0x10; }));
  for (const chartgen::PackEntry& e : mx20) EXPECT_EQ(0, e.version & 0x10) << e.name;
  sameFonts(set, out / "Fonts");
  recordHolds("CM", {"mx20"});
}

TEST_F(KelLoaders, UniversalAvionicsCrcListFontsAndNotice) {
  const fs::path set = downloadAndProgram("CQ");
  const fs::path out = dest("CQ");
  EXPECT_EQ(std::set<std::string>({"Charts", "Fonts", "License"}), namesIn(out));
  // Names of the files the loader produces for this unit. The next list holds those it copies
  // unchanged from the OEM package; with crcfiles.txt they make up the whole folder.
  const std::vector<std::string> converted = {"charts.bin", "charts.ini", "sgarevoc.bfd", "smaton.bfd",
                                              "smaton.btd", "strach.bfd", "stropria.bfd"};
  const std::vector<std::string> oemFiles = {"quorvane.tfl", "quorvane.tls", "lssdef.tcl", "seitic.bfd"};
  std::set<std::string> charts(converted.begin(), converted.end());
  charts.insert(oemFiles.begin(), oemFiles.end());
  charts.insert("crcfiles.txt");
  EXPECT_EQ(charts, namesIn(out / "Charts"));
  sameFiles(world->qs2Oem, out / "Charts", oemFiles);
  std::string want;
  // The names stand in the order the list must have, alphabetical, and without charts.bin and the
  // list itself. The CRCs are taken from the files as they lie on the medium, so they cover the
  // converted content.
  for (const char* n : {"charts.ini", "lssdef.tcl", "quorvane.tfl", "quorvane.tls", "seitic.bfd",
                        "sgarevoc.bfd", "smaton.bfd", "smaton.btd", "strach.bfd", "stropria.bfd"}) {
    char crc[16];
    snprintf(crc, sizeof crc, "%08x", chartgen::Crc32Q(readFile(out / "Charts" / n)));
    want += std::string(n) + ",0x" + crc + "\r\n";
  }
  EXPECT_EQ(want, readFile(out / "Charts" / "crcfiles.txt"));

  std::set<std::string> fonts;
  for (const std::string& f : chartgen::FontFiles()) {
    std::string upper = f;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The unit's fonts are in capitals, font11.jtf as FONT11.JTF. exFAT finds a name in either
    // case, so this lookup does not prove the spelling; the comparison of the folder listing below
    // does.
    if (fs::exists(out / "Fonts" / upper)) {
      fonts.insert(upper);
      EXPECT_TRUE(readFile(set / "Fonts" / f) == readFile(out / "Fonts" / upper)) << f;
    }
  }
  EXPECT_EQ(std::set<std::string>({"ARIALBD.JTF",  "ARIALN.JTF", "CRYSN.JTF",  "FONT11.JTF", "FONT12.JTF",
                                   "FONT13.JTF",   "FONT15.JTF", "FONT16.JTF", "FONT17.JTF", "FONT32.JTF",
                                   "FONT34.JTF",   "FONT35.JTF", "FONT43.JTF", "FONT52.JTF", "FONT65.JTF",
                                   "FONT79.JTF",   "FONT80.JTF", "FONT81.JTF", "FONT82.JTF", "FONT84.JTF",
                                   "MONSPACB.JTF", "SSERIFE.JTF"}),
            namesIn(out / "Fonts"));
  // Ties the two checks together: each of the 22 names in the folder came from a font of the set
  // whose bytes were compared above.
  EXPECT_EQ(22u, fonts.size());
  // The text carries the address from the internet.WebSite setting, and the file ends without a
  // line break.
  EXPECT_EQ(
      std::string("\"KEL\" menu choose \"View License\" and then \"Data License Agreement\" or visit ") +
          kSite + " for more information.",
      readFile(out / "License" / "UCDW.TXT"));
  recordHolds("CQ", {"qs2"});
}

// Declared ahead because tests that snapshot the medium come before its definition.
std::map<std::string, std::string> contents(const fs::path& root);

// Files that the Honeywell loaders copy unchanged from the merged set, into charts_data or, for
// the flat pack, into the root. It is not a complete listing of either place.
const std::vector<std::string> kHoneywellCharts = {
    "airports.dbf", "charts.bin",   "charts.dbf", "charts.ini", "chrtlink.dbf", "country.dbf", "ctypes.dbf",
    "quorvane.tfl", "quorvane.tls", "lssdef.tcl", "notams.dbf", "notams.dbt",   "regions.dat", "state.dbf"};

TEST_F(KelLoaders, HoneywellPackagedSetPassesItsCheckOnTheMediumWithTheDeltaSetBesideIt) {
  const fs::path set = downloadAndProgram("CH");
  const fs::path out = dest("CH");
  for (const char* sub : {"aptdata", "geodata", "obsdata", "charts_fonts", "charts_data"})
    EXPECT_TRUE(fs::is_directory(out / sub)) << sub;
  sameFiles(set, out / "charts_data", kHoneywellCharts);
  // Every OEM file keeps its relative path in the set, so the package's folders lie directly below
  // the destination.
  for (const auto& f : filesUnder(world->hwlOem))
    EXPECT_TRUE(readFile(f.second) == readFile(out / f.first)) << f.first;
  // Runs the program's own check over the set as written. The lower bound on filesChecked keeps a
  // check that found next to nothing to look at from counting as a pass.
  const VerifyChartSetInfo check = HoneywellDDL().VerifyChartSet(out.string());
  EXPECT_EQ(0, check.failures) << check.messages;
  EXPECT_LT(20, check.filesChecked);
  // The delta folder's name is the destination with DDL added, so hwl gives hwlDDL beside it and
  // not inside it.
  const fs::path delta = world->volume / "hwlDDL";
  ASSERT_TRUE(fs::is_directory(delta));
  EXPECT_FALSE(filesUnder(delta).empty());
  // The packager keeps no record of the two partial header files.
  recordHolds("CH", {"hwl", "hwlDDL"}, {"hwl/charts_data/dataagm_KF._hr", "hwl/charts_data/dataagm_CF._hr"});
}

TEST_F(KelLoaders, HoneywellDeltaOnlyPutsNothingButTheDeltaSetOnTheMedium) {
  downloadAndProgram("CD");
  const fs::path delta = world->volume / "deltaDDL";
  ASSERT_TRUE(fs::is_directory(delta));
  EXPECT_TRUE(fs::is_regular_file(delta / "charts_data" / "ChartsDir.bin"));
  EXPECT_FALSE(fs::exists(world->volume / "delta" / "charts_data")) << "no standard set";
  EXPECT_FALSE(fs::exists(world->volume / "delta" / "quorall._dr"));
  recordHolds("CD", {"deltaDDL"});
}

TEST_F(KelLoaders, HoneywellFlatPackLiesInTheRootWithItsFileList) {
  // Only this line's folders are flattened; what else lies in the root stays.
  const fs::path root = world->volume;
  // Has the folder and file names a chart set uses, so a flattening that searched the whole medium
  // would move or remove it.
  writeFile(root / "other" / "Charts" / "charts.bin", "another unit's pack");
  // An older unit's folder, which the flat pack takes away.
  writeFile(root / "TerminalCharts" / "KDEN00.TCL", "an older set's chart");
  const fs::path set = downloadAndProgram("CE");
  EXPECT_EQ("another unit's pack", readFile(root / "other" / "Charts" / "charts.bin"));
  for (const char* sub : {"aptdata", "geodata", "obsdata", "charts_fonts", "charts_data", "TerminalCharts"})
    EXPECT_FALSE(fs::exists(root / sub)) << sub;
  EXPECT_FALSE(fs::exists(root / "quorall._dr"));
  std::set<std::string> files;
  for (fs::directory_iterator it(root), end; it != end; ++it) {
    const std::string name = it->path().filename().string();
    // The file list does not name itself or the record, and folders such as other are no part of
    // the flat set.
    if (!fs::is_regular_file(it->status()) || name == "filelist.txt" || name == ".kel") continue;
    files.insert(name);
    EXPECT_NE("._hr", it->path().extension().string()) << name;
    EXPECT_NE("._dr", it->path().extension().string()) << name;
  }
  sameFiles(set, root, kHoneywellCharts);
  for (const auto& f : filesUnder(world->hwlOem)) {
    // Flattening drops the folders, so aptdata/Apt_dat.dat is looked for as Apt_dat.dat. The
    // header and directory files are left out because the flat set does not keep them.
    const fs::path p(f.first);
    if (p.extension() == "._hr" || p.extension() == "._dr") continue;
    EXPECT_TRUE(files.count(p.filename().string())) << f.first;
  }
  std::string want =
      std::string("Primus Elite ELP\r\n  \r\nBlue CD 2301\r\n") + std::to_string(files.size()) + "\r\n";
  // The count in the heading and the names after it come from the same sorted set, so the list
  // must be sorted and complete.
  for (const std::string& n : files) want += n + "\r\n";
  EXPECT_EQ(want, readFile(root / "filelist.txt"));
  // Built by hand because recordHolds() takes folders and would count the files of other units
  // that lie in the root. filelist.txt is absent from the record.
  std::map<std::string, uint64_t> record;
  for (const std::string& n : files) record[n] = fs::file_size(root / n);
  EXPECT_EQ(record, recordOf("CE"));
}

// The installed OEM data of the Honeywell lines.
fs::path honeywellOem() { return world->home / "update" / "oem" / (std::string("honeywell_") + kCycle); }

TEST_F(KelLoaders, HoneywellOemNamesInAnotherCaseAreLoadedAsTheChecksFindThem) {
  writeFile(dest("CK") / "quorall._dr", "an earlier set, erased by the load");
  download("CK");
  // The rename comes between download and program, when the package is already installed in kel's
  // home folder. The bytes are read first, while the file still has its usual name.
  const fs::path apt = honeywellOem() / "aptdata";
  const std::string bytes = readFile(apt / "Apt_dat.dat");
  fs::rename(apt / "Apt_dat.dat", apt / "APT_DAT.DAT");
  const Json::Value done = program("CK");
  EXPECT_EQ("EV_PROGRAM_COMPLETED", done["event"].asString()) << done;
  EXPECT_TRUE(bytes == readFile(dest("CK") / "aptdata" / "Apt_dat.dat"));
  const VerifyChartSetInfo check = HoneywellDDL().VerifyChartSet(dest("CK").string());
  EXPECT_EQ(0, check.failures) << check.messages;
}

// Refused before the erase: what the service's folder held stays.
TEST_F(KelLoaders, HoneywellFlatPackBelowTheRootIsRefusedBeforeTheOldDataGoes) {
  writeFile(dest("CB") / "filelist.txt", "the earlier data");
  download("CB");
  // Taken after the download, right before the transfer, so a difference can come from the
  // transfer alone. It covers .kel too, and since CB asks for its old folder to be erased,
  // equality shows that the erase did not run.
  const std::map<std::string, std::string> medium = contents(world->volume);
  const Json::Value failed = program("CB");
  EXPECT_EQ("EV_PROGRAM_ERROR", failed["event"].asString()) << failed;
  EXPECT_EQ("Primus Elite transferring stopped. Service is mis-configured.", failed["error_msg"].asString());
  EXPECT_EQ(medium, contents(world->volume));
}

// A destination of two characters is no folder of its own: the delta set lies in the
// medium's root, never beside the mount point on the computer's disk.
TEST_F(KelLoaders, HoneywellDeltaFolderOfAShortDestinationLiesInTheMediumsRoot) {
  downloadAndProgram("CA");
  const fs::path delta = world->volume / "DDL";
  EXPECT_TRUE(fs::is_regular_file(delta / "charts_data" / "ChartsDir.bin"));
  // Adding DDL to the bare mount path would give media/CHARTSDDL, next to the mount point and off
  // the medium.
  EXPECT_FALSE(fs::exists(world->volume.string() + "DDL"));
  recordHolds("CA", {"DDL"});
}

// Data that passes every check before the load but not the check of the written set: the
// files the load wrote go, the user's in the same folders stay.
TEST_F(KelLoaders, HoneywellFailedVerificationRemovesOnlyWhatTheLoadWrote) {
  const fs::path out = dest("CZ");
  // One user file lies among the files the load writes and one beside its folders, so the cleanup
  // is tried at both levels. CZ has no erase flag, so both are still there when the load starts.
  writeFile(out / "charts_data" / "notes.txt", "the user's notes");
  writeFile(out / "readme.txt", "the user's readme");
  download("CZ");
  const fs::path geo = honeywellOem() / "geodata" / "GeoDat.dat";
  const std::string good = readFile(geo);
  std::string bytes = good;
  // Flipping bits with a value other than zero is sure to change the byte, while the file's size
  // and name stay as they were.
  bytes[0] = static_cast<char>(bytes[0] ^ 0x5a);
  writeFile(geo, bytes);
  const Json::Value failed = program("CZ");
  // The OEM data is the world's: the Honeywell tests after this one load it too.
  writeFile(geo, good);
  EXPECT_EQ("EV_PROGRAM_ERROR", failed["event"].asString()) << failed;
  EXPECT_EQ("Verify failed.", failed["error_msg"].asString());
  EXPECT_EQ("the user's notes", readFile(out / "charts_data" / "notes.txt"));
  EXPECT_EQ("the user's readme", readFile(out / "readme.txt"));
  // Exact sets, so a leftover of the failed load counts as well as a lost user file. The folders
  // the load made for itself must be gone too.
  EXPECT_EQ(std::set<std::string>({"notes.txt"}), namesIn(out / "charts_data"));
  EXPECT_EQ(std::set<std::string>({"charts_data", "readme.txt"}), namesIn(out));
}

// The delta set is what a delta-only load writes and checks; an inconsistent standard set an
// earlier transfer left in the destination does not fail it.
TEST_F(KelLoaders, HoneywellDeltaOnlyLoadChecksItsDeltaSetNotTheOldStandardSet) {
  // The broken set lies in hwlold and the new one goes to hwloldDDL. CY has no erase flag, so the
  // broken set is in place while the load checks its own.
  const fs::path out = dest("CY");
  writeFile(out / "quorall._dr", "an old directory file that checks out no more");
  writeFile(out / "charts_data" / "crcfiles.txt", "charts.bin,0x12345678\r\n");
  downloadAndProgram("CY");
  EXPECT_TRUE(fs::is_regular_file(world->volume / "hwloldDDL" / "charts_data" / "ChartsDir.bin"));
  recordHolds("CY", {"hwloldDDL"});
}

TEST_F(KelLoaders, ProlineLabelThatCannotBeAPartNumberReachesTheUserAsSuch) {
  // CL asks for its old folder to be erased, so this earlier disk shows whether the label was
  // refused before the erase.
  writeFile(dest("CL") / "Quorvane_Disk_1116" / "Charts" / "charts.bin", "the earlier disk");
  download("CL");
  const std::map<std::string, std::string> medium = contents(world->volume);
  const Json::Value failed = program("CL");
  EXPECT_EQ("EV_PROGRAM_ERROR", failed["event"].asString()) << failed;
  EXPECT_EQ("Invalid disk label for Proline data", failed["error_msg"].asString());
  EXPECT_EQ(medium, contents(world->volume));
}

TEST_F(KelLoaders, RasterFlatSetWithZeroCrcLinesForTheVfrTables) {
  const fs::path set = downloadAndProgram("CR");
  const fs::path out = dest("CR");
  // Both lists are copied byte for byte, the pack included. The one file this layout changes is
  // crcfiles.txt, which is compared separately.
  const std::vector<std::string> common = {"charts.ini", "chrtlink.dbf", "country.dbf",  "coverags.dbf",
                                           "ctypes.dbf", "regions.dat",  "sbscrips.dbf", "state.dbf"};
  const std::vector<std::string> ifr = {"airports.dbf", "charts.dbf", "notams.dbf", "notams.dbt",
                                        "charts.bin"};
  std::set<std::string> want(common.begin(), common.end());
  want.insert(ifr.begin(), ifr.end());
  want.insert("crcfiles.txt");
  EXPECT_EQ(want, namesIn(out));
  sameFiles(set, out, common);
  sameFiles(set, out, ifr);
  // The four lines are added straight to the end of the set's list, which makeSet closes with a
  // line break. They are parted by plain line feeds and nothing follows the last one.
  EXPECT_EQ(
      readFile(set / "crcfiles.txt") + "vfrapts.dbf,0x0\nvfrchrts.dbf,0x0\nvfrntms.dbf,0x0\nvfrntms.dbt,0x0",
      readFile(out / "crcfiles.txt"));
  recordHolds("CR", {"raster"});
}

TEST_F(KelLoaders, ProlineDiskFolderWithLoadFilesThatCheckOutOnTheMedium) {
  const fs::path set = downloadAndProgram("CP");
  const fs::path out = dest("CP");
  // The disk label, and the load files' part number, is the display version without its point.
  const std::string pn = "Quorvane_Disk_01-2023";
  EXPECT_EQ(std::set<std::string>({pn}), namesIn(out));
  const fs::path disk = out / pn;
  std::set<std::string> want = {"Charts", pn + ".LUH", "Files.LUM", "Loads.LUM"};
  for (const std::string& n : check665::DataFiles()) want.insert("Charts/" + n);
  std::set<std::string> have;
  // This walk takes folders as well as files, which is why the expected set names Charts itself.
  for (fs::recursive_directory_iterator it(disk), end; it != end; ++it)
    have.insert(fs::relative(it->path(), disk).string());
  EXPECT_EQ(want, have);
  const std::string pack = readFile(set / "charts.bin");
  for (const std::string& n : check665::DataFiles()) {
    // These two files come from the OEM package; the rest of the list comes from the merged set.
    const bool resource = n == "rccoltrans.dat" || n == "rcfont.dat";
    std::string expected = readFile((resource ? world->plOem : set) / n);
    if (n == "crcfiles.txt") {
      // The two lines the loader adds: the pack's header and its table of entries.
      if (!expected.empty() && expected.back() != '\n') expected += "\r\n";
      // The pack's header gives the number of entries at offset 8 and the place of their table at
      // offset 12. Each entry takes 40 bytes, so 100 entries make a table of 4000.
      const uint32_t count = chartgen::LeU32(pack, 8), offset = chartgen::LeU32(pack, 12);
      char lines[200];
      // The header line covers the first 27 bytes, with the pack's own CRC among them. The count
      // is widened before it is multiplied so that the product cannot wrap at 32 bits.
      snprintf(lines, sizeof lines, "charts.bin\\header,0x%08x\r\ncharts.bin\\filetableentries,0x%08x\r\n",
               chartgen::Crc32Q(pack.substr(0, 27)),
               chartgen::Crc32Q(pack.substr(offset, size_t(count) * 40)));
      expected += lines;
    }
    EXPECT_TRUE(expected == readFile(disk / "Charts" / n)) << n;
  }
  // Checks the load files against the disk folder and its part number, which a comparison of names
  // and chart files does not cover.
  check665::CheckDiskFolder(disk, pn);
  recordHolds("CP", {"pl21"});
}

// A snapshot of a tree: relative path to full content. Two equal snapshots mean the same files
// with the same bytes, while empty folders go unnoticed.
std::map<std::string, std::string> contents(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& f : filesUnder(root)) files[f.first] = readFile(f.second);
  return files;
}

// The unit takes nothing but its package: the medium and its record stay as they were
// with the package, and without it the transfer fails with a text before anything changes.
TEST_F(KelLoaders, AvidyneE2WritesNothingWithItsPackageAndFailsWithoutIt) {
  World& w = *world;
  writeFile(w.volume / "e2" / "keep.txt", "the user's");
  // The services the record lists; an empty record may be written where there was none.
  const auto services = [&] {
    std::set<std::string> uids;
    if (fs::exists(w.volume / ".kel"))
      for (const Json::Value& s : testsupport::parseJson(readFile(w.volume / ".kel"))["ss"])
        uids.insert(s["u"].asString());
    return uids;
  };
  const std::set<std::string> listed = services();
  std::map<std::string, std::string> before = contents(w.volume);
  before.erase(".kel");
  download("C2");
  const Json::Value done = program("C2");
  EXPECT_EQ("EV_PROGRAM_COMPLETED", done["event"].asString()) << done;
  // The package does reach the computer's OEM store, so an unchanged medium is not just the result
  // of a package that never arrived.
  EXPECT_TRUE(
      fs::is_regular_file(w.home / "update" / "oem" / ("e2unit_" + std::string(kCycle)) / "e2unit.dat"));
  std::map<std::string, std::string> after = contents(w.volume);
  after.erase(".kel");
  EXPECT_EQ(before, after);
  EXPECT_EQ(listed, services()) << "nothing written, nothing recorded";

  download("CX");
  // Taken anew because the first half may have created a record, and here even that file must stay
  // as it is.
  const std::map<std::string, std::string> medium = contents(w.volume);
  const Json::Value failed = program("CX");
  EXPECT_EQ("EV_PROGRAM_ERROR", failed["event"].asString()) << failed;
  EXPECT_EQ("Missing required source file(s).", failed["error_msg"].asString()) << failed;
  EXPECT_EQ(medium, contents(w.volume)) << "the record included";
}

// Used to compare member names without regard to case. The inner cast is needed because tolower is
// undefined for negative values, which a plain char can hold.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The update file holds the installed base, then every chart file and font of the set as a
// member that inflates to the file; its companion lies beside it.
TEST_F(KelLoaders, AvidyneUpdateFileWithTheSetsFilesAndItsCompanion) {
  const fs::path set = downloadAndProgram("CV");
  const fs::path out = dest("CV");
  EXPECT_EQ(std::set<std::string>({"AviUtil.dat", "AviUtility.exe"}), namesIn(out));
  EXPECT_EQ(world->aviCompanion, readFile(out / "AviUtil.dat"));
  const std::string bytes = readFile(out / "AviUtility.exe");
  EXPECT_EQ(0, bytes.compare(0, world->aviBase.size(), world->aviBase));
  chartgen::AviParsed parsed;
  std::string why;
  ASSERT_TRUE(chartgen::ParseAviUpdate(bytes, parsed, why)) << why;
  EXPECT_EQ("1.00", parsed.version);
  // The order counts as well as the content: further down, entry 1 is read for the version text,
  // entry 4 for the chart files and entry 5 for the fonts.
  const std::vector<std::pair<int, std::string>> want = {{0, "CMax Data Update"},  {4, "QuorscopeVersion"},
                                                         {2, "Delete old files"},  {2, "Delete temp files"},
                                                         {1, "Copying CMax Data"}, {1, "Copying CMax Font"}};
  ASSERT_EQ(want.size(), parsed.entries.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].first, parsed.entries[i].type) << i;
    EXPECT_EQ(want[i].second, parsed.entries[i].description) << i;
  }
  // The IFR pack's version text: the serial number's letters and digits, the pack and its begin date.
  std::smatch date;
  const std::string ini = readFile(set / "charts.ini");
  ASSERT_TRUE(std::regex_search(ini, date, std::regex("Database_Begin_Date\\s*=\\s*([0-9]+)")));
  // The fields are parted by tabs, with one more tab at the end. The serial CH-12-345 appears as
  // CH12345, and the date is the one found in the set's charts.ini.
  EXPECT_EQ(std::vector<std::string>(
                {"CH12345\t016\tD:\\AviData\\Quorscope\\DATA\\AviCharts.bin\t" + date[1].str() + "\t"}),
            parsed.entries[1].texts);

  // Member name (lower case) -> the source it must inflate to.
  std::map<std::string, fs::path> data, fonts;
  for (const char* n :
       {"crcfiles.txt", "charts.ini", "coverags.dbf", "sbscrips.dbf", "quorvane.tfl", "quorvane.tls",
        "lssdef.tcl", "airports.dbf", "charts.dbf", "notams.dbf", "notams.dbt"})
    data[std::string("\\charts\\") + n] = set / n;
  // The pack is the exception among the members: it goes into another folder and under another
  // name than in the set.
  data["\\extractor\\avicharts.bin"] = set / "charts.bin";
  for (const std::string& f : chartgen::FontFiles()) fonts["\\fonts\\" + lower(f)] = set / "Fonts" / f;
  // Runs along the file as the place where the next member must begin. The base is 3025 bytes
  // long, so the first member starts at 3025, and if it takes 100 compressed bytes the second
  // starts at 3125.
  size_t at = world->aviBase.size();
  for (const auto& entry : {std::make_pair(4, &data), std::make_pair(5, &fonts)}) {
    std::set<std::string> names, wanted;
    for (const auto& m : parsed.entries[entry.first].members) {
      SCOPED_TRACE(m.name);
      names.insert(lower(m.name));
      EXPECT_EQ(at, m.offset) << "members lie one after another";
      // Keeps the read inside the file; a wrong offset or size would otherwise throw or give a
      // shortened piece.
      ASSERT_LE(size_t(m.offset) + m.compressed, bytes.size());
      std::string inflated;
      ASSERT_TRUE(chartgen::Inflate(bytes.substr(m.offset, m.compressed), inflated));
      EXPECT_EQ(m.uncompressed, inflated.size());
      const auto source = entry.second->find(lower(m.name));
      // Stops at a member the set does not account for. The comparison after the loop finds the
      // opposite case, a file of the set that has no member.
      ASSERT_NE(entry.second->end(), source);
      EXPECT_TRUE(readFile(source->second) == inflated);
      at = m.offset + m.compressed;
    }
    for (const auto& w : *entry.second) wanted.insert(w.first);
    EXPECT_EQ(wanted, names);
  }
  // After the last font the position must be the start of the table, so there is no gap between
  // data and table either.
  EXPECT_EQ(parsed.tableStart, at);
  recordHolds("CV", {"avi"});
}

// Without the installed OEM data the transfer fails with the text for the user, not the file
// system's, and leaves the medium alone.
TEST_F(KelLoaders, AvidyneWithoutTheInstalledDataFailsBeforeTheMediumChanges) {
  World& w = *world;
  const fs::path installed = w.dir / "app" / "Resources" / "oemdata", away = w.dir / "oemdata.away";
  download("CW");
  // Moved away after the download and put back right after the transfer, before any check, because
  // later Avidyne tests read the same folder.
  fs::rename(installed, away);
  const std::map<std::string, std::string> medium = contents(w.volume);
  const Json::Value failed = program("CW");
  fs::rename(away, installed);
  EXPECT_EQ("EV_PROGRAM_ERROR", failed["event"].asString()) << failed;
  EXPECT_EQ("Missing required source file(s).", failed["error_msg"].asString()) << failed;
  EXPECT_EQ(medium, contents(w.volume));
}

// The installation may spell its OEM files in another case than the loader does: what the
// checks find, the load reads, and the erased folder gets its new update.
TEST_F(KelLoaders, AvidyneReadsItsInstalledDataInAnyCase) {
  World& w = *world;
  const fs::path installed = w.dir / "app" / "Resources" / "oemdata";
  // An old update of random bytes in a folder that CA-like lines with the erase flag clear first;
  // the written file must begin with the installed base instead.
  writeFile(w.volume / "aviy" / "AviUtility.exe", testsupport::randomBytes(40000, 51));
  download("C3");
  fs::rename(installed / "QuorExtractor.dat", installed / "quorextractor.dat");
  fs::rename(installed / "AviUtil.dat", installed / "AVIUTIL.DAT");
  const Json::Value done = program("C3");
  fs::rename(installed / "quorextractor.dat", installed / "QuorExtractor.dat");
  fs::rename(installed / "AVIUTIL.DAT", installed / "AviUtil.dat");
  EXPECT_EQ("EV_PROGRAM_COMPLETED", done["event"].asString()) << done;
  // The medium gets the loader's spelling of the names, not the one the installed files had during
  // the transfer.
  EXPECT_EQ(std::set<std::string>({"AviUtil.dat", "AviUtility.exe"}), namesIn(w.volume / "aviy"));
  const std::string bytes = readFile(w.volume / "aviy" / "AviUtility.exe");
  EXPECT_EQ(0, bytes.compare(0, w.aviBase.size(), w.aviBase));
  chartgen::AviParsed parsed;
  std::string why;
  EXPECT_TRUE(chartgen::ParseAviUpdate(bytes, parsed, why)) << why;
  EXPECT_EQ(w.aviCompanion, readFile(w.volume / "aviy" / "AviUtil.dat"));
}

// Counts the blocks open to ordinary users, in bytes. The count is widened first so that the
// product is computed in 64 bits.
uint64_t freeBytes(const fs::path& folder) {
  struct statvfs st {};
  EXPECT_EQ(0, statvfs(folder.c_str(), &st));
  return uint64_t(st.f_bavail) * st.f_frsize;
}

// A transfer's check reads the free space that kel saw last.
void kelSeesFreeSpace() {
  // Polls until kel's figure equals the system's to the byte, both formatted by the same function.
  // To be called after each change of the free space that a transfer's check should take into
  // account.
  World& w = *world;
  EXPECT_TRUE(kelproc::waitFor([&] {
    return w.json("/getDeviceDetails?media_id=" + w.media)["DeviceDetail"]["freeSpace"].asString() ==
           strutil::bytesToString(freeBytes(w.volume));
  }));
}

// Chart files of the set that deflate cannot shrink: the update grows by their full size.
void incompressible(const fs::path& file, size_t bytes) {
  writeFile(file, testsupport::randomBytes(bytes, 52));
}

// A medium whose free space covers only the bytes the loader reads, not those it writes, is
// refused before anything changes: the unit keeps its old update.
TEST_F(KelLoaders, AvidyneUpdateThatWouldNotFitIsRefusedAndTheOldOneStays) {
  World& w = *world;
  const fs::path folder = w.volume / "aviu";
  // Its size counts in the sum below, because the space of an update that is replaced becomes free
  // again.
  const std::string old = testsupport::randomBytes(32 * 1024, 53);
  writeFile(folder / "AviUtility.exe", old);
  download("CU");
  const fs::path set = w.home / "update" / line("CU").serial;
  // Changed in the merged set after the download. quorvane.tfl is not among the names summed
  // below, so these 300 KiB are what the written update needs beyond the bytes counted there.
  incompressible(set / "quorvane.tfl", 300 * 1024);
  // The bytes of the files the unit's chart and font lists name, the base and the companion.
  uint64_t read = w.aviBase.size() + w.aviCompanion.size();
  for (const auto& f : filesUnder(set / "Fonts")) read += fs::file_size(f.second);
  for (const char* n : {"crcfiles.txt", "charts.ini", "coverags.dbf", "sbscrips.dbf", "charts.bin",
                        "airports.dbf", "charts.dbf", "notams.dbf", "notams.dbt", "vfrcharts.bin",
                        "vfrapts.dbf", "vfrchrts.dbf", "vfrntms.dbf", "vfrntms.dbt"})
    if (fs::exists(set / n)) read += fs::file_size(set / n);
  struct statvfs st {};
  ASSERT_EQ(0, statvfs(folder.c_str(), &st));
  const uint64_t unit = st.f_frsize;
  // The space to leave: what is read less the old update, rounded up to whole allocation units, as
  // free space comes in those. With units of 4096, a rest of 10000 gives 12288. The comparison
  // first keeps the unsigned difference from wrapping.
  const uint64_t left = read > old.size() ? (read - old.size() + unit - 1) / unit * unit : 0;
  // The filler's size is the difference of these two, which would wrap if there were less free
  // space than must be left.
  ASSERT_GT(freeBytes(w.volume), left);
  const fs::path filler = w.volume / "filler.bin";
  writeFile(filler, std::string(freeBytes(w.volume) - left, 'f'));
  ASSERT_EQ(left, freeBytes(w.volume));
  // Without this the transfer would be judged by the free space from before the filler, and would
  // be let through.
  kelSeesFreeSpace();
  const Json::Value failed = program("CU");
  // The folder is read before the filler goes and the checks come last, so a failed check does not
  // leave the medium full for the next test. The second wait lets kel notice the space again.
  const std::map<std::string, std::string> after = contents(folder);
  fs::remove(filler);
  kelSeesFreeSpace();
  EXPECT_EQ("EV_PROGRAM_ERROR", failed["event"].asString()) << failed;
  EXPECT_EQ("Not enough free space on media.", failed["error_msg"].asString()) << failed;
  EXPECT_EQ(std::set<std::string>({"AviUtility.exe"}), namesIn(folder));
  EXPECT_TRUE(after == (std::map<std::string, std::string>{{"AviUtility.exe", old}}))
      << "the old update stays";
}

// With room for the new update beside the old one, a load that fails after its checks (a
// font of the set that is no file) leaves the old update in place, and nothing of its own.
TEST_F(KelLoaders, AvidyneLoadThatFailsWithRoomBesideKeepsTheOldUpdate) {
  World& w = *world;
  const fs::path folder = w.volume / "aviz";
  const std::string old = testsupport::randomBytes(32 * 1024, 54);
  writeFile(folder / "AviUtility.exe", old);
  writeFile(folder / "AviUtil.dat", "the old companion");
  download("C4");
  // The first font in the list is swapped for a folder of the same name with a folder inside, so
  // the name still exists in the set but cannot be read as a file.
  const fs::path font = w.home / "update" / line("C4").serial / "Fonts" / chartgen::FontFiles().front();
  ASSERT_TRUE(fs::is_regular_file(font));
  fs::remove(font);
  fs::create_directories(font / "inside");
  // The two old files have just been added, so kel's last figure may be out of date; the case
  // needs the check to see that there is room.
  kelSeesFreeSpace();
  const Json::Value failed = program("C4");
  EXPECT_EQ("EV_PROGRAM_ERROR", failed["event"].asString()) << failed;
  EXPECT_EQ("Failed to write chart file", failed["error_msg"].asString()) << failed;
  // The exact set also rules out a partly written update left under another name.
  EXPECT_EQ(std::set<std::string>({"AviUtil.dat", "AviUtility.exe"}), namesIn(folder));
  EXPECT_TRUE(contents(folder) == (std::map<std::string, std::string>{{"AviUtil.dat", "the old companion"},
                                                                      {"AviUtility.exe", old}}))
      << "the old update and companion stay";
}

}  // namespace
