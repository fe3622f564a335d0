#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <ostream>

#include "channel/exit_status.h"
#include "port/port_session.h"
#include "sleep_inhibitor.h"
#include "transfer/exception.h"

namespace zorvek::cli {

// Nothing at the base: every read gave 0xFF and nothing written read back.
class ENoPort : public Exception {
public:
    using Exception::Exception;
};

// The device did not answer a step of the sync; the message names the step.
class ENoAnswer : public Exception {
public:
    using Exception::Exception;
};

// What the check reaches the system through, so tests can stand in for it.
struct TCheckSystem {
    TSessionSystem Session;
    std::filesystem::path SysRoot = "/sys";
    std::filesystem::path DevRoot = "/dev";
    // Takes a sleep inhibitor as a send does and lets it go: why none could be taken,
    // or nothing where one was.
    std::function<std::string()> InhibitSleep = [] { return TSleepInhibitor().Failure(); };
};

// zorvek-send --check: in a port session as a send opens it, it looks at port access,
// whether a sleep inhibitor can be taken, what the kernel knows, the port at Base, its
// ECR and the device's answer to a sync (the probes of port_probe.h), one line each on
// Out, and stops at the first step that rules the rest out, saying what to do. It writes
// to the port only data 0x55, 0xAA and 00 with control 04, then a sync as a send makes
// it, and leaves control at 04. Returns its exit status (ExitSuccess once the device
// answered).
TExitStatus CheckPort(std::uint16_t Base, TAccessPath Path, const TCheckSystem& System, std::ostream& Out);

}  // namespace zorvek::cli
