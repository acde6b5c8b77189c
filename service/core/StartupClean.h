#pragma once

#include <string>

// Start-up removal of what earlier runs left behind.

// Ages (whole hours, truncated) a file must exceed before it is removed.
struct CleanAges {
  static const int kDownloadHours = 47;
  static const int kOemHours = 719;
  static const int kAlertHours = 95;
  int downloadHours = kDownloadHours;
  int oemHours = kOemHours;
  int alertHours = kAlertHours;
};

// Deletes the ".msi", ".pkg" and ".exe" files (any letter case) directly in the folder.
void RemoveOldInstallers(const std::string& folder);
// Removes the temporary folder of the write directory with its content.
void cleanTempFiles();
// Removes old download files no service names (a partial download counts by
// the name it completes to), old OEM folders and old alert attachments no
// alert names. Tests may pass shorter ages.
void cleanDownloadFiles(const CleanAges& ages = CleanAges());

// The name under which a download file is looked up: for chart updates
// ("_TCR_"/"_TCL_") the from-cycle is replaced by the to-cycle of equal length.
std::string downloadLookupName(const std::string& fileName);
