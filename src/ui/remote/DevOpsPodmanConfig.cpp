/*
 * Tells whether podman acts as a remote client when no option says so, by reading the
 * containers.conf files it reads. engineRemote walks one TOML text line by line, keeping the
 * current table name and handing each value to skipValue, whose depth and closing carry an array,
 * inline table or multi-line string from one line into the next. configFiles lists the files and
 * remoteByDefault feeds each to engineRemote, so a later file's setting replaces an earlier one's.
 * Any file that cannot be opened or followed makes the whole answer unknown.
 */
#include "ui/remote/DevOpsPodmanConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace DevOpsPodmanConfig {

namespace {

// Follows a value from text[at] to the end of its line, through strings,
// arrays and inline tables that go on over further lines: depth counts the
// brackets and braces still open, closing holds the quotes that end a
// multi-line string still open. False on a string the line leaves open.
bool skipValue(const QString& text, qsizetype at, int& depth, QString& closing)
{
    qsizetype i = at;
    while (i < text.size()) {
        if (!closing.isEmpty()) {
            const qsizetype end = text.indexOf(closing, i);
            // The string goes on past this line; closing stays set, so the caller's next line
            // resumes the search for it.
            if (end < 0)
                return true;
            // closing is only ever set from three, so the end quotes are always three characters
            // long; the rest of the line is then read as usual, as in `"""a""" # c`.
            i = end + 3;
            closing.clear();
            continue;
        }
        const QChar c = text.at(i);
        if (c == QLatin1Char('#'))
            return true;
        const QString three = text.mid(i, 3);
        // Checked before single quotes, or `"""` would read as an empty string followed by one
        // left open.
        if (three == QLatin1String("\"\"\"") || three == QLatin1String("'''")) {
            closing = three;
            i += 3;
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            qsizetype j = i + 1;
            // In a basic string a backslash skips the character after it, so `"a\"b"` ends at its
            // last quote.
            while (j < text.size() && text.at(j) != c) {
                // Only a basic string knows escapes.
                j += (c == QLatin1Char('"') && text.at(j) == QLatin1Char('\\')) ? 2 : 1;
            }
            // A single-line string may not run past its line.
            if (j >= text.size())
                return false;
            i = j + 1;
            continue;
        }
        // A '#' met while depth is above zero ends the line too; the brackets stay open for the
        // next line.
        if (c == QLatin1Char('[') || c == QLatin1Char('{'))
            ++depth;
        else if ((c == QLatin1Char(']') || c == QLatin1Char('}')) && --depth < 0)
            return false;
        ++i;
    }
    return true;
}

// The parts of a key ("engine", "a.b", "\"quoted\".c"), or nothing when it is
// no key this reader follows.
std::optional<QStringList> keyParts(const QString& key)
{
    QStringList parts;
    for (const QString& raw : key.split(QLatin1Char('.'))) {
        const QString part = raw.trimmed();
        // Escapes are not decoded, so a quoted part holding a backslash or its own quote is
        // refused rather than misread; `"quoted".c` gives ["quoted", "c"].
        if (part.size() >= 2 && (part.startsWith(QLatin1Char('"')) || part.startsWith(QLatin1Char('\'')))) {
            if (!part.endsWith(part.at(0)) || part.mid(1, part.size() - 2).contains(part.at(0))
                || part.contains(QLatin1Char('\\')))
                return std::nullopt;
            parts << part.mid(1, part.size() - 2);
            continue;
        }
        // An empty part comes from "a..b", a leading or a trailing dot.
        if (part.isEmpty())
            return std::nullopt;
        for (const QChar c : part) {
            if (!c.isLetterOrNumber() && c != QLatin1Char('_') && c != QLatin1Char('-'))
                return std::nullopt;
        }
        parts << part;
    }
    return parts;
}

// Where the '=' of a key/value line is, outside quotes; -1 when none is.
qsizetype equalsSign(const QString& line)
{
    QChar quote;
    // Finds the first '=' outside quotes, so `"a=b" = 1` gives 6.
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('=')) {
            return i;
        }
    }
    return -1;
}

// The files of a drop-in folder that podman reads, in its order.
QStringList dropIns(const QString& folder)
{
    QStringList files;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.conf")}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

} // namespace

Setting engineRemote(const QString& text)
{
    // Within one file the last engine.remote line read wins.
    Setting found = Setting::Unset;
    QStringList table;
    int depth = 0;
    QString closing;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // A line inside a value opened earlier holds no key of its own; it is only followed to the
        // value's end.
        if (depth > 0 || !closing.isEmpty()) {
            if (!skipValue(line, 0, depth, closing))
                return Setting::Unreadable;
            continue;
        }
        const QString statement = line.trimmed();
        if (statement.isEmpty() || statement.startsWith(QLatin1Char('#')))
            continue;
        if (statement.startsWith(QLatin1Char('['))) {
            const bool arrayOfTables = statement.startsWith(QLatin1String("[["));
            const QString end = arrayOfTables ? QStringLiteral("]]") : QStringLiteral("]");
            const qsizetype open = arrayOfTables ? 2 : 1;
            const qsizetype close = statement.indexOf(end);
            // After the header's closing bracket only a comment may follow.
            const QString rest = close < 0 ? QString() : statement.mid(close + end.size()).trimmed();
            const std::optional<QStringList> name =
                close < 0 ? std::nullopt : keyParts(statement.mid(open, close - open));
            if (!name || (!rest.isEmpty() && !rest.startsWith(QLatin1Char('#'))))
                return Setting::Unreadable;
            table = *name;
            continue;
        }
        const qsizetype equals = equalsSign(statement);
        const std::optional<QStringList> key = equals < 0 ? std::nullopt : keyParts(statement.left(equals));
        if (!key)
            return Setting::Unreadable;
        // Table and key joined, so `remote = true` under [engine] and a top-level `engine.remote =
        // true` both give ["engine", "remote"].
        const QStringList full = table + *key;
        const QString value = statement.mid(equals + 1);
        if (full == QStringList{QStringLiteral("engine"), QStringLiteral("remote")}) {
            // Only a bare true or false is taken; anything else, a quoted "true" among it, leaves
            // the file unreadable.
            const QString word = value.section(QLatin1Char('#'), 0, 0).trimmed();
            if (word == QLatin1String("true"))
                found = Setting::Remote;
            else if (word == QLatin1String("false"))
                found = Setting::Local;
            else
                return Setting::Unreadable;
            continue;
        }
        // engine = { remote = true, ... }: an inline table this reader does
        // not open.
        if (full == QStringList{QStringLiteral("engine")})
            return Setting::Unreadable;
        // Any other value is stepped over so that brackets or a multi-line string it opens carry
        // into the following lines.
        if (!skipValue(value, 0, depth, closing))
            return Setting::Unreadable;
    }
    // A value still open at the text's end leaves the file unreadable.
    return depth > 0 || !closing.isEmpty() ? Setting::Unreadable : found;
}

QStringList configFiles(const QProcessEnvironment& environment)
{
    const QString named = environment.value(QStringLiteral("CONTAINERS_CONF"));
    // Returned without checking that it exists; remoteByDefault then gives nothing when it cannot
    // open it.
    if (!named.isEmpty())
        return {named};
    QStringList files;
    for (const QString& file : {QStringLiteral("/usr/share/containers/containers.conf"),
                                QStringLiteral("/etc/containers/containers.conf")}) {
        if (QFileInfo::exists(file))
            files << file;
    }
    files += dropIns(QStringLiteral("/etc/containers/containers.conf.d"));
    // Root (effective user 0) reads the system's files alone.
    if (::geteuid() != 0) {
        const QString configHome = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
        // With HOME=/home/u and no XDG_CONFIG_HOME this gives
        // /home/u/.config/containers/containers.conf; HOME unset falls back to Qt's home path.
        const QString own = (configHome.isEmpty() ? environment.value(QStringLiteral("HOME"), QDir::homePath())
                                                        + QStringLiteral("/.config")
                                                  : configHome)
                            + QStringLiteral("/containers/containers.conf");
        if (QFileInfo::exists(own))
            files << own;
        // The drop-in folder is read whether or not the file itself exists.
        files += dropIns(own + QStringLiteral(".d"));
    }
    return files;
}

std::optional<bool> remoteByDefault(const QProcessEnvironment& environment)
{
#ifdef Q_OS_MACOS
    Q_UNUSED(environment);
    return true;
#else
    // Newer podman reads this file last; which podman runs cannot be told
    // from here.
    if (environment.contains(QStringLiteral("CONTAINERS_CONF_OVERRIDE")))
        return std::nullopt;
    // With no file, or none that sets it, podman is taken to run locally.
    bool remote = false;
    for (const QString& path : configFiles(environment)) {
        QFile file(path);
        // A listed file that will not open leaves the answer unknown.
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        switch (engineRemote(QString::fromUtf8(file.readAll()))) {
        case Setting::Remote:
            remote = true;
            break;
        case Setting::Local:
            remote = false;
            break;
        // A file that says nothing keeps what the files before it set.
        case Setting::Unset:
            break;
        case Setting::Unreadable:
            return std::nullopt;
        }
    }
    return remote;
#endif
}

} // namespace DevOpsPodmanConfig
