// The yardstick of the per-byte benchmark (bench/dev_port_bench.sh): a sender with
// nothing but the protocol, through /dev/port. It sends FILE to a device on LPT1 as
// zorvek-send does (the sync, "GD6R", the count, the file's record and its bytes, 32 KiB
// read at a time), with the same three accesses a byte, and checks nothing else: no
// policy, no claim, no mode switch, no progress, no check that the file stayed as it
// was. It is run only with the benchmark's model of /dev/port (bench/dev_port_model.cpp).
// Usage: zorvek_minimal_sender FILE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "transfer/game_doctor.h"
#include "transfer/printer_port.h"

namespace {

constexpr std::uint16_t Data = zorvek::StandardPorts[zorvek::ppLPT1].Base + zorvek::DataOffset;
constexpr std::uint16_t Control = zorvek::StandardPorts[zorvek::ppLPT1].Base + zorvek::ControlOffset;
int Port = -1;

std::uint8_t In(std::uint16_t Address)
{
    std::uint8_t Value = 0;
    if (pread(Port, &Value, 1, Address) != 1) std::exit(1);
    return Value;
}

void Out(std::uint16_t Address, std::uint8_t Value)
{
    if (pwrite(Port, &Value, 1, Address) != 1) std::exit(1);
}

void WaitFor(std::uint8_t Mask, std::uint8_t Wanted)
{
    while ((In(Control) & Mask) != Wanted) {
    }
}

void Sync()
{
    Out(Data, 0x00);
    Out(Control, 0x04);
    WaitFor(0x08, 0x00);
    for (const std::uint8_t Value : {0xAA, 0x55}) {
        Out(Data, Value);
        Out(Control, 0x00);
        WaitFor(0x08, 0x08);
        Out(Control, 0x04);
        WaitFor(0x08, 0x00);
    }
}

// The strobe handshake: the answer on bit 1 follows the strobe on bit 0.
bool Strobe = false;

void Send(const std::uint8_t* Bytes, std::size_t Count)
{
    for (std::size_t Index = 0; Index < Count; ++Index) {
        WaitFor(0x02, Strobe ? 0x02 : 0x00);
        Out(Data, Bytes[Index]);
        Out(Control, Strobe ? 0x04 : 0x05);
        Strobe = !Strobe;
    }
}

}  // namespace

int main(int ArgCount, char* Args[])
{
    if (ArgCount != 2) {
        std::fprintf(stderr, "Usage: zorvek_minimal_sender FILE\n");
        return 2;
    }
    // It has none of zorvek-send's guards: without the model, /dev/port would be the
    // machine's own ports.
    if (!dlsym(RTLD_DEFAULT, "zorvek_dev_port_model")) {
        std::fprintf(
            stderr,
            "zorvek_minimal_sender runs only under the model of /dev/port (bench/dev_port_bench.sh)\n");
        return 2;
    }
    const int File = open(Args[1], O_RDONLY | O_CLOEXEC);
    struct stat Status {};
    Port = open("/dev/port", O_RDWR | O_CLOEXEC);
    if (File < 0 || fstat(File, &Status) != 0 || Port < 0) {
        std::perror("zorvek_minimal_sender");
        return 1;
    }
    Sync();
    Strobe = (In(Control) & 0x01) != 0;
    const auto Length = static_cast<std::uint32_t>(Status.st_size);
    const std::string Name = zorvek::TGameDoctor::MakeDeviceName(Args[1]);
    std::vector<std::uint8_t> Header{'G', 'D', '6', 'R', 1};
    for (int Shift = 0; Shift < 32; Shift += 8) Header.push_back(static_cast<std::uint8_t>(Length >> Shift));
    Header.insert(Header.end(), Name.begin(), Name.end());
    Send(Header.data(), Header.size());
    std::array<std::uint8_t, zorvek::TGameDoctor::BlockSize> Block;
    for (ssize_t Count; (Count = read(File, Block.data(), Block.size())) > 0;)
        Send(Block.data(), static_cast<std::size_t>(Count));
    close(Port);
    close(File);
    return 0;
}
