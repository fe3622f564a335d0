#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "device/device_simulator.h"

namespace zorvek::cli {

// Compares what the simulated device receives with the files sent, as the bytes arrive:
// each file is opened when its record arrives and read alongside in blocks, so memory
// stays flat whatever the size. Hand it to the device with SetDataSink before sending.
class TSimulationReport : public TReceivedDataSink {
public:
    explicit TSimulationReport(std::vector<std::string> Files);

    void FileStarted(std::size_t Index) override;
    void FileData(std::uint8_t Byte) override;

    // Writes the device's protocol violations and stream faults, then for each file sent
    // its device name in brackets, the announced length, and whether the bytes equal the
    // file, or that they could not be compared. Returns true only if every file arrived
    // whole and equal and the device saw no fault.
    bool Write(TDeviceSimulator& Device, std::ostream& Out);
    // The first line Write wrote that tells a fault; empty where it found none.
    const std::string& FirstFault() const noexcept { return FFirstFault; }

private:
    void FinishFile();
    bool Refill();
    void CannotRead();

    std::vector<std::string> FFiles;
    std::vector<std::string> FProblems;  // per file: why it differs, "" while it matches
    std::vector<bool> FUnread;           // per file: it could not be read to compare
    std::size_t FCurrent = 0;            // the file being received
    std::ifstream FFile;                 // open while its bytes arrive
    std::vector<char> FBlock;
    std::size_t FBlockUsed = 0;
    std::size_t FBlockFilled = 0;
    std::string FFirstFault;
};

}  // namespace zorvek::cli
