// Arbitrary argument vectors (the input's NUL-separated words) through the option parser.
// Each ends in options that hold together or in a usage error whose message shows no
// control byte; nothing else escapes, and the parser opens no file and reaches no port.

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "fuzz/fuzz_check.h"

namespace {

using zorvek::fuzz::Require;
using namespace zorvek::cli;

// True only around the call of ParseOptions. The open functions below replace the C library's for
// the whole program, so the fuzzer's own file access has to pass at other times.
bool Parsing = false;

// RTLD_NEXT finds the definition after this program's own, so a wrapper can forward to the real
// function without calling itself.
template <typename TFunction>
TFunction* Next(const char* Name)
{
    return reinterpret_cast<TFunction*>(dlsym(RTLD_NEXT, Name));
}

// The port instructions' grants trap; a trap ends the run as a crash.
void TrapPortGrants()
{
    std::signal(SIGSYS, [](int) { Require(false, "the option parser asked for port access"); });
    // The jump operands count instructions to skip. A match on ioperm skips one and lands on the
    // trap; a match on iopl falls through to it, and any other number skips it and is allowed.
    // Inserting a line means recounting them.
    sock_filter Filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioperm, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_iopl, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog Program{sizeof Filter / sizeof Filter[0], Filter};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process. An installed
    // filter stays for the life of the process.
    Require(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &Program) == 0,
            "the port grants can be trapped");
}

// Text a terminal shows as it is, in the C locale the parser runs in here.
bool Shows(const std::string& Text)
{
    return std::ranges::all_of(Text, [](char Character) {
        const auto Byte = static_cast<unsigned char>(Character);
        return Byte >= 0x20 && Byte < 0x7F;
    });
}

void CheckOptions(const TOptions& Options, const std::vector<std::string>& Words)
{
    if (Options.Mode == TMode::Help || Options.Mode == TMode::Version) return;
    const TPortChoice& Port = Options.Port;
    Require(Port.Named ? Port.Base == zorvek::StandardPorts[Port.Port].Base
                       : Port.Base >= zorvek::MinCardBase && Port.Base <= zorvek::MaxCardBase &&
                             Port.Base % zorvek::CardBaseAlignment == 0,
            "the port is LPT1, LPT2 or an aligned base a card may have");
    Require(!Options.ProgressFd || *Options.ProgressFd >= 3,
            "the progress descriptor is none of the standard ones");
    Require(!Options.SimulatedDevice || Options.Mode == TMode::Simulate,
            "--simulate-at only with --simulate");
    const bool TakesFiles = Options.Mode == TMode::Send || Options.Mode == TMode::Simulate;
    Require(TakesFiles ? !Options.Files.empty() && Options.Files.size() <= zorvek::TGameDoctor::MaxFiles
                       : Options.Files.empty(),
            "a send has 1 to 255 files, a listing or a check none");
    // Holds only if the parser hands file names on unchanged. Words keeps its own order even if
    // the parser rearranges the pointers in Args.
    for (const std::string& File : Options.Files)
        Require(std::ranges::find(Words, File) != Words.end(), "every file is one of the words given");
}

}  // namespace

// Every way a file is opened by name, whoever asks: refused while the parser runs.
namespace {

int OpenUnlessParsing(int Folder, const char* Path, int Flags, va_list Arguments)
{
    Require(!Parsing, "the option parser opened a file");
    const mode_t Mode = (Flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(Arguments, mode_t) : 0;
    // The raw system call goes past the openat defined below, which would otherwise call back into
    // this function without end.
    return static_cast<int>(syscall(SYS_openat, Folder, Path, Flags, Mode));
}

}  // namespace

extern "C" int openat(int Folder, const char* Path, int Flags, ...)
{
    va_list Arguments;
    va_start(Arguments, Flags);
    const int Descriptor = OpenUnlessParsing(Folder, Path, Flags, Arguments);
    va_end(Arguments);
    return Descriptor;
}

// An alias is a second name for the same function, so both entry points share the one check.
extern "C" int openat64(int Folder, const char* Path, int Flags, ...) __attribute__((alias("openat")));

extern "C" int open(const char* Path, int Flags, ...)
{
    va_list Arguments;
    va_start(Arguments, Flags);
    // AT_FDCWD makes openat resolve a relative path against the working directory, as open does.
    const int Descriptor = OpenUnlessParsing(AT_FDCWD, Path, Flags, Arguments);
    va_end(Arguments);
    return Descriptor;
}

extern "C" int open64(const char* Path, int Flags, ...) __attribute__((alias("open")));

extern "C" FILE* fopen(const char* Path, const char* Mode)
{
    Require(!Parsing, "the option parser opened a file");
    // Looked up on the first call that gets past the check, then kept.
    static auto* Real = Next<FILE*(const char*, const char*)>("fopen");
    return Real(Path, Mode);
}

extern "C" FILE* fopen64(const char* Path, const char* Mode)
{
    Require(!Parsing, "the option parser opened a file");
    static auto* Real = Next<FILE*(const char*, const char*)>("fopen64");
    return Real(Path, Mode);
}

// libFuzzer calls this once, before the first input, so one filter covers every run.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TrapPortGrants();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    std::vector<std::string> Words{"zorvek-send"};
    const std::string Input(reinterpret_cast<const char*>(Data), Size);
    // The bound includes Input.size(), so empty input still gives one empty word and a trailing
    // NUL gives a last empty one. For the four bytes "-l", NUL, "a", Start goes 0, 3, 5 and the
    // words are "-l" and "a". Without a further NUL, find returns npos and min cuts it to the
    // size.
    for (std::size_t Start = 0; Start <= Input.size();) {
        const std::size_t End = std::min(Input.find('\0', Start), Input.size());
        Words.push_back(Input.substr(Start, End - Start));
        Start = End + 1;
    }
    // Pointers are taken only once Words is complete, since a later push_back could move the
    // strings and leave them dangling. The closing null is not counted in argc, just as for main.
    std::vector<char*> Args;
    for (std::string& Word : Words) Args.push_back(Word.data());
    Args.push_back(nullptr);

    Parsing = true;
    try {
        const TOptions Options = ParseOptions(static_cast<int>(Words.size()), Args.data());
        // Cleared on both ways out before anything is checked, so that a failing check is not
        // mistaken for a file opened by the parser.
        Parsing = false;
        CheckOptions(Options, Words);
    } catch (const EUsage& Error) {
        Parsing = false;
        Require(Shows(Error.what()), "a usage message shows no control byte and nothing beyond ASCII");
    }
    return 0;
}
