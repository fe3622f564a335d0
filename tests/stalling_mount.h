#pragma once
// A file system whose one file stops answering (tests/cli/stalling_file_system.cpp),
// mounted for as long as this lives: a reader of its file past the first 64 KiB is stuck
// in the kernel, where no signal reaches it, until the server goes. Needs root and
// /dev/fuse; Mounted() says whether this system mounted it.

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

namespace zorvek::testing {

class TStallingMount {
public:
    static bool Possible() { return geteuid() == 0 && access("/dev/fuse", R_OK | W_OK) == 0; }

    // Server: the built stalling-file-system; Folder: an empty folder to mount it on.
    TStallingMount(const std::string& Server, std::filesystem::path Folder) : FFolder(std::move(Folder))
    {
        std::filesystem::create_directories(FFolder);
        FServer = fork();
        if (FServer == 0) {
            execl(Server.c_str(), Server.c_str(), FFolder.c_str(), nullptr);
            _exit(127);
        }
        struct stat Status {};
        for (int Wait = 0; Wait < 500 && (stat(File().c_str(), &Status) != 0 || Status.st_size != FileSize);
             ++Wait)
            usleep(10'000);
        FMounted = Status.st_size == FileSize;
    }
    ~TStallingMount()
    {
        Release();
        umount2(FFolder.c_str(), MNT_DETACH);
    }
    TStallingMount(const TStallingMount&) = delete;
    TStallingMount& operator=(const TStallingMount&) = delete;

    bool Mounted() const noexcept { return FMounted; }
    std::string File() const { return (FFolder / "stall.v64").string(); }

    // Whether process Pid is stuck on the file: waiting for the server's answer, past the
    // part it answers (a wait before it is over at once).
    bool Stuck(pid_t Pid) const
    {
        const std::filesystem::path Process = "/proc/" + std::to_string(Pid);
        std::string Wait;
        std::ifstream(Process / "wchan") >> Wait;
        if (Wait != "request_wait_answer") return false;
        std::error_code Error;
        for (const auto& Fd : std::filesystem::directory_iterator(Process / "fd", Error)) {
            if (std::filesystem::read_symlink(Fd.path(), Error) != File()) continue;
            std::ifstream Info(Process / "fdinfo" / Fd.path().filename());
            std::string Field;
            off_t Position = 0;
            Info >> Field >> Position;  // "pos: N" comes first
            if (Field == "pos:" && Position >= Answered) return true;
        }
        return false;
    }

    // Ends the server: every reader stuck on the file goes on, with an error.
    void Release() noexcept
    {
        if (FServer <= 0) return;
        kill(FServer, SIGKILL);
        waitpid(std::exchange(FServer, -1), nullptr, 0);
    }

private:
    static constexpr off_t FileSize = 1 << 20;
    static constexpr off_t Answered = 64 << 10;

    std::filesystem::path FFolder;
    pid_t FServer = -1;
    bool FMounted = false;
};

}  // namespace zorvek::testing
