#include "SystemSshConfig.h"

#include "TestFiles.h"

#include "core/SshDirectory.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const char* const systemFile = "/etc/ssh/ssh_config";
const char* const systemDropIns = "/etc/ssh/ssh_config.d";

// One namespace for the whole program: every test that mounts in it takes
// its own mounts away again.
bool ownNamespace()
{
    static const bool made = [] {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0)
            return false;
        // Nothing mounted here may reach the machine's own namespace.
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return made;
}

} // namespace

bool SystemSshConfig::canMount()
{
    return QFile::exists(QString::fromLatin1(systemFile)) && QFile::exists(QString::fromLatin1(systemDropIns))
           && ownNamespace();
}

SystemSshConfig::SystemSshConfig(How how, const QByteArray& body, const QMap<QString, QByteArray>& dropIns)
{
    if (!dir.isValid()) {
        why = QStringLiteral("no temporary folder: ") + dir.errorString();
        return;
    }
    const QString file = dir.filePath(QStringLiteral("ssh_config"));
    const QString folder = dir.filePath(QStringLiteral("ssh_config.d"));
    // ssh reads the drop-ins where the file's Include line says.
    const QString dropInsRead = how == Mounted ? QString::fromLatin1(systemDropIns) : folder;
    bool written = writeFile(file, "Include " + QFile::encodeName(dropInsRead) + "/*.conf\n\n" + body);
    written = written && writeFile(folder + QStringLiteral("/.keep"), QByteArray());
    for (auto it = dropIns.constBegin(); it != dropIns.constEnd() && written; ++it)
        written = writeFile(folder + QLatin1Char('/') + it.key(), it.value());
    if (!written) {
        why = QStringLiteral("the files could not be written in ") + dir.path();
        return;
    }
    if (how == PointedAt) {
        SshDirectory::setSystemConfigPath(file);
        pointed = true;
        return;
    }
    if (!canMount()) {
        why = QStringLiteral("no mount namespace of this test's own (it takes root)");
        return;
    }
    for (const auto& [from, onto] : {std::pair{file, systemFile}, std::pair{folder, systemDropIns}}) {
        if (::mount(QFile::encodeName(from).constData(), onto, nullptr, MS_BIND, nullptr) != 0) {
            why = QStringLiteral("%1 could not be mounted: %2")
                      .arg(QLatin1String(onto), QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        mountPoints.append(onto);
    }
}

SystemSshConfig::~SystemSshConfig()
{
    for (auto it = mountPoints.crbegin(); it != mountPoints.crend(); ++it)
        ::umount2(it->constData(), MNT_DETACH);
    if (pointed)
        SshDirectory::setSystemConfigPath(QString());
}
