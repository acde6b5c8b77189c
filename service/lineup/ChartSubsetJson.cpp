/*
 * Writes a chart subset as JSON text, either the subset's two size figures alone or everything,
 * including filter and coverages.
 */
#include "ChartSubsetRecord.h"

#include "JsonText.h"

namespace chartSubset {

namespace {

// Needs text that already starts with '{'. The first member follows the brace directly; later ones
// see another last character and get a comma.
void member(std::string& out, const char* key, const std::string& value) {
  if (out.back() != '{') out += ',';
  out += '"';
  out += key;
  out += "\":";
  out += jsontext::quote(value);
}

}  // namespace

std::string ChartSubset::jsonSize() {
  // Figures already calculated are reused; the estimate runs only while a total is still 0.
  if ((totalSize_ == 0 || totalAirports_ == 0) && filterSet()) calcSubsetSize();
  std::string out = "{";
  member(out, "subset_datasize", getSizeInSubsetSt());
  member(out, "subset_airports", getAirportsInSubsetSt());
  return out + "}\n";
}

std::string ChartSubset::toJson() {
  calcSubsetSize();
  std::string out = "{";
  if (filterSet()) {
    member(out, "subset_datasize", getSizeInSubsetSt());
    member(out, "subset_airports", getAirportsInSubsetSt());
    member(out, "subset_rwylen", rwylen_);
    member(out, "subset_x1", x1_);
    member(out, "subset_y1", y1_);
    member(out, "subset_x2", x2_);
    member(out, "subset_y2", y2_);
    member(out, "icaos", icaos_);
  }
  member(out, "subscription_datasize", getTotalSizeSt());
  member(out, "subscription_airports", getTotalAirportsSt());
  // Rows must be loaded before the extents step, which filters them and fills in missing bounds.
  loadCoverageInfoFromDb();
  calcCoverageExtents();
  out += ",\"Coverages\":[";
  for (size_t i = 0; i < coverages_.size(); ++i) {
    const Coverage& c = coverages_[i];
    std::string one = "{";
    member(one, "description", c.description);
    member(one, "x1", c.x1);
    member(one, "y1", c.y1);
    member(one, "x2", c.x2);
    member(one, "y2", c.y2);
    out += (i == 0 ? "" : ",") + one + "}";
  }
  return out + "]}\n";
}

}  // namespace chartSubset
