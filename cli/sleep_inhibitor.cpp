#include "sleep_inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace zorvek::cli {
namespace {

using TClock = std::chrono::steady_clock;

// Where sd_bus_open_system looks when its environment names no bus.
constexpr const char* SystemBusAddress = "unix:path=/run/dbus/system_bus_socket";

// Closed without the flush, which would wait for a silent bus to authenticate us.
struct TBusDone {
    void operator()(sd_bus* Bus) const { sd_bus_close_unref(Bus); }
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
    bool Is(const char* Name) const { return sd_bus_error_has_name(&FError, Name); }
    // The bus's own words where it gave any, else the errno's.
    std::string Describe(int Result) const
    {
        return sd_bus_error_is_set(&FError) && FError.message ? FError.message : std::strerror(-Result);
    }

private:
    // All zero, as SD_BUS_ERROR_NULL is, whose compound literal C++ does not have.
    sd_bus_error FError{};
};

// logind's answer to Inhibit, or the error that came in its place.
struct TAnswer {
    bool Came = false;
    int Result = 0;  // negative: an errno's negative
    TBusError Error;
    int Lock = -1;
};

int TakeAnswer(sd_bus_message* Reply, void* Data, sd_bus_error*)
{
    auto& Answer = *static_cast<TAnswer*>(Data);
    Answer.Came = true;
    if (sd_bus_message_is_method_error(Reply, nullptr)) {
        Answer.Result = sd_bus_error_copy(&Answer.Error, sd_bus_message_get_error(Reply));
        return 0;
    }
    int Lock = -1;
    Answer.Result = sd_bus_message_read(Reply, "h", &Lock);
    // The message owns the descriptor it carries: keep a copy of our own.
    if (Answer.Result >= 0 && (Answer.Lock = fcntl(Lock, F_DUPFD_CLOEXEC, 3)) < 0) Answer.Result = -errno;
    return 0;
}

// The system bus as sd_bus_open_system opens it, but started without waiting for the
// connection and authentication, which the caller's loop drives against its deadline.
int StartSystemBus(TBus& Bus)
{
    sd_bus* Made = nullptr;
    int Result = sd_bus_new(&Made);
    Bus.reset(Made);
    const char* Address = secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (Result >= 0) Result = sd_bus_set_address(Bus.get(), Address ? Address : SystemBusAddress);
    if (Result >= 0) Result = sd_bus_set_bus_client(Bus.get(), 1);
    if (Result >= 0) Result = sd_bus_start(Bus.get());
    return Result;
}

std::string Seconds(std::chrono::milliseconds Time)
{
    char Text[24];
    std::snprintf(Text, sizeof Text, "%g s", static_cast<double>(Time.count()) / 1000.0);
    return Text;
}

}  // namespace

TSleepInhibitor::TSleepInhibitor()
{
    Ask();
}

TSleepInhibitor::~TSleepInhibitor()
{
    if (FFd >= 0) close(FFd);
}

void TSleepInhibitor::FailWith(std::string Failure, bool Unavailable)
{
    FFailure = std::move(Failure);
    FUnavailable = Unavailable;
}

// The call is queued behind sd-bus's Hello before the connection is up; the loop then
// moves the whole exchange on until the answer comes or the deadline passes.
void TSleepInhibitor::Ask()
{
    const auto Deadline = TClock::now() + ExchangeTimeout;
    TAnswer Answer;  // outlives the bus, which could still hold the call's callback
    TBus Bus;
    int Result = StartSystemBus(Bus);
    if (Result < 0)
        return FailWith(std::string("cannot reach the system bus: ") + std::strerror(-Result),
                        Result == -ENOENT || Result == -ECONNREFUSED);
    sd_bus_message* Made = nullptr;
    Result =
        sd_bus_message_new_method_call(Bus.get(), &Made, "org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "Inhibit");
    const TMessage Call(Made);
    if (Result >= 0) Result = sd_bus_message_append(Call.get(), "ssss", What, Who, Why, Mode);
    if (Result >= 0)
        Result =
            sd_bus_call_async(Bus.get(), nullptr, Call.get(), TakeAnswer, &Answer,
                              std::chrono::duration_cast<std::chrono::microseconds>(ExchangeTimeout).count());
    while (Result >= 0 && !Answer.Came) {
        const auto Left = std::chrono::ceil<std::chrono::microseconds>(Deadline - TClock::now());
        if (Left.count() <= 0)
            return FailWith("no answer from the system bus within " + Seconds(ExchangeTimeout));
        Result = sd_bus_process(Bus.get(), nullptr);
        if (Result == 0) Result = sd_bus_wait(Bus.get(), static_cast<std::uint64_t>(Left.count()));
        if (Result == -EINTR) Result = 0;
    }
    if (Result < 0) return FailWith("cannot talk to the system bus: " + std::string(std::strerror(-Result)));
    if (Answer.Result < 0)
        return FailWith(
            Answer.Error.Describe(Answer.Result),
            Answer.Error.Is(SD_BUS_ERROR_SERVICE_UNKNOWN) || Answer.Error.Is(SD_BUS_ERROR_NAME_HAS_NO_OWNER));
    FFd = Answer.Lock;
}

}  // namespace zorvek::cli
