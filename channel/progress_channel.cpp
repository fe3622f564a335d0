/*
 * Carries a transfer's progress through a pipe as short text lines. TProgressWriter formats and
 * writes them; at the other end TProgressReader joins the chunks it is fed into whole lines and
 * parses each one. TProgressHeartbeat writes through the same writer from its own thread when no
 * line has gone out for a period. The writer's lock keeps lines from mixing and guards the time of
 * the last write, which sets when the next beat is due. A sent or failed line is the last one
 * written.
 */
#include "progress_channel.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include "quoting.h"

namespace zorvek {
namespace {

constexpr std::string_view HexDigits = "0123456789ABCDEF";
constexpr std::uint8_t MaxPercent = 100;
constexpr std::string_view FailedTag = "failed ";

bool IsControl(unsigned char Byte)
{
    return Byte < 0x20 || Byte == 0x7F;
}

// Escaped bytes are never split, so a cut message still reads back.
std::string Escape(std::string_view Text, std::size_t Room)
{
    std::string Escaped;
    for (const char Character : Text) {
        const auto Byte = static_cast<unsigned char>(Character);
        // The percent sign is escaped too, because it starts an escape. Bytes from 0x80 up pass
        // unchanged, so UTF-8 text stays readable.
        const bool Plain = !IsControl(Byte) && Character != '%';
        // The cost is checked before anything is added: with room for 4, "ab%" stops at "ab",
        // since "%25" would make 5.
        if (Escaped.size() + (Plain ? 1 : 3) > Room) break;
        if (Plain) {
            Escaped += Character;
            continue;
        }
        Escaped += '%';
        Escaped += HexDigits[Byte >> 4];
        Escaped += HexDigits[Byte & 0xF];
    }
    return Escaped;
}

// Reverses Escape: "a%25" becomes "a%". A percent sign without two hex digits after it makes the
// whole text invalid.
std::optional<std::string> Unescape(std::string_view Text)
{
    std::string Plain;
    for (std::size_t Index = 0; Index < Text.size(); ++Index) {
        if (Text[Index] != '%') {
            Plain += Text[Index];
            continue;
        }
        // At the end of the text this view is short or empty rather than out of range, and the
        // size check below refuses it.
        const std::string_view Digits = Text.substr(Index + 1, 2);
        unsigned Byte = 0;
        const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Byte, 16);
        if (Digits.size() != 2 || Error != std::errc() || End != Digits.data() + 2) return std::nullopt;
        Plain += static_cast<char>(Byte);
        // Stops on the second digit; the loop's own step then moves past it.
        Index += 2;
    }
    return Plain;
}

// A decimal number from Min to Max, alone in Text.
std::optional<std::uint8_t> ParseSmallNumber(std::string_view Text, unsigned Min, unsigned Max)
{
    // Wider than the result, so that 300 is compared with Max as 300 and not as the 44 it would
    // become in a byte.
    unsigned Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size() || Value < Min ||
        Value > Max)
        return std::nullopt;
    return static_cast<std::uint8_t>(Value);
}

std::optional<TProgressLine> ParseSending(std::string_view Figures)
{
    // Splits at the first space, so "3 42" is file 3 at 42 percent. With a second space the
    // percent no longer parses and the line is refused.
    const std::size_t Space = Figures.find(' ');
    if (Space == std::string_view::npos) return std::nullopt;
    const auto FileNumber = ParseSmallNumber(Figures.substr(0, Space), 1, TGameDoctor::MaxFiles);
    const auto Percent = ParseSmallNumber(Figures.substr(Space + 1), 0, MaxPercent);
    if (!FileNumber || !Percent) return std::nullopt;
    return TProgressLine{TProgressLine::Event, gdaSending, *FileNumber, *Percent, {}};
}

std::optional<TProgressLine> ParseAlive(std::string_view Figure)
{
    std::uint64_t Moved = 0;
    const auto [End, Error] = std::from_chars(Figure.data(), Figure.data() + Figure.size(), Moved);
    if (Figure.empty() || Error != std::errc() || End != Figure.data() + Figure.size()) return std::nullopt;
    return TProgressLine{TProgressLine::Alive, gdaWaiting, 0, 0, {}, Moved};
}

std::optional<TProgressLine> ParseFailed(std::string_view Escaped)
{
    auto Message = Unescape(Escaped);
    if (!Message ||
        std::ranges::any_of(*Message, [](char Byte) { return IsControl(static_cast<unsigned char>(Byte)); }))
        return std::nullopt;
    return TProgressLine{TProgressLine::Failed, gdaWaiting, 0, 0, std::move(*Message)};
}

// At most 60 bytes of a line, quoted as a name is, for a message.
std::string Excerpt(std::string_view Text)
{
    constexpr std::size_t Shown = 60;
    const std::string Quoted = QuoteAlways(Text.substr(0, Shown));
    return Text.size() > Shown ? Quoted + "..." : Quoted;
}

// SIGPIPE is held back while the line is written, and one the write raised is taken
// away, so that a reader that has gone is an error of this writer, whatever the
// process does with the signal.
class TSigpipeHeld {
public:
    TSigpipeHeld()
    {
        sigemptyset(&FPipe);
        sigaddset(&FPipe, SIGPIPE);
        // Blocks the signal for this thread only. The pending set is read afterwards, so that a
        // SIGPIPE that was already waiting is left for its owner.
        pthread_sigmask(SIG_BLOCK, &FPipe, &FBefore);
        sigset_t Pending;
        sigpending(&Pending);
        FWasPending = sigismember(&Pending, SIGPIPE) == 1;
    }
    ~TSigpipeHeld()
    {
        const timespec None{};
        // Must come before the old mask returns, or the pending signal would be delivered at that
        // moment. The zero timeout makes this take the signal without waiting.
        if (FRaised && !FWasPending) sigtimedwait(&FPipe, nullptr, &None);
        pthread_sigmask(SIG_SETMASK, &FBefore, nullptr);
    }
    TSigpipeHeld(const TSigpipeHeld&) = delete;
    TSigpipeHeld& operator=(const TSigpipeHeld&) = delete;
    void Raised() noexcept { FRaised = true; }

private:
    sigset_t FPipe, FBefore;
    bool FWasPending = false, FRaised = false;
};

}  // namespace

std::string FormatProgressLine(const TProgressLine& Line)
{
    switch (Line.Kind) {
    case TProgressLine::Failed:
        // The tag and the newline are taken off the limit first, so even a cut message leaves a
        // line the reader accepts.
        return std::string(FailedTag) + Escape(Line.Message, MaxProgressLineLength - FailedTag.size() - 1) +
               '\n';
    case TProgressLine::Alive: return "alive " + std::to_string(Line.Moved) + '\n';
    case TProgressLine::Sent: return "sent\n";
    case TProgressLine::Event: break;
    }
    switch (Line.Action) {
    case gdaWaiting: return "waiting\n";
    case gdaConnected: return "connected\n";
    case gdaSending: break;
    }
    return "sending " + std::to_string(Line.FileNumber) + ' ' + std::to_string(Line.Progress) + '\n';
}

// Takes a line without its newline. Fixed words must match exactly, so "sent " with a trailing
// space is refused.
std::optional<TProgressLine> ParseProgressLine(std::string_view Text)
{
    if (Text == "waiting") return TProgressLine{TProgressLine::Event, gdaWaiting, 0, 0, {}};
    if (Text == "connected") return TProgressLine{TProgressLine::Event, gdaConnected, 0, 0, {}};
    constexpr std::string_view Alive = "alive ";
    if (Text.starts_with(Alive)) return ParseAlive(Text.substr(Alive.size()));
    if (Text == "sent") return TProgressLine{TProgressLine::Sent, gdaWaiting, 0, 0, {}};
    constexpr std::string_view Sending = "sending ";
    if (Text.starts_with(Sending)) return ParseSending(Text.substr(Sending.size()));
    if (Text.starts_with(FailedTag)) return ParseFailed(Text.substr(FailedTag.size()));
    return std::nullopt;
}

EProgressProtocol::EProgressProtocol(const std::string& What) : Exception("zorvek-send misbehaved: " + What)
{}

// Chunks may split lines anywhere: "sent\nwai" returns one line and keeps "wai", and a following
// "ting\n" completes "waiting". If a line is bad, the exception also discards the good lines
// parsed earlier in the same call.
std::vector<TProgressLine> TProgressReader::Feed(std::string_view Bytes)
{
    std::vector<TProgressLine> Lines;
    for (std::size_t End; (End = Bytes.find('\n')) != std::string_view::npos; Bytes.remove_prefix(End + 1)) {
        // The length includes the newline. Breaking out leaves the long line in Bytes, so the
        // check after the loop throws.
        if (FUnfinished.size() + End + 1 > MaxProgressLineLength) break;
        FUnfinished.append(Bytes.substr(0, End));
        auto Line = ParseProgressLine(FUnfinished);
        if (!Line)
            throw EProgressProtocol("it wrote a line that is not one of its progress lines: " +
                                    Excerpt(FUnfinished));
        Lines.push_back(std::move(*Line));
        FUnfinished.clear();
    }
    // Unfinished text may reach one byte less than the limit, which leaves room for its newline.
    if (FUnfinished.size() + std::min(Bytes.size(), MaxProgressLineLength) >= MaxProgressLineLength)
        throw EProgressProtocol("it wrote a progress line longer than " +
                                std::to_string(MaxProgressLineLength) + " bytes");
    FUnfinished.append(Bytes);
    return Lines;
}

// Meant for the end of the input: text still held then is a line cut off before its newline.
void TProgressReader::End() const
{
    if (!FUnfinished.empty())
        throw EProgressProtocol("its last progress line was left unfinished: " + Excerpt(FUnfinished));
}

TProgressWriter::TProgressWriter(int Fd) : FFd(Fd)
{
    struct stat Status {};
    if (fstat(Fd, &Status) != 0 || !S_ISFIFO(Status.st_mode))
        throw Exception("The progress descriptor " + std::to_string(Fd) + " is not an open pipe");
}

void TProgressWriter::Write(const TProgressLine& Line)
{
    const std::lock_guard Held(FLock);
    WriteHeld(Line);
}

// The deadline limits the wait for the lock, not the write itself. False means that nothing was
// written; true can also mean that the line was dropped because the channel had ended.
bool TProgressWriter::Write(const TProgressLine& Line, TClock::time_point Deadline)
{
    const std::unique_lock Held(FLock, Deadline);
    if (Held) WriteHeld(Line);
    return Held.owns_lock();
}

void TProgressWriter::WriteHeld(const TProgressLine& Line)
{
    if (FEnded) return;
    // Set before writing, so a final line whose write fails still ends the channel and nothing can
    // follow a partial line.
    FEnded = Line.Kind == TProgressLine::Failed || Line.Kind == TProgressLine::Sent;
    const std::string Text = FormatProgressLine(Line);
    TSigpipeHeld Sigpipe;
    for (std::size_t Done = 0; Done < Text.size();) {
        // A pipe may take only part of the text, so each pass continues from Done.
        const ssize_t Count = write(FFd, Text.data() + Done, Text.size() - Done);
        if (Count < 0 && errno == EINTR) continue;
        if (Count < 0 && errno == EPIPE) {
            // Must precede the throw: unwinding runs the destructor, which removes the signal only
            // if this was noted.
            Sigpipe.Raised();
            throw Exception("Cannot report progress: the progress reader has gone");
        }
        if (Count < 0) throw Exception(std::string("Cannot report progress: ") + std::strerror(errno));
        Done += static_cast<std::size_t>(Count);
    }
    FLastWrite = TClock::now();
}

TProgressWriter::TClock::time_point TProgressWriter::LastWrite()
{
    const std::lock_guard Held(FLock);
    return FLastWrite;
}

// The thread starts during construction, so the members Beat uses must be declared ahead of
// FThread.
TProgressHeartbeat::TProgressHeartbeat(TProgressWriter& Writer, std::chrono::milliseconds Period,
                                       TMoved Moved, TFailure OnFailure)
    : FWriter(Writer),
      FPeriod(Period),
      FMoved(std::move(Moved)),
      FOnFailure(std::move(OnFailure)),
      FThread([this] { Beat(); })
{}

TProgressHeartbeat::~TProgressHeartbeat()
{
    {
        const std::lock_guard Held(FLock);
        // Changed under the lock, so the stop cannot fall between Beat's test of it and its sleep
        // and go unnoticed.
        FStop = true;
    }
    FStopped.notify_one();
    FThread.join();
}

void TProgressHeartbeat::Beat()
{
    pthread_setname_np(pthread_self(), "heartbeat");
    for (;;) {
        std::unique_lock Held(FLock);
        // Returns true only for a stop; a timeout gives false and goes on to the beat.
        if (FStopped.wait_until(Held, FWriter.LastWrite() + FPeriod, [this] { return FStop; })) return;
        // Released before writing, so the destructor can set the stop while a write blocks; its
        // join still waits for that write.
        Held.unlock();
        // Another line may have gone out during the wait. With a period of 10 s and a line written
        // at 7 s, the wait ends at 10 s but the beat is due at 17 s.
        if (TProgressWriter::TClock::now() < FWriter.LastWrite() + FPeriod) continue;
        try {
            FWriter.Write({TProgressLine::Alive, gdaWaiting, 0, 0, {}, FMoved()});
        } catch (const Exception& Error) {
            // Runs on the heartbeat's thread, at most once, since the thread ends after it.
            if (FOnFailure) FOnFailure(Error);
            return;
        }
    }
}

}  // namespace zorvek
