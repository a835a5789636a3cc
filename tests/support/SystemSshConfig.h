#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class BindMount;

// A system-wide SSH client configuration of the test's own for as long as
// the object lives: the file, whose first line includes its drop-in folder's
// "*.conf" as Debian's does, and the drop-in files.
//
// Mounted: bound over /etc/ssh/ssh_config and /etc/ssh/ssh_config.d in a
// mount namespace this process's main thread makes for itself (it takes
// root), so the real ssh, and the editor, read them where they read the
// machine's; nothing outside the process sees them. Otherwise the editor's
// reading is pointed at them (SshDirectory::setSystemConfigPath), which the
// file it hands ssh with -F then includes as well.
class SystemSshConfig
{
public:
    enum How { Mounted, PointedAt };
    SystemSshConfig(How how, const QByteArray& body, const QMap<QString, QByteArray>& dropIns);
    ~SystemSshConfig();
    SystemSshConfig(const SystemSshConfig&) = delete;
    SystemSshConfig& operator=(const SystemSshConfig&) = delete;

    // Whether it is in place; where not, why.
    bool isReady() const { return why.isEmpty(); }
    QString whyNot() const { return why; }
    // Whether this process may mount one: root, with a namespace of its own.
    static bool canMount();

private:
    QTemporaryDir dir;
    QString why;
    std::vector<std::unique_ptr<BindMount>> mounts;
    bool pointed = false;
};
