#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What gpg --import said on its status channel (--status-fd): each key it
// took, whether its secret part came with it, and its closing counts. gpg
// may exit 0 having read only part of what it was given (an export that
// holds a key's public part where its secret part was expected), and its
// exit code may be 2 for an export it took half of: the status lines tell
// which keys came in either way.
struct GpgImportStatus {
    struct Key {
        QString fingerprint;
        bool secret = false;   // the secret part is in the keyring now (taken or already there)
    };
    QList<Key> keys;           // in the order gpg first named them
    bool noData = false;       // gpg found no OpenPGP data it could read
    int problems = 0;          // IMPORT_PROBLEM lines
    // IMPORT_RES; all 0 when gpg did not get as far as its summary.
    bool summarised = false;
    int processed = 0;
    int withoutUserId = 0;
    int revocations = 0;       // revocation certificates applied to keys in the keyring
    int secretRead = 0;
    int secretImported = 0;
    int secretUnchanged = 0;
    int notImported = 0;

    // Reads the status lines ("[GNUPG:] KEYWORD args..."); anything else,
    // and lines too short for their keyword, are passed over.
    static GpgImportStatus parse(const QByteArray& statusOutput);

    // How many of the keys gpg read it left out (without a user ID, not
    // imported, or with a problem); 0 when it took every one.
    int leftOut() const;
    // True when gpg took anything at all: a key (new, updated or one the
    // keyring already held as it was) or a revocation certificate, which
    // gpg applies without naming a key on its status channel.
    bool tookAnything() const { return !keys.isEmpty() || revocations > 0; }

    // The fingerprints of the keys whose secret part is in (or, with false,
    // is not in) the keyring now.
    QStringList fingerprints(bool secret) const;
};

// gpg's own word on why a run went wrong: its last line on standard error
// that is neither part of the closing count nor a key it took ("gpg: import
// from '[stdin]' failed: Invalid keyring"); its very last line when every
// line is one of those; empty when it printed nothing.
QString gpgComplaint(const QByteArray& standardError);

