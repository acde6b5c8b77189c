#pragma once

#include <boost/program_options/variables_map.hpp>

#include <string>

// The command line of kel. Every value is kept as text; start-up decides what each means.
class KELOptions {
 public:
  KELOptions() = default;
  virtual ~KELOptions() = default;

  // -1 after printing help or after an unknown option, otherwise the number of
  // values found (at least 2, the defaults of server-threads and launch-browser).
  // Other parse errors (a missing value, an option given twice, a stray word)
  // reach the caller as the library's exception.
  int parse_argv(int argc, const char* const argv[]);

  // The value of a long option name, or "" when it was not given and has no default.
  std::string getNVData(const std::string& name) const;
  // Whether the last parse printed the help (not an unknown option's message).
  bool helpAsked() const { return m_vm.count("help") != 0; }

 private:
  std::string m_defaultThreads = "10";
  boost::program_options::variables_map m_vm;
};
