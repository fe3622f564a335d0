#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "transfer/game_doctor.h"

namespace zorvek::cli {

using TClock = std::function<std::chrono::steady_clock::time_point()>;
// The component's figures: files sent, and the current file's length and bytes sent.
using TFigures = std::function<TGameDoctor::TTransferProgress()>;

// The terminal a progress line is redrawn on.
struct TTerminalLine {
    std::function<std::size_t()> Columns;     // its width now
    std::function<void(bool Open)> MarkOpen;  // told whether the line lacks its newline
};

// Shows a transfer's progress events. On a terminal, one line per file redrawn in place
// within the terminal's width (device name, bar, percentage, bytes sent, rate, time
// left; once done, how long it took); otherwise one plain line per file once it is
// done. Names are quoted where they hold control characters. A file counts as done
// only once the component has counted it as sent.
class TProgressDisplay {
public:
    TProgressDisplay(std::ostream& Out, std::optional<TTerminalLine> Terminal, std::vector<std::string> Files,
                     TFigures Figures, TClock Now);

    // The OnProgress handler.
    void Show(TGameDoctorAction Action, const std::string& FileName, std::uint8_t FileNumber,
              std::uint8_t Progress);
    // The transfer succeeded: files that raised no events (empty ones) are done too. So
    // is the last file, although nothing waits for the device's answer to its last
    // byte: the protocol ends there, and a device that failed on that byte goes unseen.
    void Finish();
    // The transfer failed: show the files sent before the failure, and end a line left
    // open, so that the error starts on its own line.
    void Interrupt();
    // The transfer ended but what arrived could not be confirmed: show no more files as
    // sent, and end a line left open.
    void Abandon();

private:
    using TTimePoint = std::chrono::steady_clock::time_point;

    struct TFileState {
        std::size_t Index = 0;  // into FFiles
        std::int64_t Length = 0;
        std::int64_t Sent = 0;
        std::uint8_t Progress = 0;
        TTimePoint Started;
        std::optional<TTimePoint> AllSent;  // when the event of 100% came
    };

    void ShowState(const std::string& Text, bool Final);
    void ShowBlock(std::size_t Index, std::uint8_t Progress);
    void EndFilesBefore(std::size_t Index);
    void StartFile(std::size_t Index);
    void EndFile();
    void DrawLine(bool Done);
    void Redraw(const std::string& Line);
    void SetLineOpen(bool Open);
    TTimePoint Ended() const;
    std::string TimeLeft() const;
    std::string Took() const;  // from the start of the file to its last byte
    std::string DescribeLine(bool Done) const;
    std::string DescribeDone() const;
    std::string FilePrefix() const;
    double Rate() const;  // bytes per second of the current file, 0 if not known yet

    std::ostream& FOut;
    std::optional<TTerminalLine> FTerminal;
    std::vector<std::string> FFiles;
    TFigures FFigures;
    TClock FNow;
    TTimePoint FMark;  // the previous event: a file's time counts from it
    TFileState FFile;
    std::size_t FNextFile = 0;  // the first file not yet started
    bool FFileOpen = false;     // a file was started and not yet ended
    bool FLineOpen = false;     // the terminal line has no newline yet
};

// Text cut to at most Columns columns, a character beyond ASCII taken as two (it may
// be a wide one), so that a line never wraps.
std::string FitColumns(const std::string& Text, std::size_t Columns);
// "512 B", "1.5 KiB", "4.0 MiB", ...
std::string FormatBytes(double Bytes);
// "1.2 MiB/s", or "--/s" when not known.
std::string FormatRate(double BytesPerSecond);
// "m:ss", or "h:mm:ss" from an hour on.
std::string FormatDuration(std::chrono::seconds Duration);

}  // namespace zorvek::cli
