#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ChartLoader.h"

// Answers whether the service carries a custom process.
using HasCustomProcess = std::function<bool(const std::string&)>;

// The loader that lays the service's charts out for its kind of avionics unit,
// picked by its custom processes: the first row that matches decides; the
// generic layout when none does.
std::unique_ptr<ChartLoader> makeChartLoader(const HasCustomProcess& has, SvcInfo& svc);
