#include "ui/remote/TerminalCharWidth.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <iterator>

namespace {

struct CodePointRange
{
    char32_t first;
    char32_t last;
};

#include "ui/remote/TerminalCharWidthTable.inc"

template<size_t N>
bool contains(const CodePointRange (&table)[N], char32_t codePoint)
{
    if (codePoint < table[0].first || codePoint > table[N - 1].last)
        return false;
    const auto after = std::upper_bound(std::begin(table), std::end(table), codePoint,
                                        [](char32_t value, const CodePointRange& range) { return value < range.first; });
    return after != std::begin(table) && codePoint <= std::prev(after)->last;
}

int searchedWidth(char32_t codePoint)
{
    if (contains(zeroWidth, codePoint))
        return 0;
    return contains(doubleWidth, codePoint) ? 2 : 1;
}

// The width of every character of the first two planes (all scripts in
// use, symbols and emoji), two bits each, laid out from the ranges when the
// program is built: text beyond ASCII is looked up at the cost of one load,
// not two searches.
constexpr char32_t tabled = 0x20000;
using WidthTable = std::array<quint8, tabled / 4>;

constexpr void setWidth(WidthTable& table, char32_t codePoint, int width)
{
    const int shift = int(codePoint % 4 * 2);
    table[codePoint / 4] = quint8((table[codePoint / 4] & ~(3 << shift)) | (width << shift));
}

template<size_t N>
constexpr void setRanges(WidthTable& table, const CodePointRange (&ranges)[N], int width)
{
    for (const CodePointRange& range : ranges) {
        for (char32_t codePoint = range.first; codePoint <= range.last && codePoint < tabled; ++codePoint)
            setWidth(table, codePoint, width);
    }
}

constexpr WidthTable buildWidthTable()
{
    WidthTable table{};
    for (quint8& four : table)
        four = 0x55;   // 1 in each of its four
    // A character in both lists has no width, as the searches find.
    setRanges(table, doubleWidth, 2);
    setRanges(table, zeroWidth, 0);
    // Below the combining diacritics every character takes one column.
    for (char32_t codePoint = 0; codePoint < 0x300; ++codePoint)
        setWidth(table, codePoint, 1);
    return table;
}

constexpr WidthTable widthTable = buildWidthTable();

} // namespace

int terminalCharWidth(char32_t codePoint)
{
    if (codePoint < tabled)
        return (widthTable[codePoint / 4] >> (codePoint % 4 * 2)) & 3;
    return searchedWidth(codePoint);
}
