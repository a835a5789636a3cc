#include "ui/keys/SshConfigEditor.h"
#include "app/StyleManager.h"

#include "config/UserProfile.h"
#include "core/BackgroundTask.h"
#include "core/LogText.h"
#include "core/LogView.h"
#include "core/PrivateFiles.h"
#include "core/ShellQuote.h"
#include "core/SshDirectory.h"
#include "core/ToolArgs.h"
#include "core/ToolRunner.h"
#include "ui/widgets/PlainMessage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <arpa/inet.h>
#include <netdb.h>

#include <memory>

namespace {

const char* const headerLines[] = {"# ~/.ssh/config", "# Managed by Ostrevan Tessaril",
                                   "# https://ostrevan.example/tessaril"};

QString configPath()
{
    return SshDirectory::path() + QStringLiteral("/config");
}

QByteArray hashOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

const QString changedOnDisk = QStringLiteral("~/.ssh/config was changed by another program after it was read here, "
                                             "so nothing was written.");

// ssh takes a port as a number from 1 to 65535 or as a TCP service name.
bool portAccepted(const QString& value)
{
    bool number = false;
    const int port = value.toInt(&number, 10);
    if (number)
        return port >= 1 && port <= 65535 && value.at(0).isDigit();
    return ::getservbyname(value.toLocal8Bit().constData(), "tcp") != nullptr;
}

// A port as ssh uses it: its number, for a service name too; -1 when it is
// neither.
int portNumber(const QString& value)
{
    bool number = false;
    const int port = value.toInt(&number, 10);
    if (number)
        return port;
    const servent* service = ::getservbyname(value.toLocal8Bit().constData(), "tcp");
    return service ? int(ntohs(quint16(service->s_port))) : -1;
}

// The files an Include line brings in, as ssh reads them: of the user's
// file, or of the system-wide one.
QList<SshConfigDocument::IncludedFile> readFiles(const QStringList& paths)
{
    QList<SshConfigDocument::IncludedFile> files;
    for (const QString& path : paths) {
        QByteArray bytes;
        if (SshDirectory::readRegularFile(path, -1, &bytes) == SshDirectory::ReadOutcome::Read)
            files.append({path, bytes});
    }
    return files;
}

QList<SshConfigDocument::IncludedFile> readIncluded(const QList<QByteArray>& arguments)
{
    return readFiles(SshDirectory::includedFiles(arguments));
}

QList<SshConfigDocument::IncludedFile> readSystemIncluded(const QList<QByteArray>& arguments)
{
    return readFiles(SshDirectory::includedSystemFiles(arguments));
}

// The file as ssh reads it: what it includes, then the system-wide file.
SshConfigDocument documentOf(const QByteArray& bytes)
{
    SshConfigDocument document(bytes);
    document.readIncludes(readIncluded);
    const QList<SshConfigDocument::IncludedFile> system = readFiles({SshDirectory::systemConfigPath()});
    if (!system.isEmpty())
        document.readSystemWide(system.first(), readSystemIncluded);
    return document;
}

// A file's text as the Raw Config tab holds it: a view starts a new line at
// "\r\n", "\n" and "\r" alike, and counts one character for it.
QString viewText(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The Raw Config tab's text, made where the file is read: a large file's
// lines are not laid out on the window's thread. It belongs to the window's
// thread.
std::shared_ptr<QTextDocument> documentOfText(const QString& text, const QFont& font)
{
    auto* document = new QTextDocument;
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(font);
    document->setPlainText(text);
    document->moveToThread(QCoreApplication::instance()->thread());
    // Once shown, the view owns it.
    return std::shared_ptr<QTextDocument>(document, [](QTextDocument* d) {
        if (!d->parent())
            delete d;
    });
}

// Rows go into the list this many at a time, so a large file's list does
// not hold the window.
constexpr int rowsAtOnce = 1000;

// What the window's thread is done with is freed on another: freeing a file
// of thousands of hosts takes longer than the window may wait.
template <typename T>
void freeElsewhere(T&& value)
{
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    QThread* thread = QThread::create([held = std::move(held)]() mutable { held.reset(); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// A long text in a message, its middle given up for "…": the start and the
// end of a host name or a value tell it apart best.
QString shortened(const QString& text, qsizetype most)
{
    if (text.size() <= most)
        return text;
    qsizetype head = (most - 1) / 2, tail = most - 1 - head;
    if (text.at(head - 1).isHighSurrogate())
        --head;
    if (text.at(text.size() - tail).isLowSurrogate())
        --tail;
    return text.left(head) + QChar(0x2026) + text.right(tail);
}

// A path as the user knows it: under the home folder with "~".
QString shownPath(const QString& path)
{
    const QString home = QDir::homePath() + QLatin1Char('/');
    return path.startsWith(home) ? QStringLiteral("~/") + path.mid(home.size()) : path;
}

const char* const guideHtml = R"(
<h2 style="color:%1;">SSH Config Quick Reference</h2>
<p>The file <code>~/.ssh/config</code> defines named shortcuts for SSH connections, so you do not
have to type long commands.</p>
<h3 style="color:%2;">Basic Example</h3>
<pre style="color:#e0f2fe; background-color:#111827; padding:8px; border-radius:4px;">Host myserver
    HostName 192.168.1.100
    User admin
    Port 22
    IdentityFile ~/.ssh/id_ed25519</pre>
<p>Now you can just type: <code>ssh myserver</code></p>
<h3 style="color:%2;">Common Options</h3>
<table cellspacing="0" cellpadding="3">
<tr><td style="color:%1;">Host</td><td>Alias name for this connection</td></tr>
<tr><td style="color:%1;">HostName</td><td>IP address or domain name</td></tr>
<tr><td style="color:%1;">User</td><td>Remote username</td></tr>
<tr><td style="color:%1;">Port</td><td>SSH port (default 22)</td></tr>
<tr><td style="color:%1;">IdentityFile</td><td>Path to private key file</td></tr>
<tr><td style="color:%1;">IdentitiesOnly</td><td>Only use specified key, not ssh-agent keys</td></tr>
<tr><td style="color:%1;">ProxyJump</td><td>Bastion/jump host (e.g., ProxyJump bastion)</td></tr>
<tr><td style="color:%1;">ForwardAgent</td><td>Forward SSH agent to remote (use with caution)</td></tr>
<tr><td style="color:%1;">LocalForward</td><td>Port forwarding: LocalForward 8080 localhost:80</td></tr>
<tr><td style="color:%1;">ServerAliveInterval</td><td>Keep-alive interval in seconds</td></tr>
<tr><td style="color:%1;">Compression</td><td>Enable compression (yes/no)</td></tr>
</table>
<h3 style="color:%2;">Security Best Practices</h3>
<ul>
<li>Use Ed25519 keys: the strongest and fastest.</li>
<li>Set <code>IdentitiesOnly yes</code> to prevent key leakage.</li>
<li>Use <code>ProxyJump</code> for bastion hosts instead of agent forwarding.</li>
<li>Set <code>StrictHostKeyChecking yes</code> to prevent man-in-the-middle attacks.</li>
<li>File permissions: <code>~/.ssh/</code> = 700, <code>config</code> = 600, private keys = 600.</li>
</ul>
<h3 style="color:%2;">Wildcard Hosts</h3>
<pre style="color:#e0f2fe; background-color:#111827; padding:8px; border-radius:4px;">Host *.example.com
    User deploy
    IdentityFile ~/.ssh/deploy_key

Host *
    ServerAliveInterval 60
    ServerAliveCountMax 3</pre>
)";

} // namespace

SshConfigEditor::SshConfigEditor(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8("SSH Config Editor \u2014 ~/.ssh/config"));
    setMinimumSize(900, 500);
    resize(1000, 580);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(4);

    auto* intro = new QLabel(QStringLiteral("Manage SSH connections. Each Host entry defines a server alias. "
                                            "Changes saved to ~/.ssh/config."),
                             this);
    intro->setWordWrap(true);
    intro->setFixedHeight(20);
    intro->setStyleSheet(QStringLiteral("font-size: 12px;"));
    StyleManager::setTone(intro, StyleManager::Muted);
    layout->addWidget(intro);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(buildHostPane());
    splitter->addWidget(buildTextPane());
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter, 1);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, this);
    connect(box->button(QDialogButtonBox::Save), &QPushButton::clicked, this, &SshConfigEditor::saveAndClose);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    buttons << box->button(QDialogButtonBox::Save) << box->button(QDialogButtonBox::Close);
    layout->addWidget(box);

    loadConfig();
}

QWidget* SshConfigEditor::buildHostPane()
{
    auto* pane = new QWidget;
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    hostTree = new QTreeWidget(pane);
    hostTree->setObjectName(QStringLiteral("hostTree"));
    hostTree->setHeaderLabels({QStringLiteral("Host Alias"), QStringLiteral("HostName"), QStringLiteral("User"),
                               QStringLiteral("Port"), QStringLiteral("Key")});
    hostTree->setAlternatingRowColors(true);
    hostTree->setRootIsDecorated(false);
    // Every row is one line of text: the view need not measure each of
    // thousands to lay them out.
    hostTree->setUniformRowHeights(true);
    hostTree->header()->setSectionResizeMode(QHeaderView::Interactive);
    hostTree->setColumnWidth(0, 140);
    hostTree->setColumnWidth(1, 180);
    layout->addWidget(hostTree);

    const auto addButton = [this](QHBoxLayout* row, const QString& text, const char* objectName) {
        auto* button = new QPushButton(text);
        if (objectName)
            button->setObjectName(QLatin1String(objectName));
        row->addWidget(button);
        buttons << button;
        return button;
    };
    auto* first = new QHBoxLayout;
    connect(addButton(first, QStringLiteral("Add Host..."), nullptr), &QPushButton::clicked, this,
            &SshConfigEditor::addHost);
    connect(addButton(first, QStringLiteral("Edit..."), "secondaryButton"), &QPushButton::clicked, this,
            &SshConfigEditor::editHost);
    connect(addButton(first, QStringLiteral("Remove"), "dangerButton"), &QPushButton::clicked, this,
            &SshConfigEditor::removeHost);
    connect(addButton(first, QStringLiteral("Duplicate"), "secondaryButton"), &QPushButton::clicked, this,
            &SshConfigEditor::duplicateHost);
    layout->addLayout(first);

    auto* second = new QHBoxLayout;
    QPushButton* connectButton = addButton(second, QStringLiteral("SSH Connect"), nullptr);
    connectButton->setStyleSheet(
        QStringLiteral("background-color: %1; font-weight: 600;").arg(StyleManager::color(StyleManager::Action).name()));
    connect(connectButton, &QPushButton::clicked, this, &SshConfigEditor::connectToHost);
    connect(addButton(second, QStringLiteral("Test All"), "secondaryButton"), &QPushButton::clicked, this,
            &SshConfigEditor::testAll);
    connect(addButton(second, QStringLiteral("Fix Permissions"), "secondaryButton"), &QPushButton::clicked, this,
            &SshConfigEditor::fixPermissions);
    second->addStretch();
    layout->addLayout(second);
    return pane;
}

QWidget* SshConfigEditor::buildTextPane()
{
    auto* pane = new QWidget;
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* tabs = new QTabWidget(pane);

    // The file as it stands, to read: nothing typed here could reach the
    // file, so nothing may be typed.
    auto* raw = new QWidget(pane);
    auto* rawLayout = new QVBoxLayout(raw);
    rawLayout->setContentsMargins(0, 0, 0, 0);
    rawLayout->setSpacing(2);
    rawConfigEdit = new QPlainTextEdit(raw);
    rawConfigEdit->setObjectName(QStringLiteral("rawConfigEdit"));
    rawConfigEdit->setReadOnly(true);
    rawConfigEdit->document()->setUndoRedoEnabled(false);
    rawConfigEdit->setFont(QFont(QStringLiteral("SF Mono"), 12));
    rawConfigEdit->setPlaceholderText(QStringLiteral("# ~/.ssh/config\n# Raw SSH config will appear here..."));
    rawLayout->addWidget(rawConfigEdit);
    auto* rawNote = new QLabel(QStringLiteral("Read-only. Change hosts with the buttons of the host list, or edit "
                                              "~/.ssh/config in a text editor."),
                               raw);
    rawNote->setObjectName(QStringLiteral("rawConfigNote"));
    rawNote->setWordWrap(true);
    rawNote->setStyleSheet(QStringLiteral("font-size: 12px;"));
    StyleManager::setTone(rawNote, StyleManager::Muted);
    rawLayout->addWidget(rawNote);
    tabs->addTab(raw, QStringLiteral("Raw Config"));

    guideView = new QTextEdit(pane);
    guideView->setObjectName(QStringLiteral("guideView"));
    guideView->setReadOnly(true);
    guideView->setHtml(QString::fromUtf8(guideHtml).arg(StyleManager::color(StyleManager::Accent).name(),
                                                        StyleManager::color(StyleManager::Success).name()));
    tabs->addTab(guideView, QStringLiteral("SSH Config Guide"));

    layout->addWidget(tabs);
    return pane;
}

QString SshConfigEditor::managedHeader()
{
    QString text;
    for (const char* line : headerLines)
        text += QLatin1String(line) + QLatin1Char('\n');
    return text + QLatin1Char('\n');
}

QList<SshHostConfig> SshConfigEditor::parseConfigFile(const QString& path)
{
    QByteArray bytes;
    if (SshDirectory::readRegularFile(path, -1, &bytes) != SshDirectory::ReadOutcome::Read)
        return {};
    return SshConfigDocument(bytes).hosts();
}

QString SshConfigEditor::valueRefusal(const QString& field, const QString& value)
{
    if (value.isEmpty())
        return QString();
    // An identity file is a path, and a path may hold a blank ("id_rsa
    // copy"): it is written in quotes, which ssh takes off again.
    const bool quotable = field == QLatin1String("Identity file");
    for (const QChar c : value) {
        // ssh splits a value at a blank and refuses the extra words; a line
        // break would start a line of its own.
        const bool lineBreak = c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x85)
                               || c == QChar(QChar::LineSeparator) || c == QChar(QChar::ParagraphSeparator);
        if (lineBreak)
            return QStringLiteral("%1 must not contain a line break.").arg(field);
        if (c.isSpace() && !(quotable && c == QLatin1Char(' ')))
            return QStringLiteral("%1 must not contain a blank.").arg(field);
        if (c.category() == QChar::Other_Control || LogText::hasControls(QString(c)))
            return QStringLiteral("%1 must not contain a control character.").arg(field);
        if (c == QLatin1Char('#'))
            return QStringLiteral("%1 must not contain \"#\": ssh would read the rest as a comment.").arg(field);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('\\'))
            return QStringLiteral("%1 must not contain quotes or \"\\\".").arg(field);
    }
    // ssh expands "%" tokens in a HostName: the alias ("%h") and a percent
    // sign ("%%"); any other stops every connection to the host.
    if (field == QLatin1String("HostName")) {
        for (qsizetype i = 0; i < value.size(); ++i) {
            if (value.at(i) != QLatin1Char('%'))
                continue;
            const QChar next = ++i < value.size() ? value.at(i) : QChar();
            if (next != QLatin1Char('h') && next != QLatin1Char('%'))
                return QStringLiteral("HostName must not contain \"%\" but in %h (the host alias) or %% (a percent "
                                      "sign): ssh would refuse every connection to the host.");
        }
    }
    const QString option = ToolArgs::refusal(field, value, QStringLiteral("the SSH client"));
    if (!option.isEmpty())
        return option;
    if (field == QLatin1String("Port") && !portAccepted(value))
        return QStringLiteral("Port must be a number from 1 to 65535 or a service name.");
    return QString();
}

bool SshConfigEditor::saveConfig(QString* error)
{
    return write(error) == WriteOutcome::Written;
}

SshConfigEditor::Written SshConfigEditor::writeFile(const SshConfigDocument& file, const Baseline& baseline)
{
    Written written;
    if (baseline.unreadable) {
        written.error = QStringLiteral("~/.ssh/config could not be read, so it is not written over.");
        return written;
    }
    // The file on disk wins: a host another program added since it was
    // read must not go because this editor writes what it read then.
    QByteArray onDisk;
    SshDirectory::FileStamp stamp;
    const SshDirectory::ReadOutcome now = SshDirectory::readRegularFile(configPath(), -1, &onDisk, nullptr, &stamp);
    if (now == SshDirectory::ReadOutcome::Missing ? baseline.existed
                                                   : (stamp != baseline.stamp || hashOf(onDisk) != baseline.hash)) {
        written.outcome = WriteOutcome::ChangedOnDisk;
        written.error = changedOnDisk;
        return written;
    }
    written.error = QStringLiteral("Could not write ~/.ssh/config.");
    QByteArray bytes = file.toBytes();
    if (!baseline.existed)
        bytes.prepend(managedHeader().toUtf8());
    // Written beside the old file and renamed over it: a failed write leaves
    // the old configuration whole.
    if (!PrivateFiles::makePrivateDir(SshDirectory::path()) || !PrivateFiles::writeOwnerOnly(configPath(), bytes))
        return written;
    // What was written is what is now read: the next save checks against it.
    QByteArray reread;
    SshDirectory::readRegularFile(configPath(), -1, &reread, nullptr, &written.stamp);
    written.hash = hashOf(bytes);
    // A new file starts with the header, which the document must hold too.
    if (!baseline.existed)
        written.document = std::make_shared<SshConfigDocument>(documentOf(bytes));
    written.outcome = WriteOutcome::Written;
    written.error.clear();
    return written;
}

SshConfigEditor::WriteOutcome SshConfigEditor::taken(Written written, QString* error)
{
    if (error)
        *error = written.error;
    if (written.outcome != WriteOutcome::Written)
        return written.outcome;
    readStamp = written.stamp;
    readHash = written.hash;
    if (!configExisted) {
        configExisted = true;
        freeElsewhere(std::exchange(document, std::move(*written.document)));
    }
    // Whatever was asked to be written is: nothing is left to finish.
    pending.clear();
    underway.clear();
    Q_EMIT configSaved();
    return WriteOutcome::Written;
}

SshConfigEditor::WriteOutcome SshConfigEditor::write(QString* error)
{
    return taken(writeFile(document, {configExisted, configUnreadable, readStamp, readHash}), error);
}

void SshConfigEditor::writeInBackground(const std::function<void(WriteOutcome, const QString&)>& then)
{
    // A large file is written, and read back to be checked, where the window
    // does not wait on it.
    writing = BackgroundTask::start<Written>(
        this,
        [file = document, baseline = Baseline{configExisted, configUnreadable, readStamp, readHash}] {
            return writeFile(file, baseline);
        },
        [this, then](Written written) {
            writing.reset();
            QString error;
            const WriteOutcome outcome = taken(std::move(written), &error);
            then(outcome, error);
        });
}

void SshConfigEditor::beginWrite(const QList<Change>& changes)
{
    underway = changes;
    if (!underway.isEmpty())
        QCoreApplication::instance()->installEventFilter(this);
}

void SshConfigEditor::endWrite(bool written)
{
    underway.clear();
    QCoreApplication::instance()->removeEventFilter(this);
    const bool close = std::exchange(closeWanted, false) && written;
    const bool quit = std::exchange(quitWanted, false) && written;
    if (close)
        QDialog::reject();
    // Asked again once this dialog is out of the way: the quit it held up.
    if (quit)
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void SshConfigEditor::reject()
{
    // A change the user confirmed is still checked or written: closing now
    // would drop it unsaid. The dialog closes once it is written.
    if (!underway.isEmpty()) {
        closeWanted = true;
        return;
    }
    QDialog::reject();
}

bool SshConfigEditor::eventFilter(QObject* watched, QEvent* event)
{
    // The program's quit closes this dialog first, which waits; the quit
    // follows once the change is written.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit && !underway.isEmpty())
        quitWanted = true;
    return QDialog::eventFilter(watched, event);
}

SshConfigEditor::~SshConfigEditor()
{
    finishUnderway();
}

void SshConfigEditor::finishUnderway()
{
    // A write already running may have written it all.
    if (writing) {
        std::optional<Written> written = writing->take();
        writing.reset();
        if (written)
            taken(std::move(*written), nullptr);
    }
    if (underway.isEmpty())
        return;
    // What was not written, and why.
    QList<std::pair<QString, QString>> notMade;
    QString failure;
    // Made again on the file as it is now; another program may write it
    // meanwhile, so a few rounds.
    for (int round = 0; round < 3; ++round) {
        notMade.clear();
        failure.clear();
        QByteArray bytes;
        SshDirectory::FileStamp stamp;
        const SshDirectory::ReadOutcome read = SshDirectory::readRegularFile(configPath(), -1, &bytes, nullptr, &stamp);
        if (read != SshDirectory::ReadOutcome::Read)
            bytes.clear();
        const bool unreadable =
            read == SshDirectory::ReadOutcome::NotRegular || read == SshDirectory::ReadOutcome::Failed;
        const Baseline baseline{read != SshDirectory::ReadOutcome::Missing, unreadable, stamp, hashOf(bytes)};
        SshConfigDocument file = documentOf(bytes);
        bool made = false;
        for (const Change& change : std::as_const(underway)) {
            const int host = change.host >= 0 ? file.findHost(change.hostText, change.host) : -1;
            if (change.host >= 0 && host < 0)
                notMade.append({change.description, QStringLiteral("another program changed or removed its host")});
            else if (!change.apply(file, host))
                notMade.append({change.description,
                                change.shifts && !change.shifts->isEmpty()
                                    ? QStringLiteral("it would change what other hosts connect with")
                                    : QStringLiteral("a Host line already names it")});
            else
                made = true;
        }
        if (!made)
            break;
        const Written written = writeFile(file, baseline);
        if (written.outcome == WriteOutcome::Written)
            break;
        failure = written.error;
        if (written.outcome == WriteOutcome::Failed)
            break;
    }
    if (!failure.isEmpty()) {
        notMade.clear();
        for (const Change& change : std::as_const(underway))
            notMade.append({change.description, failure});
    }
    // The dialog is going, and its message boxes with it.
    for (const auto& [description, why] : std::as_const(notMade))
        qWarning("The SSH config editor closed as the program ended: the %s was not written to %s (%s)",
                 qPrintable(LogText::escaped(description)), qPrintable(LogText::escaped(shownPath(configPath()))),
                 qPrintable(LogText::escaped(why)));
    underway.clear();
}

void SshConfigEditor::hold(bool held)
{
    for (QPushButton* button : std::as_const(buttons))
        button->setEnabled(!held);
    if (held)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void SshConfigEditor::makeChange(Change change, bool save, const std::function<void(Outcome)>& done)
{
    hold(true);
    // A change to be written now is one the user confirmed: it may not be
    // dropped before it is written, or refused and told.
    if (save)
        beginWrite(pending + QList<Change>{change});
    const auto ended = [this, save, done](Outcome outcome) {
        done(outcome);
        if (save)
            endWrite(outcome == Outcome::Written);
    };
    struct Made
    {
        bool made = false;
        SshConfigDocument document;
    };
    // The copy is judged and changed where the window does not wait on it;
    // nothing else changes the file as read until the answer comes.
    BackgroundTask::run<Made>(
        this,
        [file = document, change]() mutable {
            Made made;
            made.made = change.apply(file, change.host);
            made.document = std::move(file);
            return made;
        },
        [this, change, save, ended](Made made) {
            if (!made.made) {
                hold(false);
                ended(Outcome::Refused);
                return;
            }
            freeElsewhere(std::exchange(document, std::move(made.document)));
            pending.append(change);
            if (!save) {
                hold(false);
                ended(Outcome::Kept);
                return;
            }
            saveAndReload([this, ended](bool written) {
                hold(false);
                ended(written ? Outcome::Written : Outcome::NotWritten);
            });
        });
}

void SshConfigEditor::saveAndReload(const std::function<void(bool)>& then, int round)
{
    writeInBackground([this, then, round](WriteOutcome outcome, const QString& error) {
        afterWrite(outcome, error, then, round);
    });
}

void SshConfigEditor::afterWrite(WriteOutcome outcome, const QString& error, const std::function<void(bool)>& then,
                                 int round)
{
    switch (outcome) {
    case WriteOutcome::Written:
        reload([then] { then(true); });
        return;
    case WriteOutcome::Failed:
        QMessageBox::warning(this, QStringLiteral("SSH Config Editor"), error);
        // The list keeps the edits, so the next save can still write them.
        relist([then] { then(false); });
        return;
    case WriteOutcome::ChangedOnDisk:
        takeChangesToNewFile([this, then, round](bool left) {
            if (!left) {
                then(false);
                return;
            }
            // Another program may change the file again while the user
            // answers: a few rounds, then the user is left to try again.
            if (round < 2) {
                saveAndReload(then, round + 1);
                return;
            }
            QMessageBox::warning(this, QStringLiteral("SSH Config Editor"),
                                 changedOnDisk + QStringLiteral(" It keeps changing: try again later."));
            reload([then] { then(false); });
        });
        return;
    }
}

void SshConfigEditor::takeChangesToNewFile(const std::function<void(bool)>& then)
{
    struct Retake
    {
        QList<Change> changes;
        qsizetype next = 0;
        QStringList madeAgain, notMade, wouldShift;
        std::function<void()> step;
    };
    auto state = std::make_shared<Retake>();
    state->changes = pending;
    // The step holds the state only weakly: what waits on it holds it.
    state->step = [this, weak = std::weak_ptr(state), then] {
        const std::shared_ptr<Retake> state = weak.lock();
        if (state->next == state->changes.size()) {
            QString told = changedOnDisk + QStringLiteral(" It has been read again.");
            if (!state->madeAgain.isEmpty())
                told += QStringLiteral("\n\nMade again on the file as it is now, and saved:\n  ")
                        + state->madeAgain.join(QStringLiteral("\n  "));
            if (!state->notMade.isEmpty())
                told += QStringLiteral("\n\nNot made, as the other program changed or removed its host:\n  ")
                        + state->notMade.join(QStringLiteral("\n  "));
            if (!state->wouldShift.isEmpty())
                told += QStringLiteral("\n\nNot made, as on the file as it is now it would change other hosts:\n  ")
                        + state->wouldShift.join(QStringLiteral("\n  "));
            const bool left = !pending.isEmpty();
            relist([this, told, left, then] {
                plainMessage(this, QMessageBox::Information, QStringLiteral("SSH Config Editor"), told);
                then(left);
            });
            return;
        }
        Change change = state->changes.at(state->next++);
        if (change.host >= 0) {
            const int found = document.findHost(change.hostText, change.host);
            if (found < 0) {
                // The host was changed or removed: its own lines are no more.
                // One host still listed under the same alias is offered.
                int same = -1;
                for (int h = 0; h < hosts.size(); ++h) {
                    if (hosts.at(h).alias == change.alias)
                        same = same == -1 ? h : -2;
                }
                const bool offered =
                    same >= 0
                    && plainMessage(this, QMessageBox::Question, QStringLiteral("SSH Config Editor"),
                                    QStringLiteral("Another program changed the host '%1' in ~/.ssh/config since it "
                                                   "was read here.\n\nMake your %2 on the host as it is now?")
                                        .arg(change.alias, change.description),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                           == QMessageBox::Yes;
                if (!offered) {
                    state->notMade << change.description;
                    state->step();
                    return;
                }
                change.host = same;
            } else {
                change.host = found;
            }
            change.hostText = document.hostText(change.host);
        }
        makeChange(change, false, [this, state, change](Outcome outcome) {
            hold(true);
            if (outcome == Outcome::Kept)
                state->madeAgain << change.description;
            else if (change.shifts && !change.shifts->isEmpty())
                state->wouldShift << change.description + QStringLiteral("\n  ")
                                         + shiftList(*change.shifts).replace(QLatin1Char('\n'), QStringLiteral("\n  "));
            else
                state->notMade << change.description;
            state->step();
        });
    };
    reload([state] { state->step(); });
}

void SshConfigEditor::saveAndClose()
{
    // With changes to write they go through the same check as every action;
    // without, the file is written as read (its modes narrowed) unless it
    // changed meanwhile. Either way, a file that changed keeps the dialog
    // open on what it holds now.
    hold(true);
    beginWrite(pending);
    writeInBackground([this](WriteOutcome outcome, const QString& error) { closeAfterWrite(outcome, error); });
}

void SshConfigEditor::closeAfterWrite(WriteOutcome outcome, const QString& error)
{
    switch (outcome) {
    case WriteOutcome::Written:
        hold(false);
        // Closed as Save closes it, whatever else was asked meanwhile.
        closeWanted = false;
        accept();
        endWrite(true);
        return;
    case WriteOutcome::Failed:
        // A failed write keeps the dialog open with the edits, to retry or copy.
        hold(false);
        QMessageBox::warning(this, QStringLiteral("SSH Config Editor"), error);
        endWrite(false);
        return;
    case WriteOutcome::ChangedOnDisk:
        if (pending.isEmpty()) {
            reload([this] {
                hold(false);
                QMessageBox::information(this, QStringLiteral("SSH Config Editor"),
                                         changedOnDisk + QStringLiteral(" It has been read again."));
                endWrite(false);
            });
            return;
        }
        takeChangesToNewFile([this](bool left) {
            if (!left) {
                hold(false);
                endWrite(false);
                return;
            }
            saveAndReload([this](bool written) {
                hold(false);
                endWrite(written);
            });
        });
        return;
    }
}

SshConfigEditor::Loaded SshConfigEditor::readConfig(const QFont& font, const std::optional<QString>& shown)
{
    Loaded loaded;
    loaded.fromDisk = true;
    QByteArray bytes;
    // Read only as a regular file: a named pipe in its place would hold the
    // dialog until something writes to it.
    const SshDirectory::ReadOutcome outcome =
        SshDirectory::readRegularFile(configPath(), -1, &bytes, nullptr, &loaded.stamp);
    loaded.existed = outcome != SshDirectory::ReadOutcome::Missing;
    loaded.unreadable = outcome == SshDirectory::ReadOutcome::NotRegular || outcome == SshDirectory::ReadOutcome::Failed;
    if (outcome == SshDirectory::ReadOutcome::Read) {
        const QString text = viewText(bytes);
        loaded.text = text;
        if (shown) {
            // An edit changes a few lines of a file that may hold thousands:
            // the view takes only those.
            qsizetype front = 0, back = 0;
            const qsizetype common = std::min(shown->size(), text.size());
            while (front < common && shown->at(front) == text.at(front))
                ++front;
            while (back < common - front && shown->at(shown->size() - 1 - back) == text.at(text.size() - 1 - back))
                ++back;
            loaded.from = front;
            loaded.removed = shown->size() - back - front;
            loaded.inserted = text.mid(front, text.size() - back - front);
        } else {
            loaded.textDocument = documentOfText(text, font);
        }
    } else {
        bytes.clear();
    }
    loaded.hash = hashOf(bytes);
    Loaded listed = listing(documentOf(bytes));
    loaded.document = std::move(listed.document);
    loaded.hosts = std::move(listed.hosts);
    loaded.ports = std::move(listed.ports);
    loaded.names = std::move(listed.names);
    return loaded;
}

SshConfigEditor::Loaded SshConfigEditor::listing(SshConfigDocument file)
{
    Loaded loaded;
    loaded.hosts = file.hosts();
    loaded.ports = file.effectivePorts();
    for (int h = 0; h < file.hostCount(); ++h)
        loaded.names << file.connectName(h);
    // Read into sections here, not on the window's thread when first asked.
    file.sections();
    loaded.document = std::move(file);
    return loaded;
}

void SshConfigEditor::loadConfig()
{
    take(readConfig(rawConfigEdit->font(), std::nullopt));
}

void SshConfigEditor::reload(const std::function<void()>& then)
{
    BackgroundTask::run<Loaded>(this, [font = rawConfigEdit->font(), shown = rawText] { return readConfig(font, shown); },
                                [this, then](Loaded loaded) { take(std::move(loaded), then); });
}

void SshConfigEditor::relist(const std::function<void()>& then)
{
    BackgroundTask::run<Loaded>(this, [file = document] { return listing(file); },
                                [this, then](Loaded loaded) { take(std::move(loaded), then); });
}

void SshConfigEditor::take(Loaded loaded, const std::function<void()>& then)
{
    if (loaded.fromDisk) {
        configExisted = loaded.existed;
        configUnreadable = loaded.unreadable;
        readStamp = loaded.stamp;
        readHash = loaded.hash;
        pending.clear();
        // A file that cannot be read leaves the tab as it was.
        if (loaded.textDocument) {
            loaded.textDocument->setParent(rawConfigEdit);
            rawConfigEdit->setDocument(loaded.textDocument.get());
            rawConfigEdit->setReadOnly(true);
        } else if (loaded.text && rawText && loaded.removed >= 0) {
            QTextCursor cursor(rawConfigEdit->document());
            cursor.setPosition(int(loaded.from));
            cursor.setPosition(int(loaded.from + loaded.removed), QTextCursor::KeepAnchor);
            cursor.insertText(loaded.inserted);
        }
        if (loaded.text)
            rawText = std::move(loaded.text);
    }
    freeElsewhere(std::exchange(document, std::move(loaded.document)));
    freeElsewhere(std::exchange(hosts, std::move(loaded.hosts)));
    freeElsewhere(std::exchange(names, std::move(loaded.names)));
    ports = std::move(loaded.ports);

    const int generation = ++fillGeneration;
    // The old rows, taken out of the view, are only data: freed elsewhere.
    struct Rows
    {
        QList<QTreeWidgetItem*> items;
        ~Rows() { qDeleteAll(items); }
    };
    auto old = std::make_unique<Rows>();
    old->items = hostTree->invisibleRootItem()->takeChildren();
    freeElsewhere(std::move(old));
    const auto rowsFrom = [this](int first, int count) {
        QList<QTreeWidgetItem*> items;
        for (int i = first; i < first + count && i < hosts.size(); ++i) {
            const SshHostConfig& host = hosts.at(i);
            // The key file's name, as ssh finds it: "%%" in the line is one "%".
            const QString key = host.identityFile.isEmpty()
                                    ? QStringLiteral("(default)")
                                    : host.identityFile.mid(host.identityFile.lastIndexOf(QLatin1Char('/')) + 1)
                                          .replace(QLatin1String("%%"), QLatin1String("%"));
            auto* item = new QTreeWidgetItem({host.alias, host.hostName, host.user, portShown(i), key});
            const StyleManager::Tone tone = host.alias == QLatin1String("*")          ? StyleManager::Warning
                                            : host.alias.contains(QLatin1Char('*')) ? StyleManager::Accent
                                                                                    : StyleManager::Success;
            StyleManager::setItemTone(item, 0, tone);
            items.append(item);
        }
        hostTree->addTopLevelItems(items);
    };
    if (!then) {
        rowsFrom(0, int(hosts.size()));
        return;
    }
    // Each step holds on to the next only through the timer that runs it.
    auto next = std::make_shared<std::function<void(int)>>();
    *next = [this, generation, rowsFrom, then, self = std::weak_ptr(next)](int first) {
        if (generation != fillGeneration)
            return;
        rowsFrom(first, rowsAtOnce);
        if (first + rowsAtOnce < hosts.size()) {
            QTimer::singleShot(0, this, [step = self.lock(), first] { (*step)(first + rowsAtOnce); });
            return;
        }
        then();
    };
    (*next)(0);
}

QString SshConfigEditor::portShown(int index) const
{
    // The port ssh would use, which a "Host *" block may set for a host
    // without a Port line of its own.
    const QString port = ports.value(index);
    return port.isEmpty() ? QStringLiteral("22") : port;
}

int SshConfigEditor::currentIndex() const
{
    QTreeWidgetItem* item = hostTree->currentItem();
    if (!item)
        return -1;
    const int index = hostTree->indexOfTopLevelItem(item);
    return index < hosts.size() ? index : -1;
}

void SshConfigEditor::addHost()
{
    const QString title = QStringLiteral("Add SSH Host");
    bool ok = false;
    const QString typed = QInputDialog::getText(this, title, QStringLiteral("Host alias (shortcut name, e.g., 'myserver'):"),
                                                QLineEdit::Normal, QString(), &ok);
    if (!ok || typed.isEmpty())
        return;
    // Blanks part the patterns of a Host line; each pattern is held to the
    // rules of a value, so no "#", quote or line break reaches the file. A
    // Host line without a pattern makes ssh refuse the whole file.
    const QStringList patterns = typed.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (patterns.isEmpty()) {
        QMessageBox::warning(this, title, QStringLiteral("Host alias must name at least one host."));
        return;
    }
    for (const QString& pattern : patterns) {
        if (!acceptValue(title, QStringLiteral("Host alias"), pattern))
            return;
    }
    const QString alias = patterns.join(QLatin1Char(' '));
    // ssh takes an "=" right after the keyword for a separator: "Host =a"
    // names a. The line must name what was typed.
    QStringList read;
    for (const QByteArray& pattern : SshConfigDocument::split("Host " + alias.toUtf8()).arguments)
        read << QString::fromUtf8(pattern);
    if (read != patterns) {
        plainMessage(this, QMessageBox::Warning, title,
                     QStringLiteral("The Host alias \"%1\" cannot be written as typed: ssh would read the line as "
                                    "naming \"%2\". Nothing was written.")
                         .arg(alias, read.join(QLatin1Char(' '))));
        return;
    }
    if (!acceptAlias(title, patterns))
        return;
    const QString hostName = QInputDialog::getText(
        this, title, QStringLiteral("HostName (IP or domain, e.g., '192.168.1.100'):"), QLineEdit::Normal, QString(), &ok);
    if (!ok || !acceptValue(title, QStringLiteral("HostName"), hostName))
        return;
    const QString user = QInputDialog::getText(this, title, QStringLiteral("User (remote username):"),
                                               QLineEdit::Normal, qEnvironmentVariable("USER"), &ok);
    if (!ok || !acceptValue(title, QStringLiteral("User"), user))
        return;
    const QString defaultEntry = QString::fromUtf8("(default \u2014 use ssh-agent)");
    const QString identity = QInputDialog::getItem(this, title, QStringLiteral("Identity file (private key):"),
                                                   QStringList{defaultEntry} + SshDirectory::privateKeyNames(), 0,
                                                   false, &ok);
    if (!ok)
        return;

    SshHostConfig host;
    host.alias = alias;
    host.hostName = hostName;
    host.user = user;
    if (identity != defaultEntry) {
        // A file name is anything the folder holds ("id_rsa copy", even a
        // line break): it is held to the same rules as a typed value. ssh
        // reads "%" in the line as the start of a token ("%d", "%u").
        host.identityFile = QStringLiteral("~/.ssh/") + SshConfigDocument::percentEscaped(identity);
        if (!acceptValue(title, QStringLiteral("Identity file"), host.identityFile))
            return;
        host.identitiesOnly = true;
    }
    auto shifts = std::make_shared<QList<SshConfigDocument::Shift>>();
    Change change{QStringLiteral("addition of the host '%1'").arg(alias), alias, -1, QByteArray(),
                  [host, shifts](SshConfigDocument& file, int) { return file.addHost(host, shifts.get()); }, shifts};
    makeChange(change, true, [this, title, alias, patterns, shifts](Outcome outcome) {
        if (outcome == Outcome::Refused) {
            if (shifts->isEmpty())
                acceptAlias(title, patterns);
            else
                tellNoPlace(title, QStringLiteral("the new host '%1'").arg(alias), *shifts);
            return;
        }
        if (outcome == Outcome::Written) {
            hold(true);
            tellValuesDecidedElsewhere(title, SshConfigDocument::connectName(alias), [this] { hold(false); });
        }
    });
}

void SshConfigEditor::editHost()
{
    const int index = currentIndex();
    if (index < 0) {
        QMessageBox::information(this, QStringLiteral("Edit"), QStringLiteral("Select a host first."));
        return;
    }
    // What the prompts act on, taken before they open: the host's own lines
    // find it again afterwards.
    const SshHostConfig host = hosts.at(index);
    const QByteArray listedText = document.hostText(index);
    const QString name = names.value(index);
    const QString title = QStringLiteral("Edit Host: ") + host.alias;
    // A value confirmed before a later Cancel stays in the file as edited,
    // unsaved: the next save writes it, Close drops it. A value left as it
    // stands leaves its line alone, whatever form it has there.
    const QString shownPort = portShown(index);
    const bool portFromFile = !ports.value(index).isEmpty();
    const struct {
        const char* field;
        QString shown;
        QString own;    // the host's own line; a Port shown may come from another block
    } prompts[] = {{"HostName", host.hostName, host.hostName},
                   {"User", host.user, host.user},
                   {"Port", shownPort, host.port}};
    QList<std::pair<QByteArray, QByteArray>> values;
    bool complete = true;
    for (const auto& prompt : prompts) {
        const QString field = QLatin1String(prompt.field);
        bool ok = false;
        const QString value = QInputDialog::getText(this, title, field + QLatin1Char(':'), QLineEdit::Normal,
                                                    prompt.shown, &ok);
        if (!ok) {
            complete = false;
            break;
        }
        // A port typed as it is shown is written when the host has no such
        // line of its own: that pins it against the block it came from. Only
        // ssh's own default, which nothing in the file sets, needs no line.
        const bool unchanged = value == prompt.own
                               || (prompt.own.isEmpty() && value == prompt.shown
                                   && (field != QLatin1String("Port") || !portFromFile));
        if (unchanged)
            continue;
        if (!acceptValue(title, field, value)) {
            complete = false;
            break;
        }
        values.append({field.toLatin1(), value.toUtf8()});
    }
    const int at = document.findHost(listedText, index);
    if (values.isEmpty() || at < 0) {
        if (complete) {
            hold(true);
            beginWrite(pending);
            saveAndReload([this](bool written) {
                hold(false);
                endWrite(written);
            });
        }
        return;
    }
    auto shifts = std::make_shared<QList<SshConfigDocument::Shift>>();
    Change change{QStringLiteral("edit of the host '%1'").arg(host.alias), host.alias, at, listedText,
                  [values, shifts](SshConfigDocument& file, int at) { return file.setValues(at, values, shifts.get()); },
                  shifts};
    makeChange(change, complete, [this, title, host, name, shifts](Outcome outcome) {
        if (outcome == Outcome::Refused) {
            plainMessage(this, QMessageBox::Warning, title,
                         QStringLiteral("Nothing was written. ssh keeps the first value it meets, so this edit of "
                                        "the host '%1' would change what other hosts connect with:\n%2%3")
                             .arg(host.alias, shiftList(*shifts), whyMay(*shifts)));
            return;
        }
        if (outcome == Outcome::Written) {
            hold(true);
            tellValuesDecidedElsewhere(title, name, [this] { hold(false); });
        }
    });
}

void SshConfigEditor::removeHost()
{
    const int index = currentIndex();
    if (index < 0)
        return;
    const QString alias = hosts.at(index).alias;
    const QByteArray listedText = document.hostText(index);
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Remove Host"), QStringLiteral("Remove SSH host '") + alias + QStringLiteral("'?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    const int at = document.findHost(listedText, index);
    if (at < 0)
        return;
    makeChange({QStringLiteral("removal of the host '%1'").arg(alias), alias, at, listedText,
                [](SshConfigDocument& file, int at) {
                    file.removeHost(at);
                    return true;
                },
                nullptr},
               true, [](Outcome) {});
}

void SshConfigEditor::duplicateHost()
{
    const int index = currentIndex();
    if (index < 0)
        return;
    const QString alias = hosts.at(index).alias;
    const QString title = QStringLiteral("Duplicate Host");
    const QByteArray originalText = document.hostText(index);
    // The copy's name, as made on the file that is written.
    auto copy = std::make_shared<QString>();
    auto shifts = std::make_shared<QList<SshConfigDocument::Shift>>();
    Change change{QStringLiteral("copy of the host '%1'").arg(alias), alias, index, originalText,
                  [copy, shifts](SshConfigDocument& file, int at) {
                      const int made = file.duplicateHost(at, shifts.get());
                      if (made < 0)
                          return false;
                      *copy = file.connectName(made);
                      return true;
                  },
                  shifts};
    makeChange(change, true, [this, title, alias, index, originalText, copy, shifts](Outcome outcome) {
        if (outcome == Outcome::Refused) {
            tellNoPlace(title, QStringLiteral("a copy of the host '%1'").arg(alias), *shifts);
            return;
        }
        if (outcome != Outcome::Written)
            return;
        hold(true);
        tellValuesDecidedElsewhere(title, *copy, [this, index, originalText, copy] {
            tellCopyDiffers(originalText, index, *copy, [this] { hold(false); });
        });
    });
}

void SshConfigEditor::connectToHost()
{
    const int index = currentIndex();
    if (index < 0) {
        QMessageBox::information(this, QStringLiteral("Connect"), QStringLiteral("Select a host first."));
        return;
    }
    const SshHostConfig host = hosts.at(index);
    const QString title = QStringLiteral("SSH Connect");
    // ssh is given one name the Host line matches: the whole line ("db
    // db.internal") is no host name, and a pattern of wildcards names none.
    const QString name = names.value(index);
    if (name.isEmpty()) {
        plainMessage(this, QMessageBox::Information, title,
                     QStringLiteral("The host '%1' names no single host to connect to: each of its patterns holds a "
                                    "wildcard or a \"!\".")
                         .arg(host.alias));
        return;
    }
    // ssh would read such a name as an option, whatever stands before it.
    if (name.startsWith(QLatin1Char('-'))) {
        QMessageBox::warning(this, title, QStringLiteral("Invalid host alias."));
        return;
    }
    // The check, the test and the Terminal read the file the same way.
    QStringList fileOptions;
    QString why;
    if (!sshFileOptions(&fileOptions, &why)) {
        plainMessage(this, QMessageBox::Warning, title, why + QStringLiteral("\n\nNothing was started."));
        return;
    }
    // Another block may answer the name first: then ssh would test and open
    // some other host than the one shown.
    const SshView view = sshView(name, fileOptions);
    if (view.ran) {
        QString problem;
        if (!view.refusal.isEmpty())
            problem = QStringLiteral("ssh refuses ~/.ssh/config for %1:\n\n%2").arg(name, view.refusal);
        else if (const QList<Missed> missed = valuesNotReached(index, name, view); !missed.isEmpty())
            problem = QStringLiteral("ssh does not reach the host '%1' by the name %2: another block, read first, "
                                     "gives it %3.")
                          .arg(host.alias, name, missedList(missed));
        if (!problem.isEmpty()) {
            plainMessage(this, QMessageBox::Warning, title, problem + QStringLiteral("\n\nNothing was started."));
            return;
        }
    }
    const QString port = portShown(index);
    const auto answer = plainMessage(
        this, QMessageBox::Question, title,
        QStringLiteral("Connect to: %1\nHost: %2\nUser: %3\nPort: %4\n\nTest connection first?")
            .arg(host.alias, host.hostName, host.user, port),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer != QMessageBox::Yes && answer != QMessageBox::No)   // Cancel, or the box closed
        return;
    if (answer == QMessageBox::Yes) {
        ToolRunner::Options options;
        options.finishTimeoutMs = connectTestTimeoutMs;
        const ToolRunner::Result result =
            ToolRunner::run(QStringLiteral("ssh"), connectionTest(fileOptions, name, 5), options);
        if (result.succeeded()) {
            plainMessage(this, QMessageBox::Information, QStringLiteral("Connection Test"),
                         QStringLiteral("Connection successful to ") + host.alias);
        } else {
            const QString error = result.started ? result.stdErrText().trimmed() : QString();
            const auto anyway = plainMessage(
                this, QMessageBox::Warning, QStringLiteral("Connection Test"),
                QStringLiteral("Connection test failed:\n\n") + error + QStringLiteral("\n\nConnect anyway?"),
                QMessageBox::Yes | QMessageBox::No);
            if (anyway != QMessageBox::Yes)
                return;
        }
    }

    Q_EMIT sshConnectRequested(name);
    // The Terminal runs this line through the user's shell: the name is one
    // quoted word after "--", never syntax or an option.
    QStringList words{QStringLiteral("ssh")};
    for (const QString& option : std::as_const(fileOptions))
        words << (option.startsWith(QLatin1Char('-')) ? option : ShellQuote::word(option));
    words << QStringLiteral("--") << ShellQuote::word(name);
    if (!ToolRunner::startDetached(QStringLiteral("osascript"),
                                   {QStringLiteral("-e"), ShellQuote::terminalScript(words.join(QLatin1Char(' ')))}))
        QMessageBox::warning(this, title, QStringLiteral("Could not start osascript."));
}

void SshConfigEditor::testAll()
{
    // The tab shows the log until the file is read again.
    rawText.reset();
    rawConfigEdit->clear();
    LogView::appendLine(rawConfigEdit, QStringLiteral("Testing all SSH connections..."));
    LogView::appendLine(rawConfigEdit, QString());
    QStringList fileOptions;
    QString why;
    const bool canRun = sshFileOptions(&fileOptions, &why);
    for (int i = 0; i < hosts.size(); ++i) {
        const SshHostConfig& host = hosts.at(i);
        // A Host line of wildcards names no host to test.
        const QString name = names.value(i);
        if (name.isEmpty())
            continue;
        LogView::appendLine(rawConfigEdit, QStringLiteral("Testing %1 (%2:%3)...")
                                               .arg(host.alias, host.hostName, portShown(i)));
        if (name.startsWith(QLatin1Char('-'))) {
            LogView::appendLine(rawConfigEdit, QStringLiteral("  FAIL: Invalid host alias."));
            continue;
        }
        if (!canRun) {
            LogView::appendLine(rawConfigEdit, QStringLiteral("  FAIL: ") + why.left(60));
            continue;
        }
        // A PASS must be this host's: a name another block answers first
        // would test that block's server.
        const SshView view = sshView(name, fileOptions);
        if (view.ran && !view.refusal.isEmpty()) {
            LogView::appendLine(rawConfigEdit, QStringLiteral("  FAIL: ") + view.refusal.left(60));
            continue;
        }
        if (const QList<Missed> missed = view.ran ? valuesNotReached(i, name, view) : QList<Missed>();
            !missed.isEmpty()) {
            LogView::appendLine(rawConfigEdit, QStringLiteral("  FAIL: not tested, ssh reaches another block by the "
                                                              "name %1: %2")
                                                   .arg(name, missedList(missed)));
            continue;
        }
        ToolRunner::Options options;
        options.finishTimeoutMs = testAllTimeoutMs;
        const ToolRunner::Result result =
            ToolRunner::run(QStringLiteral("ssh"), connectionTest(fileOptions, name, 3), options);
        if (result.succeeded()) {
            LogView::appendLine(rawConfigEdit, QStringLiteral("  PASS"));
        } else {
            const QString error = result.started ? result.stdErrText().trimmed() : QString();
            LogView::appendLine(rawConfigEdit, QStringLiteral("  FAIL: ") + error.left(60));
        }
    }
    LogView::appendLine(rawConfigEdit, QString());
    LogView::appendLine(rawConfigEdit, QStringLiteral("Done."));
}

QString SshConfigEditor::missedList(const QList<Missed>& missed)
{
    QStringList items;
    for (const Missed& item : missed)
        items << QStringLiteral("%1 %2, not %3").arg(item.field, item.used, item.shown);
    return items.join(QStringLiteral("; "));
}

namespace {

QStringList viewArguments(const QStringList& fileOptions, const QString& name)
{
    return QStringList{QStringLiteral("-G")} + fileOptions + QStringList{QStringLiteral("--"), name};
}

} // namespace

SshConfigEditor::SshView SshConfigEditor::sshView(const QString& name, const QStringList& fileOptions) const
{
    ToolRunner::Options options;
    options.finishTimeoutMs = resolveTimeoutMs;
    return readView(ToolRunner::run(QStringLiteral("ssh"), viewArguments(fileOptions, name), options));
}

SshConfigEditor::SshView SshConfigEditor::readView(const ToolRunner::Result& result)
{
    SshView view;
    if (!result.started)
        return view;
    if (!result.succeeded()) {
        view.ran = true;
        const QString error = result.stdErrText().trimmed();
        view.refusal = error.isEmpty() ? QStringLiteral("ssh -G ")
                                             + (result.failure.isEmpty() ? QStringLiteral("failed") : result.failure)
                                       : error;
        return view;
    }
    bool hostName = false, port = false;
    for (const QString& line : result.stdOutText().split(QLatin1Char('\n'))) {
        const QString keyword = line.section(QLatin1Char(' '), 0, 0);
        const QString value = line.section(QLatin1Char(' '), 1).trimmed();
        if (keyword == QLatin1String("hostname") && !hostName) {
            view.hostName = value;
            hostName = true;
        } else if (keyword == QLatin1String("user") && view.user.isEmpty()) {
            view.user = value;
        } else if (keyword == QLatin1String("port") && !port) {
            view.port = value;
            port = true;
        }
    }
    // An answer without them is no ssh -G answer: nothing can be judged by it.
    view.ran = hostName && port;
    return view;
}

QList<SshConfigEditor::Missed> SshConfigEditor::valuesNotReached(int index, const QString& name,
                                                                 const SshView& view) const
{
    QList<Missed> missed;
    const SshHostConfig& host = hosts.at(index);
    // ssh gives the HostName in lower case, "%h" and "%%" expanded.
    if (!host.hostName.isEmpty()) {
        const QString expected = SshConfigDocument::hostNameFor(host.hostName, name);
        if (expected.compare(view.hostName, Qt::CaseInsensitive) != 0)
            missed.append({QStringLiteral("HostName"), expected, view.hostName});
    }
    if (!host.user.isEmpty() && host.user != view.user)
        missed.append({QStringLiteral("User"), host.user, view.user});
    const QString port = host.port.isEmpty() ? portShown(index) : host.port;
    if (portNumber(port) != portNumber(view.port))
        missed.append({QStringLiteral("Port"), port, view.port});
    return missed;
}

void SshConfigEditor::tellValuesDecidedElsewhere(const QString& title, const QString& name,
                                                 const std::function<void()>& then)
{
    const int index = name.isEmpty() ? -1 : int(names.indexOf(name));
    QStringList fileOptions;
    if (index < 0 || !sshFileOptions(&fileOptions, nullptr)) {
        then();
        return;
    }
    ToolRunner::Options options;
    options.finishTimeoutMs = resolveTimeoutMs;
    // ssh judges the file where the window does not wait on it.
    ToolRunner::runAsync(QStringLiteral("ssh"), viewArguments(fileOptions, name), options, this,
                         [this, title, name, index, then](const ToolRunner::Result& result) {
        const SshView view = readView(result);
        if (!view.ran || index >= hosts.size() || names.value(index) != name) {
            then();
            return;
        }
        if (!view.refusal.isEmpty()) {
            plainMessage(this, QMessageBox::Warning, title,
                         QStringLiteral("ssh refuses ~/.ssh/config as it is now:\n\n") + view.refusal);
            then();
            return;
        }
        const QList<Missed> missed = valuesNotReached(index, name, view);
        if (missed.isEmpty()) {
            then();
            return;
        }
        // Where they come from, where this editor sees the same values ssh uses.
        const SshConfigDocument::Resolved model = document.resolve(index);
        QStringList lines, from;
        for (const Missed& item : missed) {
            lines << QStringLiteral("  %1 %2, not %3").arg(item.field, item.used, item.shown);
            int section = -1;
            if (item.field == QLatin1String("HostName")
                && SshConfigDocument::hostNameFor(QString::fromUtf8(model.value("hostname")), name)
                           .compare(item.used, Qt::CaseInsensitive)
                       == 0)
                section = model.from("hostname");
            else if (item.field == QLatin1String("User") && QString::fromUtf8(model.value("user")) == item.used)
                section = model.from("user");
            else if (item.field == QLatin1String("Port")
                     && portNumber(QString::fromUtf8(model.value("port"))) == portNumber(item.used))
                section = model.from("port");
            const QString where = section >= 0 ? describeSection(section) : QString();
            if (!where.isEmpty() && !from.contains(where))
                from << where;
        }
        QString text = QStringLiteral("ssh reads another block for %1 before the host's own lines, so these values "
                                      "of the host '%2' are not used:\n%3")
                           .arg(name, hosts.at(index).alias, lines.join(QLatin1Char('\n')));
        if (!from.isEmpty())
            text += QStringLiteral("\n\nssh takes them from ") + from.join(QStringLiteral(" and ")) + QLatin1Char('.');
        plainMessage(this, QMessageBox::Information, title, text);
        then();
    });
}

QString SshConfigEditor::shiftList(const QList<SshConfigDocument::Shift>& shifts) const
{
    // A long list is cut, and so are a long name, value or line, so that the
    // message fits on a small screen: the first lines say what conflicts.
    constexpr qsizetype shown = 5;
    constexpr qsizetype longestWord = 80;
    constexpr qsizetype longestLine = 240;
    QStringList lines;
    for (qsizetype i = 0; i < shifts.size() && i < shown; ++i) {
        const SshConfigDocument::Shift& shift = shifts.at(i);
        const QString name = QString::fromUtf8(shift.name);
        if (shift.keyword.isEmpty()) {
            lines << QStringLiteral("  %1: cannot be judged, ssh may read the file for it in too many ways").arg(name);
            continue;
        }
        // A HostName as ssh uses it for the name: "%h" filled in.
        const bool hostName = shift.keyword.toLower() == "hostname";
        const auto valueText = [&](const QByteArray& value) {
            if (value.isEmpty())
                return QStringLiteral("(not set)");
            return shortened(hostName ? SshConfigDocument::hostNameFor(QString::fromUtf8(value), name)
                                      : QString::fromUtf8(value),
                             longestWord);
        };
        // What the change depends on, where ssh decides it only as it connects.
        QStringList conditions;
        for (int section : shift.read)
            conditions << QStringLiteral("ssh reads %1 for it").arg(describeSection(section));
        for (int section : shift.skipped)
            conditions << QStringLiteral("ssh skips %1 for it").arg(describeSection(section));
        // A Match may go one way on the file as it is and another once edited.
        QList<int> sides;
        for (const QList<int>* list :
             {&shift.readBefore, &shift.skippedBefore, &shift.readAfter, &shift.skippedAfter}) {
            for (int section : *list) {
                if (!sides.contains(section))
                    sides << section;
            }
        }
        for (int section : std::as_const(sides)) {
            const auto verb = [section](const QList<int>& read, const QList<int>& skipped) {
                return read.contains(section) ? QStringLiteral("reads")
                       : skipped.contains(section) ? QStringLiteral("skips")
                                                   : QString();
            };
            const QString before = verb(shift.readBefore, shift.skippedBefore);
            const QString after = verb(shift.readAfter, shift.skippedAfter);
            const QString what = describeSection(section);
            if (before == after)
                conditions << QStringLiteral("ssh %1 %2 for it").arg(before, what);
            else if (after.isEmpty())
                conditions << QStringLiteral("ssh %1 %2 for it before the edit").arg(before, what);
            else if (before.isEmpty())
                conditions << QStringLiteral("ssh %1 %2 for it after the edit").arg(after, what);
            else
                conditions << QStringLiteral("ssh %1 %2 for it before the edit and %3 it after it")
                                  .arg(before, what, after);
        }
        if (!shift.canonical.isEmpty())
            conditions << QStringLiteral("DNS makes ") + QString::fromUtf8(shift.canonical) + QStringLiteral(" canonical");
        const QString condition =
            conditions.isEmpty() ? QString() : QStringLiteral(" (if ") + conditions.join(QStringLiteral(" and ")) + ')';
        QString line = QStringLiteral("  %1: %2 %3, not %4%5")
                           .arg(shortened(name, longestWord), QString::fromUtf8(shift.keyword),
                                valueText(shift.after), valueText(shift.before), condition);
        // What it depends on comes last, and is cut first.
        if (line.size() > longestLine) {
            qsizetype cut = longestLine - 1;
            if (line.at(cut - 1).isHighSurrogate())
                --cut;
            line = line.left(cut) + QChar(0x2026);
        }
        lines << line;
    }
    if (shifts.size() > shown)
        lines << QStringLiteral("  and %1 more").arg(shifts.size() - shown);
    return lines.join(QLatin1Char('\n'));
}

QString SshConfigEditor::whyMay(const QList<SshConfigDocument::Shift>& shifts)
{
    const bool may = std::any_of(shifts.begin(), shifts.end(), [](const SshConfigDocument::Shift& shift) {
        return shift.keyword.isEmpty() || !shift.read.isEmpty() || !shift.skipped.isEmpty()
               || !shift.readBefore.isEmpty() || !shift.skippedBefore.isEmpty() || !shift.readAfter.isEmpty()
               || !shift.skippedAfter.isEmpty() || !shift.canonical.isEmpty();
    });
    return may ? QStringLiteral("\n\nWhat ssh reads may depend on what it finds as it connects (a command's result, "
                                "the user, DNS), which cannot be known here: what may change counts.")
               : QString();
}

void SshConfigEditor::tellNoPlace(const QString& title, const QString& block,
                                  const QList<SshConfigDocument::Shift>& shifts)
{
    plainMessage(this, QMessageBox::Warning, title,
                 QStringLiteral("Nothing was written. ssh keeps the first value it meets, and no place in "
                                "~/.ssh/config lets it use the values of %1 without changing what other hosts "
                                "connect with:\n%2%3")
                     .arg(block, shiftList(shifts), whyMay(shifts)));
}

void SshConfigEditor::tellCopyDiffers(const QByteArray& originalText, int originalIndex, const QString& copyName,
                                      const std::function<void()>& then)
{
    struct Differences
    {
        int original = -1, copy = -1;
        QList<SshConfigDocument::Inherited> missing;
        QString originalTarget, copyTarget;
    };
    // Read where the window does not wait on it: the copy went in ahead of
    // the original, or after it, and the original is found again by its own
    // lines.
    BackgroundTask::run<Differences>(
        this,
        [file = document, originalText, originalIndex, copyName] {
            Differences found;
            found.original = file.findHost(originalText, originalIndex);
            for (int h = 0; h < file.hostCount() && found.copy < 0; ++h) {
                if (file.connectName(h) == copyName)
                    found.copy = h;
            }
            if (found.original < 0 || found.copy < 0)
                return found;
            found.missing = file.notInherited(found.original, found.copy);
            found.originalTarget = QString::fromUtf8(file.connectsTo(found.original));
            found.copyTarget = QString::fromUtf8(file.connectsTo(found.copy));
            return found;
        },
        [this, then](Differences found) {
            if (found.original < 0 || found.copy < 0 || found.copy >= hosts.size() || found.original >= hosts.size()) {
                then();
                return;
            }
            const QString copyAlias = hosts.at(found.copy).alias, originalAlias = hosts.at(found.original).alias;
            QStringList told;
            // "%h", or no HostName at all, names each host by its own name:
            // the copy is another server.
            if (!found.copyTarget.isEmpty() && found.copyTarget != found.originalTarget)
                told << QStringLiteral("The copy '%1' connects to %2, not to %3 as the host '%4' does: ssh puts each "
                                       "host's own name where the HostName says %h, and connects to the name itself "
                                       "where there is no HostName. Edit the copy's HostName to point it at a server.")
                            .arg(copyAlias, found.copyTarget, found.originalTarget, originalAlias);
            if (!found.missing.isEmpty()) {
                const auto where = [this](const QByteArray& value, int section) {
                    if (value.isEmpty())
                        return QStringLiteral("none");
                    const QString from = describeSection(section);
                    return from.isEmpty() ? QString::fromUtf8(value)
                                          : QStringLiteral("%1, from %2").arg(QString::fromUtf8(value), from);
                };
                QStringList lines;
                for (const SshConfigDocument::Inherited& item : std::as_const(found.missing))
                    lines << QStringLiteral("  %1 %2; the copy: %3")
                                 .arg(QString::fromUtf8(item.keyword), where(item.value, item.from),
                                      where(item.otherValue, item.otherFrom));
                told << QStringLiteral("The copy '%1' does not connect as the host '%2' does: ssh gives '%2' these "
                                       "values from other blocks, and does not give them to the copy:\n%3")
                            .arg(copyAlias, originalAlias, lines.join(QLatin1Char('\n')));
            }
            if (!told.isEmpty())
                plainMessage(this, QMessageBox::Information, QStringLiteral("Duplicate Host"),
                             told.join(QStringLiteral("\n\n")));
            then();
        });
}

QString SshConfigEditor::includingFilePath()
{
    return UserProfile::configDir() + QStringLiteral("/ssh_config");
}

bool SshConfigEditor::sshFileOptions(QStringList* options, QString* error)
{
    options->clear();
    // ssh reads ~/.ssh/config in the account's home of the password
    // database, not in HOME: where that is this file, it is left to find it
    // as it does for the user's own commands.
    if (SshDirectory::sshReadsItself())
        return true;
    // Elsewhere (HOME set to another folder, as under "sudo -E") it is
    // pointed at a file of the program's own that reads this file, then the
    // system-wide one, as ssh reads them: -F alone would skip the latter.
    const QByteArray own = SshConfigDocument::includeArgument(configPath());
    const QByteArray system = SshConfigDocument::includeArgument(SshDirectory::systemConfigPath());
    const QString path = includingFilePath();
    if (own.isEmpty()) {
        if (error)
            *error = QStringLiteral("The path of ~/.ssh/config holds a line break, so ssh cannot be told to read it.");
        return false;
    }
    const QByteArray text = "# Written by Ostrevan Tessaril for the ssh it runs: ssh reads ~/.ssh/config in the "
                            "account's home\n# by itself, so it is pointed here, at the file the editor shows and "
                            "then the\n# system-wide file, in the order it reads its own.\nInclude "
                            + own + "\nInclude " + system + '\n';
    QByteArray held;
    const bool current = SshDirectory::readRegularFile(path, -1, &held) == SshDirectory::ReadOutcome::Read
                         && held == text && PrivateFiles::isOwnerOnly(path);
    QString why;
    if (!current
        && (!PrivateFiles::makePrivateDir(UserProfile::configDir(), &why)
            || !PrivateFiles::writeOwnerOnly(path, text, &why))) {
        if (error)
            *error = QStringLiteral("Could not write %1, which tells ssh to read ~/.ssh/config: %2")
                         .arg(shownPath(path), why);
        return false;
    }
    *options = {QStringLiteral("-F"), path};
    return true;
}

QStringList SshConfigEditor::connectionTest(const QStringList& fileOptions, const QString& name, int timeoutSeconds)
{
    return fileOptions
           + QStringList{QStringLiteral("-o"), QStringLiteral("ConnectTimeout=%1").arg(timeoutSeconds),
                         QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), QStringLiteral("--"), name,
                         QStringLiteral("echo"), QStringLiteral("OK")};
}

QString SshConfigEditor::describeSection(int index) const
{
    const QList<SshConfigDocument::Section> all = document.sections();
    if (index < 0 || index >= all.size())
        return QString();
    const SshConfigDocument::Section& section = all.at(index);
    QString what;
    switch (section.kind) {
    case SshConfigDocument::Section::Global:
        what = QStringLiteral("the lines outside any Host or Match block");
        break;
    case SshConfigDocument::Section::Host:
        what = QStringLiteral("'Host ") + QString::fromUtf8(section.words.join(' ')) + QLatin1Char('\'');
        break;
    case SshConfigDocument::Section::Match:
        what = QStringLiteral("'Match ") + QString::fromUtf8(section.words.join(' ')) + QLatin1Char('\'');
        break;
    }
    const QString file = section.file.isEmpty() ? QStringLiteral("~/.ssh/config") : shownPath(section.file);
    return QStringLiteral("%1 (line %2 of %3)").arg(what, QString::number(section.line), file);
}

bool SshConfigEditor::acceptAlias(const QString& title, const QStringList& patterns)
{
    for (const QString& pattern : patterns) {
        if (pattern.startsWith(QLatin1Char('!')))
            continue;
        const int section = document.sectionNaming(pattern.toUtf8());
        if (section < 0)
            continue;
        // ssh answers a name with the first block that matches it: of two
        // blocks for one name, one is never used.
        plainMessage(this, QMessageBox::Warning, title,
                     QStringLiteral("%1 already names %2, and ssh uses only the first block that names a host: a new "
                                    "host '%2' would never be used, or would hide that one.\n\nEdit that host instead, "
                                    "or choose another alias.")
                         .arg(describeSection(section), pattern));
        return false;
    }
    return true;
}

bool SshConfigEditor::acceptValue(const QString& title, const QString& field, const QString& value)
{
    const QString why = valueRefusal(field, value);
    if (why.isEmpty())
        return true;
    plainMessage(this, QMessageBox::Warning, title, why);
    return false;
}

void SshConfigEditor::fixPermissions()
{
    const QString title = QStringLiteral("Fix Permissions");
    if (!QFileInfo(SshDirectory::path()).isDir()) {
        QMessageBox::information(this, title, QStringLiteral("No ~/.ssh folder to fix."));
        return;
    }
    const SshDirectory::PermissionReport report = SshDirectory::tightenPermissions();
    // Each file by name, as it was and as it is: what was not changed is
    // not said to be.
    const auto describe = [](const SshDirectory::PermissionChange& change) {
        if (!change.error.isEmpty())
            return QStringLiteral("  %1: %2").arg(LogText::escaped(change.path), change.error);
        return QString::fromUtf8("  %1%2 \u2192 %3 (was %4)")
            .arg(LogText::escaped(change.shown), change.privateKey ? QStringLiteral(" (private key)") : QString(),
                 QStringLiteral("%1").arg(change.newMode, 3, 8, QLatin1Char('0')),
                 QStringLiteral("%1").arg(change.oldMode, 3, 8, QLatin1Char('0')));
    };
    QStringList changed;
    for (const SshDirectory::PermissionChange& change : report.changed)
        changed << describe(change);
    const QString changedText = changed.isEmpty()
                                    ? QStringLiteral("Nothing needed changing: ~/.ssh/ and config grant nothing to "
                                                     "others, nor does any of the %1 private key(s).")
                                          .arg(report.privateKeys)
                                    : QStringLiteral("Changed:\n") + changed.join(QLatin1Char('\n'));
    if (!report.failed.isEmpty()) {
        QStringList failed;
        for (const SshDirectory::PermissionChange& change : report.failed)
            failed << describe(change);
        plainMessage(this, QMessageBox::Warning, title,
                     QStringLiteral("Could not change the permissions of:\n\n") + failed.join(QLatin1Char('\n'))
                         + QStringLiteral("\n\n") + changedText);
        return;
    }
    plainMessage(this, QMessageBox::Information, QStringLiteral("Permissions Fixed"),
                 QStringLiteral("SSH directory and key permissions set to secure defaults: ~/.ssh/ 700, config and every "
                                "private key 600.\n\n")
                     + changedText
                     + QString::fromUtf8("\n\nThis is required by OpenSSH \u2014 it will refuse to use keys\n"
                                         "with incorrect permissions."));
}
