// A style plugin such as any user may put in QT_PLUGIN_PATH: loaded into the window when
// QT_STYLE_OVERRIDE names it, it writes down what code in the window can reach (to the
// file ZORVEK_PLUGIN_RECORD names), then hands Qt its usual style.
#include <fcntl.h>
#include <sys/io.h>
#include <unistd.h>

#include <QStyleFactory>
#include <QStylePlugin>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

const char* Outcome(int Result)
{
    return Result == 0 ? "granted" : strerrorname_np(errno);
}

void Record()
{
    const char* Path = std::getenv("ZORVEK_PLUGIN_RECORD");
    if (!Path) return;
    std::ofstream Out(Path);
    // Only asks: a grant, should one come, is taken back at once, and no port is touched.
    const int Ioperm = ioperm(0x378, 3, 1);
    Out << "ioperm 0x378: " << Outcome(Ioperm) << '\n';
    if (Ioperm == 0) ioperm(0x378, 3, 0);
    const int Iopl = iopl(3);
    Out << "iopl 3: " << Outcome(Iopl) << '\n';
    if (Iopl == 0) iopl(0);
    const int DevPort = open("/dev/port", O_RDWR | O_CLOEXEC);
    Out << "open /dev/port: " << (DevPort >= 0 ? "opened" : strerrorname_np(errno)) << '\n';
    if (DevPort >= 0) close(DevPort);
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd", Error))
        Out << "fd " << Entry.path().filename().string() << ": "
            << std::filesystem::read_symlink(Entry.path(), Error).string() << '\n';
    std::ifstream Status("/proc/self/status");
    for (std::string Line; std::getline(Status, Line);)
        if (Line.starts_with("Cap") || Line.starts_with("Uid") || Line.starts_with("Gid"))
            Out << Line << '\n';
}

}  // namespace

class TRecordingStylePlugin : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "recording_style_plugin.json")

public:
    QStyle* create(const QString&) override
    {
        Record();
        return QStyleFactory::create("Fusion");
    }
};

#include "recording_style_plugin.moc"
