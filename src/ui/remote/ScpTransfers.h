#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The program's scp transfers. Each runs in the background, never holding
// the window and with no limit on how long it may take, and is watched to
// its end: a line through logLine says it finished, or that it failed with
// scp's own reason. scp runs in batch mode: it has no terminal the user can
// see, so a password or host-key question would wait unseen for ever (or
// stop it, when the program was started from a terminal); ssh then fails at
// once and says why. A transfer still running when the program ends is
// named on standard error.
//
// A download never replaces anything local unasked. scp writes into a fresh
// owner-only folder made in the local folder (on the same file system, so
// that each item moves into place by one rename), and only once scp has
// ended well is each item moved to its place: a local file of the same name
// is replaced only when askReplace agrees, and only while it is still the
// file the question named (its permissions kept, as scp keeps them when it
// writes over a file); a folder is merged into a local folder of the same
// name, item by item; a file is never put in a folder's place, nor a folder
// in a file's. A transfer that fails changes nothing local. The private
// folder then goes with whatever is left in it; one left behind by a
// program that was killed is removed by the next download into the same
// folder, when its name and content show it is one of these folders.
class ScpTransfers : public QObject
{
    Q_OBJECT
public:
    explicit ScpTransfers(QObject* parent = nullptr);
    ~ScpTransfers() override;

    // The answer to "replace this local file with the downloaded one?"; an
    // "All" answer holds for the rest of that download's questions.
    enum class Answer { Replace, Keep, ReplaceAll, KeepAll };
    // Asked once for each local file a download would replace, with its
    // path; more is true when other such files follow. Downloads ask one at
    // a time. Unset, every local file is kept.
    std::function<Answer(const QString& path, bool more)> askReplace;

    // Copies localPath to remoteTarget ("user@host:path"), as a shell's scp
    // does (it replaces on the remote side). options are scp's own ("-r",
    // "-P", "-i"); the paths follow "--". ended, when given, hears how it
    // ended, with the line told, as long as this object lives.
    void upload(const QStringList& options, const QString& localPath, const QString& remoteTarget,
                const std::function<void(bool ok, const QString& line)>& ended = {});
    // Copies remoteTarget to localPath as scp would (into localPath when it
    // is a folder, else under its name), placing what arrives as above.
    void download(const QStringList& options, const QString& remoteTarget, const QString& localPath);

    // The options every scp run gets ahead of the caller's.
    static QStringList promptFreeOptions();

Q_SIGNALS:
    void logLine(const QString& line);

private:
    struct Download;
    struct Placing;
    void start(const QStringList& arguments, const QString& note,
               const std::function<void(bool started, bool ok, const QString& why)>& ended);
    // Removes the private folders that downloads into folder left behind
    // when the program was killed.
    void sweepLeftovers(const Download& download);
    void placeInTurn(const std::shared_ptr<Download>& download);
    // False when this object went while a question was open.
    bool place(const std::shared_ptr<Download>& download);
    void finish(Download& download);

    QObject* runs = nullptr;   // owns the scp runs, which go before anything they write into
    QList<std::shared_ptr<Download>> waiting;   // ended well, to be placed in turn
    bool placing = false;
};
