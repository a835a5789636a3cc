/*
 * Asks twice, masked, for a new secret and moves the first entry into *secret only when both
 * entries match; the shorter overload passes no check.
 */
#include "ui/widgets/NewSecretPrompt.h"

#include "core/SecureZero.h"

#include <QInputDialog>

NewSecretAnswer askNewSecret(QWidget* parent, const QString& title, const QString& label,
                             const QString& confirmLabel, QString* secret)
{
    // An empty std::function fails the test before acceptFirst is called, so no check runs.
    return askNewSecret(parent, title, label, confirmLabel, secret, {});
}

NewSecretAnswer askNewSecret(QWidget* parent, const QString& title, const QString& label,
                             const QString& confirmLabel, QString* secret,
                             const std::function<bool(const QString& first)>& acceptFirst)
{
    // Clears any earlier content first, so every ending except Given leaves *secret empty.
    secureZero(*secret);
    bool ok = false;
    QString first = QInputDialog::getText(parent, title, label, QLineEdit::Password, QString(), &ok);
    WipeOnExit wipeFirst(first);
    if (!ok)
        return NewSecretAnswer::Cancelled;
    if (acceptFirst && !acceptFirst(first))
        return NewSecretAnswer::Refused;
    QString again = QInputDialog::getText(parent, title, confirmLabel, QLineEdit::Password, QString(), &ok);
    WipeOnExit wipeAgain(again);
    if (!ok)
        return NewSecretAnswer::Cancelled;
    if (again != first)
        return NewSecretAnswer::Mismatch;
    // Swapping rather than copying leaves no second copy of the secret; first then holds the
    // cleared old value.
    secret->swap(first);
    return NewSecretAnswer::Given;
}
