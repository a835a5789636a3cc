/*
 * Puts software authenticators behind libfido2's device I/O hooks. The constructor makes this the
 * one active bus and points FidoDeviceManager's manifest source and device attacher here. Listings
 * then come from plugged slots, and each created device uses softIo's four functions. open finds
 * the authenticator by path and creates a Channel. write feeds each 64-byte report into that
 * channel, which reassembles a request, dispatches it and queues the reply reports that read hands
 * back one at a time. One process-wide lock guards this state, and the destructor waits for open
 * channels to close.
 */
#include "SoftFidoBus.h"

#include "fido/FidoDeviceManager.h"

#include <fido.h>

#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>
#include <QtGlobal>

#include <atomic>
#include <deque>

namespace {

// The device manager lists keys on a thread of its own while tests and
// actions use the bus on the main one: everything the bus holds, and every
// authenticator's work, is touched under this lock. A hung key's wait is not.
// Never destroyed, as a listing may outlast the test.
QMutex& busLock()
{
    static auto* mutex = new QMutex;
    return *mutex;
}
QWaitCondition& channelClosed()
{
    static auto* condition = new QWaitCondition;
    return *condition;
}
// Counted under the bus lock; the destructor waits until it reaches zero.
int liveChannels = 0;
// Atomic because a hung read changes it after releasing the lock.
std::atomic<int> hungReads{0};

// Null outside a bus's lifetime; open then fails and the manifest is empty.
SoftFidoBus* activeBus = nullptr;

constexpr int reportSize = 64;
constexpr quint8 cmdInit = 0x86;
constexpr quint8 cmdCbor = 0x90;
constexpr quint8 cmdCancel = 0x91;
constexpr quint8 cmdError = 0xbf;
constexpr quint8 capCbor = 0x04;
constexpr quint8 capNoMsg = 0x08;
// Stands in for a limit of -1, so a hung read still returns.
constexpr int unlimitedWaitMs = 3000;

// One open device: reassembles request messages from reports and queues the
// reports of each answer.
struct Channel
{
    SoftAuthenticator* authenticator = nullptr;
    quint32 assignedCid = 0;
    QByteArray cid;
    quint8 command = 0;
    int expected = -1;
    QByteArray message;
    std::deque<QByteArray> replies;
    bool hung = false; // a request went unanswered: reads wait out their limit

    // An init report is 4 cid bytes, the command, a big-endian length and up to 57 payload bytes;
    // each continuation is the cid, a sequence number and up to 59 bytes. A 100-byte payload gives
    // 57 bytes, then 43 in sequence 0, each report zero-padded to 64.
    void queue(const QByteArray& toCid, quint8 cmd, const QByteArray& payload)
    {
        QByteArray frame = toCid;
        frame.append(static_cast<char>(cmd));
        frame.append(static_cast<char>(payload.size() >> 8));
        frame.append(static_cast<char>(payload.size() & 0xff));
        qsizetype pos = qMin<qsizetype>(payload.size(), reportSize - 7);
        frame += payload.left(pos);
        frame.resize(reportSize, '\0');
        replies.push_back(frame);
        for (quint8 seq = 0; pos < payload.size(); ++seq) {
            QByteArray cont = toCid;
            cont.append(static_cast<char>(seq));
            const qsizetype n = qMin<qsizetype>(payload.size() - pos, reportSize - 5);
            cont += payload.mid(pos, n);
            cont.resize(reportSize, '\0');
            replies.push_back(cont);
            pos += n;
        }
    }

    void dispatch()
    {
        // An authenticator that is not answering, or a CBOR request whose first byte is in
        // silentOn, gets no reply, and later reads on the channel wait.
        const bool silent = !authenticator->answering
            || (command == cmdCbor && !message.isEmpty()
                && authenticator->silentOn.contains(static_cast<quint8>(message.at(0))));
        if (silent) {
            hung = true;
            return;
        }
        switch (command) {
        case cmdInit: {
            // Shared by every channel and every bus, so each INIT gets a new channel id.
            static quint32 nextCid = 0x0c0ffee0;
            assignedCid = ++nextCid;
            // Echoes the first 8 bytes of the request, then the new id from high byte to low.
            QByteArray reply = message.left(8);
            for (int s = 24; s >= 0; s -= 8)
                reply.append(static_cast<char>(assignedCid >> s));
            reply.append(char(2)); // CTAPHID protocol version
            reply.append(char(1)); // device version 1.0.0
            reply.append(char(0));
            reply.append(char(0));
            reply.append(static_cast<char>(capCbor | capNoMsg));
            queue(cid, cmdInit, reply);
            break;
        }
        case cmdCbor:
            queue(cid, cmdCbor, authenticator->handle(message));
            break;
        case cmdCancel:
            break;
        default:
            // Any other command gets a one-byte error reply.
            queue(cid, cmdError, QByteArray(1, '\x01'));
            break;
        }
    }

    void receive(const QByteArray& frame)
    {
        const auto head = static_cast<quint8>(frame.at(4));
        // A set high bit marks an init report, which starts a new message and drops any partial
        // one; a continuation is ignored unless a message is in progress.
        if (head & 0x80) {
            cid = frame.left(4);
            command = head;
            expected = (static_cast<quint8>(frame.at(5)) << 8) | static_cast<quint8>(frame.at(6));
            message = frame.mid(7, qMin(expected, reportSize - 7));
        } else if (expected >= 0) {
            message += frame.mid(5, qMin<qsizetype>(expected - message.size(), reportSize - 5));
        } else {
            return;
        }
        // For a 100-byte message, the init report brings 57 bytes and the next one min(43, 59), so
        // the total reaches 100 and the message is dispatched.
        if (message.size() >= expected) {
            expected = -1;
            dispatch();
        }
    }
};

} // namespace

struct SoftFidoBusIo
{
    static void* open(const char* path)
    {
        const QMutexLocker lock(&busLock());
        if (!activeBus)
            return nullptr;
        SoftAuthenticator* authenticator = activeBus->findAuthenticator(QString::fromUtf8(path));
        // Also null for a slot plugged as unreachable, so libfido2's open fails.
        if (!authenticator)
            return nullptr;
        ++activeBus->openCount;
        ++liveChannels;
        auto* channel = new Channel;
        channel->authenticator = authenticator;
        return channel;
    }

    static void close(void* handle)
    {
        const QMutexLocker lock(&busLock());
        if (activeBus)
            ++activeBus->closeCount;
        --liveChannels;
        // Wakes the destructor, which may be waiting for the last channel.
        channelClosed().wakeAll();
        delete static_cast<Channel*>(handle);
    }

    static int read(void* handle, unsigned char* buf, size_t len, int ms)
    {
        auto* channel = static_cast<Channel*>(handle);
        QMutexLocker lock(&busLock());
        // Every limit is recorded, including reads that find nothing.
        if (activeBus)
            activeBus->limits << ms;
        if (channel->replies.empty()) {
            // A key that hangs keeps the caller waiting as long as it is
            // allowed to; without a limit (-1) that is for ever, which here
            // ends after a while so that the test can report it.
            const bool hung = channel->hung;
            // The lock is released before waiting, so other threads can use the bus while a hung
            // key keeps this caller.
            lock.unlock();
            if (hung) {
                ++hungReads;
                QThread::msleep(static_cast<unsigned long>(ms < 0 ? unlimitedWaitMs : ms));
                --hungReads;
            }
            return -1;
        }
        const QByteArray frame = channel->replies.front();
        channel->replies.pop_front();
        // One queued report per read, cut to len.
        const size_t n = qMin(len, static_cast<size_t>(frame.size()));
        memcpy(buf, frame.constData(), n);
        return static_cast<int>(n);
    }

    static int write(void* handle, const unsigned char* buf, size_t len)
    {
        auto* channel = static_cast<Channel*>(handle);
        // libfido2 writes a report-id byte in front of each 64-byte report.
        QByteArray frame(reinterpret_cast<const char*>(buf), static_cast<qsizetype>(len));
        if (frame.size() == reportSize + 1)
            frame.remove(0, 1);
        // Only 64-byte reports, with or without the leading id byte, are taken.
        if (frame.size() != reportSize)
            return -1;
        const QMutexLocker lock(&busLock());
        channel->receive(frame);
        return static_cast<int>(len);
    }
};

namespace {
const fido_dev_io_t softIo = {&SoftFidoBusIo::open, &SoftFidoBusIo::close, &SoftFidoBusIo::read,
                              &SoftFidoBusIo::write};
}

SoftFidoBus::SoftFidoBus()
{
    {
        const QMutexLocker lock(&busLock());
        // Only one bus may be active at a time.
        Q_ASSERT(!activeBus);
        activeBus = this;
    }
    // Through activeBus, not this: a listing on another thread may ask after
    // the bus has gone, and then finds nothing plugged in.
    FidoDeviceManager::setManifestSource([] {
        const QMutexLocker lock(&busLock());
        FidoDeviceManager::Manifest manifest;
        if (!activeBus)
            return manifest;
        manifest.result = activeBus->manifestResult;
        for (const Slot& slot : activeBus->plugged) {
            FidoDeviceManager::ManifestEntry entry;
            entry.path = slot.key.path;
            entry.product = slot.key.product;
            entry.manufacturer = slot.key.manufacturer;
            entry.vendorId = slot.key.vendorId;
            entry.productId = slot.key.productId;
            manifest.entries << entry;
        }
        return manifest;
    });
    // Every device the manager creates while the bus is active talks to the authenticators through
    // softIo.
    FidoDeviceManager::setDeviceAttacher([](fido_dev* dev) { fido_dev_set_io_functions(dev, &softIo); });
}

SoftFidoBus::~SoftFidoBus()
{
    // The hooks go first, so no new listing reaches this bus.
    FidoDeviceManager::setManifestSource({});
    FidoDeviceManager::setDeviceAttacher({});
    QMutexLocker lock(&busLock());
    activeBus = nullptr;
    // A listing still talking to one of the authenticators (one that hangs
    // keeps it for its whole wait) finishes before they go.
    const QDeadlineTimer deadline(30000);
    // wait() releases the bus lock while it sleeps, letting close() run; it gives up after 30
    // seconds.
    while (liveChannels > 0 && !deadline.hasExpired())
        channelClosed().wait(&busLock(), deadline);
}

SoftAuthenticator& SoftFidoBus::plug(const Key& key, int position)
{
    const QMutexLocker lock(&busLock());
    Slot slot{key, std::make_unique<SoftAuthenticator>()};
    SoftAuthenticator& authenticator = *slot.authenticator;
    // A negative or too-large position appends: position 5 with two slots plugged goes to the end.
    // The authenticator lives on the heap, so the reference survives the vector growing.
    if (position < 0 || position >= static_cast<int>(plugged.size()))
        plugged.push_back(std::move(slot));
    else
        plugged.insert(plugged.begin() + position, std::move(slot));
    return authenticator;
}

void SoftFidoBus::plugUnreachable(const Key& key, int position)
{
    const QMutexLocker lock(&busLock());
    Slot slot{key, nullptr};
    if (position < 0 || position >= static_cast<int>(plugged.size()))
        plugged.push_back(std::move(slot));
    else
        plugged.insert(plugged.begin() + position, std::move(slot));
}

void SoftFidoBus::unplug(const QString& path)
{
    const QMutexLocker lock(&busLock());
    // Only the first slot with that path is removed; an unknown path changes nothing.
    for (auto it = plugged.begin(); it != plugged.end(); ++it) {
        if (it->key.path == path) {
            plugged.erase(it);
            return;
        }
    }
}

SoftAuthenticator* SoftFidoBus::authenticator(const QString& path) const
{
    const QMutexLocker lock(&busLock());
    return findAuthenticator(path);
}

// The caller holds the bus lock. The first slot with the path is used, and an unreachable slot
// gives null.
SoftAuthenticator* SoftFidoBus::findAuthenticator(const QString& path) const
{
    for (const Slot& slot : plugged) {
        if (slot.key.path == path)
            return slot.authenticator.get();
    }
    return nullptr;
}

void SoftFidoBus::setManifestResult(int result)
{
    const QMutexLocker lock(&busLock());
    manifestResult = result;
}

int SoftFidoBus::opens() const
{
    const QMutexLocker lock(&busLock());
    return openCount;
}

int SoftFidoBus::closes() const
{
    const QMutexLocker lock(&busLock());
    return closeCount;
}

QList<int> SoftFidoBus::readLimits() const
{
    const QMutexLocker lock(&busLock());
    return limits;
}

int SoftFidoBus::waitingReads() const
{
    // Read without the lock; the counter is atomic.
    return hungReads;
}

void SoftFidoBus::withAuthenticators(const std::function<void()>& change)
{
    const QMutexLocker lock(&busLock());
    // Runs under the bus lock, so no write or dispatch can run during the change.
    change();
}
