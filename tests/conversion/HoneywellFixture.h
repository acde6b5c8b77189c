/*
 * Builds a small generated chart database in the test's own folder and runs the packager on it, so
 * that tests can examine the result. package() is the entry point: it fills db_, stages the files
 * into pkg and then packages them, while the path helpers name the folders involved. The log goes
 * to the same folder, which lets logged() search this test's messages alone.
 */
#pragma once

#include "ChartGen.h"
#include "FileHelpers.h"
#include "HoneywellDDL.h"
#include "HoneywellPack.h"
#include "TempDir.h"
#include "wisplog.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

// A generated chart database laid out as the loader leaves it, packaged for a Honeywell
// display; each test has its own folder.
class HoneywellFixture : public ::testing::Test {
 protected:
  void SetUp() override { wisplog::GetInstance()->Init((dir_ / "wisp.log").c_str(), LL_DBG4, 0); }

  chartgen::DbParams params() const {
    chartgen::DbParams p;
    p.airports = 12;
    p.chartsPerAirport = 3;
    p.honeywellFiles = true;
    return p;
  }
  // Generates, stages and packages into dir_/pkg; returns PackageCharts' result.
  int package(const chartgen::DbParams& p, const std::string& version = "202312.1") {
    // The order counts: staging takes the database and the OEM folder made just before it, and
    // packaging works on the staged folder.
    db_ = chartgen::GenerateChartDb(dir_ / "db", p);
    chartgen::GenerateHoneywellOem(dir_ / "oem");
    chartgen::StageHoneywellSet(db_, dir_ / "oem", dir_ / "pkg");
    return HoneywellPack().PackageCharts(src(), pkg(), "SERIAL-1", codes_, version, files_, nullptr, nullptr);
  }
  int package() { return package(params()); }
  std::string src() const { return (dir_ / "db").string(); }
  std::string pkg() const { return (dir_ / "pkg").string(); }
  std::string ddl() const { return (dir_ / "DDL").string(); }
  std::string data(const std::string& name) const { return (dir_ / "pkg" / "charts_data" / name).string(); }
  bool logged(const std::string& text) const {
    return testsupport::readFile(dir_ / "wisp.log").find(text) != std::string::npos;
  }

  testsupport::TempDir dir_;
  chartgen::ChartDb db_;
  std::list<std::string> codes_ = {"001AB00001", "002AC00005", "003AD00006"};
  std::vector<metaData::FileData> files_;
};

using chartgen::LeU32;
