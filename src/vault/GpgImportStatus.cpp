/*
 * Turns the lines gpg writes on its status channel into one GpgImportStatus, and picks gpg's own
 * complaint out of its standard error. parse fills the key list and the counts in a single pass.
 * leftOut, fingerprints and tookAnything only read what parse left, so a status is built once and
 * then queried.
 */
#include "vault/GpgImportStatus.h"

#include <QRegularExpression>

GpgImportStatus GpgImportStatus::parse(const QByteArray& statusOutput)
{
    GpgImportStatus status;
    const QString text = QString::fromUtf8(statusOutput);
    // Each line is trimmed, which also drops a trailing carriage return, and split on runs of
    // spaces; a line without the prefix or without a keyword is skipped.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QStringList words = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() < 2 || words.at(0) != QLatin1String("[GNUPG:]"))
            continue;
        const QString& keyword = words.at(1);
        if (keyword == QLatin1String("IMPORT_OK") && words.size() >= 4) {
            bool ok = false;
            const uint flags = words.at(2).toUInt(&ok);
            const QString& fingerprint = words.at(3);
            if (!ok)
                continue;
            // A fingerprint named twice is kept once, in the place it first had. A later line can
            // set secret but never clear it: flags 16 and then 0 for the same key leave it true.
            auto it = std::find_if(status.keys.begin(), status.keys.end(),
                                   [&fingerprint](const Key& key) { return key.fingerprint == fingerprint; });
            if (it == status.keys.end()) {
                status.keys.append(Key{fingerprint, false});
                it = status.keys.end() - 1;
            }
            // 16: the key's secret part; gpg says so for a secret key it
            // took and for one the keyring already held.
            if (flags & 16u)
                it->secret = true;
        } else if (keyword == QLatin1String("NODATA")) {
            status.noData = true;
        } else if (keyword == QLatin1String("IMPORT_PROBLEM")) {
            ++status.problems;
        } else if (keyword == QLatin1String("IMPORT_RES") && words.size() >= 2 + 14) {
            // field(i) is the i-th count after the prefix and keyword. A line with fewer than 14
            // counts is ignored whole, and a count that is not a number reads as 0.
            const auto field = [&words](int i) { return words.at(2 + i).toInt(); };
            status.summarised = true;
            status.processed = field(0);
            status.withoutUserId = field(1);
            status.revocations = field(8);
            status.secretRead = field(9);
            status.secretImported = field(10);
            status.secretUnchanged = field(11);
            status.notImported = field(13);
        }
    }
    return status;
}

int GpgImportStatus::leftOut() const
{
    // The larger of the two tallies, not their sum: 1 not imported, 0 without a user ID and 2
    // problems give 2.
    return qMax(notImported + withoutUserId, problems);
}

QStringList GpgImportStatus::fingerprints(bool secret) const
{
    QStringList found;
    for (const Key& key : keys) {
        if (key.secret == secret)
            found << key.fingerprint;
    }
    return found;
}

QString gpgComplaint(const QByteArray& standardError)
{
    // The closing count ("gpg: Total number processed: 1", "gpg:   secret
    // keys read: 1"), a key taken or left as it was, a keyring or trust
    // database made on the way.
    static const QRegularExpression routine(QStringLiteral(
        R"(^gpg: (Total number processed: \d+|\s+[^:]+: \d+|key [0-9A-Fa-f]+: .*(imported|not changed)|.*: (keybox|trustdb) .*created|keybox '.*' created|inserting ownertrust of \d+)$)"));
    const QStringList lines = QString::fromUtf8(standardError).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Walks back from the last line. For a run ending in "gpg: import from '[stdin]' failed:
    // Invalid keyring" followed by "gpg: Total number processed: 0", the count matches routine, so
    // the line before it is returned.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty() && !routine.match(line).hasMatch())
            return line;
    }
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

