#pragma once

#include "ui/keys/SshConfigDocument.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <climits>
#include <functional>

// How ssh reads the sections of its configuration for a name it is given.
//
// ssh reads the files once with the name as the host. Where the first reading
// leaves CanonicalizeHostname other than "no", or any file holds a "Match
// final", it reads them all again with the host it resolved (the HostName,
// "%h" filled in, in lower case, perhaps made canonical by DNS) as the host,
// keeping every value it already has; "Match canonical" and "Match final"
// apply only then. A Match whose criteria depend on what cannot be known
// here (exec, user, localuser, ...) may apply or not: every way it may go is
// followed, and so is every name DNS may give the host.
//
// Sections of Host lines that name hosts one by one are found by name, so a
// large file is read once, not once per host.
class SshConfigReading
{
public:
    using Section = SshConfigDocument::Section;
    using Setting = SshConfigDocument::Setting;
    using Resolved = SshConfigDocument::Resolved;
    using Shift = SshConfigDocument::Shift;

    // fileEnd: where the edited file's own sections (its includes spliced
    // in) end; the system-wide file's follow.
    SshConfigReading(QList<Section> sections, int fileEnd);

    const QList<Section>& sections() const { return all; }
    int fileEnd() const { return ownEnd; }
    // The section of the file's block; -1 when none.
    int sectionOf(int block) const { return ofBlock.value(block, -1); }
    // The first Host section of the edited file (its includes among it)
    // that names pattern, as written, and may be read for that name; -1 when
    // none is. ssh reads that file before the system-wide one, so a block
    // the latter names a host in is read after any new block of the file's
    // own: it neither leaves that unused nor hides behind it.
    int naming(const QByteArray& pattern) const { return naming(all, pattern, ownEnd); }
    // The same among the sections before end.
    static int naming(const QList<Section>& sections, const QByteArray& pattern, int end);
    // Every name a Host line names one by one: the names ssh is asked for,
    // whose meaning an edit must keep.
    QList<QByteArray> namedHosts() const;
    // Some name may be read a second time.
    bool mayReadTwice() const { return secondReadingPossible; }

    // One reading of the many ssh may make: a Match it cannot judge taken
    // not to apply, no canonical name from DNS. name empty: a host of
    // wildcards alone, reached through no name, where ownSection (its own
    // Host section) applies and so does what applies to every host.
    Resolved resolve(const QByteArray& name, int ownSection = -1) const;

    // A second version of the sections: fresh sections read before section
    // at (a block added), or the same sections with the values of those
    // listed in changed replaced by after's (an edit).
    struct Patch
    {
        int at = -1;
        const QList<Section>* fresh = nullptr;   // their guards point among them
        const QList<Section>* after = nullptr;
        QList<int> changed;
    };
    // Whether the change of keyword between before and after is the edit's
    // own (and so not a shift).
    using Allowed = std::function<bool(const QByteArray& keyword, const Resolved& before, const Resolved& after)>;
    // Every value name takes otherwise in some reading of the patched
    // version than in the same reading of this one. A change too tangled to
    // follow is one shift without a keyword.
    QList<Shift> changes(const QByteArray& name, const Patch& patch, const Allowed& allowed = {}) const;

    // Where a new block may go for one name, read every way it may be read.
    struct Bound
    {
        static constexpr int never = INT_MAX;
        int after = -1;     // the block changes nothing for the name when read after this section
        bool exact = true;  // false: it may also change nothing earlier
    };
    // The block's Host patterns and every value it gives (its own and its
    // includes'), for a name of another host.
    Bound boundFor(const QByteArray& name, const QList<QByteArray>& patterns, const QList<Setting>& settings,
                   bool withIncludes) const;
    // The first section that may give name a value of any of keywords: a
    // new block read before it has its values used. INT_MAX: none.
    int firstGiving(const QByteArray& name, const QList<QByteArray>& keywords) const;
    // The names of other hosts the block of patterns may apply to in
    // either reading, names aside.
    QList<QByteArray> reachedBy(const QList<QByteArray>& patterns, const QList<QByteArray>& names) const;

    // ssh's pattern list: a name matches when a pattern takes it and no
    // negated pattern ("!name") does.
    static bool matchesPatterns(const QByteArray& name, const QList<QByteArray>& patterns);
    static bool hasWildcard(const QByteArray& pattern);
    // Patterns that name hosts one by one: no wildcard, no negation.
    static bool isPlain(const QList<QByteArray>& patterns);
    // Every host: a "*" that no negation spares a host from.
    static bool catchesAll(const QList<QByteArray>& patterns);
    // A Match line that applies to every host whatever its name.
    static bool matchCatchesAll(const QList<QByteArray>& criteria);
    // A Match line that may apply to the host reached by name whose HostName
    // so far is host, in either reading.
    static bool matchMayApply(const QList<QByteArray>& criteria, const QByteArray& name, const QByteArray& host);
    // A HostName as ssh expands it for the name it was given.
    static QByteArray expandedHostName(const QByteArray& value, const QByteArray& name);
    // Keywords whose every line counts, where ssh keeps the first value of
    // any other.
    static bool gathered(const QByteArray& keyword);
    // What one section keeps of a line, as ssh keeps it.
    static void take(Section& section, const SshConfigDocument::Words& words);
    // The values of one keyword, as a user reads them.
    static QByteArray shownValues(const QList<SshConfigDocument::Value>& values);

    // The first reading's values for a name, every way it may go: for each
    // keyword, the sections that may give it a value, up to the first that
    // surely does.
    struct Entry
    {
        int at = -1;
        bool sure = false;
        QByteArray value;
    };
    struct Possible
    {
        QHash<QByteArray, QList<Entry>> first;    // by keyword; ProxyJump and ProxyCommand as one
        QHash<QByteArray, QList<Entry>> second;   // the second reading's, for keywords the first may leave open
        // Match sections that read a value so far (HostName for "host",
        // User for "user", any for an exec command with "%" tokens), by
        // keyword; "*" for any.
        QHash<QByteArray, QList<int>> readers;
        bool secondReading = false;               // may be read a second time
        QList<QByteArray> hosts;                  // the hosts of that reading
        bool anyHost = false;                     // DNS may give any name
    };
    Possible possible(const QByteArray& name, bool withSecond) const;

private:
    QList<int> candidates(const QList<QByteArray>& keys, bool everything) const;
    void readSecond(const QByteArray& name, Possible& possible) const;

    QList<Section> all;
    int ownEnd = 0;
    QHash<QByteArray, QList<int>> plain;
    QList<int> others;
    QHash<int, int> ofBlock;
    bool wantsFinal = false;
    bool secondReadingPossible = false;
};
