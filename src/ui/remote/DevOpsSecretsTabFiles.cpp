// The Ansible Vault, Terraform and SOPS sub-tabs: secret files chosen by the
// user, encrypted and decrypted through DevOpsSecretFiles.
#include "ui/remote/DevOpsSecretsTab.h"

#include "core/SecureZero.h"
#include "ui/remote/SshTerminalWindow.h"
#include "ui/widgets/NewSecretPrompt.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace {

const char* const yamlFilter = "YAML (*.yml *.yaml);;All (*)";
const char* const sopsFilter = "Config (*.yaml *.yml *.json *.env);;All (*)";

struct ButtonSpec {
    QString text;
    std::function<void()> handler;
};

// A description over one row of buttons, both kept at the top; the last
// button is the row's secondary one.
QWidget* makeFilesPage(QObject* context, const QString& description, const QList<ButtonSpec>& buttons)
{
    // Builds the page with the label and button row as children, so the caller owns the whole page
    // once it is returned.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* label = new QLabel(description, page);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    // Buttons keep the order given; for example, with the three Ansible actions only "View
    // Encrypted..." is at index size() - 1 and gets the "secondaryButton" object name.
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        auto* button = new QPushButton(buttons.at(i).text, page);
        if (i == buttons.size() - 1)
            button->setObjectName(QStringLiteral("secondaryButton"));
        // Connected with context as receiver, so Qt drops the connection when context is destroyed
        // and the handlers, which capture the tab, stop firing with it.
        QObject::connect(button, &QPushButton::clicked, context, buttons.at(i).handler);
        row->addWidget(button);
    }
    row->addStretch();
    layout->addLayout(row);
    // The trailing stretch takes the spare height, keeping the label and the button row at the top
    // of the page.
    layout->addStretch();
    return page;
}

// A file's password: asked twice when the file is to be encrypted with it,
// once to open one. A mismatch is left for the caller to tell.
NewSecretAnswer askFilePassword(QWidget* parent, bool encrypting, const QString& title, const QString& label,
                                const QString& confirmLabel, QString* password)
{
    // Only askNewSecret can answer Mismatch. The single-question path below returns only Given or
    // Cancelled, so a password typed once can never be reported as a mismatch.
    if (encrypting)
        return askNewSecret(parent, title, label, confirmLabel, password);
    bool ok = false;
    *password = QInputDialog::getText(parent, title, label, QLineEdit::Password, QString(), &ok);
    // OK with an empty field still counts as Given; only Cancel or closing the dialog gives
    // Cancelled.
    return ok ? NewSecretAnswer::Given : NewSecretAnswer::Cancelled;
}

} // namespace

QWidget* DevOpsSecretsTab::createAnsibleSubTab()
{
    using Action = DevOpsSecretFiles::VaultAction;
    return makeFilesPage(
        this,
        QStringLiteral("Encrypt/decrypt Ansible vault files (YAML). Uses ansible-vault CLI with AES-256 encryption."),
        {{QStringLiteral("Encrypt File..."), [this] { onAnsibleVault(Action::Encrypt); }},
         {QStringLiteral("Decrypt File..."), [this] { onAnsibleVault(Action::Decrypt); }},
         {QStringLiteral("View Encrypted..."), [this] { onAnsibleVault(Action::View); }}});
}

QWidget* DevOpsSecretsTab::createTerraformSubTab()
{
    return makeFilesPage(this,
                         QStringLiteral("Manage Terraform backend credentials and encrypted tfvars files. Store "
                                        "sensitive variables in the encrypted vault."),
                         {{QStringLiteral("Encrypt .tfvars..."), [this] { onTerraformFile(true); }},
                          {QStringLiteral("Decrypt .tfvars..."), [this] { onTerraformFile(false); }}});
}

QWidget* DevOpsSecretsTab::createSopsSubTab()
{
    using Action = DevOpsSecretFiles::SopsAction;
    return makeFilesPage(
        this,
        QString::fromUtf8("Mozilla SOPS \u2014 Secrets OPerationS. Encrypt individual values in YAML/JSON files "
                          "while keeping keys readable. Supports GPG, age, AWS KMS, GCP KMS, and Azure Key Vault "
                          "as key sources."),
        {{QStringLiteral("Encrypt File..."), [this] { onSopsInPlace(Action::Encrypt); }},
         {QStringLiteral("Decrypt File..."), [this] { onSopsInPlace(Action::Decrypt); }},
         {QStringLiteral("Edit Encrypted..."), [this] { onSopsEdit(); }}});
}

// Each run gets its own DevOpsSecretFiles that lives only for this call.
void DevOpsSecretsTab::runSecretFiles(const std::function<void(DevOpsSecretFiles&)>& run)
{
    DevOpsSecretFiles files;
    // Connected before run is called so that every line logged during the operation reaches the
    // tab's log. The connection goes away when files is destroyed on return.
    connect(&files, &DevOpsSecretFiles::logLine, this, &DevOpsSecretsTab::log);
    run(files);
}

void DevOpsSecretsTab::onAnsibleVault(DevOpsSecretFiles::VaultAction action)
{
    using Action = DevOpsSecretFiles::VaultAction;
    // Any action other than Encrypt or Decrypt, which here is View, falls through to the last
    // title.
    const QString title = action == Action::Encrypt   ? QStringLiteral("Encrypt with Ansible Vault")
                          : action == Action::Decrypt ? QStringLiteral("Decrypt Ansible Vault")
                                                      : QStringLiteral("View Ansible Vault");
    const QString path = QFileDialog::getOpenFileName(this, title, QString(), QString::fromLatin1(yamlFilter));
    if (path.isEmpty())
        return;
    QString password;
    // The wipe guard is set up before the password is asked, so every return below, including
    // cancel and mismatch, comes after it.
    WipeOnExit wipe(password);
    // Encrypted in place: a mistyped password would leave the file readable
    // only with the typo.
    const NewSecretAnswer answer = askFilePassword(this, action == Action::Encrypt, title,
                                                   QStringLiteral("Vault password:"),
                                                   QStringLiteral("Confirm vault password:"), &password);
    // A mismatch is logged here and then stops at the next check, since it is not Given. Nothing
    // has touched the file by then.
    if (answer == NewSecretAnswer::Mismatch)
        log(QString::fromUtf8("ansible-vault: not encrypted \u2014 the two passwords typed differ; "
                              "nothing was run and %1 is as it was")
                .arg(path));
    if (answer != NewSecretAnswer::Given)
        return;
    // The lambda captures path and password by reference. runSecretFiles calls it before
    // returning, while both are still alive.
    runSecretFiles([&](DevOpsSecretFiles& files) { files.runAnsibleVault(action, path, password); });
}

void DevOpsSecretsTab::onTerraformFile(bool encrypt)
{
    // The file filter depends on the direction: plain .tfvars files to encrypt, .enc files to
    // decrypt.
    const QString path = encrypt ? QFileDialog::getOpenFileName(this, QStringLiteral("Encrypt tfvars"), QString(),
                                                                QStringLiteral("Terraform (*.tfvars *.auto.tfvars);;All (*)"))
                                 : QFileDialog::getOpenFileName(this, QStringLiteral("Decrypt tfvars"), QString(),
                                                                QStringLiteral("Encrypted (*.tfvars.enc *.enc);;All (*)"));
    if (path.isEmpty())
        return;
    const QString title = encrypt ? QStringLiteral("Encrypt") : QStringLiteral("Decrypt");
    // The output path comes from DevOpsSecretFiles. It is worked out before the password is asked,
    // so an unwanted replacement can be declined first.
    const QString target =
        encrypt ? DevOpsSecretFiles::encryptedTfvarsPath(path) : DevOpsSecretFiles::decryptedTfvarsPath(path);
    // Thanks to short-circuiting, the question appears only when the target exists. No is the
    // default, and anything but Yes ends here with no password asked.
    if (QFileInfo::exists(target)
        && QMessageBox::question(this, title, QStringLiteral("%1 already exists. Replace it?").arg(target),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               != QMessageBox::Yes) {
        return;
    }
    QString password;
    WipeOnExit wipe(password);
    // What is encrypted now opens only with this password later.
    const NewSecretAnswer answer =
        askFilePassword(this, encrypt, title,
                        encrypt ? QStringLiteral("Encryption password:") : QStringLiteral("Decryption password:"),
                        QStringLiteral("Confirm encryption password:"), &password);
    // Logged only for a mismatch. A mismatch then returns at the next check, like a cancel.
    if (answer == NewSecretAnswer::Mismatch)
        log(QStringLiteral("Not encrypted: the two passwords typed differ; nothing was written."));
    if (answer != NewSecretAnswer::Given)
        return;
    // One password serves both directions; encrypt picks which DevOpsSecretFiles method receives
    // it.
    runSecretFiles([&](DevOpsSecretFiles& files) {
        if (encrypt)
            files.encryptTfvars(path, password);
        else
            files.decryptTfvars(path, password);
    });
}

void DevOpsSecretsTab::onSopsInPlace(DevOpsSecretFiles::SopsAction action)
{
    const QString title = action == DevOpsSecretFiles::SopsAction::Encrypt ? QStringLiteral("Encrypt with SOPS")
                                                                           : QStringLiteral("Decrypt with SOPS");
    const QString path = QFileDialog::getOpenFileName(this, title, QString(), QString::fromLatin1(sopsFilter));
    if (path.isEmpty())
        return;
    // No is the default button, so only an explicit Yes lets sops rewrite the chosen file.
    if (QMessageBox::question(this, title, QStringLiteral("sops will rewrite %1 in place. Continue?").arg(path),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes) {
        return;
    }
    // SOPS asks no password here: runSops receives only the action and the path.
    runSecretFiles([&](DevOpsSecretFiles& files) { files.runSops(action, path); });
}

void DevOpsSecretsTab::onSopsEdit()
{
    // This filter offers no .env entry, unlike sopsFilter used for the in-place actions.
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Edit with SOPS"), QString(),
                                                      QStringLiteral("Config (*.yaml *.yml *.json);;All (*)"));
    if (path.isEmpty())
        return;
    // sops opens the user's editor, which needs a terminal of its own.
    auto* window = new SshTerminalWindow(this);
    // WA_DeleteOnClose frees the window when the user closes it. Being parented to the tab, it is
    // also freed with the tab.
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Runs sops with the path as its only argument in a program tab named after the file.
    window->newProgramTab(QStringLiteral("sops"), {path}, QFileInfo(path).fileName());
    window->show();
    // raise brings the new window above the tab so the editor is seen at once.
    window->raise();
}
