/*
 * Models how ssh reads its configuration for one name, so that an edit can be judged before it is
 * written. The constructor indexes the sections: each unguarded Host block of plain patterns under
 * every pattern it lists, and every other section with settings in one list; candidates() merges
 * these into the sections worth reading for a set of names. Walker reads one version of the
 * sections, or the version before an edit and the patched one side by side. It goes through a
 * first reading and, where Final or canonicalization may apply, a second one, and it splits at
 * every Match or DNS answer it cannot judge. resolve() takes its single unbranched path, and
 * changes() compares the two sides at each end to list Shifts. possible() and readSecond() give a
 * quicker picture that does not split: for each keyword, the sections that may set it, each marked
 * sure or not, which boundFor(), firstGiving() and reachedBy() build on.
 */
#include "ui/keys/SshConfigReading.h"

#include <QSet>

#include <algorithm>

#include <arpa/inet.h>

namespace {

using Section = SshConfigDocument::Section;
using Setting = SshConfigDocument::Setting;
using Resolved = SshConfigDocument::Resolved;
using Value = SshConfigDocument::Value;
using Shift = SshConfigDocument::Shift;

// Readings of one name followed before its judgement is given up: each
// Match ssh may or may not read doubles them.
constexpr int maxReadings = 4096;

// ssh's pattern match: "*" any run of characters, "?" any one.
bool matchesPattern(const char* text, const char* pattern)
{
    // Walks the text and the pattern in step. A run of stars is collapsed, then every suffix of
    // the remaining text is tried against the rest of the pattern. Example: pattern "w*b" against
    // "wxb": "w" matches, then "xb" fails and "b" matches, so the result is true. An empty pattern
    // matches only empty text.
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
        // A "?" takes any one character but never the end of the text, so "a?" does not match "a".
        if (*text == '\0' || (*pattern != '?' && *pattern != *text))
            return false;
        ++text;
        ++pattern;
    }
}

bool onlyStars(const QByteArray& pattern)
{
    // An empty pattern is excluded, so a blank word never counts as catching every name.
    return !pattern.isEmpty() && std::all_of(pattern.begin(), pattern.end(), [](char c) { return c == '*'; });
}

// ssh's match_hostname, which "Match host" uses: the name and the
// comma-separated patterns compared in lower case.
bool matchesHostList(const QByteArray& host, const QByteArray& list)
{
    // Both sides are lower-cased because matchesPatterns compares bytes exactly; "WEB" then
    // matches the list "web,db".
    return SshConfigReading::matchesPatterns(host.toLower(), list.toLower().split(','));
}

// Unknown means the answer depends on something this code cannot see; combined() and across() keep
// it from turning into Yes.
enum class Verdict { No, Yes, Unknown };

// Which reading ssh is in: its first, its second, or either of them.
enum Pass { Either = 0, First = 1, Second = 2 };

// Match attributes that take no argument.
bool standsAlone(const QByteArray& attribute)
{
    // Every other attribute takes the following word as its argument. matchVerdict,
    // matchWantsFinal and matchReads all rely on this to stay in step over the criteria.
    return attribute == "all" || attribute == "canonical" || attribute == "final";
}

// A Match line's criteria for the host reached by name, whose HostName so far
// is *host (null: a name DNS gave, which cannot be known here). "host" is
// judged against that HostName, "originalhost" against the name, "canonical"
// and "final" by the reading. What depends on more than the names (exec,
// user, localuser, localnetwork, ...) cannot be judged here.
Verdict matchVerdict(const QList<QByteArray>& criteria, const QByteArray& name, const QByteArray* host, Pass pass)
{
    // All criteria must hold. A failing criterion gives No at once, while one that cannot be
    // judged only marks the result Unknown, so a later No still wins.
    bool unknown = false;
    for (qsizetype i = 0; i < criteria.size(); ++i) {
        QByteArray attribute = criteria.at(i).toLower();
        const bool negated = attribute.startsWith('!');
        if (negated)
            attribute.remove(0, 1);
        // A plain "all" adds nothing to the conjunction, and "!all" can never hold.
        if (attribute == "all") {
            if (negated)
                return Verdict::No;
            continue;
        }
        // In the first reading "canonical" and "final" fail and their negations pass; in the
        // second reading it is the reverse. Example: "final" with pass First compares false with
        // false, so the result is No. With Either, where the reading is not fixed, the criterion
        // cannot be judged.
        if (attribute == "canonical" || attribute == "final") {
            if (pass == Either)
                unknown = true;
            else if ((pass == Second) == negated)
                return Verdict::No;
            continue;
        }
        // An attribute without its argument cannot be judged, whatever else the line says.
        if (i + 1 >= criteria.size())
            return Verdict::Unknown;
        const QByteArray& argument = criteria.at(++i);
        // With host null (a name DNS gave), "host" falls through to the last branch and marks the
        // verdict Unknown.
        if (attribute == "host" && host) {
            if (matchesHostList(*host, argument) == negated)
                return Verdict::No;
        } else if (attribute == "originalhost") {
            if (matchesHostList(name, argument) == negated)
                return Verdict::No;
        } else {
            unknown = true;
        }
    }
    return unknown ? Verdict::Unknown : Verdict::Yes;
}

// A "Match final" anywhere, read or not, negated or not, makes ssh read
// every file again.
bool matchWantsFinal(const QList<QByteArray>& criteria)
{
    // Steps over each argument the same way matchVerdict does, so an argument that happens to read
    // "final" is not taken for the attribute.
    for (qsizetype i = 0; i < criteria.size(); ++i) {
        QByteArray attribute = criteria.at(i).toLower();
        if (attribute.startsWith('!'))
            attribute.remove(0, 1);
        if (attribute == "final")
            return true;
        if (!standsAlone(attribute))
            ++i;
    }
    return false;
}

// The values a Match line's criteria read from what ssh has so far: the
// HostName for "host", the User for "user", and for an exec command with
// "%" tokens any of them ("*").
QList<QByteArray> matchReads(const QList<QByteArray>& criteria)
{
    QList<QByteArray> reads;
    for (qsizetype i = 0; i < criteria.size(); ++i) {
        QByteArray attribute = criteria.at(i).toLower();
        if (attribute.startsWith('!'))
            attribute.remove(0, 1);
        if (standsAlone(attribute))
            continue;
        // value() gives an empty argument where the line ends early, so a bare "exec" adds
        // nothing.
        const QByteArray argument = criteria.value(++i);
        // These names are the lower-case keywords of Resolved values, which sameInBoth() and
        // possible()'s readers look up.
        if (attribute == "host")
            reads << "hostname";
        else if (attribute == "user")
            reads << "user";
        else if (attribute == "exec" && argument.contains('%'))
            reads << "*";
    }
    return reads;
}

// No from either side decides, and Yes needs both; anything else is Unknown. It joins a guard's
// verdict with the section's own.
Verdict combined(Verdict a, Verdict b)
{
    if (a == Verdict::No || b == Verdict::No)
        return Verdict::No;
    return a == Verdict::Yes && b == Verdict::Yes ? Verdict::Yes : Verdict::Unknown;
}

// The verdicts for several hosts one name may have: the same for all, or
// not known.
Verdict across(const QList<Verdict>& verdicts)
{
    // With no hosts to judge against, nothing applies.
    if (verdicts.isEmpty())
        return Verdict::No;
    // Example: {Yes, No} gives Unknown, since which host is used is not known; {No, No} gives No.
    const Verdict first = verdicts.first();
    for (Verdict v : verdicts) {
        if (v != first)
            return Verdict::Unknown;
    }
    return first;
}

enum class Canon { No, Yes, Always };

// Any other text, "no" and empty included, counts as no canonicalization.
Canon canonOf(const QByteArray& value)
{
    const QByteArray lower = value.toLower();
    if (lower == "yes" || lower == "true")
        return Canon::Yes;
    if (lower == "always")
        return Canon::Always;
    return Canon::No;
}

bool isAddress(const QByteArray& host)
{
    // Sixteen bytes hold either an IPv4 or an IPv6 address. The buffer's contents are never used;
    // only whether either parse succeeds matters.
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, host.constData(), buffer) == 1 || ::inet_pton(AF_INET6, host.constData(), buffer) == 1;
}

// ssh reads the files again with the host in lower case, an address as it is.
QByteArray secondHost(const QByteArray& host)
{
    // Example: "Web.LAN" becomes "web.lan", while "fe80::1" stays as written.
    return isAddress(host) ? host : host.toLower();
}

bool proxied(const Resolved& values)
{
    // A value of "none" in either keyword counts as no proxy; any other non-empty value counts as
    // one.
    for (const char* keyword : {"proxyjump", "proxycommand"}) {
        const QByteArray value = values.value(keyword);
        if (!value.isEmpty() && value.toLower() != "none")
            return true;
    }
    return false;
}

// The hosts ssh may read the files again for, given the first reading's
// values: the host itself where no DNS answer comes (first), else each name
// it may make canonical by appending a CanonicalDomains entry. *anyName: a
// CNAME DNS gives may be followed, and that name is anything.
QList<QByteArray> canonicalNames(const QByteArray& host, const Resolved& values, bool* anyName)
{
    *anyName = false;
    // The host itself is always the first name; canonical names follow in CanonicalDomains order.
    const Canon canon = canonOf(values.value("canonicalizehostname"));
    QList<QByteArray> names{host};
    // There is no canonicalization for a literal address, nor for "yes" when a proxy is set;
    // "always" goes on even with a proxy.
    if (canon == Canon::No || isAddress(host) || (canon == Canon::Yes && proxied(values)))
        return names;
    // A trailing dot names the host fully: only the name without the dot is added, and the dot
    // count and domain checks are skipped.
    if (host.endsWith('.')) {
        names.append(host.chopped(1));
    } else {
        bool number = false;
        // Without a number, CanonicalizeMaxDots is taken as 1. Example: host "db" (0 dots) with
        // domains "a.lan b.lan" gives {db, db.a.lan, db.b.lan}; "db.x.y" (2 dots) gives only
        // {db.x.y}.
        int maxDots = values.value("canonicalizemaxdots").toInt(&number, 10);
        if (!number)
            maxDots = 1;
        // The list is split on single spaces; empty pieces from repeated spaces are skipped below.
        const QList<QByteArray> domains = values.value("canonicaldomains").split(' ');
        if (host.count('.') > maxDots || values.value("canonicaldomains").isEmpty())
            return names;
        for (const QByteArray& domain : domains) {
            if (!domain.isEmpty())
                names.append(host + '.' + domain);
        }
    }
    // Only "no" or "false" count here; an unset fallback keeps the host itself among the names,
    // and the size check keeps it when no domain was appended.
    const QByteArray fallback = values.value("canonicalizefallbacklocal").toLower();
    // Without the fallback ssh refuses a name DNS does not know.
    if ((fallback == "no" || fallback == "false") && names.size() > 1)
        names.removeFirst();
    *anyName = !values.value("canonicalizepermittedcnames").isEmpty();
    // anyName is set only once some canonical name was possible; the early returns leave it false.
    return names;
}

// ssh takes whichever of ProxyJump and ProxyCommand it meets first: they are
// one value.
QByteArray groupOf(const QByteArray& keyword)
{
    // Both proxy keywords map to one shared key, so a value set by either one stops the other.
    return keyword == "proxyjump" || keyword == "proxycommand" ? QByteArrayLiteral("\x01proxy") : keyword;
}

QByteArray groupValue(const Setting& setting)
{
    // For the shared proxy key the keyword is kept in front of the value, so "proxyjump a" and
    // "proxycommand a" stay different; readSecond() strips that prefix again.
    return groupOf(setting.keyword) == setting.keyword ? setting.value : setting.keyword + ' ' + setting.value;
}

bool dropsRepeats(const QByteArray& keyword)
{
    // SendEnv is gathered, but its repeats are kept, since each repeated line counts (see
    // boundFor).
    return SshConfigReading::gathered(keyword) && keyword != "sendenv";
}

bool isProxy(const QByteArray& keyword)
{
    return keyword == "proxyjump" || keyword == "proxycommand";
}

// Whether ssh keeps a value it meets: a keyword it has no value for yet, or
// a new one of those it gathers.
bool keeps(const Resolved& resolved, const Setting& setting)
{
    // Example: with "user" already held, a later User is refused. With IdentityFile "a" held, a
    // second "a" is refused but "b" is kept. A SendEnv is always kept.
    for (const Value& held : resolved.values) {
        if (SshConfigReading::gathered(setting.keyword)) {
            if (dropsRepeats(setting.keyword) && held.keyword == setting.keyword && held.text == setting.value)
                return false;
        } else if (held.keyword == setting.keyword || (isProxy(held.keyword) && isProxy(setting.keyword))) {
            return false;
        }
    }
    return true;
}

// What ssh takes otherwise for name, keyword by keyword; allowed says which
// changes are the edit's own.
QList<Shift> shiftsOf(const QByteArray& name, const Resolved& was, const Resolved& now,
                      const SshConfigReading::Allowed& allowed)
{
    // Keywords are collected in the order first met, the old version's first, so Shifts come out
    // in a fixed order.
    QList<QByteArray> keywords;
    for (const Resolved* resolved : {&was, &now}) {
        for (const Value& value : resolved->values) {
            if (!keywords.contains(value.keyword))
                keywords.append(value.keyword);
        }
    }
    QList<Shift> shifts;
    for (const QByteArray& keyword : std::as_const(keywords)) {
        const QList<Value> before = was.all(keyword), after = now.all(keyword);
        const QByteArray beforeText = SshConfigReading::shownValues(before);
        const QByteArray afterText = SshConfigReading::shownValues(after);
        // Values compare as their joined text, so a gathered keyword with the same values in the
        // same order counts as unchanged. allowed drops the changes the edit itself makes.
        if (beforeText == afterText || (allowed && allowed(keyword, was, now)))
            continue;
        Shift shift;
        shift.name = name;
        // One of the lists is non-empty because the keyword was collected from one of the two
        // readings; the keyword is given in the spelling the user wrote.
        shift.keyword = after.isEmpty() ? before.first().written : after.first().written;
        shift.before = beforeText;
        shift.after = afterText;
        shifts.append(shift);
    }
    return shifts;
}

// One place in the sections of either version: a section both share, or
// one of the fresh sections only the patched version has.
struct Ref
{
    // index points into the shared sections, or into patch->fresh when fresh is set.
    int index = -1;
    bool fresh = false;
};

// One version's reading so far.
struct Side
{
    // values grows as sections are met, in the order keeps() lets values in.
    Resolved values;
    bool reads = true;      // read in the current reading; the second may not be
    QByteArray host;        // the second reading's host
    bool anyHost = false;   // a name DNS gave: anything
};

// One way the readings may go: the Match blocks decided so far, and where
// the readings stand.
struct Branch
{
    // side[0] is the version before the edit and side[1] the patched one; with one version, only
    // side[0] is used.
    Side side[2];
    Pass pass = First;
    // pos indexes steps, the sections of the current reading in file order.
    qsizetype pos = 0;
    QList<Ref> steps;
    // Holds the answer taken for each branching question, keyed by variable().
    QHash<qint64, bool> decided;
    // The sections decided so far: [0] alike in both versions, [1] in the
    // version before the edit alone, [2] in the one after it alone.
    QList<int> read[3], skipped[3];
    // Describes the first host chosen that differs from its base, for the Shift's explanation.
    QByteArray canonical;
};

// Reads one version of the sections for a name, or two side by side (the
// patched version second), following every way the reading may go where a
// Match cannot be judged; or only one way (those taken not to apply, no
// name from DNS), when asked for one reading.
class Walker
{
public:
    Walker(const SshConfigReading& reading, const QList<int>& candidatesOfName,
           std::function<QList<int>(const QList<QByteArray>&, bool)> candidates, const QByteArray& name,
           const SshConfigReading::Patch* patch, int ownSection, bool branching, bool wantsFinal)
        : reading(reading)
        , candidates(std::move(candidates))
        , name(name)
        , patch(patch)
        , ownSection(ownSection)
        , branching(branching)
    {
        // finalWanted is kept per version: a fresh Match final sets it for the patched side alone.
        sides = patch ? 2 : 1;
        finalWanted[0] = finalWanted[1] = wantsFinal;
        if (patch && patch->fresh) {
            for (const Section& section : *patch->fresh) {
                if (section.kind == Section::Match && matchWantsFinal(section.words))
                    finalWanted[1] = true;
            }
        }
        // The first reading's sections are fixed up front; the second reading's depend on the host
        // and are worked out in toSecond().
        firstSteps = stepsOf(candidatesOfName);
    }

    // Calls leaf with each way the readings end; false when they branch too
    // often to follow.
    bool run(const std::function<void(const Branch&)>& leaf)
    {
        // A depth-first walk: each Branch on the stack is a way the readings may go, and readings
        // counts the ways opened so far.
        QList<Branch> stack;
        Branch start;
        start.steps = firstSteps;
        stack.append(start);
        int readings = 1;
        while (!stack.isEmpty()) {
            Branch b = stack.takeLast();
            for (;;) {
                if (b.pos == b.steps.size()) {
                    // At the end of the first reading, toSecond() may turn b into the first way of
                    // the second reading and push the others; the loop then goes on with b. An
                    // empty name has no second reading.
                    if (b.pass == First && !name.isEmpty() && toSecond(b, stack, readings)) {
                        if (readings > maxReadings)
                            return false;
                        continue;
                    }
                    leaf(b);
                    break;
                }
                const Ref ref = b.steps.at(b.pos);
                qint64 need = -1;
                bool applies[2] = {false, false};
                // need stops the side loop at the first open question, so only one question is
                // split at a time.
                for (int s = 0; s < sides && need < 0; ++s) {
                    // A side that does not read again in the second reading is skipped, and so is
                    // the before version for a fresh section it does not have.
                    if (!b.side[s].reads || (ref.fresh && s == 0))
                        continue;
                    const Section& section = sectionOf(s, ref);
                    // A section that would add nothing on this side is not evaluated, so it never
                    // makes the walk split.
                    if (!hasEffect(b, s, section))
                        continue;
                    qint64 var = -1;
                    const Verdict verdict = evaluate(b, s, ref, &var);
                    if (verdict == Verdict::Unknown)
                        need = var;
                    applies[s] = verdict == Verdict::Yes;
                }
                // The question is split: a copy takes the answer yes and waits on the stack, while
                // b goes on with no. The same step is then judged again, now that its answer is
                // recorded.
                if (need >= 0) {
                    if (++readings > maxReadings)
                        return false;
                    Branch other = b;
                    decide(other, need, true);
                    stack.append(other);
                    decide(b, need, false);
                    continue;
                }
                // Settings are met only after both sides' verdicts are known, so side 0's new
                // values cannot change what side 1's verdict compared in sameInBoth().
                for (int s = 0; s < sides; ++s) {
                    if (applies[s])
                        meetAll(b, s, sectionOf(s, ref), numberOf(s, ref));
                }
                ++b.pos;
            }
        }
        return true;
    }

private:
    const Section& sectionOf(int side, Ref ref) const
    {
        // patch->after holds the patched form of each shared section, index for index; the before
        // version and a single reading use the sections as read.
        if (ref.fresh)
            return patch->fresh->at(ref.index);
        if (side == 1 && patch->after)
            return patch->after->at(ref.index);
        return reading.sections().at(ref.index);
    }

    // The section's number in its version's sections.
    int numberOf(int side, Ref ref) const
    {
        // Example: with patch->at 3 and two fresh sections, fresh section 1 is number 4, and
        // shared section 5 becomes 7 in the patched file.
        if (side == 0 || !patch || patch->at < 0)
            return ref.index;
        if (ref.fresh)
            return patch->at + ref.index;
        return ref.index < patch->at ? ref.index : ref.index + int(patch->fresh->size());
    }

    QList<Ref> stepsOf(QList<int> shared) const
    {
        // A section that gave nothing before an edit is read all the same.
        if (patch) {
            // Candidate lists leave out sections with no settings, so each section the patch
            // changed is merged in, keeping the list sorted.
            for (int changed : patch->changed) {
                const auto at = std::lower_bound(shared.begin(), shared.end(), changed);
                if (at == shared.end() || *at != changed)
                    shared.insert(at - shared.begin(), changed);
            }
        }
        QList<Ref> steps;
        steps.reserve(shared.size() + (patch && patch->fresh ? patch->fresh->size() : 0));
        // With no patch, or a patch whose at is negative, nothing fresh is placed.
        bool inserted = !patch || patch->at < 0;
        const auto insert = [&] {
            for (int j = 0; j < patch->fresh->size(); ++j)
                steps.append(Ref{j, true});
            inserted = true;
        };
        // Fresh sections go just before the first shared section at or after patch->at, or at the
        // end when there is none.
        for (int s : shared) {
            if (!inserted && s >= patch->at)
                insert();
            steps.append(Ref{s, false});
        }
        if (!inserted)
            insert();
        return steps;
    }

    static qint64 variable(Pass pass, int tag, Ref ref)
    {
        // Fresh sections are offset by 2^30 so their ids never meet a shared index, and the pass
        // and the tag take the upper bits. Tag 0 means one answer for both versions, 1 the version
        // before alone, 2 the one after alone. Example: pass Second, tag 1, shared section 5 packs
        // to (2 << 48) | (1 << 40) | 5.
        const qint64 id = ref.fresh ? (qint64(1) << 30) + ref.index : ref.index;
        return (qint64(pass) << 48) | (qint64(tag) << 40) | id;
    }

    void decide(Branch& b, qint64 var, bool applies) const
    {
        b.decided.insert(var, applies);
        // Only shared sections go into the read and skipped lists; the tag picks the list for both
        // versions, the version before, or the one after.
        const bool fresh = (var & ((qint64(1) << 40) - 1)) >= (qint64(1) << 30);
        const int index = int(var & ((qint64(1) << 30) - 1));
        if (fresh)
            return;
        const int tag = int((var >> 40) & 0xff);
        QList<int>& list = applies ? b.read[tag] : b.skipped[tag];
        if (!list.contains(index))
            list.append(index);
    }

    Verdict decided(const Branch& b, qint64 var, qint64* need) const
    {
        const auto it = b.decided.constFind(var);
        if (it != b.decided.constEnd())
            return *it ? Verdict::Yes : Verdict::No;
        // Without branching, an open question is answered no: the section is taken not to apply.
        if (!branching)
            return Verdict::No;
        *need = var;
        return Verdict::Unknown;
    }

    // Whether the section applies on this side; Unknown (with *need the
    // question) where the reading must branch first.
    Verdict evaluate(const Branch& b, int side, Ref ref, qint64* need) const
    {
        const Section& section = sectionOf(side, ref);
        // The guard is judged first, with the same freshness as the section; anything but Yes is
        // passed on unchanged, Unknown with its question.
        if (section.guard >= 0) {
            const Verdict guard = evaluate(b, side, Ref{section.guard, ref.fresh}, need);
            if (guard != Verdict::Yes)
                return guard;
        }
        const Side& state = b.side[side];
        switch (section.kind) {
        case Section::Global:
            return Verdict::Yes;
        case Section::Host:
            if (b.pass == First) {
                // The section being edited is read for the name whatever its patterns say.
                if (!ref.fresh && ref.index == ownSection)
                    return Verdict::Yes;
                // With no name, only a Host that catches every name applies.
                const bool matched = name.isEmpty() ? SshConfigReading::catchesAll(section.words)
                                                    : SshConfigReading::matchesPatterns(name, section.words);
                return matched ? Verdict::Yes : Verdict::No;
            }
            // When DNS may give any name, the Host becomes a question; both versions share the
            // question only when both ask DNS about the same host.
            if (state.anyHost) {
                const bool shared = sides == 2 && b.side[0].anyHost && b.side[1].anyHost
                                    && b.side[0].host == b.side[1].host;
                return decided(b, variable(Second, shared ? 0 : side + 1, ref), need);
            }
            return SshConfigReading::matchesPatterns(state.host, section.words) ? Verdict::Yes : Verdict::No;
        case Section::Match: {
            if (name.isEmpty())
                return SshConfigReading::matchCatchesAll(section.words) ? Verdict::Yes : Verdict::No;
            // known points at host unless the host came from DNS, in which case matchVerdict gets
            // null.
            QByteArray host;
            const QByteArray* known = &host;
            if (b.pass == First) {
                const QByteArray hostName = state.values.value("hostname");
                // In the first reading, "host" is judged on the HostName so far with %h expanded,
                // or on the name itself when none is set.
                host = hostName.isEmpty() ? name : SshConfigReading::expandedHostName(hostName, name);
            } else if (state.anyHost) {
                known = nullptr;
            } else {
                host = state.host;
            }
            const Verdict verdict = matchVerdict(section.words, name, known, b.pass);
            if (verdict != Verdict::Unknown)
                return verdict;
            // One answer for both versions only where what the criteria read
            // is the same in both: "Match user" after an edit of the User
            // may go otherwise.
            return decided(b, variable(b.pass, sameInBoth(b, section) ? 0 : side + 1, ref), need);
        }
        }
        return Verdict::No;
    }

    bool sameInBoth(const Branch& b, const Section& section) const
    {
        if (sides == 1)
            return true;
        const Resolved& one = b.side[0].values;
        const Resolved& two = b.side[1].values;
        // For a criterion that reads "*" (an exec with tokens), the host and every value so far
        // must be the same, in the same order, in both versions.
        for (const QByteArray& read : matchReads(section.words)) {
            if (read != "*") {
                if (one.value(read) != two.value(read))
                    return false;
                continue;
            }
            if (b.side[0].host != b.side[1].host || one.values.size() != two.values.size())
                return false;
            for (qsizetype i = 0; i < one.values.size(); ++i) {
                if (one.values.at(i).keyword != two.values.at(i).keyword || one.values.at(i).text != two.values.at(i).text)
                    return false;
            }
        }
        return true;
    }

    bool blocked(const Branch& b, const Setting& setting) const
    {
        // ssh has the host of its second reading before it starts it.
        return b.pass == Second && setting.keyword == "hostname";
    }

    bool hasEffect(const Branch& b, int side, const Section& section) const
    {
        for (const Setting& setting : section.settings) {
            if (!blocked(b, setting) && keeps(b.side[side].values, setting))
                return true;
        }
        return false;
    }

    void meetAll(Branch& b, int side, const Section& section, int number) const
    {
        // Each kept setting is recorded with number, its section's number in its own version, so a
        // Shift points at the right section of each file.
        for (const Setting& setting : section.settings) {
            if (!blocked(b, setting) && keeps(b.side[side].values, setting))
                b.side[side].values.values.append({setting.keyword, setting.written, setting.value, number});
        }
    }

    // At the end of the first reading: where either version reads the files
    // again, the host it reads them for, every name DNS may give it.
    bool toSecond(Branch& b, QList<Branch>& stack, int& readings) const
    {
        QList<QByteArray> names[2];
        bool anyName[2] = {false, false};
        QByteArray base[2];
        bool again = false;
        for (int s = 0; s < sides; ++s) {
            Side& side = b.side[s];
            // A version reads the files again when it wants Final or when its CanonicalizeHostname
            // is on.
            side.reads = finalWanted[s] || canonOf(side.values.value("canonicalizehostname")) != Canon::No;
            if (!side.reads)
                continue;
            again = true;
            const QByteArray hostName = side.values.value("hostname");
            // The second reading's host is the first reading's HostName with %h expanded, or the
            // name, lower-cased unless it is an address.
            base[s] = secondHost(hostName.isEmpty() ? name : SshConfigReading::expandedHostName(hostName, name));
            // Without branching, only that host is followed, and no name from DNS.
            names[s] = branching ? canonicalNames(base[s], side.values, &anyName[s]) : QList<QByteArray>{base[s]};
            if (!branching)
                anyName[s] = false;
        }
        if (!again)
            return false;
        // The choices: one name for each version that reads again; the same
        // DNS answer for both where both ask it the same.
        struct Choice
        {
            int pick[2] = {-1, -1};   // index into names; names.size(): any name
        };
        QList<Choice> choices;
        // A side that does not read again counts as one choice, so the product below still works;
        // for a side that does, one extra choice stands for any name DNS may give.
        const auto count = [&](int s) { return b.side[s].reads ? int(names[s].size()) + (anyName[s] ? 1 : 0) : 1; };
        // When joint, both versions ask the same question and take the same answer; otherwise
        // every pairing is followed. Example: two names on each side, not joint, give four
        // choices.
        const bool joint = sides == 2 && b.side[0].reads && b.side[1].reads && names[0] == names[1]
                           && anyName[0] == anyName[1];
        if (joint) {
            for (int i = 0; i < count(0); ++i)
                choices.append(Choice{{i, i}});
        } else {
            for (int i = 0; i < count(0); ++i) {
                for (int j = 0; j < (sides == 2 ? count(1) : 1); ++j)
                    choices.append(Choice{{i, j}});
            }
        }
        // The current branch is reused for one choice, so only the others add readings.
        readings += int(choices.size()) - 1;
        // Going backwards lets choice 0 take b by move last, after the others have copied it.
        for (qsizetype c = choices.size() - 1; c >= 0; --c) {
            Branch next = c == 0 ? std::move(b) : b;
            QList<QByteArray> keys;
            bool everything = false;
            for (int s = 0; s < sides; ++s) {
                Side& side = next.side[s];
                if (!side.reads)
                    continue;
                const int pick = choices.at(c).pick[s];
                side.anyHost = pick == names[s].size();
                // The DNS host's text serves only in messages, keys and comparisons; Host and
                // Match judge such a host as a question.
                side.host = side.anyHost ? QByteArray("the name DNS gives " + base[s]) : names[s].at(pick);
                // Only the first such choice is recorded; pick 0 is the host itself and changes
                // nothing.
                if (pick > 0 && next.canonical.isEmpty())
                    next.canonical = base[s] + " as " + side.host;
                // From here on the HostName is the host, as ssh uses it.
                bool held = false;
                for (Value& value : side.values.values) {
                    if (value.keyword == "hostname") {
                        value.text = side.host;
                        held = true;
                    }
                }
                // With no HostName yet, one is added with section number -1, meaning no section
                // set it.
                if (!held)
                    side.values.values.append({"hostname", "HostName", side.host, -1});
                keys.append(side.host);
                everything = everything || side.anyHost;
            }
            next.pass = Second;
            next.pos = 0;
            // The second reading starts over from the first section, with the sections that the
            // new host or hosts may select.
            next.steps = stepsOf(candidates(keys, everything));
            if (c == 0)
                b = std::move(next);
            else
                stack.append(std::move(next));
        }
        return true;
    }

    const SshConfigReading& reading;
    std::function<QList<int>(const QList<QByteArray>&, bool)> candidates;
    QByteArray name;
    const SshConfigReading::Patch* patch;
    int ownSection;
    bool branching;
    int sides = 1;
    bool finalWanted[2];
    QList<Ref> firstSteps;
};

} // namespace

SshConfigReading::SshConfigReading(QList<Section> sections, int fileEnd)
    : all(std::move(sections))
    , ownEnd(fileEnd)
{
    // A single pass builds ofBlock, notes any Match final and any CanonicalizeHostname that is not
    // off, and files each section with settings under plain or others.
    bool canonicalizes = false;
    for (int s = 0; s < all.size(); ++s) {
        const Section& section = all.at(s);
        if (section.block >= 0)
            ofBlock.insert(section.block, s);
        if (section.kind == Section::Match && matchWantsFinal(section.words))
            wantsFinal = true;
        for (const Setting& setting : section.settings) {
            if (setting.keyword == "canonicalizehostname" && canonOf(setting.value) != Canon::No)
                canonicalizes = true;
        }
        // A section without settings cannot change any value, so it is left out of both indexes; a
        // guard still finds it by its index in all.
        if (section.settings.isEmpty())
            continue;
        // Only an unguarded Host of plain patterns can be looked up by name. A wildcard, a
        // negation, a guard or a Match puts the section in others, which every candidate list
        // includes.
        if (section.kind == Section::Host && section.guard < 0 && isPlain(section.words)) {
            for (const QByteArray& pattern : section.words) {
                QList<int>& list = plain[pattern];
                // A pattern listed twice in one Host is filed only once.
                if (list.isEmpty() || list.last() != s)
                    list.append(s);
            }
        } else {
            others.append(s);
        }
    }
    secondReadingPossible = wantsFinal || canonicalizes;
}

QList<int> SshConfigReading::candidates(const QList<QByteArray>& keys, bool everything) const
{
    QList<int> order;
    // When any name is possible, every section with settings is a candidate.
    if (everything) {
        for (int s = 0; s < all.size(); ++s) {
            if (!all.at(s).settings.isEmpty())
                order.append(s);
        }
        return order;
    }
    // others is already ascending, so sorting is needed only when plain entries were added.
    // Example: others {0, 4} and key "web" filed under {2} give {0, 2, 4}.
    order = others;
    for (const QByteArray& key : keys)
        order += plain.value(key);
    if (order.size() != others.size()) {
        std::sort(order.begin(), order.end());
        order.erase(std::unique(order.begin(), order.end()), order.end());
    }
    return order;
}

SshConfigReading::Resolved SshConfigReading::resolve(const QByteArray& name, int ownSection) const
{
    // The section named by ownSection is read even when candidates would not list it, and the list
    // is sorted again to keep file order.
    QList<int> first = candidates({name}, false);
    if (ownSection >= 0 && !first.contains(ownSection)) {
        first.append(ownSection);
        std::sort(first.begin(), first.end());
    }
    // One version, no branching: open questions count as not applying and no DNS name is followed,
    // so the walk ends in exactly one way.
    Walker walker(*this, first, [this](const QList<QByteArray>& keys, bool everything) {
        return candidates(keys, everything);
    }, name, nullptr, ownSection, false, wantsFinal);
    Resolved resolved;
    walker.run([&resolved](const Branch& b) { resolved = b.side[0].values; });
    return resolved;
}

QList<SshConfigReading::Shift> SshConfigReading::changes(const QByteArray& name, const Patch& patch,
                                                       const Allowed& allowed) const
{
    // Both versions are read side by side with branching on, so every way the readings may go is
    // compared.
    Walker walker(*this, candidates({name}, false), [this](const QList<QByteArray>& keys, bool everything) {
        return candidates(keys, everything);
    }, name, &patch, -1, true, wantsFinal);
    QList<Shift> found;
    QSet<QByteArray> seen;
    const bool followed = walker.run([&](const Branch& b) {
        // A change seen on several ways is listed once, with the sections read and skipped on the
        // first way that showed it.
        for (Shift shift : shiftsOf(name, b.side[0].values, b.side[1].values, allowed)) {
            const QByteArray key = shift.keyword + '\0' + shift.before + '\0' + shift.after;
            if (seen.contains(key))
                continue;
            seen.insert(key);
            shift.read = b.read[0];
            shift.skipped = b.skipped[0];
            shift.readBefore = b.read[1];
            shift.skippedBefore = b.skipped[1];
            shift.readAfter = b.read[2];
            shift.skippedAfter = b.skipped[2];
            shift.canonical = b.canonical;
            found.append(shift);
        }
    });
    // When the ways grew past maxReadings, a Shift with only the name set is added; the shifts
    // found before giving up stay in the list.
    if (!followed) {
        Shift shift;
        shift.name = name;
        found.append(shift);
    }
    return found;
}

int SshConfigReading::naming(const QList<Section>& all, const QByteArray& pattern, int end)
{
    // Whether a section may be read for name, in either reading.
    const std::function<bool(int)> mayApply = [&](int s) {
        const Section& section = all.at(s);
        if (section.guard >= 0 && !mayApply(section.guard))
            return false;
        switch (section.kind) {
        case Section::Global:
            return true;
        case Section::Host:
            return matchesPatterns(pattern, section.words);
        case Section::Match:
            return matchMayApply(section.words, pattern, pattern);
        }
        return false;
    };
    // The first Host before end that lists pattern verbatim and whose guard may apply is returned,
    // or -1 when none does; a Host "web*" does not name "web".
    for (int s = 0; s < end && s < all.size(); ++s) {
        const Section& section = all.at(s);
        if (section.kind == Section::Host && section.words.contains(pattern)
            && (section.guard < 0 || mayApply(section.guard)))
            return s;
    }
    return -1;
}

QList<QByteArray> SshConfigReading::namedHosts() const
{
    // Plain patterns of every Host, each once, in the order first listed; wildcard and negated
    // patterns are left out.
    QList<QByteArray> names;
    QSet<QByteArray> seen;
    for (const Section& section : all) {
        if (section.kind != Section::Host)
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

SshConfigReading::Possible SshConfigReading::possible(const QByteArray& name, bool withSecond) const
{
    Possible p;
    QSet<QByteArray> settled;
    // The HostNames the name may have before section at: each that may be
    // set, and the name itself while none surely is.
    const auto hostsBefore = [&](int at) {
        QList<QByteArray> hosts;
        bool sure = false;
        // Entries are in section order, so the loop stops at the first one at or after at.
        for (const Entry& entry : p.first.value("hostname")) {
            if (entry.at >= at)
                break;
            hosts.append(expandedHostName(entry.value, name));
            sure = sure || entry.sure;
        }
        if (!sure)
            hosts.append(name);
        return hosts;
    };
    // A section's verdict in the first reading: a Host is judged on the name, a Match against
    // every HostName possible before at (Unknown where they disagree), and a guard is joined in by
    // combined().
    const std::function<Verdict(int, int)> verdictOf = [&](int s, int at) {
        const Section& section = all.at(s);
        Verdict guard = Verdict::Yes;
        if (section.guard >= 0) {
            guard = verdictOf(section.guard, at);
            if (guard == Verdict::No)
                return Verdict::No;
        }
        switch (section.kind) {
        case Section::Global:
            return guard;
        case Section::Host:
            return combined(guard, matchesPatterns(name, section.words) ? Verdict::Yes : Verdict::No);
        case Section::Match: {
            QList<Verdict> verdicts;
            for (const QByteArray& host : hostsBefore(at))
                verdicts.append(matchVerdict(section.words, name, &host, First));
            return combined(guard, across(verdicts));
        }
        }
        return Verdict::No;
    };
    // Candidates are visited in file order, and each keyword collects entries until one is sure;
    // after that, a keyword that is not gathered takes no more. Example: an Unknown Match with
    // User a, then Host web with User b, give the user entries {a not sure, b sure}.
    for (int s : candidates({name}, false)) {
        const Verdict verdict = verdictOf(s, s);
        if (verdict == Verdict::No)
            continue;
        const Section& section = all.at(s);
        // A Match that may apply notes which values it reads, for boundFor().
        if (section.kind == Section::Match) {
            for (const QByteArray& read : matchReads(section.words))
                p.readers[read].append(s);
        }
        for (const Setting& setting : section.settings) {
            const QByteArray key = groupOf(setting.keyword);
            const bool gathers = gathered(setting.keyword);
            if (!gathers && settled.contains(key))
                continue;
            p.first[key].append(Entry{s, verdict == Verdict::Yes, groupValue(setting)});
            if (!gathers && verdict == Verdict::Yes)
                settled.insert(key);
        }
    }
    if (withSecond)
        readSecond(name, p);
    return p;
}

void SshConfigReading::readSecond(const QByteArray& name, Possible& p) const
{
    // Every value a keyword may have at the end of the first reading; an
    // empty one where it may be left unset.
    const auto valuesOf = [&p](const QByteArray& keyword) {
        QList<QByteArray> values;
        bool sure = false;
        for (const Entry& entry : p.first.value(groupOf(keyword))) {
            // For a keyword that is not gathered, values after the first sure one cannot be in
            // effect and are left out; a gathered keyword lists every value.
            if (gathered(keyword) || !sure) {
                if (!values.contains(entry.value))
                    values.append(entry.value);
            }
            sure = sure || entry.sure;
        }
        if (!sure && !gathered(keyword))
            values.append(QByteArray());
        return values;
    };
    // A second reading may happen when any Match wants Final or when any possible
    // CanonicalizeHostname is on.
    bool again = wantsFinal;
    const QList<QByteArray> canons = valuesOf("canonicalizehostname");
    for (const QByteArray& canon : canons)
        again = again || canonOf(canon) != Canon::No;
    if (!again)
        return;
    p.secondReading = true;
    // Where the settings DNS is asked with are known, the names it may
    // give; where they may differ by reading, any name.
    bool known = true;
    Resolved settings;
    for (const char* keyword : {"canonicaldomains", "canonicalizemaxdots", "canonicalizefallbacklocal",
                                "canonicalizepermittedcnames", "proxyjump", "proxycommand"}) {
        const QList<QByteArray> values = valuesOf(keyword);
        // Two or more possible values, an empty one included, make DNS's question unknown. A
        // single value goes into settings, with the proxy keyword prefix from groupValue()
        // removed.
        if (values.size() > 1)
            known = false;
        else if (!values.isEmpty() && !values.first().isEmpty())
            settings.values.append(Value{keyword, keyword, isProxy(keyword) ? values.first().mid(values.first().indexOf(' ') + 1)
                                                                           : values.first(), -1});
    }
    QList<QByteArray> bases;
    // Each possible HostName, or the name where it may be unset, gives a base host, as toSecond()
    // would.
    for (const QByteArray& hostName : valuesOf("hostname"))
        bases.append(secondHost(hostName.isEmpty() ? name : expandedHostName(hostName, name)));
    for (const QByteArray& base : std::as_const(bases)) {
        if (!p.hosts.contains(base))
            p.hosts.append(base);
        // Each possible CanonicalizeHostname that is on is tried with the known settings, and
        // every name it may give joins p.hosts.
        for (const QByteArray& canon : canons) {
            if (canonOf(canon) == Canon::No)
                continue;
            Resolved asked = settings;
            asked.values.append(Value{"canonicalizehostname", "CanonicalizeHostname", canon, -1});
            bool anyName = false;
            const QList<QByteArray> names = canonicalNames(base, asked, &anyName);
            // An unknown setting makes any name possible, except for an address, which is never
            // canonicalized.
            p.anyHost = p.anyHost || anyName || (!known && !isAddress(base));
            for (const QByteArray& found : names) {
                if (!p.hosts.contains(found))
                    p.hosts.append(found);
            }
        }
    }
    QSet<QByteArray> settled;
    // A keyword surely set in the first reading keeps that value; the second reading adds only to
    // the rest.
    for (auto it = p.first.constBegin(); it != p.first.constEnd(); ++it) {
        if (std::any_of(it->begin(), it->end(), [](const Entry& e) { return e.sure; }))
            settled.insert(it.key());
    }
    const std::function<Verdict(int)> verdictOf = [&](int s) {
        const Section& section = all.at(s);
        Verdict guard = Verdict::Yes;
        if (section.guard >= 0) {
            guard = verdictOf(section.guard);
            if (guard == Verdict::No)
                return Verdict::No;
        }
        QList<Verdict> verdicts;
        // Every possible host is judged: hosts that disagree make the section Unknown, and a
        // possible DNS name makes every section but Global Unknown.
        for (const QByteArray& host : std::as_const(p.hosts)) {
            switch (section.kind) {
            case Section::Global:
                verdicts.append(Verdict::Yes);
                break;
            case Section::Host:
                verdicts.append(matchesPatterns(host, section.words) ? Verdict::Yes : Verdict::No);
                break;
            case Section::Match:
                verdicts.append(matchVerdict(section.words, name, &host, Second));
                break;
            }
        }
        if (p.anyHost)
            verdicts.append(section.kind == Section::Global ? Verdict::Yes : Verdict::Unknown);
        return combined(guard, across(verdicts));
    };
    for (int s : candidates(p.hosts, p.anyHost)) {
        const Verdict verdict = verdictOf(s);
        if (verdict == Verdict::No)
            continue;
        for (const Setting& setting : all.at(s).settings) {
            const QByteArray key = groupOf(setting.keyword);
            const bool gathers = gathered(setting.keyword);
            // HostName is not taken in the second reading, the same rule as blocked() in Walker.
            if (key == "hostname" || (!gathers && settled.contains(key)))
                continue;
            p.second[key].append(Entry{s, verdict == Verdict::Yes, groupValue(setting)});
            if (!gathers && verdict == Verdict::Yes)
                settled.insert(key);
        }
    }
}

SshConfigReading::Bound SshConfigReading::boundFor(const QByteArray& name, const QList<QByteArray>& patterns,
                                                   const QList<Setting>& settings, bool withIncludes) const
{
    Bound bound;
    // The block is read for the name in the first reading when its patterns match the name;
    // otherwise perhaps in the second, for any possible host or DNS name.
    const bool inFirst = matchesPatterns(name, patterns);
    const Possible p = possible(name, secondReadingPossible);
    bool inSecond = false;
    if (!inFirst && p.secondReading) {
        inSecond = p.anyHost;
        for (const QByteArray& host : p.hosts)
            inSecond = inSecond || matchesPatterns(host, patterns);
    }
    // When the block is not read for the name at all, the default Bound is returned.
    if (!inFirst && !inSecond)
        return bound;
    // raise keeps the largest section number met, and exact stays true only while every step is
    // exact.
    const auto raise = [&bound](int after, bool exact) {
        bound.after = std::max(bound.after, after);
        bound.exact = bound.exact && exact;
    };
    for (const Setting& setting : settings) {
        const QByteArray key = groupOf(setting.keyword);
        const QByteArray value = groupValue(setting);
        const bool gathers = gathered(setting.keyword);
        if (setting.keyword == "sendenv") {
            // ssh sends a variable once more for each line that names it.
            raise(Bound::never, true);
            continue;
        }
        // The first entry that surely gives the name this value (of a
        // gathered keyword), or any value (of another).
        const auto firstSure = [&](const QList<Entry>& entries) {
            for (qsizetype i = 0; i < entries.size(); ++i) {
                if (entries.at(i).sure && (!gathers || entries.at(i).value == value))
                    return i;
            }
            return qsizetype(-1);
        };
        if (inFirst) {
            const QList<Entry> entries = p.first.value(key);
            const qsizetype sure = firstSure(entries);
            if (sure < 0) {
                // Read where nothing gives it, the block gives it; only the
                // second reading might give the same.
                raise(Bound::never, !p.secondReading);
                continue;
            }
            // Another value is surely taken first, so the bound is the section that sets it.
            if (!gathers && entries.at(sure).value != value) {
                raise(entries.at(sure).at, true);
                continue;
            }
            // The same value, taken earlier: nothing another section may
            // give in between may differ, nor may a Match read it there.
            int after = -1;
            // Earlier entries with another value may apply, and a Match reading this keyword (or
            // everything) before the sure entry may judge otherwise; the bound is the last of
            // these, or -1 when there is none.
            for (qsizetype i = 0; i < sure; ++i) {
                if (entries.at(i).value != value)
                    after = std::max(after, entries.at(i).at);
            }
            for (const QByteArray& read : {key, QByteArray("*")}) {
                for (int reader : p.readers.value(read)) {
                    if (reader < entries.at(sure).at)
                        after = std::max(after, reader);
                }
            }
            raise(after, true);
            continue;
        }
        // Read in the second reading only: what the first surely gave stays.
        if (key == "hostname" || firstSure(p.first.value(key)) >= 0)
            continue;
        const QList<Entry> entries = p.second.value(key);
        const qsizetype sure = firstSure(entries);
        // Not exact, since the second reading may or may not happen.
        raise(sure < 0 ? Bound::never : entries.at(sure).at, false);
    }
    // With includes, exact is never claimed.
    if (withIncludes)
        bound.exact = false;
    return bound;
}

int SshConfigReading::firstGiving(const QByteArray& name, const QList<QByteArray>& keywords) const
{
    const Possible p = possible(name, false);
    // INT_MAX when no candidate sets any of the keywords; sure and unsure entries count alike.
    int first = INT_MAX;
    for (const QByteArray& keyword : keywords) {
        const QList<Entry> entries = p.first.value(groupOf(keyword));
        if (!entries.isEmpty())
            first = std::min(first, entries.first().at);
    }
    return first;
}

QList<QByteArray> SshConfigReading::reachedBy(const QList<QByteArray>& patterns, const QList<QByteArray>& names) const
{
    QList<QByteArray> reached;
    for (const QByteArray& name : names) {
        // A name the patterns list verbatim is skipped, so only names caught by a pattern are
        // reported. Example: patterns {"web", "w*"} with names {"web", "wiki"} give {"wiki"}.
        if (patterns.contains(name))
            continue;
        bool reaches = matchesPatterns(name, patterns);
        // Otherwise a possible second reading is worked out, and the name counts as reached when
        // any host it may be read for matches, or when DNS may give any name.
        if (!reaches && secondReadingPossible) {
            Possible p = possible(name, false);
            readSecond(name, p);
            reaches = p.anyHost && p.secondReading;
            for (const QByteArray& host : std::as_const(p.hosts))
                reaches = reaches || matchesPatterns(host, patterns);
        }
        if (reaches)
            reached.append(name);
    }
    return reached;
}

bool SshConfigReading::matchesPatterns(const QByteArray& name, const QList<QByteArray>& patterns)
{
    // A matching negated pattern rejects the name outright, wherever it stands in the list, and a
    // negated pattern alone never matches. Example: {"*", "!db"} rejects "db" and takes "web". The
    // comparison is case-sensitive.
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

bool SshConfigReading::hasWildcard(const QByteArray& pattern)
{
    return pattern.contains('*') || pattern.contains('?');
}

bool SshConfigReading::isPlain(const QList<QByteArray>& patterns)
{
    // An empty list counts as plain.
    return std::none_of(patterns.begin(), patterns.end(),
                        [](const QByteArray& p) { return p.startsWith('!') || hasWildcard(p); });
}

bool SshConfigReading::catchesAll(const QList<QByteArray>& patterns)
{
    // Example: {"*"} catches all, while {"*", "!db"} does not.
    return std::any_of(patterns.begin(), patterns.end(), onlyStars)
           && std::none_of(patterns.begin(), patterns.end(), [](const QByteArray& p) { return p.startsWith('!'); });
}

bool SshConfigReading::matchCatchesAll(const QList<QByteArray>& criteria)
{
    // "host" and "originalhost" lists of "*" that spare none; the canonical
    // and final readings still read every block, so they do not narrow it.
    for (qsizetype i = 0; i < criteria.size(); ++i) {
        const QByteArray attribute = criteria.at(i).toLower();
        if (standsAlone(attribute))
            continue;
        if ((attribute != "host" && attribute != "originalhost") || i + 1 >= criteria.size())
            return false;
        if (!catchesAll(criteria.at(++i).split(',')))
            return false;
    }
    // Empty criteria return false.
    return !criteria.isEmpty();
}

bool SshConfigReading::matchMayApply(const QList<QByteArray>& criteria, const QByteArray& name, const QByteArray& host)
{
    // Judged with the reading not fixed, so canonical and final stay open; only a sure No rules
    // the Match out.
    return matchVerdict(criteria, name, &host, Either) != Verdict::No;
}

QByteArray SshConfigReading::expandedHostName(const QByteArray& value, const QByteArray& name)
{
    QByteArray result;
    // Only %h and %% are expanded; any other % sequence is copied as written. Example: "%h.lan"
    // with name "web" gives "web.lan", and "%%h" gives "%h".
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

bool SshConfigReading::gathered(const QByteArray& keyword)
{
    // For these keywords, each value adds to the ones before, where for other keywords the first
    // value met wins.
    return keyword == "identityfile" || keyword == "certificatefile" || keyword == "localforward"
           || keyword == "remoteforward" || keyword == "dynamicforward" || keyword == "sendenv";
}

void SshConfigReading::take(Section& section, const SshConfigDocument::Words& words)
{
    // A line without a keyword or arguments adds nothing.
    if (words.keyword.isEmpty() || words.arguments.isEmpty())
        return;
    // Arguments are joined with single spaces, so extra spacing in the file does not make values
    // differ.
    const Setting setting{words.keyword, words.written, words.arguments.join(' ')};
    const bool gather = gathered(words.keyword);
    // Within one section, the first value of a single-valued keyword stays, and a gathered keyword
    // keeps each distinct value once.
    for (const Setting& held : std::as_const(section.settings)) {
        if (held.keyword == setting.keyword && (!gather || held.value == setting.value))
            return;
    }
    section.settings.append(setting);
}

QByteArray SshConfigReading::shownValues(const QList<SshConfigDocument::Value>& values)
{
    QList<QByteArray> texts;
    for (const SshConfigDocument::Value& value : values)
        texts.append(value.text);
    // Example: values "a" and "b" show as "a, b"; no values show as empty.
    return texts.join(", ");
}
