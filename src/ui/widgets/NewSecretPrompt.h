#pragma once

#include <QLineEdit>
#include <QString>

#include <functional>

class QWidget;

// How a prompt for a secret the user chooses ended.
enum class NewSecretAnswer {
    Given,     // typed twice alike; the secret is in *secret
    Cancelled, // either prompt closed or cancelled; *secret is left null
    Mismatch,  // the two entries differ; *secret is left null
    Refused,   // the first entry failed the caller's check; *secret is left null
};

// Asks for a new PIN, password or pass phrase twice, masked, in two prompts
// of the same title: a single prompt lets one typo set a secret the user does
// not know, which costs every credential on a key or the data encrypted with
// it. The confirmation is wiped here; on anything but Given the first entry is
// wiped too, so the caller holds a secret only when it may use it. The caller
// says the mismatch its own way (a log line, a message box) and runs nothing.
NewSecretAnswer askNewSecret(QWidget* parent, const QString& title, const QString& label,
                             const QString& confirmLabel, QString* secret);

// The same, where the first entry must pass a check (a minimum length, say)
// before the confirmation is asked: typing a secret twice only to hear it is
// too short wastes the second entry. acceptFirst sees the first entry once it
// is given (never after a cancel) and returns false to refuse it: the prompt
// then ends with Refused, nothing more is asked, and the caller says why.
NewSecretAnswer askNewSecret(QWidget* parent, const QString& title, const QString& label,
                             const QString& confirmLabel, QString* secret,
                             const std::function<bool(const QString& first)>& acceptFirst);
