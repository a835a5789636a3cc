// The "Docker / Podman" sub-tab: the engine's secrets, images and containers
// on the local daemon or a remote one over SSH or TCP, a terminal for setting
// up the remote host, and a private registry's catalogue.
#include "ui/remote/DevOpsSecretsTab.h"

#include "app/SshTarget.h"
#include "core/LogText.h"
#include "core/PrivateFiles.h"
#include "core/SecureZero.h"
#include "core/LogView.h"
#include "core/ToolArgs.h"
#include "ui/remote/DevOpsPodmanConfig.h"
#include "ui/remote/SshTerminalWindow.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>
#include <optional>
#include <utility>

namespace {

// An example private address for the placeholders and the registry hint:
// shown only, never contacted.
const QString kExampleAddress = QStringLiteral("192.168.1.50");

struct EngineFields
{
    QComboBox* runtime = nullptr;
    QComboBox* mode = nullptr;
    QLineEdit* host = nullptr;
    QLineEdit* registry = nullptr;
};

// What one click reads of the form, and in mode "local" which engine the
// tool itself would reach: that is the one every command of the action names.
struct Engine
{
    QString runtime;   // "docker" or "podman": also the program run
    QString mode;      // "local", "ssh" or "tcp"
    QString host;      // trimmed
    // Mode "local": docker's context, or podman's connection (none: its
    // local engine), as the tool named it when the action began.
    QString target;
    QString where = QStringLiteral("local");   // that engine, as the list and the log name it

    explicit Engine(const EngineFields& fields)
        : runtime(fields.runtime->currentText())
        , mode(fields.mode->currentData().toString())
        , host(fields.host->text().trimmed())
    {
    }

    // A row keeps the engine it was listed from: its Secret lives there,
    // whatever the form, or the tool's own current context, says by the
    // time it is deleted.
    static constexpr int role = Qt::UserRole;
    void keepIn(QTreeWidgetItem* row) const { row->setData(0, role, QStringList{runtime, mode, host, target, where}); }
    static Engine of(const QTreeWidgetItem* row)
    {
        const QStringList kept = row->data(0, role).toStringList();
        Engine engine(kept.value(0), kept.value(1), kept.value(2));
        engine.target = kept.value(3);
        engine.where = kept.value(4);
        return engine;
    }

    Engine(QString runtime, QString mode, QString host)
        : runtime(std::move(runtime))
        , mode(std::move(mode))
        , host(std::move(host))
    {
    }

    bool isLocal() const { return mode == QLatin1String("local"); }
    bool isDocker() const { return runtime == QLatin1String("docker"); }

    // Mode "local": asks the tool which engine it reaches now and keeps
    // the answer. docker says so itself ("context show"); its "default"
    // context is DOCKER_HOST's address when that is set. podman reaches the
    // engine CONTAINER_HOST or CONTAINER_CONNECTION names, else its default
    // connection when it is a remote client (as it always is on a Mac),
    // else its own local engine; whether it is a remote client its
    // configuration files say, read as podman reads them. Empty, or why it
    // cannot be told.
    QString resolve(const std::function<ToolRunner::Result(const QStringList&)>& run)
    {
        if (!isLocal())
            return QString();
        const auto failed = [this](const QString& what, const ToolRunner::Result& result) {
            return QStringLiteral("cannot tell which %1 %2 uses (%3)")
                .arg(what, runtime, result.succeeded() ? QStringLiteral("it named none")
                                                       : DevOpsSecretFiles::failureText(runtime, result));
        };
        if (isDocker()) {
            const ToolRunner::Result result = run({QStringLiteral("context"), QStringLiteral("show")});
            const QString name = result.stdOutText().trimmed();
            if (!result.succeeded() || name.isEmpty() || LogText::hasControls(name))
                return failed(QStringLiteral("context"), result);
            target = name;
            // docker's default context reaches DOCKER_HOST when it is set:
            // "--context=default" goes there too, so the rows and questions
            // name that address.
            const QString dockerHost = qEnvironmentVariable("DOCKER_HOST");
            where = name == QLatin1String("default") && !dockerHost.isEmpty() && !LogText::hasControls(dockerHost)
                        ? dockerHost
                        : QStringLiteral("context ") + name;
            return QString();
        }
        const QString url = qEnvironmentVariable("CONTAINER_HOST");
        if (!url.isEmpty()) {
            // Set for the whole program: nothing done in a terminal moves it.
            where = url;
            return QString();
        }
        QString connection = qEnvironmentVariable("CONTAINER_CONNECTION");
        if (connection.isEmpty()) {
            // podman on Linux uses its local engine whatever connection is
            // the default, unless it is set up to be a remote client.
            const std::optional<bool> remote =
                DevOpsPodmanConfig::remoteByDefault(QProcessEnvironment::systemEnvironment());
            if (remote == false)
                return QString();
            const ToolRunner::Result listed =
                run({QStringLiteral("system"), QStringLiteral("connection"), QStringLiteral("list"),
                     QStringLiteral("--format"), QStringLiteral("json")});
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(listed.stdOut, &error);
            if (!listed.succeeded() || error.error != QJsonParseError::NoError || !document.isArray())
                return failed(QStringLiteral("connection"), listed);
            for (const QJsonValue& entry : document.array()) {
                if (entry.toObject().value(QStringLiteral("Default")).toBool())
                    connection = entry.toObject().value(QStringLiteral("Name")).toString();
            }
            if (connection.isEmpty())
                return QString();
            // Files this reader cannot follow: podman itself is asked, at the
            // cost of setting its engine up.
            if (!remote) {
                const ToolRunner::Result asked = run(
                    {QStringLiteral("info"), QStringLiteral("--format"), QStringLiteral("{{.Host.ServiceIsRemote}}")});
                const QString answer = asked.stdOutText().trimmed();
                if (!asked.succeeded() || (answer != QLatin1String("true") && answer != QLatin1String("false")))
                    return failed(QStringLiteral("engine"), asked);
                if (answer == QLatin1String("false"))
                    return QString();
            }
        }
        if (LogText::hasControls(connection))
            return QStringLiteral("podman's connection name holds a control character");
        target = connection;
        where = QStringLiteral("connection ") + connection;
        return QString();
    }

    // Why the engine cannot be reached as the form sets it, or empty. A
    // remote mode without a host would quietly act on the local engine
    // instead, and a host holding a line break or another control character
    // is no address: it would reach the tool as it is.
    QString refusal() const
    {
        if (isLocal())
            return QString();
        const QString modeName = mode == QLatin1String("ssh") ? QStringLiteral("Remote (SSH)") : QStringLiteral("Remote (TCP)");
        if (host.isEmpty())
            return QStringLiteral("%1: %2 mode needs a remote host. Enter one in Remote Host, or choose Local.")
                .arg(runtime, modeName);
        if (LogText::hasControls(host))
            return QStringLiteral("%1: the remote host holds a line break or another control character. "
                                  "Enter the host alone.")
                .arg(runtime);
        return QString();
    }
    // Where the answers came from, as the list and the log name it.
    QString source() const { return isLocal() ? where : host; }

    // Placed before the engine's subcommand, as one argument each where the
    // value is a name; none for podman's local engine.
    QStringList connection() const
    {
        if (isLocal()) {
            if (target.isEmpty())
                return {};
            return {(isDocker() ? QStringLiteral("--context=") : QStringLiteral("--connection=")) + target};
        }
        if (host.isEmpty())
            return {};
        if (mode == QLatin1String("ssh")) {
            QString url = QStringLiteral("ssh://%1").arg(host);
            // podman refuses an ssh:// address without a port.
            if (runtime == QLatin1String("podman") && !hasPort(host))
                url += QStringLiteral(":22");
            return {QStringLiteral("-H"), url};
        }
        if (mode == QLatin1String("tcp"))
            return {QStringLiteral("-H"), host};
        return {};
    }

    QStringList command(const QStringList& subcommand) const { return connection() + subcommand; }

    // The daemon a command reaches, as the questions and the log name it.
    QString daemon() const
    {
        if (!isLocal())
            return connection().value(1);
        return where == QLatin1String("local") ? QStringLiteral("the local engine") : where;
    }

    static bool hasPort(const QString& address)
    {
        const QString hostPart = address.mid(address.lastIndexOf(QLatin1Char('@')) + 1);
        if (hostPart.startsWith(QLatin1Char('[')))
            return hostPart.contains(QLatin1String("]:"));
        return hostPart.contains(QLatin1Char(':'));
    }
};

// The name and engine of the list's current row, by value; none without one.
std::optional<std::pair<QString, Engine>> currentSecret(const QTreeWidget* list)
{
    const QTreeWidgetItem* row = list->currentItem();
    if (!row)
        return std::nullopt;
    return std::make_pair(row->text(0), Engine::of(row));
}

struct SecretRow
{
    QString name;
    QString created;
    QString updated;
};

// docker and podman both print "ID NAME DRIVER CREATED UPDATED", padded so
// that every cell starts under its heading, but docker leaves DRIVER blank:
// split at runs of blanks, its update time would land under "Created". Each
// row is cut where its table's headings start instead.
QList<SecretRow> secretRows(const QString& output)
{
    QList<SecretRow> rows;
    QList<qsizetype> starts;   // of NAME, DRIVER, CREATED, UPDATED; -1 when missing
    const auto cell = [&starts](const QString& line, int column) {
        const qsizetype start = starts.at(column);
        if (start < 0)
            return QString();
        qsizetype end = -1;
        for (int next = column + 1; next < starts.size() && end < 0; ++next)
            end = starts.at(next);
        return line.mid(start, end < 0 ? -1 : end - start).trimmed();
    };
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("ID"))) {
            static const QStringList headings{QStringLiteral("NAME"), QStringLiteral("DRIVER"),
                                              QStringLiteral("CREATED"), QStringLiteral("UPDATED")};
            static const QRegularExpression heading(QStringLiteral("\\b(NAME|DRIVER|CREATED|UPDATED)\\b"));
            starts = {-1, -1, -1, -1};
            for (const QRegularExpressionMatch& match : heading.globalMatch(line)) {
                const qsizetype column = headings.indexOf(match.captured(1));
                if (starts.at(column) < 0)
                    starts[column] = match.capturedStart(1);
            }
            continue;
        }
        // Only rows of a table whose headings were seen can be read.
        if (starts.isEmpty() || starts.at(0) < 0 || line.trimmed().isEmpty())
            continue;
        SecretRow row{cell(line, 0), cell(line, 2), cell(line, 3)};
        if (!row.name.isEmpty())
            rows << row;
    }
    return rows;
}

QPushButton* addButton(QHBoxLayout* row, const QString& text, const char* objectName = nullptr,
                       const QString& toolTip = {})
{
    auto* button = new QPushButton(text);
    if (objectName)
        button->setObjectName(QLatin1String(objectName));
    if (!toolTip.isEmpty())
        button->setToolTip(toolTip);
    row->addWidget(button);
    return button;
}

} // namespace

QWidget* DevOpsSecretsTab::createDockerSubTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    EngineFields fields;
    fields.runtime = new QComboBox;
    fields.runtime->setObjectName(QStringLiteral("engineRuntime"));
    fields.runtime->addItems({QStringLiteral("docker"), QStringLiteral("podman")});
    fields.mode = new QComboBox;
    fields.mode->setObjectName(QStringLiteral("engineMode"));
    fields.mode->addItem(QStringLiteral("Local"), QStringLiteral("local"));
    fields.mode->addItem(QStringLiteral("Remote (SSH)"), QStringLiteral("ssh"));
    fields.mode->addItem(QStringLiteral("Remote (TCP)"), QStringLiteral("tcp"));
    fields.mode->setToolTip(QStringLiteral("Local: use local Docker/Podman daemon\n"
                                           "Remote (SSH): connect via SSH tunnel (most secure)\n"
                                           "Remote (TCP): connect to remote Docker API over TCP"));
    fields.host = new QLineEdit;
    fields.host->setObjectName(QStringLiteral("engineHost"));
    fields.host->setPlaceholderText(QStringLiteral("user@%1 or tcp://%1:2375").arg(kExampleAddress));
    fields.host->setToolTip(QStringLiteral("SSH mode: user@hostname (uses your SSH keys)\n"
                                           "TCP mode: tcp://hostname:2375 (unencrypted) or tcp://hostname:2376 (TLS)"));
    fields.registry = new QLineEdit;
    fields.registry->setObjectName(QStringLiteral("engineRegistry"));
    fields.registry->setPlaceholderText(kExampleAddress + QStringLiteral(":5000 (private registry)"));
    fields.registry->setToolTip(QStringLiteral("Private container registry URL.\n"
                                               "Common ports: 5000 (Docker Registry), 8443 (Harbor)"));

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Runtime:")), 0, 0);
    grid->addWidget(fields.runtime, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Mode:")), 1, 0);
    grid->addWidget(fields.mode, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Remote Host:")), 2, 0);
    grid->addWidget(fields.host, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Registry:")), 3, 0);
    grid->addWidget(fields.registry, 3, 1);
    layout->addLayout(grid);

    auto* secrets = new QTreeWidget;
    secrets->setObjectName(QStringLiteral("engineSecrets"));
    secrets->setHeaderLabels(
        {QStringLiteral("Secret Name"), QStringLiteral("Created"), QStringLiteral("Updated"), QStringLiteral("Source")});
    secrets->setAlternatingRowColors(true);
    layout->addWidget(secrets);

    auto* secretRow = new QHBoxLayout;
    auto* list = addButton(secretRow, QStringLiteral("List Secrets"));
    auto* create = addButton(secretRow, QStringLiteral("Create Secret..."));
    auto* remove = addButton(secretRow, QStringLiteral("Delete Secret"), "dangerButton");
    auto* backup = addButton(secretRow, QStringLiteral("Backup All to Vault"), "secondaryButton",
                             QStringLiteral("Export all secret names to your encrypted vault for disaster recovery"));
    secretRow->addStretch();
    layout->addLayout(secretRow);

    auto* engineRow = new QHBoxLayout;
    auto* test = addButton(engineRow, QStringLiteral("Test Connection"));
    auto* images = addButton(engineRow, QStringLiteral("List Images"), "secondaryButton");
    auto* containers = addButton(engineRow, QStringLiteral("List Containers"), "secondaryButton");
    auto* setup = addButton(engineRow, QStringLiteral("SSH Setup Remote..."), nullptr,
                            QStringLiteral("Open SSH terminal to remote host to install/configure\n"
                                           "Docker or Podman if not already running"));
    auto* catalog = addButton(engineRow, QStringLiteral("Registry Catalog"), nullptr,
                              QStringLiteral("List all repositories in the private registry"));
    engineRow->addStretch();
    layout->addLayout(engineRow);

    // Logs why the form's engine cannot be reached; true when it cannot.
    auto refused = [this](const Engine& engine) {
        const QString why = engine.refusal();
        if (!why.isEmpty())
            log(why);
        return !why.isEmpty();
    };
    // Names the engine of mode "local" as the tool does now; why it cannot, or empty.
    auto resolved = [this](Engine& engine) {
        const QString runtime = engine.runtime;
        return engine.resolve([this, runtime](const QStringList& arguments) { return runTool(runtime, arguments); });
    };

    connect(list, &QPushButton::clicked, this, [this, fields, secrets, refused, resolved] {
        secrets->clear();
        Engine engine(fields);
        if (refused(engine))
            return;
        if (!engine.isLocal()) {
            log(engine.mode == QLatin1String("ssh")
                    ? QStringLiteral("%1: connecting to %2 via SSH...").arg(engine.runtime, engine.host)
                    : QStringLiteral("%1: connecting to %2...").arg(engine.runtime, engine.host));
        }
        const QString unknown = resolved(engine);
        if (!unknown.isEmpty()) {
            log(QString::fromUtf8("%1: could not list secrets \u2014 %2").arg(engine.runtime, unknown));
            return;
        }
        const ToolRunner::Result result =
            runTool(engine.runtime, engine.command({QStringLiteral("secret"), QStringLiteral("ls")}));
        if (!result.succeeded()) {
            log(QString::fromUtf8("%1: could not list secrets from %2 \u2014 %3")
                    .arg(engine.runtime, engine.daemon(), DevOpsSecretFiles::failureText(engine.runtime, result)));
            return;
        }
        for (const SecretRow& row : secretRows(result.stdOutText()))
            engine.keepIn(new QTreeWidgetItem(secrets, {row.name, row.created, row.updated, engine.source()}));
        log(QStringLiteral("%1: %2 secrets listed from %3")
                .arg(engine.runtime, QString::number(secrets->topLevelItemCount()), engine.daemon()));
    });

    connect(create, &QPushButton::clicked, this, [this, fields, refused, resolved] {
        // Refused before anything is asked: the typed value would be lost.
        // The engine is named before the questions, and the secret goes
        // there whatever the tool's current context is by the answers.
        Engine engine(fields);
        if (refused(engine))
            return;
        const QString unknown = resolved(engine);
        if (!unknown.isEmpty()) {
            log(QString::fromUtf8("%1: cannot create a secret \u2014 %2").arg(engine.runtime, unknown));
            return;
        }
        bool ok = false;
        const QString name = QInputDialog::getText(this, QStringLiteral("Create Secret"), QStringLiteral("Secret name:"),
                                                   QLineEdit::Normal, QString(), &ok);
        if (!ok || name.isEmpty())
            return;
        QString value = QInputDialog::getText(this, QStringLiteral("Create Secret"), QStringLiteral("Secret value:"),
                                              QLineEdit::Password, QString(), &ok);
        WipeOnExit wipeValue(value);
        if (!ok)
            return;
        ToolRunner::Options options;
        options.startTimeoutMs = 5000;
        options.finishTimeoutMs = createTimeoutMs;
        options.standardInput = value.toUtf8();
        // The typed name goes after "--": the engine reads it as a name
        // whatever it begins with, and the lone "-" names standard input.
        const ToolRunner::Result result = ToolRunner::run(
            engine.runtime,
            engine.command(ToolArgs::withPositional({QStringLiteral("secret"), QStringLiteral("create")},
                                                    {name, QStringLiteral("-")})),
            options);
        secureZero(options.standardInput);
        if (result.succeeded())
            log(QStringLiteral("%1: created secret %2 on %3").arg(engine.runtime, name, engine.daemon()));
        else
            log(QString::fromUtf8("%1: failed to create secret %2 on %3 \u2014 %4")
                    .arg(engine.runtime, name, engine.daemon(), DevOpsSecretFiles::failureText(engine.runtime, result)));
    });

    connect(remove, &QPushButton::clicked, this, [this, secrets] {
        // Taken by value before the question: the row is not touched again.
        const std::optional<std::pair<QString, Engine>> chosen = currentSecret(secrets);
        if (!chosen)
            return;
        const auto& [name, engine] = *chosen;
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Delete Secret"),
            QStringLiteral("Delete secret '%1' from %2 on %3?").arg(name, engine.runtime, engine.daemon()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        const ToolRunner::Result result = runTool(
            engine.runtime,
            engine.command(ToolArgs::withPositional({QStringLiteral("secret"), QStringLiteral("rm")}, {name})));
        // A context or connection gone since the listing is the tool's to
        // refuse: nothing is then deleted anywhere, and the line says why.
        if (result.succeeded())
            log(QStringLiteral("%1: deleted secret %2 from %3").arg(engine.runtime, name, engine.daemon()));
        else
            log(QString::fromUtf8("%1: failed to delete secret %2 from %3 \u2014 %4")
                    .arg(engine.runtime, name, engine.daemon(), DevOpsSecretFiles::failureText(engine.runtime, result)));
    });

    connect(backup, &QPushButton::clicked, this, [this, secrets] {
        const int count = secrets->topLevelItemCount();
        if (count == 0) {
            log(QStringLiteral("No secrets to backup."));
            return;
        }
        // The names are the listed engine's, whatever the form says now.
        const QString runtime = Engine::of(secrets->topLevelItem(0)).runtime;
        QString text = QStringLiteral("# %1 secrets backup\n# %2\n\n")
                           .arg(runtime, QDateTime::currentDateTime().toString(Qt::ISODate));
        for (int i = 0; i < count; ++i) {
            const QTreeWidgetItem* row = secrets->topLevelItem(i);
            text += row->text(0) + QLatin1Char('\t') + row->text(1) + QLatin1Char('\n');
        }
        // The shared temporary folder: anyone may have planted a file or a
        // link at this name first.
        const QString path = QDir::tempPath() + QLatin1Char('/') + runtime + QStringLiteral("-secrets-backup.txt");
        QString error;
        if (!PrivateFiles::replaceOwnerOnly(path, text.toUtf8(), &error)) {
            log(QStringLiteral("Could not write %1: %2").arg(path, error));
            return;
        }
        // The names file is all this writes: no vault is opened or written.
        log(QStringLiteral("%1: wrote %2 secret names with their creation times (no values) to %3; "
                           "nothing was stored in a vault")
                .arg(runtime, QString::number(count), path));
        Q_EMIT logRequest(runtime + QStringLiteral(" Backup"), path, true,
                          QStringLiteral("%1 secret names written").arg(count));
    });

    connect(test, &QPushButton::clicked, this, [this, fields, refused, resolved] {
        Engine engine(fields);
        if (refused(engine))
            return;
        const QString unknown = resolved(engine);
        if (!unknown.isEmpty()) {
            log(QString::fromUtf8("%1: connection failed to %2 \u2014 %3").arg(engine.runtime, engine.source(), unknown));
            return;
        }
        // podman 4 has no ServerVersion field: asking for it is a template error.
        const QString format = engine.runtime == QLatin1String("podman") ? QStringLiteral("{{.Version.Version}}")
                                                                          : QStringLiteral("{{.ServerVersion}}");
        const ToolRunner::Result result =
            runTool(engine.runtime, engine.command({QStringLiteral("info"), QStringLiteral("--format"), format}));
        const QString version = result.succeeded() ? result.stdOutText().trimmed() : QString();
        if (!version.isEmpty()) {
            log(QStringLiteral("%1 %2: connected, server v%3").arg(engine.runtime, engine.source(), version));
            return;
        }
        const QString why = result.succeeded() ? QStringLiteral("%1 named no server version").arg(engine.runtime)
                                               : DevOpsSecretFiles::failureText(engine.runtime, result);
        log(QString::fromUtf8("%1: connection failed to %2 \u2014 %3").arg(engine.runtime, engine.source(), why));
        if (engine.mode == QLatin1String("ssh"))
            log(QStringLiteral("  Check SSH key auth and that Docker/Podman is running on remote."));
    });

    auto listing = [this, fields, refused, resolved](const QString& what, const QStringList& subcommand) {
        Engine engine(fields);
        if (refused(engine))
            return;
        const QString unknown = resolved(engine);
        const ToolRunner::Result result =
            unknown.isEmpty() ? runTool(engine.runtime, engine.command(subcommand)) : ToolRunner::Result();
        log(QStringLiteral("=== %1 %2 (%3) ===").arg(engine.runtime, what, engine.source()));
        if (!unknown.isEmpty()) {
            log(QString::fromUtf8("%1: could not list %2 \u2014 %3").arg(engine.runtime, what.toLower(), unknown));
        } else if (result.succeeded()) {
            const QStringList lines = LogView::outputLines(result.stdOutText().trimmed());
            for (const QString& line : lines)
                log(line);
        } else
            log(QString::fromUtf8("%1: could not list %2 \u2014 %3")
                    .arg(engine.runtime, what.toLower(), DevOpsSecretFiles::failureText(engine.runtime, result)));
    };
    connect(images, &QPushButton::clicked, this, [listing] {
        listing(QStringLiteral("Images"),
                {QStringLiteral("images"), QStringLiteral("--format"), QStringLiteral("{{.Repository}}:{{.Tag}} ({{.Size}})")});
    });
    connect(containers, &QPushButton::clicked, this, [listing] {
        listing(QStringLiteral("Containers"), {QStringLiteral("ps"), QStringLiteral("-a"), QStringLiteral("--format"),
                                               QStringLiteral("{{.Names}}\t{{.Status}}\t{{.Image}}")});
    });

    connect(setup, &QPushButton::clicked, this, [this, fields] {
        const QString text = fields.host->text().trimmed();
        if (text.isEmpty()) {
            QMessageBox::warning(this, QStringLiteral("SSH Setup"), QStringLiteral("Enter remote host first."));
            return;
        }
        if (LogText::hasControls(text)) {
            log(QStringLiteral("SSH setup: the remote host holds a line break or another control character. "
                               "Enter the host alone."));
            return;
        }
        const qsizetype at = text.indexOf(QLatin1Char('@'));
        SshTarget target;
        target.host = at >= 0 ? text.mid(at + 1) : QString();
        if (target.host.isEmpty())
            target.host = text;
        else
            target.user = text.left(at);
        const QString refusal = target.refusal();
        if (!refusal.isEmpty()) {
            log(QStringLiteral("SSH setup: ") + refusal);
            return;
        }
        const QString& host = target.host;
        const QString& user = target.user;
        auto* window = new SshTerminalWindow;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->newSshTab(host, user, 22, QString(), QStringLiteral("Setup: ") + host, QString());
        window->show();
        log(QStringLiteral("SSH session opened for remote setup: ") + text);
    });

    connect(catalog, &QPushButton::clicked, this, [this, fields] {
        const QString address = fields.registry->text().trimmed();
        if (address.isEmpty()) {
            log(QStringLiteral("Enter registry address first (e.g., %1:5000)").arg(kExampleAddress));
            return;
        }
        const QString url = QStringLiteral("http://%1/v2/_catalog").arg(address);
        log(QStringLiteral("Querying registry: ") + url);
        ToolRunner::Options options;
        options.finishTimeoutMs = registryTimeoutMs;
        // --fail: an HTTP error is curl's failure, not a catalogue.
        const ToolRunner::Result result = ToolRunner::run(
            QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("--fail"), url}, options);
        if (result.succeeded())
            log(QStringLiteral("Registry catalog: ") + result.stdOutText().trimmed());
        else
            log(QString::fromUtf8("Registry catalog: failed \u2014 ")
                + DevOpsSecretFiles::failureText(QStringLiteral("curl"), result));
    });
    return page;
}
