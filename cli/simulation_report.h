#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "device/device_simulator.h"

namespace zorvek::cli {

// Writes, for each file sent, what the simulated device received: its device name in
// brackets, the announced length, and whether the bytes equal the file (re-read in
// blocks). Returns true only if every file arrived whole and equal, and the device saw
// no fault in the stream.
bool ReportSimulation(const TDeviceSimulator& Device, const std::vector<std::string>& Files,
                      std::ostream& Out);

}  // namespace zorvek::cli
