/*
 * Picks the concrete writer for a service category number and returns a new instance on each call.
 */
#include "Writers.h"

#include <boost/make_shared.hpp>

#include "AppWriter.h"
#include "ChartWriter.h"
#include "FerngateWriter.h"
#include "FixbaseWriter.h"

boost::shared_ptr<MediaWriter> makeWriter(int category) {
  if (category == 8) return boost::make_shared<ChartWriter>();
  if (category == 10) return boost::make_shared<FixbaseWriter>();
  if (category == 1) return boost::make_shared<FerngateWriter>();
  if (category == 2) return boost::make_shared<AppWriter>();
  // Category 3, for example, matches no test above and yields a null pointer.
  return {};
}
