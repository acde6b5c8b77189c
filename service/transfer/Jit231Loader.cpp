#include "Jit231Loader.h"

uint64_t Jit231Loader::GetRequiredFileSizeTotal(uint64_t* freeable) {
  if (freeable == nullptr) return 0;
  const uint64_t base = ChartLoader::GetRequiredFileSizeTotal(freeable);
  // Missing generic files must stop the transfer before the medium is erased.
  if (base == 0) return 0;
  const path charts = dest_ / "Charts";
  return base + GetRequiredSizeForFiles(src_, charts, s_files_generic_jit231, freeable) +
         FolderBytes(charts, NamesOf(s_files_generic_jit231));
}

int Jit231Loader::Load(FileList& files) {
  const int rc = ChartLoader::Load(files);
  if (rc != 0) return rc;
  // A counter of its own: the table's copy publishes 2 after the generic 95.
  int counter = 1;
  return CopyChartFiles(s_files_generic_jit231, src_, dest_ / "Charts", files, &counter, 1, 0);
}

std::vector<std::string> Jit231Loader::GetMissingSources() {
  std::vector<std::string> missing = ChartLoader::GetMissingSources();
  FindUnloadableFiles(src_, s_files_generic_jit231, &IsChartPack, missing);
  return missing;
}
