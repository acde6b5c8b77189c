#pragma once

// A Pro Line load over a device manager with a folder-backed volume: a generated chart set,
// the OEM resource files, and the checks of the disk folder the loader writes.
#include "Arinc665Check.h"
#include "ChartGen.h"
#include "FileHelpers.h"
#include "ManagerFixture.h"
#include "ProlineLoader.h"
#include "wispconfig.h"

#include <boost/filesystem.hpp>

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

class ProlineFixture : public ManagerFixture {
 protected:
  typedef std::map<std::string, std::string> Tree;

  void SetUp() override {
    ManagerFixture::SetUp();
    getdevices::Instance(options_);
    root_ = media_->mount("PL21");
    getdevices::Instance()->pollCycle();
    svc_.unique_service_id = "P1";
    svc_.version = "2016";
    svc_.user_name = "pilot";
    svc_.display_version = "11-2016.1";
    svc_.media_id = fatId(root_);
    svc_.oem_dir = (dir_ / "oem").string();
  }

  // The chart set (every file the loader copies) and the OEM folder.
  void makeSources(bool upperCase = false, int airports = 12) {
    chartgen::DbParams p;
    p.airports = airports;
    p.honeywellFiles = true;
    p.upperCaseNames = upperCase;
    chartgen::GenerateChartDb(src(), p);
    chartgen::GenerateProlineOem(svc_.oem_dir);
    if (upperCase) {
      for (const char* n : {"rccoltrans.dat", "rcfont.dat"}) {
        std::string upper = n;
        for (char& c : upper) c = static_cast<char>(toupper(c));
        boost::filesystem::rename(oem() / n, oem() / upper);
      }
    }
  }

  int load(const std::string& dest, std::vector<metaData::FileData>* files = nullptr) {
    loader_ = std::make_unique<ProlineLoader>(svc_);
    loader_->Init(src(), loader_->GetFontsSrc(src()), dest, true, false);
    std::vector<metaData::FileData> local;
    return loader_->Load(files != nullptr ? *files : local);
  }

  boost::filesystem::path src() const { return dir_ / "src"; }
  boost::filesystem::path oem() const { return svc_.oem_dir; }
  boost::filesystem::path disk(const std::string& label = "11-2016") const {
    return boost::filesystem::path(root_) / ("Quorvane_Disk_" + label);
  }
  // A source file by its lower-case name, whatever case the set uses.
  std::string sourceBytes(const std::string& name) const {
    for (const boost::filesystem::path& folder : {src(), oem()})
      for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it)
        if (strcasecmp(it->path().filename().c_str(), name.c_str()) == 0)
          return testsupport::readFile(it->path());
    ADD_FAILURE() << "no source " << name;
    return "";
  }

  // The two lines the loader adds, computed from the pack's bytes.
  static std::string signatureLines(const std::string& pack) {
    const uint32_t count = chartgen::LeU32(pack, 8), offset = chartgen::LeU32(pack, 12);
    char buf[200];
    snprintf(buf, sizeof buf, "charts.bin\\header,0x%08x\r\ncharts.bin\\filetableentries,0x%08x\r\n",
             chartgen::Crc32Q(pack.substr(0, 27)), chartgen::Crc32Q(pack.substr(offset, size_t(count) * 40)));
    return buf;
  }

  // Every file below a folder, by relative path, with its bytes.
  static Tree snapshot(const boost::filesystem::path& root) {
    Tree t;
    if (!boost::filesystem::exists(root)) return t;
    for (boost::filesystem::recursive_directory_iterator it(root), end; it != end; ++it) {
      const std::string rel = it->path().lexically_relative(root).string();
      t[rel] = boost::filesystem::is_regular_file(it->path()) ? testsupport::readFile(it->path()) : "<dir>";
    }
    return t;
  }

  // The disk folder holds the 19 data files as the sources are (crcfiles.txt with the two
  // signature lines) and the three load files, which check out; nothing else.
  void expectLayout(const boost::filesystem::path& folder, const std::string& pn, bool signatures = true) {
    SCOPED_TRACE(folder.string());
    std::set<std::string> want = {"Charts", pn + ".LUH", "Files.LUM", "Loads.LUM"};
    for (const std::string& n : check665::DataFiles()) want.insert("Charts/" + n);
    std::set<std::string> have;
    for (const auto& f : snapshot(folder)) have.insert(f.first);
    EXPECT_EQ(want, have);
    for (const std::string& n : check665::DataFiles()) {
      std::string expected = sourceBytes(n);
      if (n == "crcfiles.txt" && signatures) {
        if (!expected.empty() && expected.back() != '\n') expected += "\r\n";
        expected += signatureLines(sourceBytes("charts.bin"));
      }
      EXPECT_EQ(expected, testsupport::readFile(folder / "Charts" / n)) << n;
    }
    check665::CheckDiskFolder(folder, pn);
  }

  // An earlier load of the same label, one of another label and a file of the user's.
  void seedMedium() {
    testsupport::writeFile(disk() / "Charts" / "charts.bin", "old pack");
    testsupport::writeFile(disk() / "Quorvane_Disk_11-2016.LUH", "old header");
    testsupport::writeFile(disk("10-2016") / "Charts" / "charts.bin", "other label");
    testsupport::writeFile(boost::filesystem::path(root_) / "notes.txt", "the user's");
  }

  static uint64_t FreeBytes(const boost::filesystem::path& p) {
    struct statvfs st {};
    EXPECT_EQ(0, statvfs(p.c_str(), &st));
    return uint64_t(st.f_bavail) * st.f_frsize;
  }
  static void Fill(const boost::filesystem::path& p, uint64_t bytes) {
    std::ofstream out(p.string(), std::ios::binary);
    const std::string block(1 << 16, 'f');
    for (uint64_t left = bytes; left > 0;) {
      const uint64_t n = std::min<uint64_t>(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }

  SvcInfo svc_;
  std::string root_;
  std::unique_ptr<ProlineLoader> loader_;
};
