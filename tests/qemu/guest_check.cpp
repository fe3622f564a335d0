// Helper the test guest runs beside zorvek-send (never on the host: it uses real ports):
//   fault BASE         opens port access as zorvek-send does, drops privileges, and shows
//                      that the granted registers still work while any other port faults
//                      and no grant can be added;
//   hold NODE SECONDS  another ppdev program: claims the port, marks the trace with a
//                      data write of 0x5A, holds it for SECONDS and lets go;
//   bare-loop BASE N   N reads of the control register with inline inb, nothing else: the
//                      benchmark's yardstick;
//   setcap PATH        gives PATH the port capability as the package's setcap does;
//   as UID GID [GROUP...] -- PROGRAM [ARG...]
//                      runs PROGRAM as that user, with those supplementary groups only;
//   window PORT FILE   sends FILE as the window does, through its component, which runs
//                      /bin/zorvek-send: each event and the error or success on stdout;
//   inspect PID        tries, as whoever runs it, to look into process PID: list its
//                      descriptors, open its memory and environment, attach with ptrace;
//   watch-drop UID PROGRAM [ARG...]
//                      runs the set-user-ID PROGRAM as user UID (in group lp), stopped at
//                      each system call from its change of user to its claim, where that
//                      user tries to open its memory each time.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/ppdev.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "helper/helper_game_doctor.h"
#include "port/port_instructions.h"
#include "port/port_open.h"
#include "process/privileges.h"

namespace {

using namespace zorvek;

std::uint16_t Number(const char* Text)
{
    return static_cast<std::uint16_t>(std::strtoul(Text, nullptr, 0));
}

// Runs one inb at Address in a child; true if the child died of SIGSEGV.
bool ReadFaults(std::uint16_t Address)
{
    const pid_t Child = fork();
    if (Child == 0) {
        std::signal(SIGSEGV, SIG_DFL);  // a sanitizer's handler would turn it into an exit
        TPortInstructions().ReadByte(Address);
        _exit(0);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    return WIFSIGNALED(Status) && WTERMSIG(Status) == SIGSEGV;
}

int Fault(std::uint16_t Base)
{
    const std::uint16_t Bases[] = {Base};
    const auto Access = OpenPortAccess(Bases, TAccessPath::Instructions);
    DropPrivileges();
    Access->WriteByte(Base + 2, 0x04);
    std::printf("control reads 0x%02X\n", Access->ReadByte(Base + 2));
    bool AsExpected = true;
    for (const std::uint16_t Address :
         {std::uint16_t(Base + 1), std::uint16_t(Base + 3), std::uint16_t(0x80)}) {
        const bool Faults = ReadFaults(Address);
        std::printf("inb 0x%X %s\n", Address, Faults ? "faults" : "does not fault");
        AsExpected = AsExpected && Faults;
    }
    const bool Granted = ioperm(Base + 1, 1, 1) == 0;
    std::printf("ioperm 0x%X %s\n", Base + 1, Granted ? "granted" : std::strerror(errno));
    return AsExpected && !Granted ? 0 : 1;
}

int Hold(const char* Node, int Seconds)
{
    const int Fd = open(Node, O_RDWR);
    const auto Start = std::chrono::steady_clock::now();
    if (Fd < 0 || ioctl(Fd, PPCLAIM) != 0) {
        std::printf("cannot claim %s: %s\n", Node, std::strerror(errno));
        return 1;
    }
    const bool Waited = std::chrono::steady_clock::now() - Start > std::chrono::milliseconds(200);
    std::printf("claimed %s\n", Waited ? "after waiting" : "at once");
    std::fflush(stdout);
    unsigned char Mark = 0x5A;
    ioctl(Fd, PPWDATA, &Mark);
    std::this_thread::sleep_for(std::chrono::seconds(Seconds));
    close(Fd);  // lets go of the port (PPRELEASE could wait on a sender's PPCLAIM)
    return 0;
}

int BareLoop(std::uint16_t Base, long Count)
{
    const std::uint16_t Control = Base + 2;
    if (ioperm(Control, 1, 1) != 0) {
        std::printf("ioperm: %s\n", std::strerror(errno));
        return 1;
    }
    for (long Read = 0; Read < Count; ++Read) (void)inb(Control);
    return 0;
}

// The security.capability attribute setcap writes: CAP_SYS_RAWIO permitted and effective.
int SetCapability(const char* Path)
{
    vfs_cap_data Data{};
    Data.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    Data.data[CAP_SYS_RAWIO / 32].permitted = 1U << (CAP_SYS_RAWIO % 32);
    if (setxattr(Path, "security.capability", &Data, XATTR_CAPS_SZ_2, 0) == 0) return 0;
    std::printf("setxattr %s: %s\n", Path, std::strerror(errno));
    return 1;
}

// Args: UID GID [GROUP...] -- PROGRAM [ARG...]
int RunAs(int ArgCount, char* Args[])
{
    int Separator = 2;
    while (Separator < ArgCount && std::strcmp(Args[Separator], "--") != 0) ++Separator;
    if (Separator + 1 >= ArgCount || Separator < 4) return 2;
    std::vector<gid_t> Groups;
    for (int Index = 4; Index < Separator; ++Index) Groups.push_back(Number(Args[Index]));
    const auto Uid = static_cast<uid_t>(Number(Args[2]));
    const auto Gid = static_cast<gid_t>(Number(Args[3]));
    if (setgroups(Groups.size(), Groups.data()) != 0 || setresgid(Gid, Gid, Gid) != 0 ||
        setresuid(Uid, Uid, Uid) != 0) {
        std::printf("cannot switch to user %u: %s\n", Uid, std::strerror(errno));
        return 1;
    }
    execv(Args[Separator + 1], Args + Separator + 1);
    std::printf("cannot run %s: %s\n", Args[Separator + 1], std::strerror(errno));
    return 1;
}

int SendAsTheWindow(const char* Port, const char* FileName)
{
    THelperGameDoctor Doctor(nullptr, {"/bin/zorvek-send", false});
    Doctor.SetPort(std::strcmp(Port, "1") == 0 ? ppLPT1 : ppLPT2);
    Doctor.SetOnProgress(
        [](TGameDoctorAction Action, const std::string&, std::uint8_t FileNumber, std::uint8_t Progress) {
            const char* Names[] = {"waiting", "connected", "sending"};
            std::printf("event %s %u %u\n", Names[Action], FileNumber, Progress);
            std::fflush(stdout);
        });
    try {
        Doctor.SendFile(FileName);
    } catch (const Exception& Error) {
        std::printf("error: %s\n", Error.what());
        return 1;
    }
    std::printf("sent\n");
    return 0;
}

// Each attempt on one line, "allowed" or the error; status 0 only if all were refused.
int Inspect(const char* Pid)
{
    const std::string Folder = std::string("/proc/") + Pid + "/";
    bool AllRefused = true;
    const auto Report = [&AllRefused](const char* What, bool Allowed) {
        std::printf("%s %s\n", What, Allowed ? "allowed" : std::strerror(errno));
        AllRefused = AllRefused && !Allowed;
    };
    DIR* Descriptors = opendir((Folder + "fd").c_str());
    Report("fd", Descriptors != nullptr);
    if (Descriptors) closedir(Descriptors);
    for (const char* File : {"mem", "environ"}) {
        const int Fd = open((Folder + File).c_str(), O_RDONLY);
        Report(File, Fd >= 0);
        if (Fd >= 0) close(Fd);
    }
    const auto Target = static_cast<pid_t>(std::atoi(Pid));
    const bool Attached = ptrace(PTRACE_ATTACH, Target, nullptr, nullptr) == 0;
    Report("ptrace", Attached);
    // A tracee is detached only once stopped; left stopped it would never end.
    if (Attached && waitpid(Target, nullptr, __WALL) == Target)
        ptrace(PTRACE_DETACH, Target, nullptr, nullptr);
    return AllRefused ? 0 : 1;
}

// Whether user Uid may open the memory of process Pid now.
bool MemoryOpens(uid_t Uid, pid_t Pid)
{
    const pid_t Child = fork();
    if (Child == 0) {
        if (setresgid(Uid, Uid, Uid) != 0 || setresuid(Uid, Uid, Uid) != 0) _exit(2);
        _exit(open(("/proc/" + std::to_string(Pid) + "/mem").c_str(), O_RDONLY) >= 0 ? 1 : 0);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    return !WIFEXITED(Status) || WEXITSTATUS(Status) != 0;
}

// A set-user-ID program's drop changes its user, which sets the dumpable flag anew; the
// user must not be able to look into it at any system call until it claims the port.
// One line for each stop where the memory opened; status 0 only if it never did.
int WatchDrop(char* Args[])
{
    const auto Uid = static_cast<uid_t>(Number(Args[2]));
    const pid_t Child = fork();
    if (Child == 0) {
        // Traced while still root: the kernel honours set-user-ID under a tracer whose
        // credentials, taken at this call, could attach to the result.
        const gid_t Lp = 7;
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || setgroups(1, &Lp) != 0 ||
            setresgid(Uid, Uid, Uid) != 0 || setresuid(Uid, Uid, Uid) != 0)
            _exit(127);
        raise(SIGSTOP);
        execv(Args[3], Args + 3);
        _exit(127);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    const long Options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    ptrace(PTRACE_SETOPTIONS, Child, nullptr, reinterpret_cast<void*>(Options));
    bool Watching = false, Entry = true, Opened = false;
    int Stops = 0, Signal = 0;
    while (ptrace(PTRACE_SYSCALL, Child, nullptr, reinterpret_cast<void*>(static_cast<long>(Signal))) == 0 &&
           waitpid(Child, &Status, 0) == Child && WIFSTOPPED(Status)) {
        Signal = 0;
        if (WSTOPSIG(Status) != (SIGTRAP | 0x80)) {
            if (Status >> 16 == 0) Signal = WSTOPSIG(Status);  // not an event: pass it on
            continue;
        }
        user_regs_struct Registers{};
        ptrace(PTRACE_GETREGS, Child, nullptr, &Registers);
        const auto Call = static_cast<long>(Registers.orig_rax);
        if (Watching && Entry && Call == SYS_ioctl) break;  // the claim: the session is set up
        if (!Entry && Call == SYS_setresuid) Watching = true;
        if (Watching) {
            ++Stops;
            if (MemoryOpens(Uid, Child)) {
                std::printf("mem opens at system call %ld (%s)\n", Call, Entry ? "entry" : "exit");
                Opened = true;
            }
        }
        Entry = !Entry;
    }
    if (WIFSTOPPED(Status)) ptrace(PTRACE_DETACH, Child, nullptr, nullptr);
    while (waitpid(Child, &Status, 0) == Child && !WIFEXITED(Status) && !WIFSIGNALED(Status)) {
    }
    std::printf("%s\n", Stops > 0 ? "watched the drop" : "never saw the change of user");
    return Stops > 0 && !Opened ? 0 : 1;
}

}  // namespace

int main(int ArgCount, char* Args[])
{
    const std::string Mode = ArgCount > 1 ? Args[1] : "";
    if (Mode == "fault" && ArgCount == 3) try {
            return Fault(Number(Args[2]));
        } catch (const std::exception& Error) {
            std::printf("%s\n", Error.what());
            return 1;
        }
    if (Mode == "hold" && ArgCount == 4) return Hold(Args[2], std::atoi(Args[3]));
    if (Mode == "bare-loop" && ArgCount == 4) return BareLoop(Number(Args[2]), std::atol(Args[3]));
    if (Mode == "setcap" && ArgCount == 3) return SetCapability(Args[2]);
    if (Mode == "as") return RunAs(ArgCount, Args);
    if (Mode == "window" && ArgCount == 4) return SendAsTheWindow(Args[2], Args[3]);
    if (Mode == "inspect" && ArgCount == 3) return Inspect(Args[2]);
    if (Mode == "watch-drop" && ArgCount >= 4) return WatchDrop(Args);
    std::fprintf(
        stderr,
        "usage: zorvek-guest-check fault BASE | hold NODE SECONDS | bare-loop BASE COUNT | setcap PATH |\n"
        "       as UID GID [GROUP...] -- PROGRAM [ARG...] | window PORT FILE | inspect PID |\n"
        "       watch-drop UID PROGRAM [ARG...]\n");
    return 2;
}
