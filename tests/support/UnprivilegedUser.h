#pragma once

#include <QString>

#include <sys/types.h>

// The unprivileged user "nobody", for a test that must see what a user
// without root's rights meets (a folder they may not write). While enter()
// holds, this process and every tool it starts act with nobody's file
// rights: the effective user and group change, the real ones stay root and
// take them back on leave() or when the object goes. Only root can enter.
class UnprivilegedUser
{
public:
    UnprivilegedUser();
    ~UnprivilegedUser();
    UnprivilegedUser(const UnprivilegedUser&) = delete;
    UnprivilegedUser& operator=(const UnprivilegedUser&) = delete;

    // Empty when the user can be entered; else why not.
    QString unavailable() const { return why; }
    uid_t uid() const { return user; }
    gid_t gid() const { return group; }

    bool enter();
    void leave();

private:
    QString why;
    uid_t user = 0;
    gid_t group = 0;
    bool entered = false;
};
