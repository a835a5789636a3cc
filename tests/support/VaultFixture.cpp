#include "VaultFixture.h"

#include "FakeTools.h"

#include "core/ToolRunner.h"
#include "ui/widgets/PageFill.h"
#include "vault/TessarilVault.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QWidget>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace VaultFixture {

void installHdiutil(FakeTools& tools)
{
    tools.install(QStringLiteral("hdiutil"), QStringLiteral("hdiutil"));
}

bool makeImage(const QString& path, const QString& passphrase, const QString& filesystem)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString bundle = path + QStringLiteral(".fixture.sparsebundle");
    ToolRunner::Options options;
    // -stdinpass reads the pass phrase as one line from standard input.
    options.standardInput = passphrase.toUtf8() + '\n';
    options.finishTimeoutMs = 60000;
    // Not a call of the program under test: keep it out of the recorded calls.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("FAKE_STATE"));
    options.environment = env;
    const ToolRunner::Result result = ToolRunner::run(
        QStringLiteral(OT_FAKES_DIR "/hdiutil"),
        {QStringLiteral("create"), QStringLiteral("-size"), QStringLiteral("64m"), QStringLiteral("-encryption"),
         QStringLiteral("AES-256"), QStringLiteral("-stdinpass"), QStringLiteral("-type"),
         QStringLiteral("SPARSEBUNDLE"), QStringLiteral("-fs"), filesystem, QStringLiteral("-volname"),
         QStringLiteral("Tessaril Vault"), path + QStringLiteral(".fixture")},
        options);
    return result.succeeded() && QDir().rename(bundle, path);
}

bool makeAndMount(TessarilVault& vault, const QString& path, const QString& passphrase)
{
    // The mount is tried only when the image was made, and success also needs the fixed mount
    // point to be a folder.
    return makeImage(path, passphrase) && vault.mount(path, passphrase)
        && QFileInfo(TessarilVault::fixedMountPoint()).isDir();
}

namespace {
const QByteArray kSlot2Secret = "ostrevan-test-slot-2";
}

void installYkchalresp(FakeTools& tools)
{
    tools.install(QStringLiteral("ykchalresp"));
    // "${@: -1}" is the last argument, the challenge. printf '%s' adds no newline, so the HMAC
    // covers exactly its text. openssl's -r output begins with the hex digest, and cut keeps its
    // 40 characters (20 bytes of SHA-1).
    tools.setHook(QStringLiteral("ykchalresp"),
                  QStringLiteral("printf '%s' \"${@: -1}\" | openssl dgst -sha1 -hmac '%1' -r | cut -c1-40; exit 0")
                      .arg(QString::fromLatin1(kSlot2Secret)));
}

QString ykchalrespAnswer(const QString& challenge)
{
    // The same HMAC-SHA1 computed in-process, in lower-case hex as openssl prints it.
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(challenge.toUtf8(), kSlot2Secret, QCryptographicHash::Sha1).toHex());
}

bool vaultListFilled(const QWidget* tab)
{
    const auto* fill = tab->findChild<PageFill*>();
    // hasStarted rules out the time before any fill has begun; !isFilling means the latest fill
    // has ended.
    return fill && fill->hasStarted() && !fill->isFilling();
}

QString keptEarlier(const QString& path)
{
    // Local time of the file's last change, to the minute.
    return QStringLiteral(" \u2014 the vault keeps the earlier one, saved ")
        + QFileInfo(path).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

MountedFolder::MountedFolder(bool mounted)
{
    // The folder is made only when mounted; an existing folder there is what the engine takes for
    // an attached vault.
    if (mounted)
        QDir().mkpath(TessarilVault::fixedMountPoint());
    // vault is the context object, so both connections end with the engine.
    QObject::connect(&vault, &TessarilVault::vaultLog, &vault, [this](const QString& line) { lines << line; });
    QObject::connect(&vault, &TessarilVault::vaultError, &vault,
                     [this](const QString& error) { lines << QStringLiteral("ERROR: ") + error; });
}

QString MountedFolder::in(const QString& relative) const
{
    return TessarilVault::fixedMountPoint() + QLatin1Char('/') + relative;
}

std::unique_ptr<QTemporaryDir> smallVolumeFolder()
{
    const QString small = qEnvironmentVariable("OT_TEST_SMALL_VOLUME");
    if (small.isEmpty())
        return nullptr;
    auto folder = std::make_unique<QTemporaryDir>(small + "/test-XXXXXX");
    // A folder that cannot be made gives null, as when the variable is unset.
    return folder->isValid() ? std::move(folder) : nullptr;
}

bool fillUp(const QString& folder)
{
    QFile filler(folder + "/filler");
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    // Ever smaller pieces, down to the last byte the file system takes.
    for (const qint64 piece : {qint64(1) << 16, qint64(4096), qint64(1)}) {
        const QByteArray bytes(piece, 'f');
        while (filler.write(bytes) == piece) {
        }
    }
    // True whenever the file could be opened.
    return true;
}

namespace {

bool capabilities(bool set, __user_cap_data_struct* data)
{
    // Version 3 works on two data structs (capability sets of 64 bits), and pid 0 names the
    // calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

// Both capability numbers are below 32, so their bits sit in data[0].
constexpr quint32 kModeOverride = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

} // namespace

WithoutModeOverride::WithoutModeOverride()
{
    // Not root: active is set but dropped is not, so the destructor restores nothing.
    if (::geteuid() != 0) {
        active = true;
        return;
    }
    __user_cap_data_struct data[2]{};
    if (!capabilities(false, data)) {
        error = QStringLiteral("capget: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // Only the effective set is cleared; the permitted set keeps the bits, so the destructor can
    // raise them again.
    data[0].effective &= ~kModeOverride;
    if (!capabilities(true, data)) {
        error = QStringLiteral("capset: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    active = dropped = true;
}

WithoutModeOverride::~WithoutModeOverride()
{
    if (!dropped)
        return;
    __user_cap_data_struct data[2]{};
    if (capabilities(false, data)) {
        // Only the bits that are still permitted are raised; a failing capset here is ignored.
        data[0].effective |= data[0].permitted & kModeOverride;
        capabilities(true, data);
    }
}

OnFirstRead::OnFirstRead(const QString& path, std::function<void()> meanwhile)
    : meanwhile(std::move(meanwhile))
{
    // Permission events need FAN_CLASS_CONTENT; each event carries a read-only descriptor of the
    // file being read.
    notify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (notify < 0) {
        error = QStringLiteral("fanotify_init: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // FAN_ACCESS_PERM makes each read of path wait until this watcher answers.
    if (::fanotify_mark(notify, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, QFile::encodeName(path).constData()) != 0) {
        error = QStringLiteral("fanotify_mark: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // The destructor writes to this eventfd to wake the watcher out of poll.
    wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        error = QStringLiteral("eventfd: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    active = true;
    // The thread starts only after all three calls succeed; after an earlier failure the
    // destructor closes whichever descriptors were opened.
    watcher = std::thread([this] { watch(); });
}

void OnFirstRead::watch()
{
    // Every held read is let go, whatever happens: a read left waiting would
    // hang the test.
    while (true) {
        pollfd fds[2] = {{notify, POLLIN, 0}, {wake, POLLIN, 0}};
        // A timeout of -1 waits without limit; an interrupted poll is retried, and any other error
        // ends the watcher.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            alignas(fanotify_event_metadata) char buffer[4096];
            // One read can bring several events; FAN_EVENT_OK keeps the walk within the bytes
            // read, and stops it at once when read returned -1.
            const ssize_t got = ::read(notify, buffer, sizeof buffer);
            auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                // exchange lets only the first read's event run meanwhile, and it runs before the
                // answer, so that read stays held until meanwhile returns.
                if ((event->mask & FAN_ACCESS_PERM) && !ran.exchange(true))
                    meanwhile();
                if (event->fd >= 0) {
                    // Every event is answered FAN_ALLOW and its descriptor closed, including those
                    // after the first.
                    const fanotify_response response{event->fd, FAN_ALLOW};
                    (void)::write(notify, &response, sizeof response);
                    ::close(event->fd);
                }
            }
        }
        // The wake-up is checked after the events, so reads that arrived in the same poll round
        // are answered before the watcher ends.
        if (fds[1].revents & POLLIN)
            return;
    }
}

OnFirstRead::~OnFirstRead()
{
    if (watcher.joinable()) {
        // Writing the 8-byte value 1 makes the eventfd readable; join then waits for the watcher,
        // which may still be inside meanwhile.
        const quint64 one = 1;
        (void)::write(wake, &one, sizeof one);
        watcher.join();
    }
    if (wake >= 0)
        ::close(wake);
    if (notify >= 0)
        ::close(notify);
}

} // namespace VaultFixture
