#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "FileData.h"
#include "SvcInfo.h"

// Lays an unpacked chart database out on a medium for one kind of avionics
// unit; used as it is, it is the generic loader. A loader lives for one
// transfer on the transfer thread: the chart writer asks it for the fonts
// folder, hands it the prepared source (Init), asks for the bytes it needs,
// lets it write (Load) and reads its error text when it fails.
//
// Every name looked up in a chart set goes through ChartFolder, since chart
// databases come from a platform whose folders ignore case; files are written
// under the names the lists give.
class ChartLoader {
 public:
  typedef boost::filesystem::path path;
  typedef std::vector<metaData::FileData> FileList;

  // The context of a copy with progress: the points it covers, published
  // through ProgressCallback under the loader's service.
  struct ProgressInfo {
    virtual ~ProgressInfo() = default;
    int start = 0;
    uint64_t span = 0;
    int64_t last = 0;
    const std::string* uid = nullptr;
    const std::string* vers = nullptr;
  };

  // The record is the transfer's and outlives the loader.
  explicit ChartLoader(SvcInfo& svc);
  virtual ~ChartLoader() = default;
  ChartLoader(const ChartLoader&) = delete;
  ChartLoader& operator=(const ChartLoader&) = delete;

  virtual void Init(const path& src, const path& fontsSrc, const path& dest, bool ifr, bool vfr);
  // 0 when everything was written, appending what it wrote to `files`;
  // otherwise the error text is set.
  virtual int Load(FileList& files);
  // The fonts folder of a downloaded chart database.
  virtual path GetFontsSrc(const path& src);
  // The bytes the load needs on the medium; stores through `freeable` the
  // bytes of same-named files already there, which the load overwrites.
  // 0 means required source files are missing; a null pointer gives 0.
  virtual uint64_t GetRequiredFileSizeTotal(uint64_t* freeable);
  // The paths of source files the load cannot do without that are not there,
  // asked before anything on the medium changes: the size estimate counts
  // only what exists.
  virtual std::vector<std::string> GetMissingSources();
  // False, with the error text set, when the load is bound to fail for a reason
  // that is known before anything on the medium changes.
  virtual bool CanLoad() { return true; }
  virtual void SetErrorMsg(const std::string& text);
  virtual std::string GetErrorMsg();
  // The medium's allocation unit (1: plain bytes). The size estimates count
  // each file in whole units: a set that fits by its bytes can still fill a
  // medium of large clusters.
  void SetAllocationUnit(uint64_t unit) { unit_ = unit == 0 ? 1 : unit; }

  // Tells which empty files a copy refuses: the copy with progress takes none.
  typedef bool (*EmptyRefused)(const std::string& name);
  // Chart packs ("charts.bin", "vfrcharts.bin"), which the loaders copy with progress.
  static bool IsChartPack(const std::string& name);
  static bool AnyName(const std::string& name);

  // The shared file sets, each ended by a null entry.
  static const char* const s_files_generic_common[];
  static const char* const s_files_generic_IFR[];
  static const char* const s_files_generic_VFR[];
  static const char* const s_files_generic_jit231[];
  static const char* const s_font_files[];

  // The copy callback: maps bytes done onto the record's span and publishes
  // each new value. Never cancels.
  static int ProgressCallback(void* ctx, uint64_t done, uint64_t total);

 protected:
  // Byte sum of the named files in `src`; adds to `freeable` the sizes of
  // those already in `target`.
  uint64_t GetRequiredSizeForFiles(const path& src, const path& target, const char* const* names,
                                   uint64_t* freeable);
  uint64_t GetRequiredSizeForFonts(const path& src, const path& target, uint64_t* freeable);
  uint64_t getTotalFileSizes(const std::vector<std::string>& names, const path& folder);
  // The names of the regular files at the folder's top level; throws when the
  // folder cannot be opened.
  size_t LoadDirFileNames(const path& folder, std::vector<std::string>& names);
  // Byte sum of the named files that exist; the others' paths go to `missing`.
  uint64_t GetTotalSizeForFiles(const path& folder, const char* const* names,
                                std::vector<std::string>* missing, bool log);
  // Appends to `refused` the paths of the named files that the load's copy
  // would refuse: absent, not a regular file, or empty where `empty` (null:
  // never) says so. GetMissingSources builds on it, so that what is checked
  // before the medium changes is exactly what the load refuses.
  void FindUnloadableFiles(const path& folder, const char* const* names, EmptyRefused empty,
                           std::vector<std::string>& refused);
  // The bytes a file of `bytes` takes on the medium.
  uint64_t AllocatedBytes(uint64_t bytes) const;
  // Byte sum of every regular file at the top level of `src`, which a folder
  // copy writes whatever the lists name; adds to `freeable` the sizes of
  // those already in `target`.
  uint64_t GetRequiredSizeForFolder(const path& src, const path& target, uint64_t* freeable);
  // What the entries of the `names` that `folder` lacks take, with each folder
  // still to be made on the way to it. Counted in the medium's units: plain
  // bytes (unit 1) count only what the files hold.
  uint64_t FolderBytes(const path& folder, const std::vector<std::string>& names) const;
  static std::vector<std::string> NamesOf(const char* const* names);
  // The names of the regular files at the folder's top level; none when it cannot be read.
  static std::vector<std::string> TopFiles(const path& folder);
  // Copies a set with progress: 0, 1 (a source missing) or 2 (a copy failed).
  int CopyChartFiles(const char* const* names, const path& src, const path& target, FileList& files,
                     int* counter, int step, int chartsBinStep);
  int LoadGeneric(const path& src, const path& target, FileList& files);
  void addDirectoryFiles(const path& src, const path& target, FileList& files);
  void addDirectoryFilesRec(const path& folder, FileList& files);
  void addFileSet(const std::vector<std::string>& names, const path& folder, FileList& files);
  void addFileSet(const char* const* names, const path& folder, FileList& files);

  // Publishes a loading-stage percentage under the loader's service.
  void publish(uint64_t value) const;
  // The source file of a listed name, found without regard to case.
  static path source(const path& folder, const std::string& name);

  SvcInfo& svc_;
  path src_;
  path fontsSrc_;
  path dest_;
  std::string error_;
  bool ifr_ = false;
  bool vfr_ = false;
  uint64_t unit_ = 1;
};
