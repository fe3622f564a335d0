# Reads QEMU's parallel-port trace and prints the accesses after the guest's marker (a
# read of the status register) as "COUNT read|write addr OFFSET val VALUE", with runs
# of identical accesses folded into one line.
{
    access = $2 " " $4 " " $5 " " $6 " " $7
}
!started {
    started = ($2 == "read" && $5 == "0x01")
    next
}
access == last {
    count++
    next
}
{
    if (count) print count, last
    last = access
    count = 1
}
END {
    if (count) print count, last
}
