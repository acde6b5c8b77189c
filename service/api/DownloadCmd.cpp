#include "DownloadCmd.h"

#include "QueryValue.h"
#include "ServiceLine.h"

int DownloadCmd::HandleRequest(const char*, const char* userName, QueryParams& params, std::vector<HttpHdr>&,
                               std::string&, std::string& respBody) {
  // Only the session user's own lines; a missing one throws the text for the page.
  const auto lines = getServicePtrs(queryValue(params, "id"), userName != nullptr ? userName : "");
  const std::string action = queryValue(params, "action");
  if (action == "download") {
    // Lines started before a refusal stay started.
    for (const auto& line : lines) {
      const std::string refusal = line->downloadStart();
      if (!refusal.empty()) {
        respBody = refusal;
        return 202;
      }
    }
  } else if (action == "pause") {
    for (const auto& line : lines) line->downloadPause();
  } else if (action == "cancel") {
    for (const auto& line : lines) line->stopProccess();
  } else if (!action.empty()) {
    respBody = "Unknown download action: '" + action + "'";
    return 202;
  }
  return 0;
}
