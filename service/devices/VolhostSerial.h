#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads a volume's serial number through the plug-in volhost, which an
// outside launcher starts when the service touches the launch file.
class VolhostSerial {
 public:
  struct Settings {
    std::string pluginsDir = "/Applications/KelApp.app/Contents/Resources/plugins";
    std::vector<std::string> ports{"8021", "8022"};
    int attempts = 300;  // probes 100 ms apart
  };

  VolhostSerial() = default;
  explicit VolhostSerial(Settings settings) : settings_(std::move(settings)) {}

  // The serial of the volume mounted at `mountPt`; 0 when it cannot be had.
  // Blocks while volhost is awaited (up to attempts x 100 ms); never throws.
  uint32_t read(const std::string& mountPt) const;

  // The serial in a "vsn" text: its leading decimal digits (blanks before them
  // allowed), low 32 bits; 0 for no digits or a number beyond 64 bits.
  static uint32_t parseVsn(const std::string& text);

  const Settings& settings() const { return settings_; }

 private:
  uint32_t askVolhost(const std::string& mountPt, const std::string& portList) const;

  Settings settings_;
};
