#include "ui/keys/SshConfigDocument.h"
#include "ui/keys/SshConfigReading.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// ssh's separators between a keyword and its value.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// ssh drops these from the end of a line before reading it.
bool isTrailingSpace(char c)
{
    return isSpace(c) || c == '\f';
}

// ssh's yes/no words; anything else leaves the default.
bool flagOf(const QByteArray& value, bool fallback)
{
    const QByteArray lower = value.toLower();
    if (lower == "yes" || lower == "true")
        return true;
    if (lower == "no" || lower == "false" || lower == "off")
        return false;
    return fallback;
}

bool hasWildcard(const QByteArray& pattern)
{
    return SshConfigReading::hasWildcard(pattern);
}

bool isPlain(const QList<QByteArray>& patterns)
{
    return SshConfigReading::isPlain(patterns);
}

bool matchesPatternList(const QByteArray& name, const QList<QByteArray>& patterns)
{
    return SshConfigReading::matchesPatterns(name, patterns);
}

QByteArray leadingSpaceOf(const QByteArray& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text.at(i) == ' ' || text.at(i) == '\t'))
        ++i;
    return text.left(i);
}

} // namespace

SshConfigDocument::SshConfigDocument(const QByteArray& bytes)
{
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype feed = bytes.indexOf('\n', start);
        Line line;
        if (feed < 0) {
            line.text = bytes.mid(start);
            start = bytes.size();
        } else {
            qsizetype textEnd = feed;
            if (textEnd > start && bytes.at(textEnd - 1) == '\r')
                --textEnd;
            line.text = bytes.mid(start, textEnd - start);
            line.end = bytes.mid(textEnd, feed + 1 - textEnd);
            start = feed + 1;
        }
        lines.append(line);
    }
    index();
}

QByteArray SshConfigDocument::toBytes() const
{
    QByteArray bytes;
    for (const Line& line : lines)
        bytes += line.text + line.end;
    return bytes;
}

SshConfigDocument::Words SshConfigDocument::split(const QByteArray& line)
{
    Words words;
    qsizetype n = line.size();
    while (n > 0 && isTrailingSpace(line.at(n - 1)))
        --n;
    qsizetype i = 0;
    while (i < n && isSpace(line.at(i)))
        ++i;
    const qsizetype keywordStart = i;
    while (i < n && !isSpace(line.at(i)) && line.at(i) != '"' && line.at(i) != '=')
        ++i;
    if (i == keywordStart || line.at(keywordStart) == '#')
        return words;
    words.written = line.mid(keywordStart, i - keywordStart);
    words.keyword = words.written.toLower();
    if (i < n) {
        // One "=" may stand between the keyword and its value, with or
        // without blanks around it.
        const bool equals = line.at(i) == '=';
        ++i;
        while (i < n && isSpace(line.at(i)))
            ++i;
        if (!equals && i < n && line.at(i) == '=') {
            ++i;
            while (i < n && isSpace(line.at(i)))
                ++i;
        }
    }
    words.valueStart = i;
    words.valueEnd = i;
    while (i < n) {
        if (line.at(i) == ' ' || line.at(i) == '\t') {
            ++i;
            continue;
        }
        if (line.at(i) == '#')
            break;
        QByteArray argument;
        char quote = 0;
        for (; i < n; ++i) {
            const char c = line.at(i);
            if (c == '\\' && i + 1 < n
                && (line.at(i + 1) == '\'' || line.at(i + 1) == '"' || line.at(i + 1) == '\\'
                    || (quote == 0 && line.at(i + 1) == ' '))) {
                argument += line.at(++i);
            } else if (quote == 0 && (c == ' ' || c == '\t')) {
                break;
            } else if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
            } else if (quote != 0 && c == quote) {
                quote = 0;
            } else {
                argument += c;
            }
        }
        words.arguments.append(argument);
        words.valueEnd = i;
    }
    return words;
}

void SshConfigDocument::index()
{
    sectionsCached = false;
    blocks.clear();
    hostBlocks.clear();
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray keyword = split(lines.at(i).text).keyword;
        if (keyword != "host" && keyword != "match")
            continue;
        if (!blocks.isEmpty())
            blocks.last().end = i;
        if (keyword == "host")
            hostBlocks.append(int(blocks.size()));
        blocks.append(Block{i, int(lines.size())});
    }
}

int SshConfigDocument::contentEnd(const Block& block) const
{
    int end = block.first + 1;
    for (int i = block.first + 1; i < block.end; ++i) {
        if (!split(lines.at(i).text).keyword.isEmpty())
            end = i + 1;
    }
    return end;
}

int SshConfigDocument::ownEnd(const Block& block) const
{
    int end = contentEnd(block);
    while (end < block.end && lines.at(end).text.trimmed().isEmpty())
        ++end;
    return end;
}

QByteArray SshConfigDocument::lineEnd() const
{
    for (const Line& line : lines) {
        if (!line.end.isEmpty())
            return line.end;
    }
    return QByteArrayLiteral("\n");
}

QList<SshHostConfig> SshConfigDocument::hosts() const
{
    QList<SshHostConfig> result;
    result.reserve(hostBlocks.size());
    for (int h = 0; h < hostBlocks.size(); ++h) {
        const Block block = hostBlock(h);
        SshHostConfig host;
        QList<QByteArray> patterns = split(lines.at(block.first).text).arguments;
        host.alias = QString::fromUtf8(patterns.join(' '));
        QList<QByteArray> seen;
        for (int i = block.first + 1; i < block.end; ++i) {
            const Words words = split(lines.at(i).text);
            if (words.keyword.isEmpty() || seen.contains(words.keyword))
                continue;
            seen.append(words.keyword);
            const QByteArray first = words.arguments.value(0);
            const QString text = QString::fromUtf8(first);
            const QByteArray& k = words.keyword;
            if (k == "hostname")
                host.hostName = text;
            else if (k == "user")
                host.user = text;
            else if (k == "port")
                host.port = text;
            else if (k == "identityfile")
                host.identityFile = text;
            else if (k == "identitiesonly")
                host.identitiesOnly = flagOf(first, false);
            else if (k == "proxyjump")
                host.proxyJump = text;
            else if (k == "localforward")
                host.localForward = QString::fromUtf8(words.arguments.join(' '));
            else if (k == "remoteforward")
                host.remoteForward = QString::fromUtf8(words.arguments.join(' '));
            else if (k == "forwardagent")
                host.forwardAgent = flagOf(first, false);
            else if (k == "compression")
                host.compression = flagOf(first, false);
            else if (k == "loglevel")
                host.logLevel = text;
            else if (k == "serveraliveinterval")
                host.serverAliveInterval = text;
            else if (k == "serveralivecountmax")
                host.serverAliveCountMax = text;
            else if (k == "stricthostkeychecking")
                host.strictHostKeyChecking = flagOf(first, true);
        }
        result.append(host);
    }
    return result;
}

QByteArray SshConfigDocument::hostText(int host) const
{
    const Block block = hostBlock(host);
    QByteArray text;
    for (int i = block.first; i < contentEnd(block); ++i)
        text += lines.at(i).text + '\n';
    return text;
}

int SshConfigDocument::findHost(const QByteArray& text, int preferred) const
{
    if (preferred >= 0 && preferred < hostCount() && hostText(preferred) == text)
        return preferred;
    for (int h = 0; h < hostCount(); ++h) {
        if (hostText(h) == text)
            return h;
    }
    return -1;
}

QList<QByteArray> SshConfigDocument::blockWords(const Block& block) const
{
    return split(lines.at(block.first).text).arguments;
}

int SshConfigDocument::leadIn(const Block& block) const
{
    int first = block.first;
    while (first > 0) {
        const QByteArray text = lines.at(first - 1).text.trimmed();
        if (!text.startsWith('#'))
            break;
        --first;
    }
    return first;
}

namespace {

QByteArray firstPlainPattern(const QList<QByteArray>& patterns)
{
    for (const QByteArray& pattern : patterns) {
        if (!pattern.isEmpty() && !pattern.startsWith('!') && !hasWildcard(pattern))
            return pattern;
    }
    return QByteArray();
}

} // namespace

QString SshConfigDocument::connectName(const QString& patterns)
{
    return QString::fromUtf8(firstPlainPattern(split("Host " + patterns.toUtf8()).arguments));
}

QString SshConfigDocument::connectName(int host) const
{
    return QString::fromUtf8(firstPlainPattern(blockWords(hostBlock(host))));
}

namespace {

// ssh follows Include lines this deep, and no deeper.
constexpr int maxIncludeDepth = 16;
// Files that include one another would be read over and over down to that
// depth: past this many, the rest is not read.
constexpr int maxIncludedFiles = 512;

QByteArray includeKey(const QList<QByteArray>& arguments)
{
    return arguments.join('\0');
}

// A name a Host line reaches its block by: its first plain pattern, or else
// a name its patterns match that no Host line names ("*.prod": "0.prod").
QByteArray reachName(const QList<QByteArray>& patterns, const QSet<QByteArray>& named)
{
    const QByteArray plain = firstPlainPattern(patterns);
    if (!plain.isEmpty())
        return plain;
    for (char token = '0'; token <= '9'; ++token) {
        for (const QByteArray& pattern : patterns) {
            if (pattern.startsWith('!'))
                continue;
            QByteArray name = pattern;
            name.replace('*', QByteArray(1, token)).replace('?', QByteArray(1, token));
            if (!name.isEmpty() && !named.contains(name) && matchesPatternList(name, patterns))
                return name;
        }
    }
    return QByteArray();
}

constexpr int nowhere = -2;

} // namespace

void SshConfigDocument::readIncludes(const IncludeReader& reader)
{
    int filesLeft = maxIncludedFiles;
    readIncludes(reader, 0, filesLeft);
}

QList<SshConfigDocument::Section> SshConfigDocument::includedSections(const IncludeReader& reader,
                                                                    const QList<QByteArray>& arguments, int depth,
                                                                    int& filesLeft)
{
    QList<Section> brought;
    for (const IncludedFile& file : reader(arguments)) {
        if (filesLeft-- <= 0)
            break;
        SshConfigDocument inner(file.bytes);
        inner.readIncludes(reader, depth + 1, filesLeft);
        // Guards stay relative to the start of what this line brings in.
        const int offset = int(brought.size());
        for (Section section : inner.sectionsOf(file.path, false)) {
            if (section.guard >= 0)
                section.guard += offset;
            brought.append(section);
        }
    }
    return brought;
}

void SshConfigDocument::readIncludes(const IncludeReader& reader, int depth, int& filesLeft)
{
    included.clear();
    sectionsCached = false;
    if (depth >= maxIncludeDepth)
        return;
    for (const Line& line : std::as_const(lines)) {
        const Words words = split(line.text);
        const QByteArray key = includeKey(words.arguments);
        if (words.keyword != "include" || included.contains(key))
            continue;
        included.insert(key, includedSections(reader, words.arguments, depth, filesLeft));
    }
}

void SshConfigDocument::readSystemWide(const IncludedFile& file, const IncludeReader& reader)
{
    SshConfigDocument system(file.bytes);
    int filesLeft = maxIncludedFiles;
    system.readIncludes(reader, 0, filesLeft);
    systemWide = system.sectionsOf(file.path, false);
    sectionsCached = false;
}

QList<SshConfigDocument::Section> SshConfigDocument::sectionsOf(const QString& file, bool own) const
{
    QList<Section> result;
    int current = -1;
    const auto start = [&](Section::Kind kind, const QList<QByteArray>& words, int block, int line, int guard) {
        Section section;
        section.kind = kind;
        section.words = words;
        section.block = block;
        section.file = file;
        section.line = line;
        section.guard = guard;
        result.append(section);
        current = int(result.size()) - 1;
    };
    // What an Include line brings in is read where the line stands, and
    // applies where the block it stands in applies.
    const auto splice = [&](const Words& words, int guard) {
        const int offset = int(result.size());
        for (Section section : included.value(includeKey(words.arguments))) {
            section.guard = section.guard < 0 ? guard : section.guard + offset;
            result.append(section);
        }
    };
    const auto read = [&](int from, int to, int guard) {
        for (int i = from; i < to; ++i) {
            const Words words = split(lines.at(i).text);
            if (words.keyword != "include") {
                SshConfigReading::take(result[current], words);
                continue;
            }
            splice(words, guard);
            start(Section::Global, {}, -1, i + 2, guard);
        }
    };
    start(Section::Global, {}, -1, 1, -1);
    read(0, blocks.isEmpty() ? int(lines.size()) : blocks.first().first, -1);
    for (int b = 0; b < blocks.size(); ++b) {
        const Block& block = blocks.at(b);
        const Words head = split(lines.at(block.first).text);
        start(head.keyword == "host" ? Section::Host : Section::Match, head.arguments, own ? b : -1, block.first + 1,
              -1);
        read(block.first + 1, block.end, current);
    }
    return result;
}

QList<SshConfigDocument::Section> SshConfigDocument::sections() const
{
    if (!sectionsCached) {
        sectionCache = sectionsOf(QString(), true);
        const int offset = int(sectionCache.size());
        for (Section section : systemWide) {
            if (section.guard >= 0)
                section.guard += offset;
            sectionCache.append(section);
        }
        sectionsCached = true;
    }
    return sectionCache;
}

namespace {

SshConfigReading readingOf(const QList<SshConfigDocument::Section>& all, qsizetype systemSections)
{
    return SshConfigReading(all, int(all.size() - systemSections));
}

} // namespace

SshConfigDocument::Resolved SshConfigDocument::resolve(int host) const
{
    const SshConfigReading reading = readingOf(sections(), systemWide.size());
    return reading.resolve(connectName(host).toUtf8(), reading.sectionOf(hostBlocks.at(host)));
}

QByteArray SshConfigDocument::connectsTo(int host) const
{
    const QByteArray name = connectName(host).toUtf8();
    const QByteArray hostName = resolve(host).value("hostname");
    QByteArray target = hostName.isEmpty() ? name : SshConfigReading::expandedHostName(hostName, name);
    // ssh uses a name in lower case; an IPv6 address keeps its letters.
    return target.contains(':') ? target : target.toLower();
}

QStringList SshConfigDocument::effectivePorts() const
{
    const SshConfigReading reading = readingOf(sections(), systemWide.size());
    QStringList ports;
    ports.reserve(hostBlocks.size());
    for (int h = 0; h < hostBlocks.size(); ++h)
        ports.append(QString::fromUtf8(
            reading.resolve(connectName(h).toUtf8(), reading.sectionOf(hostBlocks.at(h))).value("port")));
    return ports;
}

int SshConfigDocument::sectionNaming(const QByteArray& pattern) const
{
    // Asked as the user types an alias: the sections alone, not indexed.
    const QList<Section> all = sections();
    return SshConfigReading::naming(all, pattern, int(all.size() - systemWide.size()));
}

QByteArray SshConfigDocument::Resolved::value(const QByteArray& keyword) const
{
    for (const Value& held : values) {
        if (held.keyword == keyword)
            return held.text;
    }
    return QByteArray();
}

int SshConfigDocument::Resolved::from(const QByteArray& keyword) const
{
    for (const Value& held : values) {
        if (held.keyword == keyword)
            return held.from;
    }
    return -1;
}

QList<SshConfigDocument::Value> SshConfigDocument::Resolved::all(const QByteArray& keyword) const
{
    QList<Value> found;
    for (const Value& held : values) {
        if (held.keyword == keyword)
            found.append(held);
    }
    return found;
}

QList<SshConfigDocument::Section> SshConfigDocument::blockSections(const QList<QByteArray>& texts) const
{
    SshConfigDocument block(texts.join('\n'));
    // Its Include lines, copied from this file, bring in what they bring here.
    block.included = included;
    QList<Section> fresh = block.sectionsOf(QString(), false);
    // The lines before its Host line: none.
    fresh.removeFirst();
    for (Section& section : fresh) {
        if (section.guard >= 0)
            --section.guard;
    }
    return fresh;
}

int SshConfigDocument::placementKeepingOthers(const QList<QByteArray>& texts, int natural, QList<Shift>* shifts,
                                              const QList<QByteArray>* needed) const
{
    const QList<Section> current = sections();
    const SshConfigReading reading = readingOf(current, systemWide.size());
    const QList<Section> fresh = blockSections(texts);
    const QList<QByteArray> patterns = fresh.first().words;

    // Only a name the new block may apply to, in either reading, can
    // change; its own names are new, or its own.
    const QList<QByteArray> names = reading.namedHosts();
    const QSet<QByteArray> named(names.begin(), names.end());
    const QList<QByteArray> affected = reading.reachedBy(patterns, names);
    const QByteArray own = reachName(patterns, named);

    // Each name says after which section the block changes nothing for it,
    // however ssh reads the file; the block must go after all of these.
    QList<Setting> given;
    for (const Section& section : fresh)
        given += section.settings;
    int lowest = -1;
    bool exact = true;
    for (const QByteArray& name : affected) {
        const SshConfigReading::Bound bound = reading.boundFor(name, patterns, given, fresh.size() > 1);
        lowest = std::max(lowest, bound.after);
        exact = exact && bound.exact;
    }
    // Its own values are used where nothing read before it may give them.
    QList<QByteArray> ownKeywords;
    for (const Setting& setting : fresh.first().settings) {
        if (!SshConfigReading::gathered(setting.keyword) && (!needed || needed->contains(setting.keyword)))
            ownKeywords.append(setting.keyword);
    }
    const int highest = own.isEmpty() || ownKeywords.isEmpty() ? INT_MAX : reading.firstGiving(own, ownKeywords);

    // Where each block's sections start; the end of the file last.
    QList<int> startOf(blocks.size() + 1, reading.fileEnd());
    for (int s = reading.fileEnd() - 1; s >= 0; --s) {
        if (current.at(s).block >= 0)
            startOf[current.at(s).block] = s;
    }
    // Before block p and before block p + 1 are the same place for these
    // names when block p applies to none of them in the first reading, and
    // no second reading may follow: the later one stands for both.
    QSet<QByteArray> relevant(affected.begin(), affected.end());
    if (!own.isEmpty())
        relevant.insert(own);
    const auto mayApply = [&](const Section& section) {
        if (section.kind != Section::Host || reading.mayReadTwice())
            return true;
        if (isPlain(section.words))
            return std::any_of(section.words.begin(), section.words.end(),
                               [&relevant](const QByteArray& word) { return relevant.contains(word); });
        return std::any_of(relevant.begin(), relevant.end(),
                           [&section](const QByteArray& name) { return matchesPatternList(name, section.words); });
    };
    const int end = int(blocks.size());
    if (natural < 0)
        natural = end;
    QList<int> later, earlier;
    for (int p = 0; p < end; ++p) {
        if (p != natural && std::any_of(current.begin() + startOf.at(p), current.begin() + startOf.at(p + 1), mayApply))
            (p < natural ? earlier : later).append(p);
    }
    if (natural != end)
        later.append(end);
    std::reverse(earlier.begin(), earlier.end());
    // The usual place first, then on towards the end, then back up.
    const QList<int> order = QList<int>{natural} + later + earlier;

    // What the block written before place p changes, name by name; all of
    // it where told, else up to the first name that changes.
    const auto changesAt = [&](int p, bool told) {
        SshConfigReading::Patch patch;
        patch.at = startOf.at(p);
        patch.fresh = &fresh;
        QList<Shift> found;
        for (const QByteArray& name : affected) {
            found += reading.changes(name, patch);
            if (!told && !found.isEmpty())
                break;
        }
        return found;
    };
    const auto placed = [end](int p) { return p == end ? -1 : p; };

    // The bounds point at the place; reading every name there, side by
    // side, confirms it.
    int quiet = -1, effective = -1;
    for (int p : order) {
        const int at = startOf.at(p);
        const bool isQuiet = at > lowest, used = at <= highest;
        if (isQuiet && used) {
            if (changesAt(p, false).isEmpty())
                return placed(p);
            exact = false;
            break;
        }
        if (isQuiet && quiet < 0)
            quiet = p;
        if (used && effective < 0)
            effective = p;
    }
    if (exact) {
        // Where no place uses its own values, a place that changes nothing
        // still serves: the user is told afterwards which values ssh takes
        // from elsewhere.
        if (quiet >= 0 && effective < 0 && changesAt(quiet, false).isEmpty())
            return placed(quiet);
        if (quiet < 0 || effective >= 0) {
            if (shifts)
                *shifts = changesAt(effective >= 0 ? effective : natural, true);
            return nowhere;
        }
    }

    // Where a bound may be wider than the truth (a second reading), every
    // place is read side by side, in the same order.
    quiet = -1;
    effective = -1;
    QList<Shift> naturalShifts, effectiveShifts;
    for (int p : order) {
        const bool used = startOf.at(p) <= highest;
        // Only the place that is told needs every change; elsewhere the
        // first settles it.
        const bool told = p == natural || (used && effective < 0);
        const QList<Shift> found = changesAt(p, told);
        if (found.isEmpty() && used)
            return placed(p);
        if (found.isEmpty() && quiet < 0)
            quiet = p;
        if (used && effective < 0) {
            effective = p;
            effectiveShifts = found;
        }
        if (p == natural)
            naturalShifts = found;
    }
    if (quiet >= 0 && effective < 0)
        return placed(quiet);
    if (shifts)
        *shifts = effective >= 0 ? effectiveShifts : naturalShifts;
    return nowhere;
}

bool SshConfigDocument::setValues(int host, const QList<std::pair<QByteArray, QByteArray>>& values,
                                  QList<Shift>* shifts)
{
    // Only a name the block may apply to, in either reading, can change; its
    // own names are its own.
    const QList<QByteArray> patterns = blockWords(hostBlock(host));
    const QList<Section> all = sections();
    const SshConfigReading reading = readingOf(all, systemWide.size());
    const QList<QByteArray> affected = reading.reachedBy(patterns, reading.namedHosts());
    SshConfigDocument edited = *this;
    for (const auto& [keyword, value] : values)
        edited.setValue(host, keyword, value);
    // Values change where no Host line stands: the sections stay the same,
    // at the same indexes. A block with an Include line goes on after what
    // it brings in, in a section of its own: a new line there is the block's.
    const int own = reading.sectionOf(hostBlocks.at(host));
    const QList<Section> after = affected.isEmpty() ? QList<Section>() : edited.sections();
    QSet<int> ownSections{own};
    SshConfigReading::Patch patch;
    patch.after = &after;
    for (int s = 0; s < after.size(); ++s) {
        const Section& section = all.at(s);
        if (section.kind == Section::Global && section.guard == own && section.file.isEmpty())
            ownSections.insert(s);
        const QList<Setting>& was = section.settings;
        const QList<Setting>& now = after.at(s).settings;
        const bool same = was.size() == now.size()
                          && std::equal(was.begin(), was.end(), now.begin(), [](const Setting& a, const Setting& b) {
                                 return a.keyword == b.keyword && a.value == b.value;
                             });
        if (!same)
            patch.changed.append(s);
    }
    // A value this block gave, or now gives where nothing did, is the edit's
    // own; taking over another block's value is not.
    const auto allowed = [&ownSections](const QByteArray& keyword, const Resolved& was, const Resolved& now) {
        return ownSections.contains(was.from(keyword))
               || (was.from(keyword) < 0 && ownSections.contains(now.from(keyword)));
    };
    QList<Shift> found;
    for (const QByteArray& name : affected)
        found += reading.changes(name, patch, allowed);
    if (!found.isEmpty()) {
        if (shifts)
            *shifts = found;
        return false;
    }
    *this = std::move(edited);
    return true;
}

QList<SshConfigDocument::Inherited> SshConfigDocument::notInherited(int host, int other) const
{
    const SshConfigReading reading = readingOf(sections(), systemWide.size());
    const QList<QByteArray> names = reading.namedHosts();
    const QSet<QByteArray> named(names.begin(), names.end());
    const auto reached = [&](int h) {
        return reading.resolve(reachName(blockWords(hostBlock(h)), named), reading.sectionOf(hostBlocks.at(h)));
    };
    const Resolved mine = reached(host), theirs = reached(other);
    const int own = reading.sectionOf(hostBlocks.at(host));
    QList<Inherited> missing;
    for (const QByteArray keyword : {"hostname", "user", "port", "proxyjump", "proxycommand", "identityfile"}) {
        const QList<Value> values = mine.all(keyword), others = theirs.all(keyword);
        const auto has = [](const QList<Value>& list, const QByteArray& text) {
            return std::any_of(list.begin(), list.end(), [&text](const Value& v) { return v.text == text; });
        };
        const Value instead = SshConfigReading::gathered(keyword) || others.isEmpty() ? Value() : others.first();
        // The host's own lines are the copy's too: what it takes from them
        // and the copy does not, another block decides for the copy. The
        // HostName ssh reads the files again for is its own, not a block's.
        for (const Value& value : values) {
            if (value.from >= 0 && value.from != own && !has(others, value.text))
                missing.append({value.written, value.text, value.from, instead.text, instead.from});
        }
        if (values.isEmpty() && !others.isEmpty() && others.first().from >= 0)
            missing.append({others.first().written, QByteArray(), -1, SshConfigReading::shownValues(others),
                            others.first().from});
    }
    return missing;
}

int SshConfigDocument::placementFor(const QList<QByteArray>& names, const QByteArray& hostName) const
{
    for (int b = 0; b < blocks.size(); ++b) {
        const Words head = split(lines.at(blocks.at(b).first).text);
        if (names.isEmpty()) {
            if (head.keyword == "host" ? SshConfigReading::catchesAll(head.arguments)
                                       : SshConfigReading::matchCatchesAll(head.arguments))
                return b;
            continue;
        }
        for (const QByteArray& name : names) {
            // A Match it cannot judge may apply: the new host goes first, so
            // its own values hold whatever the Match decides.
            const bool applies =
                head.keyword == "host"
                    ? matchesPatternList(name, head.arguments)
                    : SshConfigReading::matchMayApply(
                          head.arguments, name,
                          hostName.isEmpty() ? name : SshConfigReading::expandedHostName(hostName, name));
            if (applies)
                return b;
        }
    }
    return -1;
}

void SshConfigDocument::insertBlock(int before, QList<QByteArray> texts)
{
    if (before < 0) {
        appendBlock(texts);
        return;
    }
    const int at = leadIn(blocks.at(before));
    if (at > 0 && !lines.at(at - 1).text.trimmed().isEmpty())
        texts.prepend(QByteArray());
    texts.append(QByteArray());
    insertLines(at, texts);
}

QString SshConfigDocument::hostNameFor(const QString& value, const QString& name)
{
    return QString::fromUtf8(SshConfigReading::expandedHostName(value.toUtf8(), name.toUtf8()));
}

QString SshConfigDocument::percentEscaped(const QString& text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('%'), QLatin1String("%%"));
}

QByteArray SshConfigDocument::includeArgument(const QString& path)
{
    QByteArray argument = "\"";
    for (const char c : QFile::encodeName(path)) {
        if (c == '\n' || c == '\r' || c == '\0')
            return QByteArray();
        // The quotes are taken off first, each "\\" read as one "\" and
        // "\"" as a quote; the glob then reads "\" as an escape.
        if (c == '*' || c == '?' || c == '[')
            argument += QByteArray("\\") + c;
        else if (c == '\\')
            argument += "\\\\\\\\";
        else if (c == '"')
            argument += "\\\"";
        else
            argument += c;
    }
    return argument + '"';
}

QByteArray SshConfigDocument::quoted(const QByteArray& value)
{
    return value.contains(' ') ? '"' + value + '"' : value;
}

void SshConfigDocument::insertLines(int at, const QList<QByteArray>& texts)
{
    if (texts.isEmpty())
        return;
    const QByteArray end = lineEnd();
    // A last line without a line end keeps that form: the new last line
    // goes without one.
    QByteArray lastEnd = end;
    if (at > 0 && lines.at(at - 1).end.isEmpty()) {
        lines[at - 1].end = end;
        lastEnd.clear();
    }
    for (qsizetype i = 0; i < texts.size(); ++i)
        lines.insert(at + i, Line{texts.at(i), i + 1 == texts.size() ? lastEnd : end});
    index();
}

void SshConfigDocument::appendBlock(const QList<QByteArray>& texts)
{
    QList<QByteArray> block = texts;
    if (!lines.isEmpty() && !lines.last().text.trimmed().isEmpty())
        block.prepend(QByteArray());
    insertLines(int(lines.size()), block);
}

void SshConfigDocument::setValue(int host, const QByteArray& keyword, const QByteArray& plainValue)
{
    sectionsCached = false;
    const QByteArray value = quoted(plainValue);
    const Block block = hostBlock(host);
    const QByteArray lower = keyword.toLower();
    if (value.isEmpty()) {
        for (int i = block.end - 1; i > block.first; --i) {
            if (split(lines.at(i).text).keyword == lower)
                lines.removeAt(i);
        }
        index();
        return;
    }
    for (int i = block.first + 1; i < block.end; ++i) {
        const Words words = split(lines.at(i).text);
        if (words.keyword != lower)
            continue;
        // Only the value changes: indentation, separator and a comment after
        // it stay as the user wrote them.
        QByteArray& text = lines[i].text;
        if (words.valueEnd > words.valueStart)
            text.replace(words.valueStart, words.valueEnd - words.valueStart, value);
        else
            text.insert(words.valueStart, (words.valueStart == text.size() ? QByteArray(" ") : QByteArray()) + value);
        return;
    }
    const int at = contentEnd(block);
    QByteArray indent = QByteArrayLiteral("    ");
    if (at - 1 > block.first)
        indent = leadingSpaceOf(lines.at(at - 1).text);
    else
        indent = leadingSpaceOf(lines.at(block.first).text) + indent;
    insertLines(at, {indent + keyword + ' ' + value});
}

bool SshConfigDocument::addHost(const SshHostConfig& host, QList<Shift>* shifts)
{
    const QList<QByteArray> patterns = split("Host " + host.alias.toUtf8()).arguments;
    QList<QByteArray> names;
    for (const QByteArray& pattern : patterns) {
        if (!pattern.startsWith('!') && sectionNaming(pattern) >= 0)
            return false;
        if (isPlain({pattern}))
            names.append(pattern);
    }
    QList<QByteArray> texts{"Host " + patterns.join(' ')};
    const auto add = [&texts](const char* keyword, const QString& value) {
        if (!value.isEmpty())
            texts.append(QByteArrayLiteral("    ") + keyword + ' ' + quoted(value.toUtf8()));
    };
    add("HostName", host.hostName);
    add("User", host.user);
    if (host.port != QLatin1String("22"))
        add("Port", host.port);
    add("IdentityFile", host.identityFile);
    if (host.identitiesOnly)
        texts.append("    IdentitiesOnly yes");
    add("ProxyJump", host.proxyJump);
    add("LocalForward", host.localForward);
    add("RemoteForward", host.remoteForward);
    if (host.forwardAgent)
        texts.append("    ForwardAgent yes");
    if (host.compression)
        texts.append("    Compression yes");
    add("LogLevel", host.logLevel);
    if (host.serverAliveInterval != QLatin1String("0"))
        add("ServerAliveInterval", host.serverAliveInterval);
    if (host.serverAliveCountMax != QLatin1String("3"))
        add("ServerAliveCountMax", host.serverAliveCountMax);
    if (!host.strictHostKeyChecking)
        texts.append("    StrictHostKeyChecking no");
    const int before = placementKeepingOthers(texts, placementFor(names, host.hostName.toUtf8()), shifts);
    if (before == nowhere)
        return false;
    insertBlock(before, texts);
    return true;
}

void SshConfigDocument::removeHost(int host)
{
    const Block block = hostBlock(host);
    lines.remove(block.first, ownEnd(block) - block.first);
    index();
}

namespace {

// A Host pattern written back so that ssh reads the same word: in double
// quotes, with its quotes and backslashes escaped, when it holds anything
// ssh would split it at or read otherwise.
QByteArray hostWord(const QByteArray& pattern)
{
    const bool plainWord = !pattern.isEmpty() && !pattern.startsWith('#') && !pattern.startsWith('=')
                           && std::none_of(pattern.begin(), pattern.end(), [](char c) {
                                  return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\';
                              });
    if (plainWord)
        return pattern;
    QByteArray word = "\"";
    for (char c : pattern) {
        if (c == '"' || c == '\\')
            word += '\\';
        word += c;
    }
    return word + '"';
}

} // namespace

int SshConfigDocument::duplicateHost(int host, QList<Shift>* shifts)
{
    const Block block = hostBlock(host);
    QList<QByteArray> texts;
    QByteArray hostName;
    for (int i = block.first; i < contentEnd(block); ++i) {
        texts.append(lines.at(i).text);
        const Words words = split(lines.at(i).text);
        if (words.keyword == "hostname" && hostName.isEmpty())
            hostName = words.arguments.value(0);
    }
    const Words head = split(texts.first());
    const SshConfigReading reading = readingOf(sections(), systemWide.size());
    const auto isNamed = [&reading](const QByteArray& pattern) { return reading.naming(pattern) >= 0; };
    // Every pattern gets the suffix, so that no name of the copy is one the
    // host itself, met first, answers; a negation only spares names.
    QList<QByteArray> patterns, names;
    for (int n = 1;; ++n) {
        const QByteArray suffix = n == 1 ? QByteArray("-copy") : "-copy-" + QByteArray::number(n);
        patterns.clear();
        names.clear();
        bool free = true;
        for (const QByteArray& pattern : head.arguments) {
            if (pattern.startsWith('!')) {
                patterns.append(pattern);
                continue;
            }
            const QByteArray copy = pattern + suffix;
            free = free && !isNamed(copy);
            patterns.append(copy);
            if (isPlain({copy}))
                names.append(copy);
        }
        if (free)
            break;
    }
    QList<QByteArray> words;
    for (const QByteArray& pattern : std::as_const(patterns))
        words.append(hostWord(pattern));
    texts.first().replace(head.valueStart, head.valueEnd - head.valueStart, words.join(' '));

    // The copy need use only what the host itself uses of its own lines:
    // a value another block gives the host first, it may give the copy too.
    const QList<QByteArray> inFile = reading.namedHosts();
    const QSet<QByteArray> named(inFile.begin(), inFile.end());
    const int own = reading.sectionOf(hostBlocks.at(host));
    QList<QByteArray> needed;
    for (const Value& value : reading.resolve(reachName(head.arguments, named), own).values) {
        if (value.from == own)
            needed.append(value.keyword);
    }
    const int before = placementKeepingOthers(texts, placementFor(names, hostName), shifts, &needed);
    if (before == nowhere)
        return -1;
    insertBlock(before, texts);
    return int(hostBlocks.indexOf(before >= 0 ? before : int(blocks.size()) - 1));
}
