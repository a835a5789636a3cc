#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// Whether podman works as a remote client when no option says so, read from
// the configuration files podman itself reads (containers.conf(5)): each
// file's "remote" in its [engine] table overrides the files read before it.
// Reading them costs a few file reads; "podman info" sets up the whole
// engine to answer the same question.
namespace DevOpsPodmanConfig {

// What one containers.conf text says of [engine] remote.
enum class Setting {
    Unset,       // nothing: the files before it decide
    Remote,      // remote = true
    Local,       // remote = false
    Unreadable   // TOML this reader cannot follow: it cannot be judged
};
Setting engineRemote(const QString& text);

// The files podman reads, in its order: the one CONTAINERS_CONF names
// alone; else the system's files and drop-in folder, then, for a user other
// than root, the user's own (under XDG_CONFIG_HOME, else ~/.config) and its
// drop-ins. Files that are not there are left out.
QStringList configFiles(const QProcessEnvironment& environment);

// true or false as those files set it (false when none does); nothing when
// it cannot be told from them: a file that cannot be read or followed, or a
// setting this podman's files do not cover (CONTAINERS_CONF_OVERRIDE). On a
// Mac podman is always a remote client.
std::optional<bool> remoteByDefault(const QProcessEnvironment& environment);

} // namespace DevOpsPodmanConfig
