#pragma once

#include "FileData.h"

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

// The ".kel" file at a medium's root: what each service with metadata put on
// the medium, with a CRC of the document's own compact text.
namespace metaData {

extern const std::string MetaVersion;  // "1.1"
extern const std::string DUMMYCRC;     // "z" while the document's CRC is computed

// Files above this size are recorded without their whole-file CRC.
constexpr uint64_t kMaxFullCrcSize = 104857600;

enum metaStatus { UP_TO_DATE = 0, OUT_OF_DATE = 1, FUTURE_CYCLE = 3 };

struct ServiceMetaData {
  std::string c, sc, pi, a, s, cd, u, v, dv, vsd, ved, ndv, nvad, nvsd, qssn, uv, date_label_override, oatn,
      filter_applied;
  std::vector<FileData> files;

  // "<a> - <s> (<u>_<v>)"
  std::string toString() const;
};

typedef std::vector<ServiceMetaData> MetaDataList;

// No white space, members in ascending byte order, strings escaped byte-wise:
// the form the document's CRC is computed over.
std::string toCompactJson(const Json::Value& value);
// Parses `text` into `root`; false (with the reader's text in `errors`) when it is no JSON.
bool parseJson(const std::string& text, Json::Value& root, std::string* errors = nullptr);
// Appends `path` to `folder` (never replaces it).
std::string appendPath(const std::string& folder, const std::string& path);
// The path has a ".." element, so joined to a root it could lead off it.
bool climbsOutOfRoot(const std::string& path);

// The document with its own CRC in "z".
std::string metaDataListTojson(const MetaDataList& list);
// Writes `document` as "<folder>/.kel" through a temporary file on the same
// medium, flushed and renamed over the old one, so a failure leaves the old
// file whole. False (with the system's error in `error`) when it cannot be
// written.
bool writemetaDataFile(const std::string& document, const std::string& folder, int* error = nullptr);
// Empty on a parse failure or when an entry has no files. Throws
// std::runtime_error for a document of the wrong shape.
MetaDataList jsonToMetaDataList(const std::string& document);
// The document parses and its "z" matches. Throws for a root that is no object.
bool ismetaDataFileValid(const std::string& document);
// The file recorded as `file` is on the medium under `root` as recorded; a
// path that could lead off the medium is never examined.
bool isfileOK(const FileData& file, const std::string& root);
// The document rewritten with only the services whose files all check out.
std::string isquickvalidateOK(const std::string& document, const std::string& root);

// Fills fp, fs, sh and fh of a written file from the medium; false when
// nothing is at the path (the record is then left as it was).
bool recordFileFromMedium(FileData& file, const std::string& root);

// How a file reads back from the medium.
enum class ReadBack { ok, missing, notRegular, offMedium, unreadable };
struct FileSums {
  uint64_t size = 0;
  uint32_t head = 0;   // CRC-32Q of the first 8192 bytes
  uint32_t whole = 0;  // CRC-32Q of the whole file, when wholeRead
  bool wholeRead = false;
};
// Opens the file once, never through a link at its name, and reads it in
// large aligned pieces: its size, the CRC of its head and, when `whole`, of
// all of it. `fromMedium` drops the file's cached pages first, so that a
// file written back reads from the medium itself.
ReadBack sumFile(const std::string& path, bool whole, FileSums& sums, bool fromMedium = false);
// Sets fp from fullPath and fills fs, sh and fh (fh only up to
// kMaxFullCrcSize) from what the medium holds, reading the whole file from
// the medium; the file must lie on the medium, reached through no link.
ReadBack readBackFile(FileData& file, const std::string& root);
// Whether the file, with every link on its way resolved, lies below the root.
bool resolvesBelow(const std::string& path, const std::string& root);

bool isServiceCurrent(const ServiceMetaData& svc, const std::string& currentVersion, bool checkFuture,
                      metaStatus& status, std::string& statusText);
// The same against a given clock (seconds since 1970, UTC).
bool isServiceCurrentAt(const ServiceMetaData& svc, const std::string& currentVersion, bool checkFuture,
                        metaStatus& status, std::string& statusText, int64_t now);
// Seconds since 1970-01-01 of "<date>[ <time>]", both without a zone; 0 on any error.
int64_t parseDateTime(const std::string& text);
uint64_t getTotalFileSize(const ServiceMetaData& svc);

}  // namespace metaData
