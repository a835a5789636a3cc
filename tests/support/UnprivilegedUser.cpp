#include "UnprivilegedUser.h"

#include <pwd.h>
#include <unistd.h>

UnprivilegedUser::UnprivilegedUser()
{
    const passwd* entry = ::getpwnam("nobody");
    if (!entry) {
        why = QStringLiteral("there is no user nobody");
        return;
    }
    user = entry->pw_uid;
    group = entry->pw_gid;
    if (::geteuid() != 0)
        why = QStringLiteral("only root can act as nobody");
}

UnprivilegedUser::~UnprivilegedUser()
{
    leave();
}

bool UnprivilegedUser::enter()
{
    if (!why.isEmpty() || entered)
        return entered;
    // The group first: once the user is nobody, the group can no longer be changed.
    if (::setegid(group) != 0)
        return false;
    if (::seteuid(user) != 0) {
        ::setegid(0);
        return false;
    }
    entered = true;
    return true;
}

void UnprivilegedUser::leave()
{
    if (!entered)
        return;
    entered = false;
    // The real user is root: it takes root's rights back.
    if (::seteuid(0) != 0 || ::setegid(0) != 0)
        qFatal("could not take back root's rights after acting as nobody");
}
