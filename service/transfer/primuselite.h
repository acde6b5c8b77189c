#pragma once

#include <boost/filesystem/path.hpp>
#include <set>
#include <string>
#include <vector>

#include "FileData.h"

// The "filelist.txt" that Primus Elite units read from the root of their
// medium. Chart and navigation data can share a medium, so every writer merges
// its names with the list already there. Callers make one on the stack per use.
class primuselite {
 public:
  // One list in memory: four header lines, then the bare file names.
  struct ELITE_MANIFEST {
    std::string product;  // "Primus Elite ELP"
    std::string second;   // two blanks
    std::string cycle;    // "Blue CD " and yymm
    std::string count;    // the number of names, in decimal
    std::set<std::string> files;
  };

  virtual ~primuselite() = default;

  // Merges the chart files written (bare names) into the medium's list.
  // Throws std::runtime_error when root is not a medium's root, and
  // std::out_of_range for a version shorter than six characters.
  bool CreateChartManifest(const std::string& root, const std::vector<metaData::FileData>& files,
                           const std::string& version);
  // Merges the data set's own list into the medium's, copies the set's files
  // onto the root and checks that every listed name is there. A list that
  // cannot be met changes nothing; a failure once the copy began removes what
  // it wrote (a same-named file it overwrote too), and the medium's list is
  // replaced only by the merged one. Throws std::runtime_error when root is not
  // a medium's root.
  bool CreateManifest(const std::string& source, const std::string& root);

  // Names that are not one plain file name are skipped: they never become paths.
  // No list (or no file) counts as an empty one; a list that is a link, or one
  // beyond any chart set's size, throws std::runtime_error.
  void readManifestFile(const boost::filesystem::path& file, ELITE_MANIFEST& list);
  // False when the file cannot be created or written in full, or is a link.
  bool writeManifestFile(const boost::filesystem::path& file, const ELITE_MANIFEST& list);
  void mergedata(const ELITE_MANIFEST& fresh, const ELITE_MANIFEST& old, ELITE_MANIFEST& merged);
  // True when every name of the list is a file below root; each missing one is logged.
  bool isManifestOK(const std::string& root, const ELITE_MANIFEST& list);
  // The root text must end with a separator, as a medium's root is given.
  bool validateDestDir(const std::string& root);
  void getChartManifest(const std::vector<metaData::FileData>& files, const std::string& version,
                        ELITE_MANIFEST& list);
  // Removes the old data files directly in the folder (not below it).
  void DelFiles(const std::string& folder);
};
