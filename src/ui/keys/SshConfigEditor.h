#pragma once

#include "core/BackgroundTask.h"
#include "core/SshDirectory.h"
#include "core/ToolRunner.h"
#include "ui/keys/SshConfigDocument.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QPlainTextEdit;
class QPushButton;
class QTextDocument;
class QTextEdit;
class QTreeWidget;

// The modal editor of the user's SSH client configuration file. Every change
// is written to the file at once and the list is read back from it, so the
// list shows what the file holds. An edit rewrites only the lines it changes:
// every connection the user makes depends on the rest meaning what it meant.
// ssh keeps the first value it meets, so a new or edited block could also
// take over another host's values: before an Add, Duplicate or Edit is made,
// every other name the file names is read as ssh would read it, before and
// after, in every way ssh may read it (a Match it cannot judge here may
// apply, a second reading may follow), and the change is made only where
// none of them changes. That check and the reading back of a large file run
// off the window's thread: the dialog answers meanwhile, its buttons held.
// The file on disk wins: before each write the editor checks that the file
// is still what it read, and if another program changed it meanwhile, writes
// nothing, reads it again and makes the user's change again on what it holds
// now.
//
// A change the user confirmed is never dropped unsaid. While it is checked or
// written, Escape, the window's close and the program's quit leave the
// dialog open; once the change is written the dialog closes (and the program
// quits) as asked, and where it was not written, the message says so and the
// dialog stays. Only the program's end (a quit signal leaves every event loop
// at once) closes the dialog under such a change: it is then finished as the
// dialog goes, and what could not be written is told on standard error.
class SshConfigEditor : public QDialog
{
    Q_OBJECT
public:
    explicit SshConfigEditor(QWidget* parent = nullptr);
    ~SshConfigEditor() override;

    // The first lines of a file this editor creates; a file the user already
    // has gets no header.
    static QString managedHeader();

    // The hosts of the file in file order; nothing when it cannot be read.
    static QList<SshHostConfig> parseConfigFile(const QString& path);

    // Why ssh would refuse or misread value typed for field ("HostName",
    // "User", "Port", "Identity file", "Host alias"), or empty when it may be
    // written. An empty value is allowed: it writes no line. Only an identity
    // file may hold a blank, and is then written quoted.
    static QString valueRefusal(const QString& field, const QString& value);

    // Writes the edited file to ~/.ssh/config, owner-only and replaced
    // atomically; emits configSaved() and returns true only when the file was
    // written. A file that exists but could not be read is never written
    // over, nor one that changed on disk since it was read. *error gets the
    // message for the user.
    bool saveConfig(QString* error = nullptr);

    // ssh's options for every run of ssh this editor starts (the checks,
    // the connection tests, the Terminal's line), so that ssh reads the file
    // shown here as it reads its own, the system-wide file after it: none
    // where ssh reads this file by itself (HOME is the account's home);
    // else "-F" and includingFilePath(), written first. False, with the
    // reason, where that file cannot be written.
    static bool sshFileOptions(QStringList* options, QString* error);
    // A file of the program's own, owner-only in its folder, that includes
    // ~/.ssh/config and then the system-wide file.
    static QString includingFilePath();

    // The ssh run of a connection test; tests may shorten it.
    int connectTestTimeoutMs = 10000;
    int testAllTimeoutMs = 5000;
    // How long ssh -G may take to say how it reads the file.
    int resolveTimeoutMs = 10000;

public Q_SLOTS:
    // Close, Escape and the window's close; waits while a confirmed change
    // is checked or written.
    void reject() override;
    void loadConfig();
    void addHost();
    void editHost();
    void removeHost();
    void duplicateHost();
    void connectToHost();
    void fixPermissions();

Q_SIGNALS:
    void configSaved();
    void sshConnectRequested(const QString& hostAlias);

protected:
    // Notes the program's quit, which a confirmed change holds up.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One change the user made that is not written yet: enough to make it
    // again on a newer version of the file.
    struct Change
    {
        QString description;     // for the user: "edit of the host 'web'"
        QString alias;           // the host it acts on, as listed
        int host = -1;           // -1: a new host
        QByteArray hostText;     // that host's own lines when the change was made
        // False when the change cannot be made on the file as it is. Run off
        // the window's thread, on a copy of the file.
        std::function<bool(SshConfigDocument&, int host)> apply;
        // What it would change for other hosts, where that refused it.
        std::shared_ptr<QList<SshConfigDocument::Shift>> shifts;
    };
    enum class Outcome { Refused, Written, NotWritten, Kept };
    // What ssh itself makes of a name, by ssh -G on the file.
    struct SshView
    {
        bool ran = false;        // ssh could be run at all
        QString refusal;         // ssh's words when it refused the file
        QString hostName;
        QString user;
        QString port;
    };
    enum class WriteOutcome { Written, ChangedOnDisk, Failed };
    // The file as read, and what the list shows of it; made off the window's
    // thread where the file may be large.
    struct Loaded
    {
        bool fromDisk = false;
        SshConfigDocument document;
        QList<SshHostConfig> hosts;
        QStringList ports;
        QStringList names;
        bool existed = false;
        bool unreadable = false;
        SshDirectory::FileStamp stamp;
        QByteArray hash;
        // The Raw Config tab's text, its line ends as the view shows them;
        // null where the file could not be read, and the view keeps what it
        // shows. Where the view shows the file as last read, only what
        // changed: the text at [from, from + removed) gives way to inserted.
        // Elsewhere a whole document, made where the file was read.
        std::optional<QString> text;
        qsizetype from = 0, removed = -1;
        QString inserted;
        std::shared_ptr<QTextDocument> textDocument;
    };

    QWidget* buildHostPane();
    QWidget* buildTextPane();
    // shown: the view's text where it shows the file as last read.
    static Loaded readConfig(const QFont& font, const std::optional<QString>& shown);
    static Loaded listing(SshConfigDocument document);
    // Shows what was read; with then, the rows go in a few at a time and
    // then is called once they are all in.
    void take(Loaded loaded, const std::function<void()>& then = {});
    void reload(const std::function<void()>& then);
    void relist(const std::function<void()>& then);
    // While held, the dialog's buttons start nothing.
    void hold(bool held);
    int currentIndex() const;
    QString portShown(int index) const;
    // Makes the change on a copy of the file off the window's thread, then,
    // with save, writes it and reads the file back; done hears how it ended
    // (Kept: made, to be written by the next save). The buttons are held
    // until done returns.
    void makeChange(Change change, bool save, const std::function<void(Outcome)>& done);
    // What a write checks the file on disk against: the file as last read.
    struct Baseline
    {
        bool existed = false;
        bool unreadable = false;
        SshDirectory::FileStamp stamp;
        QByteArray hash;
    };
    struct Written
    {
        WriteOutcome outcome = WriteOutcome::Failed;
        QString error;
        SshDirectory::FileStamp stamp;
        QByteArray hash;
        std::shared_ptr<SshConfigDocument> document;   // a new file, header and all
    };
    // The write itself, on any thread: nothing of the editor is touched.
    static Written writeFile(const SshConfigDocument& file, const Baseline& baseline);
    // What a write means for the editor, on the window's thread.
    WriteOutcome taken(Written written, QString* error);
    WriteOutcome write(QString* error);
    void writeInBackground(const std::function<void(WriteOutcome, const QString&)>& then);
    // A write the user asked for, of these changes (those made so far and
    // the one confirmed), begins: the dialog does not close until it ends.
    void beginWrite(const QList<Change>& changes);
    // It ended: written, or not and told. A close or quit asked for meanwhile
    // follows where it was written; where not, the dialog stays.
    void endWrite(bool written);
    // The dialog goes while a write it was asked for has not ended: the
    // running write is waited for, and what it left unwritten is made again
    // on the file as it is now and written, without asking; what cannot be
    // is told on standard error.
    void finishUnderway();
    void afterWrite(WriteOutcome outcome, const QString& error, const std::function<void(bool)>& then, int round);
    void closeAfterWrite(WriteOutcome outcome, const QString& error);
    // Writes the changes made so far, then reads the list back; a failed
    // write is reported and keeps the list as edited, so the next save can
    // still write it. A file changed on disk is read again first and the
    // changes made again on it. then hears whether the file was written as
    // the list shows it.
    void saveAndReload(const std::function<void(bool)>& then, int round = 0);
    // After a write refused because the file changed: reads it again, makes
    // the pending changes again where their host is still there (asking
    // first when it changed), tells the user, and then hears whether
    // anything is left to write.
    void takeChangesToNewFile(const std::function<void(bool)>& then);
    void saveAndClose();
    void testAll();
    // Refuses a typed value with a warning naming the field; true when it may
    // be written.
    bool acceptValue(const QString& title, const QString& field, const QString& value);
    // The Host line that already names one of the typed patterns, told to
    // the user; true when none does.
    bool acceptAlias(const QString& title, const QStringList& patterns);
    SshView sshView(const QString& name, const QStringList& options) const;
    static SshView readView(const ToolRunner::Result& result);
    // A value the host's row shows (its own HostName or User, its Port) that
    // ssh does not use for the name it is reached by.
    struct Missed
    {
        QString field;     // "HostName", "User", "Port"
        QString shown;     // what the row shows
        QString used;      // what ssh uses instead
    };
    QList<Missed> valuesNotReached(int index, const QString& name, const SshView& view) const;
    // "HostName b, not a; Port 22, not 2222"
    static QString missedList(const QList<Missed>& missed);
    // After a write: tells the user which of the values of the host reached
    // by name another block decides, and where that block is; then follows.
    void tellValuesDecidedElsewhere(const QString& title, const QString& name, const std::function<void()>& then);
    // "  api.prod: User admin, not bob", a line for each, with the readings
    // it depends on.
    QString shiftList(const QList<SshConfigDocument::Shift>& shifts) const;
    // Why the user is told of changes that may happen: some depend on what
    // ssh finds when it connects.
    static QString whyMay(const QList<SshConfigDocument::Shift>& shifts);
    // A new block (block: "the new host 'x'") that fits nowhere: nothing
    // was written, and what it would change is told.
    void tellNoPlace(const QString& title, const QString& block, const QList<SshConfigDocument::Shift>& shifts);
    // After a copy is written: tells the user where the copy connects
    // elsewhere than the original, and which values the original connects
    // with that the copy does not get, and where they come from.
    void tellCopyDiffers(const QByteArray& originalText, int originalIndex, const QString& copyName,
                         const std::function<void()>& then);
    // ssh's arguments for a test login to name that runs "echo OK", giving
    // up after timeoutSeconds.
    static QStringList connectionTest(const QStringList& fileOptions, const QString& name, int timeoutSeconds);
    QString describeSection(int section) const;

    QTreeWidget* hostTree = nullptr;
    // The file as it stands, or Test All's log: plain text, laid out only
    // where shown, so a file of thousands of hosts does not hold the window.
    QPlainTextEdit* rawConfigEdit = nullptr;
    QTextEdit* guideView = nullptr;
    QList<QPushButton*> buttons;
    SshConfigDocument document;
    QList<SshHostConfig> hosts;
    QList<Change> pending;
    // The changes of a write the user asked for that has not ended.
    QList<Change> underway;
    // A close, and the program's quit, asked for while they were.
    bool closeWanted = false;
    bool quitWanted = false;
    // The write running off the window's thread, if any.
    std::shared_ptr<BackgroundTask::Pending<Written>> writing;
    // For each listed host, the port ssh would use; empty when nothing in
    // the file sets one (ssh's own 22).
    QStringList ports;
    // For each listed host, the name ssh is given to reach it.
    QStringList names;
    // The file was there when last read: only a new file gets the header.
    bool configExisted = false;
    // The file is there but could not be read: saving would lose it.
    bool configUnreadable = false;
    // What the file was when last read, to see whether another program
    // changed it since.
    SshDirectory::FileStamp readStamp;
    QByteArray readHash;
    // Rows still to go in, a few at a time; a newer listing drops them.
    int fillGeneration = 0;
    // What the Raw Config tab shows where it shows the file (not Test All's
    // log), line ends as the view has them.
    std::optional<QString> rawText;
};
