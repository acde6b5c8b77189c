/*
 * Fills the folders Charts, Fonts and License of a medium from fixed lists of names. The converted
 * charts and the OEM files are copied first, then the CRC list is worked out from those copies,
 * and the fonts and the notice follow. The same lists drive the copy, the size estimate and the
 * search for missing sources, so a name added to one takes part in all three. A failed copy ends
 * the load with -1, while a failed CRC list leaves it as an exception.
 */
#include "QS2ChartsLoader.h"

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "CalcCRC.h"
#include "PathUtil.h"
#include "wispconfig.h"
#include "wisplog.h"

namespace fs = boost::filesystem;

namespace {

// The CRC list names every file of the set but the pack, so an empty one cannot go.
bool listedInCrcFile(const std::string& name) { return !ChartLoader::IsChartPack(name); }

}  // namespace

// The loops over these lists stop at the closing null, so it must stay last. crcfiles.txt is not
// named because makeCrcFile writes it and the size estimate adds it separately.
const char* const QS2ChartsLoader::s_qs2_files[] = {"charts.bin", "charts.ini", "sgarevoc.bfd", "smaton.bfd",
                                                    "smaton.btd", "strach.bfd", "stropria.bfd", nullptr};
const char* const QS2ChartsLoader::s_qs2_oem_files[] = {"quorvane.tfl", "quorvane.tls", "lssdef.tcl",
                                                        "seitic.bfd", nullptr};
const char* const QS2ChartsLoader::s_qs2_font_files[] = {
    "ARIALBD.JTF", "ARIALN.JTF", "CRYSN.JTF",    "FONT11.JTF",  "FONT12.JTF", "FONT13.JTF",
    "FONT15.JTF",  "FONT16.JTF", "FONT17.JTF",   "FONT32.JTF",  "FONT34.JTF", "FONT35.JTF",
    "FONT43.JTF",  "FONT52.JTF", "FONT65.JTF",   "FONT79.JTF",  "FONT80.JTF", "FONT81.JTF",
    "FONT82.JTF",  "FONT84.JTF", "MONSPACB.JTF", "SSERIFE.JTF", nullptr};

uint64_t QS2ChartsLoader::GetRequiredFileSizeTotal(uint64_t* freeable) {
  if (freeable == nullptr) return 0;
  *freeable = 0;
  const path fontsTo = dest_ / "Fonts", chartsTo = dest_ / "Charts", licenseTo = dest_ / "License";
  const uint64_t fonts = GetRequiredSizeForFiles(fontsSrc_, fontsTo, s_qs2_font_files, freeable);
  if (fonts == 0) return 0;
  const uint64_t charts = GetRequiredSizeForFiles(src_, chartsTo, s_qs2_files, freeable);
  if (charts == 0) return 0;
  // The OEM files, the CRC list and the notice the load writes besides.
  const uint64_t oem = GetRequiredSizeForFiles(path(svc_.oem_dir), chartsTo, s_qs2_oem_files, freeable);
  // Each line is the name and 13 more characters, so "charts.ini" takes 23 bytes. The pack has no
  // line.
  uint64_t crcList = 0;
  for (const char* const* lists : {s_qs2_files, s_qs2_oem_files})
    for (const char* const* n = lists; *n != nullptr; ++n)
      if (!IsChartPack(*n)) crcList += std::strlen(*n) + std::strlen(",0x01234567\r\n");
  // These two are written by the load and stand in no list, so the space of their earlier versions
  // has to be counted here.
  for (const path& replaced : {chartsTo / "crcfiles.txt", licenseTo / "UCDW.TXT"}) {
    boost::system::error_code ec;
    const uint64_t size = fs::is_regular_file(replaced, ec) ? fs::file_size(replaced, ec) : 0;
    if (!ec) *freeable += AllocatedBytes(size);
  }
  std::vector<std::string> chartNames = NamesOf(s_qs2_files);
  for (const char* const* n = s_qs2_oem_files; *n != nullptr; ++n) chartNames.emplace_back(*n);
  chartNames.emplace_back("crcfiles.txt");
  return fonts + charts + oem + AllocatedBytes(crcList) + AllocatedBytes(noticeText().size()) +
         FolderBytes(fontsTo, NamesOf(s_qs2_font_files)) + FolderBytes(chartsTo, chartNames) +
         FolderBytes(licenseTo, {"UCDW.TXT"});
}

// Case matters for more than letters: the underscore sorts before lower-case letters but after
// upper-case ones, so "ab" comes before "a_b" here, the reverse of a plain comparison. Names that
// differ only in case count as equal.
bool QS2ChartsLoader::compare(const std::string& a, const std::string& b) {
  return boost::algorithm::to_upper_copy(a) < boost::algorithm::to_upper_copy(b);
}

// Used for the size estimate and for the file itself, so the two agree as long as the setting does
// not change in between.
std::string QS2ChartsLoader::noticeText() {
  const std::string site = wispconfig().getValue("internet.WebSite", "https://www.quorvane.com");
  return "\"KEL\" menu choose \"View License\" and then \"Data License Agreement\" or visit " + site +
         " for more information.";
}

// The name in the list decides the spelling on the medium, whatever the source file's own. Files
// copied before a failure stay there.
int QS2ChartsLoader::copySet(const char* const* names, const path& from, const path& to) {
  for (; *names != nullptr; ++names) {
    const path file = source(from, *names);
    boost::system::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
      wisplog::GetInstance()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Missing required file: [%s]",
                                     file.string().c_str());
      SetErrorMsg("Missing required file");
      return -1;
    }
    if (!PathUtil::CopyFile(file, to / *names, false)) {
      wisplog::GetInstance()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Failed to write chart file [%s]",
                                     (to / *names).string().c_str());
      SetErrorMsg("Failed to write chart file");
      return -1;
    }
  }
  return 0;
}

// Must run after both chart copies, because it reads the files in `charts` and not their sources;
// the CRCs describe what the medium holds. Load does not catch what this throws, so it reaches
// Load's caller.
void QS2ChartsLoader::makeCrcFile(const path& charts, FileList& files) {
  const path list = charts / "crcfiles.txt";
  PathUtil::FilePtr out = PathUtil::OpenForWrite(list, false);
  if (!out) throw std::runtime_error("File open fail " + list.string());

  std::vector<std::string> names;
  // The pack gets no line in the list but is still added to `files` at the end, with an empty CRC.
  for (const char* const* n = s_qs2_files; *n != nullptr; ++n)
    if (!boost::algorithm::iequals(*n, "charts.bin")) names.emplace_back(*n);
  for (const char* const* n = s_qs2_oem_files; *n != nullptr; ++n) names.emplace_back(*n);
  std::stable_sort(names.begin(), names.end(), compare);

  for (const std::string& name : names) {
    const path file = charts / name;
    boost::system::error_code ec;
    // A name that is not there gets no line. In a load this should not arise, since copySet has
    // already stopped at a missing file.
    if (!fs::is_regular_file(file, ec)) continue;
    // A line of zeros would have the display refuse a file it could read.
    uint32_t value = 0;
    if (!CalcCRC::FileCRC32Q(file.string().c_str(), value))
      throw std::runtime_error("File read fail " + file.string());
    const std::string crc = CalcCRC::crcToString(value);
    const std::string line = name + ",0x" + crc + "\r\n";
    if (fwrite(line.data(), 1, line.size(), out.get()) != line.size())
      throw std::runtime_error("File write fail " + list.string());
    files.emplace_back(file.string(), fs::file_size(file, ec), crc);
  }
  // Flushed before the size is taken, because file_size would not count text still in the buffer.
  if (fflush(out.get()) != 0) throw std::runtime_error("File write fail " + list.string());
  boost::system::error_code ec;
  files.emplace_back(list.string(), fs::file_size(list, ec), "");
  const path pack = charts / "charts.bin";
  files.emplace_back(pack.string(), fs::file_size(pack, ec), "");
  // release gives up the handle so that it is closed once and the result can be tested; a write
  // error may show only at this point.
  if (fclose(out.release()) != 0) throw std::runtime_error("File write fail " + list.string());
}

int QS2ChartsLoader::Load(FileList& files) {
  publish(1);
  const path charts = dest_ / "Charts";
  if (copySet(s_qs2_files, src_, charts) != 0) return -1;
  publish(80);
  if (copySet(s_qs2_oem_files, path(svc_.oem_dir), charts) != 0) return -1;
  publish(88);
  // This also enters the chart files, the CRC list and the pack in `files`, which is why no
  // addFileSet follows for this folder.
  makeCrcFile(charts, files);

  const path fonts = dest_ / "Fonts";
  // Found whatever their case in the chart database, written under the
  // upper-case names the display looks for.
  if (copySet(s_qs2_font_files, fontsSrc_, fonts) != 0) return -1;
  addFileSet(s_qs2_font_files, fonts, files);

  const path license = dest_ / "License";
  boost::system::error_code ec;
  // The error code is not looked at: without the folder the open below fails, and the failure is
  // reported there.
  fs::create_directories(license, ec);
  const path notice = license / "UCDW.TXT";
  {
    PathUtil::FilePtr out = PathUtil::OpenForWrite(notice, false);
    const std::string text = noticeText();
    // The order matters: nothing is written without a handle, and fclose is reached only after a
    // full write. After a short write `out` still owns the handle.
    if (!out || fwrite(text.data(), 1, text.size(), out.get()) != text.size() || fclose(out.release()) != 0) {
      wisplog::GetInstance()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Failed to write chart file [%s]",
                                     notice.string().c_str());
      SetErrorMsg("Failed to write chart file");
      return -1;
    }
  }
  files.emplace_back(notice.string());
  return 0;
}

std::vector<std::string> QS2ChartsLoader::GetMissingSources() {
  std::vector<std::string> missing;
  FindUnloadableFiles(src_, s_qs2_files, &listedInCrcFile, missing);
  FindUnloadableFiles(path(svc_.oem_dir), s_qs2_oem_files, &listedInCrcFile, missing);
  // The fonts go without the predicate, as the CRC list does not name them.
  FindUnloadableFiles(fontsSrc_, s_qs2_font_files, nullptr, missing);
  return missing;
}
