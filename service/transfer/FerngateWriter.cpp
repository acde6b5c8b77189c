/*
 * Checks a downloaded data file and hands it to the card adaptor's device to be written. The file
 * must exist, then match the service's CRC and the size stored in the database, where those are
 * known; a mismatch deletes it. Only after that is the device looked up by media id and asked to
 * program. The result is 0 or 1, with the reason in the error message, while progress goes to the
 * hub if there is one.
 */
#include "FerngateWriter.h"

#include <boost/filesystem.hpp>
#include <stdexcept>

#include "CalcCRC.h"
#include "ServiceLine.h"
#include "SvcInfo.h"
#include "getdevices.h"
#include "stats.h"
#include "wispdb.h"
#include "wisplog.h"

namespace fs = boost::filesystem;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

const char* const kInvalidSource = "Invalid source file for transferring.";

bool isCardAdaptor(const Device& device) {
  return device.deviceType == Device::DT_MK1 || device.deviceType == Device::DT_MK2;
}

}  // namespace

int FerngateWriter::Program(ServiceLine& line) {
  SvcInfo info = line.getSvcInfo();
  const std::string firstCode =
      line.coverages().empty() ? std::string() : line.coverages().front().service_code;
  logger()->LogFmt(LL_DBG1, "", "FerngateWriter::Program called for: %s %s", firstCode.c_str(),
                   info.avionics_desc.c_str());
  // Clears any earlier message, because the end of this method tests for an empty one to decide
  // whether the general text is needed.
  SetErrorMsg("");
  const fs::path source(info.source_path);
  boost::system::error_code ec;
  // The error code form does not throw, so a path that cannot be examined counts as missing.
  if (!fs::exists(source, ec) || ec) {
    SetErrorMsg("Missing source file for transferring.");
    return 1;
  }
  stats* hub = stats::Instance();
  const std::string& uid = info.unique_service_id;
  const std::string& vers = info.version;
  if (hub) {
    hub->AddBracket(uid, vers, 3, 0, 10);
    hub->AddBracket(uid, vers, 7, 10, 95);
    hub->AddBracket(uid, vers, 9, 95, 100);
    stats::INIT_DATA init;
    init.totalsize = 100;
    init.message = "Pre-transferring verify";
    init.mediaID = info.media_id;
    init.state = 3;
    hub->InitProgBar(uid, vers, init, stats::EV_NONE, false);
  }

  // A file_crc of 0 means there is nothing to compare with, and the file is not read here. On a
  // mismatch the file is removed, so the next run cannot pick up the same bad data.
  if (info.file_crc != 0 &&
      CalcCRC::CalcFileCRC32(source.string().c_str(), &WriterBase::crc_callback, &info) != info.file_crc) {
    SetErrorMsg(kInvalidSource);
    fs::remove(source);
    return 1;
  }

  // Zero stands for an unknown size. It stays zero when the query throws, and the size check below
  // is then skipped.
  long long expectedSize = 0;
  try {
    wispdb db;
    expectedSize = db.getValue1<long long>(
        "SELECT file_size FROM services WHERE unique_service_id=? AND version=?", uid, vers);
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, "", "Exception:'%s'", e.what());
  }
  if (expectedSize != 0) {
    const uintmax_t size = fs::file_size(source, ec);
    // The error code is tested first, since the size returned along with an error is not a real
    // one.
    if (ec || size != static_cast<uintmax_t>(expectedSize)) {
      SetErrorMsg("Invalid source file for transferring. Wrong size.");
      fs::remove(source);
      return 1;
    }
  }

  // From here a failure sets this flag and runs on to the end, where the hub sends the customer
  // the error. The checks above return at once without that event.
  bool failed = false;
  const boost::shared_ptr<Device> device = getdevices::Instance()->getById(info.media_id);
  if (!device) {
    SetErrorMsg("Transferring Failed");
    logger()->Log(LL_ERROR, "", "Unable to find device.");
    failed = true;
  } else if (!isCardAdaptor(*device)) {
    // Nothing would be written: a data card is programmed only in its adaptor.
    SetErrorMsg("This service can only be programmed to a data card in a Ferngate adaptor.");
    logger()->LogFmt(LL_ERROR, "", "Data-card service %s aimed at a volume: %s", line.toString().c_str(),
                     device->getDisplayLabel().c_str());
    failed = true;
  } else {
    if (hub) hub->ChangeBracketInfo(uid, vers, 10, "", "Transferring", 100, 0);
    try {
      device->programFolder("", info);
    } catch (const std::exception& e) {
      SetErrorMsg(e.what());
      failed = true;
    }
    // Covers an exception whose text is empty, so that a failed transfer still has a message.
    if (failed && GetErrorMsg().empty()) SetErrorMsg("Transferring Failed");
  }
  if (device && hub) {
    hub->ChangeBracketInfo(uid, vers, 9, info.filename, "Transferring finalizing", info.file_size, 0);
    hub->setEvent(info.file_size, uid, vers, "", "");
  }
  if (!failed) return 0;
  if (hub)
    hub->DoSetEvent(info.customer_number, stats::EV_SYS_GENERIC_ERROR, uid, vers, info.media_id,
                    GetErrorMsg());
  return 1;
}
