#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "device/device_simulator.h"
#include "transfer/image_order.h"

namespace zorvek::cli {

// Compares what the simulated device receives with the files sent, as the bytes arrive:
// each file is opened when its record arrives and read alongside in blocks, so memory
// stays flat whatever the size. An N64 image is compared in the device's order, as the
// sender puts it, unless the files are sent as they are. Hand it to the device with
// SetDataSink before sending.
class TSimulationReport : public TReceivedDataSink {
public:
    TSimulationReport(std::vector<std::string> Files, bool ImagesAsIs);

    void FileStarted(std::size_t Index) override;
    void FileData(std::uint8_t Byte) override;

    // Writes the device's protocol violations and stream faults, then for each file sent
    // its device name in brackets, the announced length, and whether the bytes equal the
    // file, or that they could not be compared, and the order of an N64 image as it
    // arrived. Returns true only if every file arrived whole and equal and the device saw
    // no fault.
    bool Write(TDeviceSimulator& Device, std::ostream& Out);
    // The first line Write wrote that tells a fault; empty where it found none.
    const std::string& FirstFault() const noexcept { return FFirstFault; }

private:
    void FinishFile();
    bool Refill();
    void CannotRead();

    std::vector<std::string> FFiles;
    std::vector<std::string> FProblems;             // per file: why it differs, "" while it matches
    std::vector<std::vector<std::uint8_t>> FHeads;  // per file: its first bytes as they arrived
    std::vector<bool> FUnread;                      // per file: it could not be read to compare
    bool FImagesAsIs;
    TImageOrder FOrder = TImageOrder::NotAnImage;  // of the file being received, as it is read
    std::size_t FCurrent = 0;                      // the file being received
    std::ifstream FFile;                           // open while its bytes arrive
    std::vector<char> FBlock;
    std::size_t FBlockUsed = 0;
    std::size_t FBlockFilled = 0;
    std::string FFirstFault;
};

}  // namespace zorvek::cli
