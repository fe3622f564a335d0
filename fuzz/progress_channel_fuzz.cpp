// The window's side of the progress channel. Arbitrary bytes, cut into lines as the
// window's reader cuts them, never parse into an event that zorvek-send could not have
// written; and an event it can write, drawn from the input, reads back equal.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "transfer/progress_channel.h"

namespace {

using zorvek::fuzz::Require;
using namespace zorvek;

constexpr std::uint8_t MaxPercent = 100;

// What the writer sends: file numbers from 1, percentages to 100, figures only with
// "sending" and a message only with "failed".
bool Writable(const TProgressLine& Line)
{
    const bool Sending = Line.Kind == TProgressLine::Event && Line.Action == gdaSending;
    if (Sending)
        return Line.FileNumber >= 1 && Line.FileNumber <= TGameDoctor::MaxFiles &&
               Line.Progress <= MaxPercent;
    const bool KnownAction = Line.Action == gdaWaiting || Line.Action == gdaConnected;
    return Line.FileNumber == 0 && Line.Progress == 0 && KnownAction &&
           (Line.Kind == TProgressLine::Event || Line.Action == gdaWaiting) &&
           (Line.Kind == TProgressLine::Failed || Line.Message.empty());
}

void CheckArbitraryLines(std::string_view Bytes)
{
    for (std::size_t Start = 0; Start < Bytes.size();) {
        const std::size_t End = std::min(Bytes.find('\n', Start), Bytes.size());
        const std::string_view Text = Bytes.substr(Start, End - Start);
        if (const auto Line = ParseProgressLine(Text)) {
            Require(Writable(*Line), "a line read is one the writer can write");
            const std::string Again = FormatProgressLine(*Line);
            Require(ParseProgressLine(std::string_view(Again).substr(0, Again.size() - 1)) == Line,
                    "a line read, written again, reads the same");
        }
        Start = End + 1;
    }
}

TProgressLine WritableLine(FuzzedDataProvider& Input)
{
    TProgressLine Line;
    switch (Input.ConsumeIntegralInRange(0, 4)) {
    case 0: break;
    case 1: Line.Action = gdaConnected; break;
    case 2:
        Line.Action = gdaSending;
        Line.FileNumber = Input.ConsumeIntegralInRange<std::uint8_t>(1, TGameDoctor::MaxFiles);
        Line.Progress = Input.ConsumeIntegralInRange<std::uint8_t>(0, MaxPercent);
        break;
    case 3: Line.Kind = TProgressLine::Sent; break;
    default: Line.Kind = TProgressLine::Failed; Line.Message = Input.ConsumeRemainingBytesAsString();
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
    CheckArbitraryLines(std::string_view(reinterpret_cast<const char*>(Data), Size));
    FuzzedDataProvider Input(Data, Size);
    CheckRoundTrip(Input);
    return 0;
}
