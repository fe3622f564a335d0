/*
 * Checks what a user is told when the port device cannot be opened, and that an opened one is read
 * and written a byte at a time. A table feeds errno values and lockdown texts to
 * DescribePortOpenFailure. The remaining tests build a TDevPort on a missing path, a scratch file
 * and /dev/null, so the real port is not touched.
 */
#include "port/dev_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace zorvek::testing {
namespace {

struct TOpenFailureCase {
    const char* Name;
    int Error;
    // Text of the kernel's lockdown file, the mode in force in brackets; empty stands for no such
    // file.
    const char* Lockdown;
    const char* Message;
};

class PortOpenFailure : public ::testing::TestWithParam<TOpenFailureCase> {};

TEST_P(PortOpenFailure, SaysWhatWasRefusedAndWhatToDo)
{
    EXPECT_EQ(DescribePortOpenFailure(GetParam().Error, GetParam().Lockdown), GetParam().Message);
}

const char* const NeedsCapability =
    "Not permitted to open /dev/port: run as root, or give the program the CAP_SYS_RAWIO capability";
// Names both needs because the node's permissions are checked before the capability: write access
// alone would just turn EACCES into EPERM.
const char* const NeedsAccess =
    "Permission denied opening /dev/port: run as root, or give the program write access to /dev/port as "
    "well as the CAP_SYS_RAWIO capability";
const char* const LockedDown =
    "Kernel lockdown (Secure Boot) blocks direct port access: /dev/port cannot be used while lockdown is "
    "active (dmesg shows the refusal; see kernel_lockdown(7))";

// Lockdown matters for EPERM, not for EACCES, and the brackets decide: "[none] integrity" still
// asks for the capability, "none [integrity]" blames lockdown.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortOpenFailure,
    ::testing::Values(
        TOpenFailureCase{"NodePermissions", EACCES, "", NeedsAccess},
        TOpenFailureCase{"NodePermissionsUnderLockdown", EACCES, "none [integrity]\n", NeedsAccess},
        TOpenFailureCase{"NoCapability", EPERM, "[none] integrity confidentiality\n", NeedsCapability},
        TOpenFailureCase{"NoLockdownFile", EPERM, "", NeedsCapability},
        TOpenFailureCase{"Integrity", EPERM, "none [integrity] confidentiality\n", LockedDown},
        TOpenFailureCase{"Confidentiality", EPERM, "none integrity [confidentiality]\n", LockedDown},
        TOpenFailureCase{"Missing", ENOENT, "",
                         "This kernel has no /dev/port, so the printer port cannot be reached"},
        TOpenFailureCase{"Other", EIO, "", "Cannot open /dev/port: Input/output error"}),
    TCaseName());

TEST(DevPort, AFailedOpenSurfacesAtTheFirstAccess)
{
    const TScratchFolder Folder;
    const auto Lockdown = Folder.Write("lockdown", Pattern(0));
    TDevPort Port(Folder.Path("no-port").string(), Lockdown);
    // The constructor does not throw; the error is kept until SyncDevice first touches the port.
    EXPECT_FALSE(Port.IsOpen());
    TGameDoctor Doctor(nullptr, Port);
    ExpectError<EPortAccess>([&] { Doctor.SyncDevice(); },
                             "This kernel has no /dev/port, so the printer port cannot be reached");
}

// A plain file stands in for /dev/port: each access must land on exactly one byte at
// offset = address, as one inb or outb would.
TEST(DevPort, EachAccessIsOneByteAtTheAddress)
{
    const TScratchFolder Folder;
    const auto Path = Folder.Write("port", std::vector<std::uint8_t>(0x400, 0x00));
    {
        TDevPort Port(Path);
        ASSERT_TRUE(Port.IsOpen());
        // Addresses go downwards on purpose: after the write at 0x378 a running file position
        // would be 0x379, so reading 0x05 back needs the address itself as offset.
        Port.WriteByte(0x37A, 0x05);
        Port.WriteByte(0x378, 0xAA);
        EXPECT_EQ(Port.ReadByte(0x37A), 0x05);
    }
    std::vector<std::uint8_t> Expected(0x400, 0x00);
    Expected[0x37A] = 0x05;
    Expected[0x378] = 0xAA;
    std::vector<std::uint8_t> Actual(0x400);
    const int Fd = open(Path.c_str(), O_RDONLY);
    // A failed open makes read return -1, so this check stops the test for either failure.
    ASSERT_EQ(read(Fd, Actual.data(), Actual.size()), 0x400);
    close(Fd);
    EXPECT_EQ(Actual, Expected);
}

TEST(DevPort, AFailedAccessIsReported)
{
    // Opening succeeds here, and a read returns 0 rather than -1, so a short count must count as
    // failure too.
    TDevPort Port("/dev/null");
    ASSERT_TRUE(Port.IsOpen());
    EXPECT_THROW(Port.ReadByte(0x37A), EPortAccess);  // /dev/null reads nothing
}

}  // namespace
}  // namespace zorvek::testing
