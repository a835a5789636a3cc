#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

// One Host block of the SSH client configuration file, as ssh reads it: each
// field is the block's first value for its keyword (ssh keeps the first value
// it meets), empty or false when the block gives none. A value is shown as
// read; a Port may be a service name ("https"), so it stays text.
struct SshHostConfig
{
    QString alias;              // the Host line's patterns, joined by single blanks
    QString hostName;
    QString user;
    QString port;
    QString identityFile;
    bool identitiesOnly = false;
    QString proxyJump;
    QString localForward;
    QString remoteForward;
    bool forwardAgent = false;
    bool compression = false;
    QString logLevel;
    QString serverAliveInterval;
    QString serverAliveCountMax;
    bool strictHostKeyChecking = true;

    bool operator==(const SshHostConfig&) const = default;
};

// The SSH client configuration file as the lines it was read from: bytes and
// line ends exactly as on disk, so whatever an edit does not touch (comments,
// indentation, CRLF, Match blocks, explicit defaults, bytes that are not
// UTF-8) is written back as it stood. The Host and Match lines are found with
// ssh's own grammar, in every form ssh accepts.
class SshConfigDocument
{
public:
    SshConfigDocument() = default;
    explicit SshConfigDocument(const QByteArray& bytes);

    QByteArray toBytes() const;

    // One line split the way ssh splits it: the keyword ends at a blank, a
    // quote or "=", then blanks, one "=" and blanks separate it from the
    // arguments; quotes group an argument; a word that starts with "#" ends
    // the line.
    struct Words
    {
        QByteArray keyword;        // lower case; empty for a blank or comment line
        QByteArray written;        // the keyword as the line writes it
        QList<QByteArray> arguments;
        qsizetype valueStart = -1; // byte span of the arguments in the line
        qsizetype valueEnd = -1;
    };
    static Words split(const QByteArray& line);

    int hostCount() const { return int(hostBlocks.size()); }
    QList<SshHostConfig> hosts() const;

    // The host's own lines as they stand, to find the host again in a newer
    // version of the file.
    QByteArray hostText(int host) const;
    // The host whose own lines are text: preferred when it is one, else the
    // first; -1 when none is.
    int findHost(const QByteArray& text, int preferred) const;

    // One value a line gives: its keyword and its arguments.
    struct Setting
    {
        QByteArray keyword;        // lower case
        QByteArray written;        // as the line writes it ("HostName")
        QByteArray value;          // the arguments, joined by single blanks
    };
    // A Host or Match block, or lines outside any block, in the order ssh
    // reads them, with the values it gives in its own order: the first of
    // each keyword, and every one of a keyword ssh gathers (IdentityFile,
    // LocalForward, SendEnv, ...).
    struct Section
    {
        enum Kind { Global, Host, Match };
        Kind kind = Global;
        QList<QByteArray> words;   // the Host line's patterns, or the Match line's criteria
        QList<Setting> settings;
        int block = -1;            // this file's block; -1 for lines outside one, or of an included file
        QString file;              // the included file it comes from; empty: this file
        int line = 0;              // its first line, counted from 1
        // The section whose block holds the Include line that brought this
        // one in (or whose block continues here, after such a line): this
        // one applies only where that one does. -1: none.
        int guard = -1;
    };
    // A file an Include line brings in, in the order ssh reads them.
    struct IncludedFile
    {
        QString path;
        QByteArray bytes;
    };
    using IncludeReader = std::function<QList<IncludedFile>(const QList<QByteArray>& arguments)>;

    // Reads the files that the Include lines name, and those that theirs
    // name in turn: ssh reads them where the line stands. One outside any
    // block is read before every host of this file; one inside a block only
    // for the hosts that block applies to.
    void readIncludes(const IncludeReader& reader);
    // The system-wide file, which ssh reads after this one when it reads
    // this one by itself, with the files its Include lines name (reader).
    // Nothing is ever written there, but what it sets counts: a value this
    // file leaves open, "CanonicalizeHostname", a "Match final".
    void readSystemWide(const IncludedFile& file, const IncludeReader& reader);
    // Every section in ssh's reading order, included files spliced in, the
    // system-wide file's last.
    QList<Section> sections() const;

    // What ssh makes of a name: every value the file gives it, in the order
    // ssh meets them, each with the section it comes from (an index into
    // sections()). ssh keeps the first value of a keyword, gathers those of
    // IdentityFile and the like, and takes the first of ProxyJump and
    // ProxyCommand only.
    struct Value
    {
        QByteArray keyword;        // lower case
        QByteArray written;        // as the line writes it
        QByteArray text;
        int from = -1;             // -1: ssh's own (the HostName it reads the file again for)
    };
    struct Resolved
    {
        QList<Value> values;
        // The first value of keyword (lower case); empty when none.
        QByteArray value(const QByteArray& keyword) const;
        // The section it comes from; -1 when none.
        int from(const QByteArray& keyword) const;
        // Every value of keyword, in ssh's order.
        QList<Value> all(const QByteArray& keyword) const;
    };
    // The host reached by its connectName(); a host of wildcards alone is
    // reached by no name: only its own block and the sections that apply to
    // every host count. One reading of the many ssh may make: a Match it
    // cannot judge here (exec, user, ...) taken not to apply, and a name
    // not canonicalized by DNS. The second reading that CanonicalizeHostname
    // and "Match final" make is followed.
    Resolved resolve(int host) const;
    // The host ssh connects to for the host reached by its connectName():
    // its HostName with "%h" filled in, or the name, in lower case as ssh
    // uses it; read as resolve() reads.
    QByteArray connectsTo(int host) const;

    // A value ssh would take otherwise for a name the file names, were an
    // edit written: the edit would change another host. Where that depends
    // on what cannot be judged here, the conditions are given: the Match
    // blocks (indexes into sections()) ssh reads, or skips, for the name,
    // and the name DNS gives it where ssh canonicalizes it.
    struct Shift
    {
        QByteArray name;
        QByteArray keyword;        // as the file writes it; empty: not judged
        QByteArray before;         // empty: not set
        QByteArray after;
        QList<int> read;           // Match blocks ssh reads for the name
        QList<int> skipped;        // and those it skips
        // A Match whose criteria read what the edit changes (a "Match user"
        // where it changes the User) may go one way before the edit and
        // another after it: those it reads or skips only before, and only
        // after.
        QList<int> readBefore, skippedBefore, readAfter, skippedAfter;
        QByteArray canonical;      // the name DNS gives the host; empty: none
    };
    // A value a connection uses (HostName, User, Port, ProxyJump,
    // ProxyCommand, IdentityFile) that host gets from another block and
    // other does not get the same.
    struct Inherited
    {
        QByteArray keyword;        // as the file writes it
        QByteArray value;          // what host gets
        int from = -1;             // the section it comes from
        QByteArray otherValue;     // what other gets instead; empty: nothing
        int otherFrom = -1;
    };
    QList<Inherited> notInherited(int host, int other) const;

    // For each host, the port ssh would use; empty when nothing in the file
    // (or a file it includes outside any block) sets one. A host is reached
    // by its connectName(); a host of wildcards alone is reached by no name:
    // only its own block and the sections that apply to every host count.
    QStringList effectivePorts() const;

    // The name ssh is given to reach the host: the first pattern of its Host
    // line without a wildcard or "!"; empty when it has none.
    QString connectName(int host) const;
    // The same for patterns typed as a Host line's value.
    static QString connectName(const QString& patterns);

    // The Host section of this file, or of a file it includes, that already
    // names pattern, exactly as written (ssh compares Host patterns
    // case-sensitively); -1 when none does. A new block for that name would
    // be either never used or hiding it. The system-wide file's blocks are
    // read after every block of this one, so they do not count here: what a
    // new block changes for the names they reach is judged as any edit is.
    int sectionNaming(const QByteArray& pattern) const;

    // A value as ssh reads it back: in double quotes when it holds a blank.
    // The value must hold no quote, "#", backslash or control character.
    static QByteArray quoted(const QByteArray& value);
    // An Include line's argument that names exactly the file at path: ssh
    // reads it as a glob, so its wildcards and backslashes are escaped, in
    // quotes. Empty where a line cannot name it (a line break in the path).
    static QByteArray includeArgument(const QString& path);
    // A literal text for a keyword whose value ssh expands "%" tokens in
    // (IdentityFile and the like): each "%" doubled.
    static QString percentEscaped(const QString& text);
    // A HostName value as ssh expands it for the name it was given ("%h" the
    // name, "%%" a percent sign).
    static QString hostNameFor(const QString& value, const QString& name);

    // Every decision to write below is made as ssh reads the file: a Match
    // whose criteria cannot be judged here (exec, user, localuser, ...) may
    // apply or not, and where CanonicalizeHostname or a "Match final" makes
    // ssh read the file again with the HostName as the host, that second
    // reading counts too, with every name DNS may give the host. An edit is
    // made only where no name another Host line names takes another value
    // in any of these readings.

    // The host's first line of keyword gets value in place of its own; a
    // host without one gets a new line at the end of its block. An empty
    // value removes the block's lines of keyword. A value with a blank is
    // written quoted.
    void setValue(int host, const QByteArray& keyword, const QByteArray& value);
    // setValue for each pair, unless that would change a value ssh takes for
    // a name of another host from elsewhere than this host's block: a value
    // this block gives (or now gives where nothing did) may reach the names
    // it applies to, but may not override another block's. Refused (false,
    // nothing changed, *shifts told) when it would.
    bool setValues(int host, const QList<std::pair<QByteArray, QByteArray>>& values, QList<Shift>* shifts = nullptr);
    // A new Host block with only the fields that differ from ssh's defaults,
    // values with blanks quoted. ssh keeps the first value it meets, so the
    // block goes before the first block that applies to the new names
    // ("Host *", "Host *.example.com", "Match all", "Match host *", a Match
    // it cannot judge); with none, at the end of the file. Where that would
    // change what ssh takes for a name another Host line names (a pattern
    // above a host of its own), it goes to the first place where it changes
    // none and its own values are used. Refused (false, nothing changed)
    // when a Host line of this file already names one of its patterns (see
    // sectionNaming), or, with *shifts told, when no place keeps every other
    // name as it was.
    bool addHost(const SshHostConfig& host, QList<Shift>* shifts = nullptr);
    // Removes the host's own lines; a Match block after it, or the comment
    // that introduces the next block, stays.
    void removeHost(int host);
    // The host's own lines again, placed as addHost places a new host, each
    // of its patterns but the negated ones followed by "-copy" (or
    // "-copy-2" and on, where a Host line of this file names such a pattern
    // already), so that ssh reaches the copy by its own names. Returns the
    // copy's host index; -1, nothing changed and *shifts told, where no place
    // keeps every other name as it was.
    int duplicateHost(int host, QList<Shift>* shifts = nullptr);

private:
    struct Line
    {
        QByteArray text;   // without its line end
        QByteArray end;    // "\n", "\r\n", or empty for a last line without one
    };
    struct Block
    {
        int first = 0;     // the Host or Match line
        int end = 0;       // one past the block's last line
    };

    void index();
    // What an Include line at depth brings in, read by reader; the files
    // that include one another stop at filesLeft.
    static QList<Section> includedSections(const IncludeReader& reader, const QList<QByteArray>& arguments,
                                           int depth, int& filesLeft);
    // filesLeft: how many more files may be read; files that include one
    // another could otherwise be read again and again up to ssh's depth.
    void readIncludes(const IncludeReader& reader, int depth, int& filesLeft);
    Block hostBlock(int host) const { return blocks.at(hostBlocks.at(host)); }
    // The Host line's patterns, or the Match line's criteria.
    QList<QByteArray> blockWords(const Block& block) const;
    // Lines directly above the block's first line that are comments, with no
    // blank line between: they belong to it.
    int leadIn(const Block& block) const;
    // One past the block's last line that is neither blank nor a comment.
    int contentEnd(const Block& block) const;
    // One past the host's own lines: its content and the blank lines after it.
    int ownEnd(const Block& block) const;
    QByteArray lineEnd() const;
    // Inserts lines before position at, giving the line before them a line
    // end if it had none.
    void insertLines(int at, const QList<QByteArray>& texts);
    // Lines to append at the end of the file, after a blank line that parts
    // them from what stands before.
    void appendBlock(const QList<QByteArray>& texts);

    // The sections of this file's lines, included files spliced in; block
    // numbers only for this file's own (the top file's) blocks. A guard of
    // -1 in an included file's list means the Include line's own context.
    QList<Section> sectionsOf(const QString& file, bool own) const;
    // The block before which a new Host block of these names (and this
    // HostName) gets its own values first; -1: none, it goes at the end.
    int placementFor(const QList<QByteArray>& names, const QByteArray& hostName) const;
    // The block before which the new block of texts goes (-1: the end):
    // the first place, natural first, where it changes what ssh takes for
    // no name another Host line names and ssh uses its own values (those
    // of the keywords needed; all where needed is null). Where no place
    // lets ssh use them, the first that changes no other name. -2 where
    // neither is found: *shifts then tells what the first place that uses
    // its values (else natural) would change.
    int placementKeepingOthers(const QList<QByteArray>& texts, int natural, QList<Shift>* shifts,
                               const QList<QByteArray>* needed = nullptr) const;
    // The sections of a new block of texts, as sections() would list them
    // in this file.
    QList<Section> blockSections(const QList<QByteArray>& texts) const;
    // Inserts a new block's lines before the block (its lead-in comments
    // included), or at the end of the file for -1.
    void insertBlock(int before, QList<QByteArray> texts);

    QList<Line> lines;
    QList<Block> blocks;       // Host and Match blocks in file order
    QList<int> hostBlocks;     // indexes into blocks of the Host blocks
    // What each Include line brings in, by its arguments.
    QHash<QByteArray, QList<Section>> included;
    // The system-wide file's sections, read after this file's.
    QList<Section> systemWide;
    // sections(), kept until the lines or what they include change: a
    // large file is read into sections once per edit, not once per question.
    mutable QList<Section> sectionCache;
    mutable bool sectionsCached = false;
};
