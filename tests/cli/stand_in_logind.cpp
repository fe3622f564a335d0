// A stand-in for systemd-logind's inhibitor, on the bus DBUS_SYSTEM_BUS_ADDRESS names:
// it owns org.freedesktop.login1 and answers Manager.Inhibit(what, who, why, mode) with
// one end of a pipe, as logind answers with the lock's descriptor. On stdout, one line
// each: "ready" once the name is its own, "inhibit WHAT|WHO|WHY|MODE" for each call,
// "released" when the caller has closed every copy of a descriptor it was handed.
// With the argument "refuse" it refuses each call, as polkit may.
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool Refuse = false;
std::vector<int> Held;  // the read ends of the pipes handed out

void Say(const std::string& Line)
{
    std::printf("%s\n", Line.c_str());
    std::fflush(stdout);
}

int Inhibit(sd_bus_message* Call, void*, sd_bus_error* Error)
{
    const char *What, *Who, *Why, *Mode;
    if (const int Result = sd_bus_message_read(Call, "ssss", &What, &Who, &Why, &Mode); Result < 0)
        return Result;
    Say(std::string("inhibit ") + What + "|" + Who + "|" + Why + "|" + Mode);
    if (Refuse)
        return sd_bus_error_set(Error, SD_BUS_ERROR_ACCESS_DENIED,
                                "Refused by the stand-in for systemd-logind");
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0) return -errno;
    const int Result = sd_bus_reply_method_return(Call, "h", Pipe[1]);
    close(Pipe[1]);
    Held.push_back(Pipe[0]);
    return Result;
}

const sd_bus_vtable Manager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

[[noreturn]] void Fail(const char* What, int Result)
{
    std::fprintf(stderr, "stand-in logind: %s: %s\n", What, std::strerror(-Result));
    _exit(1);
}

}  // namespace

int main(int ArgCount, char* Args[])
{
    Refuse = ArgCount > 1 && std::strcmp(Args[1], "refuse") == 0;
    sd_bus* Bus = nullptr;
    if (const int Result = sd_bus_open_system(&Bus); Result < 0) Fail("cannot reach the bus", Result);
    if (const int Result = sd_bus_add_object_vtable(Bus, nullptr, "/org/freedesktop/login1",
                                                    "org.freedesktop.login1.Manager", Manager, nullptr);
        Result < 0)
        Fail("cannot serve the manager", Result);
    if (const int Result = sd_bus_request_name(Bus, "org.freedesktop.login1", 0); Result < 0)
        Fail("cannot own the name", Result);
    Say("ready");
    for (;;) {
        int Result;
        while ((Result = sd_bus_process(Bus, nullptr)) > 0) {
        }
        if (Result < 0) Fail("the bus failed", Result);
        std::vector<pollfd> Watched{{sd_bus_get_fd(Bus), static_cast<short>(sd_bus_get_events(Bus)), 0}};
        for (const int Fd : Held) Watched.push_back({Fd, POLLIN, 0});
        if (poll(Watched.data(), Watched.size(), -1) < 0) Fail("poll", -errno);
        for (std::size_t Index = 1; Index < Watched.size(); ++Index)
            if (Watched[Index].revents & (POLLHUP | POLLIN)) {
                Say("released");
                close(Watched[Index].fd);
                std::erase(Held, Watched[Index].fd);
            }
    }
}
