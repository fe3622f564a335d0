// The three orders of N64 images and the conversion to the device's.
#include "image_order.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace zorvek {

namespace {

constexpr std::array<std::uint8_t, ImageGroupSize> V64Head = {0x37, 0x80, 0x40, 0x12};
constexpr std::array<std::uint8_t, ImageGroupSize> Z64Head = {0x80, 0x37, 0x12, 0x40};
constexpr std::array<std::uint8_t, ImageGroupSize> N64Head = {0x40, 0x12, 0x37, 0x80};

// Both conversions move bytes within their group the same way whatever the machine's
// byte order, so eight bytes go through one word at a time.
constexpr std::uint64_t EvenBytes = 0x00FF00FF00FF00FF;
constexpr std::uint64_t EvenPairs = 0x0000FFFF0000FFFF;

std::uint64_t SwapBytePairs(std::uint64_t Word)
{
    return (Word & EvenBytes) << 8 | (Word >> 8 & EvenBytes);
}

std::uint64_t SwapPairsInGroups(std::uint64_t Word)
{
    return (Word & EvenPairs) << 16 | (Word >> 16 & EvenPairs);
}

template <std::uint64_t (*Swap)(std::uint64_t)>
void SwapEach(std::span<std::uint8_t> Bytes)
{
    std::uint64_t Word;
    for (; Bytes.size() >= sizeof Word; Bytes = Bytes.subspan(sizeof Word)) {
        std::memcpy(&Word, Bytes.data(), sizeof Word);
        Word = Swap(Word);
        std::memcpy(Bytes.data(), &Word, sizeof Word);
    }
    if (Bytes.empty()) return;
    // A last group alone: swapped in the word's low half, which is written back.
    Word = 0;
    std::memcpy(&Word, Bytes.data(), Bytes.size());
    Word = Swap(Word);
    std::memcpy(Bytes.data(), &Word, Bytes.size());
}

}  // namespace

TImageOrder RecogniseImageOrder(std::span<const std::uint8_t> Head) noexcept
{
    if (Head.size() < ImageGroupSize) return TImageOrder::NotAnImage;
    const auto Is = [Head](const std::array<std::uint8_t, ImageGroupSize>& Value) {
        return std::memcmp(Head.data(), Value.data(), Value.size()) == 0;
    };
    if (Is(V64Head)) return TImageOrder::V64;
    if (Is(Z64Head)) return TImageOrder::Z64;
    if (Is(N64Head)) return TImageOrder::N64;
    return TImageOrder::NotAnImage;
}

TImageOrder ReadConversion(const std::string& Path)
{
    // O_NONBLOCK so that a FIFO cannot hang the open; only a regular file is read, as
    // reading a device may change it. A short read is no image.
    const int Fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0) return TImageOrder::NotAnImage;
    std::array<std::uint8_t, ImageGroupSize> Head;
    struct stat Status;
    const ssize_t Count =
        fstat(Fd, &Status) == 0 && S_ISREG(Status.st_mode) ? pread(Fd, Head.data(), Head.size(), 0) : -1;
    close(Fd);
    if (Count < 0) return TImageOrder::NotAnImage;
    const TImageOrder Order = RecogniseImageOrder(std::span(Head).first(static_cast<std::size_t>(Count)));
    return NeedsConversion(Order) && !RefusedForLength(Order, Status.st_size) ? Order
                                                                              : TImageOrder::NotAnImage;
}

std::string_view ImageOrderName(TImageOrder Order) noexcept
{
    switch (Order) {
    case TImageOrder::V64: return ".v64";
    case TImageOrder::Z64: return ".z64";
    case TImageOrder::N64: return ".n64";
    case TImageOrder::NotAnImage: break;
    }
    return {};
}

// .z64 to .v64 swaps each byte pair; .n64 to .v64 maps each group b0 b1 b2 b3 to
// b2 b3 b0 b1, swapping its two pairs.
void PutInDeviceOrder(TImageOrder Order, std::span<std::uint8_t> Bytes) noexcept
{
    if (Order == TImageOrder::Z64) SwapEach<SwapBytePairs>(Bytes);
    if (Order == TImageOrder::N64) SwapEach<SwapPairsInGroups>(Bytes);
}

}  // namespace zorvek
