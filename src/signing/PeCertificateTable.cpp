/*
 * Checks whether a PE file carries a whole Authenticode certificate table by reading only its
 * headers and the table itself. read(path) opens the file and hands it to read(file), which
 * follows the DOS header to e_lfanew, then the "PE\0\0" signature and COFF header, the optional
 * header's magic, data directory 4 and finally each table entry. Every step that fails sets why
 * and returns at once, so problem() names the first fault met. readAt gives empty on any short
 * read, and that empty result is what separates a cut file from a file of another kind.
 */
#include "signing/PeCertificateTable.h"

#include <QFile>
#include <QtEndian>

namespace {

constexpr qint64 kPeOffsetField = 0x3c;   // e_lfanew in the DOS header
constexpr qint64 kCoffHeaderSize = 20;
constexpr quint16 kPe32 = 0x10b;
constexpr quint16 kPe32Plus = 0x20b;
constexpr int kSecurityDirectory = 4;
constexpr qint64 kEntryHeaderSize = 8;    // WIN_CERTIFICATE: dwLength, wRevision, wCertificateType
constexpr quint16 kPkcsSignedData = 0x0002;

// Exactly count bytes at pos, or nothing when the file ends first.
QByteArray readAt(QFileDevice& file, qint64 pos, qint64 count)
{
    // The bounds test comes before the seek, so a count reaching past the end is refused without
    // reading; a read that still comes back short also returns empty.
    if (pos < 0 || pos + count > file.size() || !file.seek(pos))
        return {};
    QByteArray bytes = file.read(count);
    return bytes.size() == count ? bytes : QByteArray();
}

quint16 u16At(const QByteArray& bytes, int pos)
{
    return qFromLittleEndian<quint16>(bytes.constData() + pos);
}

quint32 u32At(const QByteArray& bytes, int pos)
{
    return qFromLittleEndian<quint32>(bytes.constData() + pos);
}

} // namespace

bool PeCertificateTable::looksLikePe(const QString& path)
{
    QFile file(path);
    // A file shorter than two bytes reads fewer bytes and compares unequal, so it is no PE.
    return file.open(QIODevice::ReadOnly) && file.read(2) == "MZ";
}

PeCertificateTable PeCertificateTable::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        PeCertificateTable table;
        table.why = QStringLiteral("it cannot be read: ") + file.errorString();
        return table;
    }
    return read(file);
}

PeCertificateTable PeCertificateTable::read(QFileDevice& file)
{
    PeCertificateTable table;
    table.fileSize = file.size();
    const QString cutInHeaders = QStringLiteral("it ends inside its PE headers");

    if (table.fileSize == 0) {
        table.why = QStringLiteral("it is empty");
        return table;
    }
    const QByteArray dos = readAt(file, 0, kPeOffsetField + 4);
    if (dos.isEmpty()) {
        // The 64-byte DOS header is short here, so the first two bytes decide: a 30-byte file
        // starting "MZ" is a PE cut in its headers, and anything else is no PE at all.
        table.why = readAt(file, 0, 2) == "MZ" ? cutInHeaders : QStringLiteral("it is no PE file");
        return table;
    }
    if (!dos.startsWith("MZ")) {
        table.why = QStringLiteral("it is no PE file");
        return table;
    }
    const qint64 peOffset = u32At(dos, int(kPeOffsetField));
    const QByteArray coff = readAt(file, peOffset, 4 + kCoffHeaderSize);
    if (coff.isEmpty()) {
        table.why = cutInHeaders;
        return table;
    }
    if (!coff.startsWith(QByteArray("PE\0\0", 4))) {
        table.why = QStringLiteral("it is no PE file");
        return table;
    }
    // SizeOfOptionalHeader is the last 16-bit field of the COFF header, 16 bytes past the 4-byte
    // signature.
    const qint64 optionalSize = u16At(coff, 4 + 16);
    const qint64 optionalOffset = peOffset + 4 + kCoffHeaderSize;
    const QByteArray magicBytes = readAt(file, optionalOffset, 2);
    if (magicBytes.isEmpty()) {
        table.why = cutInHeaders;
        return table;
    }
    const quint16 magic = u16At(magicBytes, 0);
    if (magic != kPe32 && magic != kPe32Plus) {
        table.why = QStringLiteral("its optional header is of no PE kind known (magic %1)")
                        .arg(magic, 4, 16, QLatin1Char('0'));
        return table;
    }
    // The directory count sits just before the directories themselves.
    const qint64 directories = magic == kPe32 ? 96 : 112;
    // Directory 4 is 32 bytes into the directories: offset 128 for PE32 and 144 for PE32+, so the
    // optional header must be at least 136 or 152 bytes long to hold its 8 bytes.
    const qint64 entryOffset = directories + kSecurityDirectory * 8;
    if (optionalSize < entryOffset + 8) {
        table.why = QStringLiteral("its headers name no certificate table");
        return table;
    }
    const QByteArray optional = readAt(file, optionalOffset, entryOffset + 8);
    if (optional.isEmpty()) {
        table.why = cutInHeaders;
        return table;
    }
    const quint32 directoryCount = u32At(optional, int(directories - 4));
    table.offset = u32At(optional, int(entryOffset));
    table.size = u32At(optional, int(entryOffset + 4));
    if (directoryCount <= quint32(kSecurityDirectory) || table.offset == 0 || table.size == 0) {
        table.why = QStringLiteral("its headers name no certificate table");
        return table;
    }

    // Both values are 32-bit and are held in qint64, so their sum cannot wrap.
    const qint64 end = table.offset + table.size;
    if (end > table.fileSize) {
        table.why = QStringLiteral("its certificate table runs past the end of the file (%1 of %2 bytes there)")
                        .arg(qMax<qint64>(0, table.fileSize - table.offset))
                        .arg(table.size);
        return table;
    }
    if (end < table.fileSize) {
        table.why = QStringLiteral("it goes on for %1 bytes past its certificate table").arg(table.fileSize - end);
        return table;
    }

    // Entries follow one another, each padded to 8 bytes; a length that
    // leaves the table means the header and the table disagree.
    for (qint64 pos = table.offset; pos < end;) {
        const QByteArray header = readAt(file, pos, kEntryHeaderSize);
        // A header that cannot be read counts as length 0, which fails the test below and is
        // reported as a cut entry.
        const qint64 length = header.isEmpty() ? 0 : u32At(header, 0);
        if (length < kEntryHeaderSize || pos + length > end) {
            table.why = QStringLiteral("its certificate table holds an entry cut at byte %1").arg(pos);
            return table;
        }
        // wCertificateType sits 6 bytes into the entry header, after dwLength and wRevision.
        if (u16At(header, 6) == kPkcsSignedData)
            ++table.signedDataEntries;
        // Lengths round up to the next multiple of 8, so a length of 1306 advances pos by 1312.
        pos += (length + 7) & ~qint64(7);
    }
    // A table that is whole in size but holds only entries of other types still counts as no
    // signature.
    if (table.signedDataEntries == 0)
        table.why = QStringLiteral("its certificate table holds no signature");
    return table;
}
