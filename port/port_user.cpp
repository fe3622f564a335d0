#include "port_user.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace zorvek {

bool InInitialUserNamespace(const std::string& UidMap)
{
    std::istringstream Lines(UidMap);
    unsigned long Inside = 1, Outside = 1, Count = 0;
    std::string Rest;
    return Lines >> Inside >> Outside >> Count && Inside == 0 && Outside == 0 && Count == 4294967295UL &&
           !(Lines >> Rest);
}

TPortUser CurrentPortUser(const std::filesystem::path& ProcRoot)
{
    std::ifstream File(ProcRoot / "self/uid_map");
    std::ostringstream UidMap;
    UidMap << File.rdbuf();
    TPortUser User;
    User.InInitialNamespace = InInitialUserNamespace(UidMap.str());
    if (!User.InInitialNamespace) return User;
    User.Root = getuid() == 0;
    const group* Lp = getgrnam("lp");
    if (!Lp) return User;
    const int Count = getgroups(0, nullptr);
    std::vector<gid_t> Groups(static_cast<std::size_t>(std::max(Count, 0)));
    if (Count > 0 && getgroups(Count, Groups.data()) != Count) Groups.clear();
    Groups.push_back(getgid());
    for (const gid_t Group : Groups) User.InGroupLp = User.InGroupLp || Group == Lp->gr_gid;
    return User;
}

}  // namespace zorvek
