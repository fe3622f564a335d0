/*
 * Shows the progress of a transfer from its events: one line redrawn in place on a terminal, or
 * plain lines where there is none. Show receives the events; for a block, ShowBlock ends the
 * earlier files, starts the current one if needed and takes its byte counts from FFigures. FFile
 * describes the file in hand, FNextFile the first one not yet started, and FLineOpen whether the
 * cursor stands in an unfinished line. The owner calls Finish after a complete transfer, and
 * Interrupt or Abandon when it stops early.
 */
#include "progress_display.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "channel/quoting.h"

namespace zorvek::cli {
namespace {

constexpr std::size_t BarWidth = 10;
// A longer estimate says nothing useful: it is shown as not known.
constexpr std::chrono::seconds LongestTimeLeft{100 * 3600 - 1};
// Clears what a longer earlier line left behind the new one.
constexpr const char* EraseToEndOfLine = "\x1b[K";

double SecondsBetween(std::chrono::steady_clock::time_point From, std::chrono::steady_clock::time_point To)
{
    return std::chrono::duration<double>(To - From).count();
}

std::string Bar(std::uint8_t Progress)
{
    // Rounds down, so 57 fills 5 of the 10 places. The cap at 100 keeps BarWidth - Filled from
    // wrapping below zero.
    const std::size_t Filled = std::min<std::size_t>(Progress, 100) * BarWidth / 100;
    return "[" + std::string(Filled, '=') + std::string(BarWidth - Filled, ' ') + "]";
}

std::string Percent(std::uint8_t Progress)
{
    // Padded to three digits, so the text after it does not shift as the number grows.
    std::array<char, 8> Text{};
    std::snprintf(Text.data(), Text.size(), "%3u%%", static_cast<unsigned>(Progress));
    return Text.data();
}

}  // namespace

// Cuts UTF-8 text without splitting a character. A lead byte counts as 2 columns, the most a wide
// character takes, and continuation bytes as 0, so they always follow their lead byte. With 3
// columns "aéb" becomes "aé": 1 + 2 are used and b no longer fits.
std::string FitColumns(const std::string& Text, std::size_t Columns)
{
    std::size_t Used = 0, End = 0;
    for (; End < Text.size(); ++End) {
        const auto Byte = static_cast<unsigned char>(Text[End]);
        const std::size_t Width = Byte < 0x80 ? 1 : Byte >= 0xC0 ? 2 : 0;  // 0: continuation
        if (Used + Width > Columns) break;
        Used += Width;
    }
    return Text.substr(0, End);
}

std::string FormatBytes(double Bytes)
{
    if (Bytes < 1024) return std::to_string(static_cast<std::uint64_t>(Bytes)) + " B";
    static constexpr std::array<const char*, 4> Units = {"KiB", "MiB", "GiB", "TiB"};
    std::size_t Unit = 0;
    // Divides until the value is below 1024 or the units run out: 1536 gives "1.5 KiB", 1048576
    // gives "1.0 MiB", and anything larger than the table stays in TiB.
    for (Bytes /= 1024; Bytes >= 1024 && Unit + 1 < Units.size(); Bytes /= 1024) ++Unit;
    std::array<char, 32> Text{};
    std::snprintf(Text.data(), Text.size(), "%.1f %s", Bytes, Units[Unit]);
    return Text.data();
}

// Hours appear only when needed: 65 seconds give "1:05" and 3725 give "1:02:05", where 3725 / 60 %
// 60 is 62 % 60 = 2.
std::string FormatDuration(std::chrono::seconds Duration)
{
    const long long Total = Duration.count();
    std::array<char, 32> Text{};
    if (Total >= 3600)
        std::snprintf(Text.data(), Text.size(), "%lld:%02lld:%02lld", Total / 3600, Total / 60 % 60,
                      Total % 60);
    else
        std::snprintf(Text.data(), Text.size(), "%lld:%02lld", Total / 60, Total % 60);
    return Text.data();
}

// FMark calls the member FNow, as the parameter has been moved from; FNow must therefore be
// declared before FMark in the class.
TProgressDisplay::TProgressDisplay(std::ostream& Out, std::optional<TTerminalLine> Terminal,
                                   std::vector<std::string> Files, TFigures Figures, TClock Now)
    : FOut(Out),
      FTerminal(std::move(Terminal)),
      FFiles(std::move(Files)),
      FFigures(std::move(Figures)),
      FNow(std::move(Now)),
      FMark(FNow())
{}

void TProgressDisplay::Show(TGameDoctorAction Action, const std::string&, std::uint8_t FileNumber,
                            std::uint8_t Progress)
{
    switch (Action) {
    case gdaWaiting: ShowState("waiting for the device\u2026", false); break;
    case gdaConnected: ShowState("connected", true); break;
    // FileNumber counts from 1 and the index from 0, so it must not be 0 here.
    case gdaSending: ShowBlock(static_cast<std::size_t>(FileNumber - 1), Progress); break;
    }
    // Set after the event has been handled: a file started by this event takes the time of the
    // previous one, so the time its first block took is counted.
    FMark = FNow();
}

// A state that is not final leaves its line open, so "connected" overwrites "waiting for the
// device" on a terminal; elsewhere both stay as lines.
void TProgressDisplay::ShowState(const std::string& Text, bool Final)
{
    if (!FTerminal) {
        FOut << Text << '\n';
        return;
    }
    Redraw(Text);
    if (Final) {
        FOut << '\n';
        SetLineOpen(false);
    }
    FOut.flush();
}

void TProgressDisplay::ShowBlock(std::size_t Index, std::uint8_t Progress)
{
    // Has to run before FFile is refilled below, as the earlier file's last figures are still in
    // it.
    EndFilesBefore(Index);
    if (!FFileOpen) StartFile(Index);
    const TGameDoctor::TTransferProgress Figures = FFigures();
    FFile.Length = Figures.FileLength;
    FFile.Sent = Figures.FileSent;
    FFile.Progress = Progress;
    // Kept from the first event that shows all bytes sent, so later events for the same file do
    // not stretch its time or lower its rate.
    if (FFile.Sent >= FFile.Length && !FFile.AllSent) FFile.AllSent = FNow();
    if (FTerminal) DrawLine(false);
}

// An index past the last file ends them all, including empty ones at the end that raised no event.
void TProgressDisplay::Finish()
{
    EndFilesBefore(FFiles.size());
}

// Files sent in full get their closing line; the one cut short keeps the line last drawn.
void TProgressDisplay::Interrupt()
{
    EndFilesBefore(FFigures().FilesSent);
    Abandon();
}

void TProgressDisplay::Abandon()
{
    if (FLineOpen) FOut << '\n';
    SetLineOpen(false);
    FOut.flush();
}

// Files before Index were sent; those that raised no events were empty.
void TProgressDisplay::EndFilesBefore(std::size_t Index)
{
    if (FFileOpen && FFile.Index < Index) EndFile();
    // If files 0 and 2 raise events and file 1 is empty, the first event of file 2 ends file 0
    // above, then starts and ends file 1 here.
    while (FNextFile < std::min(Index, FFiles.size())) {
        StartFile(FNextFile);
        EndFile();
    }
}

void TProgressDisplay::StartFile(std::size_t Index)
{
    FFile = {Index, 0, 0, 0, FMark, std::nullopt};
    FFileOpen = true;
    FNextFile = Index + 1;
}

void TProgressDisplay::EndFile()
{
    // An empty file had no event to bring it to 100.
    FFile.Progress = 100;
    if (FTerminal) {
        DrawLine(true);
        FOut << '\n';
        SetLineOpen(false);
    } else {
        FOut << DescribeDone() << '\n';
    }
    FOut.flush();
    FFileOpen = false;
}

void TProgressDisplay::DrawLine(bool Done)
{
    Redraw(DescribeLine(Done));
    FOut.flush();
}

// The last column stays free: erasing from there is not reliable on every terminal.
// The line counts as open before it is written, for a signal that comes meanwhile.
void TProgressDisplay::Redraw(const std::string& Line)
{
    // At least 1, so that Columns - 1 cannot wrap if the terminal reports a width of 0.
    const std::size_t Columns = std::max<std::size_t>(FTerminal->Columns(), 1);
    SetLineOpen(true);
    FOut << '\r' << FitColumns(Line, Columns - 1) << EraseToEndOfLine;
}

void TProgressDisplay::SetLineOpen(bool Open)
{
    FLineOpen = Open;
    if (FTerminal && FTerminal->MarkOpen) FTerminal->MarkOpen(Open);
}

// The clock stops for a file once all its bytes are sent; until then its end is the present.
std::chrono::steady_clock::time_point TProgressDisplay::Ended() const
{
    return FFile.AllSent.value_or(FNow());
}

std::string TProgressDisplay::FilePrefix() const
{
    const std::string Number =
        FFiles.size() > 1 ? std::to_string(FFile.Index + 1) + "/" + std::to_string(FFiles.size()) + " " : "";
    return Number + QuoteName(TGameDoctor::MakeDeviceName(FFiles[FFile.Index]));
}

// 0 stands for "not known", which FormatRate and TimeLeft show as dashes; it also avoids dividing
// by a zero time.
double TProgressDisplay::Rate() const
{
    const double Seconds = SecondsBetween(FFile.Started, Ended());
    return Seconds > 0 ? static_cast<double>(FFile.Sent) / Seconds : 0;
}

// From the rate so far; "--:--" before there is one, or when it is too slow to say.
std::string TProgressDisplay::TimeLeft() const
{
    const double BytesPerSecond = Rate();
    if (BytesPerSecond <= 0) return "--:--";
    // With 2000 bytes left at 100 bytes a second this gives 20, shown as "0:20". The limit is
    // tested before the cast, so a tiny rate cannot overflow it.
    const double Seconds = static_cast<double>(FFile.Length - FFile.Sent) / BytesPerSecond;
    if (Seconds > static_cast<double>(LongestTimeLeft.count())) return "--:--";
    return FormatDuration(std::chrono::seconds(static_cast<long long>(Seconds)));
}

// Whole seconds, rounded down: 59.9 seconds show as "0:59".
std::string TProgressDisplay::Took() const
{
    return FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(Ended() - FFile.Started));
}

std::string TProgressDisplay::DescribeLine(bool Done) const
{
    return FilePrefix() + " " + Bar(FFile.Progress) + " " + Percent(FFile.Progress) + "  " +
           FormatBytes(static_cast<double>(FFile.Sent)) + "  " + FormatRate(Rate()) + "  " +
           (Done ? "done in " + Took() : TimeLeft() + " left");
}

std::string TProgressDisplay::DescribeDone() const
{
    return FilePrefix() + " " + QuoteName(FFiles[FFile.Index]) + ": " + std::to_string(FFile.Length) +
           " bytes sent in " + Took() + ", " + FormatRate(Rate());
}

std::string FormatRate(double BytesPerSecond)
{
    return BytesPerSecond > 0 ? FormatBytes(BytesPerSecond) + "/s" : "--/s";
}

}  // namespace zorvek::cli
