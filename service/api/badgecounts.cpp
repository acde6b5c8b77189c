/*
 * Joins tail, manufacturer and model into one aircraft text and falls back to a configured text
 * when nothing but separators is left.
 */
#include "badgecounts.h"

#include "wispconfig.h"
#include "wispconfigkeys.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>

std::string badgecounts::getAircraft(const std::string& tail, const std::string& manufacturer,
                                     const std::string& model) {
  std::string text = tail + "-" + manufacturer + " " + model;
  // A tail "N1" alone gives "N1- ", which is trimmed to "N1".
  boost::trim_if(text, boost::is_any_of("- "));
  if (text.empty())
    text = wispconfig().getValue(cfgkey::tail_not_assigned.name, cfgkey::tail_not_assigned.def);
  return text;
}
