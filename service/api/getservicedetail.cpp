/*
 * Gathers the details of one service version and of the media it requires into a single JSON
 * object. The column table drives both the select and the reading of its rows, so each column and
 * its reply member stay paired. getMediaInfo then merges the required media rows into a card type
 * and a readable size and format text. Missing arguments, a missing customer number and a missing
 * service each have their own status, and exceptions become an error reply.
 */
#include "getservicedetail.h"

#include "JsonReply.h"
#include "StoreRows.h"
#include "service.h"
#include "textcode.h"
#include "wisplog.h"

#include <json/value.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

const int64_t kMiB = 1048576;
const int64_t kWaasSize = 16 * kMiB;
// Must equal the key of this card in mediaKinds_, because both are compared with the stored
// card_type.
const int kGarminCustomCard = 7;

// Members of the reply in the order of the query's columns; dates come through strftime.
struct Column {
  // Serves as both the column name in the select and the member name in the reply.
  const char* member;
  bool date;
};
// A new column needs only an entry here; the select and the row reader both walk this table in
// order.
const Column kColumns[] = {
    {"category", false},
    {"service_code", false},
    {"order_code", false},
    {"product_item", false},
    {"reference_number", false},
    {"version", false},
    {"service_renewal_date", true},
    {"version_start_date", true},
    {"version_end_date", true},
    {"next_version", false},
    {"next_version_avail_date", true},
    {"serial_number", false},
    {"display_version", false},
    {"next_display_version", false},
    {"honeywell_fms_level", false},
    {"date_label_override", false},
    {"service_type", false},
    {"media_image", false},
    {"why_disabled", false},
    {"next_version_start_date", true},
};

// A plain entry gives "category", a date entry gives "strftime('%d-%m-%Y', service_renewal_date)".
// The three placeholders take id, version and customer number in that order.
std::string selectSql() {
  std::string sql = "select ";
  bool first = true;
  for (const Column& c : kColumns) {
    if (!first) sql += ", ";
    first = false;
    sql += c.date ? std::string("strftime('%d-%m-%Y', ") + c.member + ")" : std::string(c.member);
  }
  return sql + " from services where unique_service_id = ? and version = ? and customer_number = ?";
}

// A format with a single number ignores b. Text beyond 95 characters would be cut off by snprintf.
std::string format(const char* fmt, double a, double b = 0) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

}  // namespace

getservicedetail::getservicedetail()
    : mediaKinds_{{0, ""},          {1, "Zip Drive"},         {2, "Removable Media"},
                  {3, "Hard Disk"}, {4, "PCMCIA Card"},       {5, "CD Drive"},
                  {6, "EDGE Card"}, {7, "Garmin Custom Card"}},
      fileFormats_{{0, ""},      {1, "NTFS"}, {2, "FAT32"}, {3, "FAT16"},
                   {4, "FAT12"}, {5, "UDF"},  {6, "CDFS"},  {7, "EXFAT"}} {}

int getservicedetail::getServiceDetail(const std::string& custnum, const std::string& uid,
                                       const std::string& version, std::string& reply) {
  reply.clear();
  if (uid.empty() || version.empty()) {
    logger()->Log(LL_DBG2, "", "Expecting authid, uid, and version arguments...");
    return 422;
  }
  try {
    if (custnum.empty()) {
      logger()->Log(LL_DBG2, "", "customer number not found - ");
      return 205;
    }
    // Made once and used for every date of every row.
    const service dates;  // its month table turns "dd-mm-yyyy" into "dd MON yyyy"
    Json::Value detail(Json::objectValue);
    int rows = 0;
    storeRows(selectSql(), {uid, version, custnum}, [&](const sqlite3pp::query::rows& row) {
      ++rows;
      int i = 0;
      for (const Column& c : kColumns) {
        std::string value = row.get<std::string>(i++);
        // An empty date skips the conversion and stays empty in the reply.
        if (c.date && !value.empty()) value = dates.monthcvrt(value.c_str());
        // If several rows match, each overwrites the one before, so the last row's values remain.
        detail[c.member] = textcode::toUtf8(value);
      }
    });
    // getMediaInfo only raises this value and appends to the text, so both must start out as zero
    // and empty.
    int cardType = 0;
    std::string desc;
    getMediaInfo(custnum, uid, desc, cardType);
    // A card type missing from the table gives an empty text instead of an error.
    const auto kind = mediaKinds_.find(cardType);
    detail["card_type"] = kind != mediaKinds_.end() ? kind->second : std::string();
    detail["media_desc"] = desc;
    reply = jsonreply::compact(detail);
    // The media members are set even without a service row, so the row count, not the reply text,
    // decides about 204.
    if (rows == 0) {
      reply.clear();
      logger()->Log(LL_DBG2, "", "no content for getservicedetail call.");
      return 204;
    }
    return 200;
  } catch (const std::exception& e) {
    return jsonreply::internalError(e, reply);
  }
}

// Leaves both outputs untouched when the service has no required media.
void getservicedetail::getMediaInfo(const std::string& custnum, const std::string& uid, std::string& desc,
                                    int& cardType) {
  if (uid.empty()) return;
  int64_t minSize = 0, maxSize = 0;
  int fileFormat = 0;
  int rows = 0;
  storeRows(
      "select card_size_min, card_size_max, file_format, card_type from media "
      "where unique_service_id = ? and required = 1 and customer_number = ?",
      {uid, custnum}, [&](const sqlite3pp::query::rows& row) {
        ++rows;
        // Several rows merge by taking the largest of each value on its own: 4 to 8 MB and 16 to
        // 32 MB become 16 to 32 MB. For format and card type the highest number wins.
        minSize = std::max(minSize, static_cast<int64_t>(row.get<long long>(0)));
        maxSize = std::max(maxSize, static_cast<int64_t>(row.get<long long>(1)));
        fileFormat = std::max(fileFormat, row.get<int>(2));
        cardType = std::max(cardType, row.get<int>(3));
      });
  if (rows == 0) return;

  // Cleared once the special card has written its own size text, so that the size is not added
  // twice.
  bool general = true;
  if (cardType == kGarminCustomCard) {
    // One bound of exactly 16 MB is enough for this text. If neither bound equals 16 MB and one
    // lies above it, both branches are passed over and the general text below is used.
    if (minSize == kWaasSize || maxSize == kWaasSize) {
      desc += "WAAS size: 16 MB";
      general = false;
    } else if (minSize < kWaasSize && maxSize < kWaasSize) {
      const double lo = static_cast<double>(minSize) / kMiB;
      const double hi = static_cast<double>(maxSize) / kMiB;
      desc += "non-WAAS";
      // A range needs a minimum above zero and a larger maximum: 2 and 4 MB give "2.00 MB to 4.00
      // MB", while 0 and 4 MB give "4.00 MB".
      if (minSize != 0 && maxSize > minSize)
        desc += format(" size: %.2f MB to %.2f MB", lo, hi);
      else
        desc += format(" size: %.2f MB", minSize != 0 ? lo : hi);
      general = false;
    }
  }
  if (general) {
    // A zero bound counts as not given. Equal bounds, or a maximum below the minimum, print the
    // minimum alone.
    if (minSize != 0) {
      desc += "size: " + getFormattedMediaSize(minSize);
      if (maxSize > minSize) desc += " to " + getFormattedMediaSize(maxSize);
    } else if (maxSize != 0) {
      desc += "size: " + getFormattedMediaSize(maxSize);
    }
  }
  const auto ff = fileFormats_.find(fileFormat);
  // Format 0 means none and adds nothing, and neither does a number missing from the table.
  if (fileFormat != 0 && ff != fileFormats_.end()) desc += " " + ff->second;
  logger()->LogFmt(LL_DBG2, "", "media_desc:'%s'", desc.c_str());
}

// Units step by 1024, and the unit is chosen before rounding: 16777216 bytes give "16.00 MB", but
// 1048575 bytes give "1024.00 KB".
std::string getservicedetail::getFormattedMediaSize(int64_t bytes) {
  const double x = static_cast<double>(bytes);
  const double kKiB = 1024.0, kMiBd = 1048576.0, kGiB = 1073741824.0, kTiB = 1099511627776.0;
  if (x < kMiBd) return format("%.2f KB", x / kKiB);
  if (x < kGiB) return format("%.2f MB", x / kMiBd);
  if (x < kTiB) return format("%.2f GB", x / kGiB);
  return format("%.2f TB", x / kTiB);
}
