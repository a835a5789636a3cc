/*
 * Binds a test's file or folder over another path in a mount namespace the process makes for
 * itself, and detaches it on destruction. ownNamespace runs once and its answer is kept; each
 * BindMount asks it first and records in why what stopped it.
 */
#include "BindMount.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

bool BindMount::ownNamespace()
{
    // Made on the first call only: a failure then is the answer for the whole run.
    static const bool made = [] {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0)
            return false;
        // Nothing mounted here may reach the machine's own namespace.
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return made;
}

BindMount::BindMount(const QString& from, const QString& onto)
{
    if (!ownNamespace()) {
        why = QStringLiteral("no mount namespace of this test's own (it takes root)");
        return;
    }
    const QByteArray target = QFile::encodeName(onto);
    if (::mount(QFile::encodeName(from).constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0) {
        why = QStringLiteral("%1 could not be mounted: %2").arg(onto, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // Left empty on failure, so the destructor unmounts only what was mounted.
    mountPoint = target;
}

BindMount::~BindMount()
{
    if (!mountPoint.isEmpty())
        ::umount2(mountPoint.constData(), MNT_DETACH);
}
