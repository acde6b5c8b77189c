/*
 * Turns lists of service entries into a JSON document sealed with a CRC and back, writes that
 * document to a medium, and checks recorded files against what the medium holds. Writer and reader
 * share the kKeys table, and isquickvalidateOK runs reader, isfileOK and writer in turn to drop
 * services whose files fail. The CRC is computed while "z" holds a fixed placeholder, so sealing
 * and checking must render the same compact text. Text that does not parse gives false or an empty
 * list, while JSON of the wrong shape throws std::runtime_error. jsonToMetaDataList does not
 * compare the CRC; that is left to ismetaDataFileValid.
 */
#include "metaData.h"

#include "CalcCRC.h"
#include "PathUtil.h"
#include "wisplog.h"

#include <json/reader.h>

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace metaData {

// Written as "ver" into each document and so covered by the CRC; the reader here does not compare
// it.
const std::string MetaVersion = "1.1";
// Part of the text the CRC is computed over: with another value, documents already written would
// fail ismetaDataFileValid.
const std::string DUMMYCRC = "DEADBEEF";

namespace {

// A pointer to member lets one loop over the table read or write the text members of an entry.
typedef std::string ServiceMetaData::*TextField;

struct Key {
  const char* name;
  TextField field;
};

// A text member of ServiceMetaData is stored only if it has a row here, and a new row takes effect
// in writer and reader at once. The order of rows does not touch the CRC, because toCompactJson
// sorts the names.
const Key kKeys[] = {{"c", &ServiceMetaData::c},
                     {"sc", &ServiceMetaData::sc},
                     {"pi", &ServiceMetaData::pi},
                     {"a", &ServiceMetaData::a},
                     {"s", &ServiceMetaData::s},
                     {"cd", &ServiceMetaData::cd},
                     {"u", &ServiceMetaData::u},
                     {"v", &ServiceMetaData::v},
                     {"dv", &ServiceMetaData::dv},
                     {"vsd", &ServiceMetaData::vsd},
                     {"ved", &ServiceMetaData::ved},
                     {"ndv", &ServiceMetaData::ndv},
                     {"nvad", &ServiceMetaData::nvad},
                     {"nvsd", &ServiceMetaData::nvsd},
                     {"qssn", &ServiceMetaData::qssn},
                     {"uv", &ServiceMetaData::uv},
                     {"date_label_override", &ServiceMetaData::date_label_override},
                     {"oatn", &ServiceMetaData::oatn},
                     {"filter_applied", &ServiceMetaData::filter_applied}};

void log(LOG_LEVEL level, const char* tag, const std::string& message) {
  wisplog::GetInstance()->Log(level, tag, message);
}

bool parse(const std::string& text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return true;
  log(LL_DBG1, "metaData", "Failed to parse json string; " + errors);
  return false;
}

std::string crcOfText(const std::string& text) {
  return CalcCRC::crcToString(CalcCRC::CalcCRC32Q(text.data(), text.size()));
}

// Absent and null read as "", scalars as their text.
std::string readText(const Json::Value& obj, const char* key) {
  // On a const value the lookup of an absent name gives a null value and adds nothing to the
  // object.
  const Json::Value& v = obj[key];
  if (v.isNull()) return "";
  // asString would raise jsoncpp's own exception type here, while callers are promised
  // std::runtime_error.
  if (v.isArray() || v.isObject())
    throw std::runtime_error(std::string("metadata member is no text: ") + key);
  return v.asString();
}

// Stricter than readText: an absent size throws, though null reads as 0 and a bool as 1 or 0. A
// fraction is cut, so 12.7 gives 12, and a negative number throws.
uint64_t readSize(const Json::Value& obj) {
  if (!obj.isMember("fs")) throw std::runtime_error("metadata file entry has no size");
  const Json::Value& v = obj["fs"];
  if (v.isNull()) return 0;
  if (v.isBool()) return v.asBool() ? 1 : 0;
  if (v.isUInt64()) return v.asUInt64();
  // The upper bound is 2 to the power of 64; converting a double at or above it to uint64_t would
  // be undefined.
  if (v.isDouble() && v.asDouble() >= 0 && v.asDouble() < 18446744073709551616.0)
    return static_cast<uint64_t>(v.asDouble());
  throw std::runtime_error("metadata file size is no unsigned number");
}

// Returns a reference into obj or to the static empty array, so obj must outlive the use of the
// result. An absent or null member counts as empty, and another non-array type throws.
const Json::Value& arrayOrEmpty(const Json::Value& obj, const char* key) {
  static const Json::Value kEmpty(Json::arrayValue);
  const Json::Value& v = obj[key];
  if (v.isNull()) return kEmpty;
  if (!v.isArray()) throw std::runtime_error(std::string("metadata member is no array: ") + key);
  return v;
}

const Json::Value& object(const Json::Value& v) {
  if (!v.isObject()) throw std::runtime_error("metadata entry is no object");
  return v;
}

}  // namespace

std::string ServiceMetaData::toString() const { return a + " - " + s + " (" + u + "_" + v + ")"; }

std::string metaDataListTojson(const MetaDataList& list) {
  Json::Value root(Json::objectValue);
  // append turns this null into an array on its first call, so an empty list is written as
  // "ss":null. The same holds for "f" below, and an entry with "f":null makes jsonToMetaDataList
  // return an empty list for the whole document.
  root["ss"] = Json::Value(Json::nullValue);
  for (const ServiceMetaData& svc : list) {
    Json::Value entry(Json::objectValue);
    for (const Key& key : kKeys) entry[key.name] = svc.*key.field;
    entry["f"] = Json::Value(Json::nullValue);
    for (const FileData& file : svc.files) {
      Json::Value f(Json::objectValue);
      f["fp"] = file.fp;
      f["sh"] = file.sh;
      f["fh"] = file.fh;
      f["fs"] = Json::Value(static_cast<Json::UInt64>(file.fs));
      entry["f"].append(f);
    }
    root["ss"].append(entry);
  }
  root["ver"] = MetaVersion;
  // The CRC is taken with the placeholder in "z" and then replaces it, which is why the document
  // is rendered twice. Members must be set before this point, or the CRC would not cover them.
  root["z"] = DUMMYCRC;
  root["z"] = crcOfText(toCompactJson(root));
  return toCompactJson(root);
}

namespace {

// Writes all bytes and flushes them to the medium; errno is kept for the caller.
bool writeAllAndSync(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than it was given. If it takes 4096 of 10000, the next round
    // starts at offset 4096 with 5904 left.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal came before any byte was written, so the same piece is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::fsync(fd) == 0;
}

}  // namespace

bool resolvesBelow(const std::string& path, const std::string& root) {
  namespace fs = boost::filesystem;
  boost::system::error_code ec;
  const fs::path file = fs::canonical(path, ec);
  if (ec) return false;
  const fs::path top = fs::canonical(root, ec);
  if (ec) return false;
  // Compared element by element and not as text: below the root /media/a, the path /media/ab/x
  // fails because "ab" differs from "a". The root itself also gives false, since one more element
  // must remain after the loop. canonical needs both paths to exist, so a missing one has already
  // given false.
  auto f = file.begin();
  for (auto r = top.begin(); r != top.end(); ++r, ++f)
    if (f == file.end() || *f != *r) return false;
  return f != file.end();
}

bool writemetaDataFile(const std::string& document, const std::string& folder, int* error) {
  const std::string file = appendPath(folder, ".kel");
  // The other services' entries must survive a full or pulled medium: the old
  // file is replaced only by a complete new one.
  const std::string temp = file + ".tmp";
  // The error number is handed in because the clean-up calls made before this one can change
  // errno.
  auto fail = [&](const char* what, int err) {
    log(LL_DBG1, "metadata", std::string(what) + std::strerror(err));
    if (error != nullptr) *error = err;
    return false;
  };
  ::unlink(temp.c_str());
  // O_EXCL accepts only a name that is free, so together with the unlink before it the bytes go to
  // a new file and not through a link or into a leftover.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail("ERROR: The metadata file has failed to open: ", errno);
  const bool written = writeAllAndSync(fd, document);
  // Saved at once because close may overwrite errno. The value means something only when written
  // is false.
  const int writeErr = errno;
  // close can still report a failed write. It is looked at only after a good write, so that an
  // earlier error is the one reported.
  if (::close(fd) != 0 && written) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail("ERROR: The metadata file has failed to write: ", err);
  }
  if (!written) {
    ::unlink(temp.c_str());
    return fail("ERROR: The metadata file has failed to write: ", writeErr);
  }
  // The rename puts a different file at this name, so attributes are cleared on the old one before
  // it and the hidden mark is set again after it.
  FileUtil::clearFileAttributes(file);
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail("ERROR: The metadata file has failed to write: ", err);
  }
  FileUtil::setFileAttributesHidden(file);
  // Best effort: the rename itself reaches the medium.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool ismetaDataFileValid(const std::string& document) {
  Json::Value root;
  if (!parse(document, root)) return false;
  if (!root.isObject()) throw std::runtime_error("metadata document is no object");
  // Must be read before the placeholder overwrites it. The CRC is computed over the parsed and
  // newly rendered document, so white space and member order in the given text do not affect the
  // result.
  const std::string recorded = readText(root, "z");
  root["z"] = DUMMYCRC;
  const std::string calc = crcOfText(toCompactJson(root));
  if (recorded == calc) return true;
  log(LL_DBG1, "metaData",
      "File crc mismatch Recorded as '" + recorded + "' and calculated as '" + calc + "'");
  return false;
}

MetaDataList jsonToMetaDataList(const std::string& document) {
  MetaDataList list;
  Json::Value root;
  if (!parse(document, root)) return list;
  if (!root.isObject()) throw std::runtime_error("metadata document is no object");
  // An absent or null "ss" gives an empty list and no error. Members without a row in kKeys are
  // ignored, and missing text members read as "".
  for (const Json::Value& element : arrayOrEmpty(root, "ss")) {
    const Json::Value& entry = object(element);
    ServiceMetaData svc;
    for (const Key& key : kKeys) svc.*key.field = readText(entry, key.name);
    const Json::Value& files = arrayOrEmpty(entry, "f");
    if (files.empty()) {
      // A service recorded without files makes the whole record untrustworthy.
      log(LL_DBG1, "metaData", "No file data found for " + svc.a + " - " + svc.s);
      // Entries read before this one are given up as well: if the third service has no files, the
      // first two are not returned either.
      return MetaDataList();
    }
    for (const Json::Value& fileElement : files) {
      const Json::Value& f = object(fileElement);
      FileData file;
      file.fh = readText(f, "fh");
      file.sh = readText(f, "sh");
      file.fp = readText(f, "fp");
      // An absent size throws, whereas an absent "fh" or "sh" reads as "" and makes isfileOK leave
      // out that comparison.
      file.fs = readSize(f);
      svc.files.push_back(file);
    }
    list.push_back(svc);
  }
  return list;
}

bool isfileOK(const FileData& file, const std::string& root) {
  namespace fs = boost::filesystem;
  const std::string path = appendPath(root, file.fp);
  // A crafted record must not make the service read files off the medium.
  if (climbsOutOfRoot(file.fp)) {
    log(LL_DBG1, "metaData", "Not a path below the root (" + path + ").");
    return false;
  }
  boost::system::error_code ec;
  // A link at the file's name is no file on the medium, wherever it leads.
  const fs::file_status st = fs::symlink_status(path, ec);
  if (!fs::exists(st)) {
    log(LL_DBG1, "metaData", "File is missing (" + path + ").");
    return false;
  }
  if (!fs::is_regular_file(st)) {
    log(LL_DBG1, "metaData", "Not a regular file (" + path + ").");
    return false;
  }
  // Nor may a linked folder on the way lead off the medium.
  if (!resolvesBelow(path, root)) {
    log(LL_DBG1, "metaData", "Not a path below the root (" + path + ").");
    return false;
  }
  // One read for the size and both CRCs; a link put in the file's place meanwhile is refused.
  FileSums sums;
  // readBackFile leaves fh empty for files above kMaxFullCrcSize. Such a file is checked by its
  // size and the CRC of its first 8192 bytes, and the rest is not read.
  const bool whole = !file.fh.empty();
  const ReadBack r = sumFile(path, whole, sums);
  if (r == ReadBack::missing) {
    log(LL_DBG1, "metaData", "File is missing (" + path + ").");
    return false;
  }
  if (r == ReadBack::notRegular) {
    log(LL_DBG1, "metaData", "Not a regular file (" + path + ").");
    return false;
  }
  // An outcome such as unreadable becomes -1 and is reported below as a size mismatch with -1 as
  // the calculated size.
  const int64_t length = r == ReadBack::ok ? static_cast<int64_t>(sums.size) : -1;
  // The sign is tested first because -1 cast to uint64_t is the largest value and would match a
  // record holding that number.
  if (length < 0 || static_cast<uint64_t>(length) != file.fs) {
    log(LL_DBG1, "metaData",
        "File size mismatch (" + path + "). Recorded as '" + std::to_string(file.fs) +
            "' and calculated as '" + std::to_string(length) + "'");
    return false;
  }
  if (!file.sh.empty()) {
    const std::string calc = CalcCRC::crcToString(sums.head);
    if (calc != file.sh) {
      log(LL_DBG1, "metaData::isfileOK",
          "File short crc mismatch (" + path + "). Recorded as '" + file.sh + "' and calculated as '" + calc +
              "'");
      log(LL_DBG1, "metaData::isfileOK",
          "A difference in CRC32Q could occur if the data was updated outside of KEL...  You need to confirm "
          "the "
          "cause of this mismatch!");
      return false;
    }
  }
  if (!whole) return true;
  const std::string calc = CalcCRC::crcToString(sums.whole);
  if (calc == file.fh) return true;
  log(LL_DBG1, "metaData::isfileOK",
      "File crc mismatch (" + path + "). Recorded as '" + file.fh + "' and calculated as '" + calc + "'");
  return false;
}

// Returns "" only for a missing argument. A document that does not parse comes back as a new
// document with no services, and the exceptions of jsonToMetaDataList pass through.
std::string isquickvalidateOK(const std::string& document, const std::string& root) {
  if (document.empty() || root.empty()) {
    log(LL_DBG2, "metadata", "metaData checking is missing a required argument");
    return "";
  }
  MetaDataList kept;
  for (const ServiceMetaData& svc : jsonToMetaDataList(document)) {
    bool ok = true;
    for (const FileData& file : svc.files) {
      if (!isfileOK(file, root)) {
        wisplog::GetInstance()->LogFmt(LL_DBG1, "metadata", "isquickvalidateOK(%s) failed file checks...",
                                       file.fp.c_str());
        ok = false;
        // One failed file is enough to drop its whole service, so the remaining files need not be
        // read.
        break;
      }
    }
    if (ok) kept.push_back(svc);
  }
  const std::string result = metaDataListTojson(kept);
  // The comparison is by bytes, so a document with other spacing or member order is not logged as
  // passed even when no service was dropped.
  wisplog::GetInstance()->LogFmt(LL_DBG1, "metadata", "isquickvalidateOK(%s)",
                                 result == document ? "PASSED" : "FALIED");
  return result;
}

// Only ReadBack::missing counts as failure. offMedium, notRegular and unreadable also give true,
// with fs, sh and fh left as they were; call readBackFile to tell these outcomes apart.
bool recordFileFromMedium(FileData& file, const std::string& root) {
  return readBackFile(file, root) != ReadBack::missing;
}

// Adds the recorded sizes without looking at the medium; a service without files gives 0.
uint64_t getTotalFileSize(const ServiceMetaData& svc) {
  uint64_t total = 0;
  for (const FileData& file : svc.files) total += file.fs;
  return total;
}

}  // namespace metaData
