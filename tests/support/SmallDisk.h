#pragma once

#include <QString>
#include <QTemporaryDir>

// A file system of the test's own, as small as it asks: a tmpfs mounted on
// a fresh folder while the object lives. A disk that is full, or nearly, to
// the byte, with no other file system touched. Mounting needs root (or the
// right to mount); where it is refused, failure() says why.
class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isMounted() const { return mounted; }
    QString failure() const { return why; }
    QString path() const { return dir.path(); }

    // What a file written now may still take.
    qint64 freeBytes() const;
    // Takes room with a file of its own until exactly bytes are left free (a
    // multiple of the page size, 4096); false when that cannot be done.
    bool fillLeaving(qint64 bytes);

private:
    QTemporaryDir dir;
    bool mounted = false;
    QString why;
    int fillers = 0;
};
