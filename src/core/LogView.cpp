#include "core/LogView.h"

#include "core/LogText.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStringList>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace LogView {

namespace {

void append(QScrollBar* bar, QTextDocument* document, const QString& line)
{
    const int position = bar->value();
    const bool following = position >= bar->maximum();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    // One edit, so the view lays the new block out once, not once for the
    // empty block and again for its text.
    cursor.beginEditBlock();
    if (!document->isEmpty())
        cursor.insertBlock();
    cursor.insertText(LogText::escaped(line));
    cursor.endEditBlock();
    bar->setValue(following ? bar->maximum() : position);
}

} // namespace

void appendLine(QTextEdit* view, const QString& line)
{
    if (view)
        append(view->verticalScrollBar(), view->document(), line);
}

void appendLine(QPlainTextEdit* view, const QString& line)
{
    if (view)
        append(view->verticalScrollBar(), view->document(), line);
}

QStringList outputLines(const QString& output)
{
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\n|\\r"));
    QStringList lines = output.split(lineBreak);
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines) {
        QString laidOut = QStringLiteral("  | ");
        const qsizetype start = laidOut.size();
        for (const QChar c : std::as_const(line)) {
            if (c == QLatin1Char('\t'))
                laidOut += QString(8 - (laidOut.size() - start) % 8, QLatin1Char(' '));
            else
                laidOut += c;
        }
        line = laidOut;
    }
    return lines;
}

void appendOutput(QTextEdit* view, const QString& output)
{
    const QStringList lines = outputLines(output);
    for (const QString& line : lines)
        appendLine(view, line);
}

QTextEdit* createLogView(QWidget* parent)
{
    auto* view = new QTextEdit(parent);
    view->setReadOnly(true);
    view->setAcceptRichText(false);
    // Nobody undoes a log line: an undo history would only keep a second copy
    // of every line and cost time at each one.
    view->document()->setUndoRedoEnabled(false);
    QFont font(QStringLiteral("SF Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    view->setFont(font);
    return view;
}

} // namespace LogView
