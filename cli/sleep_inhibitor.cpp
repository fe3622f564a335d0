#include "sleep_inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace zorvek::cli {
namespace {

struct TBusDone {
    void operator()(sd_bus* Bus) const { sd_bus_flush_close_unref(Bus); }
};
struct TMessageDone {
    void operator()(sd_bus_message* Message) const { sd_bus_message_unref(Message); }
};
using TBus = std::unique_ptr<sd_bus, TBusDone>;
using TMessage = std::unique_ptr<sd_bus_message, TMessageDone>;

class TBusError {
public:
    ~TBusError() { sd_bus_error_free(&FError); }
    sd_bus_error* operator&() noexcept { return &FError; }
    // The bus's own words where it gave any, else the errno's.
    std::string Describe(int Result) const
    {
        return sd_bus_error_is_set(&FError) && FError.message ? FError.message : std::strerror(-Result);
    }

private:
    // All zero, as SD_BUS_ERROR_NULL is, whose compound literal C++ does not have.
    sd_bus_error FError{};
};

}  // namespace

TSleepInhibitor::TSleepInhibitor()
{
    sd_bus* Opened = nullptr;
    int Result = sd_bus_open_system(&Opened);
    const TBus Bus(Opened);
    if (Result < 0) {
        FFailure = std::string("cannot reach the system bus: ") + std::strerror(-Result);
        return;
    }
    sd_bus_message* Made = nullptr;
    Result =
        sd_bus_message_new_method_call(Bus.get(), &Made, "org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "Inhibit");
    const TMessage Call(Made);
    if (Result >= 0) Result = sd_bus_message_append(Call.get(), "ssss", What, Who, Why, Mode);
    TBusError Error;
    sd_bus_message* Answered = nullptr;
    if (Result >= 0)
        Result = sd_bus_call(Bus.get(), Call.get(),
                             std::chrono::duration_cast<std::chrono::microseconds>(AnswerTimeout).count(),
                             &Error, &Answered);
    const TMessage Reply(Answered);
    int Lock = -1;
    if (Result >= 0) Result = sd_bus_message_read(Reply.get(), "h", &Lock);
    if (Result < 0) {
        FFailure = Error.Describe(Result);
        return;
    }
    // The message owns the descriptor it carries: keep a copy of our own.
    FFd = fcntl(Lock, F_DUPFD_CLOEXEC, 3);
    if (FFd < 0) FFailure = std::string("cannot keep the lock: ") + std::strerror(errno);
}

TSleepInhibitor::~TSleepInhibitor()
{
    if (FFd >= 0) close(FFd);
}

}  // namespace zorvek::cli
