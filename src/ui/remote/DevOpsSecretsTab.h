#pragma once

#include "core/ToolRunner.h"
#include "ui/remote/DevOpsSecretFiles.h"
#include "ui/remote/ScpTransfers.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class PageFill;
class QComboBox;
class QLineEdit;
class QTextEdit;
class QTreeWidget;

// The "DevOps Tools" page: SSH, SFTP and SCP, Kubernetes, Docker and Podman,
// Ansible Vault, Terraform and SOPS, one sub-tab each over one shared log.
// Every tool is started by its bare name through the search path.
class DevOpsSecretsTab : public QWidget
{
    Q_OBJECT
public:
    explicit DevOpsSecretsTab(QWidget* parent = nullptr);
    ~DevOpsSecretsTab() override;

    // Runs the tool (up to toolTimeoutMs) and returns what it printed on
    // standard output; nothing when it could not start. Standard error and
    // the exit code are dropped: the operations judge success by runTool.
    QString runCmd(const QString& program, const QStringList& args);

    // Waits a test can shorten.
    int toolTimeoutMs = 30000;       // every engine and kubectl run, the Terraform runs
    int createTimeoutMs = 10000;     // the engine's secret create
    int registryTimeoutMs = 10000;   // curl's catalogue request
    int probeTimeoutMs = 3000;       // the tool detection's search of the search path, all six tools
    int kubeconfigSettleMs = 300;    // from a change of the kubeconfig to reading its contexts again

    // How the tool detection looks a tool up: the runner's own search of
    // the search path. It runs off the window's thread.
    std::function<QString(const QString&)> toolLookup = ToolRunner::findOnPath;

Q_SIGNALS:
    void logRequest(const QString& op, const QString& device, bool success,
                    const QString& detail);

private:
    // Frame (DevOpsSecretsTab.cpp)
    // Building the tab runs nothing: the tool detection and the kubectl
    // context list run when it is first shown, in the background.
    void detectTools();
    // runCmd's run whole, for the operations that judge success by it.
    ToolRunner::Result runTool(const QString& program, const QStringList& args,
                               const QByteArray& standardInput = {});
    void log(const QString& line);

    // SSH Terminal (DevOpsSecretsTabSsh.cpp)
    QWidget* createSshSubTab();
    // Stored sites are read through openssl: the lists fill in the background.
    void fillSshTargets(PageFill* fill, QComboBox* targets);
    void connectSsh(QComboBox* targets, QLineEdit* typedHost);

    // SFTP / SCP (DevOpsSecretsTabTransfer.cpp)
    QWidget* createSftpSubTab();
    // Whether a download may replace the local file at path.
    ScpTransfers::Answer askReplaceLocal(const QString& path, bool more);
    void openInTerminal(const QString& commandLine);

    // Kubernetes (DevOpsSecretsTabKubernetes.cpp)
    QWidget* createKubernetesSubTab();
    // Fills the Context box, again whenever the page is shown once more or
    // the kubeconfig changes. The context chosen stays the one wanted: a
    // reading without it chooses none, one that holds it again chooses it.
    void listKubernetesContexts();
    void takeKubernetesContexts(const ToolRunner::Result& result);
    void watchKubeconfig();
    // The context an action runs in: the one chosen, else, while none has
    // been, the one kubectl names as its current context now. Empty, with
    // *why, when there is none, or the chosen one is not in the kubeconfig.
    QString kubernetesContext(const QString& chosen, QString* why);
    // Logs why a namespace may not reach kubectl; true when it may not.
    bool refuseNamespace(const QString& nameSpace);

    // Docker / Podman (DevOpsSecretsTabDocker.cpp)
    QWidget* createDockerSubTab();

    // Ansible Vault, Terraform and SOPS (DevOpsSecretsTabFiles.cpp)
    QWidget* createAnsibleSubTab();
    QWidget* createTerraformSubTab();
    QWidget* createSopsSubTab();
    // Runs one action of the service with its lines going to the log.
    void runSecretFiles(const std::function<void(DevOpsSecretFiles&)>& run);
    void onAnsibleVault(DevOpsSecretFiles::VaultAction action);
    void onTerraformFile(bool encrypt);
    void onSopsInPlace(DevOpsSecretFiles::SopsAction action);
    void onSopsEdit();

    QTextEdit* m_log = nullptr;
    ScpTransfers* m_transfers = nullptr;
    QComboBox* m_kubeContexts = nullptr;
    QTreeWidget* m_kubeSecrets = nullptr;
    QString m_kubeChosenContext;      // the user's choice, kept while a reading lacks it
    bool m_kubeChosenMissing = false; // the last reading lacked it (told once)
    int m_kubeContextsAsked = 0;      // readings of the contexts started so far
    bool m_kubeContextsReading = false;
    bool m_kubeContextsAgain = false; // a reading was asked for while one ran
    QString m_kubeContextsFailure;    // the failure last told, while it lasts
    PageFill* m_fill = nullptr;
};
