/*
 * Keeps the site list as a compact JSON array in an encrypted file and remembers what the last
 * read found, so that a save never replaces a file that exists but could not be read. read is
 * static and touches no member, so reader can hand copies of path, key and time-outs to a worker.
 * take then applies the Reading to the object, setting the onDisk state and the reason. save first
 * reads synchronously if no reading has been taken, and setAside moves an unreadable file away so
 * saving can start afresh.
 */
#include "ui/remote/SiteStore.h"

#include "core/SecureZero.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace {

// Only a JSON string counts; a number, null or missing key gives the fallback.
QString text(const QJsonObject& object, const char* key, const QString& missing = QString())
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : missing;
}

int whole(const QJsonObject& object, const char* key, int missing)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return missing;
    // toInteger returns the fallback for a fraction, and that fallback also serves as the
    // rejection mark; values outside int fall back too, so a port of 22.5 or 3000000000 becomes
    // the default.
    const qint64 number = value.toInteger(std::numeric_limits<qint64>::min());
    if (number == std::numeric_limits<qint64>::min() || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return missing;
    return int(number);
}

} // namespace

SiteStore::SiteStore(const QString& path, const QByteArray& key)
    : filePath(path)
    , passPhrase(key)
{
}

SiteStore::~SiteStore()
{
    secureZero(passPhrase);
}

EncryptedFile::Options SiteStore::options() const
{
    EncryptedFile::Options options;
    options.startTimeoutMs = startTimeoutMs;
    options.finishTimeoutMs = finishTimeoutMs;
    return options;
}

QList<SiteProfile> SiteStore::load()
{
    return take(read(filePath, passPhrase, startTimeoutMs, finishTimeoutMs));
}

std::function<SiteStore::Reading()> SiteStore::reader() const
{
    // Captures by value, so the worker needs nothing from this object.
    return [path = filePath, key = passPhrase, start = startTimeoutMs, finish = finishTimeoutMs] {
        return read(path, key, start, finish);
    };
}

SiteStore::Reading SiteStore::read(const QString& filePath, const QByteArray& passPhrase, int startTimeoutMs,
                                   int finishTimeoutMs)
{
    EncryptedFile::Options options;
    options.startTimeoutMs = startTimeoutMs;
    options.finishTimeoutMs = finishTimeoutMs;
    Reading reading;
    EncryptedFile::removeLeftovers(filePath);
    if (!QFileInfo::exists(filePath)) {
        reading.absent = true;
        return reading;
    }
    QByteArray plain;
    bool refused = false;
    const QString failure = EncryptedFile::read(filePath, passPhrase, &plain, options, &refused);
    const QString wrongKey = QStringLiteral("it could not be decrypted with the key of this computer and login (the "
                                            "host name or the login name has changed since it was saved, or the "
                                            "file is damaged)");
    if (!failure.isEmpty()) {
        // Only a refusal marks the file unreadable and swaps in the wrong-key text; any other
        // failure keeps its own text and ends up as NotRead in take.
        reading.unreadable = refused;
        reading.failure = refused ? wrongKey : failure;
        return reading;
    }
    // A wrong key ends in valid padding about once in 256 tries, and openssl
    // then hands over noise: text that is no JSON at all was never ours.
    QJsonParseError parsed;
    // Parsed here only to learn whether the bytes are JSON at all; fromJson parses them again for
    // the sites.
    const bool isJson = (QJsonDocument::fromJson(plain, &parsed), parsed.error == QJsonParseError::NoError);
    bool isArray = false;
    reading.sites = fromJson(plain, &isArray);
    // Zeroed as soon as the sites have been taken out of it.
    secureZero(plain);
    if (!isArray) {
        reading.unreadable = true;
        reading.failure =
            isJson ? QStringLiteral("it was decrypted, but holds no list of sites (the file is damaged)") : wrongKey;
    }
    return reading;
}

QList<SiteProfile> SiteStore::take(const Reading& reading)
{
    reason = reading.failure;
    if (reading.absent)
        onDisk = OnDisk::Absent;
    else if (reading.unreadable)
        onDisk = OnDisk::Unreadable;
    else if (!reading.failure.isEmpty())
        onDisk = OnDisk::NotRead;
    else
        onDisk = OnDisk::Read;
    return reading.sites;
}

QString SiteStore::save(const QList<SiteProfile>& sites)
{
    // With no reading taken yet, a synchronous load sets onDisk; its sites are dropped, because
    // only the state matters here.
    if (onDisk == OnDisk::Unknown)
        load();
    // A file that vanished after the failed read no longer blocks the save.
    if ((onDisk == OnDisk::NotRead || onDisk == OnDisk::Unreadable) && QFileInfo::exists(filePath))
        return QStringLiteral("the stored sites could not be read, so nothing was written over them");
    const QString failure = EncryptedFile::write(filePath, toJson(sites), passPhrase, options());
    if (failure.isEmpty())
        onDisk = OnDisk::Read;
    return failure;
}

QString SiteStore::setAside(QString* movedTo)
{
    const QString failure = EncryptedFile::setAside(filePath, movedTo);
    if (failure.isEmpty()) {
        // The file is gone from its path, so saves may now create a new one.
        onDisk = OnDisk::Absent;
        reason.clear();
    }
    return failure;
}

QByteArray SiteStore::toJson(const QList<SiteProfile>& sites)
{
    QJsonArray array;
    for (const SiteProfile& site : sites) {
        QJsonObject object;
        object.insert(QStringLiteral("name"), site.name);
        object.insert(QStringLiteral("group"), site.group);
        object.insert(QStringLiteral("hostname"), site.hostname);
        object.insert(QStringLiteral("user"), site.user);
        object.insert(QStringLiteral("port"), site.port);
        object.insert(QStringLiteral("auth"), site.auth);
        object.insert(QStringLiteral("keyPath"), site.keyPath);
        object.insert(QStringLiteral("remoteDir"), site.remoteDir);
        object.insert(QStringLiteral("localDir"), site.localDir);
        object.insert(QStringLiteral("protocol"), site.protocol);
        object.insert(QStringLiteral("color"), site.color);
        object.insert(QStringLiteral("notes"), site.notes);
        object.insert(QStringLiteral("compression"), site.compression);
        object.insert(QStringLiteral("keepAlive"), site.keepAlive);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<SiteProfile> SiteStore::fromJson(const QByteArray& json, bool* isArray)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // Anything other than a JSON array, including an object or unparsable bytes, gives an empty
    // list; isArray tells the caller which case it was.
    if (isArray)
        *isArray = document.isArray();
    QList<SiteProfile> sites;
    const QJsonArray array = document.array();
    for (const QJsonValue& element : array) {
        // An element that is no object still counts, with every default.
        const QJsonObject object = element.toObject();
        SiteProfile site;
        site.name = text(object, "name");
        site.group = text(object, "group");
        site.hostname = text(object, "hostname");
        site.user = text(object, "user");
        site.port = whole(object, "port", 22);
        site.auth = text(object, "auth", QStringLiteral("key"));
        site.keyPath = text(object, "keyPath");
        site.remoteDir = text(object, "remoteDir");
        site.localDir = text(object, "localDir");
        site.protocol = text(object, "protocol", QStringLiteral("ssh"));
        site.color = text(object, "color");
        site.notes = text(object, "notes");
        const QJsonValue compression = object.value(QStringLiteral("compression"));
        // Only a JSON true turns compression on.
        site.compression = compression.isBool() && compression.toBool();
        site.keepAlive = whole(object, "keepAlive", 60);
        sites << site;
    }
    return sites;
}
