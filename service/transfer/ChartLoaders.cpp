/*
 * Turns a service's custom processes into one new loader, which the caller owns and which works on
 * the caller's transfer record. The tests run from top to bottom and stop at the first hit, so
 * reordering them changes the loader of a service that carries two of these processes.
 */
#include "ChartLoaders.h"

#include "AvidyneE2Loader.h"
#include "AvidyneLoader.h"
#include "GarminLoader.h"
#include "GarminMX20Loader.h"
#include "HoneywellLoader.h"
#include "Jit231Loader.h"
#include "ProlineLoader.h"
#include "QS2ChartsLoader.h"
#include "Ras231Loader.h"

std::unique_ptr<ChartLoader> makeChartLoader(const HasCustomProcess& has, SvcInfo& svc) {
  if (has("oem_load231")) return std::make_unique<Jit231Loader>(svc);
  if (has("oem_garmin")) return std::make_unique<GarminLoader>(svc);
  if (has("oem_garmin_g1000_fixme")) return std::make_unique<GarminLoader>(svc);
  if (has("oem_avidyne")) return std::make_unique<AvidyneLoader>(svc, svc.oem_dir);
  if (has("oem_avidyne_e2")) return std::make_unique<AvidyneE2Loader>(svc, svc.oem_dir);
  // Either process picks this loader, and the flags tell it which were present; the flatpack
  // process alone falls through to the rows below.
  if (has("oem_honeywell") || has("oem_honeywell_ddl"))
    return std::make_unique<HoneywellLoader>(svc, has("oem_honeywell"), has("oem_honeywell_ddl"),
                                             has("oem_honeywell_elite_flatpack"));
  if (has("oem_garmin_mx20")) return std::make_unique<GarminMX20Loader>(svc);
  if (has("oem_ras231")) return std::make_unique<Ras231Loader>(svc, has("oem_zero_crc"));
  if (has("oem_qs2_charts")) return std::make_unique<QS2ChartsLoader>(svc);
  if (has("oem_proline21")) return std::make_unique<ProlineLoader>(svc);
  return std::make_unique<ChartLoader>(svc);
}
