/*
 * Supplies compile-time pairs of setting name and fallback text for callers of
 * wispconfig::getValue and getValueInt. Nothing here touches the database: the fallback counts
 * just while the table has no row for the name, so changing one here leaves stored values as they
 * are.
 */
#pragma once

// Keys of the configuration store with the default that their readers pass.
// Readers give the default themselves (wispconfig::getValue(key, default)); these
// constants keep the name and the default of each key in one place.
struct wispconfigkey {
  // This text is what the row is looked up by. Renaming a key leaves its stored row unread, and
  // readers drop back to the default.
  const char* name;
  // Text even for numbers and flags: getValueInt parses "3600" to 3600 but "" to 0, and isTrue
  // takes "1" as true and both "0" and "" as false.
  const char* def;
};

namespace cfgkey {

// The level is held by name, so it is read as text; getValueInt would turn this default into 0.
inline constexpr wispconfigkey log_level{"log_level", "LL_WARN"};
inline constexpr wispconfigkey Remove_Downloaded_Files_Next_Reboot{"Remove_Downloaded_Files_Next_Reboot",
                                                                   "0"};
inline constexpr wispconfigkey kel_InstallerDir{"kel.InstallerDir", ""};
// Its reader's default is the built-in base address (wispconfig::GetWispServer).
inline constexpr wispconfigkey internet_ServerOverride{"internet.ServerOverride", ""};
// GetDeviceLogPath builds on this value: a stored /data/x gives /data/x/log/deviceslog.db.
inline constexpr wispconfigkey kel_WriteDir{"kel.WriteDir", ""};
inline constexpr wispconfigkey kel_LogDir{"kel.LogDir", ""};
inline constexpr wispconfigkey kel_AppPathDir{"kel.AppPathDir", ""};
inline constexpr wispconfigkey client_type{"client_type", ""};
inline constexpr wispconfigkey show_all_services{"show_all_services", ""};
inline constexpr wispconfigkey proxy_enabled{"proxy.enabled", "0"};
inline constexpr wispconfigkey proxy_auth{"proxy.auth", "0"};
inline constexpr wispconfigkey proxy_proxy{"proxy.proxy", ""};
// The row holds encoded text, as does the one for proxy.pwd, so a direct SQL read does not give
// the value that wispconfig returns.
inline constexpr wispconfigkey proxy_user{"proxy.user", ""};
inline constexpr wispconfigkey proxy_pwd{"proxy.pwd", ""};
inline constexpr wispconfigkey refresh_services_secs{"refresh_services_secs", "3600"};
inline constexpr wispconfigkey local_sf_erase{"local_sf_erase", "0"};
// Its blanks keep setValue from ever writing it.
inline constexpr wispconfigkey Skip_Remote_Smart_Folder_Synch{"Skip Remote Smart Folder Synch", "0"};
inline constexpr wispconfigkey progbar_min_publish_secs{"progbar.min_publish_secs", "1"};
inline constexpr wispconfigkey server_ttl{"server.ttl", "10"};
// Blanks are fine in this text because setValue bars them from keys, not values. A stored
// replacement can have up to 255 characters, and writing an empty one does not blank it.
inline constexpr wispconfigkey status_update{"status_update", "Available for update"};
inline constexpr wispconfigkey status_wait_downld{"status_wait_downld", "Waiting to download"};
inline constexpr wispconfigkey status_cancel_downloading{"status_cancel_downloading", "Downloading canceled"};
inline constexpr wispconfigkey status_downloading{"status_downloading", "Downloading"};
inline constexpr wispconfigkey status_download_paused{"status_download_paused", "Download Paused"};
inline constexpr wispconfigkey status_wait_prog{"status_wait_prog", "Data transfer queued"};
inline constexpr wispconfigkey status_error_downloading{"status_error_downloading", "Downloading error"};
inline constexpr wispconfigkey status_programming{"status_programming", "Transferring"};
inline constexpr wispconfigkey status_program_completed{"status_program_completed", "Transfer completed"};
inline constexpr wispconfigkey status_error_programming{"status_error_programming", "Transfer error"};
inline constexpr wispconfigkey status_erase_cd{"status_erase_cd", "Preparing media"};
inline constexpr wispconfigkey status_erase_cd_completed{"status_erase_cd_completed", "CD erase completed"};
inline constexpr wispconfigkey status_write_cd{"status_write_cd", "Writing to media"};
inline constexpr wispconfigkey status_write_cd_completed{"status_write_cd_completed", "CD writing completed"};
inline constexpr wispconfigkey kel_version{"kel.version", ""};
inline constexpr wispconfigkey category_all{"category_all", "All"};
inline constexpr wispconfigkey tail_not_assigned{"tail_not_assigned", "Aircraft [unassigned]"};
inline constexpr wispconfigkey filter_show_avionics{"filter_show_avionics", "0"};
inline constexpr wispconfigkey filter_show_servicetype{"filter_show_servicetype", "0"};
inline constexpr wispconfigkey kel_chartreport_all{"kel.chartreport_all", "0"};
inline constexpr wispconfigkey hw_PollingLoopTimer{"hw.PollingLoopTimer", "1"};
inline constexpr wispconfigkey hw_refreshDevicesSec{"hw.refreshDevicesSec", "120"};
// On while no row exists, since isTrue("1") holds: turning it off takes a stored value such as
// "0", and deleting that row turns it on again.
inline constexpr wispconfigkey rci_filesize_check{"rci_filesize_check", "1"};
inline constexpr wispconfigkey AddProlineSignatures{"AddProlineSignatures", "1"};
inline constexpr wispconfigkey show_debug_tooltip{"show_debug_tooltip", ""};
inline constexpr wispconfigkey debug_macfs{"debug_macfs", "0"};
// A user's automatic-download switch is the user name followed by this suffix.
inline constexpr wispconfigkey autodl_suffix{"_autodl", "0"};

}  // namespace cfgkey
