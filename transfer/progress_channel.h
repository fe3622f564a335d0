#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game_doctor.h"

namespace zorvek {

// What zorvek-send tells the program that runs it, on the descriptor that program names
// (--progress-fd): one line per event, each ended by a newline, in this order:
//   waiting                          the sync begins
//   connected                        the device answered the sync
//   sending FILE_NUMBER PERCENT      a block of file FILE_NUMBER (from 1) went out
//   failed MESSAGE                   the transfer ended with this error
//   sent                             every file went out
// MESSAGE is the error's text with each byte below 0x20, 0x7F and '%' written as %XX
// (two upper-case hex digits), so that it stays on its line whatever file name it holds.
struct TProgressLine {
    enum TKind : std::uint8_t { Event, Failed, Sent };
    TKind Kind = Event;
    TGameDoctorAction Action = gdaWaiting;
    std::uint8_t FileNumber = 0;
    std::uint8_t Progress = 0;
    std::string Message;
    bool operator==(const TProgressLine&) const = default;
};

std::string FormatProgressLine(const TProgressLine& Line);

// The line as FormatProgressLine wrote it, without its newline; nullopt for anything else.
std::optional<TProgressLine> ParseProgressLine(std::string_view Text);

}  // namespace zorvek
