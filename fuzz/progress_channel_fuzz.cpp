// The window's side of the progress channel. Arbitrary bytes, fed to the window's reader
// in chunks of any size, never yield an event that zorvek-send could not have written,
// nor a line over the channel's limit, and cut otherwise they read the same; and an
// event it can write, drawn from the input, reads back equal.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "channel/progress_channel.h"
#include "fuzz/fuzz_check.h"

namespace {

using zorvek::fuzz::Require;
using namespace zorvek;

constexpr std::uint8_t MaxPercent = 100;

// What the writer sends: file numbers from 1, percentages to 100, figures only with
// "sending", a count of bytes moved only with "alive", a message only with "failed" and
// then without control bytes, since zorvek-send quotes the names it puts there.
bool Writable(const TProgressLine& Line)
{
    const bool Sending = Line.Kind == TProgressLine::Event && Line.Action == gdaSending;
    if (Sending)
        return Line.FileNumber >= 1 && Line.FileNumber <= TGameDoctor::MaxFiles &&
               Line.Progress <= MaxPercent;
    const bool KnownAction = Line.Action == gdaWaiting || Line.Action == gdaConnected;
    const bool Plain =
        std::ranges::none_of(Line.Message, [](unsigned char Byte) { return Byte < 0x20 || Byte == 0x7F; });
    return Line.FileNumber == 0 && Line.Progress == 0 && KnownAction && Plain &&
           (Line.Kind == TProgressLine::Event || Line.Action == gdaWaiting) &&
           (Line.Kind == TProgressLine::Failed || Line.Message.empty()) &&
           (Line.Kind == TProgressLine::Alive || Line.Moved == 0) &&
           FormatProgressLine(Line).size() <= MaxProgressLineLength;
}

struct TReading {
    std::vector<TProgressLine> Lines;
    bool Refused = false;
};

// What the reader makes of Bytes, fed in chunks of the given sizes (the rest at once).
TReading Read(std::string_view Bytes, const std::vector<std::size_t>& Chunks)
{
    TReading Result;
    TProgressReader Reader;
    try {
        for (std::size_t Chunk : Chunks) {
            Chunk = std::min(Chunk, Bytes.size());
            for (auto& Line : Reader.Feed(Bytes.substr(0, Chunk))) Result.Lines.push_back(std::move(Line));
            Bytes.remove_prefix(Chunk);
        }
        for (auto& Line : Reader.Feed(Bytes)) Result.Lines.push_back(std::move(Line));
        Reader.End();
    } catch (const EProgressProtocol&) {
        Result.Refused = true;
    }
    return Result;
}

void CheckArbitraryBytes(std::string_view Bytes, const std::vector<std::size_t>& Chunks)
{
    const TReading Whole = Read(Bytes, {});
    const TReading Chunked = Read(Bytes, Chunks);
    // A refusal drops the lines of the chunk it comes in: fewer events, never others.
    Require(Chunked.Refused == Whole.Refused && Chunked.Lines.size() >= Whole.Lines.size() &&
                std::equal(Whole.Lines.begin(), Whole.Lines.end(), Chunked.Lines.begin()) &&
                (Whole.Refused || Chunked.Lines.size() == Whole.Lines.size()),
            "the lines read do not depend on how the bytes arrive");
    for (const auto& Line : Whole.Lines) {
        Require(Writable(Line), "a line read is one the writer can write");
        const std::string Again = FormatProgressLine(Line);
        Require(ParseProgressLine(std::string_view(Again).substr(0, Again.size() - 1)) == Line,
                "a line read, written again, reads the same");
    }
}

TProgressLine WritableLine(FuzzedDataProvider& Input)
{
    TProgressLine Line;
    switch (Input.ConsumeIntegralInRange(0, 5)) {
    case 0: break;
    case 1: Line.Action = gdaConnected; break;
    case 2:
        Line.Action = gdaSending;
        Line.FileNumber = Input.ConsumeIntegralInRange<std::uint8_t>(1, TGameDoctor::MaxFiles);
        Line.Progress = Input.ConsumeIntegralInRange<std::uint8_t>(0, MaxPercent);
        break;
    case 3: Line.Kind = TProgressLine::Sent; break;
    case 4:
        Line.Kind = TProgressLine::Alive;
        Line.Moved = Input.ConsumeIntegral<std::uint64_t>();
        break;
    default:
        // zorvek-send quotes what it puts in a message, so no control byte is left.
        Line.Kind = TProgressLine::Failed;
        Line.Message = Input.ConsumeRemainingBytesAsString();
        std::erase_if(Line.Message, [](unsigned char Byte) { return Byte < 0x20 || Byte == 0x7F; });
    }
    return Line;
}

void CheckRoundTrip(FuzzedDataProvider& Input)
{
    const TProgressLine Line = WritableLine(Input);
    const std::string Text = FormatProgressLine(Line);
    Require(Text.find('\n') == Text.size() - 1, "a line written holds one newline, at its end");
    Require(ParseProgressLine(std::string_view(Text).substr(0, Text.size() - 1)) == Line,
            "a line written reads back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    FuzzedDataProvider Input(Data, Size);
    std::vector<std::size_t> Chunks(Input.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (auto& Chunk : Chunks)
        Chunk = Input.ConsumeIntegralInRange<std::size_t>(0, 2 * MaxProgressLineLength);
    const std::string Bytes = Input.ConsumeBytesAsString(Input.remaining_bytes() / 2);
    CheckArbitraryBytes(Bytes, Chunks);
    CheckRoundTrip(Input);
    return 0;
}
