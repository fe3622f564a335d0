#pragma once

#include <string>

namespace zorvek {

// Gives up, for good, the privileges the process was started with, so that what it does
// next (opening the user's files) runs with the rights of the user who started it:
// - a set-user-ID or set-group-ID start switches to the real group, then the real user;
// - the capability bounding set is emptied (where the process may: that takes
//   CAP_SETPCAP, which a process given only CAP_SYS_RAWIO does not have);
// - the ambient, inheritable, permitted and effective capability sets are emptied, but
//   for one case: run by root itself (real user 0), CAP_DAC_READ_SEARCH stays effective
//   and permitted, so that root can send every file it could read;
// - no-new-privileges is set, so no later exec can grant anything back.
// Descriptors opened before (such as /dev/port) keep working. Each step is checked
// afterwards; any failure throws zorvek::Exception, and the caller must not go on.
void DropPrivileges();

// Makes the process non-dumpable until it exits: its user may then not
// attach to it (ptrace), read its descriptors, memory or environment under /proc, or
// get a core of it. A program started with file capabilities stays dumpable, and once
// it drops them its user could take over the port access it still holds. Call it
// before any port access is opened; DropPrivileges keeps the process so. Throws
// Exception.
void ForbidInspection();

// For a program that must never hold a privilege, as it runs code its user chooses
// (the window, with Qt's plugins): throws Exception when it was started set-user-ID,
// set-group-ID or, by a user other than root, with capabilities.
void RefusePrivileges(const std::string& Program);

}  // namespace zorvek
