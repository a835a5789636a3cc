#pragma once

#include <QByteArray>
#include <QString>

// The smallest Windows executable osslsigncode accepts: a 32-bit console
// program of one code section that returns 0. Headers and section are
// aligned to 512 bytes, so the file is 1 KiB, with no signature and a zero
// checksum.
namespace MinimalPe {

QByteArray image();
bool write(const QString& path);
// PE32 for 32-bit Windows, PE32+ for 64-bit (x86-64): the optional header
// differs, and with it where the data directories lie.
enum class Kind { Pe32, Pe32Plus };

// The same program in a file of fileSize bytes (rounded down to a multiple
// of 512, at least 1 KiB), its one section padded with zeros.
QByteArray image(int fileSize);
QByteArray image(int fileSize, Kind kind);
bool write(const QString& path, int fileSize, Kind kind = Kind::Pe32);

} // namespace MinimalPe
