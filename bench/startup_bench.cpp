// Time from the start of zorvek-sender to the first paint of its window, beside a bare
// frameless Qt window of the same size started the same way, in one run. Needs an X
// server: cmake --build build --target bench_startup runs it in Xvfb.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

// Watches the X server for top-level windows being made and reports the first drawing
// into one of them (the DAMAGE extension), which is a program's first paint.
class TFirstPaintWatch {
public:
    TFirstPaintWatch() : FConnection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(FConnection)) throw std::runtime_error("no X server to connect to");
        const xcb_query_extension_reply_t* Damage = xcb_get_extension_data(FConnection, &xcb_damage_id);
        if (!Damage || !Damage->present) throw std::runtime_error("the X server has no DAMAGE extension");
        FDamageNotify = Damage->first_event + XCB_DAMAGE_NOTIFY;
        std::free(xcb_damage_query_version_reply(FConnection, xcb_damage_query_version(FConnection, 1, 1),
                                                 nullptr));
        const xcb_window_t Root = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
        const std::uint32_t Events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(FConnection, Root, XCB_CW_EVENT_MASK, &Events);
        xcb_flush(FConnection);
    }
    ~TFirstPaintWatch() { xcb_disconnect(FConnection); }
    TFirstPaintWatch(const TFirstPaintWatch&) = delete;
    TFirstPaintWatch& operator=(const TFirstPaintWatch&) = delete;

    // Seconds from starting the program to its first paint; the program is then ended.
    double StartToFirstPaint(std::vector<const char*> Argv)
    {
        Argv.push_back(nullptr);
        const TClock::time_point Start = TClock::now();
        pid_t Program;
        if (posix_spawn(&Program, Argv[0], nullptr, nullptr, const_cast<char**>(Argv.data()), environ) != 0)
            throw std::runtime_error(std::string("cannot start ") + Argv[0]);
        WaitForFirstPaint();
        const TClock::time_point Painted = TClock::now();
        kill(Program, SIGTERM);
        waitpid(Program, nullptr, 0);
        return std::chrono::duration<double>(Painted - Start).count();
    }

private:
    using TEvent = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

    // Only windows made after the start count: events of the last program may still
    // be queued.
    void WaitForFirstPaint()
    {
        std::set<xcb_window_t> Made;
        for (;;) {
            TEvent Event(xcb_wait_for_event(FConnection), &std::free);
            if (!Event) throw std::runtime_error("lost the X server");
            const std::uint8_t Type = Event->response_type & 0x7F;
            if (Type == XCB_CREATE_NOTIFY) {
                const xcb_window_t Window = reinterpret_cast<xcb_create_notify_event_t*>(Event.get())->window;
                Made.insert(Window);
                xcb_damage_create(FConnection, xcb_generate_id(FConnection), Window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(FConnection);
            } else if (Type == FDamageNotify &&
                       Made.count(reinterpret_cast<xcb_damage_notify_event_t*>(Event.get())->drawable)) {
                return;
            }
        }
    }

    xcb_connection_t* FConnection;
    std::uint8_t FDamageNotify = 0;
};

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

// Each iteration starts the bare window and then the sender, so both see the same
// load; the times reported are medians, and ratio is the sender's over the bare one's.
void StartToFirstPaint(benchmark::State& State)
{
    TFirstPaintWatch Watch;
    const std::vector<const char*> Sender{ZORVEK_SENDER, "--simulate"};
    const std::vector<const char*> Bare{BARE_WINDOW};
    Watch.StartToFirstPaint(Sender);  // warm the caches for both
    Watch.StartToFirstPaint(Bare);
    std::vector<double> SenderTimes, BareTimes;
    for (auto _ : State) {
        BareTimes.push_back(Watch.StartToFirstPaint(Bare));
        SenderTimes.push_back(Watch.StartToFirstPaint(Sender));
        State.SetIterationTime(SenderTimes.back());
    }
    const double SenderMedian = Median(SenderTimes), BareMedian = Median(BareTimes);
    State.counters["sender_ms"] = SenderMedian * 1e3;
    State.counters["bare_ms"] = BareMedian * 1e3;
    State.counters["ratio"] = SenderMedian / BareMedian;
}
BENCHMARK(StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
