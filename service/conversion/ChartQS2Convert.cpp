/*
 * Builds two sets of chart files by running the conversion steps one by one and reporting a rising
 * number to stats along the way. Each entry point creates the destination folder before the first
 * step. Both hand an empty NameMap to createQS2strachBFD and then pass it to createQS2ChartsBIN,
 * so these two must stay in that order.
 */
#include "ChartQS2Convert.h"

#include "ChartFolder.h"
#include "CopyToNewFile.h"
#include "stats.h"

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace {

void Report(uint64_t amount, const std::string& uid, const std::string& version) {
  stats::Instance()->setEvent(amount, uid, version, "", "");
}

}  // namespace

void ChartQS2Convert::createQS2universal(const path& src, const path& dst, const std::string& uid,
                                         const std::string& version) {
  fs::create_directories(dst);
  createQS2chartsINI(src, dst);
  Report(30, uid, version);
  Report(31, uid, version);
  createQS16SgarevocDBF(src, dst);
  Report(32, uid, version);
  createQS2smatonBFD(src, dst);
  createQS2smatonBTD(src, dst);
  Report(33, uid, version);
  createQS2stropriaBFD(src, dst);
  Report(34, uid, version);
  NameMap names;
  createQS2strachBFD(src, dst, names);
  Report(35, uid, version);
  createQS2ChartsBIN(src, dst, names, false);
  Report(45, uid, version);
}

void ChartQS2Convert::createMX20(const path& src, const path& dst, const std::string& uid,
                                 const std::string& version) {
  fs::create_directories(dst);
  NameMap names;
  createQS2stropriaBFD(src, dst);
  Report(30, uid, version);
  createQS2strachBFD(src, dst, names);
  Report(33, uid, version);
  createQS2smatonBFD(src, dst);
  Report(36, uid, version);
  // The last argument is true here and false in createQS2universal.
  createQS2ChartsBIN(src, dst, names, true);
  Report(43, uid, version);
  createQS2smatonBTD(src, dst);
  createQS2chartsINI(src, dst);
  Report(45, uid, version);
  for (const char* name : {"crcfiles.txt", "quorvane.tfl", "quorvane.tls", "lssdef.tcl"})
    copyFile(src, dst, name);
}

void ChartQS2Convert::createQS2smatonBTD(const path& src, const path& dst) {
  // This file is copied under its new name and not converted.
  CopyToNewFile(ChartFolder::Resolve(src, "notams.dbt"), dst / "smaton.btd");
}

void ChartQS2Convert::copyFile(const path& src, const path& dst, const std::string& name) {
  // The source is located by ChartFolder::Resolve, but the copy is named exactly as `name` is
  // spelled.
  CopyToNewFile(ChartFolder::Resolve(src, name), dst / name);
}
