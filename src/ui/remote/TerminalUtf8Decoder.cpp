#include "ui/remote/TerminalUtf8Decoder.h"

#include <array>
#include <cstring>

namespace {

constexpr char32_t replacement = 0xFFFD;

// Where the run of ASCII bytes from i ends: eight bytes are looked at at
// once while none of them has its top bit set.
qsizetype asciiEnd(const uchar* data, qsizetype i, qsizetype size)
{
    for (; i + 8 <= size; i += 8) {
        quint64 eight;
        std::memcpy(&eight, data + i, 8);
        if (eight & 0x8080808080808080ULL)
            break;
    }
    while (i < size && data[i] < 0x80)
        ++i;
    return i;
}

// A character of two to four bytes read from the four bytes at data, its
// length 0 when they do not begin with one that is well-formed (it is then
// read a byte at a time). Text of mixed scripts mixes the lengths at
// random, so the length chooses among values rather than among branches.
struct WholeCharacter
{
    char32_t codePoint;
    int length;
};

// The length of the character a byte leads: C2-DF two, E0-EF three, F0-F4
// four; none for any other byte.
constexpr std::array<quint8, 256> leadLengths = [] {
    std::array<quint8, 256> lengths{};
    for (int b = 0xC2; b <= 0xF4; ++b)
        lengths[size_t(b)] = b <= 0xDF ? 2 : b <= 0xEF ? 3 : 4;
    return lengths;
}();

WholeCharacter wholeCharacter(const uchar* data)
{
    const char32_t b0 = data[0], b1 = data[1], b2 = data[2], b3 = data[3];
    const int length = leadLengths[b0];
    const char32_t two = ((b0 & 0x1F) << 6) | (b1 & 0x3F);
    const char32_t three = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
    const char32_t four = ((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F);
    const char32_t codePoint = length == 2 ? two : length == 3 ? three : four;
    // Each byte after the lead is a continuation byte.
    const unsigned continued = unsigned((b1 & 0xC0) == 0x80) | (unsigned((b2 & 0xC0) == 0x80) << 1)
                               | (unsigned((b3 & 0xC0) == 0x80) << 2);
    const unsigned needed = 0x7u >> (4 - length);   // one bit for each byte after the lead
    // No overlong form, no surrogate, nothing above U+10FFFF.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    const bool wellFormed = length > 0 && (continued & needed) == needed && codePoint >= least
                            && (codePoint < 0xD800 || codePoint > 0xDFFF) && codePoint <= 0x10FFFF;
    return {codePoint, wellFormed ? length : 0};
}

} // namespace

void TerminalUtf8Decoder::reset()
{
    codePoint = 0;
    needed = 0;
    lower = 0x80;
    upper = 0xBF;
}

char32_t* TerminalUtf8Decoder::endText(char32_t* to)
{
    if (needed == 0)
        return to;
    *to++ = replacement;
    reset();
    return to;
}

// Whole characters are decoded where they stand; only a character cut by
// the end of the bytes, and an ill-formed one, take the byte-at-a-time path
// below, which remembers where it is between calls.
char32_t* TerminalUtf8Decoder::decode(const char* bytes, qsizetype size, char32_t* to)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes);
    qsizetype i = 0;
    while (i < size) {
        if (needed == 0) {
            const uchar b = data[i];
            if (b < 0x80) {
                // Most output is ASCII: widened a run at a time.
                const qsizetype end = asciiEnd(data, i + 1, size);
                const qsizetype count = end - i;
                for (qsizetype k = 0; k < count; ++k)
                    to[k] = data[i + k];
                to += count;
                i = end;
                continue;
            }
            if (i + 3 < size) {
                const WholeCharacter character = wholeCharacter(data + i);
                if (character.length > 0) {
                    *to++ = character.codePoint;
                    i += character.length;
                    continue;
                }
            }
            ++i;
            if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                codePoint = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0)
                    lower = 0xA0;
                else if (b == 0xED)
                    upper = 0x9F;
                needed = 2;
                codePoint = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0)
                    lower = 0x90;
                else if (b == 0xF4)
                    upper = 0x8F;
                needed = 3;
                codePoint = b & 0x07;
            } else {
                *to++ = replacement;
            }
            continue;
        }
        const uchar b = data[i];
        if (b < lower || b > upper) {
            // The character ends early: one replacement for what came of it,
            // and this byte starts afresh.
            *to++ = replacement;
            reset();
            continue;
        }
        ++i;
        lower = 0x80;
        upper = 0xBF;
        codePoint = (codePoint << 6) | (b & 0x3F);
        if (--needed == 0) {
            *to++ = codePoint;
            codePoint = 0;
        }
    }
    return to;
}
