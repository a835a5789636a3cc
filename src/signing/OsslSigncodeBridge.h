#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Authenticode signing of Windows PE files (.exe, .dll, .msi, .cab) through
// the osslsigncode tool, with a key file or a key held on a PKCS#11 token, and
// verification and extraction of such signatures.
class OsslSigncodeBridge : public QObject
{
    Q_OBJECT
public:
    // One run of the tool; a run that did not start, was killed at the end of
    // its wait or crashed has a non-zero exitCode.
    struct CmdResult {
        int exitCode = -1;
        QString stdOut;
        QString stdErr;
    };

    explicit OsslSigncodeBridge(QObject* parent = nullptr);

    bool isAvailable() const;
    QString version() const;

    CmdResult run(const QStringList& arguments, const QProcessEnvironment& environment,
                  int timeoutMs, const QByteArray& standardInput = {});

    // key is a key file or a PKCS#11 URI. A non-empty pin is handed to the tool
    // on its standard input, never on its command line; the caller wipes it.
    // A "pin-value=" in the URI is taken out of it and sent the same way when
    // no pin is given; a "pin-source=" is dropped. Without either, standard
    // input is closed, so a token that wants a PIN fails at once instead of
    // waiting on a prompt nobody sees. A URI that breaks the URI syntax is
    // refused before the key is logged or the tool runs.
    // The signed file replaces outputPath only when the tool exited 0 and the
    // file it wrote holds a whole signature: for a PE input, a certificate
    // table that lies whole in the file and ends where the file ends, and in
    // every case a signature osslsigncode reads back from it. An earlier
    // file there is otherwise left as it was. A file that already carries a
    // signature is signed afresh: the tool replaces that signature.
    bool signPE(const QString& inputPath, const QString& outputPath, const QString& certsPath,
                const QString& key, const QString& pkcs11Engine, const QString& pkcs11Module,
                const QString& opensslConf, const QString& timestampUrl,
                const QString& description, const QString& pin = QString());
    bool verifyPE(const QString& path);
    QString signatureInfo(const QString& path);

    // Text with the value of every "pin-value=" attribute shown as "****".
    static QString maskPinValues(const QString& text);

    QString path;
    int versionTimeoutMs = 5000;
    int runTimeoutMs = 60000;

Q_SIGNALS:
    void signingLog(const QString& message);
    void signingError(const QString& error);

private:
    // The file's signature as extract-signature writes it in PEM form, read
    // from a private scratch folder; when no such folder can be made, the
    // tool does not run and why holds the system's reason.
    struct Extracted {
        CmdResult run;
        QByteArray pem;
        bool pemRead = false;   // the tool exited 0 and its file opened
        QString why;
    };
    Extracted extractSignature(const QString& filePath);
    // Why the file the tool wrote holds no whole signature, or empty.
    QString signedFileProblem(const QString& written, bool peInput);
    void tell(const QString& line);
};
