#include "ui/remote/TerminalUtf8Decoder.h"

#include <cstring>
#include <vector>

namespace {

constexpr char32_t replacement = 0xFFFD;

bool inRange(uchar byte, uchar lower, uchar upper)
{
    return byte >= lower && byte <= upper;
}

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

void TerminalUtf8Decoder::decode(const char* bytes, qsizetype size, QString& out)
{
    std::vector<char32_t> codePoints(size_t(size) + 1);
    const char32_t* end = decode(bytes, size, codePoints.data());
    out += QString::fromUcs4(codePoints.data(), end - codePoints.data());
}

void TerminalUtf8Decoder::endText(QString& out)
{
    char32_t last = 0;
    if (endText(&last) != &last)
        out += QString::fromUcs4(&last, 1);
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
            if (b >= 0xC2 && b <= 0xDF && i + 1 < size && inRange(data[i + 1], 0x80, 0xBF)) {
                *to++ = (char32_t(b & 0x1F) << 6) | (data[i + 1] & 0x3F);
                i += 2;
                continue;
            }
            // No overlong forms, no surrogates, nothing above U+10FFFF.
            if (b >= 0xE0 && b <= 0xEF && i + 2 < size
                && inRange(data[i + 1], b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF)
                && inRange(data[i + 2], 0x80, 0xBF)) {
                *to++ = (char32_t(b & 0x0F) << 12) | (char32_t(data[i + 1] & 0x3F) << 6) | (data[i + 2] & 0x3F);
                i += 3;
                continue;
            }
            if (b >= 0xF0 && b <= 0xF4 && i + 3 < size
                && inRange(data[i + 1], b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF)
                && inRange(data[i + 2], 0x80, 0xBF) && inRange(data[i + 3], 0x80, 0xBF)) {
                *to++ = (char32_t(b & 0x07) << 18) | (char32_t(data[i + 1] & 0x3F) << 12)
                        | (char32_t(data[i + 2] & 0x3F) << 6) | (data[i + 3] & 0x3F);
                i += 4;
                continue;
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
