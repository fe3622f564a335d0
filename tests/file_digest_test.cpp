// The digest that tells a file that changed under its sender from the bytes that went out.
#include "transfer/file_digest.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/test_support.h"

namespace zorvek::testing {
namespace {

TFileDigest DigestOf(const std::vector<std::uint8_t>& Bytes, std::size_t Chunk)
{
    TFileDigest Digest;
    for (std::size_t Start = 0; Start < Bytes.size(); Start += Chunk)
        Digest.Add(std::span(Bytes).subspan(Start, std::min(Chunk, Bytes.size() - Start)));
    return Digest;
}

// A read may return fewer bytes than asked, so the reading again splits the file
// elsewhere than the send did: the digest must not depend on it.
TEST(FileDigest, IsTheSameHoweverTheBytesAreSplit)
{
    const auto Bytes = Pattern(1000);
    for (const std::size_t Chunk : {1u, 3u, 7u, 8u, 9u, 64u, 999u, 1000u})
        EXPECT_EQ(DigestOf(Bytes, Chunk), DigestOf(Bytes, 1000)) << Chunk;
}

// One byte changed anywhere, whether in a whole word or in the tail that fills none, a
// byte more or less, or zeros added: never the same digest.
TEST(FileDigest, TellsEveryChangeOfOneByteAndOfTheLength)
{
    const auto Bytes = Pattern(1003);
    const TFileDigest Sent = DigestOf(Bytes, 4096);
    for (const std::size_t Position : {0u, 1u, 7u, 8u, 500u, 999u, 1000u, 1002u}) {
        auto Changed = Bytes;
        Changed[Position] ^= 0x01;
        EXPECT_NE(DigestOf(Changed, 4096), Sent) << Position;
    }
    auto Longer = Bytes;
    Longer.push_back(0);
    EXPECT_NE(DigestOf(Longer, 4096), Sent);
    EXPECT_NE(DigestOf(std::vector<std::uint8_t>(Bytes.begin(), Bytes.end() - 1), 4096), Sent);
    EXPECT_NE(DigestOf(std::vector<std::uint8_t>(8, 0), 8), TFileDigest());
}

}  // namespace
}  // namespace zorvek::testing
