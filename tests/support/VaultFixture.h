#pragma once

#include "vault/TessarilVault.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class FakeTools;
class QTemporaryDir;
class QWidget;

// Vaults on the hdiutil stand-in (tests/fakes/hdiutil): an image is an
// encrypted folder, and "attached" means its files sit plain at
// TessarilVault::fixedMountPoint() (inside the TestHome's OT_VOLUMES_ROOT).
namespace VaultFixture {

// Puts the stand-in first on PATH as "hdiutil".
void installHdiutil(FakeTools& tools);

// Makes an image at path under the pass phrase the way the engine's create
// does, without an engine and without a recorded call. False on failure.
bool makeImage(const QString& path, const QString& passphrase, const QString& filesystem = QStringLiteral("APFS"));

// Makes an image at path and mounts it through the engine; true when the
// engine reports it mounted at the fixed mount point.
bool makeAndMount(TessarilVault& vault, const QString& path, const QString& passphrase);

// Puts a recording ykchalresp first on PATH that answers like a YubiKey
// whose slot 2 holds an HMAC-SHA1 secret: 40 hexadecimal characters of
// HMAC-SHA1 over the challenge's text.
void installYkchalresp(FakeTools& tools);
// What that stand-in answers to the challenge.
QString ykchalrespAnswer(const QString& challenge);

// True once the vault tab's list holds the answer of its latest fill.
bool vaultListFilled(const QWidget* tab);

// What a line that tells a file of the vault was not written adds when an
// earlier file stays at path: that the vault keeps it, and from when.
QString keptEarlier(const QString& path);

// An engine over a folder at the fixed mount point, which it takes for a
// mounted vault (as a volume someone else attached); with mounted false no
// such folder is made. lines holds every line it reports, errors after
// "ERROR: " as the vault tab shows them.
struct MountedFolder {
    explicit MountedFolder(bool mounted = true);
    // A path inside the mounted folder.
    QString in(const QString& relative) const;

    TessarilVault vault;
    QStringList lines;
};

// A fresh folder on the small file system OT_TEST_SMALL_VOLUME names (a
// tmpfs scripts/test mounts where it can), removed with the object; null
// when the variable is not set.
std::unique_ptr<QTemporaryDir> smallVolumeFolder();
// Fills the file system folder is on to its last byte, with a file in folder
// that goes with it.
bool fillUp(const QString& folder);

// While it lives, this thread reads files without the capabilities that let
// root pass over file modes (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH): a file
// of mode 0000 cannot be read, as for any other user. Capabilities belong to
// each thread, so the rest of the process and the tools it starts keep
// theirs. Nothing to drop for a user other than root.
class WithoutModeOverride
{
public:
    WithoutModeOverride();
    ~WithoutModeOverride();
    WithoutModeOverride(const WithoutModeOverride&) = delete;
    WithoutModeOverride& operator=(const WithoutModeOverride&) = delete;
    // False, with the reason, when they could not be dropped.
    bool isActive() const { return active; }
    QString errorString() const { return error; }

private:
    bool active = false;
    bool dropped = false;
    QString error;
};

// Another program acting in the middle of a copy: the first time this
// process reads the file at path, fanotify holds that read until meanwhile
// has run on a thread of its own; then the read goes on. Needs the right to
// watch files (CAP_SYS_ADMIN): isActive() false, with the reason, without it.
// meanwhile must not read path itself.
class OnFirstRead
{
public:
    OnFirstRead(const QString& path, std::function<void()> meanwhile);
    ~OnFirstRead();
    OnFirstRead(const OnFirstRead&) = delete;
    OnFirstRead& operator=(const OnFirstRead&) = delete;
    bool isActive() const { return active; }
    QString errorString() const { return error; }
    // meanwhile has run.
    bool happened() const { return ran; }

private:
    void watch();

    std::function<void()> meanwhile;
    int notify = -1;
    int wake = -1;
    bool active = false;
    std::atomic<bool> ran{false};
    QString error;
    std::thread watcher;
};

} // namespace VaultFixture
