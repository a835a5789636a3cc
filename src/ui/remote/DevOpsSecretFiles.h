#pragma once

#include "core/ToolRunner.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Secret files of the DevOps tab: Ansible vault files through ansible-vault,
// Terraform variables files encrypted by openssl (the program's one
// encrypted-file format) and SOPS files through sops. Every outcome is one
// or more plain lines through logLine; the caller asks the questions first.
class DevOpsSecretFiles : public QObject
{
    Q_OBJECT
public:
    enum class VaultAction { Encrypt, Decrypt, View };
    enum class SopsAction { Encrypt, Decrypt };

    explicit DevOpsSecretFiles(QObject* parent = nullptr);

    // ansible-vault reads the password from standard input, never from its
    // argument list or a terminal, and it is the only password the tool
    // sees: the user's vault password files and identities, in the
    // environment or an ansible.cfg, are left out of the run. True when the
    // file was encrypted or decrypted (or, viewing, its text shown).
    //
    // Encrypting and decrypting never let the tool write over the file: on a
    // nearly full disk ansible-vault destroys the original, writes part of
    // the new text and still exits 0, and in a folder the user may not write
    // it shreds the original before it fails to remove it. The tool writes
    // to a new owner-only file in a folder of the program's own beside the
    // file (links followed, as the tool follows them), made with room for
    // the whole result first; what it wrote is opened again with the same
    // password and compared with the original, and only then replaces the
    // file in one rename. Where no such file can be made, nothing runs. A
    // run killed before its end leaves that folder, maybe with plain text
    // in it: the next encryption or decryption in the same folder (sops's
    // too) removes every such folder of the program's own and says so.
    bool runAnsibleVault(VaultAction action, const QString& path, const QString& password);
    // The environment of that run; configFile is an empty configuration of
    // the run's own that stands in for every ansible.cfg.
    static QProcessEnvironment ansibleVaultEnvironment(const QProcessEnvironment& inherited,
                                                       const QString& configFile);
    // How long the vault text is that ansible-vault writes for a plain
    // text of plainSize bytes.
    static qint64 vaultTextSize(qint64 plainSize);

    // Where "Encrypt .tfvars..." and "Decrypt .tfvars..." write: the source
    // with ".enc" appended; the source without its ".enc" ending (case as
    // written), else with ".dec" appended.
    static QString encryptedTfvarsPath(const QString& source);
    static QString decryptedTfvarsPath(const QString& source);
    // Replace an existing output (the caller has asked) only when openssl
    // succeeded and, decrypting, gave text: a wrong password now and then
    // passes openssl's padding check and yields a few bytes of garbage. The
    // output is owner-only. A password openssl would not read whole is
    // refused, and so is a source that is not UTF-8 text, which the page
    // could not tell from a wrong password's garbage when decrypting it.
    bool encryptTfvars(const QString& source, const QString& password);
    bool decryptTfvars(const QString& source, const QString& password);

    // The same rule for sops: it writes beside the file (never "--in-place"),
    // what it wrote must open again (an encryption decrypts; a decryption
    // is what sops decrypts the original to), then one rename replaces it.
    bool runSops(SopsAction action, const QString& path);

    // One line saying why a run failed: the runner's reason (missing, timed
    // out) or the tool's own words, else its exit code.
    static QString failureText(const QString& program, const ToolRunner::Result& result);

    // Waits a test can shorten.
    int ansibleTimeoutMs = 60000;
    int sopsTimeoutMs = 60000;
    int opensslTimeoutMs = 30000;

Q_SIGNALS:
    void logLine(const QString& line);

private:
    ToolRunner::Result runVaultTool(const QStringList& arguments, const QString& password) const;
    ToolRunner::Result runSopsTool(const QStringList& arguments) const;
};
