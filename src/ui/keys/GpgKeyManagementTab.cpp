// The GPG / SSH tab's frame: its three pages, the shared log view and the
// button rows. The pages' own work lives in GpgKeyManagementTabGpg.cpp and
// GpgKeyManagementTabSsh.cpp.
#include "ui/keys/GpgKeyManagementTab.h"

#include "core/LogView.h"
#include "ui/widgets/PageFill.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

// Stacks the three pages above one shared log view. The log view is capped at 100 pixels, so the
// pages keep most of the height.
GpgKeyManagementTab::GpgKeyManagementTab(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(4);

    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("gpgSshPages"));
    pages->addTab(buildGpgPage(), QStringLiteral("GPG / OpenPGP Keyring"));
    pages->addTab(buildSshPage(), QStringLiteral("SSH Keys"));
    pages->addTab(buildSshConfigPage(), QStringLiteral("SSH Config"));
    layout->addWidget(pages);

    logView = LogView::createLogView(this);
    logView->setObjectName(QStringLiteral("gpgSshLogView"));
    logView->setMaximumHeight(100);
    logView->setPlaceholderText(QStringLiteral("Key operations log..."));
    layout->addWidget(logView);
}

// Each spec becomes one button, left to right, with a stretch after the last one so the row keeps
// its buttons at the left. The text is read as UTF-8 and the object name as Latin-1.
void GpgKeyManagementTab::addButtonRow(QBoxLayout* layout, std::initializer_list<ButtonSpec> buttons)
{
    auto* row = new QHBoxLayout;
    for (const ButtonSpec& spec : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(spec.text));
        if (spec.objectName)
            button->setObjectName(QString::fromLatin1(spec.objectName));
        // A null operation leaves the button unconnected; otherwise a click calls that member
        // function on this tab, for example generateGpgKey.
        if (spec.operation)
            connect(button, &QPushButton::clicked, this, spec.operation);
        row->addWidget(button);
    }
    row->addStretch();
    layout->addLayout(row);
}

QLabel* GpgKeyManagementTab::addStatusLabel(QBoxLayout* layout)
{
    auto* status = new QLabel;
    status->setObjectName(QStringLiteral("warningStatus"));
    status->setWordWrap(true);
    status->setTextFormat(Qt::PlainText);   // it quotes tool output
    status->hide();
    layout->addWidget(status);
    return status;
}

// The fill's log lines go through log into the shared view, so every page reports in the same
// place.
PageFill* GpgKeyManagementTab::addPageFill(QWidget* page, QTreeWidget* tree, QLabel* status)
{
    auto* fill = new PageFill(page, tree, status);
    connect(fill, &PageFill::logLine, this, [this](const QString& line) { log(line); });
    return fill;
}

void GpgKeyManagementTab::log(const QString& line)
{
    LogView::appendLine(logView, line);
}
