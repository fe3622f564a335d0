// A FUSE file system whose one file stops answering: /stall.v64, 1 MiB, gives its first
// 64 KiB and then never answers a read, and takes no interrupt, as a network or FUSE
// server that hangs. A reader is then stuck in the kernel where a handled signal does
// not reach it. Usage: stalling-file-system MOUNTPOINT (stays in the foreground).
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* FileName = "/stall.v64";
constexpr off_t FileSize = 1 << 20;
constexpr off_t Answered = 64 << 10;

int GetAttributes(const char* Path, struct stat* Status, fuse_file_info*)
{
    std::memset(Status, 0, sizeof *Status);
    if (std::strcmp(Path, "/") == 0) {
        Status->st_mode = S_IFDIR | 0755;
        Status->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(Path, FileName) != 0) return -ENOENT;
    Status->st_mode = S_IFREG | 0644;
    Status->st_nlink = 1;
    Status->st_size = FileSize;
    return 0;
}

// Every read reaches this server, none is answered from the page cache.
int Open(const char* Path, fuse_file_info* File)
{
    if (std::strcmp(Path, FileName) != 0) return -ENOENT;
    File->direct_io = 1;
    return 0;
}

int Read(const char*, char* Buffer, size_t Size, off_t Offset, fuse_file_info*)
{
    while (Offset >= Answered) pause();  // for good: the test ends the server with SIGKILL
    std::memset(Buffer, 0x5A, Size);
    return static_cast<int>(Size);
}

}  // namespace

int main(int ArgCount, char* Args[])
{
    if (ArgCount != 2) return 2;
    fuse_operations Operations{};
    Operations.getattr = GetAttributes;
    Operations.open = Open;
    Operations.read = Read;
    // Foreground, and a thread per request, so that a hung read holds no other request.
    char* FuseArgs[] = {Args[0],
                        const_cast<char*>("-f"),
                        const_cast<char*>("-o"),
                        const_cast<char*>("default_permissions"),
                        Args[1],
                        nullptr};
    return fuse_main(5, FuseArgs, &Operations, nullptr);
}
