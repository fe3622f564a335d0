#include "progress_display.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace zorvek::cli {
namespace {

// Keeps the longest line ("255/255 ", the name, "1023.9 MiB", "1023.9 KiB/s",
// "99:59:59 left") within 80 columns: a wrapped line could not be redrawn in place.
constexpr std::size_t BarWidth = 10;
constexpr std::chrono::seconds LongestTimeLeft{100 * 3600 - 1};
constexpr const char* EraseToEndOfLine = "\x1b[K";

double SecondsBetween(std::chrono::steady_clock::time_point From,
                      std::chrono::steady_clock::time_point To)
{
    return std::chrono::duration<double>(To - From).count();
}

std::string Bar(std::uint8_t Progress)
{
    const std::size_t Filled = std::min<std::size_t>(Progress, 100) * BarWidth / 100;
    return "[" + std::string(Filled, '=') + std::string(BarWidth - Filled, ' ') + "]";
}

std::string Percent(std::uint8_t Progress)
{
    std::array<char, 8> Text{};
    std::snprintf(Text.data(), Text.size(), "%3u%%", static_cast<unsigned>(Progress));
    return Text.data();
}

}  // namespace

std::string FormatBytes(double Bytes)
{
    if (Bytes < 1024) return std::to_string(static_cast<std::uint64_t>(Bytes)) + " B";
    static constexpr std::array<const char*, 4> Units = {"KiB", "MiB", "GiB", "TiB"};
    std::size_t Unit = 0;
    for (Bytes /= 1024; Bytes >= 1024 && Unit + 1 < Units.size(); Bytes /= 1024) ++Unit;
    std::array<char, 32> Text{};
    std::snprintf(Text.data(), Text.size(), "%.1f %s", Bytes, Units[Unit]);
    return Text.data();
}

std::string FormatDuration(std::chrono::seconds Duration)
{
    const long long Total = Duration.count();
    std::array<char, 32> Text{};
    if (Total >= 3600)
        std::snprintf(Text.data(), Text.size(), "%lld:%02lld:%02lld", Total / 3600,
                      Total / 60 % 60, Total % 60);
    else
        std::snprintf(Text.data(), Text.size(), "%lld:%02lld", Total / 60, Total % 60);
    return Text.data();
}

TProgressDisplay::TProgressDisplay(std::ostream& Out, bool Terminal, std::vector<std::string> Files,
                                   TFileSizer SizeOf, TClock Now)
    : FOut(Out), FTerminal(Terminal), FFiles(std::move(Files)), FSizeOf(std::move(SizeOf)),
      FNow(std::move(Now)), FMark(FNow())
{
}

void TProgressDisplay::Show(TGameDoctorAction Action, const std::string&, std::uint8_t FileNumber,
                            std::uint8_t Progress)
{
    switch (Action) {
    case gdaWaiting: ShowState("waiting for the device\u2026", false); break;
    case gdaConnected: ShowState("connected", true); break;
    case gdaSending: ShowBlock(static_cast<std::size_t>(FileNumber - 1), Progress); break;
    }
    FMark = FNow();
}

void TProgressDisplay::ShowState(const std::string& Text, bool Final)
{
    if (!FTerminal) {
        FOut << Text << '\n';
        return;
    }
    FOut << '\r' << Text << EraseToEndOfLine;
    if (Final) FOut << '\n';
    FLineOpen = !Final;
    FOut.flush();
}

void TProgressDisplay::ShowBlock(std::size_t Index, std::uint8_t Progress)
{
    if (!FFileOpen || FFile.Index != Index) {
        if (FFileOpen) EndFile();
        EndFilesBefore(Index);
        StartFile(Index);
    }
    FFile.Sent = std::min(FFile.Sent + TGameDoctor::BlockSize, FFile.Size);
    FFile.Progress = Progress;
    // The percentage reaches 100 only with the file's last byte.
    if (Progress >= 100)
        EndFile();
    else if (FTerminal)
        DrawLine();
}

void TProgressDisplay::Finish()
{
    if (FFileOpen) EndFile();
    EndFilesBefore(FFiles.size());
}

void TProgressDisplay::Interrupt()
{
    if (FLineOpen) FOut << '\n';
    FLineOpen = false;
    FOut.flush();
}

// Files skipped over by the events (empty files raise none) were sent whole.
void TProgressDisplay::EndFilesBefore(std::size_t Index)
{
    while (FNextFile < std::min(Index, FFiles.size())) {
        StartFile(FNextFile);
        EndFile();
    }
}

void TProgressDisplay::StartFile(std::size_t Index)
{
    FFile = {Index, FSizeOf(FFiles.at(Index)), 0, 0, FMark};
    FFileOpen = true;
    FNextFile = Index + 1;
}

void TProgressDisplay::EndFile()
{
    FFile.Sent = FFile.Size;
    FFile.Progress = 100;
    if (FTerminal) {
        DrawLine();
        FOut << '\n';
        FLineOpen = false;
    } else {
        FOut << DescribeDone() << '\n';
    }
    FOut.flush();
    FFileOpen = false;
}

void TProgressDisplay::DrawLine()
{
    FOut << '\r' << DescribeLine() << EraseToEndOfLine;
    FOut.flush();
    FLineOpen = true;
}

std::string TProgressDisplay::FilePrefix() const
{
    const std::string Number = FFiles.size() > 1 ? std::to_string(FFile.Index + 1) + "/" +
                                                       std::to_string(FFiles.size()) + " "
                                                 : "";
    return Number + TGameDoctor::MakeDeviceName(FFiles[FFile.Index]);
}

double TProgressDisplay::Rate() const
{
    const double Seconds = SecondsBetween(FFile.Started, FNow());
    return Seconds > 0 ? static_cast<double>(FFile.Sent) / Seconds : 0;
}

// From the rate so far; "--:--" before there is one, or when it is too slow to say.
std::string TProgressDisplay::TimeLeft() const
{
    const double BytesPerSecond = Rate();
    if (BytesPerSecond <= 0) return "--:--";
    const double Seconds = static_cast<double>(FFile.Size - FFile.Sent) / BytesPerSecond;
    if (Seconds > static_cast<double>(LongestTimeLeft.count())) return "--:--";
    return FormatDuration(std::chrono::seconds(static_cast<long long>(Seconds)));
}

std::string TProgressDisplay::DescribeLine() const
{
    return FilePrefix() + " " + Bar(FFile.Progress) + " " + Percent(FFile.Progress) + "  " +
           FormatBytes(static_cast<double>(FFile.Sent)) + "  " + FormatRate(Rate()) + "  " +
           TimeLeft() + " left";
}

std::string TProgressDisplay::DescribeDone() const
{
    const auto Elapsed = std::chrono::duration_cast<std::chrono::seconds>(FNow() - FFile.Started);
    return FilePrefix() + " " + FFiles[FFile.Index] + ": " + std::to_string(FFile.Size) +
           " bytes sent in " + FormatDuration(Elapsed) + ", " + FormatRate(Rate());
}

std::string FormatRate(double BytesPerSecond)
{
    return BytesPerSecond > 0 ? FormatBytes(BytesPerSecond) + "/s" : "--/s";
}

}  // namespace zorvek::cli
