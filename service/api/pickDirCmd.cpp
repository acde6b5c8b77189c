/*
 * Answers a folder request for a logged-in session: the session gives the customer number, the
 * media id gives the device and its root, and pickdir resolves the asked folder against that root
 * before it is listed or stored. With `showlastfolder` set, the stored start folder is answered
 * instead of the tree. A body left empty, as with no login or an unknown medium, becomes a 500 in
 * the header text.
 */
#include "pickDirCmd.h"

#include "CritSect.h"
#include "QueryValue.h"
#include "getdevices.h"
#include "pickdir.h"
#include "wispdb.h"
#include "wisplog.h"

namespace {

// One /pickDir request at a time.
CritSect s_cs(true);

}  // namespace

int pickDirCmd::HandleRequest(const char* sessionId, const char*, QueryParams& params, std::vector<HttpHdr>&,
                              std::string& respHeader, std::string& respBody) {
  CritSectLock lock(s_cs);
  wisplog* log = wisplog::GetInstance();
  respBody.clear();
  std::string user, passhash, custnum;
  if (sessionId != nullptr && wispdb().getLogin(sessionId, user, passhash, custnum)) {
    const std::string mediaId = queryValue(params, "media_id"),
                      showLast = queryValue(params, "showlastfolder"), save = queryValue(params, "save");
    std::string rel = queryValue(params, "rel");
    getdevices* devices = getdevices::Instance();
    const boost::shared_ptr<Device> device = devices != nullptr ? devices->getById(mediaId) : nullptr;
    if (!device) {
      log->LogFmt(LL_ERROR, "", "Could not find the mount point for media_id:'%s'", mediaId.c_str());
    } else {
      std::string root = device->getRootPath();
      pickdir::fixfilepath(root);
      pickdir::fixfilepath(rel);
      // The current folder is taken only on the medium; anything else is neither listed nor kept.
      std::string folder;
      const bool onMedium = pickdir::resolve(root, rel, folder);
      if (!onMedium)
        log->LogFmt(LL_ERROR, "", "Pick Directory refused a folder off the medium: '%s'", rel.c_str());
      std::string rootFolder;
      // The root goes through resolve too, so both texts have the same form: "/media/x/" becomes
      // "/media/x", and a match is passed on as "/", which marks the root entry as selected.
      pickdir::resolve(root, "/", rootFolder);
      if (!showLast.empty())
        respBody = pickdir::getPreferredDir(mediaId, root, custnum);
      else if (onMedium)
        respBody = pickdir().getOutput(root, !folder.empty() && folder == rootFolder ? "/" : folder);
      // Runs after the reply is built, so a request with both `showlastfolder` and `save` answers
      // the folder stored before. An empty `rel` resolves to an empty folder and stores nothing.
      if (save == "1" && onMedium && !folder.empty()) pickdir::addlastdir(mediaId, custnum, folder);
    }
  }
  const int status = respBody.empty() ? 500 : 200;
  respHeader = "HTTP/1.1 " + std::to_string(status) + " " + GetHttpDesc(status) + "\r\n";
  if (status >= 200 && status < 300) respHeader += "Cache: no-cache\r\n";
  return 0;
}
