#pragma once

#include <boost/filesystem/path.hpp>

class DBFFile;

// Builds in a destination folder a chart database whose IFR tables and pack also hold the
// source's VFR airports, charts and NOTAMs. The source folder is only read.
class MergeVFR {
 public:
  typedef boost::filesystem::path path;

  // 0, or the code of the first step that failed.
  static int MergeVFRintoIFR(const path& src, const path& dst);

  // 0; 2 destination table not created.
  static int MergeChartsDBF(const path& src, const path& dst);
  static int MergeAirportsDBF(const path& src, const path& dst);
  // 0; 1 IFR memo file unreadable; 2 destination table not created.
  static int MergeNotamsDBF(const path& src, const path& dst);
  static int FixAirportsDBFLinks(const path& dst);
  static void CopyVFRAptFields(DBFFile& dst, DBFFile& vfr);
  static void CopyVFRNotamFields(DBFFile& dst, DBFFile& vfr, long memoOffset);
  // Blocks the joined memo file gives the IFR memo: its bytes, end mark dropped, padded to
  // whole blocks so that the VFR memo starts on a block of its own. -1 when unreadable.
  static long IfrMemoBlocks(const path& src);

  static const char* const s_merge_base_fileset[];
};
