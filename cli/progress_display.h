#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "transfer/game_doctor.h"

namespace zorvek::cli {

using TClock = std::function<std::chrono::steady_clock::time_point()>;
using TFileSizer = std::function<std::uint64_t(const std::string& Path)>;

// Shows a transfer's progress events. On a terminal, one line per file redrawn in place
// (device name, bar, percentage, bytes sent, rate, time left); otherwise one plain line
// per file once it is done, without control characters.
class TProgressDisplay {
public:
    TProgressDisplay(std::ostream& Out, bool Terminal, std::vector<std::string> Files,
                     TFileSizer SizeOf, TClock Now);

    // The OnProgress handler.
    void Show(TGameDoctorAction Action, const std::string& FileName, std::uint8_t FileNumber,
              std::uint8_t Progress);
    // The transfer succeeded: files that raised no events (empty ones) are done too.
    void Finish();
    // The transfer failed: end a line left open, so the error starts on its own line.
    void Interrupt();

private:
    struct TFileState {
        std::size_t Index = 0;   // into FFiles
        std::uint64_t Size = 0;
        std::uint64_t Sent = 0;
        std::uint8_t Progress = 0;
        std::chrono::steady_clock::time_point Started;
    };

    void ShowState(const std::string& Text, bool Final);
    void ShowBlock(std::size_t Index, std::uint8_t Progress);
    void EndFilesBefore(std::size_t Index);
    void StartFile(std::size_t Index);
    void EndFile();
    void DrawLine();
    std::string TimeLeft() const;
    std::string DescribeLine() const;
    std::string DescribeDone() const;
    std::string FilePrefix() const;
    double Rate() const;  // bytes per second of the current file, 0 if not known yet

    std::ostream& FOut;
    bool FTerminal;
    std::vector<std::string> FFiles;
    TFileSizer FSizeOf;
    TClock FNow;
    std::chrono::steady_clock::time_point FMark;  // the previous event: a file's time counts from it
    TFileState FFile;
    std::size_t FNextFile = 0;   // the first file not yet started
    bool FFileOpen = false;      // a file was started and not yet ended
    bool FLineOpen = false;      // the terminal line has no newline yet
};

// "512 B", "1.5 KiB", "4.0 MiB", ...
std::string FormatBytes(double Bytes);
// "1.2 MiB/s", or "--/s" when not known.
std::string FormatRate(double BytesPerSecond);
// "m:ss", or "h:mm:ss" from an hour on.
std::string FormatDuration(std::chrono::seconds Duration);

}  // namespace zorvek::cli
