/*
 * Mounts a tmpfs of the requested size on a fresh temporary folder while the object lives, keeping
 * the reason when that fails. It can also fill the mount with its own files until an exact number
 * of bytes stays free.
 */
#include "SmallDisk.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>

SmallDisk::SmallDisk(qint64 bytes)
{
    if (!dir.isValid()) {
        why = QStringLiteral("no folder to mount on: ") + dir.errorString();
        return;
    }
    // For 65536 bytes this gives "size=65536,mode=0755".
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
        != 0) {
        why = QStringLiteral("mounting a tmpfs was refused: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    mounted = true;
}

SmallDisk::~SmallDisk()
{
    // Detached: a tool the test left behind must not keep the folder from going.
    if (mounted)
        ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
}

qint64 SmallDisk::freeBytes() const
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(dir.path()).constData(), &st) != 0)
        return -1;
    // Blocks available to an unprivileged writer times the fragment size.
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

bool SmallDisk::fillLeaving(qint64 bytes)
{
    // With 40960 free and 8192 asked for, 32768 bytes are written as eight 4096-byte blocks.
    const qint64 take = freeBytes() - bytes;
    if (!mounted || take < 0)
        return false;
    QFile filler(dir.path() + QStringLiteral("/filler-") + QString::number(++fillers));
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(4096, '\0');
    for (qint64 left = take; left > 0; left -= block.size()) {
        if (filler.write(block.constData(), qMin<qint64>(left, block.size())) < 0)
            return false;
    }
    filler.close();
    // Succeeds only when the free space is exactly as asked afterwards.
    return filler.error() == QFileDevice::NoError && freeBytes() == bytes;
}
