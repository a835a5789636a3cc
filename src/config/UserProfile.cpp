/*
 * Keeps the user's profile as one JSON object in memory and stores it through EncryptedFile under
 * a pass phrase made from deriveKey(). A blocking call drains the job queue, then runs prepare,
 * perform and finish on the calling thread. A background call queues a Job that becomes a Step
 * when its turn comes: its work runs on a QThread of its own, and its finish runs back on this
 * object's thread. Read and Write carry all the worker needs, and finishRead and finishWrite fold
 * the outcome into data, loaded, unreadableOnDisk, opensslUnavailable and lastSaveError.
 */
#include "config/UserProfile.h"

#include "core/PrivateFiles.h"
#include "core/SecureZero.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QThread>

#include <algorithm>

namespace {

// Keys of the github sub-object: accounts holds an array of account objects, active the chosen
// login.
const QString githubKey = QStringLiteral("github");
const QString accountsKey = QStringLiteral("accounts");
const QString activeKey = QStringLiteral("active");

// The shape of a new profile; readers also cope with any of these keys missing, as toArray() and
// toObject() of an absent value give an empty one.
QJsonObject defaultProfile()
{
    QJsonObject profile;
    profile.insert(QStringLiteral("version"), 1);
    profile.insert(QStringLiteral("features"), QJsonArray());
    profile.insert(QStringLiteral("devices"), QJsonObject());
    profile.insert(QStringLiteral("vaults"), QJsonArray());
    profile.insert(QStringLiteral("preferences"), QJsonObject());
    profile.insert(QStringLiteral("prompts"), QJsonObject());
    return profile;
}

// The text sent with featureUnlocked; an id not listed here is sent as its own message.
QString featureMessage(const QString& id)
{
    if (id == QLatin1String("devops-secrets"))
        return QStringLiteral("DevOps Cloud Secret Storage \u2014 Kubernetes, Docker, Ansible, Terraform");
    if (id == QLatin1String("usb-encryption"))
        return QStringLiteral("USB Drive Encryption \u2014 encrypt drives without reformatting");
    if (id == QLatin1String("vault-created"))
        return QStringLiteral("Encrypted vault created \u2014 additional features now available");
    return id;
}

// The stored form of an account, its token in plain JSON; it is protected only by the encryption
// of the whole file.
QJsonObject accountObject(const UserProfile::GhAccount& account)
{
    QJsonObject object;
    object.insert(QStringLiteral("login"), account.login);
    object.insert(QStringLiteral("name"), account.name);
    object.insert(QStringLiteral("email"), account.email);
    object.insert(QStringLiteral("pat"), account.pat);
    object.insert(QStringLiteral("plan"), account.plan);
    return object;
}

// Every account whose login differs, in stored order.
QJsonArray accountsWithout(const QJsonObject& github, const QString& login)
{
    QJsonArray kept;
    for (const QJsonValue& element : github.value(accountsKey).toArray()) {
        // A non-object element yields an empty login, so it is kept unless login itself is empty.
        if (element.toObject().value(QStringLiteral("login")).toString() != login)
            kept.append(element);
    }
    return kept;
}

} // namespace

// What a write needs and what came of it. Filled on the profile's thread,
// run on a worker's, read back on the profile's: never touched by two at once.
struct UserProfile::Write {
    // All taken on the profile's thread by prepareWrite; a refused write leaves json and
    // passPhrase empty.
    QString path;
    EncryptedFile::Options options;
    QByteArray json;
    QByteArray passPhrase;
    // The unreadable file goes aside before anything is written over it.
    bool setAside = false;
    // Set: nothing is run, and this is the failure.
    QString refusal;

    // Written by performWrite on the worker: failure is empty when the file was written, and
    // setAsideTarget names where the old file went.
    QString failure;
    // Also true when a set-aside was asked but the file had already gone, with setAsideTarget then
    // left empty.
    bool setAsideDone = false;
    QString setAsideTarget;
};

// Filled by prepareRead, completed by performRead on the worker, then read back by finishRead.
struct UserProfile::Read {
    QString path;
    EncryptedFile::Options options;
    QByteArray passPhrase;
    // Written when there is no profile yet.
    QByteArray defaultJson;

    bool created = false;
    QString writeFailure;
    // True when openssl ran to its end, even if it refused to decrypt; plain is then empty.
    bool opensslWorked = false;
    QByteArray plain;
};

// id tells this job's finished signal apart from that of a job finishPendingWork already ended;
// thread is a QPointer because the thread deletes itself once finished.
struct UserProfile::Running {
    std::shared_ptr<Step> step;
    QPointer<QThread> thread;
    quint64 id = 0;
};

namespace {

// A callback goes through context's event loop, so that a caller never hears
// of a job inside the call that asked for it or inside a blocking call that
// waited for it; nothing is told once context has gone.
void tell(const QPointer<QObject>& context, std::function<void()> call)
{
    // With no context the callback is dropped, so loadInBackground with its default null context
    // loads but tells nobody.
    if (context)
        QMetaObject::invokeMethod(context.data(), std::move(call), Qt::QueuedConnection);
}

} // namespace

UserProfile::UserProfile(QObject* parent)
    : QObject(parent)
{
}

UserProfile::~UserProfile()
{
    // May block for each queued job's openssl time-outs.
    finishPendingWork();
}

QString UserProfile::configDir()
{
    return QDir::homePath() + QStringLiteral("/Ostrevan/OstrevanTessaril");
}

QString UserProfile::configPath()
{
    // INI content despite the extension; stored files depend on this name.
    return configDir() + QStringLiteral("/OstrevanTessaril.yaml");
}

QString UserProfile::profilePath()
{
    return configDir() + QStringLiteral("/profile.enc");
}

// loadInBackground's job run on this thread, so the caller waits for the whole openssl run.
bool UserProfile::load()
{
    finishPendingWork();
    const std::shared_ptr<Read> read = prepareRead();
    performRead(*read);
    return finishRead(*read);
}

void UserProfile::loadInBackground(QObject* context, std::function<void(bool)> done)
{
    const QPointer<QObject> told(context);
    // The Read is prepared only when the job's turn comes, so the time-outs and pass phrase are
    // those in force then.
    enqueue([this, told, done] {
        const std::shared_ptr<Read> read = prepareRead();
        Step step;
        step.work = [read] { performRead(*read); };
        step.finish = [this, read, told, done] {
            const bool loadedNow = finishRead(*read);
            if (done)
                tell(told, [done, loadedNow] { done(loadedNow); });
        };
        return step;
    });
}

std::shared_ptr<UserProfile::Read> UserProfile::prepareRead() const
{
    auto read = std::make_shared<Read>();
    read->path = profilePath();
    read->options = fileOptions();
    // The pass phrase is the key's hex text, twice as many characters as the key has bytes.
    read->passPhrase = deriveKey().toHex();
    read->defaultJson = QJsonDocument(defaultProfile()).toJson(QJsonDocument::Compact);
    return read;
}

void UserProfile::performRead(Read& read)
{
    EncryptedFile::removeLeftovers(read.path);
    // No file: the default is written at once, and its failure is kept as writeFailure.
    if (!QFileInfo::exists(read.path)) {
        read.created = true;
        read.writeFailure = EncryptedFile::write(read.path, read.defaultJson, read.passPhrase, read.options);
    } else {
        bool refused = false;
        const QString failure = EncryptedFile::read(read.path, read.passPhrase, &read.plain, read.options, &refused);
        // A refused run still counts as working; finishRead then sees empty plain and marks the
        // file unreadable.
        read.opensslWorked = failure.isEmpty() || refused;
    }
    // Wiped on the worker once used; the Read itself lives on through the Step's shared_ptr.
    secureZero(read.passPhrase);
}

bool UserProfile::finishRead(Read& read)
{
    // loaded is true even when writing the default failed; only the return value and saveError()
    // say so.
    if (read.created) {
        data = defaultProfile();
        loaded = true;
        unreadableOnDisk = false;
        opensslUnavailable = false;
        lastSaveError = read.writeFailure;
        return lastSaveError.isEmpty();
    }
    if (!read.opensslWorked) {
        // openssl is missing, hung, was killed or cannot do its work (a
        // broken install, an option it lacks): that says nothing about the
        // file, which the next start will most likely read. Until then it is
        // neither set aside nor written over.
        data = QJsonObject();
        loaded = false;
        unreadableOnDisk = false;
        opensslUnavailable = true;
        qWarning("The profile could not be read because openssl cannot work; it was kept as it is, "
                 "and changes to it are not saved in this run");
        return false;
    }
    opensslUnavailable = false;
    if (read.plain.isEmpty()) {
        // Typically the host or login name changed. The file stays as it is.
        data = QJsonObject();
        loaded = false;
        unreadableOnDisk = true;
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(read.plain);
    // Wiped once parsed; the document holds its own parsed copy.
    secureZero(read.plain);
    // Garbage or a JSON array: marked unreadable, so the next write sets the file aside first.
    if (!document.isObject()) {
        unreadableOnDisk = true;
        return false;
    }
    data = document.object();
    loaded = true;
    unreadableOnDisk = false;
    return true;
}

bool UserProfile::save()
{
    finishPendingWork();
    // Writes data as it stands; lastSaveError is set from this write either way.
    const std::shared_ptr<Write> write = prepareWrite(data);
    performWrite(*write);
    return finishWrite(*write);
}

std::shared_ptr<UserProfile::Write> UserProfile::prepareWrite(const QJsonObject& content) const
{
    auto write = std::make_shared<Write>();
    write->path = profilePath();
    write->options = fileOptions();
    // Every write of this run is refused before any key is derived, so the unread file stays as it
    // was.
    if (opensslUnavailable) {
        write->refusal = QStringLiteral("openssl could not read the profile at start, so it is not written over");
        return write;
    }
    // A profile that could not be read may still be readable elsewhere (under
    // the old host name, say) and holds the user's tokens: never write over it.
    write->setAside = unreadableOnDisk;
    write->json = QJsonDocument(content).toJson(QJsonDocument::Compact);
    write->passPhrase = deriveKey().toHex();
    return write;
}

void UserProfile::performWrite(Write& write)
{
    // A refusal becomes the failure without touching the disk.
    if (!write.refusal.isEmpty()) {
        write.failure = write.refusal;
        return;
    }
    // The set-aside is tried only while the file exists; if it fails, nothing is written over it.
    if (write.setAside && QFileInfo::exists(write.path)
        && !EncryptedFile::setAside(write.path, &write.setAsideTarget).isEmpty()) {
        write.failure = QStringLiteral("the unreadable profile could not be set aside");
    } else {
        write.setAsideDone = write.setAside;
        write.failure = EncryptedFile::write(write.path, write.json, write.passPhrase, write.options);
    }
    // Wiped on every path past the refusal, whether or not the write worked.
    secureZero(write.json);
    secureZero(write.passPhrase);
}

bool UserProfile::finishWrite(const Write& write)
{
    // The flag clears even when the write that followed failed: the old file is out of the way, so
    // later writes go straight to the path.
    if (write.setAsideDone) {
        unreadableOnDisk = false;
        if (!write.setAsideTarget.isEmpty())
            qWarning("The profile could not be read and was set aside as %s", qPrintable(write.setAsideTarget));
    } else if (write.setAside) {
        qWarning("The unreadable profile could not be set aside; it was left unchanged and nothing was written");
    }
    lastSaveError = write.failure;
    return write.failure.isEmpty();
}

// Applies the change to a copy and moves it into data only once the file holding it is written.
// Example: removing login a with a write that fails leaves a listed, and saveError() gives the
// reason.
bool UserProfile::changeNow(const Change& change)
{
    finishPendingWork();
    QJsonObject next = data;
    change(next);
    const std::shared_ptr<Write> write = prepareWrite(next);
    performWrite(*write);
    if (!finishWrite(*write))
        return false;
    data = next;
    return true;
}

void UserProfile::changeInBackground(const Change& change, QObject* context, Saved done)
{
    const QPointer<QObject> told(context);
    // change and done are copied into the job, so the caller's objects need not outlive this call.
    enqueue([this, change, told, done] {
        // The state as it is when the job's turn comes: every change asked
        // before this one is in it, and the file never goes back to an older one.
        QJsonObject next = data;
        change(next);
        const std::shared_ptr<Write> write = prepareWrite(next);
        Step step;
        step.work = [write] { performWrite(*write); };
        step.finish = [this, write, change, told, done] {
            const bool saved = finishWrite(*write);
            // Made again on what memory holds by now: a blocking setter may
            // have changed something else meanwhile.
            if (saved)
                change(data);
            const QString error = write->failure;
            // After finishBeforeExit nobody is expected to hear done, so a lost write is at least
            // on standard error.
            if (!saved && programEnding)
                qWarning("A change to the profile was not saved as the program ended (%s); the profile file "
                         "keeps what it held before",
                         qPrintable(error));
            if (done)
                tell(told, [done, saved, error] { done(saved, error); });
        };
        return step;
    });
}

void UserProfile::enqueue(Job job)
{
    // A job whose Step has no work may finish inside this call, though its callbacks still go
    // through tell.
    jobs.append(std::move(job));
    startNextJob();
}

bool UserProfile::hasPendingWork() const
{
    // running is the job on a thread; jobs holds those not yet made into a Step.
    return running || !jobs.isEmpty();
}

void UserProfile::afterPendingWork(QObject* context, std::function<void()> done)
{
    const QPointer<QObject> told(context);
    // A Step with no work: its finish runs when its turn comes, after every earlier job's finish,
    // and tell then defers done to the event loop.
    enqueue([told, done] { return Step{{}, [told, done] { tell(told, done); }}; });
}

void UserProfile::startNextJob()
{
    // Loops so that jobs with no work are finished in a row until one needs a thread or the queue
    // is empty.
    while (!running && !jobs.isEmpty()) {
        // The Job is called only now, on this thread, so it sees data as every earlier job left
        // it.
        auto step = std::make_shared<Step>(jobs.takeFirst()());
        if (!step->work) {
            if (step->finish)
                step->finish();
            continue;
        }
        running = std::make_unique<Running>();
        running->step = step;
        // Ids start at 1 and grow by one for each thread started.
        running->id = ++jobsStarted;
        QThread* thread = QThread::create([step] { step->work(); });
        running->thread = thread;
        // The signal comes from the worker, so this runs queued on this object's thread, and not
        // at all once this object is gone.
        connect(thread, &QThread::finished, this, [this, id = running->id] {
            // finishPendingWork may have ended it already.
            if (!running || running->id != id)
                return;
            endRunningJob();
            startNextJob();
        });
        // The thread object deletes itself once finished, and Running's QPointer then reads null.
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    }
}

void UserProfile::endRunningJob()
{
    const std::shared_ptr<Step> step = running->step;
    // Cleared before finish, so whatever finish starts finds no job running.
    running.reset();
    if (step->finish)
        step->finish();
}

void UserProfile::finishPendingWork()
{
    // Waits for the running thread and runs its finish here; the finished handler later finds
    // another id and returns. Then it starts the next job, until the queue is empty.
    for (;;) {
        if (!running) {
            if (jobs.isEmpty())
                return;
            startNextJob();
            continue;
        }
        if (running->thread)
            running->thread->wait();
        endRunningJob();
    }
}

void UserProfile::finishBeforeExit()
{
    // Set before draining, so every background write that fails from here on is logged.
    programEnding = true;
    finishPendingWork();
}

EncryptedFile::Options UserProfile::fileOptions() const
{
    // Copies the public time-outs at each call, so changing them affects only jobs prepared later.
    EncryptedFile::Options options;
    options.startTimeoutMs = startTimeoutMs;
    options.finishTimeoutMs = finishTimeoutMs;
    return options;
}

bool UserProfile::encrypt(const QByteArray& data, const QString& path)
{
    return encryptFile(data, path).isEmpty();
}

QString UserProfile::encryptFile(const QByteArray& data, const QString& path)
{
    // Independent of the job queue: nothing here waits for background work.
    QByteArray passPhrase = deriveKey().toHex();
    const QString failure = EncryptedFile::write(path, data, passPhrase, fileOptions());
    secureZero(passPhrase);
    return failure;
}

QByteArray UserProfile::decrypt(const QString& path)
{
    bool finished = false;
    return decryptFile(path, &finished);
}

QByteArray UserProfile::decryptFile(const QString& path, bool* opensslWorked)
{
    *opensslWorked = false;
    // A missing file gives empty bytes without running openssl, and opensslWorked stays false.
    if (!QFileInfo::exists(path))
        return QByteArray();
    QByteArray passPhrase = deriveKey().toHex();
    QByteArray plain;
    bool refused = false;
    const QString failure = EncryptedFile::read(path, passPhrase, &plain, fileOptions(), &refused);
    secureZero(passPhrase);
    *opensslWorked = failure.isEmpty() || refused;
    return plain;
}

QByteArray UserProfile::deriveKey() const
{
    // Another label gives another key, and files already stored would no longer decrypt.
    return EncryptedFile::machineKey(QStringLiteral("Rodudede-Profile-v4"));
}

bool UserProfile::isFeatureUnlocked(const QString& id) const
{
    const QJsonArray features = data.value(QStringLiteral("features")).toArray();
    return std::any_of(features.begin(), features.end(),
                       [&id](const QJsonValue& v) { return v.isString() && v.toString() == id; });
}

bool UserProfile::unlockFeature(const QString& id)
{
    // Every blocking setter first lets the background jobs end: a read
    // still due would otherwise replace the change made here.
    finishPendingWork();
    // Already there: true, with neither a write nor a signal.
    if (isFeatureUnlocked(id))
        return true;
    QJsonArray features = data.value(QStringLiteral("features")).toArray();
    features.append(id);
    data.insert(QStringLiteral("features"), features);
    const bool saved = save();
    // Emitted whether or not the save worked; the feature stays unlocked in memory either way.
    emit featureUnlocked(id, featureMessage(id));
    return saved;
}

QStringList UserProfile::unlockedFeatures() const
{
    QStringList ids;
    for (const QJsonValue& v : data.value(QStringLiteral("features")).toArray())
        ids.append(v.toString());
    return ids;
}

bool UserProfile::isDeviceSeen(const QString& deviceId) const
{
    return data.value(QStringLiteral("devices")).toObject().contains(deviceId);
}

bool UserProfile::markDeviceSeen(const QString& deviceId)
{
    finishPendingWork();
    QJsonObject devices = data.value(QStringLiteral("devices")).toObject();
    // Saved even when the device was known, so every call costs one openssl write.
    if (!devices.contains(deviceId)) {
        devices.insert(deviceId, QJsonObject());
        data.insert(QStringLiteral("devices"), devices);
    }
    return save();
}

QString UserProfile::devicePreference(const QString& deviceId, const QString& key) const
{
    return data.value(QStringLiteral("devices")).toObject().value(deviceId).toObject().value(key).toString();
}

bool UserProfile::setDevicePreference(const QString& deviceId, const QString& key, const QString& value)
{
    finishPendingWork();
    QJsonObject devices = data.value(QStringLiteral("devices")).toObject();
    QJsonObject device = devices.value(deviceId).toObject();
    // An unknown device is created here too, so it counts as seen afterwards.
    device.insert(key, value);
    devices.insert(deviceId, device);
    data.insert(QStringLiteral("devices"), devices);
    return save();
}

QStringList UserProfile::vaultPaths() const
{
    QStringList paths;
    for (const QJsonValue& v : data.value(QStringLiteral("vaults")).toArray())
        paths.append(v.toString());
    return paths;
}

bool UserProfile::addVaultPath(const QString& path)
{
    finishPendingWork();
    QJsonArray vaults = data.value(QStringLiteral("vaults")).toArray();
    // A path already listed gives true with no write.
    for (const QJsonValue& v : vaults) {
        if (v.isString() && v.toString() == path)
            return true;
    }
    vaults.append(path);
    data.insert(QStringLiteral("vaults"), vaults);
    return save();
}

bool UserProfile::removeVaultPath(const QString& path)
{
    finishPendingWork();
    QJsonArray kept;
    // Every matching entry goes and non-string entries stay; the file is saved even when nothing
    // matched.
    for (const QJsonValue& v : data.value(QStringLiteral("vaults")).toArray()) {
        if (!(v.isString() && v.toString() == path))
            kept.append(v);
    }
    data.insert(QStringLiteral("vaults"), kept);
    return save();
}

QString UserProfile::preference(const QString& key, const QString& defaultValue) const
{
    const QJsonValue value = data.value(QStringLiteral("preferences")).toObject().value(key);
    // A non-string or empty stored value reads as the default.
    if (!value.isString() || value.toString().isEmpty())
        return defaultValue;
    return value.toString();
}

bool UserProfile::setPreference(const QString& key, const QString& value)
{
    return setPreferences({{key, value}});
}

bool UserProfile::setPreferences(const QList<QPair<QString, QString>>& values)
{
    finishPendingWork();
    QJsonObject preferences = data.value(QStringLiteral("preferences")).toObject();
    for (const auto& [key, value] : values)
        preferences.insert(key, value.isNull() ? QString(QLatin1String("")) : value);
    data.insert(QStringLiteral("preferences"), preferences);
    return save();
}

bool UserProfile::hasAnsweredPrompt(const QString& id) const
{
    // Any answer, an empty one included, counts as answered.
    return data.value(QStringLiteral("prompts")).toObject().contains(id);
}

bool UserProfile::setPromptAnswer(const QString& id, const QString& answer)
{
    finishPendingWork();
    QJsonObject prompts = data.value(QStringLiteral("prompts")).toObject();
    prompts.insert(id, answer);
    data.insert(QStringLiteral("prompts"), prompts);
    return save();
}

QString UserProfile::promptAnswer(const QString& id) const
{
    return data.value(QStringLiteral("prompts")).toObject().value(id).toString();
}

QList<UserProfile::GhAccount> UserProfile::githubAccounts() const
{
    QList<GhAccount> accounts;
    for (const QJsonValue& element : data.value(githubKey).toObject().value(accountsKey).toArray()) {
        const QJsonObject object = element.toObject();
        // Missing fields read as empty strings; a non-object element gives an account whose fields
        // are all empty.
        accounts.append({object.value(QStringLiteral("login")).toString(),
                         object.value(QStringLiteral("name")).toString(),
                         object.value(QStringLiteral("email")).toString(),
                         object.value(QStringLiteral("pat")).toString(),
                         object.value(QStringLiteral("plan")).toString()});
    }
    return accounts;
}

namespace {

// The four changes to the GitHub accounts, on a copy of the profile.
std::function<void(QJsonObject&)> upsertAccount(const UserProfile::GhAccount& account)
{
    // Drops every account of that login, then appends one: a changed account moves to the end, and
    // duplicates become one.
    return [account](QJsonObject& profile) {
        QJsonObject github = profile.value(githubKey).toObject();
        QJsonArray accounts = accountsWithout(github, account.login);
        accounts.append(accountObject(account));
        github.insert(accountsKey, accounts);
        profile.insert(githubKey, github);
    };
}

std::function<void(QJsonObject&)> removeAccount(const QString& login)
{
    return [login](QJsonObject& profile) {
        QJsonObject github = profile.value(githubKey).toObject();
        github.insert(accountsKey, accountsWithout(github, login));
        profile.insert(githubKey, github);
    };
}

std::function<void(QJsonObject&)> setActive(const QString& login)
{
    // Stored as given; no account of that login need exist.
    return [login](QJsonObject& profile) {
        QJsonObject github = profile.value(githubKey).toObject();
        github.insert(activeKey, login);
        profile.insert(githubKey, github);
    };
}

} // namespace

bool UserProfile::addGithubAccount(const GhAccount& account)
{
    return changeNow(upsertAccount(account));
}

bool UserProfile::updateGithubAccount(const GhAccount& account)
{
    // The same upsert, so unlike the background form it stores the token passed in and adds the
    // account when none has that login.
    return addGithubAccount(account);
}

bool UserProfile::removeGithubAccount(const QString& login)
{
    return changeNow(removeAccount(login));
}

void UserProfile::addGithubAccount(const GhAccount& account, QObject* context, Saved done)
{
    changeInBackground(upsertAccount(account), context, std::move(done));
}

void UserProfile::updateGithubAccount(const GhAccount& account, QObject* context, Saved done)
{
    // The token is the one stored when the write's turn comes: one added
    // meanwhile under this login must not be put back to the older one.
    changeInBackground(
        [account](QJsonObject& profile) {
            const QJsonObject github = profile.value(githubKey).toObject();
            // Only the first account of that login is used; with none, the profile stays as it
            // was, yet the write still runs.
            for (const QJsonValue& element : github.value(accountsKey).toArray()) {
                const QJsonObject stored = element.toObject();
                if (stored.value(QStringLiteral("login")).toString() != account.login)
                    continue;
                GhAccount updated = account;
                // Example: stored token t2, account passed with t1: the result keeps t2 together
                // with the passed name, e-mail and plan.
                updated.pat = stored.value(QStringLiteral("pat")).toString();
                upsertAccount(updated)(profile);
                return;
            }
        },
        context, std::move(done));
}

void UserProfile::removeGithubAccount(const QString& login, QObject* context, Saved done)
{
    changeInBackground(removeAccount(login), context, std::move(done));
}

void UserProfile::setActiveGithubLogin(const QString& login, QObject* context, Saved done)
{
    changeInBackground(setActive(login), context, std::move(done));
}

QString UserProfile::activeGithubLogin() const
{
    return data.value(githubKey).toObject().value(activeKey).toString();
}

bool UserProfile::setActiveGithubLogin(const QString& login)
{
    return changeNow(setActive(login));
}
