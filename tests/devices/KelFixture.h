#pragma once

// A medium's ".kel" file written the way a transfer leaves it: one entry per
// service, each with the files it put on the medium.

#include "FileHelpers.h"
#include "metaData.h"

#include <boost/filesystem/operations.hpp>

#include <string>
#include <vector>

struct KelService {
  std::string custnum, uid, version, startDate, endDate;
  std::vector<std::string> files;  // relative to the root, with a leading "/"
};

// Writes each service's files (when missing) and the metadata file into `root`;
// the document written.
inline std::string writeKel(const std::string& root, const std::vector<KelService>& services) {
  metaData::MetaDataList list;
  for (const KelService& s : services) {
    metaData::ServiceMetaData m;
    m.c = s.custnum;
    m.u = s.uid;
    m.v = s.version;
    m.uv = s.uid + "_" + s.version;
    m.vsd = s.startDate;
    m.ved = s.endDate;
    m.a = "GNS";
    m.s = "Nav " + s.uid;
    m.sc = m.cd = "World";
    for (const std::string& rel : s.files) {
      const std::string path = metaData::appendPath(root, rel);
      boost::system::error_code ec;
      if (!boost::filesystem::exists(path, ec)) testsupport::writeFile(path, "data of " + rel);
      metaData::FileData f(path, 0, "");
      metaData::recordFileFromMedium(f, root);
      m.files.push_back(f);
    }
    list.push_back(m);
  }
  const std::string doc = metaData::metaDataListTojson(list);
  metaData::writemetaDataFile(doc, root);
  return doc;
}
