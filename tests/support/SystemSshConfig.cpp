/*
 * Builds an SSH client configuration of the test's own in a temporary folder: the file opens with
 * an Include of a drop-in folder's "*.conf", then the given body, and the drop-ins sit in that
 * folder. PointedAt leaves the files there and points SshDirectory's system path at them; Mounted
 * binds the file and then the folder over their /etc/ssh counterparts. The constructor stops at
 * the first failure and keeps its reason in why, so isReady() is false. The destructor undoes
 * whichever of the two was done.
 */
#include "SystemSshConfig.h"

#include "BindMount.h"
#include "TestFiles.h"

#include "core/SshDirectory.h"

#include <QFile>

#include <utility>

namespace {

const QString systemFile = QStringLiteral("/etc/ssh/ssh_config");
const QString systemDropIns = QStringLiteral("/etc/ssh/ssh_config.d");

} // namespace

bool SystemSshConfig::canMount()
{
    return QFile::exists(systemFile) && QFile::exists(systemDropIns) && BindMount::ownNamespace();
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
    const QString dropInsRead = how == Mounted ? systemDropIns : folder;
    // The Include comes ahead of body, so ssh reads the drop-ins before the body's own lines.
    bool written = writeFile(file, "Include " + QFile::encodeName(dropInsRead) + "/*.conf\n\n" + body);
    // The empty .keep gives the folder a file even when dropIns is empty.
    written = written && writeFile(folder + QStringLiteral("/.keep"), QByteArray());
    // The loop stops at the first write that fails, and written stays false.
    for (auto it = dropIns.constBegin(); it != dropIns.constEnd() && written; ++it)
        written = writeFile(folder + QLatin1Char('/') + it.key(), it.value());
    if (!written) {
        why = QStringLiteral("the files could not be written in ") + dir.path();
        return;
    }
    // Pointing needs neither root nor mounts; pointed tells the destructor to clear the path
    // again.
    if (how == PointedAt) {
        SshDirectory::setSystemConfigPath(file);
        pointed = true;
        return;
    }
    if (!canMount()) {
        why = QStringLiteral("no mount namespace of this test's own (it takes root)");
        return;
    }
    // The file is bound before the folder; when a mount fails, the loop returns before the next,
    // and the mount already made stays in mounts for the destructor.
    for (const auto& [from, onto] : {std::pair{file, systemFile}, std::pair{folder, systemDropIns}}) {
        mounts.push_back(std::make_unique<BindMount>(from, onto));
        if (!mounts.back()->isMounted()) {
            why = mounts.back()->whyNot();
            return;
        }
    }
}

SystemSshConfig::~SystemSshConfig()
{
    // The drop-in folder first, then the file: the reverse of their making.
    while (!mounts.empty())
        mounts.pop_back();
    if (pointed)
        SshDirectory::setSystemConfigPath(QString());
}
