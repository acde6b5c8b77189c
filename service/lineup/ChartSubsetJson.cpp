#include "ChartSubsetRecord.h"

#include "textcode.h"

namespace chartSubset {

namespace {

// True for well-formed UTF-8: no overlong form, surrogate or code point past U+10FFFF.
bool isUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    char32_t cp = 0, min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Stored and requested texts are UTF-8 as a rule; anything else is read as Windows-1252, so
// the reply stays valid UTF-8 whatever the store holds.
std::string quoted(const std::string& text) {
  return textcode::jsonQuote(isUtf8(text) ? text : textcode::cp1252ToUtf8(text));
}

void member(std::string& out, const char* key, const std::string& value) {
  if (out.back() != '{') out += ',';
  out += '"';
  out += key;
  out += "\":";
  out += quoted(value);
}

}  // namespace

std::string ChartSubset::jsonSize() {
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
