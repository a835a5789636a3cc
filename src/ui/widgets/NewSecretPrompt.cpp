#include "ui/widgets/NewSecretPrompt.h"

#include "core/SecureZero.h"

#include <QInputDialog>

NewSecretAnswer askNewSecret(QWidget* parent, const QString& title, const QString& label,
                             const QString& confirmLabel, QString* secret)
{
    secureZero(*secret);
    bool ok = false;
    QString first = QInputDialog::getText(parent, title, label, QLineEdit::Password, QString(), &ok);
    WipeOnExit wipeFirst(first);
    if (!ok)
        return NewSecretAnswer::Cancelled;
    QString again = QInputDialog::getText(parent, title, confirmLabel, QLineEdit::Password, QString(), &ok);
    WipeOnExit wipeAgain(again);
    if (!ok)
        return NewSecretAnswer::Cancelled;
    if (again != first)
        return NewSecretAnswer::Mismatch;
    secret->swap(first);
    return NewSecretAnswer::Given;
}

QString newSecretMismatchText()
{
    return QStringLiteral("The two entries do not match. Nothing was changed.");
}
