/*
 * Turns the command line into a map of text values and looks them up by long option name.
 * parse_argv fills m_vm from scratch, and getNVData reads whatever the last parse left there, so a
 * lookup before the first parse finds nothing, not even the defaults.
 */
#include "KELOptions.h"

#include <boost/any.hpp>
#include <boost/program_options.hpp>

#include <iostream>

namespace po = boost::program_options;

namespace {

const char kCaption[] =
    "KEL's Allowed Command Line Options\n\nExample(s):\n./kel -b 1 -p 8082 -l 1073741824\n"
    "kel --launch-browser 0 --client-type riri_win\n"
    "===============================================================================";

}  // namespace

int KELOptions::parse_argv(int argc, const char* const argv[]) {
  // store() does not overwrite values already in the map, so without this a second parse would
  // keep the first one's answers.
  m_vm.clear();
  po::options_description desc(kCaption, 80, 40);
  // clang-format off
  desc.add_options()
      ("help,h", "command line arguments:")
      ("write-dir,w", po::value<std::string>(), "<writable data directory>")
      ("htdocs-dir,d", po::value<std::string>(), "<htdocs folder>")
      ("server-ports,p", po::value<std::string>(), "<port(s) for http server>")
      ("server-threads,t", po::value<std::string>()->default_value(m_defaultThreads),
       "<number of threads for http server>")
      ("client-type,c", po::value<std::string>(), "<client type>")
      ("log-size,l", po::value<std::string>(), "<max bytes for log file size>")
      ("launch-browser,b", po::value<std::string>()->default_value("0"),
       "<launch default browser and point to current kel and its port number>");
  // clang-format on

  try {
    // No positional words are declared, so a stray word is an error rather than silently dropped.
    const po::positional_options_description noPositional;
    po::store(po::command_line_parser(argc, argv).options(desc).positional(noPositional).run(), m_vm);
  } catch (const po::unknown_option& e) {
    // run() throws before store() is reached, so m_vm stays empty here and helpAsked() answers
    // false.
    std::cout << "\n" << e.what() << "\n" << std::endl << desc << std::endl;
    return -1;
  }
  po::notify(m_vm);

  if (m_vm.count("help") != 0) {
    std::cout << desc << "\n";
    return -1;
  }
  // Defaulted options count too: "-p 8082" alone gives 3.
  return static_cast<int>(m_vm.size());
}

// The pointer form of any_cast gives null when the type differs, where the reference form would
// throw.
std::string KELOptions::getNVData(const std::string& name) const {
  const auto it = m_vm.find(name);
  if (it == m_vm.end()) return "";
  // help carries no value; asking for it gives "" rather than an exception.
  const std::string* value = boost::any_cast<std::string>(&it->second.value());
  return value != nullptr ? *value : "";
}
