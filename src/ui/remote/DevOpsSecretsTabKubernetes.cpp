// The "Kubernetes" sub-tab: the Secrets of one namespace through kubectl, in
// the context chosen in the Context box.
#include "ui/remote/DevOpsSecretsTab.h"

#include "core/SecureZero.h"
#include "core/ToolArgs.h"
#include "ui/widgets/PageFill.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <optional>

namespace {

const QString kubectl = QStringLiteral("kubectl");

// One line per Secret: name, type, the names of its data keys (each followed
// by a blank) and its creation time, separated by tabs. kubectl fills it in
// itself, so the values never leave it: its "map[key:value ...]" of the
// whole data held them, base64 and readable by anyone, and its blanks broke
// the columns.
const QString secretRowsTemplate = QStringLiteral(
    "{{range .items}}{{.metadata.name}}\t{{.type}}\t{{range $key, $value := .data}}{{$key}} {{end}}"
    "\t{{.metadata.creationTimestamp}}\n{{end}}");

// A JSON string literal, escaped by hand so that the bytes holding a secret
// are ours to wipe (a QJsonDocument keeps copies out of reach).
void appendJsonString(QByteArray& out, const QString& text)
{
    out += '"';
    QByteArray utf8 = text.toUtf8();
    for (const char c : std::as_const(utf8)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
    secureZero(utf8);
}

// Every kubectl run of the page names its context: the one chosen in the
// box, else the one kubectl named as its current context when the action
// began. A context switched in a terminal meanwhile ("kubectl config
// use-context") then moves nothing; one that is gone is kubectl's to refuse.
// One argument, so that no name can be read as an option of its own.
QStringList inContext(const QString& context, const QStringList& arguments)
{
    return QStringList{QStringLiteral("--context=") + context} + arguments;
}

// A listed Secret, by the values that name it on its cluster: a row keeps
// the namespace and context it was listed from, so whatever the form says
// by the time it is deleted, the Secret the row showed is the one acted on.
struct ListedSecret
{
    QString name;
    QString nameSpace;
    QString context;

    static constexpr int role = Qt::UserRole;
    void keepIn(QTreeWidgetItem* row) const { row->setData(0, role, QStringList{nameSpace, context}); }
    static ListedSecret of(const QTreeWidgetItem* row)
    {
        const QStringList kept = row->data(0, role).toStringList();
        return {row->text(0), kept.value(0), kept.value(1)};
    }
    // The table's current row, by value; none without one.
    static std::optional<ListedSecret> current(const QTreeWidget* table)
    {
        const QTreeWidgetItem* row = table->currentItem();
        return row ? std::optional<ListedSecret>(of(row)) : std::nullopt;
    }
    bool isShownBy(const QTreeWidgetItem* row) const
    {
        const ListedSecret shown = of(row);
        return shown.name == name && shown.nameSpace == nameSpace && shown.context == context;
    }
    // "namespace prod in context far", as the question and the log say it.
    QString place() const { return placeOf(nameSpace, context); }
    static QString placeOf(const QString& nameSpace, const QString& context)
    {
        return QStringLiteral("namespace %1 in context %2").arg(nameSpace, context);
    }
};

// A generic Secret with one literal entry, for "kubectl create -f -": the
// value travels on standard input, never on an argument list others can read.
QByteArray secretManifest(const QString& name, const QString& key, const QString& value)
{
    // Room for the worst case up front: a reallocation would leave a copy
    // of the value behind in freed memory.
    QByteArray json;
    json.reserve(128 + 6 * (name.size() + key.size() + value.size()));
    json += "{\"apiVersion\":\"v1\",\"kind\":\"Secret\",\"metadata\":{\"name\":";
    appendJsonString(json, name);
    json += "},\"type\":\"Opaque\",\"stringData\":{";
    appendJsonString(json, key);
    json += ':';
    appendJsonString(json, value);
    json += "}}\n";
    return json;
}

} // namespace

QWidget* DevOpsSecretsTab::createKubernetesSubTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* contextRow = new QHBoxLayout;
    contextRow->addWidget(new QLabel(QStringLiteral("Context:")));
    auto* contexts = new QComboBox;
    contexts->setObjectName(QStringLiteral("k8sContexts"));
    contexts->setPlaceholderText(QStringLiteral("(detecting kubeconfig...)"));
    contextRow->addWidget(contexts, 1);
    layout->addLayout(contextRow);

    auto* namespaceRow = new QHBoxLayout;
    namespaceRow->addWidget(new QLabel(QStringLiteral("Namespace:")));
    auto* nameSpace = new QLineEdit(QStringLiteral("default"));
    nameSpace->setObjectName(QStringLiteral("k8sNamespace"));
    namespaceRow->addWidget(nameSpace, 1);
    layout->addLayout(namespaceRow);

    auto* secrets = new QTreeWidget;
    secrets->setObjectName(QStringLiteral("k8sSecrets"));
    secrets->setHeaderLabels({QStringLiteral("Secret Name"), QStringLiteral("Type"), QStringLiteral("Data Keys"),
                              QStringLiteral("Age")});
    secrets->setAlternatingRowColors(true);
    layout->addWidget(secrets);

    auto* buttons = new QHBoxLayout;
    auto* list = new QPushButton(QStringLiteral("List Secrets"));
    auto* create = new QPushButton(QStringLiteral("Create Secret..."));
    auto* remove = new QPushButton(QStringLiteral("Delete"));
    remove->setObjectName(QStringLiteral("dangerButton"));
    buttons->addWidget(list);
    buttons->addWidget(create);
    buttons->addWidget(remove);
    buttons->addStretch();
    layout->addLayout(buttons);

    m_kubeContexts = contexts;
    m_kubeSecrets = secrets;
    // The rows are the Secrets of the context they were listed in: with
    // another one chosen they are no longer what the page shows. A choice
    // made here, not by a reading of the kubeconfig, is the one wanted.
    connect(contexts, &QComboBox::currentIndexChanged, this, [this, contexts, secrets](int index) {
        secrets->clear();
        if (index >= 0) {
            m_kubeChosenContext = contexts->itemText(index);
            m_kubeChosenMissing = false;
        }
    });
    // The kubeconfig may have changed while the page was out of sight.
    PageFill::onEveryShow(page, this, [this] {
        if (m_kubeContextsAsked > 0)
            listKubernetesContexts();
    });

    connect(list, &QPushButton::clicked, this, [this, secrets, nameSpace, contexts] {
        secrets->clear();
        const QString ns = nameSpace->text();
        if (refuseNamespace(ns))
            return;
        QString why;
        const QString context = kubernetesContext(contexts->currentText(), &why);
        if (context.isEmpty()) {
            log(QString::fromUtf8("k8s: could not list secrets in %1 \u2014 %2").arg(ns, why));
            return;
        }
        const ToolRunner::Result result =
            runTool(kubectl, inContext(context, {QStringLiteral("get"), QStringLiteral("secrets"), QStringLiteral("-n"),
                                                 ns, QStringLiteral("-o"),
                                                 QStringLiteral("go-template=") + secretRowsTemplate}));
        if (!result.succeeded()) {
            log(QString::fromUtf8("k8s: could not list secrets in %1 \u2014 %2")
                    .arg(ListedSecret::placeOf(ns, context), DevOpsSecretFiles::failureText(kubectl, result)));
            return;
        }
        for (const QString& line : result.stdOutText().split(QLatin1Char('\n'))) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (line.trimmed().isEmpty() || fields.size() < 2)
                continue;
            const QString keys =
                fields.value(2).split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QStringLiteral(", "));
            const ListedSecret listed{fields.at(0), ns, context};
            listed.keepIn(new QTreeWidgetItem(secrets, {fields.at(0), fields.at(1), keys, fields.value(3).trimmed()}));
        }
        log(QStringLiteral("k8s: listed secrets in %1").arg(ListedSecret::placeOf(ns, context)));
    });

    connect(create, &QPushButton::clicked, this, [this, nameSpace, contexts] {
        // Refused before anything is asked: the typed value would be lost.
        // The context is named before the questions, and the Secret goes
        // there whatever kubectl's current context is by the answers.
        const QString ns = nameSpace->text();
        if (refuseNamespace(ns))
            return;
        QString why;
        const QString context = kubernetesContext(contexts->currentText(), &why);
        if (context.isEmpty()) {
            log(QString::fromUtf8("k8s: cannot create a secret in %1 \u2014 %2").arg(ns, why));
            return;
        }
        const QString title = QStringLiteral("Create K8s Secret");
        bool ok = false;
        const QString name = QInputDialog::getText(this, title, QStringLiteral("Secret name:"), QLineEdit::Normal,
                                                   QString(), &ok);
        if (!ok || name.isEmpty())
            return;
        const QString key = QInputDialog::getText(this, title, QStringLiteral("Key:"), QLineEdit::Normal, QString(), &ok);
        if (!ok)
            return;
        QString value = QInputDialog::getText(this, title, QStringLiteral("Value:"), QLineEdit::Password, QString(), &ok);
        WipeOnExit wipeValue(value);
        if (!ok)
            return;
        QByteArray manifest = secretManifest(name, key, value);
        const ToolRunner::Result result =
            runTool(kubectl,
                    inContext(context, {QStringLiteral("create"), QStringLiteral("-f"), QStringLiteral("-"),
                                        QStringLiteral("-n"), ns}),
                    manifest);
        secureZero(manifest);
        const QString place = ListedSecret::placeOf(ns, context);
        if (result.succeeded())
            log(QStringLiteral("k8s: created secret %1 in %2").arg(name, place));
        else
            log(QStringLiteral("k8s: failed to create secret %1 in %2: %3")
                    .arg(name, place, DevOpsSecretFiles::failureText(kubectl, result)));
        Q_EMIT logRequest(QStringLiteral("k8s Create Secret"), name, result.succeeded(), ns);
    });

    connect(remove, &QPushButton::clicked, this, [this, secrets] {
        // Taken by value before the question: a context list arriving while
        // it is open refills the box and clears the table, rows and all.
        const std::optional<ListedSecret> chosen = ListedSecret::current(secrets);
        if (!chosen)
            return;
        const ListedSecret secret = *chosen;
        if (refuseNamespace(secret.nameSpace))
            return;
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Delete K8s Secret"),
            QStringLiteral("Delete secret '%1' from %2?").arg(secret.name, secret.place()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        // The name came from kubectl's own listing, yet goes after "--":
        // it is a word for kubectl to take as a name, never as an option.
        const ToolRunner::Result result = runTool(
            kubectl, ToolArgs::withPositional(inContext(secret.context, {QStringLiteral("delete"), QStringLiteral("secret"),
                                                                         QStringLiteral("-n"), secret.nameSpace}),
                                              {secret.name}));
        if (result.succeeded()) {
            // Its row, if the table still shows it.
            for (int i = secrets->topLevelItemCount() - 1; i >= 0; --i) {
                if (secret.isShownBy(secrets->topLevelItem(i)))
                    delete secrets->takeTopLevelItem(i);
            }
            log(QStringLiteral("k8s: deleted secret %1 from %2").arg(secret.name, secret.place()));
        } else {
            // The Secret is still there, or its context is gone from the
            // kubeconfig and no cluster was asked: its row stays.
            log(QStringLiteral("k8s: failed to delete secret %1 from %2: %3")
                    .arg(secret.name, secret.place(), DevOpsSecretFiles::failureText(kubectl, result)));
        }
        Q_EMIT logRequest(QStringLiteral("k8s Delete Secret"), secret.name, result.succeeded(), secret.nameSpace);
    });
    return page;
}

bool DevOpsSecretsTab::refuseNamespace(const QString& nameSpace)
{
    // A namespace is a DNS label: one that begins with "-" can only be a
    // mistake, and kubectl would take it for an option.
    const QString why = ToolArgs::refusal(QStringLiteral("namespace"), nameSpace, kubectl);
    if (why.isEmpty())
        return false;
    log(QStringLiteral("k8s: ") + why);
    return true;
}

QString DevOpsSecretsTab::kubernetesContext(const QString& chosen, QString* why)
{
    if (!chosen.isEmpty())
        return chosen;
    // Never another context in place of the one the user chose.
    if (!m_kubeChosenContext.isEmpty()) {
        *why = QStringLiteral("the chosen context ") + m_kubeChosenContext
               + QStringLiteral(" is not in the kubeconfig now; choose a context");
        return QString();
    }
    const ToolRunner::Result result = runTool(kubectl, {QStringLiteral("config"), QStringLiteral("current-context")});
    const QString context = result.stdOutText().trimmed();
    if (!result.succeeded() || context.isEmpty() || context.contains(QLatin1Char('\n'))) {
        *why = QStringLiteral("no context is chosen and kubectl names no current context (%1)")
                   .arg(result.succeeded() ? QStringLiteral("it printed none")
                                           : DevOpsSecretFiles::failureText(kubectl, result));
        return QString();
    }
    return context;
}

void DevOpsSecretsTab::listKubernetesContexts()
{
    // One reading at a time: one asked for meanwhile follows it.
    if (m_kubeContextsReading) {
        m_kubeContextsAgain = true;
        return;
    }
    m_kubeContextsReading = true;
    const int asked = ++m_kubeContextsAsked;
    ToolRunner::Options options;
    options.finishTimeoutMs = toolTimeoutMs;
    const QStringList arguments{QStringLiteral("config"), QStringLiteral("get-contexts"), QStringLiteral("-o"),
                                QStringLiteral("name")};
    const auto take = [this, asked](const ToolRunner::Result& result) {
        if (asked != m_kubeContextsAsked)
            return;
        m_kubeContextsReading = false;
        takeKubernetesContexts(result);
        if (m_kubeContextsAgain) {
            m_kubeContextsAgain = false;
            listKubernetesContexts();
        }
    };
    // The tab stays usable while kubectl reads its configuration, however
    // long that takes. The first reading is the tab's first fill; later
    // ones follow the kubeconfig as it changes.
    if (asked == 1) {
        watchKubeconfig();
        m_fill->run(kubectl, arguments, options, take);
    } else {
        ToolRunner::runAsync(kubectl, arguments, options, this, take);
    }
}

void DevOpsSecretsTab::takeKubernetesContexts(const ToolRunner::Result& result)
{
    // The detection is over either way: the box no longer says it is under
    // way; a failure's reason is in the log, once for as long as it lasts.
    if (!result.succeeded()) {
        const QString failure = QString::fromUtf8("k8s: could not list the kubeconfig contexts \u2014 ")
                                + DevOpsSecretFiles::failureText(kubectl, result);
        if (failure != m_kubeContextsFailure)
            log(failure);
        m_kubeContextsFailure = failure;
        if (m_kubeContexts->count() == 0 && m_kubeChosenContext.isEmpty())
            m_kubeContexts->setPlaceholderText(QStringLiteral("No contexts in kubeconfig"));
        return;
    }
    m_kubeContextsFailure.clear();
    QStringList names;
    for (const QString& line : result.stdOutText().split(QLatin1Char('\n'))) {
        const QString context = line.trimmed();
        if (!context.isEmpty())
            names << context;
    }
    // The context chosen stays the one wanted across readings: a kubeconfig
    // read while another program rewrites it, or deleted and made again,
    // may lack it for a moment, and no other context takes its place. The
    // first entry is chosen only while none has been. Only a change of the
    // choice drops the rows, which belong to the context they were listed in.
    const QString before = m_kubeContexts->currentText();
    const QString wanted = m_kubeChosenContext;
    {
        const QSignalBlocker quiet(m_kubeContexts);
        m_kubeContexts->clear();
        m_kubeContexts->addItems(names);
        int index = wanted.isEmpty() ? (names.isEmpty() ? -1 : 0)
                                     : m_kubeContexts->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // With a placeholder set, the combo box leaves the first entry unchosen.
        m_kubeContexts->setCurrentIndex(index);
    }
    if (wanted.isEmpty()) {
        m_kubeChosenContext = m_kubeContexts->currentText();
    } else if (m_kubeContexts->currentIndex() < 0) {
        m_kubeContexts->setPlaceholderText(QStringLiteral("(") + wanted + QStringLiteral(" is not in the kubeconfig)"));
        if (!m_kubeChosenMissing)
            log(QStringLiteral("k8s: the chosen context ") + wanted
                + QStringLiteral(" is no longer in the kubeconfig; no other context was chosen in its place"));
        m_kubeChosenMissing = true;
    } else if (m_kubeChosenMissing) {
        m_kubeChosenMissing = false;
        log(QStringLiteral("k8s: the chosen context ") + wanted + QStringLiteral(" is in the kubeconfig again"));
    }
    if (names.isEmpty() && wanted.isEmpty())
        m_kubeContexts->setPlaceholderText(QStringLiteral("No contexts in kubeconfig"));
    if (m_kubeContexts->currentText() != before)
        m_kubeSecrets->clear();
}

void DevOpsSecretsTab::watchKubeconfig()
{
    // kubectl reads the files KUBECONFIG lists, else ~/.kube/config. Each
    // file is watched, and the nearest folder of it that exists too: a
    // kubeconfig written after the start, in a folder made after it, or
    // replaced by a rename, shows there first.
    QStringList files;
    for (const QString& file : qEnvironmentVariable("KUBECONFIG").split(QDir::listSeparator(), Qt::SkipEmptyParts))
        files << QFileInfo(file).absoluteFilePath();
    if (files.isEmpty())
        files << QDir::homePath() + QStringLiteral("/.kube/config");
    QStringList ownFolders;
    for (const QString& file : std::as_const(files))
        ownFolders << QFileInfo(file).absolutePath();
    auto* watcher = new QFileSystemWatcher(this);
    auto* settle = new QTimer(this);
    settle->setSingleShot(true);
    // Watches what is there now; true when that changed.
    const auto watchFiles = [watcher, files] {
        QStringList wanted;
        for (const QString& file : files) {
            if (QFileInfo::exists(file))
                wanted << file;
            QString folder = QFileInfo(file).absolutePath();
            while (!QFileInfo(folder).isDir() && QFileInfo(folder).absolutePath() != folder)
                folder = QFileInfo(folder).absolutePath();
            wanted << folder;
        }
        const QStringList watched = watcher->files() + watcher->directories();
        bool changed = false;
        for (const QString& path : watched) {
            if (!wanted.contains(path)) {
                watcher->removePath(path);
                changed = true;
            }
        }
        for (const QString& path : std::as_const(wanted)) {
            if (!watcher->files().contains(path) && !watcher->directories().contains(path) && watcher->addPath(path))
                changed = true;
        }
        return changed;
    };
    watchFiles();
    // A write comes in several pieces: one reading once they are in. A
    // change in a folder further up (the home folder, say) matters only
    // when it brings the kubeconfig's own folder into being.
    const auto changed = [this, settle, watchFiles, files, ownFolders](const QString& path) {
        const bool moved = watchFiles();
        if (moved || files.contains(path) || ownFolders.contains(path))
            settle->start(kubeconfigSettleMs);
    };
    connect(watcher, &QFileSystemWatcher::fileChanged, this, changed);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, changed);
    connect(settle, &QTimer::timeout, this, &DevOpsSecretsTab::listKubernetesContexts);
}
