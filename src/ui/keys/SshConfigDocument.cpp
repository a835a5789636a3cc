#include "ui/keys/SshConfigDocument.h"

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

// ssh's pattern match: "*" any run of characters, "?" any one.
bool matchesPattern(const char* text, const char* pattern)
{
    for (;;) {
        if (*pattern == '\0')
            return *text == '\0';
        if (*pattern == '*') {
            while (*pattern == '*')
                ++pattern;
            if (*pattern == '\0')
                return true;
            for (; *text; ++text) {
                if (matchesPattern(text, pattern))
                    return true;
            }
            return false;
        }
        if (*text == '\0' || (*pattern != '?' && *pattern != *text))
            return false;
        ++text;
        ++pattern;
    }
}

// ssh's pattern list: a name matches when a pattern takes it and no negated
// pattern ("!name") does.
bool matchesPatternList(const QByteArray& name, const QList<QByteArray>& patterns)
{
    bool matched = false;
    for (const QByteArray& pattern : patterns) {
        const bool negated = pattern.startsWith('!');
        const QByteArray body = negated ? pattern.mid(1) : pattern;
        if (!matchesPattern(name.constData(), body.constData()))
            continue;
        if (negated)
            return false;
        matched = true;
    }
    return matched;
}

bool hasWildcard(const QByteArray& pattern)
{
    return pattern.contains('*') || pattern.contains('?');
}

bool onlyStars(const QByteArray& pattern)
{
    return !pattern.isEmpty() && std::all_of(pattern.begin(), pattern.end(), [](char c) { return c == '*'; });
}

// Patterns that name hosts one by one: no wildcard, no negation.
bool isPlain(const QList<QByteArray>& patterns)
{
    return std::none_of(patterns.begin(), patterns.end(),
                        [](const QByteArray& p) { return p.startsWith('!') || hasWildcard(p); });
}

// Every host: a "*" that no negation spares a host from.
bool catchesAll(const QList<QByteArray>& patterns)
{
    return std::any_of(patterns.begin(), patterns.end(), onlyStars)
           && std::none_of(patterns.begin(), patterns.end(), [](const QByteArray& p) { return p.startsWith('!'); });
}

// ssh's match_hostname, which "Match host" uses: the name and the
// comma-separated patterns compared in lower case.
bool matchesHostList(const QByteArray& host, const QByteArray& list)
{
    const QByteArray name = host.toLower();
    bool matched = false;
    for (QByteArray pattern : list.toLower().split(',')) {
        const bool negated = pattern.startsWith('!');
        if (negated)
            pattern.remove(0, 1);
        if (!matchesPattern(name.constData(), pattern.constData()))
            continue;
        if (negated)
            return false;
        matched = true;
    }
    return matched;
}

enum class Verdict { No, Yes, Unknown };

// A Match line's criteria for the host reached by name, whose HostName so far
// is host. "host" is judged against that HostName, "originalhost" against
// the name. What depends on more than the names (user, exec, localnetwork,
// and the canonical and final passes) cannot be judged here.
Verdict matchVerdict(const QList<QByteArray>& criteria, const QByteArray& name, const QByteArray& host)
{
    bool unknown = false;
    for (qsizetype i = 0; i < criteria.size(); ++i) {
        QByteArray attribute = criteria.at(i).toLower();
        const bool negated = attribute.startsWith('!');
        if (negated)
            attribute.remove(0, 1);
        if (attribute == "all") {
            if (negated)
                return Verdict::No;
            continue;
        }
        if (attribute == "canonical" || attribute == "final") {
            unknown = true;
            continue;
        }
        if (i + 1 >= criteria.size())
            return Verdict::Unknown;
        const QByteArray& argument = criteria.at(++i);
        bool result = false;
        if (attribute == "host")
            result = matchesHostList(host, argument);
        else if (attribute == "originalhost")
            result = matchesHostList(name, argument);
        else {
            unknown = true;
            continue;
        }
        if (result == negated)
            return Verdict::No;
    }
    return unknown ? Verdict::Unknown : Verdict::Yes;
}

// A Match line that applies to every host, whatever its name: "all", or
// "host" and "originalhost" lists of "*" that spare none. The canonical and
// final passes still read every block, so they do not narrow it.
bool matchCatchesAll(const QList<QByteArray>& criteria)
{
    for (qsizetype i = 0; i < criteria.size(); ++i) {
        const QByteArray attribute = criteria.at(i).toLower();
        if (attribute == "all" || attribute == "canonical" || attribute == "final")
            continue;
        if ((attribute != "host" && attribute != "originalhost") || i + 1 >= criteria.size())
            return false;
        if (!catchesAll(criteria.at(++i).split(',')))
            return false;
    }
    return !criteria.isEmpty();
}

// A HostName as ssh expands it for the name it was given: "%h" is the name,
// "%%" a percent sign.
QByteArray expandedHostName(const QByteArray& value, const QByteArray& name)
{
    QByteArray result;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) == '%' && i + 1 < value.size() && (value.at(i + 1) == 'h' || value.at(i + 1) == '%')) {
            result += value.at(i + 1) == 'h' ? name : QByteArray("%");
            ++i;
        } else {
            result += value.at(i);
        }
    }
    return result;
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

// Keywords whose every line counts, where ssh keeps the first value of any
// other: these it gathers, and it drops a repeated one.
bool gathered(const QByteArray& keyword)
{
    return keyword == "identityfile" || keyword == "certificatefile" || keyword == "localforward"
           || keyword == "remoteforward" || keyword == "dynamicforward" || keyword == "sendenv";
}

bool dropsRepeats(const QByteArray& keyword)
{
    return gathered(keyword) && keyword != "sendenv";
}

// ssh takes whichever of ProxyJump and ProxyCommand it meets first, and
// ignores the other.
bool isProxy(const QByteArray& keyword)
{
    return keyword == "proxyjump" || keyword == "proxycommand";
}

// The line's value, kept as ssh keeps it: the first of its keyword, or
// every one of a keyword ssh gathers.
void takeValue(SshConfigDocument::Section& section, const SshConfigDocument::Words& words)
{
    if (words.keyword.isEmpty() || words.arguments.isEmpty())
        return;
    const SshConfigDocument::Setting setting{words.keyword, words.written, words.arguments.join(' ')};
    const bool gather = gathered(words.keyword);
    for (const SshConfigDocument::Setting& held : std::as_const(section.settings)) {
        if (held.keyword == setting.keyword && (!gather || held.value == setting.value))
            return;
    }
    section.settings.append(setting);
}

bool setsAnything(const SshConfigDocument::Section& section)
{
    return !section.settings.isEmpty();
}

// A value met in section s, added where ssh would keep it.
void meet(SshConfigDocument::Resolved& resolved, const SshConfigDocument::Setting& setting, int s)
{
    for (const SshConfigDocument::Value& held : std::as_const(resolved.values)) {
        if (gathered(setting.keyword)) {
            if (dropsRepeats(setting.keyword) && held.keyword == setting.keyword && held.text == setting.value)
                return;
        } else if (held.keyword == setting.keyword || (isProxy(held.keyword) && isProxy(setting.keyword))) {
            return;
        }
    }
    resolved.values.append({setting.keyword, setting.written, setting.value, s});
}

// The sections that may give a host its values, ready to be asked for one
// name after another: sections of Host lines that name hosts one by one are
// found by name, so a large file is read once, not once per host.
class SectionIndex
{
public:
    explicit SectionIndex(QList<SshConfigDocument::Section> all)
        : sections(std::move(all))
    {
        for (int s = 0; s < sections.size(); ++s) {
            const SshConfigDocument::Section& section = sections.at(s);
            if (section.block >= 0)
                ofBlock.insert(section.block, s);
            if (!setsAnything(section))
                continue;
            if (section.kind == SshConfigDocument::Section::Host && section.guard < 0 && isPlain(section.words)) {
                for (const QByteArray& pattern : section.words) {
                    QList<int>& list = plain[pattern];
                    if (list.isEmpty() || list.last() != s)
                        list.append(s);
                }
            } else {
                others.append(s);
            }
        }
    }

    // The sections of a new block, read as if they stood before section at:
    // what the file would be with the block written there, without indexing
    // it again for each place tried. Their guards point among them.
    struct Insertion
    {
        int at = 0;
        const QList<SshConfigDocument::Section>* sections = nullptr;
        bool own = false;   // the new block is the one the name reaches
    };

    // name empty: a host of wildcards alone, reached through no name. With
    // an insertion, sections are numbered as in the file with it written.
    SshConfigDocument::Resolved resolve(const QByteArray& name, int ownBlock,
                                        const Insertion* insertion = nullptr) const
    {
        const int own = ofBlock.value(ownBlock, -1);
        QList<int> order = others;
        if (!name.isEmpty())
            order += plain.value(name);
        if (own >= 0)
            order.append(own);
        std::sort(order.begin(), order.end());
        order.erase(std::unique(order.begin(), order.end()), order.end());

        SshConfigDocument::Resolved resolved;
        bool inserted = insertion == nullptr;
        const auto readInsertion = [&] {
            const QList<SshConfigDocument::Section>& fresh = *insertion->sections;
            for (int j = 0; j < fresh.size(); ++j) {
                if (!applies(fresh, j, name, insertion->own ? 0 : -1, resolved))
                    continue;
                for (const SshConfigDocument::Setting& setting : fresh.at(j).settings)
                    meet(resolved, setting, insertion->at + j);
            }
            inserted = true;
        };
        for (int s : std::as_const(order)) {
            if (!inserted && s >= insertion->at)
                readInsertion();
            if (!applies(sections, s, name, own, resolved))
                continue;
            const int number = insertion && s >= insertion->at ? s + int(insertion->sections->size()) : s;
            for (const SshConfigDocument::Setting& setting : sections.at(s).settings)
                meet(resolved, setting, number);
        }
        if (!inserted)
            readInsertion();
        return resolved;
    }

    // The section of the file's block; -1 when none.
    int sectionOf(int block) const { return ofBlock.value(block, -1); }

    // The first Host section that names pattern, as written, and is read for
    // that name; -1 when none is.
    int naming(const QByteArray& pattern) const
    {
        for (int s = 0; s < sections.size(); ++s) {
            const SshConfigDocument::Section& section = sections.at(s);
            if (section.kind == SshConfigDocument::Section::Host && section.words.contains(pattern)
                && (section.guard < 0 || applies(sections, section.guard, pattern, -1, {})))
                return s;
        }
        return -1;
    }

private:
    static bool applies(const QList<SshConfigDocument::Section>& list, int s, const QByteArray& name, int own,
                        const SshConfigDocument::Resolved& sofar)
    {
        const SshConfigDocument::Section& section = list.at(s);
        if (section.guard >= 0 && !applies(list, section.guard, name, own, sofar))
            return false;
        return appliesItself(section, name, s == own, sofar);
    }

    static bool appliesItself(const SshConfigDocument::Section& section, const QByteArray& name, bool own,
                              const SshConfigDocument::Resolved& sofar)
    {
        switch (section.kind) {
        case SshConfigDocument::Section::Global:
            return true;
        case SshConfigDocument::Section::Host:
            if (own)
                return true;
            return name.isEmpty() ? catchesAll(section.words) : matchesPatternList(name, section.words);
        case SshConfigDocument::Section::Match:
            if (name.isEmpty())
                return matchCatchesAll(section.words);
            // "Match host" looks at the HostName an earlier block gave.
            const QByteArray hostName = sofar.value("hostname");
            return matchVerdict(section.words, name, hostName.isEmpty() ? name : expandedHostName(hostName, name))
                   == Verdict::Yes;
        }
        return false;
    }

    QList<SshConfigDocument::Section> sections;
    QHash<QByteArray, QList<int>> plain;
    QList<int> others;
    QHash<int, int> ofBlock;
};

} // namespace

void SshConfigDocument::readIncludes(const IncludeReader& reader)
{
    int filesLeft = maxIncludedFiles;
    readIncludes(reader, 0, filesLeft);
}

namespace {

QByteArray includeKey(const QList<QByteArray>& arguments)
{
    return arguments.join('\0');
}

} // namespace

void SshConfigDocument::readIncludes(const IncludeReader& reader, int depth, int& filesLeft)
{
    included.clear();
    if (depth >= maxIncludeDepth)
        return;
    for (const Line& line : std::as_const(lines)) {
        const Words words = split(line.text);
        const QByteArray key = includeKey(words.arguments);
        if (words.keyword != "include" || included.contains(key))
            continue;
        QList<Section> brought;
        for (const IncludedFile& file : reader(words.arguments)) {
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
        included.insert(key, brought);
    }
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
                takeValue(result[current], words);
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
    return sectionsOf(QString(), true);
}

SshConfigDocument::Resolved SshConfigDocument::resolve(int host) const
{
    return SectionIndex(sections()).resolve(connectName(host).toUtf8(), hostBlocks.at(host));
}

QStringList SshConfigDocument::effectivePorts() const
{
    const SectionIndex index(sections());
    QStringList ports;
    ports.reserve(hostBlocks.size());
    for (int h = 0; h < hostBlocks.size(); ++h)
        ports.append(QString::fromUtf8(index.resolve(connectName(h).toUtf8(), hostBlocks.at(h)).value("port")));
    return ports;
}

int SshConfigDocument::sectionNaming(const QByteArray& pattern) const
{
    return SectionIndex(sections()).naming(pattern);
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

namespace {

// Every name a Host line names one by one, in the file or one it includes:
// the names ssh is asked for, whose meaning an edit must keep.
QList<QByteArray> namedHosts(const QList<SshConfigDocument::Section>& sections)
{
    QList<QByteArray> names;
    QSet<QByteArray> seen;
    for (const SshConfigDocument::Section& section : sections) {
        if (section.kind != SshConfigDocument::Section::Host)
            continue;
        for (const QByteArray& pattern : section.words) {
            if (!pattern.isEmpty() && isPlain({pattern}) && !seen.contains(pattern)) {
                seen.insert(pattern);
                names.append(pattern);
            }
        }
    }
    return names;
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

// The values of one keyword, as a user reads them.
QByteArray shownValues(const QList<SshConfigDocument::Value>& values)
{
    QList<QByteArray> texts;
    for (const SshConfigDocument::Value& value : values)
        texts.append(value.text);
    return texts.join(", ");
}

// What ssh takes otherwise for name, keyword by keyword; allowed says which
// changes are the edit's own.
QList<SshConfigDocument::Shift>
shiftsOf(const QByteArray& name, const SshConfigDocument::Resolved& was, const SshConfigDocument::Resolved& now,
         const std::function<bool(const QByteArray& keyword)>& allowed = {})
{
    QList<QByteArray> keywords;
    for (const SshConfigDocument::Resolved* resolved : {&was, &now}) {
        for (const SshConfigDocument::Value& value : resolved->values) {
            if (!keywords.contains(value.keyword))
                keywords.append(value.keyword);
        }
    }
    QList<SshConfigDocument::Shift> shifts;
    for (const QByteArray& keyword : std::as_const(keywords)) {
        const QList<SshConfigDocument::Value> before = was.all(keyword), after = now.all(keyword);
        const QByteArray beforeText = shownValues(before), afterText = shownValues(after);
        if (beforeText == afterText || (allowed && allowed(keyword)))
            continue;
        const QByteArray written = after.isEmpty() ? before.first().written : after.first().written;
        shifts.append({name, written, beforeText, afterText});
    }
    return shifts;
}

constexpr int nowhere = -2;

} // namespace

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
    const QList<Section> fresh = blockSections(texts);
    const QList<QByteArray> patterns = fresh.first().words;

    // Only a name the new block applies to can change; its own names are
    // new, or its own. Each is listed with the first section that names it.
    QSet<QByteArray> named;
    QList<QByteArray> affected;
    QList<int> namedAt;
    for (int s = 0; s < current.size(); ++s) {
        if (current.at(s).kind != Section::Host)
            continue;
        for (const QByteArray& name : current.at(s).words) {
            if (name.isEmpty() || !isPlain({name}) || named.contains(name))
                continue;
            named.insert(name);
            if (!patterns.contains(name) && matchesPatternList(name, patterns)) {
                affected.append(name);
                namedAt.append(s);
            }
        }
    }
    const QByteArray own = reachName(patterns, named);
    const SectionIndex index(current);
    QList<Resolved> was;
    for (const QByteArray& name : std::as_const(affected))
        was.append(index.resolve(name, -1));

    // Where each block's sections start; the end of the file last.
    QList<int> startOf(blocks.size() + 1, int(current.size()));
    for (int s = int(current.size()) - 1; s >= 0; --s) {
        if (current.at(s).block >= 0)
            startOf[current.at(s).block] = s;
    }
    // Before block p and before block p + 1 are the same place for these
    // names when block p applies to none of them: the later one stands for
    // both.
    QSet<QByteArray> relevant(affected.begin(), affected.end());
    if (!own.isEmpty())
        relevant.insert(own);
    const auto mayApply = [&relevant](const Section& section) {
        if (section.kind != Section::Host)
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

    int quiet = -1, effective = -1;
    QList<Shift> naturalShifts, effectiveShifts;
    for (int p : order) {
        const SectionIndex::Insertion insertion{startOf.at(p), &fresh, false};
        // Its own values take effect when ssh takes each from it.
        bool used = true;
        if (!own.isEmpty()) {
            const SectionIndex::Insertion reached{insertion.at, &fresh, true};
            const Resolved mine = index.resolve(own, -1, &reached);
            for (const Setting& setting : fresh.first().settings) {
                if (!gathered(setting.keyword) && (!needed || needed->contains(setting.keyword)))
                    used = used && mine.from(setting.keyword) == insertion.at;
            }
        }
        // What each name would take otherwise. Only the place that is told
        // needs them all; elsewhere the first settles it, and the names
        // whose own blocks come after the place are the likeliest.
        const bool told = p == natural || (used && effective < 0);
        const qsizetype first = std::lower_bound(namedAt.begin(), namedAt.end(), insertion.at) - namedAt.begin();
        QList<Shift> found;
        for (qsizetype k = 0; k < affected.size() && (told || found.isEmpty()); ++k) {
            const qsizetype i = (first + k) % affected.size();
            found += shiftsOf(affected.at(i), was.at(i), index.resolve(affected.at(i), -1, &insertion));
        }
        if (found.isEmpty() && used)
            return p == end ? -1 : p;
        if (found.isEmpty() && quiet < 0)
            quiet = p;
        if (used && effective < 0) {
            effective = p;
            effectiveShifts = found;
        }
        if (p == natural)
            naturalShifts = found;
    }
    // Where no place uses its own values, a place that changes nothing
    // still serves: the user is told afterwards which values ssh takes
    // from elsewhere.
    if (quiet >= 0 && effective < 0)
        return quiet == end ? -1 : quiet;
    if (shifts)
        *shifts = effective >= 0 ? effectiveShifts : naturalShifts;
    return nowhere;
}

bool SshConfigDocument::setValues(int host, const QList<std::pair<QByteArray, QByteArray>>& values,
                                  QList<Shift>* shifts)
{
    // Only a name the block applies to can change; its own names are its own.
    const QList<QByteArray> patterns = blockWords(hostBlock(host));
    const QList<Section> all = sections();
    QList<QByteArray> affected;
    for (const QByteArray& name : namedHosts(all)) {
        if (!patterns.contains(name) && matchesPatternList(name, patterns))
            affected.append(name);
    }
    SshConfigDocument edited = *this;
    for (const auto& [keyword, value] : values)
        edited.setValue(host, keyword, value);
    // Values change where no Host line stands: the sections stay the same,
    // at the same indexes.
    const SectionIndex before(all), after(affected.isEmpty() ? QList<Section>() : edited.sections());
    const int own = before.sectionOf(hostBlocks.at(host));
    QList<Shift> found;
    for (const QByteArray& name : std::as_const(affected)) {
        const Resolved was = before.resolve(name, -1), now = after.resolve(name, -1);
        // A value this block gave, or now gives where nothing did, is the
        // edit's own; taking over another block's value is not.
        found += shiftsOf(name, was, now, [&](const QByteArray& keyword) {
            return was.from(keyword) == own || (was.from(keyword) < 0 && now.from(keyword) == own);
        });
    }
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
    const QList<Section> all = sections();
    const SectionIndex index(all);
    const QList<QByteArray> names = namedHosts(all);
    const QSet<QByteArray> named(names.begin(), names.end());
    const auto reached = [&](int h) {
        return index.resolve(reachName(blockWords(hostBlock(h)), named), hostBlocks.at(h));
    };
    const Resolved mine = reached(host), theirs = reached(other);
    const int own = index.sectionOf(hostBlocks.at(host));
    QList<Inherited> missing;
    for (const QByteArray keyword : {"hostname", "user", "port", "proxyjump", "proxycommand", "identityfile"}) {
        const QList<Value> values = mine.all(keyword), others = theirs.all(keyword);
        const auto has = [](const QList<Value>& list, const QByteArray& text) {
            return std::any_of(list.begin(), list.end(), [&text](const Value& v) { return v.text == text; });
        };
        const Value instead = gathered(keyword) || others.isEmpty() ? Value() : others.first();
        // The host's own lines are the copy's too: what it takes from them
        // and the copy does not, another block decides for the copy.
        for (const Value& value : values) {
            if (value.from != own && !has(others, value.text))
                missing.append({value.written, value.text, value.from, instead.text, instead.from});
        }
        if (values.isEmpty() && !others.isEmpty())
            missing.append({others.first().written, QByteArray(), -1, shownValues(others), others.first().from});
    }
    return missing;
}

int SshConfigDocument::placementFor(const QList<QByteArray>& names, const QByteArray& hostName) const
{
    for (int b = 0; b < blocks.size(); ++b) {
        const Words head = split(lines.at(blocks.at(b).first).text);
        if (names.isEmpty()) {
            if (head.keyword == "host" ? catchesAll(head.arguments) : matchCatchesAll(head.arguments))
                return b;
            continue;
        }
        for (const QByteArray& name : names) {
            // A Match it cannot judge may apply: the new host goes first, so
            // its own values hold whatever the Match decides.
            const bool applies =
                head.keyword == "host"
                    ? matchesPatternList(name, head.arguments)
                    : matchVerdict(head.arguments, name,
                                   hostName.isEmpty() ? name : expandedHostName(hostName, name)) != Verdict::No;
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
    return QString::fromUtf8(expandedHostName(value.toUtf8(), name.toUtf8()));
}

QString SshConfigDocument::percentEscaped(const QString& text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('%'), QLatin1String("%%"));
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
    const QList<Section> all = sections();
    const SectionIndex index(all);
    const auto isNamed = [&index](const QByteArray& pattern) { return index.naming(pattern) >= 0; };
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
    const QList<QByteArray> inFile = namedHosts(all);
    const QSet<QByteArray> named(inFile.begin(), inFile.end());
    const int own = index.sectionOf(hostBlocks.at(host));
    QList<QByteArray> needed;
    for (const Value& value : index.resolve(reachName(head.arguments, named), hostBlocks.at(host)).values) {
        if (value.from == own)
            needed.append(value.keyword);
    }
    const int before = placementKeepingOthers(texts, placementFor(names, hostName), shifts, &needed);
    if (before == nowhere)
        return -1;
    insertBlock(before, texts);
    return int(hostBlocks.indexOf(before >= 0 ? before : int(blocks.size()) - 1));
}
