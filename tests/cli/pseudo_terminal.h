#pragma once
// A pseudo-terminal for the tests: the program or function under test gets its slave
// side, the test sets its size and reads what was written to it.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <string>

namespace zorvek::testing {

class TPseudoTerminal {
public:
    explicit TPseudoTerminal(unsigned short Columns = 80)
    {
        FMaster = posix_openpt(O_RDWR | O_NOCTTY);
        if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0) return;
        FSlave = open(ptsname(FMaster), O_RDWR | O_NOCTTY);
        Resize(Columns);
    }
    ~TPseudoTerminal()
    {
        close(FSlave);
        close(FMaster);
    }
    TPseudoTerminal(const TPseudoTerminal&) = delete;
    TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

    int Slave() const { return FSlave; }
    void Resize(unsigned short Columns) const
    {
        const winsize Size{24, Columns, 0, 0};
        ioctl(FMaster, TIOCSWINSZ, &Size);
    }
    // Closes the test's copy of the slave side once a child holds it, so that reading
    // ends when the child does.
    void Detach()
    {
        close(FSlave);
        FSlave = -1;
    }
    // Reads what was written until Until appears in it (then true), or until the
    // writer is gone (true only if Until is empty). Gives up after 30 s of silence.
    bool ReadUntil(const std::string& Until = "")
    {
        std::array<char, 4096> Buffer{};
        pollfd Ready{FMaster, POLLIN, 0};
        while (Until.empty() || FRead.find(Until) == std::string::npos) {
            if (poll(&Ready, 1, 30000) <= 0) return false;
            const ssize_t Count = read(FMaster, Buffer.data(), Buffer.size());
            if (Count <= 0) return Until.empty();
            FRead.append(Buffer.data(), static_cast<std::size_t>(Count));
        }
        return true;
    }
    const std::string& Read() const { return FRead; }

private:
    int FMaster = -1;
    int FSlave = -1;
    std::string FRead;
};

}  // namespace zorvek::testing
