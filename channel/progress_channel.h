#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "transfer/exception.h"
#include "transfer/game_doctor.h"
#include "transfer/printer_port.h"

namespace zorvek {

// The progress channel: what zorvek-send tells the program that runs it, one line per
// event on the descriptor that program names (--progress-fd). Both ends are here, the
// writer zorvek-send uses and the reader the window uses, so that they cannot disagree
// on a line. The lines and their rules: docs/progress-channel.md.
struct TProgressLine {
    enum TKind : std::uint8_t { Event, Alive, Failed, Sent };
    TKind Kind = Event;
    TGameDoctorAction Action = gdaWaiting;
    std::uint8_t FileNumber = 0;
    std::uint8_t Progress = 0;
    std::string Message;
    std::uint64_t Moved = 0;  // of an "alive" line
    bool operator==(const TProgressLine&) const = default;
};

constexpr std::size_t MaxProgressLineLength = 16384;

// The line with its newline. A failure's message is cut so that the line fits.
std::string FormatProgressLine(const TProgressLine& Line);

// The line as FormatProgressLine wrote it, without its newline; nullopt for anything else.
std::optional<TProgressLine> ParseProgressLine(std::string_view Text);

// A program at the other end of the channel that broke its rules. The message says so,
// and what it did.
class EProgressProtocol : public Exception {
public:
    explicit EProgressProtocol(const std::string& What);
};

// The reading end, fed the bytes as they arrive, in chunks of any size. It holds at most
// one unfinished line, so what it keeps stays within MaxProgressLineLength.
class TProgressReader {
public:
    // The lines that Bytes completes, in order. Throws EProgressProtocol for a line that
    // is too long or not one of the channel's; the reader is then of no further use.
    std::vector<TProgressLine> Feed(std::string_view Bytes);
    // The channel has ended: throws EProgressProtocol if a line was left unfinished.
    void End() const;

private:
    std::string FUnfinished;
};

// The writing end, on a pipe. Lines are written whole, one at a time, from any thread.
// Once "failed" or "sent" is written, the lines that come after it are dropped.
class TProgressWriter {
public:
    using TClock = std::chrono::steady_clock;

    // Fd must already be an open pipe: checked before any port or file is opened, so
    // that none of them can take its number and receive the lines. Throws Exception.
    explicit TProgressWriter(int Fd);

    // Throws Exception when the line cannot be written; the message says so apart when
    // the reading end has gone. A write to such a pipe raises no SIGPIPE here.
    void Write(const TProgressLine& Line);
    // As Write, for a thread that must not wait for ever while another holds the writer
    // (stuck in a write to a pipe that nobody reads): the line is dropped, and false
    // returned, where the writer is not free by Deadline.
    bool Write(const TProgressLine& Line, TClock::time_point Deadline);
    // When the last line was written (or the writer made).
    TClock::time_point LastWrite();

private:
    void WriteHeld(const TProgressLine& Line);

    int FFd;
    std::timed_mutex FLock;
    TClock::time_point FLastWrite = TClock::now();
    bool FEnded = false;  // the last line has been written
};

// Writes "alive" with the bytes Moved says the transfer has moved whenever Writer has
// been idle for a Period, from a thread of its own, until it is destroyed, so that the
// reader hears from a transfer at least once a Period however slow the device, and sees
// whether it moves. The thread takes signals as the thread that starts it does (a handler
// that must act on a certain thread sees to that itself, as zorvek-send's do); it never
// touches the port. A write that fails ends it, and OnFailure is called with the error
// on its thread: on a slow device the transfer's own next line may be minutes away, and
// the port should not be held that long for nobody.
class TProgressHeartbeat {
public:
    using TFailure = std::function<void(const Exception&)>;
    using TMoved = std::function<std::uint64_t()>;

    TProgressHeartbeat(TProgressWriter& Writer, std::chrono::milliseconds Period, TMoved Moved,
                       TFailure OnFailure = {});
    ~TProgressHeartbeat();
    TProgressHeartbeat(const TProgressHeartbeat&) = delete;
    TProgressHeartbeat& operator=(const TProgressHeartbeat&) = delete;

private:
    void Beat();

    TProgressWriter& FWriter;
    std::chrono::milliseconds FPeriod;
    TMoved FMoved;
    TFailure FOnFailure;
    std::mutex FLock;
    std::condition_variable FStopped;
    bool FStop = false;
    std::thread FThread;
};

// How often zorvek-send's heartbeat writes at the latest.
constexpr std::chrono::seconds ProgressHeartbeatPeriod{1};

// How long the reader lets the writer stay silent before it takes it for hung. Once its
// transfer begins zorvek-send writes at least once a heartbeat period, however slow the
// device; before that it may wait for the port's claim. The margin is for a loaded
// machine.
constexpr std::chrono::seconds ProgressSilenceMargin{3};
constexpr std::chrono::milliseconds ProgressSilenceLimit =
    PortClaimTimeout + ProgressHeartbeatPeriod + ProgressSilenceMargin;

}  // namespace zorvek
