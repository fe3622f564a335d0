#pragma once
// Helpers shared by the transfer tests: a scratch folder, files with known contents,
// and views of what crossed the port.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "device/device_simulator.h"
#include "tests/pattern.h"
#include "transfer/game_doctor.h"

namespace zorvek::testing {

constexpr std::uint16_t Data = 0x378;
constexpr std::uint16_t Control = 0x37A;

// The simulator as the round trips use it: a sender that breaks the link's rules fails
// the test, whatever else the test checks.
class TCheckedDevice : public TDeviceSimulator {
public:
    using TDeviceSimulator::TDeviceSimulator;
    ~TCheckedDevice() override { EXPECT_THAT(ViolationReport(), ::testing::IsEmpty()); }
};

class TScratchFolder {
public:
    TScratchFolder()
    {
        std::string Template = (std::filesystem::temp_directory_path() / "zorvek-XXXXXX").string();
        FPath = mkdtemp(Template.data());
    }
    ~TScratchFolder() { std::filesystem::remove_all(FPath); }

    std::string Write(const std::string& Name, const std::vector<std::uint8_t>& Bytes) const
    {
        const auto Path = FPath / Name;
        std::ofstream(Path, std::ios::binary)
            .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
        return Path.string();
    }
    std::vector<std::uint8_t> Read(const std::string& Name) const
    {
        std::ifstream File(FPath / Name, std::ios::binary);
        return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
    }
    std::filesystem::path Path(const std::string& Name) const { return FPath / Name; }

private:
    std::filesystem::path FPath;
};

// Call must fail with TError and exactly this message.
template <typename TError, typename TCall>
void ExpectError(TCall Call, const std::string& Message)
{
    try {
        Call();
        ADD_FAILURE() << "no error; expected: " << Message;
    } catch (const TError& Error) {
        EXPECT_EQ(Error.what(), Message);
    }
}

// A file mapped shared and writable, its first page dirtied at once. A later write
// through the mapping takes no fault, so it moves neither the file's size nor its times:
// only the bytes show it.
class TDirtySharedMapping {
public:
    explicit TDirtySharedMapping(const std::string& Path)
    {
        const int Fd = open(Path.c_str(), O_RDWR | O_CLOEXEC);
        struct stat Status {};
        if (Fd >= 0 && fstat(Fd, &Status) == 0) FSize = static_cast<std::size_t>(Status.st_size);
        void* Map = FSize > 0 ? mmap(nullptr, FSize, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0) : MAP_FAILED;
        if (Fd >= 0) close(Fd);
        if (Map == MAP_FAILED) throw std::runtime_error("cannot map " + Path);
        FBytes = static_cast<std::uint8_t*>(Map);
        WriteAgain();
    }
    ~TDirtySharedMapping() { munmap(FBytes, FSize); }
    TDirtySharedMapping(const TDirtySharedMapping&) = delete;
    TDirtySharedMapping& operator=(const TDirtySharedMapping&) = delete;

    void WriteAgain() { FBytes[0] = static_cast<std::uint8_t>(FBytes[0] + 1); }

private:
    std::size_t FSize = 0;
    std::uint8_t* FBytes = nullptr;
};

// Everything Fd gives until its end, and then closes it: what a child wrote on a pipe
// whose writing end only the child still holds.
inline std::string ReadToEnd(int Fd)
{
    std::string Text;
    std::array<char, 4096> Buffer;
    for (ssize_t Count; (Count = read(Fd, Buffer.data(), Buffer.size())) > 0;)
        Text.append(Buffer.data(), static_cast<std::size_t>(Count));
    close(Fd);
    return Text;
}

// The id of the thread called Name of the process Pid, once it runs (within 2 s).
inline pid_t ThreadCalled(pid_t Pid, const std::string& Name)
{
    for (int Wait = 0; Wait < 2000; ++Wait, usleep(1000))
        for (const auto& Task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/task")) {
            std::string Comm;
            std::getline(std::ifstream(Task.path() / "comm"), Comm);
            if (Comm == Name) return std::stoi(Task.path().filename());
        }
    ADD_FAILURE() << "no thread " << Name;
    return Pid;
}

struct TEvent {
    TGameDoctorAction Action;
    std::string FileName;
    int FileNumber;
    int Progress;
    bool operator==(const TEvent&) const = default;
};

inline void PrintTo(const TEvent& Event, std::ostream* Out)
{
    *Out << "{" << int(Event.Action) << ", " << Event.FileName << ", " << Event.FileNumber << ", "
         << Event.Progress << "}";
}

inline TProgressEvent RecordInto(std::vector<TEvent>& Events)
{
    return [&Events](TGameDoctorAction Action, std::string FileName, std::uint8_t FileNumber,
                     std::uint8_t Progress) {
        Events.push_back({Action, std::move(FileName), FileNumber, Progress});
    };
}

inline std::vector<std::uint8_t> Writes(const std::vector<TPortAccessRecord>& Accesses, std::uint16_t Address)
{
    std::vector<std::uint8_t> Values;
    for (const auto& Access : Accesses)
        if (Access.IsWrite && Access.Address == Address) Values.push_back(Access.Value);
    return Values;
}

// The bytes sent after the sync exchange (whose data writes are 00, AA and 55).
inline std::vector<std::uint8_t> StreamAfterSync(const std::vector<TPortAccessRecord>& Accesses)
{
    auto Bytes = Writes(Accesses, Data);
    Bytes.erase(Bytes.begin(), Bytes.begin() + 3);
    return Bytes;
}

// The number of bytes each SendBuffer call sent after the sync, against a device that
// answers at once: a call opens with a control read of its own, so two reads in a row
// mark a new call. The sync ends with the 0x55 pulse: data, control, read, control, read.
inline std::vector<std::size_t> SendCallSizes(const std::vector<TPortAccessRecord>& Accesses)
{
    const auto Pulse = std::find(Accesses.begin(), Accesses.end(), TPortAccessRecord{Data, 0x55, true});
    std::vector<std::size_t> Sizes;
    for (auto Index = static_cast<std::size_t>(Pulse - Accesses.begin()) + 5; Index < Accesses.size();
         ++Index) {
        const auto& Access = Accesses[Index];
        const bool NextIsRead = Index + 1 < Accesses.size() && !Accesses[Index + 1].IsWrite;
        if (!Access.IsWrite && (NextIsRead || Index + 1 == Accesses.size()))
            Sizes.push_back(0);
        else if (Access.IsWrite && Access.Address == Data && !Sizes.empty())
            ++Sizes.back();
    }
    return Sizes;
}

// LC_CTYPE set to Name while it lives.
class TCharacterSet {
public:
    explicit TCharacterSet(const char* Name) : FBefore(std::setlocale(LC_CTYPE, nullptr))
    {
        EXPECT_NE(std::setlocale(LC_CTYPE, Name), nullptr) << Name;
    }
    ~TCharacterSet() { std::setlocale(LC_CTYPE, FBefore.c_str()); }

private:
    std::string FBefore;
};

// Names the cases of a parameterised suite by their Name, as gtest and CTest list them:
// the suites are discovered without their values (NO_PRETTY_VALUES), which would
// otherwise print raw object bytes into the names.
struct TCaseName {
    template <typename TParam>
    std::string operator()(const ::testing::TestParamInfo<TParam>& Info) const
    {
        return Info.param.Name;
    }
};

}  // namespace zorvek::testing
