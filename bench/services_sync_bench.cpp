// One full services-list sync of a 500-service reply after the request: the
// parse and the one-transaction rewrite of the customer's rows.
#include "ServicesXml.h"
#include "TempDir.h"
#include "getservices.h"
#include "wispdb.h"

#include <benchmark/benchmark.h>

static void BM_SyncOf500Services(benchmark::State& state) {
  testsupport::TempDir tmp;
  wispdb::close_wispdb();
  wispdb((tmp / "wisp.dat").string()).InitTables();
  const std::string reply = servicesxml::largeReply("4242", 500);
  {
    getservices mgr;
    for (auto _ : state) {
      customer cust;
      ServiceList services;
      bool appUpdate = false;
      const getservices::SyncResult r = mgr.storeReply(reply, "pilot", "hash", cust, services, appUpdate);
      if (r != getservices::SyncResult::Stored) state.SkipWithError("not stored");
      benchmark::DoNotOptimize(services.size());
    }
  }
  state.counters["services"] = 500;
  wispdb::close_wispdb();
}
BENCHMARK(BM_SyncOf500Services)->Unit(benchmark::kMillisecond);
