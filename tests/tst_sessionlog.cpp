// The session audit log: its line format, its export file, copy and clear.
#include "app/MainWindow.h"
#include "app/Startup.h"

#include "FileSizeLimit.h"
#include "SoftFidoBus.h"
#include "ModalDriver.h"
#include "TestHome.h"
#include "WindowPages.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QInputDialog>
#include <QTreeWidget>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>


namespace {

QTextEdit* logView(MainWindow& window)
{
    return sessionLogView(window);
}

QStringList logLines(MainWindow& window)
{
    return logView(window)->toPlainText().split(QLatin1Char('\n'));
}

QString statusText(MainWindow& window)
{
    return window.findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
}

const QRegularExpression stampedLine(QStringLiteral(
    R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\] (.*)$)"),
                                     QRegularExpression::DotMatchesEverythingOption);

// The line without its time stamp, after checking the stamp's form.
QString withoutStamp(const QString& line)
{
    const QRegularExpressionMatch match = stampedLine.match(line);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("<no stamp: %1>").arg(line);
}

} // namespace

class SessionLogTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Startup::setIdentity(*qApp); }
    void init() { home = std::make_unique<TestHome>(); }
    void cleanup() { home.reset(); }

    void firstLineIsApplicationStart();
    void lineFormat_data();
    void lineFormat();
    void exportWritesHeaderAndBody();
    void exportAfterClearHasOnlyHeader();
    void exportWriteFailureIsReported();
    void copyPutsTextOnClipboard();
    void keyTextForgesNoLine();

private:
    std::unique_ptr<TestHome> home;
};

void SessionLogTest::firstLineIsApplicationStart()
{
    MainWindow window;
    const QStringList lines = logLines(window);
    QCOMPARE(withoutStamp(lines.first()),
             QStringLiteral("OK   | Application Start    | N/A | OstrevanTessaril 2.1.0"));
}

void SessionLogTest::lineFormat_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ok") << "Set FIDO2 PIN" << "YubiKey 5" << true << "PIN set"
                        << "OK   | Set FIDO2 PIN        | YubiKey 5 | PIN set";
    QTest::newRow("fail") << "Set FIDO2 PIN" << "YubiKey 5" << false << "PIN set failed"
                          << "FAIL | Set FIDO2 PIN        | YubiKey 5 | PIN set failed";
    QTest::newRow("op of 20") << "12345678901234567890" << "d" << true << "x"
                              << "OK   | 12345678901234567890 | d | x";
    QTest::newRow("op longer than 20") << "123456789012345678901234" << "d" << true << "x"
                                       << "OK   | 123456789012345678901234 | d | x";
    QTest::newRow("empty device and detail") << "Hotplug" << "" << true << ""
                                             << "OK   | Hotplug              |  | ";
    QTest::newRow("placeholders kept") << "Sign PE" << "%2" << true << "C:%2Fa %1 100%"
                                       << "OK   | Sign PE              | %2 | C:%2Fa %1 100%";
    QTest::newRow("markup kept") << "Inspect Cert" << "&lt;CA&gt;" << false
                                 << "<b>x</b>   two  blanks"
                                 << "FAIL | Inspect Cert         | &lt;CA&gt; | <b>x</b>   two  blanks";
    // A tool's or a key's text never starts a line of its own, nor reorders
    // what a reader sees.
    QTest::newRow("line breaks") << "ykman" << "YubiKey" << false << "Error: one\ntwo\r\n"
                                 << "FAIL | ykman                | YubiKey | Error: one\\ntwo\\r\\n";
    QTest::newRow("controls in every field")
        << "Sign\tPE" << QString::fromUtf8("Key\u2028[x]\u202e") << true << QStringLiteral("a\x1b[2Kb")
        << "OK   | Sign\\tPE              | Key\\u2028[x]\\u202e | a\\x1b[2Kb";
}

void SessionLogTest::lineFormat()
{
    QFETCH(QString, op);
    QFETCH(QString, device);
    QFETCH(bool, success);
    QFETCH(QString, detail);
    QFETCH(QString, expected);

    MainWindow window;
    const QString before = logView(window)->toPlainText();
    window.logSession(op, device, success, detail);
    const QString added = logView(window)->toPlainText().mid(before.size() + 1);
    QCOMPARE(withoutStamp(added), expected);
}

void SessionLogTest::exportWritesHeaderAndBody()
{
    MainWindow window;
    window.logSession("Code Sign", "Developer ID", true, "<signed> & done");
    window.logSession("Notarize", "Apple", false, "two\nlines");
    const QString body = logView(window)->toPlainText();
    const QString path = home->path() + "/exports/audit.log";
    QDir().mkpath(home->path() + "/exports");

    ModalDriver driver;
    driver.chooseFile(path);
    clickButton(&window, "Save Log to File...");
    QCOMPARE(driver.titles, QStringList{"Save Session Log"});

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const QStringList lines = text.split('\n');
    QCOMPARE(lines.at(0), QStringLiteral("# OstrevanTessaril Session Log"));
    QVERIFY2(QRegularExpression(R"(^# Exported: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$)")
                 .match(lines.at(1)).hasMatch(),
             qPrintable(lines.at(1)));
    QCOMPARE(lines.at(2), QStringLiteral("# Version: 2.1.0"));
    QCOMPARE(lines.at(3), QStringLiteral("# Platform: %1 (%2)")
                              .arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture()));
    QCOMPARE(lines.at(4), QStringLiteral("# Devices: 0"));
    QCOMPARE(lines.at(5), QStringLiteral("# NOTE: PINs and private key material are NEVER recorded."));
    QCOMPARE(lines.at(6), QStringLiteral("#"));
    QCOMPARE(lines.at(7), QString());
    QCOMPARE(text.section('\n', 8), body);
    QVERIFY(!text.contains("Export Log"));

    QCOMPARE(statusText(window), QStringLiteral("Session log saved: ") + path);
    QCOMPARE(withoutStamp(logLines(window).last()),
             QStringLiteral("OK   | Export Log           | N/A | ") + path);
}

void SessionLogTest::exportAfterClearHasOnlyHeader()
{
    MainWindow window;
    window.page(MainWindow::SessionLogPage);
    clickButton(&window, "Clear Log");
    QCOMPARE(logView(window)->toPlainText(), QString());

    const QString path = home->path() + "/cleared.log";
    ModalDriver driver;
    driver.chooseFile(path);
    clickButton(&window, "Save Log to File...");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    QVERIFY2(data.endsWith("#\n\n"), data.constData());
    QCOMPARE(data.count('\n'), 8);
    // Logging goes on into the emptied view.
    QCOMPARE(logLines(window).size(), 1);
}

void SessionLogTest::exportWriteFailureIsReported()
{
    MainWindow window;
    window.page(MainWindow::SessionLogPage);
    QVERIFY(keysListed(window));
    const QString path = home->path() + "/full.log";
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("previous export\n");
    }

    ModalDriver driver;
    // Accepting asks before replacing the file, in a box of its own.
    driver.chooseFile(path);
    driver.pressButton(QMessageBox::Yes);
    {
        FileSizeLimit diskFull(64);
        clickButton(&window, "Save Log to File...");
    }

    QCOMPARE(statusText(window), QStringLiteral("Session log export failed: ") + path);
    QCOMPARE(withoutStamp(logLines(window).last()),
             QStringLiteral("FAIL | Export Log           | N/A | ") + path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("previous export\n"));
    QCOMPARE(QDir(home->path()).entryList({"full.log*"}, QDir::Files | QDir::Hidden),
             QStringList{"full.log"});
}

void SessionLogTest::copyPutsTextOnClipboard()
{
    MainWindow window;
    window.page(MainWindow::SessionLogPage);
    window.logSession("Inspect Cert", "OpenSSL", true, "a < b & c");
    clickButton(&window, "Copy to Clipboard");
    QCOMPARE(QGuiApplication::clipboard()->text(), logView(window)->toPlainText());
    QCOMPARE(statusText(window), QStringLiteral("Session log copied to clipboard"));

    clickButton(&window, "Clear Log");
    clickButton(&window, "Copy to Clipboard");
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
}

// A key chooses its own product string and its relying parties' names: one
// that holds a line break and a whole log line of the program's form stays
// inside the line of the operation that named it, in the views and in the
// exported audit trail.
void SessionLogTest::keyTextForgesNoLine()
{
    const QString forged =
        QStringLiteral("[2026-12-12T05:00:00] OK   | Factory Reset FIDO2  | Other Key | Complete");
    SoftFidoBus bus;
    SoftFidoBus::Key model;
    model.product = QStringLiteral("Soft Key\n") + forged;
    SoftAuthenticator& key = bus.plug(model);
    key.credentials = {{QByteArray::fromHex("a1a1a1a1"), QStringLiteral("example.com\r\n") + forged,
                        QStringLiteral("Example"), "u1", QStringLiteral("alice"), QStringLiteral("Alice")}};
    MainWindow window;
    QVERIFY(keysListed(window));
    auto* devices = window.findChild<QTreeWidget*>(QStringLiteral("deviceTree"));
    devices->setCurrentItem(devices->topLevelItem(0));

    ModalDriver driver;
    // The new PIN, its confirmation, and the PIN of the listing.
    for (int i = 0; i < 3; ++i) {
        driver.enqueueFor<QInputDialog>([](QInputDialog* dialog) {
            dialog->setTextValue(QStringLiteral("1234"));
            dialog->accept();
        });
    }
    QVERIFY(QMetaObject::invokeMethod(&window, "onSetPin"));
    QVERIFY(QMetaObject::invokeMethod(&window, "onListCredentials"));
    QCOMPARE(driver.pending(), 0);

    const QString escapedProduct = QStringLiteral("Soft Key\\n") + forged;
    const QStringList fido =
        window.findChild<QTextEdit*>(QStringLiteral("fidoLogView"))->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(fido, (QStringList{QStringLiteral("Setting PIN on ") + escapedProduct + QStringLiteral("..."),
                                QStringLiteral("PIN set successfully."),
                                QStringLiteral("Listing credentials on ") + escapedProduct + QStringLiteral("..."),
                                QStringLiteral("  RP: example.com\\r\\n") + forged + QStringLiteral(" (Example)")}));

    const QString path = home->path() + "/audit.log";
    window.page(MainWindow::SessionLogPage);
    driver.chooseFile(path);
    clickButton(&window, "Save Log to File...");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList body = QString::fromUtf8(file.readAll()).section(QLatin1Char('\n'), 8).split(QLatin1Char('\n'));
    QCOMPARE(body.size(), 2);
    QCOMPARE(withoutStamp(body.at(0)), QStringLiteral("OK   | Application Start    | N/A | OstrevanTessaril 2.1.0"));
    QCOMPARE(withoutStamp(body.at(1)),
             QStringLiteral("OK   | Set FIDO2 PIN        | ") + escapedProduct + QStringLiteral(" | PIN set"));
}

OT_TEST_MAIN(SessionLogTest)
#include "tst_sessionlog.moc"
