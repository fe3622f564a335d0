// A model of /dev/port for the per-byte benchmark (bench/dev_port_bench.sh), loaded
// with LD_PRELOAD into the program it measures; never built into a program, and the
// loader ignores LD_PRELOAD for one started with privileges. An open of "/dev/port"
// gets a descriptor of /dev/null, and each pread or pwrite of one byte on it is one
// access to the device simulator (device/), as strict as the device, in memory: no
// I/O port is reached. At the descriptor's close it writes to the file
// ZORVEK_PORT_MODEL_REPORT how many accesses it took, any break of the link's rules,
// and what the device received (each file's record, its bytes' count and digest), so
// that the benchmark can tell that both senders sent the same stream, rightly.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "device/device_simulator.h"

namespace {

// FNV-1a of every data byte the device received.
class TDigestSink : public zorvek::TReceivedDataSink {
public:
    void FileStarted(std::size_t) override {}
    void FileData(std::uint8_t Byte) override { Digest = (Digest ^ Byte) * 0x100000001B3; }
    std::uint64_t Digest = 0xCBF29CE484222325;
};

struct TModel {
    int Fd = -1;
    zorvek::TDeviceSimulator Device;
    TDigestSink Sink;

    TModel()
    {
        Device.KeepData(false);
        Device.SetDataSink(&Sink);
    }

    void Report()
    {
        const char* Path = std::getenv("ZORVEK_PORT_MODEL_REPORT");
        std::FILE* File = Path != nullptr ? std::fopen(Path, "w") : nullptr;
        if (File == nullptr) return;
        std::fprintf(File, "accesses %llu\n", static_cast<unsigned long long>(Device.AccessCount()));
        for (const std::string& Line : Device.ViolationReport())
            std::fprintf(File, "violation: %s\n", Line.c_str());
        for (const zorvek::TReceivedTransfer& Transfer : Device.Transfers()) {
            std::fprintf(File, "transfer: %s, %u files\n", Transfer.Complete() ? "complete" : "incomplete",
                         Transfer.AnnouncedFiles);
            for (const zorvek::TReceivedFile& Received : Transfer.Files)
                std::fprintf(File, "file [%s] %u bytes announced, %llu received\n",
                             Received.DeviceName.c_str(), Received.AnnouncedLength,
                             static_cast<unsigned long long>(Received.ReceivedBytes));
        }
        std::fprintf(File, "data digest %016llx\n", static_cast<unsigned long long>(Sink.Digest));
        std::fclose(File);
    }
};

std::unique_ptr<TModel> Model;

template <typename TFunction>
TFunction Next(const char* Name)
{
    return reinterpret_cast<TFunction>(dlsym(RTLD_NEXT, Name));
}

bool IsDevPort(const char* Path)
{
    return Path != nullptr && std::strcmp(Path, "/dev/port") == 0;
}

int OpenModel(int Flags)
{
    using TOpen = int (*)(const char*, int, ...);
    static const TOpen RealOpen = Next<TOpen>("open");
    Model = std::make_unique<TModel>();
    Model->Fd = RealOpen("/dev/null", O_RDWR | (Flags & O_CLOEXEC));
    return Model->Fd;
}

bool IsModel(int Fd)
{
    return Model && Fd == Model->Fd && Fd >= 0;
}

mode_t ModeOf(int Flags, va_list Arguments)
{
    return (Flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(Arguments, int)) : 0;
}

}  // namespace

extern "C" {

// Found by the minimal sender, which drives no port without the model in place.
int zorvek_dev_port_model()
{
    return 1;
}

// The programs measured open /dev/port with open(); the 64-bit names are the same
// functions.
int open(const char* Path, int Flags, ...)
{
    if (IsDevPort(Path)) return OpenModel(Flags);
    va_list Arguments;
    va_start(Arguments, Flags);
    const mode_t Mode = ModeOf(Flags, Arguments);
    va_end(Arguments);
    return Next<int (*)(const char*, int, ...)>("open")(Path, Flags, Mode);
}
int open64(const char* Path, int Flags, ...) __attribute__((alias("open")));

ssize_t pread(int Fd, void* Buffer, size_t Count, off_t Offset)
{
    static const auto Real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (!IsModel(Fd)) return Real(Fd, Buffer, Count, Offset);
    if (Count != 1) return -1;
    *static_cast<std::uint8_t*>(Buffer) = Model->Device.ReadByte(static_cast<std::uint16_t>(Offset));
    return 1;
}
ssize_t pread64(int Fd, void* Buffer, size_t Count, off_t Offset) __attribute__((alias("pread")));

ssize_t pwrite(int Fd, const void* Buffer, size_t Count, off_t Offset)
{
    static const auto Real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (!IsModel(Fd)) return Real(Fd, Buffer, Count, Offset);
    if (Count != 1) return -1;
    Model->Device.WriteByte(static_cast<std::uint16_t>(Offset), *static_cast<const std::uint8_t*>(Buffer));
    return 1;
}
ssize_t pwrite64(int Fd, const void* Buffer, size_t Count, off_t Offset) __attribute__((alias("pwrite")));

int close(int Fd)
{
    if (IsModel(Fd)) {
        Model->Report();
        Model.reset();
    }
    return Next<int (*)(int)>("close")(Fd);
}

}  // extern "C"
