// What the window itself costs while it waits for a transfer: its CPU time (all its
// threads, not zorvek-send's) beside the wall time of a 64 MiB send to the simulator,
// pressed as a user presses Send, with the window painting its gauge as the send goes.
// It sleeps in its event loop until zorvek-send has news, so the share stays small.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ui/application.h"
#include "ui/main_window.h"

namespace {

std::chrono::duration<double> ProcessCpu()
{
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    const auto Seconds = [](const timeval& Time) { return double(Time.tv_sec) + double(Time.tv_usec) / 1e6; };
    return std::chrono::duration<double>(Seconds(Usage.ru_utime) + Seconds(Usage.ru_stime));
}

// A sparse file of 64 MiB: read back as zeros, it takes no disk space.
class TLargeFile {
public:
    TLargeFile()
    {
        std::string Template =
            (std::filesystem::temp_directory_path() / "zorvek-window-bench-XXXXXX").string();
        const int Fd = mkstemp(Template.data());
        if (Fd < 0 || ftruncate(Fd, 64 << 20) != 0) std::abort();
        close(Fd);
        Path = Template;
    }
    ~TLargeFile() { std::filesystem::remove(Path); }
    std::string Path;
};

void WindowDuringSend64MiB(benchmark::State& State)
{
    // No display is needed: Qt's offscreen platform paints into memory, as to a screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int Argc = 1;
    static char Name[] = "zorvek_window_bench";
    static char* Argv[] = {Name, nullptr};
    static zorvek::TApplication Application(Argc, Argv);
    bool Failed = false;
    Application.SetErrorBoxHook([&](const QString&, const QString&) { Failed = true; });
    const TLargeFile File;
    zorvek::TForm1 Window(zorvek::THelperGameDoctor::THelper{ZORVEK_SEND, true});
    Window.TakeFile(QString::fromStdString(File.Path));
    Window.show();
    auto& Send = *Window.findChild<QPushButton*>("btnsend");
    double Cpu = 0, Wall = 0;
    for (auto _ : State) {
        const auto CpuBefore = ProcessCpu();
        const auto Start = std::chrono::steady_clock::now();
        Send.click();
        const std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
        Cpu += (ProcessCpu() - CpuBefore).count();
        Wall += Took.count();
        State.SetIterationTime(Took.count());
    }
    if (Failed) State.SkipWithError("the send failed");
    State.counters["window_cpu_percent"] = 100 * Cpu / Wall;
    State.counters["window_cpu_ms"] = 1000 * Cpu / double(State.iterations());
}
BENCHMARK(WindowDuringSend64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
