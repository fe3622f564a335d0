#pragma once

#include <string>
#include <vector>

#include "port/parallel_ports.h"

namespace zorvek::cli {

// One line per port with the --port value that selects it, or a note when none is known.
std::string DescribePorts(const std::vector<TKnownPort>& Ports);

}  // namespace zorvek::cli
