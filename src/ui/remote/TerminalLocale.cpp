/*
 * Rewrites an environment's locale variables so a program started on the terminal gets a UTF-8
 * locale the system can load. exists and isUtf8 test a name by loading it with newlocale and
 * freeing it at once. forTerminal picks LANG with isUtf8, then walks the environment: it drops
 * every LANG entry and each locale variable whose value fails the test for its category, and
 * appends the chosen LANG last.
 */
#include "ui/remote/TerminalLocale.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

namespace TerminalLocale {

namespace {

// Pairs a variable's name with the newlocale category mask its value is tested against.
struct Category
{
    const char* variable;
    int mask;
};

// LC_ALL and LC_CTYPE decide the character set; the others only what they
// name, and a missing one of them makes the C library give up the whole
// setting in some programs (bash warns and stays in C for that category).
constexpr Category categories[] = {
    {"LC_ALL", LC_ALL_MASK},
    {"LC_CTYPE", LC_CTYPE_MASK},
    {"LC_NUMERIC", LC_NUMERIC_MASK},
    {"LC_TIME", LC_TIME_MASK},
    {"LC_COLLATE", LC_COLLATE_MASK},
    {"LC_MONETARY", LC_MONETARY_MASK},
    {"LC_MESSAGES", LC_MESSAGES_MASK},
    {"LC_PAPER", LC_PAPER_MASK},
    {"LC_NAME", LC_NAME_MASK},
    {"LC_ADDRESS", LC_ADDRESS_MASK},
    {"LC_TELEPHONE", LC_TELEPHONE_MASK},
    {"LC_MEASUREMENT", LC_MEASUREMENT_MASK},
    {"LC_IDENTIFICATION", LC_IDENTIFICATION_MASK},
};

QByteArray nameOf(const QByteArray& entry)
{
    const qsizetype equals = entry.indexOf('=');
    // An entry with no '=' counts whole as its name.
    return equals < 0 ? entry : entry.left(equals);
}

QByteArray valueOf(const QList<QByteArray>& environment, const char* variable)
{
    const QByteArray prefix = QByteArray(variable) + '=';
    for (const QByteArray& entry : environment) {
        // The '=' in the prefix keeps a longer name such as "LC_ALLX" from matching; the first
        // match wins, and an absent variable gives an empty value.
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size());
    }
    return {};
}

} // namespace

bool exists(const QByteArray& name, int mask)
{
    if (name.isEmpty())
        return false;
    // A null return means the name cannot be loaded for those categories.
    const locale_t loaded = ::newlocale(mask, name.constData(), locale_t(nullptr));
    if (!loaded)
        return false;
    ::freelocale(loaded);
    return true;
}

bool isUtf8(const QByteArray& name)
{
    if (name.isEmpty())
        return false;
    const locale_t loaded = ::newlocale(LC_ALL_MASK, name.constData(), locale_t(nullptr));
    if (!loaded)
        return false;
    const char* codeset = ::nl_langinfo_l(CODESET, loaded);
    // The comparison is exact: only the codeset name "UTF-8" passes.
    const bool utf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;
    ::freelocale(loaded);
    return utf8;
}

QList<QByteArray> forTerminal(const QList<QByteArray>& environment)
{
    // The locale this program itself was given for characters.
    QByteArray inherited = valueOf(environment, "LC_ALL");
    // LC_ALL outranks LC_CTYPE, which outranks LANG; an empty value falls through to the next.
    if (inherited.isEmpty())
        inherited = valueOf(environment, "LC_CTYPE");
    if (inherited.isEmpty())
        inherited = valueOf(environment, "LANG");
    QByteArray chosen;
    // The inherited name comes last; when it is empty isUtf8 rejects it, so chosen stays empty
    // when no candidate qualifies.
    for (const QByteArray& candidate : {QByteArray("en_US.UTF-8"), QByteArray("C.UTF-8"), inherited}) {
        if (isUtf8(candidate)) {
            chosen = candidate;
            break;
        }
    }

    QList<QByteArray> result;
    for (const QByteArray& entry : environment) {
        const QByteArray name = nameOf(entry);
        if (name == "LANG")
            continue;
        bool keep = true;
        for (const Category& category : categories) {
            if (name != category.variable)
                continue;
            // The +1 skips the '='; an entry with no '=' reads as empty here and is kept.
            const QByteArray value = entry.mid(name.size() + 1);
            // An empty value is as good as unset.
            if (value.isEmpty())
                break;
            // For example, LC_CTYPE=de_DE.ISO-8859-1 that loads but is not UTF-8 is dropped, since
            // it would override LANG.
            if (category.mask == LC_ALL_MASK || category.mask == LC_CTYPE_MASK)
                keep = isUtf8(value);
            else
                keep = exists(value, category.mask);
            break;
        }
        if (keep)
            result << entry;
    }
    if (!chosen.isEmpty())
        result << "LANG=" + chosen;
    return result;
}

} // namespace TerminalLocale
