// The Secrets & Variables page of the GitHub tab: a repository's Actions
// secrets (names and dates only: values are write-only) and variables.
// Also the pieces the repository pages share: the chooser row, the trees,
// the prompts and the delete confirmation.
#include "ui/github/GitHubTab.h"

#include "github/GitHubClient.h"
#include "github/GitHubText.h"
#include "ui/widgets/PlainMessage.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// 1024 * 1024 = 1,048,576 characters. It is applied only to the line edit of a secret prompt in
// askValue, where the echo mode is Password.
constexpr int kValueEditMaxLength = 1024 * 1024;

// One line of a tree: control characters replaced, long text elided, the
// whole text in the tool tip.
void setCell(QTreeWidgetItem* item, int column, const QString& text)
{
    item->setText(column, GitHubText::elided(text, 200));
    // A tool tip is added only when the cell cannot show the whole text: either it is longer than
    // 200 characters, or singleLine changes it. The tool tip itself holds at most the first 4096
    // characters, so a 10,000-character value is elided in the cell and cut to 4096 in the tool
    // tip.
    if (text.size() > 200 || GitHubText::singleLine(text) != text)
        item->setToolTip(column, GitHubText::toolTip(text.left(4096)));
}

} // namespace

// Builds one row: the "Repository:" label, then the combo, which takes all the stretch, then the
// caller's button. The row is appended to layout and the combo is returned so the caller can keep
// it. The placeholder shows while the combo has no current item.
QComboBox* GitHubTab::addRepoChooser(QBoxLayout* layout, const QString& toolTip, QPushButton* button)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Repository:")));
    auto* combo = new QComboBox;
    combo->setPlaceholderText(QStringLiteral("(connect to GitHub first)"));
    combo->setToolTip(toolTip);
    row->addWidget(combo, 1);
    row->addWidget(button);
    layout->addLayout(row);
    return combo;
}

// Each pair in widths is (section index, width in pixels) and is applied after the headers are
// set. Sections not listed keep the header's default size. With the Interactive resize mode the
// user can drag every section.
QTreeWidget* GitHubTab::makeRepoTree(const QStringList& headers, const QList<QPair<int, int>>& widths)
{
    auto* tree = new QTreeWidget;
    tree->setHeaderLabels(headers);
    tree->setAlternatingRowColors(true);
    tree->header()->setSectionResizeMode(QHeaderView::Interactive);
    for (const auto& [section, width] : widths)
        tree->header()->resizeSection(section, width);
    return tree;
}

// An empty objectName leaves the button's object name untouched. Only a non-empty name such as
// "dangerButton" is set.
QPushButton* GitHubTab::makeButton(const QString& text, const QString& toolTip, const QString& objectName)
{
    auto* button = new QPushButton(text);
    button->setToolTip(toolTip);
    if (!objectName.isEmpty())
        button->setObjectName(objectName);
    return button;
}

// Runs a modal input dialog. ok must point to a bool: it becomes true only when the dialog is
// accepted. A cancel returns an empty string, and so does an accepted empty entry, so callers must
// test ok rather than the text.
QString GitHubTab::askText(const QString& title, const QString& label, bool password, const QString& text,
                           bool* ok)
{
    QInputDialog dialog(this);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
    dialog.setTextValue(text);
    // Labels may carry names from the service: shown as they are, never as markup.
    for (QLabel* shown : dialog.findChildren<QLabel*>())
        shown->setTextFormat(Qt::PlainText);
    *ok = dialog.exec() == QDialog::Accepted;
    return *ok ? dialog.textValue() : QString();
}

// Same contract for ok as askText. A secret gets a masked single-line edit. A variable gets a
// multi-line plain-text editor, so its value may span several lines.
QString GitHubTab::askValue(const QString& title, const QString& label, bool secret, bool* ok)
{
    QInputDialog dialog(this);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    if (secret) {
        dialog.setTextEchoMode(QLineEdit::Password);
        // A line edit keeps 32,767 characters by default and cuts a longer
        // paste without a word; well above the limit, an overlong value
        // arrives whole and is refused with its true length.
        for (QLineEdit* edit : dialog.findChildren<QLineEdit*>())
            edit->setMaxLength(kValueEditMaxLength);
    } else {
        dialog.setOption(QInputDialog::UsePlainTextEditForTextInput);
    }
    // The dialog's labels are switched to plain text here too, after the input widget is chosen,
    // so a repository or secret name in the label is never read as markup.
    for (QLabel* shown : dialog.findChildren<QLabel*>())
        shown->setTextFormat(Qt::PlainText);
    *ok = dialog.exec() == QDialog::Accepted;
    return *ok ? dialog.textValue() : QString();
}

// Returns true only when Yes is pressed. No is the default button, so pressing Enter declines the
// deletion.
bool GitHubTab::confirmDelete(const QString& title, const QString& text)
{
    return plainMessage(this, QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No,
                        QMessageBox::No)
           == QMessageBox::Yes;
}

// Stores the combo and both trees in members that the slots below read. The buttons are connected
// only at the end, once every widget exists.
QWidget* GitHubTab::createSecretsSubTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    auto* loadButton =
        makeButton(QStringLiteral("Load"), QStringLiteral("Fetch secrets and variables for the selected repository"));
    m_secretsRepoCombo = addRepoChooser(
        layout,
        QStringLiteral("Select a repository to manage its Actions secrets and variables.\n"
                       "Connect on the Account tab first to populate this list."),
        loadButton);
    m_secretsRepoCombo->setObjectName(QStringLiteral("secretsRepoCombo"));

    auto* secrets = new QGroupBox(QStringLiteral("Actions Secrets"), page);
    secrets->setToolTip(QStringLiteral("Encrypted environment secrets used by GitHub Actions workflows.\n"
                                       "Secret values are write-only via the API -- you can see names\n"
                                       "and timestamps, but cannot read values back. Secrets are\n"
                                       "encrypted using the repository's public key (libsodium sealed box)."));
    auto* secretsLayout = new QVBoxLayout(secrets);
    secretsLayout->setContentsMargins(8, 20, 8, 8);
    // Only the name column gets a fixed starting width, 260 pixels. The two date columns keep the
    // header's default width.
    m_secretsTree = makeRepoTree({QStringLiteral("Secret Name"), QStringLiteral("Created"), QStringLiteral("Updated")},
                                 {{0, 260}});
    m_secretsTree->setObjectName(QStringLiteral("secretsTree"));
    secretsLayout->addWidget(m_secretsTree);
    auto* secretButtons = new QHBoxLayout;
    auto* createSecretButton =
        makeButton(QStringLiteral("Create Secret..."),
                   QStringLiteral("Create a new Actions secret. GitHub requires secrets to be\n"
                                  "encrypted with the repo's public key (NaCl sealed box).\n"
                                  "Uses gh CLI for encryption, with API fallback."));
    auto* deleteSecretButton =
        makeButton(QStringLiteral("Delete Secret"),
                   QStringLiteral("Permanently delete the selected secret. Workflows referencing\n"
                                  "this secret will fail until it is recreated."),
                   QStringLiteral("dangerButton"));
    auto* backupButton =
        makeButton(QStringLiteral("Backup All to Vault"),
                   QStringLiteral("Export all secret names (not values -- those are write-only)\n"
                                  "as a reference list to the local Tessaril vault. Useful for\n"
                                  "documenting which secrets exist per repository."),
                   QStringLiteral("secondaryButton"));
    secretButtons->addWidget(createSecretButton);
    secretButtons->addWidget(deleteSecretButton);
    secretButtons->addWidget(backupButton);
    secretButtons->addStretch();
    secretsLayout->addLayout(secretButtons);
    layout->addWidget(secrets);

    auto* variables = new QGroupBox(QStringLiteral("Actions Variables"), page);
    variables->setToolTip(QStringLiteral("Non-sensitive configuration variables for GitHub Actions.\n"
                                         "Unlike secrets, variable values ARE readable via the API.\n"
                                         "Use variables for non-secret config like region names,\n"
                                         "feature flags, or build parameters."));
    auto* variablesLayout = new QVBoxLayout(variables);
    variablesLayout->setContentsMargins(8, 20, 8, 8);
    // The name and value columns both start at 200 pixels. The date columns keep the default
    // width.
    m_variablesTree = makeRepoTree({QStringLiteral("Variable"), QStringLiteral("Value"), QStringLiteral("Created"),
                                    QStringLiteral("Updated")},
                                   {{0, 200}, {1, 200}});
    m_variablesTree->setObjectName(QStringLiteral("variablesTree"));
    variablesLayout->addWidget(m_variablesTree);
    auto* variableButtons = new QHBoxLayout;
    auto* createVariableButton = makeButton(QStringLiteral("Create Variable..."),
                                            QStringLiteral("Create a new Actions variable (name + value pair)"));
    auto* deleteVariableButton = makeButton(QStringLiteral("Delete Variable"),
                                            QStringLiteral("Delete the selected variable from the repository"),
                                            QStringLiteral("dangerButton"));
    variableButtons->addWidget(createVariableButton);
    variableButtons->addWidget(deleteVariableButton);
    variableButtons->addStretch();
    variablesLayout->addLayout(variableButtons);
    layout->addWidget(variables);

    // Load fills both lists. Create acts on the chooser's repository, while delete and backup act
    // on the repository whose list is shown.
    connect(loadButton, &QPushButton::clicked, this, &GitHubTab::onLoadSecrets);
    connect(createSecretButton, &QPushButton::clicked, this, &GitHubTab::onCreateSecret);
    connect(deleteSecretButton, &QPushButton::clicked, this, &GitHubTab::onDeleteSecret);
    connect(backupButton, &QPushButton::clicked, this, &GitHubTab::onBackupSecrets);
    connect(createVariableButton, &QPushButton::clicked, this, &GitHubTab::onCreateVariable);
    connect(deleteVariableButton, &QPushButton::clicked, this, &GitHubTab::onDeleteVariable);
    return page;
}

// Scans the top-level rows in order and returns the first whose data at (column, role) equals
// value. A null tree or no match returns nullptr.
QTreeWidgetItem* GitHubTab::rowWith(QTreeWidget* tree, const QVariant& value, int column, int role)
{
    for (int i = 0; tree && i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree->topLevelItem(i);
        if (row->data(column, role) == value)
            return row;
    }
    return nullptr;
}

// A list is shown only while its repository is the one chosen: a slow answer
// for the repository chosen before must not pass for the list of this one.
// Nor may an older list of this repository replace a newer one: after two
// changes, the list asked for after the second holds both.
void GitHubTab::listSecrets(const QString& repo)
{
    // Every request gets the next number from m_secretsAsked. Trace for repository A: requests 5
    // and 6 go out, and 6 answers first, so m_secretsShown becomes 6. When 5 answers, 5 < 6, and
    // it is dropped. After a switch from repository B, the first answer for A is taken whatever
    // its number, because m_secretsListRepo is still B.
    const quint64 asked = ++m_secretsAsked;
    m_client->listSecrets(repo, [this, repo, asked](const QList<GitHubSecret>& secrets) {
        if (repo != selectedRepo() || (repo == m_secretsListRepo && asked < m_secretsShown))
            return;
        m_secretsShown = asked;
        m_secretsListRepo = repo;
        showSecrets(secrets);
    });
}

void GitHubTab::listVariables(const QString& repo)
{
    // Variables keep their own counters, m_variablesAsked and m_variablesShown. Secret and
    // variable answers therefore never drop one another.
    const quint64 asked = ++m_variablesAsked;
    m_client->listVariables(repo, [this, repo, asked](const QList<GitHubVariable>& vars) {
        if (repo != selectedRepo() || (repo == m_variablesListRepo && asked < m_variablesShown))
            return;
        m_variablesShown = asked;
        m_variablesListRepo = repo;
        showVariables(vars);
    });
}

void GitHubTab::onLoadSecrets()
{
    const QString repo = selectedRepo();
    // Nothing is requested without both a chosen repository and an authenticated client. Instead a
    // hint goes to the log.
    if (repo.isEmpty() || !m_client->isAuthenticated()) {
        appendLog(QStringLiteral("Select a repo and authenticate first."));
        return;
    }
    // Both lists are asked for at once, and each answers on its own. Either list may appear first,
    // or only one may appear.
    listSecrets(repo);
    listVariables(repo);
}

void GitHubTab::onCreateSecret()
{
    const QString repo = selectedRepo();
    if (repo.isEmpty())
        return;
    // The account is read before any dialog opens. While the modal prompts are open the account
    // may change, and this snapshot is what sameAccount checks it against afterwards.
    const quint64 account = m_account;
    const QString title = QStringLiteral("Create Actions Secret");
    bool ok = false;
    const QString name =
        askText(title, QStringLiteral("Secret name (UPPER_SNAKE_CASE):"), false, QString(), &ok);
    // A cancelled or empty name stops here. The name is not checked against the UPPER_SNAKE_CASE
    // hint.
    if (!ok || name.isEmpty())
        return;
    const QString value = askValue(title, QStringLiteral("Secret value:"), true, &ok);
    // An empty value is passed on: only a cancel or a changed account stops the request.
    if (!ok || !sameAccount(account, QStringLiteral("Create Secret")))
        return;
    // The list that follows is this secret's own, asked for once it is stored.
    m_client->createSecret(repo, name, value, [this, repo, account](bool stored) {
        // The list is requested again only when the store succeeded and m_account still equals the
        // snapshot. Otherwise the list for another account is left alone.
        if (stored && account == m_account)
            listSecrets(repo);
    });
}

void GitHubTab::onDeleteSecret()
{
    deleteListed(true);
}

void GitHubTab::deleteListed(bool secret)
{
    // The row is one of the list shown: of its repository, whatever the
    // chooser shows by now; its name is the server's, not the cell's text,
    // which may be cut or escaped.
    QTreeWidget* tree = secret ? m_secretsTree : m_variablesTree;
    // The repository is taken from the list shown, not from the chooser. An empty value means no
    // list has been shown yet, so there is nothing to delete.
    const QString repo = secret ? m_secretsListRepo : m_variablesListRepo;
    QTreeWidgetItem* item = tree->currentItem();
    if (repo.isEmpty() || !item)
        return;
    // The full name stored by showSecrets or showVariables under Qt::UserRole. The cell's text may
    // be elided.
    const QString name = item->data(0, Qt::UserRole).toString();
    const quint64 account = m_account;
    const QString operation = secret ? QStringLiteral("Delete Secret") : QStringLiteral("Delete Variable");
    const QString question = secret ? QStringLiteral("Delete secret '%1' from %2?")
                                    : QStringLiteral("Delete variable '%1' from %2?");
    item = nullptr;   // a list may land while the question is open
    // The name and the repository pass through singleLine, so control characters in them cannot
    // reshape the question.
    if (!confirmDelete(operation, question.arg(GitHubText::singleLine(name), GitHubText::singleLine(repo))))
        return;
    // The account is checked again after the question, because it may have changed while the box
    // was open.
    if (!sameAccount(account, operation))
        return;
    // repo is captured by value, so the relist goes to the repository the user was asked about
    // even if the chooser has moved on.
    const auto relist = [this, repo, secret] {
        if (secret)
            listSecrets(repo);
        else
            listVariables(repo);
    };
    // The list is checked again after the question. Example: the user confirms deleting FOO from
    // A, but meanwhile the list for B landed. listed is now B, so nothing is deleted and A is
    // listed again. The same happens if a fresh list of A no longer holds FOO.
    const QString listed = secret ? m_secretsListRepo : m_variablesListRepo;
    if (listed != repo || !rowWith(tree, name)) {
        appendLog(QStringLiteral("%1: '%2' is no longer listed for %3; nothing was deleted. Listing again.")
                      .arg(operation, name, repo));
        relist();
        return;
    }
    // After a successful delete, the list is refreshed only if the account is unchanged, just as
    // after a create.
    const auto done = [this, relist, account](bool deleted) {
        if (deleted && account == m_account)
            relist();
    };
    if (secret)
        m_client->deleteSecret(repo, name, done);
    else
        m_client->deleteVariable(repo, name, done);
}

void GitHubTab::onBackupSecrets()
{
    // Works only from the rows already shown. Nothing is fetched here, and an empty tree just logs
    // a message.
    const int count = m_secretsTree->topLevelItemCount();
    if (count == 0) {
        appendLog(QStringLiteral("No secrets loaded to backup."));
        return;
    }
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << m_secretsTree->topLevelItem(i)->data(0, Qt::UserRole).toString();
    // The repository is the one the shown list belongs to, which may differ from the chooser's
    // current choice.
    const QString repo = m_secretsListRepo;
    appendLog(QStringLiteral("Vault backup: %1 secret names from %2: %3")
                  .arg(QString::number(count), repo, names.join(QStringLiteral(", "))));
    // Only the count is sent with the request, e.g. "3 names". The names themselves go only to the
    // log line above.
    emit logRequest(QStringLiteral("Backup Secrets"), repo, true, QStringLiteral("%1 names").arg(count));
}

void GitHubTab::onCreateVariable()
{
    const QString repo = selectedRepo();
    if (repo.isEmpty())
        return;
    const quint64 account = m_account;
    const QString title = QStringLiteral("Create Actions Variable");
    bool ok = false;
    const QString name = askText(title, QStringLiteral("Variable name:"), false, QString(), &ok);
    if (!ok || name.isEmpty())
        return;
    // A variable's value comes from the multi-line editor with normal echo. An empty value is
    // accepted, like an empty secret value.
    const QString value = askValue(title, QStringLiteral("Variable value:"), false, &ok);
    if (!ok || !sameAccount(account, QStringLiteral("Create Variable")))
        return;
    // Same rule as for secrets: relist only when the variable was stored and the account is
    // unchanged.
    m_client->createVariable(repo, name, value, [this, repo, account](bool stored) {
        if (stored && account == m_account)
            listVariables(repo);
    });
}

void GitHubTab::onDeleteVariable()
{
    deleteListed(false);
}

void GitHubTab::showSecrets(const QList<GitHubSecret>& secrets)
{
    // The tree is cleared before it is filled, so the rows always match the latest list accepted
    // by listSecrets.
    m_secretsTree->clear();
    for (const GitHubSecret& secret : secrets) {
        auto* item = new QTreeWidgetItem(m_secretsTree);
        setCell(item, 0, secret.name);
        item->setData(0, Qt::UserRole, secret.name);
        // Only the first 10 characters of each timestamp are shown.
        setCell(item, 1, secret.createdAt.left(10));
        setCell(item, 2, secret.updatedAt.left(10));
    }
}

void GitHubTab::showVariables(const QList<GitHubVariable>& vars)
{
    m_variablesTree->clear();
    for (const GitHubVariable& var : vars) {
        auto* item = new QTreeWidgetItem(m_variablesTree);
        setCell(item, 0, var.name);
        item->setData(0, Qt::UserRole, var.name);
        // Values are shown in the cell, elided and flattened by setCell. Unlike the name, a value
        // is not stored under Qt::UserRole.
        setCell(item, 1, var.value);
        setCell(item, 2, var.createdAt.left(10));
        setCell(item, 3, var.updatedAt.left(10));
    }
}
