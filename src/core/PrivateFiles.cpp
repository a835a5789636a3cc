#include "core/PrivateFiles.h"

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFiles {

namespace {

bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

int failedFile(QString* error, const QString& reason)
{
    fail(error, reason);
    return -1;
}

// Qt takes a write that stopped part way (a full disk, a size limit) for a
// short write and keeps no reason of its own ("Unknown error"); the system's
// is in errno, read right after the failing call.
QString writeFailure(const QFileDevice& file, int systemError)
{
    if (file.error() != QFileDevice::NoError && !file.errorString().isEmpty()
        && file.errorString() != QLatin1String("Unknown error"))
        return file.errorString();
    if (systemError != 0)
        return systemReason(systemError);
    return QStringLiteral("the data could not be written whole");
}

} // namespace

bool writeFully(QFileDevice& file, const QByteArray& data, QString* error)
{
    // A new file is created with the umask's mode: narrow it before any
    // content reaches the disk.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(error, file.errorString());
    errno = 0;
    if (file.write(data) != data.size())
        return fail(error, writeFailure(file, errno));
    // Qt buffers what it writes; a full disk only shows when the buffer goes
    // out, and QSaveFile::commit would not notice (it renames a cut file into
    // place and reports success).
    errno = 0;
    if (!file.flush())
        return fail(error, writeFailure(file, errno));
    return true;
}

bool writeOwnerOnly(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, file.errorString());
    if (!writeFully(file, data, error)) {
        file.cancelWriting();
        return false;
    }
    errno = 0;
    if (!file.commit())
        return fail(error, writeFailure(file, errno));
    return true;
}

bool replaceOwnerOnly(const QString& path, const QByteArray& data, QString* error)
{
    const QFileInfo info(path);
    const Folder folder = Folder::open(info.absolutePath(), error);
    return folder.isValid() && folder.replace(info.fileName(), data, error);
}

bool replaceOwnerOnly(const QString& path, QIODevice& source, QString* error)
{
    const QFileInfo info(path);
    const Folder folder = Folder::open(info.absolutePath(), error);
    return folder.isValid() && folder.replace(info.fileName(), source, error);
}

bool makePrivateDir(const QString& path, QString* error)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const auto failed = [error](const QByteArray& folder, int code) {
        return fail(error, QFile::decodeName(folder) + QStringLiteral(": ") + systemReason(code));
    };
    // One folder at a time, so that a failure comes with its own reason
    // (a read-only file system, a file in the way) rather than a bare false.
    const QByteArray native = QFile::encodeName(absolute);
    for (qsizetype slash = native.indexOf('/', 1); slash > 0; slash = native.indexOf('/', slash + 1)) {
        const QByteArray parent = native.left(slash);
        if (::mkdir(parent.constData(), 0777) != 0 && errno != EEXIST)
            return failed(parent, errno);
    }
    // Made 0700 in one step, so there is no moment in which others could
    // open it; one that exists already is narrowed.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return failed(native, errno);
    if (!QFileInfo(absolute).isDir())
        return failed(native, ENOTDIR);
    if (::chmod(native.constData(), 0700) != 0)
        return failed(native, errno);
    return true;
}

bool isOwnerOnly(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return (st.st_mode & 077) == 0;
}

QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool writeAll(int fd, const char* data, qint64 size, QString* error)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(error, systemReason(errno));
        }
        // A write cut short by a full disk or a size limit says nothing; the
        // next one gives the system's reason.
        data += written;
        size -= written;
    }
    return true;
}

namespace {

// One name inside a folder: no separator, no "." or "..".
bool isOneName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..");
}

QString systemReasonAt(const QString& path, int code)
{
    return path + QStringLiteral(": ") + systemReason(code);
}

// Why the level name of the folder parentFd could not be opened as a folder.
QString levelFailure(int parentFd, const QByteArray& name, const QString& path, int code)
{
    struct stat st {};
    if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return path + QStringLiteral(" is a link, not a folder");
        if (!S_ISDIR(st.st_mode))
            return path + QStringLiteral(" is not a folder");
    }
    return systemReasonAt(path, code);
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A full disk may only show when the data goes out to it, at the sync or the
// close: both are checked before a copy is given its name. The errno of the
// first that failed, 0 when both went through; the file is closed either way.
int syncAndClose(int file)
{
    int code = 0;
    if (::fsync(file) != 0 && errno != EINVAL && errno != ENOTSUP)
        code = errno;
    if (::close(file) != 0 && code == 0 && errno != EINTR)
        code = errno;
    return code;
}

// Writes what source gives until its end to file, in pieces.
bool copyStream(int file, QIODevice& source, QString* error)
{
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    while (true) {
        const qint64 got = source.read(chunk.data(), chunk.size());
        if (got < 0 || (got == 0 && !source.atEnd()))
            return fail(error, source.errorString());
        if (got == 0)
            return true;
        if (!writeAll(file, chunk.constData(), got, error))
            return false;
    }
}

mode_t toMode(QFileDevice::Permissions permissions)
{
    mode_t mode = 0;
    const struct {
        QFileDevice::Permission permission;
        mode_t bit;
    } bits[] = {{QFileDevice::ReadOwner, S_IRUSR}, {QFileDevice::WriteOwner, S_IWUSR}, {QFileDevice::ExeOwner, S_IXUSR},
                {QFileDevice::ReadGroup, S_IRGRP}, {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
                {QFileDevice::ReadOther, S_IROTH}, {QFileDevice::WriteOther, S_IWOTH}, {QFileDevice::ExeOther, S_IXOTH}};
    for (const auto& b : bits) {
        if (permissions.testFlag(b.permission))
            mode |= b.bit;
    }
    return mode;
}

QFileDevice::Permissions fromMode(mode_t mode)
{
    QFileDevice::Permissions permissions;
    const struct {
        QFileDevice::Permissions permission;
        mode_t bit;
    } bits[] = {{QFileDevice::ReadOwner | QFileDevice::ReadUser, S_IRUSR},
                {QFileDevice::WriteOwner | QFileDevice::WriteUser, S_IWUSR},
                {QFileDevice::ExeOwner | QFileDevice::ExeUser, S_IXUSR},
                {QFileDevice::ReadGroup, S_IRGRP}, {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
                {QFileDevice::ReadOther, S_IROTH}, {QFileDevice::WriteOther, S_IWOTH}, {QFileDevice::ExeOther, S_IXOTH}};
    for (const auto& b : bits) {
        if (mode & b.bit)
            permissions |= b.permission;
    }
    return permissions;
}

// Removes everything in the folder dirFd: files and links as they are,
// folders with all they hold, each opened below the one above without
// following a link. The errno of the first failure, 0 when all went.
int removeContents(int dirFd, int depth)
{
    // Deeper than any tree a transfer lays out: something is wrong.
    if (depth > 512)
        return ELOOP;
    // A folder made without write or search permission for its owner (a
    // copy keeps the modes it came with) is still the owner's to empty.
    struct stat held {};
    if (::fstat(dirFd, &held) == 0 && (held.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(dirFd, (held.st_mode & 07777) | S_IRWXU);
    QList<QByteArray> names;
    const int copy = ::openat(dirFd, ".", kFolderFlags);
    if (copy < 0)
        return errno;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        const int code = errno;
        ::close(copy);
        return code;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << QByteArray(entry->d_name);
    }
    ::closedir(dir);
    int code = 0;
    const auto note = [&code](int failure) {
        if (code == 0 && failure != ENOENT)
            code = failure;
    };
    for (const QByteArray& name : std::as_const(names)) {
        struct stat st {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            note(errno);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(dirFd, name.constData(), 0) != 0)
                note(errno);
            continue;
        }
        const int inner = ::openat(dirFd, name.constData(), kFolderFlags);
        if (inner < 0) {
            note(errno);
            continue;
        }
        const int below = removeContents(inner, depth + 1);
        ::close(inner);
        if (below != 0)
            note(below);
        else if (::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) != 0)
            note(errno);
    }
    return code;
}

} // namespace

Folder::Folder(int fd, const QString& where)
    : fd(fd)
    , where(where)
{
}

Folder::~Folder()
{
    if (fd >= 0)
        ::close(fd);
}

Folder::Folder(Folder&& other) noexcept
    : fd(other.fd)
    , where(std::move(other.where))
{
    other.fd = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = other.fd;
        where = std::move(other.where);
        other.fd = -1;
    }
    return *this;
}

Folder Folder::openBelow(const QString& root, const QString& relative, QString* error)
{
    return openLevels(root, relative, true, error, nullptr);
}

Folder Folder::openExisting(const QString& root, const QString& relative, QString* error, bool* missing)
{
    return openLevels(root, relative, false, error, missing);
}

Folder Folder::openLevels(const QString& root, const QString& relative, bool make, QString* error, bool* missing)
{
    if (missing)
        *missing = false;
    const auto gone = [missing](int code) {
        if (missing && code == ENOENT)
            *missing = true;
    };
    QString path = QFileInfo(root).absoluteFilePath();
    int current = ::open(QFile::encodeName(path).constData(), kFolderFlags);
    if (current < 0) {
        const int code = errno;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode))
            fail(error, path + QStringLiteral(" is a link, not a folder"));
        else
            fail(error, systemReasonAt(path, code));
        gone(code);
        return {};
    }
    for (const QString& level : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + level;
        if (!isOneName(level)) {
            ::close(current);
            fail(error, path + QStringLiteral(" is not a folder name"));
            return {};
        }
        const QByteArray name = QFile::encodeName(level);
        // mkdirat never follows a link at its name: a level made here is the
        // folder's own, and one found there is opened without following.
        if (make && ::mkdirat(current, name.constData(), 0700) != 0 && errno != EEXIST) {
            const int code = errno;
            ::close(current);
            fail(error, systemReasonAt(path, code));
            return {};
        }
        const int next = ::openat(current, name.constData(), kFolderFlags);
        if (next < 0) {
            const int code = errno;
            fail(error, levelFailure(current, name, path, code));
            gone(code);
            ::close(current);
            return {};
        }
        ::close(current);
        current = next;
    }
    return Folder(current, path);
}

Folder Folder::open(const QString& path, QString* error)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const int fd = ::open(QFile::encodeName(absolute).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, systemReasonAt(absolute, errno));
        return {};
    }
    return Folder(fd, absolute);
}

bool Folder::isStillAtPath() const
{
    struct stat held {};
    struct stat named {};
    return fd >= 0 && ::fstat(fd, &held) == 0 && ::lstat(QFile::encodeName(where).constData(), &named) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int Folder::createTemporary(const QString& name, QString* made, QString* error) const
{
    if (fd < 0)
        return failedFile(error, QStringLiteral("no folder"));
    if (!isOneName(name))
        return failedFile(error, where + QLatin1Char('/') + name + QStringLiteral(" is not a file name"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = QLatin1Char('.') + name + QLatin1Char('.')
            + QString::number(QRandomGenerator::system()->generate64(), 36);
        // Exclusive and without following: a name someone planted first is
        // never opened, and the file is 0600 before it holds a byte.
        const int file = ::openat(fd, QFile::encodeName(candidate).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file >= 0) {
            // The umask may only have narrowed it; make it exactly 0600.
            if (::fchmod(file, 0600) != 0) {
                const int code = errno;
                ::close(file);
                ::unlinkat(fd, QFile::encodeName(candidate).constData(), 0);
                return failedFile(error, systemReason(code));
            }
            *made = candidate;
            return file;
        }
        if (errno != EEXIST)
            return failedFile(error, systemReason(errno));
    }
    return failedFile(error, systemReason(EEXIST));
}

bool Folder::commit(int file, const QString& temporary, const QString& name, QString* error) const
{
    const QByteArray tempName = QFile::encodeName(temporary);
    // The rename comes only after the data is known to be on the disk.
    int code = syncAndClose(file);
    if (code == 0
        && ::renameat(fd, tempName.constData(), fd, QFile::encodeName(name).constData()) != 0)
        code = errno;
    if (code != 0) {
        ::unlinkat(fd, tempName.constData(), 0);
        return fail(error, systemReason(code));
    }
    return true;
}

bool Folder::replace(const QString& name, const QByteArray& data, QString* error) const
{
    QString temporary;
    const int file = createTemporary(name, &temporary, error);
    if (file < 0)
        return false;
    if (!writeAll(file, data.constData(), data.size(), error)) {
        ::close(file);
        ::unlinkat(fd, QFile::encodeName(temporary).constData(), 0);
        return false;
    }
    return commit(file, temporary, name, error);
}

bool Folder::replace(const QString& name, QIODevice& source, QString* error) const
{
    QString temporary;
    const int file = createTemporary(name, &temporary, error);
    if (file < 0)
        return false;
    if (!copyStream(file, source, error)) {
        ::close(file);
        ::unlinkat(fd, QFile::encodeName(temporary).constData(), 0);
        return false;
    }
    return commit(file, temporary, name, error);
}

QList<Folder::Entry> Folder::entries() const
{
    QList<Entry> found;
    if (fd < 0)
        return found;
    // A descriptor of its own: reading a folder moves the position of the
    // descriptor it reads through.
    const int copy = ::openat(fd, ".", kFolderFlags);
    if (copy < 0)
        return found;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return found;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        found << Entry{name, kindAt(name).value_or(Kind::Other)};
    }
    ::closedir(dir);
    return found;
}

std::optional<Folder::Kind> Folder::kindAt(const QString& name) const
{
    struct stat st {};
    if (fd < 0 || !isOneName(name)
        || ::fstatat(fd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    if (S_ISREG(st.st_mode))
        return Kind::File;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    return S_ISLNK(st.st_mode) ? Kind::Link : Kind::Other;
}

bool Folder::openFile(const QString& name, QFile& file, QString* error) const
{
    if (fd < 0)
        return fail(error, QStringLiteral("no folder"));
    if (!isOneName(name))
        return fail(error, QStringLiteral("not a file name"));
    const QByteArray encoded = QFile::encodeName(name);
    // Without waiting: a pipe planted at the name would wait for a writer.
    const int in = ::openat(fd, encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        const int code = errno;
        struct stat st {};
        if (::fstatat(fd, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return fail(error, QStringLiteral("a link, not a file"));
        return fail(error, systemReason(code));
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return fail(error, QStringLiteral("not a regular file"));
    }
    const int flags = ::fcntl(in, F_GETFL);
    if (flags >= 0)
        ::fcntl(in, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(in, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(in);
        return fail(error, file.errorString());
    }
    return true;
}

bool Folder::createNew(const QString& name, QIODevice& source, QFileDevice::Permissions mode, QString* error,
                       bool* taken) const
{
    if (taken)
        *taken = false;
    const auto refuseTaken = [&](int code) {
        if (taken)
            *taken = code == EEXIST;
        return fail(error, systemReason(code));
    };
    if (holds(name))
        return refuseTaken(EEXIST);
    QString temporary;
    const int file = createTemporary(name, &temporary, error);
    if (file < 0)
        return false;
    const QByteArray tempName = QFile::encodeName(temporary);
    const QByteArray target = QFile::encodeName(name);
    if (::fchmod(file, toMode(mode)) != 0) {
        const int code = errno;
        ::close(file);
        ::unlinkat(fd, tempName.constData(), 0);
        return fail(error, systemReason(code));
    }
    if (!copyStream(file, source, error)) {
        ::close(file);
        ::unlinkat(fd, tempName.constData(), 0);
        return false;
    }
    int code = syncAndClose(file);
    bool linked = false;
    if (code == 0) {
        // A name someone took while the copy was made keeps what they put
        // there: this rename fails rather than replace it.
        int placed = ::renameat2(fd, tempName.constData(), fd, target.constData(), RENAME_NOREPLACE);
        if (placed != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
            // A file system without that rename: a hard link is made only
            // where no name is, and the temporary name then goes.
            placed = ::linkat(fd, tempName.constData(), fd, target.constData(), 0);
            linked = placed == 0;
        }
        if (placed != 0)
            code = errno;
    }
    if (code != 0 || linked)
        ::unlinkat(fd, tempName.constData(), 0);
    if (code != 0)
        return refuseTaken(code);
    return true;
}

bool Folder::take(const Folder& from, const QString& name, const QString& to, QFileDevice::Permissions mode,
                  QString* error) const
{
    if (fd < 0 || from.fd < 0 || !isOneName(name) || !isOneName(to))
        return fail(error, QStringLiteral("no such file"));
    const QByteArray source = QFile::encodeName(name);
    const QString shown = from.where + QLatin1Char('/') + name;
    const int file = ::openat(from.fd, source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0)
        return fail(error, levelFailure(from.fd, source, shown, errno));
    struct stat st {};
    int code = 0;
    if (::fstat(file, &st) != 0)
        code = errno;
    else if (!S_ISREG(st.st_mode))
        code = EINVAL;
    else if (::fchmod(file, toMode(mode)) != 0)
        code = errno;
    ::close(file);
    if (code == EINVAL)
        return fail(error, shown + QStringLiteral(" is not a regular file"));
    if (code != 0)
        return fail(error, systemReasonAt(shown, code));
    if (::renameat(from.fd, source.constData(), fd, QFile::encodeName(to).constData()) != 0)
        return fail(error, systemReasonAt(where + QLatin1Char('/') + to, errno));
    return true;
}

bool Folder::moveNew(const Folder& from, const QString& name, const QString& to, QString* error, bool* taken) const
{
    if (taken)
        *taken = false;
    if (fd < 0 || from.fd < 0 || !isOneName(name) || !isOneName(to))
        return fail(error, QStringLiteral("no such file"));
    const QByteArray source = QFile::encodeName(name);
    const QByteArray target = QFile::encodeName(to);
    int placed = ::renameat2(from.fd, source.constData(), fd, target.constData(), RENAME_NOREPLACE);
    if (placed != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        // A file system without that rename: the name is looked at first,
        // and only a name taken in the instant between is lost to the move.
        struct stat st {};
        if (::fstatat(fd, target.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            placed = -1;
        } else {
            placed = ::renameat(from.fd, source.constData(), fd, target.constData());
        }
    }
    if (placed != 0) {
        const int code = errno;
        if (taken)
            *taken = code == EEXIST || code == ENOTEMPTY;
        return fail(error, systemReasonAt(where + QLatin1Char('/') + to, code));
    }
    return true;
}

Folder Folder::child(const QString& name, QString* error) const
{
    if (fd < 0 || !isOneName(name)) {
        fail(error, where + QLatin1Char('/') + name + QStringLiteral(" is not a folder name"));
        return {};
    }
    const QByteArray encoded = QFile::encodeName(name);
    const QString shown = where + QLatin1Char('/') + name;
    const int inner = ::openat(fd, encoded.constData(), kFolderFlags);
    if (inner < 0) {
        fail(error, levelFailure(fd, encoded, shown, errno));
        return {};
    }
    return Folder(inner, shown);
}

Folder Folder::makeTemporary(const QString& prefix, QString* name, QString* error) const
{
    if (fd < 0) {
        fail(error, QStringLiteral("no folder"));
        return {};
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = prefix + QString::number(QRandomGenerator::system()->generate64(), 36);
        const QByteArray encoded = QFile::encodeName(candidate);
        if (::mkdirat(fd, encoded.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            fail(error, systemReasonAt(where, errno));
            return {};
        }
        const int made = ::openat(fd, encoded.constData(), kFolderFlags);
        // The umask may have narrowed it: it is 0700 exactly, as the program
        // knows its own folders by.
        if (made >= 0 && ::fchmod(made, 0700) != 0) {
            fail(error, systemReasonAt(where + QLatin1Char('/') + candidate, errno));
            ::close(made);
            ::unlinkat(fd, encoded.constData(), AT_REMOVEDIR);
            return {};
        }
        if (made < 0) {
            fail(error, systemReasonAt(where + QLatin1Char('/') + candidate, errno));
            ::unlinkat(fd, encoded.constData(), AT_REMOVEDIR);
            return {};
        }
        *name = candidate;
        return Folder(made, where + QLatin1Char('/') + candidate);
    }
    fail(error, systemReasonAt(where, EEXIST));
    return {};
}

void Folder::removeTemporary(const QString& name) const
{
    removeOwnFolder(name, [](const Folder&, const QList<Entry>&) { return true; });
}

Folder::Removal Folder::removeOwnFolder(const QString& name,
                                        const std::function<bool(const Folder&, const QList<Entry>&)>& isOurs,
                                        QString* error) const
{
    return removeOwn(name, isOurs, false, error);
}

Folder::Removal Folder::removeOwnTree(const QString& name,
                                      const std::function<bool(const Folder&, const QList<Entry>&)>& isOurs,
                                      QString* error) const
{
    return removeOwn(name, isOurs, true, error);
}

Folder::Removal Folder::removeOwn(const QString& name,
                                  const std::function<bool(const Folder&, const QList<Entry>&)>& isOurs,
                                  bool withFolders, QString* error) const
{
    if (fd < 0 || !isOneName(name))
        return Removal::NotOurs;
    const QByteArray encoded = QFile::encodeName(name);
    const QString shown = where + QLatin1Char('/') + name;
    // Opened once, without following a link: everything below is judged and
    // removed through this descriptor, whatever is renamed to name meanwhile.
    const int innerFd = ::openat(fd, encoded.constData(), kFolderFlags);
    if (innerFd < 0)
        return Removal::NotOurs;
    const Folder inner(innerFd, shown);
    struct stat held {};
    if (::fstat(innerFd, &held) != 0 || !S_ISDIR(held.st_mode) || held.st_uid != ::geteuid()
        || (held.st_mode & 07777) != 0700) {
        return Removal::NotOurs;
    }
    struct Judged {
        QByteArray name;
        dev_t dev;
        ino_t ino;
    };
    QList<Judged> judged;
    const QList<Entry> heldEntries = inner.entries();
    for (const Entry& entry : heldEntries) {
        struct stat st {};
        const QByteArray entryName = QFile::encodeName(entry.name);
        if (::fstatat(innerFd, entryName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return Removal::NotOurs;
        if (!withFolders && (entry.kind == Kind::Folder || S_ISDIR(st.st_mode)))
            return Removal::NotOurs;
        judged << Judged{entryName, st.st_dev, st.st_ino};
    }
    if (!isOurs(inner, heldEntries))
        return Removal::NotOurs;
    // Still the user's own and private by the time anything goes.
    struct stat now {};
    if (::fstat(innerFd, &now) != 0 || now.st_uid != ::geteuid() || (now.st_mode & 07777) != 0700)
        return Removal::NotOurs;
    int code = 0;
    for (const Judged& entry : std::as_const(judged)) {
        struct stat st {};
        if (::fstatat(innerFd, entry.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && code == 0)
                code = errno;
            continue;
        }
        // Another file put in its place meanwhile is not the one judged.
        if (st.st_dev != entry.dev || st.st_ino != entry.ino || (S_ISDIR(st.st_mode) && !withFolders)) {
            if (code == 0)
                code = EEXIST;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int folder = ::openat(innerFd, entry.name.constData(), kFolderFlags);
            struct stat opened {};
            int failure = 0;
            if (folder < 0)
                failure = errno;
            else if (::fstat(folder, &opened) != 0 || opened.st_dev != entry.dev || opened.st_ino != entry.ino)
                failure = EEXIST;
            else
                failure = removeContents(folder, 0);
            if (folder >= 0)
                ::close(folder);
            if (failure == 0 && ::unlinkat(innerFd, entry.name.constData(), AT_REMOVEDIR) != 0)
                failure = errno;
            if (failure != 0 && failure != ENOENT && code == 0)
                code = failure;
            continue;
        }
        if (::unlinkat(innerFd, entry.name.constData(), 0) != 0 && errno != ENOENT && code == 0)
            code = errno;
    }
    if (code != 0) {
        fail(error, code == EEXIST ? shown + QStringLiteral(" changed while it was being removed")
                                   : systemReasonAt(shown, code));
        return Removal::Failed;
    }
    // The name may have been given to another folder meanwhile: that one
    // stays. rmdir never removes a folder that holds anything.
    struct stat named {};
    if (::fstatat(fd, encoded.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev
        || named.st_ino != held.st_ino) {
        fail(error, shown + QStringLiteral(" was replaced by another folder meanwhile"));
        return Removal::Failed;
    }
    if (::unlinkat(fd, encoded.constData(), AT_REMOVEDIR) != 0) {
        fail(error, systemReasonAt(shown, errno));
        return Removal::Failed;
    }
    return Removal::Removed;
}

bool Folder::remove(const QString& name, QString* error) const
{
    if (fd < 0 || !isOneName(name))
        return fail(error, QStringLiteral("no such file"));
    if (::unlinkat(fd, QFile::encodeName(name).constData(), 0) != 0)
        return fail(error, systemReasonAt(where + QLatin1Char('/') + name, errno));
    return true;
}

bool Folder::isSame(const Folder& other) const
{
    struct stat mine {};
    struct stat theirs {};
    return fd >= 0 && other.fd >= 0 && ::fstat(fd, &mine) == 0 && ::fstat(other.fd, &theirs) == 0
        && mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

QDateTime Folder::modified(const QString& name) const
{
    struct stat st {};
    if (fd < 0 || !isOneName(name)
        || ::fstatat(fd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(st.st_mode))
        return {};
    return QDateTime::fromSecsSinceEpoch(st.st_mtime);
}

std::optional<Folder::Stamp> Folder::stamp(const QString& name) const
{
    struct stat st {};
    if (fd < 0 || !isOneName(name)
        || ::fstatat(fd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    Stamp found;
    found.device = quint64(st.st_dev);
    found.inode = quint64(st.st_ino);
    found.size = qint64(st.st_size);
    found.changedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    found.permissions = fromMode(st.st_mode);
    return found;
}

bool Folder::canWrite() const
{
    QString made;
    const int file = createTemporary(QStringLiteral("write-test"), &made, nullptr);
    if (file < 0)
        return false;
    ::close(file);
    ::unlinkat(fd, QFile::encodeName(made).constData(), 0);
    return true;
}

} // namespace PrivateFiles
