#pragma once

#include <QMessageBox>

// A message box whose text quotes what came from outside (a host pattern, a
// file name, a user ID, a key's own name, a tool's words): shown as written,
// never read as markup, as the static QMessageBox functions would where the
// text looks like a tag. A new box every time, so every click asks again.
QMessageBox::StandardButton plainMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                         const QString& text,
                                         QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                         QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
