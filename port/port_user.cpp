#include "port_user.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <vector>

namespace zorvek {

// The kernel writes the map of every id to itself as the three figures below, blank
// padded; a sign or another spelling of the same numbers is not its text.
bool InInitialUserNamespace(const std::string& UidMap)
{
    std::istringstream Lines(UidMap);
    std::vector<std::string> Words;
    for (std::string Word; Lines >> Word;) Words.push_back(Word);
    return Words == std::vector<std::string>{"0", "0", "4294967295"};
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
