// The byte order of N64 images and their conversion to the device's order.
#include "transfer/image_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/test_support.h"

namespace zorvek::testing {
namespace {

// Only the three exact header values are images; one bit off, too short or empty is no
// image, and what follows the header does not count.
struct TRecogniseCase {
    const char* Name;
    std::vector<std::uint8_t> Head;
    TImageOrder Order;
};

class RecogniseImageOrder : public ::testing::TestWithParam<TRecogniseCase> {};

TEST_P(RecogniseImageOrder, TakesOnlyTheThreeExactHeaders)
{
    EXPECT_EQ(zorvek::RecogniseImageOrder(GetParam().Head), GetParam().Order);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecogniseImageOrder,
    ::testing::Values(TRecogniseCase{"V64", {0x37, 0x80, 0x40, 0x12}, TImageOrder::V64},
                      TRecogniseCase{"Z64", {0x80, 0x37, 0x12, 0x40}, TImageOrder::Z64},
                      TRecogniseCase{"N64", {0x40, 0x12, 0x37, 0x80}, TImageOrder::N64},
                      TRecogniseCase{"Z64WithData", {0x80, 0x37, 0x12, 0x40, 0x00, 0x01}, TImageOrder::Z64},
                      TRecogniseCase{"V64FirstBitOff", {0x36, 0x80, 0x40, 0x12}, TImageOrder::NotAnImage},
                      TRecogniseCase{"Z64LastBitOff", {0x80, 0x37, 0x12, 0x41}, TImageOrder::NotAnImage},
                      TRecogniseCase{"N64HighBitOff", {0x40, 0x12, 0x37, 0x00}, TImageOrder::NotAnImage},
                      TRecogniseCase{"N64SecondBitOff", {0x40, 0x13, 0x37, 0x80}, TImageOrder::NotAnImage},
                      TRecogniseCase{"ShortZ64", {0x80, 0x37, 0x12}, TImageOrder::NotAnImage},
                      TRecogniseCase{"Empty", {}, TImageOrder::NotAnImage}),
    TCaseName());

// Each source order against the reference written here, one group at a time by index,
// for the header alone and for lengths that leave a group beyond the converter's words.
struct TConvertCase {
    const char* Name;
    TImageOrder Order;
    std::array<std::size_t, 4> From;
};

class PutInDeviceOrder : public ::testing::TestWithParam<TConvertCase> {};

TEST_P(PutInDeviceOrder, PermutesEachGroupAsTheReferenceDoes)
{
    for (const std::size_t Size : {4u, 8u, 12u, 36u, 4096u}) {
        SCOPED_TRACE(Size);
        auto Bytes = Pattern(Size);
        const auto Expected = Regrouped(Bytes, GetParam().From);
        zorvek::PutInDeviceOrder(GetParam().Order, Bytes);
        EXPECT_EQ(Bytes, Expected);
    }
}

TEST_P(PutInDeviceOrder, TurnsTheHeaderIntoTheDevicesOne)
{
    const auto Head = GetParam().Order == TImageOrder::Z64 ? Z64Head : N64Head;
    std::vector<std::uint8_t> Bytes(Head.begin(), Head.end());
    zorvek::PutInDeviceOrder(GetParam().Order, Bytes);
    EXPECT_EQ(Bytes, std::vector<std::uint8_t>(V64Head.begin(), V64Head.end()));
}

INSTANTIATE_TEST_SUITE_P(Cases, PutInDeviceOrder,
                         ::testing::Values(TConvertCase{"Z64", TImageOrder::Z64, FromZ64},
                                           TConvertCase{"N64", TImageOrder::N64, FromN64}),
                         TCaseName());

TEST(PutInDeviceOrderOf, TheDevicesOrderOrNoImageLeavesTheBytes)
{
    for (const TImageOrder Order : {TImageOrder::V64, TImageOrder::NotAnImage}) {
        auto Bytes = Pattern(36);
        zorvek::PutInDeviceOrder(Order, Bytes);
        EXPECT_EQ(Bytes, Pattern(36));
    }
}

// A file is looked at by its first bytes alone: its name does not count, and a file too
// short for a header, or one that cannot be read, is no image; one refused for its
// length is not converted either.
TEST(ReadConversion, LooksAtTheFilesFirstBytes)
{
    const TScratchFolder Folder;
    EXPECT_EQ(ReadConversion(Folder.Write("rom.bin", Image(8, N64Head))), TImageOrder::N64);
    EXPECT_EQ(ReadConversion(Folder.Write("rom.z64", Pattern(8))), TImageOrder::NotAnImage);
    EXPECT_EQ(ReadConversion(Folder.Write("short.z64", {0x80, 0x37, 0x12})), TImageOrder::NotAnImage);
    EXPECT_EQ(ReadConversion(Folder.Write("none.z64", {}) + ".gone"), TImageOrder::NotAnImage);
    EXPECT_EQ(ReadConversion(Folder.Write("odd.n64", Image(6, N64Head))), TImageOrder::NotAnImage);
}

}  // namespace
}  // namespace zorvek::testing
