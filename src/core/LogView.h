#pragma once

#include <QStringList>

class QPlainTextEdit;
class QTextEdit;
class QWidget;

namespace LogView {

// Appends one line to a read-only log view as plain text in a new block. A
// view scrolled to the end follows the new line; one the user scrolled back
// in keeps its place. QTextEdit::append guesses rich text: it would swallow
// "<b>", turn "&lt;" into "<" and collapse the column padding of a log line.
//
// Every log view is written through here, so this is where text from outside
// (a key's product string, a server's name, a file name) is made harmless:
// line breaks, other control characters and bidirectional controls are shown
// escaped, and one call is always exactly one line of the view. Nothing a key
// or a server says can then start a line that reads as one of the program's.
void appendLine(QTextEdit* view, const QString& line);
// The same for a plain-text view, which lays out only what it shows: the
// one for a file of thousands of lines.
void appendLine(QPlainTextEdit* view, const QString& line);

// A tool's multi-line output as lines for a log: each of its lines behind a
// continuation mark ("  | "), so that no line of the tool's can pass for one
// of the program's own. Tabs are expanded to spaces (they only lay out
// columns); trailing line breaks add no empty lines. A service that reports
// through a log signal emits these one by one.
QStringList outputLines(const QString& output);

// Appends outputLines(output) to the view, each escaped as appendLine does.
void appendOutput(QTextEdit* view, const QString& output);

// A read-only monospace view for log lines.
QTextEdit* createLogView(QWidget* parent = nullptr);

} // namespace LogView
