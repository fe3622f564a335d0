# Reads QEMU's parallel-port trace and prints the accesses after the guest's first
# marker (a read of offset 7) as "COUNT read|write addr OFFSET val VALUE", with runs of
# identical accesses folded into one line, and each marker as a line "marker".
function flush() {
    if (count) print count, last
    count = 0
    last = ""
}
{
    access = $2 " " $4 " " $5 " " $6 " " $7
}
$2 == "read" && $5 == "0x07" {
    if (started) flush()
    started = 1
    print "marker"
    next
}
!started { next }
access == last {
    count++
    next
}
{
    flush()
    last = access
    count = 1
}
END { flush() }
