// /getServicesList for a customer with 500 services: replies per second of the
// command, beside the JSON library writing the same reply document.
#include "ActiveUserList.h"
#include "GetSvcsListCmd.h"
#include "Interleaved.h"
#include "wispdb.h"
#include "wisplog.h"

#include <benchmark/benchmark.h>
#include <json/json.h>
#include <boost/filesystem.hpp>

#include <memory>
#include <sstream>
#include <string>

namespace fs = boost::filesystem;

namespace {

constexpr int kServices = 500;

// A database with the customer's 500 services, its session and its signed-in user.
struct World {
  // unique_path turns each % into a random hex digit, so two runs at once get separate folders.
  fs::path dir = fs::temp_directory_path() / fs::unique_path("kel-bench-%%%%%%%%");

  World() {
    fs::create_directories(dir);
    wispdb::close_wispdb();
    wispdb db((dir / "wisp.dat").string());
    db.InitTables();
    // The session and login must match what reply() sends, and customer 55 must match the rows
    // below and the addUser call.
    db.AddLogin("pilot", "hash", "sid-bench", "55", false);
    // One transaction holds all the inserts; without it each of the 500 would commit on its own
    // and slow the setup.
    db.execute("BEGIN");
    for (int i = 0; i < kServices; ++i) {
      const std::string n = std::to_string(i);
      // Service 30, for example, becomes U30, SC30, PI30 and file30.bin, with "Avionics 2" from 30
      // % 7 and tail N5 from 30 % 25. The modulos make the services share 7 avionics names and 25
      // tails.
      db.execute(
          "INSERT INTO services (unique_service_id, customer_number, category, service_code, order_code, "
          "product_item, "
          "filename, version, file_size, avionics_desc, service_type, coverage_desc, display_version, "
          "version_start_date, version_end_date, oracle_aircraft_tail_number) "
          "VALUES (?, '55', 10, ?, 'OC', ?, ?, '2401', 1000000, ?, 'Navigation', ?, '2401', '2024-01-01 "
          "00:00:00', "
          "'2099-01-01 00:00:00', ?)",
          "U" + n, "SC" + n, "PI" + n, "file" + n + ".bin", "Avionics " + std::to_string(i % 7),
          "Coverage " + n, "N" + std::to_string(i % 25));
    }
    db.execute("COMMIT");
    ActiveUserList::instance()->setWriteDirectory(dir.string());
    ActiveUserList::instance()->addUser("55", "pilot", "hash");
  }
  ~World() {
    // The error_code overload reports failure without throwing, so a failed cleanup cannot end the
    // process from this destructor.
    boost::system::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built on the first call and shared by both benchmarks, which call it ahead of their timed loops.
World& world() {
  static World w;
  return w;
}

std::string reply(GetSvcsListCmd& cmd) {
  QueryParams params;
  std::vector<HttpHdr> headers;
  std::string header, body;
  cmd.HandleRequest("sid-bench", "pilot", params, headers, header, body);
  return body;
}

void BM_GetServicesList(benchmark::State& state) {
  world();
  GetSvcsListCmd cmd;
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string body = reply(cmd);
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  // One item is one reply, so the reported items per second are replies per second.
  state.SetItemsProcessed(state.iterations());
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

// The anchor: the JSON library writing the same document compactly.
void BM_JsonWriterSameReply(benchmark::State& state) {
  world();
  GetSvcsListCmd cmd;
  Json::Value doc;
  // The request and the parse happen once, before timing, so the loop below measures writing
  // alone.
  std::istringstream in(reply(cmd));
  Json::CharReaderBuilder reader;
  std::string errors;
  if (!Json::parseFromStream(reader, in, &doc, &errors)) {
    state.SkipWithError("the reply does not parse");
    return;
  }
  Json::StreamWriterBuilder writer;
  // The default indentation is a tab; an empty one drops the line breaks and padding that would
  // otherwise be written and timed.
  writer["indentation"] = "";
  for (auto _ : state) {
    const std::string body = Json::writeString(writer, doc);
    benchmark::DoNotOptimize(body.data());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_GetServicesList)->Unit(benchmark::kMicrosecond)->Repetitions(5)->Apply(minMedianMax);
BENCHMARK(BM_JsonWriterSameReply)->Unit(benchmark::kMicrosecond)->Repetitions(5)->Apply(minMedianMax);

}  // namespace

int main(int argc, char** argv) { return interleavedMain(argc, argv); }
