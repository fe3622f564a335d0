#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "exception.h"

namespace zorvek {

// The byte order of an N64 image, known from its first four bytes alone. The Doctor64
// takes images in .v64 order; only the three exact header values count, so any other
// file is sent as it is.
enum class TImageOrder : std::uint8_t {
    NotAnImage,
    V64,  // 37 80 40 12: 16-bit words byte-swapped, the device's order
    Z64,  // 80 37 12 40: big-endian, the console's own
    N64,  // 40 12 37 80: 32-bit words little-endian
};

// Images are converted a group of this many bytes at a time.
constexpr std::size_t ImageGroupSize = 4;

// The order Head begins with; a head shorter than a group is no image.
TImageOrder RecogniseImageOrder(std::span<const std::uint8_t> Head) noexcept;

// The order the file at Path is converted from when it is sent: NotAnImage where it is
// sent as it is, is refused for its length, or cannot be read (sending it will tell why).
TImageOrder ReadConversion(const std::string& Path);

// ".v64", ".z64" or ".n64", as users name the orders; empty for no image.
std::string_view ImageOrderName(TImageOrder Order) noexcept;

// Whether an image in this order must be converted before the device can use it.
constexpr bool NeedsConversion(TImageOrder Order) noexcept
{
    return Order == TImageOrder::Z64 || Order == TImageOrder::N64;
}

// An image that needs converting but whose Length does not end on a whole group is
// refused rather than sent half converted.
constexpr bool RefusedForLength(TImageOrder Order, std::int64_t Length) noexcept
{
    return NeedsConversion(Order) && Length % static_cast<std::int64_t>(ImageGroupSize) != 0;
}

// Puts Bytes, whole groups from the file's start or from a group boundary, into the
// device's order, in place. Bytes in .v64 order, and bytes of no image, stay as they are.
void PutInDeviceOrder(TImageOrder Order, std::span<std::uint8_t> Bytes) noexcept;

// An image that needs converting but does not end on a whole group.
class EImageLength : public EFileError {
public:
    EImageLength(const std::string& FileName, TImageOrder Order, std::int64_t Length)
        : EFileError("N64 image in " + std::string(ImageOrderName(Order)) + " order whose length (" +
                         std::to_string(Length) +
                         " bytes) is not a multiple of 4, so it cannot be sent in "
                         ".v64 order: ",
                     FileName, "; zorvek-send --as-is sends it unchanged")
    {}
};

}  // namespace zorvek
