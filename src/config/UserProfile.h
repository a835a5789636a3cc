#pragma once

#include "core/EncryptedFile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The user's profile (personal details, preferences, known vaults, GitHub
// accounts with their tokens, progress records), kept in memory as one JSON
// object and stored encrypted by the openssl tool under a pass phrase derived
// from the host and login names, so that no password has to be asked for.
// Every setter writes the file at once and returns whether it was written
// (saveError() says why not). Also names the places where the program keeps
// its own files.
//
// Each read or write is an openssl run that may take seconds, or stall. A
// caller that needs no answer at once asks for it in the background: every
// such job runs on a thread of its own, one at a time, in the order asked,
// and its outcome is told from the event loop. A blocking call (load, save,
// any setter that returns a result) first lets every job asked before it
// end, so the file is never written by two at once nor overtaken by an
// older state.
class UserProfile : public QObject
{
    Q_OBJECT
public:
    struct GhAccount {
        QString login;
        QString name;
        QString email;
        QString pat;
        QString plan;
    };

    // Whether a background write was made, and why not.
    using Saved = std::function<void(bool saved, const QString& error)>;

    explicit UserProfile(QObject* parent = nullptr);
    // Waits for the background jobs still asked for: a change the user made
    // is written before the program ends.
    ~UserProfile() override;

    // Recomputed from the home folder on every call; nothing is created.
    static QString configDir();
    static QString configPath();
    static QString profilePath();

    // Reads the profile file, or creates and writes the default profile when
    // there is none. False when the file could not be decrypted or does not
    // hold a JSON object; that file is then kept, and set aside before the
    // next write. False too when openssl did not run to the end (missing,
    // hung, killed): the file is then left alone and every save of this run
    // fails, so a later start reads it as before.
    bool load();
    // True only when the new file is in place; a failed write keeps the old
    // one, and saveError() gives the reason.
    [[nodiscard]] bool save();
    // Why the last save failed; empty after a save that worked.
    QString saveError() const { return lastSaveError; }
    // load() in the background; done hears its result from context's
    // event loop (not at all once context has gone).
    void loadInBackground(QObject* context = nullptr, std::function<void(bool loaded)> done = {});
    // True from a background job's asking until it has ended.
    bool hasPendingWork() const;
    // done runs from context's event loop once every job asked so far has
    // ended, never before this returns.
    void afterPendingWork(QObject* context, std::function<void()> done);
    // Blocks until every job asked so far has ended.
    void finishPendingWork();
    // The same as the program ends, before any other tool is ended: every
    // write asked for is carried out, each within its own time-outs. Nobody
    // hears of a background write from here on, so one that fails is told on
    // standard error (the file keeps what it held).
    void finishBeforeExit();

    bool encrypt(const QByteArray& data, const QString& path);
    // The plain bytes; empty on any failure.
    QByteArray decrypt(const QString& path);
    // SHA-256 of host name, login name and a fixed label. Files already stored
    // depend on this exact text.
    QByteArray deriveKey() const;

    bool isFeatureUnlocked(const QString& id) const;
    bool unlockFeature(const QString& id);
    QStringList unlockedFeatures() const;

    bool isDeviceSeen(const QString& deviceId) const;
    bool markDeviceSeen(const QString& deviceId);
    QString devicePreference(const QString& deviceId, const QString& key) const;
    bool setDevicePreference(const QString& deviceId, const QString& key, const QString& value);

    QStringList vaultPaths() const;
    bool addVaultPath(const QString& path);
    bool removeVaultPath(const QString& path);

    // The default also stands in for an empty stored value.
    QString preference(const QString& key, const QString& defaultValue = QString()) const;
    bool setPreference(const QString& key, const QString& value);
    // Several preferences, in order, with one write of the file for all of
    // them (each write is a PBKDF2 run of openssl); the result is that write's.
    bool setPreferences(const QList<QPair<QString, QString>>& values);

    bool hasAnsweredPrompt(const QString& id) const;
    bool setPromptAnswer(const QString& id, const QString& answer);
    QString promptAnswer(const QString& id) const;

    // The GitHub accounts hold tokens: a change to them that could not be
    // written is undone, so the accounts listed are those the next start
    // finds. Other changes stay in memory for the rest of the run.
    QList<GhAccount> githubAccounts() const;
    // Upsert by login: the account ends up last in the list.
    bool addGithubAccount(const GhAccount& account);
    bool updateGithubAccount(const GhAccount& account);
    // The active login is left as it is, even when it names the removed account.
    bool removeGithubAccount(const QString& login);
    QString activeGithubLogin() const;
    bool setActiveGithubLogin(const QString& login);
    // The same four changes in the background. The change is made in memory
    // once the file holding it is written, so that what is listed is what
    // the next start finds; done hears whether it was, and why not.
    void addGithubAccount(const GhAccount& account, QObject* context, Saved done);
    // The stored account's name, e-mail and plan; its token stays the one
    // stored when the write is made, and nothing changes without an account
    // of that login.
    void updateGithubAccount(const GhAccount& account, QObject* context, Saved done);
    void removeGithubAccount(const QString& login, QObject* context, Saved done);
    void setActiveGithubLogin(const QString& login, QObject* context, Saved done);

    // Each openssl run blocks the GUI thread for at most these.
    int startTimeoutMs = 5000;
    int finishTimeoutMs = 10000;

Q_SIGNALS:
    void featureUnlocked(const QString& feature, const QString& message);

private:
    using Change = std::function<void(QJsonObject&)>;
    struct Write;
    struct Read;
    // One job's turn: work runs on a thread of its own and touches nothing
    // of this object (empty: nothing to run), then finish on this thread.
    struct Step {
        std::function<void()> work;
        std::function<void()> finish;
    };
    // Called on this object's thread when the job's turn comes.
    using Job = std::function<Step()>;
    struct Running;

    // The GitHub accounts' change, written at once: kept only when written.
    bool changeNow(const Change& change);
    void changeInBackground(const Change& change, QObject* context, Saved done);
    void enqueue(Job job);
    void startNextJob();
    void endRunningJob();

    // What a write needs, taken on this thread; nothing of the object is
    // touched while it runs.
    std::shared_ptr<Write> prepareWrite(const QJsonObject& content) const;
    static void performWrite(Write& write);
    // The write's outcome kept: true when the file was written.
    bool finishWrite(const Write& write);
    std::shared_ptr<Read> prepareRead() const;
    static void performRead(Read& read);
    bool finishRead(Read& read);

    QByteArray decryptFile(const QString& path, bool* opensslWorked);
    // encrypt() with the failure text, empty on success.
    QString encryptFile(const QByteArray& data, const QString& path);
    EncryptedFile::Options fileOptions() const;

    QJsonObject data;
    bool loaded = false;
    // The file on disk could not be read: it must not be overwritten.
    bool unreadableOnDisk = false;
    // The file on disk was never read because openssl could not be run.
    bool opensslUnavailable = false;
    QString lastSaveError;
    // Set by finishBeforeExit: the outcomes are no longer heard.
    bool programEnding = false;

    QList<Job> jobs;
    std::unique_ptr<Running> running;
    quint64 jobsStarted = 0;
};
