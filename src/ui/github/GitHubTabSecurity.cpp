// The Security and Workflows pages of the GitHub tab: a repository's open
// Dependabot, code-scanning and secret-scanning alerts, its Actions workflows
// and recent runs, and the manual dispatch of a workflow.
#include "ui/github/GitHubTab.h"
#include "app/StyleManager.h"

#include "github/GitHubClient.h"
#include "github/GitHubText.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// A member path such as "security_advisory.severity" read as text; numbers
// (ids) in decimal, anything else empty.
QString field(const QJsonObject& object, const QString& path)
{
    // The path splits on dots, and each key steps one object deeper. For
    // "security_advisory.severity" the value is the advisory object first, then its severity
    // member. A missing key or a non-object on the way yields an undefined value, which ends in
    // the empty text.
    const QStringList keys = path.split(QLatin1Char('.'));
    // The walk starts from the whole object, so a one-key path like "state" reads a top-level
    // member.
    QJsonValue value = object;
    for (const QString& key : keys)
        value = value.toObject().value(key);
    // Shown in one-line cells: the server's text must not break the row.
    if (value.isString())
        return GitHubText::singleLine(value.toString());
    // QJsonValue keeps JSON numbers as doubles. toInteger turns an id into a whole number, which
    // prints in plain decimal digits.
    if (value.isDouble())
        return QString::number(value.toInteger());
    // Booleans, null, arrays, objects and missing members all come out empty, so every row keeps
    // its full column count.
    return QString();
}

// One row per element, its columns read by the member paths.
void fillTree(QTreeWidget* tree, const QJsonArray& elements, const QStringList& paths)
{
    // Clearing first makes each fetch replace the rows instead of adding to them; an empty array
    // leaves an empty tree.
    tree->clear();
    // Rows keep array order, so element i becomes top-level item i. showWorkflows relies on this
    // when it attaches data by index.
    for (const QJsonValue& element : elements) {
        // An element that is not an object reads as an empty object and gives a row of empty
        // cells; it is not skipped.
        const QJsonObject object = element.toObject();
        QStringList texts;
        for (const QString& path : paths)
            texts << field(object, path);
        // Passing the tree as parent appends the item and gives the tree ownership, so
        // constructing it is enough.
        new QTreeWidgetItem(tree, texts);
    }
}

// Builds a parentless page with a tight vertical layout and returns the layout through the
// out-parameter, so the caller can add its chooser and groups to it.
QWidget* newPage(QVBoxLayout** layout)
{
    auto* page = new QWidget;
    *layout = new QVBoxLayout(page);
    (*layout)->setContentsMargins(4, 4, 4, 4);
    (*layout)->setSpacing(4);
    return page;
}

// Wraps one content widget in a titled group box and appends it to the page layout. The top margin
// is 20 against 8 on the other sides, which leaves room below the title.
QGroupBox* addGroup(QVBoxLayout* layout, const QString& title, const QString& toolTip, QWidget* content)
{
    auto* group = new QGroupBox(title);
    group->setToolTip(toolTip);
    auto* inner = new QVBoxLayout(group);
    inner->setContentsMargins(8, 20, 8, 8);
    inner->addWidget(content);
    layout->addWidget(group);
    return group;
}

} // namespace

// Builds the Security page: a repository chooser with a Scan All button, then one tree per alert
// kind, each in its own group.
QWidget* GitHubTab::createSecuritySubTab()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = newPage(&layout);

    auto* scanButton = makeButton(QStringLiteral("Scan All"),
                                  QStringLiteral("Fetch Dependabot, code scanning, and secret scanning\n"
                                                 "alerts for the selected repository in one click."));
    // The combo is kept because onScanAll reads the repository to fetch from it, and the
    // alertsFetched handler reads it to check answers.
    m_securityRepoCombo = addRepoChooser(layout,
                                         QStringLiteral("Select a repository to view its security alerts.\n"
                                                        "Requires the 'security_events' scope on your PAT."),
                                         scanButton);
    m_securityRepoCombo->setObjectName(QStringLiteral("securityRepoCombo"));

    // The column order must match the member paths that showAlerts passes for "dependabot":
    // package name, severity, summary, CVE id, state.
    m_dependabotTree = makeRepoTree({QStringLiteral("Package"), QStringLiteral("Severity"), QStringLiteral("Summary"),
                                     QStringLiteral("CVE"), QStringLiteral("State")},
                                    {{0, 160}, {2, 300}});
    m_dependabotTree->setObjectName(QStringLiteral("dependabotTree"));
    addGroup(layout, QStringLiteral("Dependabot Alerts"),
             QStringLiteral("Dependabot monitors your dependency manifest files\n"
                            "(package.json, Gemfile, requirements.txt, etc.) and\n"
                            "alerts you to known vulnerabilities in upstream packages.\n"
                            "Requires Dependabot to be enabled on the repository."),
             m_dependabotTree);

    // The column order must match the "code-scanning" paths in showAlerts: rule id, severity,
    // description, tool name, state.
    m_codeScanningTree = makeRepoTree({QStringLiteral("Rule"), QStringLiteral("Severity"),
                                       QStringLiteral("Description"), QStringLiteral("Tool"), QStringLiteral("State")},
                                      {{2, 300}});
    m_codeScanningTree->setObjectName(QStringLiteral("codeScanningTree"));
    addGroup(layout, QStringLiteral("Code Scanning Alerts"),
             QStringLiteral("Code scanning uses CodeQL or third-party SARIF tools to\n"
                            "find potential security vulnerabilities and coding errors\n"
                            "in your source code. Requires code scanning to be enabled."),
             m_codeScanningTree);

    // The column order must match the "secret-scanning" paths in showAlerts; the Created column is
    // later cut to its first ten characters.
    m_secretScanningTree = makeRepoTree({QStringLiteral("Secret Type"), QStringLiteral("State"),
                                         QStringLiteral("Created"), QStringLiteral("Resolution")},
                                        {{0, 220}});
    m_secretScanningTree->setObjectName(QStringLiteral("secretScanningTree"));
    addGroup(layout, QStringLiteral("Secret Scanning Alerts"),
             QStringLiteral("Secret scanning detects committed secrets (API keys, tokens,\n"
                            "passwords) in your repository history. Alerts indicate where\n"
                            "a secret was found and its type. Rotate exposed credentials\n"
                            "immediately."),
             m_secretScanningTree);

    connect(scanButton, &QPushButton::clicked, this, &GitHubTab::onScanAll);
    // Alerts of another repository than the one chosen by now are not shown.
    connect(m_client, &GitHubClient::alertsFetched, this,
            [this](const QString& kind, const QString& repo, const QJsonArray& alerts) {
                // kind decides which of the three trees showAlerts fills, and each answer replaces
                // only its own tree. Alerts that arrive for a repository the user has since left
                // therefore never mix into the trees of the new one.
                if (repo == repoOf(m_securityRepoCombo))
                    showAlerts(kind, alerts);
            });
    return page;
}

// Builds the Workflows page: a chooser with Load, the workflow list with Trigger and Refresh below
// it, and the list of recent runs.
QWidget* GitHubTab::createWorkflowsSubTab()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = newPage(&layout);

    auto* loadButton = makeButton(QStringLiteral("Load"),
                                  QStringLiteral("Fetch workflows and recent runs for the selected repository"));
    m_workflowsRepoCombo = addRepoChooser(
        layout, QStringLiteral("Select a repository to view and trigger its GitHub Actions workflows."), loadButton);
    m_workflowsRepoCombo->setObjectName(QStringLiteral("workflowsRepoCombo"));

    // The workflow tree and its button row share one container, so both sit inside the single
    // Workflows group.
    auto* workflows = new QWidget;
    auto* workflowsLayout = new QVBoxLayout(workflows);
    workflowsLayout->setContentsMargins(0, 0, 0, 0);
    // Column 3 shows the id as text. showWorkflows also keeps the numeric id in that column's user
    // data, which onTriggerWorkflow and rowWith read.
    m_workflowsTree = makeRepoTree({QStringLiteral("Workflow Name"), QStringLiteral("File"), QStringLiteral("State"),
                                    QStringLiteral("ID")},
                                   {{0, 240}, {1, 200}});
    m_workflowsTree->setObjectName(QStringLiteral("workflowsTree"));
    m_workflowsTree->setToolTip(QStringLiteral("Select a workflow and click 'Trigger' to dispatch it via\n"
                                               "the workflow_dispatch event. The workflow must have\n"
                                               "'on: workflow_dispatch' in its YAML definition."));
    workflowsLayout->addWidget(m_workflowsTree);
    auto* buttons = new QHBoxLayout;
    auto* triggerButton = makeButton(QStringLiteral("Trigger Workflow..."),
                                     QStringLiteral("Manually dispatch the selected workflow on a given branch.\n"
                                                    "Requires 'on: workflow_dispatch' in the workflow YAML.\n"
                                                    "Equivalent to: gh workflow run <id> --ref <branch>"));
    auto* refreshButton = makeButton(QStringLiteral("Refresh"), QStringLiteral("Re-fetch workflows and run history"),
                                     QStringLiteral("secondaryButton"));
    buttons->addWidget(triggerButton);
    buttons->addWidget(refreshButton);
    buttons->addStretch();
    workflowsLayout->addLayout(buttons);
    addGroup(layout, QStringLiteral("Workflows"),
             QStringLiteral("GitHub Actions workflows defined in .github/workflows/.\n"
                            "Each workflow file (YAML) defines one or more jobs that\n"
                            "run on push, pull request, schedule, or manual dispatch."),
             workflows);

    // Each run's web address is kept in column 0's user data, where onRunDoubleClicked finds it.
    m_runsTree = makeRepoTree({QStringLiteral("Workflow"), QStringLiteral("Status"), QStringLiteral("Branch"),
                               QStringLiteral("Event"), QStringLiteral("Created"), QStringLiteral("Run ID")},
                              {{0, 200}});
    m_runsTree->setObjectName(QStringLiteral("runsTree"));
    m_runsTree->setToolTip(QStringLiteral("Green = success, Red = failure, Yellow = in progress.\n"
                                          "Double-click to copy the run URL to clipboard."));
    addGroup(layout, QStringLiteral("Recent Workflow Runs"),
             QStringLiteral("The 10 most recent workflow runs across all workflows.\n"
                            "Shows status (success/failure/in_progress), branch,\n"
                            "triggering event, and timing information."),
             m_runsTree);

    connect(loadButton, &QPushButton::clicked, this, &GitHubTab::onLoadWorkflows);
    connect(refreshButton, &QPushButton::clicked, this, &GitHubTab::onRefreshWorkflows);
    connect(triggerButton, &QPushButton::clicked, this, &GitHubTab::onTriggerWorkflow);
    connect(m_runsTree, &QTreeWidget::itemDoubleClicked, this, &GitHubTab::onRunDoubleClicked);
    // A list is shown only while its repository is the one chosen, and a
    // workflow is dispatched in the repository of the list it was picked from.
    connect(m_client, &GitHubClient::workflowsFetched, this, [this](const QString& repo, const QJsonArray& workflows) {
        if (repo != repoOf(m_workflowsRepoCombo))
            return;
        // This is set only when a list is actually shown, not when Load is clicked. It therefore
        // always names the repository of the rows now in m_workflowsTree, even after the combo
        // moves on.
        m_workflowsListRepo = repo;
        showWorkflows(workflows);
    });
    // Runs need no remembered repository because nothing is dispatched from them; an answer for
    // another repository is simply dropped.
    connect(m_client, &GitHubClient::runsFetched, this, [this](const QString& repo, const QJsonArray& runs) {
        if (repo == repoOf(m_workflowsRepoCombo))
            showRuns(runs);
    });
    return page;
}

// Sends three independent requests. Each answer comes back through alertsFetched with its own
// kind, so the trees fill in whatever order the answers arrive.
void GitHubTab::onScanAll()
{
    const QString repo = repoOf(m_securityRepoCombo);
    // Nothing is requested without a chosen repository and a signed-in client; the log line is the
    // only feedback.
    if (repo.isEmpty() || !m_client->isAuthenticated()) {
        appendLog(QStringLiteral("Select a repo and authenticate first."));
        return;
    }
    appendLog(QStringLiteral("Scanning security alerts for ") + repo + QStringLiteral("..."));
    m_client->listDependabotAlerts(repo);
    m_client->listCodeScanningAlerts(repo);
    m_client->listSecretScanningAlerts(repo);
}

// Workflows and runs are two separate requests; their answers come back through workflowsFetched
// and runsFetched.
void GitHubTab::onLoadWorkflows()
{
    const QString repo = repoOf(m_workflowsRepoCombo);
    if (repo.isEmpty() || !m_client->isAuthenticated()) {
        appendLog(QStringLiteral("Select a repo and authenticate first."));
        return;
    }
    m_client->listWorkflows(repo);
    m_client->listWorkflowRuns(repo);
}

// Unlike Load, this checks only that a repository is chosen, and it returns silently when none is.
void GitHubTab::onRefreshWorkflows()
{
    const QString repo = repoOf(m_workflowsRepoCombo);
    if (repo.isEmpty())
        return;
    m_client->listWorkflows(repo);
    m_client->listWorkflowRuns(repo);
}

void GitHubTab::onTriggerWorkflow()
{
    // Without a current row there is no id to dispatch.
    QTreeWidgetItem* item = m_workflowsTree->currentItem();
    if (!item) {
        appendLog(QStringLiteral("Select a workflow first."));
        return;
    }
    // The id and name as the server sent them (ids outgrow 32 bits); the
    // row is not used again once the question is open.
    const qint64 id = item->data(3, Qt::UserRole).toLongLong();
    const QString name = item->data(0, Qt::UserRole).toString();
    // The repository is the one the shown list came from, read before the question opens, not
    // whatever the combo shows.
    const QString repo = m_workflowsListRepo;
    // The account is taken before the question, so the sameAccount call after it compares against
    // the account in use when Trigger was clicked.
    const quint64 account = m_account;
    // If a new list arrives before the answer, fillTree's clear deletes this item, so the pointer
    // is dropped here.
    item = nullptr;
    bool ok = false;
    // The default branch text is "master". The name and repository are made single-line so that
    // server text cannot break the prompt.
    const QString ref = askText(QStringLiteral("Trigger Workflow"),
                                QStringLiteral("Branch/ref to dispatch '%1' of %2 on:")
                                    .arg(GitHubText::singleLine(name), GitHubText::singleLine(repo)),
                                false, QStringLiteral("master"), &ok);
    // Cancel, an empty ref or a failed account check all end here without a dispatch.
    if (!ok || ref.isEmpty() || !sameAccount(account, QStringLiteral("Trigger Workflow")))
        return;
    // The list may have changed while the question was open. If a list of another repository was
    // shown, m_workflowsListRepo differs; if the same repository was reloaded, no row may still
    // carry this id in column 3. For example, picking id 42 in repository A and then loading
    // repository B before answering logs the notice and sends nothing.
    if (m_workflowsListRepo != repo || !rowWith(m_workflowsTree, id, 3)) {
        appendLog(QStringLiteral("Trigger Workflow: '%1' is no longer listed for %2; nothing was dispatched.")
                      .arg(name, repo));
        return;
    }
    // The request is sent without waiting for its outcome; the log line records only that it went
    // out.
    m_client->triggerWorkflow(repo, id, ref);
    appendLog(QStringLiteral("Triggered '%1' on %2 (ref: %3)").arg(name, repo, ref));
}

void GitHubTab::onRunDoubleClicked(QTreeWidgetItem* item)
{
    // This is the html_url that showRuns stored. A run without that member leaves it empty, and
    // nothing is copied.
    const QString url = item->data(0, Qt::UserRole).toString();
    if (url.isEmpty())
        return;
    QApplication::clipboard()->setText(url);
    appendLog(QStringLiteral("Copied to clipboard: ") + url);
}

// An unknown kind changes no tree. Each path list must stay in the column order set up in
// createSecuritySubTab.
void GitHubTab::showAlerts(const QString& kind, const QJsonArray& alerts)
{
    if (kind == QLatin1String("dependabot")) {
        fillTree(m_dependabotTree, alerts,
                 {QStringLiteral("dependency.package.name"), QStringLiteral("security_advisory.severity"),
                  QStringLiteral("security_advisory.summary"), QStringLiteral("security_advisory.cve_id"),
                  QStringLiteral("state")});
    } else if (kind == QLatin1String("code-scanning")) {
        fillTree(m_codeScanningTree, alerts,
                 {QStringLiteral("rule.id"), QStringLiteral("rule.severity"), QStringLiteral("rule.description"),
                  QStringLiteral("tool.name"), QStringLiteral("state")});
    } else if (kind == QLatin1String("secret-scanning")) {
        fillTree(m_secretScanningTree, alerts,
                 {QStringLiteral("secret_type_display_name"), QStringLiteral("state"), QStringLiteral("created_at"),
                  QStringLiteral("resolution")});
        // Keeps the first ten characters of created_at, which is the day part of a timestamp of
        // the form YYYY-MM-DDThh:mm:ssZ.
        for (int i = 0; i < m_secretScanningTree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = m_secretScanningTree->topLevelItem(i);
            row->setText(2, row->text(2).left(10));
        }
    }
}

void GitHubTab::showWorkflows(const QJsonArray& workflows)
{
    fillTree(m_workflowsTree, workflows,
             {QStringLiteral("name"), QStringLiteral("path"), QStringLiteral("state"), QStringLiteral("id")});
    // What Trigger dispatches: the name and id the server sent, an id that
    // is no number read as 0.
    for (int i = 0; i < m_workflowsTree->topLevelItemCount(); ++i) {
        // Index i of the array matches top-level item i because fillTree appends exactly one row
        // per element, in order.
        const QJsonObject workflow = workflows.at(i).toObject();
        QTreeWidgetItem* row = m_workflowsTree->topLevelItem(i);
        // The cell text went through singleLine; this keeps the name unchanged for the prompt and
        // the log lines of onTriggerWorkflow.
        row->setData(0, Qt::UserRole, workflow.value(QStringLiteral("name")).toString());
        const QJsonValue id = workflow.value(QStringLiteral("id"));
        // Stored as a 64-bit number, so onTriggerWorkflow and rowWith compare ids without parsing
        // the cell text.
        row->setData(3, Qt::UserRole, id.isDouble() ? id.toInteger() : qint64(0));
    }
}

// Rows are built here instead of by fillTree because the status comes from one of two members, and
// each row also gets a tone and a URL.
void GitHubTab::showRuns(const QJsonArray& runs)
{
    m_runsTree->clear();
    for (const QJsonValue& element : runs) {
        const QJsonObject run = element.toObject();
        // A finished run has its conclusion; one still going only its status.
        QString status = field(run, QStringLiteral("conclusion"));
        // A null or missing conclusion reads as empty, so a queued run shows its status "queued".
        if (status.isEmpty())
            status = field(run, QStringLiteral("status"));
        // Created shows only the first ten characters of created_at; Run ID is the id in decimal
        // digits, read through field.
        auto* item = new QTreeWidgetItem(m_runsTree, {field(run, QStringLiteral("name")), status,
                                                      field(run, QStringLiteral("head_branch")),
                                                      field(run, QStringLiteral("event")),
                                                      field(run, QStringLiteral("created_at")).left(10),
                                                      field(run, QStringLiteral("id"))});
        item->setData(0, Qt::UserRole, field(run, QStringLiteral("html_url")));
        // Only the Status column is tinted. "success" gets the Success tone, "failure" Danger, and
        // "queued" or "in_progress" Warning; values such as "cancelled" keep the default look.
        if (status == QLatin1String("success"))
            StyleManager::setItemTone(item, 1, StyleManager::Success);
        else if (status == QLatin1String("failure"))
            StyleManager::setItemTone(item, 1, StyleManager::Danger);
        else if (status == QLatin1String("queued") || status == QLatin1String("in_progress"))
            StyleManager::setItemTone(item, 1, StyleManager::Warning);
    }
}
