#pragma once

namespace zorvek {

// The kernel's holds on a file being sent, which keep other programs from changing it
// meanwhile. Each call answers 0 or the errno of its failure. The members are the
// kernel's own calls; a test overrides them to stand for a file system or a kernel that
// answers otherwise.
class TFileHolds {
public:
    virtual ~TFileHolds() = default;
    // flock(LOCK_EX | LOCK_NB) on a descriptor opened read-only.
    virtual int LockExclusive(int Fd) const;
    // A read lease (F_SETLEASE, F_RDLCK): refused with EAGAIN while the file is open for
    // writing or mapped shared and writable anywhere; broken when it is opened so later.
    // The break sends no signal, so it shows only through HoldsReadLease.
    virtual int TakeReadLease(int Fd) const;
    // Whether the lease is still whole: false once another program broke it.
    virtual bool HoldsReadLease(int Fd) const;

    static const TFileHolds& Kernel();
};

}  // namespace zorvek
