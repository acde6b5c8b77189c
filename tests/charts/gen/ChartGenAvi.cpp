/*
 * Builds an Avidyne update file and reads it back from its end. AviUpdateBytes appends the
 * members' streams to the base first, because the table after them holds their offsets. In the
 * table a length or count follows the data it measures, so ParseAviUpdate, starting at the
 * trailer, learns a size before it reaches the bytes and walks towards the start through Back. It
 * does not unpack members; Inflate does that for a stream cut out by offset and size.
 */
#include "ChartGenAvi.h"

#include "ChartGen.h"

#include <zlib.h>

#include <stdexcept>

namespace chartgen {

namespace {

std::string zlibDefault(const std::string& data) {
  uLongf len = compressBound(data.size());
  std::string out(len, '\0');
  // compressBound gives the worst case, so the buffer is large enough; compress2 then sets len to
  // the real size for the resize.
  if (compress2(reinterpret_cast<Bytef*>(&out[0]), &len, reinterpret_cast<const Bytef*>(data.data()),
                data.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
    throw std::runtime_error("compress failed");
  out.resize(len);
  return out;
}

void text(std::string& out, const std::string& t) {
  out += t;
  out += Le32(static_cast<uint32_t>(t.size()));
}

// Reads backwards from `pos`, refusing anything before the file's start.
struct Back {
  const std::string& b;
  size_t pos;
  // The test comes before the subtraction because pos is unsigned and would wrap; a refused take
  // leaves pos unchanged.
  bool take(size_t n, std::string& out) {
    if (n > pos) return false;
    pos -= n;
    out = b.substr(pos, n);
    return true;
  }
  bool word(uint32_t& v) {
    std::string s;
    if (!take(4, s)) return false;
    v = LeU32(s, 0);
    return true;
  }
  bool str(std::string& out) {
    uint32_t n = 0;
    return word(n) && n <= 511 && take(n, out);
  }
};

}  // namespace

std::string AviUpdateBytes(const std::string& base, std::vector<AviEntry>& entries, const uint32_t* count) {
  std::string out = base;
  for (AviEntry& e : entries) {
    for (AviMember& m : e.members) {
      // A stream already present is written as it stands, even if it does not match data; a second
      // call with the same entries therefore reuses the first call's streams.
      if (m.stored.empty()) m.stored = zlibDefault(m.data);
      // Offsets count from the start of the output, base included: after a 100-byte base, a
      // 30-byte stream gets 100 and the next one 130.
      m.offset = static_cast<uint32_t>(out.size());
      m.compressed = static_cast<uint32_t>(m.stored.size());
      m.uncompressed = static_cast<uint32_t>(m.data.size());
      out += m.stored;
    }
  }
  for (const AviEntry& e : entries) {
    if (e.type == 0) out += Le32(0);
    if (e.type == 1) {
      for (const AviMember& m : e.members) {
        out +=
            Le32(m.offset) + Le32(m.uncompressed) + Le32(m.compressed) + Le32(static_cast<uint32_t>(m.flag));
        text(out, m.name);
      }
      out += Le32(static_cast<uint32_t>(e.members.size()));
    }
    if (e.type == 4) {
      // Written last to first, so that a reader from the end meets them in order.
      for (size_t i = e.texts.size(); i-- > 0;) {
        text(out, e.texts[i]);
        out += Le32(i < e.vfrWords.size() ? e.vfrWords[i] : 0);
      }
      out += Le32(static_cast<uint32_t>(e.texts.size()));
    }
    text(out, e.target);
    text(out, e.description);
    out.push_back(static_cast<char>(e.type));
    out += e.extra;
    out += Le32(static_cast<uint32_t>(e.extra.size()));
  }
  out += Le32(count != nullptr ? *count : static_cast<uint32_t>(entries.size()));
  out += "1.00";
  out += "!AVIDYNE_SFX!";
  return out;
}

bool ParseAviUpdate(const std::string& bytes, AviParsed& out, std::string& why) {
  out = AviParsed();
  if (bytes.size() < 21) return why = "shorter than the trailer", false;
  if (bytes.compare(bytes.size() - 13, 13, "!AVIDYNE_SFX!") != 0) return why = "no marker", false;
  out.version = bytes.substr(bytes.size() - 17, 4);
  // The trailer is 21 bytes: count 4, version 4, marker 13. Stepping back 17 puts pos just behind
  // the count.
  Back r{bytes, bytes.size() - 17};
  if (!r.word(out.count)) return why = "no count", false;
  std::vector<AviEntry> reversed;
  // A huge count cannot keep this running: an entry takes at least 13 bytes (extra size 4, type 1,
  // two text lengths 8), so the input runs out and the parse fails.
  for (uint32_t i = 0; i < out.count; ++i) {
    AviEntry e;
    uint32_t extra = 0;
    std::string type;
    if (!r.word(extra) || !r.take(extra, e.extra) || !r.take(1, type)) return why = "entry header", false;
    e.type = static_cast<uint8_t>(type[0]);
    if (!r.str(e.description) || !r.str(e.target)) return why = "entry texts", false;
    if (e.type == 1) {
      uint32_t n = 0;
      if (!r.word(n)) return why = "member count", false;
      for (uint32_t k = 0; k < n; ++k) {
        AviMember m;
        uint32_t flag = 0;
        if (!r.str(m.name) || !r.word(flag) || !r.word(m.compressed) || !r.word(m.uncompressed) ||
            !r.word(m.offset))
          return why = "member record", false;
        m.flag = static_cast<int32_t>(flag);
        // Members were written first to last and arrive reversed, so they go in at the front;
        // texts were written reversed and are appended.
        e.members.insert(e.members.begin(), m);
      }
    } else if (e.type == 4) {
      uint32_t n = 0;
      if (!r.word(n)) return why = "text count", false;
      for (uint32_t k = 0; k < n; ++k) {
        uint32_t vfr = 0;
        std::string t;
        if (!r.word(vfr) || !r.str(t)) return why = "version text", false;
        e.vfrWords.push_back(vfr);
        e.texts.push_back(t);
      }
    } else if (e.type == 0) {
      uint32_t zero = 1;
      if (!r.word(zero) || zero != 0) return why = "zero word", false;
    }
    reversed.push_back(e);
  }
  out.tableStart = r.pos;
  out.entries.assign(reversed.rbegin(), reversed.rend());
  return true;
}

bool Inflate(const std::string& stream, std::string& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  out.clear();
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  // A truncated stream leaves the loop with Z_BUF_ERROR instead of Z_STREAM_END, and input left
  // over means bytes after the stream's end. Both give false, with out holding what was inflated
  // so far.
  const bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return ok;
}

}  // namespace chartgen
