#include "port_user.h"

#include <grp.h>
#include <unistd.h>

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
    User.Root = getuid() == 0 && InInitialUserNamespace(UidMap.str());
    const group* Lp = getgrnam("lp");
    if (!Lp) return User;
    std::vector<gid_t> Groups(static_cast<std::size_t>(getgroups(0, nullptr)) + 1);
    Groups.resize(static_cast<std::size_t>(getgroups(static_cast<int>(Groups.size()), Groups.data())));
    Groups.push_back(getgid());
    for (const gid_t Group : Groups) User.InGroupLp = User.InGroupLp || Group == Lp->gr_gid;
    return User;
}

}  // namespace zorvek
