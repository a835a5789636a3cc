#pragma once

#include <QByteArray>
#include <QList>

// The locale variables a program on a terminal starts with. The terminal
// speaks UTF-8, so the program must too: a shell left in the C locale reads
// the bytes of "ö" or "漢" as other keys (Meta and a letter) and runs what it
// was never given. A locale the system does not have is as bad as none: the
// C library quietly falls back to C. So the choice is the first of
// "en_US.UTF-8", "C.UTF-8" and the locale this program was started with that
// the system has and that is UTF-8; an inherited LC_ALL or LC_CTYPE that
// would override it with anything else goes, and so does every inherited
// locale variable that names a locale the system does not have.
namespace TerminalLocale {

// Whether the C library can load name for the categories in mask (LC_*_MASK).
bool exists(const QByteArray& name, int mask);
// Whether name exists and its character set is UTF-8.
bool isUtf8(const QByteArray& name);

// The environment (entries "NAME=value") with its locale variables made fit
// for the terminal, as above. When no UTF-8 locale exists at all, LANG is
// left out rather than naming one that does not.
QList<QByteArray> forTerminal(const QList<QByteArray>& environment);

} // namespace TerminalLocale
