#pragma once

#include <QString>

class QFileDevice;

// Where a Windows PE file keeps its Authenticode signatures, read from the
// file's own headers: the certificate table that data directory 4 of the
// optional header points to (a file offset and a size, not an address in
// memory). A signature is only there when that table lies whole inside the
// file, ends where the file ends and holds at least one signed-data entry;
// a file cut while its signature was written fails one of those.
class PeCertificateTable
{
public:
    // Whether the file begins as every PE file does ("MZ").
    static bool looksLikePe(const QString& path);

    // Reads the headers and walks the table of the file at path.
    static PeCertificateTable read(const QString& path);

    // Empty when the table is whole, else why not, in words for the log
    // ("it ends inside its PE headers", "its certificate table runs past the
    // end of the file", ...).
    QString problem() const { return why; }
    bool isWhole() const { return why.isEmpty(); }

    qint64 offset = 0;       // where the table starts in the file
    qint64 size = 0;         // its size, as the header gives it
    qint64 fileSize = 0;
    int signedDataEntries = 0;

private:
    static PeCertificateTable read(QFileDevice& file);

    QString why;
};
