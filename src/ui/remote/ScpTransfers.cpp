#include "ui/remote/ScpTransfers.h"

#include "core/LogText.h"
#include "core/PrivateFiles.h"
#include "core/ToolArgs.h"
#include "core/ToolRunner.h"
#include "ui/remote/DevOpsSecretFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

using Folder = PrivateFiles::Folder;
using Kind = PrivateFiles::Folder::Kind;

// A download's private folder: this marker and a random 64-bit number in
// base 36, as makeTemporary makes it. It holds the note below and the
// folder scp writes into ("files-" and another such number), so that no
// name the remote side sends can meet the note.
const QString stageMarker = QStringLiteral(".ostrevan-download-");
const QString filesMarker = QStringLiteral("files-");
const QString stageNote = QStringLiteral(".ostrevan-tessaril");

QByteArray stageNoteText()
{
    return "Ostrevan Tessaril downloads into this folder with scp, and moves what arrives into the folder around "
           "it once the transfer has ended well.\n"
           "Left behind, it is removed, with whatever it holds, the next time something is downloaded into that "
           "folder.\n";
}

// Whether name is marker followed by a number written as makeTemporary
// writes it.
bool isMadeName(const QString& name, const QString& marker)
{
    if (!name.startsWith(marker))
        return false;
    const QString suffix = name.mid(marker.size());
    bool ok = false;
    const qulonglong number = suffix.toULongLong(&ok, 36);
    return ok && QString::number(number, 36) == suffix;
}

// Whether a private folder holds nothing but what a download puts there,
// its note among it word for word: a folder of the user's of the same
// name, or one with anything else in it, is the user's.
bool holdsOnlyADownload(const Folder& inner, const QList<Folder::Entry>& entries)
{
    // The note's temporary name while it is being written.
    const QString noteBeingWritten = QLatin1Char('.') + stageNote + QLatin1Char('.');
    bool noted = false;
    for (const Folder::Entry& entry : entries) {
        if (entry.kind == Kind::File && entry.name == stageNote) {
            const QByteArray expected = stageNoteText();
            QFile note;
            if (!inner.openFile(stageNote, note) || note.read(expected.size() + 1) != expected)
                return false;
            noted = true;
        } else if (!(entry.kind == Kind::Folder && isMadeName(entry.name, filesMarker))
                   && !(entry.kind == Kind::File && isMadeName(entry.name, noteBeingWritten))) {
            return false;
        }
    }
    return noted;
}

// The private folders of the downloads under way in this program, by
// device and inode: a later download into the same folder never takes one
// of them for a leftover.
QList<std::pair<quint64, quint64>>& liveStages()
{
    static QList<std::pair<quint64, quint64>> stages;
    return stages;
}

QList<Folder::Entry> sortedEntries(const Folder& folder)
{
    QList<Folder::Entry> entries = folder.entries();
    std::sort(entries.begin(), entries.end(),
              [](const Folder::Entry& a, const Folder::Entry& b) { return a.name < b.name; });
    return entries;
}

QString inside(const Folder& folder, const QString& name)
{
    return folder.path() + QLatin1Char('/') + name;
}

// A local file a download would replace, as it was when that was found.
struct Conflict {
    QString shown;
    Folder::Stamp local;
    bool replace = false;
};

// Every local file that moving name from `from` into `to` would replace,
// found before anything moves. A folder meets a folder: what is in them is
// looked at in turn. A file never replaces a folder, nor a folder a file:
// placing tells those.
void findConflicts(const Folder& from, const Folder& to, const QString& name, const QString& shown,
                   QList<Conflict>& found)
{
    const std::optional<Kind> incoming = from.kindAt(name);
    const std::optional<Kind> present = to.kindAt(name);
    if (!incoming || !present)
        return;
    const bool folders = *incoming == Kind::Folder;
    if (folders != (*present == Kind::Folder))
        return;
    if (folders) {
        const Folder inner = from.child(name);
        const Folder there = to.child(name);
        if (!inner.isValid() || !there.isValid())
            return;
        for (const Folder::Entry& entry : sortedEntries(inner))
            findConflicts(inner, there, entry.name, shown + QLatin1Char('/') + entry.name, found);
        return;
    }
    if (const std::optional<Folder::Stamp> stamp = to.stamp(name))
        found << Conflict{shown, *stamp};
}

} // namespace

struct ScpTransfers::Download {
    QString what;            // "download of <remote> into <local>"
    Folder destination;      // where what arrives is placed
    QString itemName;        // the name it takes there; empty: the names it came with
    Folder stage;            // the private folder, in destination
    QString stageName;
    Folder files;            // where scp writes, in stage
    std::pair<quint64, quint64> identity{};
    bool live = false;

    ~Download() { removeStage(nullptr); }

    void markLive()
    {
        if (const std::optional<Folder::Stamp> stamp = destination.stamp(stageName)) {
            identity = {stamp->device, stamp->inode};
            liveStages().append(identity);
            live = true;
        }
    }

    // Removes the private folder with whatever is left in it; false, with
    // the reason, when it could not be.
    bool removeStage(QString* error)
    {
        if (live)
            liveStages().removeOne(identity);
        live = false;
        if (!stage.isValid())
            return true;
        files = Folder();
        const Folder held = std::move(stage);
        const Folder::Removal removal = destination.removeOwnTree(
            stageName, [&held](const Folder& inner, const QList<Folder::Entry>&) { return inner.isSame(held); },
            error);
        if (removal == Folder::Removal::NotOurs && error)
            *error = QStringLiteral("it is no longer the folder the download made");
        return removal == Folder::Removal::Removed;
    }
};

ScpTransfers::ScpTransfers(QObject* parent)
    : QObject(parent)
    , runs(new QObject(this))
{
}

ScpTransfers::~ScpTransfers()
{
    // scp is stopped before the folders it writes into go.
    delete runs;
    runs = nullptr;
    waiting.clear();
}

QStringList ScpTransfers::promptFreeOptions()
{
    return {QStringLiteral("-o"), QStringLiteral("BatchMode=yes")};
}

void ScpTransfers::start(const QStringList& arguments, const QString& note,
                         const std::function<void(bool started, bool ok, const QString& why)>& ended)
{
    // An argument list: no shell reads the paths, blanks and all.
    Q_EMIT logLine(QStringLiteral("scp ") + arguments.join(QLatin1Char(' ')));
    ToolRunner::Options options;
    // A large file takes as long as it takes; the program's end stops it.
    options.finishTimeoutMs = -1;
    options.startTimeoutMs = 10000;
    options.unfinishedNote = note;
    ToolRunner::runAsync(QStringLiteral("scp"), arguments, options, runs,
                         [this, ended](const ToolRunner::Result& result) {
                             if (!result.started) {
                                 Q_EMIT logLine(QStringLiteral("Could not start scp."));
                                 ended(false, false, QString());
                                 return;
                             }
                             ended(true, result.succeeded(),
                                   result.succeeded() ? QString()
                                                      : DevOpsSecretFiles::failureText(QStringLiteral("scp"), result));
                         });
}

void ScpTransfers::upload(const QStringList& options, const QString& localPath, const QString& remoteTarget,
                          const std::function<void(bool ok, const QString& line)>& ended)
{
    const QString what = QStringLiteral("upload of %1 to %2").arg(localPath, remoteTarget);
    start(ToolArgs::withPositional(options + promptFreeOptions(), {localPath, remoteTarget}),
          QStringLiteral("scp: ") + what, [this, what, ended](bool started, bool ok, const QString& why) {
              QString line = QStringLiteral("Could not start scp.");
              if (started) {
                  line = ok ? QStringLiteral("scp: %1 finished").arg(what)
                            : QString::fromUtf8("scp: %1 failed \u2014 %2").arg(what, why);
                  Q_EMIT logLine(line);
              }
              if (ended)
                  ended(started && ok, line);
          });
}

void ScpTransfers::download(const QStringList& options, const QString& remoteTarget, const QString& localPath)
{
    auto download = std::make_shared<Download>();
    download->what = QStringLiteral("download of %1 into %2").arg(remoteTarget, localPath);
    QString path = localPath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // As scp reads its target: an existing folder (a link to one followed)
    // takes what arrives under the names it came with; anything else is the
    // name the one item arriving takes, in the folder around it.
    const QFileInfo target(path);
    const bool intoFolder = target.isDir();
    download->itemName = intoFolder ? QString() : target.fileName();
    QString why;
    download->destination = Folder::open(intoFolder ? target.absoluteFilePath() : target.absolutePath(), &why);
    if (download->destination.isValid()) {
        sweepLeftovers(*download);
        download->stage = download->destination.makeTemporary(stageMarker, &download->stageName, &why);
    }
    QString filesName;
    if (download->stage.isValid()) {
        download->markLive();
        if (download->stage.replace(stageNote, stageNoteText(), &why))
            download->files = download->stage.makeTemporary(filesMarker, &filesName, &why);
    }
    if (!download->files.isValid()) {
        Q_EMIT logLine(QString::fromUtf8("scp: cannot download into %1 \u2014 %2; nothing was run").arg(localPath, why));
        finish(*download);
        return;
    }
    const QString into = download->files.path()
                         + (download->itemName.isEmpty() ? QString() : QLatin1Char('/') + download->itemName);
    start(ToolArgs::withPositional(options + promptFreeOptions(), {remoteTarget, into}),
          QStringLiteral("scp: ") + download->what, [this, download](bool started, bool ok, const QString& why) {
              if (ok) {
                  placeInTurn(download);
                  return;
              }
              // What arrived before the failure is dropped whole: none of it
              // is known to be whole.
              if (started)
                  Q_EMIT logLine(QString::fromUtf8("scp: %1 failed \u2014 %2; nothing local was changed")
                                     .arg(download->what, why));
              finish(*download);
          });
}

void ScpTransfers::sweepLeftovers(const Download& download)
{
    const Folder& folder = download.destination;
    for (const Folder::Entry& entry : folder.entries()) {
        if (entry.kind != Kind::Folder || !isMadeName(entry.name, stageMarker))
            continue;
        const std::optional<Folder::Stamp> stamp = folder.stamp(entry.name);
        if (stamp && liveStages().contains(std::pair<quint64, quint64>{stamp->device, stamp->inode}))
            continue;
        QString why;
        const Folder::Removal removal = folder.removeOwnTree(entry.name, holdsOnlyADownload, &why);
        if (removal == Folder::Removal::Removed)
            Q_EMIT logLine(QStringLiteral("scp: removed %1, left by a download that did not finish")
                               .arg(inside(folder, entry.name)));
        else if (removal == Folder::Removal::Failed)
            Q_EMIT logLine(QStringLiteral("scp: could not remove %1, left by a download that did not finish; it may "
                                          "hold downloaded files (%2)")
                               .arg(inside(folder, entry.name), why));
    }
}

void ScpTransfers::placeInTurn(const std::shared_ptr<Download>& download)
{
    // One download asks at a time, in the order they ended; one that ends
    // while another's question is open waits here.
    waiting.append(download);
    if (placing)
        return;
    placing = true;
    while (!waiting.isEmpty()) {
        const std::shared_ptr<Download> next = waiting.takeFirst();
        if (!place(next))
            return;   // this object went while a question was open; next takes its folder along
        finish(*next);
    }
    placing = false;
}

void ScpTransfers::finish(Download& download)
{
    QString why;
    if (!download.removeStage(&why))
        Q_EMIT logLine(QStringLiteral("scp: could not remove %1 (%2); it may hold downloaded files")
                           .arg(inside(download.destination, download.stageName), why));
}

// How the items of one download were placed.
struct ScpTransfers::Placing {
    ScpTransfers* transfers;
    QList<Conflict> conflicts;
    int failed = 0;

    void tell(const QString& line) { Q_EMIT transfers->logLine(line); }
    void fail(const QString& line)
    {
        ++failed;
        tell(line);
    }

    const Conflict* asked(const QString& shown) const
    {
        for (const Conflict& conflict : conflicts) {
            if (conflict.shown == shown)
                return &conflict;
        }
        return nullptr;
    }

    void put(const Folder& from, const Folder& to, const QString& name, const QString& shown)
    {
        const std::optional<Kind> incoming = from.kindAt(name);
        const std::optional<Kind> present = to.kindAt(name);
        QString why;
        if (!incoming)
            return;
        if (!present) {
            bool taken = false;
            if (to.moveNew(from, name, name, &why, &taken))
                return;
            fail(taken ? QStringLiteral("scp: %1 appeared while the download was placed; it was kept as it is, and "
                                        "the downloaded copy was not placed").arg(shown)
                       : QStringLiteral("scp: could not place %1 (%2)").arg(shown, why));
            return;
        }
        if (*incoming == Kind::Folder && *present == Kind::Folder) {
            const Folder inner = from.child(name, &why);
            const Folder there = inner.isValid() ? to.child(name, &why) : Folder();
            if (!there.isValid()) {
                fail(QStringLiteral("scp: could not place what was downloaded into %1 (%2)").arg(shown, why));
                return;
            }
            for (const Folder::Entry& entry : sortedEntries(inner))
                put(inner, there, entry.name, shown + QLatin1Char('/') + entry.name);
            return;
        }
        if (*present == Kind::Folder) {
            fail(QStringLiteral("scp: %1 is a folder here and the download holds a file of that name; the folder was "
                                "kept and the file not placed").arg(shown));
            return;
        }
        if (*incoming == Kind::Folder) {
            fail(QStringLiteral("scp: %1 is a file here and the download holds a folder of that name; the file was "
                                "kept and the folder not placed").arg(shown));
            return;
        }
        const Conflict* conflict = asked(shown);
        if (!conflict) {
            fail(QStringLiteral("scp: %1 appeared while the download was placed; it was kept as it is, and the "
                                "downloaded copy was not placed").arg(shown));
            return;
        }
        if (!conflict->replace) {
            tell(QStringLiteral("scp: kept %1 as it was; the downloaded copy was not placed").arg(shown));
            return;
        }
        // The user agreed to replace the file the question named, not one
        // written since.
        const std::optional<Folder::Stamp> now = to.stamp(name);
        if (!now || !(*now == conflict->local)) {
            fail(QStringLiteral("scp: %1 changed after the question; it was kept as it is, and the downloaded copy "
                                "was not placed").arg(shown));
            return;
        }
        // As scp writing over a file: the file keeps its permissions. A
        // link is replaced, not written through.
        const std::optional<Folder::Stamp> arrived = from.stamp(name);
        const QFileDevice::Permissions permissions =
            *present == Kind::File || !arrived ? conflict->local.permissions : arrived->permissions;
        if (!to.take(from, name, name, permissions, &why)) {
            fail(QStringLiteral("scp: could not replace %1 (%2); it is as it was").arg(shown, why));
            return;
        }
        tell(QStringLiteral("scp: replaced %1").arg(shown));
    }
};

bool ScpTransfers::place(const std::shared_ptr<Download>& download)
{
    const QPointer<ScpTransfers> self(this);
    Placing placing{this, {}};
    const QList<Folder::Entry> items = sortedEntries(download->files);
    // Found before anything is touched, and asked one by one.
    for (const Folder::Entry& item : items)
        findConflicts(download->files, download->destination, item.name, inside(download->destination, item.name),
                      placing.conflicts);
    std::optional<Answer> forAll;
    for (qsizetype i = 0; i < placing.conflicts.size(); ++i) {
        Answer answer = Answer::Keep;
        if (forAll) {
            answer = *forAll;
        } else if (askReplace) {
            // A copy: the question may outlast this object.
            const auto ask = askReplace;
            answer = ask(placing.conflicts.at(i).shown, i + 1 < placing.conflicts.size());
            if (!self)
                return false;
            if (answer == Answer::ReplaceAll || answer == Answer::KeepAll)
                forAll = answer;
        }
        placing.conflicts[i].replace = answer == Answer::Replace || answer == Answer::ReplaceAll;
    }
    for (const Folder::Entry& item : items)
        placing.put(download->files, download->destination, item.name, inside(download->destination, item.name));
    if (placing.failed == 0)
        Q_EMIT logLine(QStringLiteral("scp: %1 finished").arg(download->what));
    else
        Q_EMIT logLine(QString::fromUtf8("scp: %1 failed \u2014 %2 could not be placed")
                           .arg(download->what, placing.failed == 1 ? QStringLiteral("1 item")
                                                                    : QStringLiteral("%1 items").arg(placing.failed)));
    return true;
}
