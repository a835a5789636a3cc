// The SSH terminal window: its menus, the New SSH Session prompt, tab labels,
// colours, themes and closing, with ssh as a recording stand-in; then a real
// SSH session to a loopback sshd and a real local shell.
#include "ui/remote/SshTerminalWindow.h"
#include "ui/remote/TerminalWidget.h"

#include "app/StyleManager.h"

#include "AccountHome.h"
#include "FakeTools.h"
#include "Heartbeat.h"
#include "LoopbackSshd.h"
#include "ModalDriver.h"
#include "TerminalStandIns.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "WidgetLookup.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QtTest>

#include <memory>

#include <cerrno>
#include <csignal>

// Each test slot gets a fresh FakeTools with ssh installed, USER set to tess and SHELL to /bin/sh;
// accountHome alone spans the whole run, so cleanupTestCase can compare the real home with how it
// was before the first test.
class TerminalWindowTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Created once, before any test, so its record of the account's home predates every session
    // the tests start.
    void initTestCase() { accountHome = std::make_unique<AccountHome>(); }
    void cleanupTestCase();
    void init();
    void cleanup();

    void windowAndMenus();
    void newSessionPrompt_data();
    void newSessionPrompt();
    void optionLikeTargetIsRefused_data();
    void optionLikeTargetIsRefused();
    void endedSessionIsMarkedAndRenameReplacesTheLabel();
    void closeQuestion();
    void ctrlLettersReachTheShell();
    void closingTheOnlyTabDeletesTheWindow();
    void tabActionsWithoutTabDoNothing();
    void themeChangesOnlyTheCurrentTab();
    void tabColours();
    void tabMenu();
    void lateSignalsFromAClosedTabAreHarmless();
    void shellFallback();
    void drawnUnderEitherTheme_data();
    void drawnUnderEitherTheme();
    void newTerminalsTakeTheKeys_data();
    void newTerminalsTakeTheKeys();
    void hugePasteNeverHoldsTheWindow();
    void quitEndsEveryTerminalsPrograms();

    void sshSessionToLoopbackServer();
    void localShell();

private:
    std::unique_ptr<AccountHome> accountHome;
    // Replaced by init before each test, so ssh call counts and recorded arguments start from
    // nothing in every test.
    std::unique_ptr<FakeTools> fakes;
    // USER and SHELL are held for one test and reset in cleanup, after the deferred deletes and
    // before the fakes go.
    std::unique_ptr<ScopedEnv> user;
    std::unique_ptr<ScopedEnv> shell;
};

namespace {

// Takes the first QTabWidget among the window's descendants; windowAndMenus checks it is the
// central widget, so the other helpers rely on it being the window's tabs.
QTabWidget* tabsOf(SshTerminalWindow& window)
{
    return window.findChild<QTabWidget*>();
}

// Null when the index is out of range or the page is not a TerminalWidget, since widget() and
// qobject_cast both give null then.
TerminalWidget* terminalAt(SshTerminalWindow& window, int index)
{
    return qobject_cast<TerminalWidget*>(tabsOf(window)->widget(index));
}

// Compares the exact text, ampersand mnemonic included, across every menu under the menu bar; the
// first match wins and null means no entry has that text.
QAction* action(SshTerminalWindow& window, const QString& text)
{
    for (QMenu* menu : window.menuBar()->findChildren<QMenu*>()) {
        for (QAction* entry : menu->actions()) {
            if (entry->text() == text)
                return entry;
        }
    }
    return nullptr;
}

// A missing entry fails the test with the text as the message and returns before triggering; a
// dialog opened by the action is answered while trigger() runs.
void trigger(SshTerminalWindow& window, const QString& text)
{
    QAction* entry = action(window, text);
    QVERIFY2(entry, qPrintable(text));
    entry->trigger();
}

// The terminal's whole screen as plain text with lines joined by '\n', read from the first
// QPlainTextEdit inside the terminal.
QString screenText(TerminalWidget* terminal)
{
    return terminal->findChild<QPlainTextEdit*>()->toPlainText();
}

// The theme of the row for as long as the object lives; no sheet after it.
class ThemeInUse
{
public:
    explicit ThemeInUse(StyleManager::Theme theme) { StyleManager::apply(qApp, theme); }
    // The destructor clears the application's sheet rather than restoring an earlier one.
    ~ThemeInUse() { qApp->setStyleSheet(QString()); }
    // Not copyable, so only one object clears the sheet when it goes.
    ThemeInUse(const ThemeInUse&) = delete;
    ThemeInUse& operator=(const ThemeInUse&) = delete;
};

// Pixels of the tab's drawn label within a few steps of the colour (fully
// covered ones are drawn in it exactly; edges blend with the tab). The close
// button, drawn in a red of its own, is left out.
int pixelsNear(QTabBar* bar, int index, const QColor& colour)
{
    // Starts from the whole tab rectangle, in the bar's own coordinates.
    QRect label = bar->tabRect(index);
    // Ending the rectangle one pixel left of the close button keeps the button's red out of the
    // count; with no button the whole tab is scanned.
    if (const QWidget* close = bar->tabButton(index, QTabBar::RightSide))
        label.setRight(close->geometry().left() - 1);
    // grab() renders the region as drawn now, so the current style sheet and the tab's text colour
    // both show in the image.
    const QImage image = bar->grab(label).toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Each channel must lie within 24 of the target: against #dc2626, which is (220, 38,
            // 38), a pixel (230, 30, 50) counts, its differences being 10, 8 and 12.
            if (std::abs(pixel.red() - colour.red()) <= 24 && std::abs(pixel.green() - colour.green()) <= 24
                && std::abs(pixel.blue() - colour.blue()) <= 24)
                ++count;
        }
    }
    return count;
}

// Trailing blanks and newlines are trimmed first, so a prompt ending in "$ " still matches.
bool atPrompt(TerminalWidget* terminal)
{
    // "$ " or, for root, "# ".
    const QString text = screenText(terminal).trimmed();
    return text.endsWith(QLatin1Char('$')) || text.endsWith(QLatin1Char('#'));
}

} // namespace

// The sessions ran as the test's own account: its real home must be as it was.
void TerminalWindowTest::cleanupTestCase()
{
    // An empty text means nothing in the home differs; otherwise the text becomes the failure
    // message.
    const QString changes = accountHome->changes();
    QVERIFY2(changes.isEmpty(), qPrintable(changes));
}

void TerminalWindowTest::init()
{
    // A new FakeTools for each test, with ssh installed in it, so every test sees only its own ssh
    // calls.
    fakes = std::make_unique<FakeTools>();
    fakes->install(QStringLiteral("ssh"));
    user = std::make_unique<ScopedEnv>("USER", "tess");
    // With /bin/sh the shell tabs are predictable; localShell expects the title sh.
    shell = std::make_unique<ScopedEnv>("SHELL", "/bin/sh");
}

void TerminalWindowTest::cleanup()
{
    // Terminals deleted later end their children before the stand-ins go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Then the environment is reset in the reverse of init's order, the fakes last.
    shell.reset();
    user.reset();
    fakes.reset();
}

void TerminalWindowTest::windowAndMenus()
{
    SshTerminalWindow window;
    // Ending with the program's name, the title is shown with it once.
    QCOMPARE(window.windowTitle(), QString::fromUtf8("SSH Terminal \u2014 Ostrevan Tessaril"));
    QCOMPARE(window.minimumSize(), QSize(800, 500));
    QCOMPARE(window.size(), QSize(1024, 700));
    QTabWidget* tabs = tabsOf(window);
    QCOMPARE(window.centralWidget(), tabs);
    QCOMPARE(tabs->count(), 0);
    QVERIFY(tabs->tabsClosable() && tabs->isMovable() && tabs->documentMode());

    // Flattens the menu bar into lines: each menu's title, then its entries indented by two
    // spaces, with " = " and the shortcut where one is set.
    QStringList menus;
    for (QAction* entry : window.menuBar()->actions()) {
        menus << entry->text();
        // menuScript gives one line per entry, separators as "---"; each line is looked up by text
        // again to find its QAction and shortcut.
        for (const QString& line : menuScript(entry->menu())) {
            QAction* inner = action(window, line);
            // A separator line finds no action and so gets no shortcut.
            const QString shortcut = inner ? inner->shortcut().toString() : QString();
            menus << QStringLiteral("  ") + line + (shortcut.isEmpty() ? QString() : QStringLiteral(" = ") + shortcut);
        }
    }
    // The theme entries and Set Tab Color have no shortcut, so they show with no " = ".
    QCOMPARE(menus, (QStringList{"&Session",
                                 "  New &SSH Session... = Ctrl+Shift+N",
                                 "  New &Local Shell = Ctrl+Shift+T",
                                 "  ---",
                                 "  &Close Tab = Ctrl+Shift+W",
                                 "  ---",
                                 "  Close &Window = Ctrl+Shift+Q",
                                 "&View",
                                 "  Theme: Quorvane Dark",
                                 "  Theme: Solarized Dark",
                                 "  Theme: Monokai",
                                 "  Theme: Enterprise Light",
                                 "&Tab",
                                 "  &Rename Tab... = F2",
                                 "  Set Tab &Color..."}));
}

void TerminalWindowTest::newSessionPrompt_data()
{
    QTest::addColumn<QString>("typed");         // empty: the prompt is cancelled
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QStringList>("arguments"); // empty: no tab
    QTest::addColumn<QString>("label");
    // The text splits at its first '@': the user goes to -l and the rest is the host.
    QTest::newRow("user and host") << "deploy@web.example" << true
                                   << QStringList{"-l", "deploy", "web.example"} << "deploy@web.example";
    // Only the first '@' splits, so "a@b@c" gives user a and host b@c.
    QTest::newRow("second at sign belongs to the host")
        << "a@b@c" << true << QStringList{"-l", "a", "b@c"} << "a@b@c";
    QTest::newRow("host alone takes USER") << "web.example" << true << QStringList{"web.example"}
                                           << "tess@web.example";
    // Nothing is trimmed: the blanks reach both ssh and the label.
    QTest::newRow("typed as is, blanks kept") << " web " << true << QStringList{" web "} << "tess@ web ";
    // Accepting an empty text opens no tab and calls no ssh, as cancelling does.
    QTest::newRow("empty") << "" << true << QStringList{} << "";
    QTest::newRow("cancelled") << "web.example" << false << QStringList{} << "";
}

void TerminalWindowTest::newSessionPrompt()
{
    QFETCH(QString, typed);
    QFETCH(bool, accept);
    QFETCH(QStringList, arguments);
    QFETCH(QString, label);
    SshTerminalWindow window;
    // The answer is queued before the action, so the prompt takes it while the trigger runs.
    ModalDriver driver;
    if (accept)
        driver.typeText(typed);
    else
        driver.cancelInput();
    trigger(window, QStringLiteral("New &SSH Session..."));
    QCOMPARE(driver.titles, QStringList{"New SSH Session"});
    QCOMPARE(driver.texts, QStringList{"Host (or user@host):"});
    // Rows with no arguments expect no tab and no ssh call at all.
    if (arguments.isEmpty()) {
        QCOMPARE(tabsOf(window)->count(), 0);
        QCOMPARE(fakes->callCount(QStringLiteral("ssh")), 0);
        return;
    }
    QCOMPARE(tabsOf(window)->count(), 1);
    QCOMPARE(tabsOf(window)->tabText(0), label);
    endStandIn(terminalAt(window, 0));
    QCOMPARE(fakes->arguments(QStringLiteral("ssh")), arguments);
}

void TerminalWindowTest::optionLikeTargetIsRefused_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    // %1 is filled with the refused part only, not the whole text: for "alice@-p2222" it is
    // "-p2222".
    const QString host = QStringLiteral("The host \"%1\" starts with \"-\" and would be taken as an option by the "
                                        "SSH client. Enter a host name or address.");
    const QString user = QStringLiteral("The user name \"%1\" starts with \"-\" and would be taken as an option by "
                                        "the SSH client. Enter a user name.");
    QTest::newRow("host") << "-oProxyCommand=touch /tmp/x" << host.arg("-oProxyCommand=touch /tmp/x");
    // The text splits at '@', so only the user part "-oProxyCommand=x" is refused here.
    QTest::newRow("user") << "-oProxyCommand=x@127.0.0.1" << user.arg("-oProxyCommand=x");
    QTest::newRow("host after the user") << "alice@-p2222" << host.arg("-p2222");
    // With both parts starting with '-', the host's message is the one expected.
    QTest::newRow("both") << "-l@-h" << host.arg("-h");
    // A lone "-" has no '@', so all of it is the host.
    QTest::newRow("a lone dash") << "-" << host.arg("-");
}

// The main window's refusal, word for word: nothing reaches ssh, no tab opens.
void TerminalWindowTest::optionLikeTargetIsRefused()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    SshTerminalWindow window;
    ModalDriver driver;
    // Two answers in order: the text for the prompt, then Ok for the refusal box.
    driver.typeText(typed);
    driver.pressButton(QMessageBox::Ok);
    trigger(window, QStringLiteral("New &SSH Session..."));
    // Both answers were used, so the refusal box did open after the prompt.
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.titles, (QStringList{"New SSH Session", "New SSH Session"}));
    // The refusal is the second dialog and carries the same title as the prompt.
    QCOMPARE(driver.texts.value(1), message);
    QCOMPARE(tabsOf(window)->count(), 0);
    QCOMPARE(fakes->callCount(QStringLiteral("ssh")), 0);
}

void TerminalWindowTest::endedSessionIsMarkedAndRenameReplacesTheLabel()
{
    SshTerminalWindow window;
    // Arguments in order: host, user, port, key path, label and colour, with empty strings where
    // none is given.
    TerminalWidget* first = window.newSshTab(QStringLiteral("h1"), QString(), 22, QString(), QString(), QString());
    TerminalWidget* second = window.newSshTab(QStringLiteral("h2"), QStringLiteral("ops"), 2200,
                                              QStringLiteral("/k/id"), QStringLiteral("Prod"), QString());
    QTabWidget* tabs = tabsOf(window);
    // The newest tab becomes current, so the rename triggered below acts on the second tab.
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(tabs->tabText(0), QStringLiteral("tess@h1"));
    // A given label is shown instead of user@host.
    QCOMPARE(tabs->tabText(1), QStringLiteral("Prod"));

    endStandIn(second);
    // Both stand-ins start at once: either may record its call first, and
    // the first, still running, may not have recorded it yet.
    QTRY_COMPARE_WITH_TIMEOUT(fakes->callCount(QStringLiteral("ssh")), 2, 20000);
    QList<QStringList> calls;
    for (int call = 1; call <= 2; ++call)
        calls << fakes->arguments(QStringLiteral("ssh"), call);
    QVERIFY(calls.contains(QStringList{"h1"}));
    // Port 22 and the empty user and key add no options, so the first call passes the host alone.
    QVERIFY(calls.contains(QStringList{"-l", "ops", "-p", "2200", "-i", "/k/id", "h2"}));
    // " [closed]" is appended only to the ended tab's label; the other keeps its own.
    QCOMPARE(tabs->tabText(1), QStringLiteral("Prod [closed]"));
    QCOMPARE(tabs->tabText(0), QStringLiteral("tess@h1"));
    ModalDriver driver;
    driver.typeText(QStringLiteral("Build box"));
    trigger(window, QStringLiteral("&Rename Tab..."));
    QCOMPARE(driver.titles, QStringList{"Rename Tab"});
    QCOMPARE(driver.texts, QStringList{"Tab name:"});
    QCOMPARE(tabs->tabText(1), QStringLiteral("Build box"));

    // A rename to nothing, or a cancelled one, keeps the label.
    ModalDriver again;
    // An empty text and a cancel are queued for the two renames of tab 0; pending() at 0 shows
    // both prompts opened.
    again.typeText(QString());
    again.cancelInput();
    window.renameTab(0);
    window.renameTab(0);
    QCOMPARE(again.pending(), 0);
    QCOMPARE(tabs->tabText(0), QStringLiteral("tess@h1"));
    endStandIn(first);
    // The suffix is appended to whatever label the tab holds when its session ends.
    QCOMPARE(tabs->tabText(0), QStringLiteral("tess@h1 [closed]"));
}

void TerminalWindowTest::closeQuestion()
{
    SshTerminalWindow window;
    // Two shell tabs, so closing one leaves the window with a tab.
    window.newShellTab();
    QPointer<TerminalWidget> running = window.newShellTab();
    QVERIFY(running->isRunning());

    ModalDriver driver;
    // No keeps the tab; the shell is then asked to echo, to show it still runs.
    driver.pressButton(QMessageBox::No);
    window.closeTab(1);
    QCOMPARE(driver.titles, QStringList{"Close Tab"});
    QCOMPARE(driver.texts, QStringList{"Session is still active. Close anyway?"});
    QCOMPARE(tabsOf(window)->count(), 2);
    QVERIFY(running->isRunning());
    running->sendText(QStringLiteral("echo still here\r"));
    // "\nstill here\n" matches the output line alone, not the typed command line that holds
    // "echo".
    QTRY_VERIFY_WITH_TIMEOUT(screenText(running).contains(QLatin1String("\nstill here\n")), 20000);

    // Yes closes the tab; the terminal is deleted later, hence the QTRY on the pointer.
    driver.pressButton(QMessageBox::Yes);
    window.closeTab(1);
    QCOMPARE(tabsOf(window)->count(), 1);
    QTRY_VERIFY(running.isNull());
    // Nothing is asked and nothing closes for an index with no tab.
    window.closeTab(5);   // no such tab
    QCOMPARE(tabsOf(window)->count(), 1);
}

// Ctrl+W is the shell's delete-word: typed into a running shell it deletes
// the word and asks nothing. The window closes a tab with Ctrl+Shift+W,
// and its question does not take Return as Yes.
void TerminalWindowTest::ctrlLettersReachTheShell()
{
    // Overrides the SHELL that init set, for this test only.
    ScopedEnv bash("SHELL", "/bin/bash");
    SshTerminalWindow window;
    window.show();
    window.activateWindow();
    // The keys below go to the focused view, so the window must be active first.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    TerminalWidget* terminal = window.newShellTab();
    auto* view = terminal->findChild<QPlainTextEdit*>();
    view->setFocus();
    // "$ " or, for root, "# ".
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).trimmed().endsWith(QLatin1Char('$'))
                                 || screenText(terminal).trimmed().endsWith(QLatin1Char('#')),
                             20000);

    {
        ModalDriver guard;   // fails the test on any dialog that opens
        QTest::keyClicks(view, QStringLiteral("echo one two"));
        // Ctrl+W removes "two", so Return runs "echo one" and a line holding just "one" appears.
        QTest::keyClick(view, Qt::Key_W, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).split(QLatin1Char('\n')).contains(QStringLiteral("one")), 20000);
        QCOMPARE(guard.titles, QStringList{});
        QCOMPARE(tabsOf(window)->count(), 1);
    }

    ModalDriver driver;
    // Checks that No is the default button, then presses Return on the box, which answers No: the
    // tab stays and the shell runs on.
    driver.enqueue([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::No));
        QTest::keyClick(box, Qt::Key_Return);
    });
    // Ctrl+Shift+W typed into the view reaches the window's Close Tab shortcut.
    QTest::keyClick(view, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(driver.titles, QStringList{"Close Tab"});
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(tabsOf(window)->count(), 1);
    QVERIFY(terminal->isRunning());
    // The shell is ended with exit so no running child outlives the test.
    QSignalSpy finished(terminal, &TerminalWidget::processFinished);
    terminal->sendText(QStringLiteral("exit\r"));
    QVERIFY(finished.wait(20000));
}

void TerminalWindowTest::closingTheOnlyTabDeletesTheWindow()
{
    auto* window = new SshTerminalWindow;
    // Deleted on close; the QPointer then shows that closing the last tab closed and deleted the
    // window.
    window->setAttribute(Qt::WA_DeleteOnClose);
    TerminalWidget* terminal = window->newSshTab(QStringLiteral("h"), QString(), 22, QString(), QString(), QString());
    window->show();
    // The ended session means closing the tab asks no question.
    endStandIn(terminal);
    QPointer<SshTerminalWindow> alive = window;
    trigger(*window, QStringLiteral("&Close Tab"));   // Ctrl+Shift+W
    // Deletion is deferred, so QTRY waits for the pointer to clear.
    QTRY_VERIFY(alive.isNull());
}

void TerminalWindowTest::tabActionsWithoutTabDoNothing()
{
    SshTerminalWindow window;
    window.show();
    ModalDriver guard;   // fails the test on any dialog that opens
    // Each tab action from the menu, with no tab open, must return without a dialog.
    for (const char* text : {"&Close Tab", "&Rename Tab...", "Set Tab &Color..."})
        trigger(window, QString::fromLatin1(text));
    // Index -1, which a tab bar gives when there is no tab, must do nothing either.
    window.closeTab(-1);
    window.renameTab(-1);
    window.colorTab(-1);
    // A short wait lets any dialog that was queued show before the guard's titles are read.
    QTest::qWait(100);
    QCOMPARE(guard.titles, QStringList{});
    // Closing no tab must leave the window open.
    QVERIFY(window.isVisible());
}

void TerminalWindowTest::themeChangesOnlyTheCurrentTab()
{
    SshTerminalWindow window;
    TerminalWidget* first = window.newShellTab();
    TerminalWidget* second = window.newShellTab();
    // The first tab's sheet is kept to show later that it is untouched.
    const QString before = first->findChild<QPlainTextEdit*>()->styleSheet();
    // The theme goes to the current tab, the second, since it is the newest.
    trigger(window, QStringLiteral("Theme: Monokai"));
    QCOMPARE(second->currentTheme().name, QStringLiteral("Monokai"));
    QVERIFY(second->findChild<QPlainTextEdit*>()->styleSheet().contains(QLatin1String("#272822")));
    // The first tab keeps the theme a new tab starts with.
    QCOMPARE(first->currentTheme().name, QStringLiteral("Quorvane Dark"));
    QCOMPARE(first->findChild<QPlainTextEdit*>()->styleSheet(), before);
}

void TerminalWindowTest::tabColours()
{
    SshTerminalWindow window;
    window.newSshTab(QStringLiteral("a"), QString(), 22, QString(), QString(), QString());
    // A name QColor can't read leaves the default text colour, as no colour does.
    window.newSshTab(QStringLiteral("b"), QString(), 22, QString(), QString(), QStringLiteral("no such colour"));
    window.newSshTab(QStringLiteral("c"), QString(), 22, QString(), QString(), QStringLiteral("#22c55e"));
    window.newSshTab(QStringLiteral("d"), QString(), 22, QString(), QString(), QStringLiteral("teal"));
    QTabBar* bar = tabsOf(window)->tabBar();
    QCOMPARE(bar->tabTextColor(1), bar->tabTextColor(0));
    QCOMPARE(bar->tabTextColor(2), QColor(QStringLiteral("#22c55e")));
    // Named colours are read as QColor reads them, so "teal" gives #008080.
    QCOMPARE(bar->tabTextColor(3), QColor(QStringLiteral("#008080")));   // "teal"

    ModalDriver driver;
    // First answer: the dialog opened from the menu on tab 2 is checked to start at the tab's
    // colour, then accepts a new one.
    driver.enqueue([](QWidget* w) {
        auto* dialog = qobject_cast<QColorDialog*>(w);
        QVERIFY(dialog);
        QCOMPARE(dialog->currentColor(), QColor(QStringLiteral("#22c55e")));   // starts at the tab's colour
        dialog->setCurrentColor(QColor(QStringLiteral("#8b5cf6")));
        dialog->accept();
    });
    // Second answer: the dialog from colorTab(2) is rejected, which keeps the colour just set.
    driver.reject();
    tabsOf(window)->setCurrentIndex(2);
    trigger(window, QStringLiteral("Set Tab &Color..."));
    window.colorTab(2);
    QCOMPARE(driver.titles, (QStringList{"Tab Color", "Tab Color"}));
    QCOMPARE(bar->tabTextColor(2), QColor(QStringLiteral("#8b5cf6")));
    for (int i = 0; i < 4; ++i)
        endStandIn(terminalAt(window, i));
}

void TerminalWindowTest::tabMenu()
{
    SshTerminalWindow window;
    window.show();
    // Tab rectangles are valid only once the bar is laid out, hence the wait for exposure and the
    // QTRY.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TerminalWidget* first = window.newSshTab(QStringLiteral("a"), QString(), 22, QString(), QString(), QString());
    window.newShellTab();
    endStandIn(first);
    QTabBar* bar = tabsOf(window)->tabBar();
    QTRY_VERIFY(bar->tabRect(0).isValid());

    QStringList entries;
    ModalDriver driver;
    driver.typeText(QStringLiteral("renamed"));
    // Opens the bar's menu at the first tab's centre, reads its entries and picks "Rename Tab...",
    // which the queued text answers.
    QVERIFY(runContextMenu(bar, bar->tabRect(0).center(), {QStringLiteral("Rename Tab...")},
                           [&](QMenu* menu) { entries = menuScript(menu); }));
    QCOMPARE(entries, (QStringList{"Rename Tab...", "Set Tab Color...", "---", "Close Tab"}));
    QCOMPARE(bar->tabText(0), QStringLiteral("renamed"));

    // The ended session closes without a question; the tab under the pointer goes.
    QVERIFY(runContextMenu(bar, bar->tabRect(0).center(), {QStringLiteral("Close Tab")}));
    QCOMPARE(bar->count(), 1);
    // The shell tab moved to index 0 once the first tab closed.
    QCOMPARE(bar->tabText(0), QStringLiteral("Local Shell"));
    // Over no tab no menu opens.
    QVERIFY(!runContextMenu(bar, QPoint(bar->tabRect(0).right() + 5, bar->tabRect(0).center().y()), {}));
}

void TerminalWindowTest::lateSignalsFromAClosedTabAreHarmless()
{
    SshTerminalWindow window;
    // The QPointer follows the first terminal past the closing of its tab.
    QPointer<TerminalWidget> gone = window.newSshTab(QStringLiteral("a"), QString(), 22, QString(), QString(), QString());
    window.newSshTab(QStringLiteral("b"), QString(), 22, QString(), QStringLiteral("Keep"), QString());
    endStandIn(gone);
    // Closing the tab defers deletion, so the widget and its signals still exist here.
    window.closeTab(0);
    QVERIFY(!gone.isNull());   // deleted later
    // Signals from the closed terminal must not change the remaining tab's label or the tab count.
    Q_EMIT gone->titleChanged(QStringLiteral("late title"));
    Q_EMIT gone->processFinished(0);
    QCOMPARE(tabsOf(window)->count(), 1);
    QCOMPARE(tabsOf(window)->tabText(0), QStringLiteral("Keep"));
    QTRY_VERIFY(gone.isNull());
    endStandIn(terminalAt(window, 0));
}

// Debian has no /bin/zsh: an empty SHELL falls back to the account's shell.
void TerminalWindowTest::shellFallback()
{
    ScopedEnv empty("SHELL", "");
    // With SHELL empty, userShell falls back to another shell.
    const QString found = SshTerminalWindow::userShell();
    // Where /bin/zsh exists the fallback gives it; elsewhere any executable other than /bin/zsh
    // passes.
    if (QFileInfo::exists(QStringLiteral("/bin/zsh")))
        QCOMPARE(found, QStringLiteral("/bin/zsh"));
    else
        QVERIFY2(found != QLatin1String("/bin/zsh") && QFileInfo(found).isExecutable(), qPrintable(found));
    // A SHELL that is set is returned as it is.
    ScopedEnv set("SHELL", "/bin/dash");
    QCOMPARE(SshTerminalWindow::userShell(), QStringLiteral("/bin/dash"));
}

void TerminalWindowTest::drawnUnderEitherTheme_data()
{
    QTest::addColumn<StyleManager::Theme>("theme");
    QTest::addColumn<QString>("selectedText");   // the sheet's colour for a selected tab's label
    QTest::newRow("dark") << StyleManager::Dark << "#0ea5e9";
    QTest::newRow("light") << StyleManager::Light << "#0369a1";
}

// A site's colour, or one set with "Set Tab Color...", is the colour the tab
// is drawn in, selected or not; tabs without one keep the theme's colours.
void TerminalWindowTest::drawnUnderEitherTheme()
{
    QFETCH(StyleManager::Theme, theme);
    QFETCH(QString, selectedText);
    // The theme stays applied until the row ends; the destructor then clears the sheet.
    ThemeInUse themed(theme);
    const QColor red(QStringLiteral("#dc2626"));
    SshTerminalWindow window;
    // red.name() gives "#dc2626", passed as the site's colour text.
    window.newSshTab(QStringLiteral("a"), QString(), 22, QString(), QStringLiteral("Red site"), red.name());
    window.newSshTab(QStringLiteral("b"), QString(), 22, QString(), QStringLiteral("Plain site"), QString());
    window.newSshTab(QStringLiteral("c"), QString(), 22, QString(), QStringLiteral("Chosen"), QString());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTabBar* bar = tabsOf(window)->tabBar();

    ModalDriver driver;
    driver.enqueue([red](QWidget* modal) {
        auto* dialog = qobject_cast<QColorDialog*>(modal);
        QVERIFY(dialog);
        dialog->setCurrentColor(red);
        dialog->accept();
    });
    trigger(window, QStringLiteral("Set Tab &Color..."));   // on the current tab, "Chosen"
    QCOMPARE(driver.pending(), 0);
    // QTRY allows for the repaint after the colour is set; 5 pixels are enough to show the label
    // is drawn in red despite blended edges.
    QTRY_VERIFY2(pixelsNear(bar, 2, red) >= 5, "the selected tab shows its colour");
    QVERIFY2(pixelsNear(bar, 0, red) >= 5, "a tab not selected shows its colour");
    // The plain tab has no pixel near the red.
    QCOMPARE(pixelsNear(bar, 1, red), 0);
    // Where no colour is set, the theme's stays: a selected plain tab reads
    // in the sheet's colour for it.
    QCOMPARE(pixelsNear(bar, 1, QColor(selectedText)), 0);
    // Once selected, the plain tab's label must turn to the sheet's colour for a selected tab.
    tabsOf(window)->setCurrentIndex(1);
    QTRY_VERIFY(pixelsNear(bar, 1, QColor(selectedText)) >= 5);
    for (int i = 0; i < 3; ++i)
        endStandIn(terminalAt(window, i));
}

void TerminalWindowTest::newTerminalsTakeTheKeys_data()
{
    QTest::addColumn<StyleManager::Theme>("theme");
    QTest::newRow("dark") << StyleManager::Dark;
    QTest::newRow("light") << StyleManager::Light;
}

// A window opened for a session, and a tab opened in it, take what is typed
// next: no click first.
void TerminalWindowTest::newTerminalsTakeTheKeys()
{
    QFETCH(StyleManager::Theme, theme);
    ThemeInUse themed(theme);
    ScopedEnv bash("SHELL", "/bin/bash");
    // Deleted on close; the scope guard deletes the window if the test ends while it still exists.
    auto* window = new SshTerminalWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<SshTerminalWindow> alive = window;
    const auto closeWindow = qScopeGuard([alive] {
        if (alive)
            delete alive.data();
    });
    TerminalWidget* first = window->newShellTab();
    window->show();
    // Keys go to the window handle, not to a widget, so the terminal must have taken focus by
    // itself.
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTRY_VERIFY_WITH_TIMEOUT(atPrompt(first), 20000);
    // Each character is sent to the window as a key click through toLatin1, which fits the plain
    // ASCII typed here.
    const auto type = [window](const QString& text) {
        for (const QChar c : text)
            QTest::keyClick(window->windowHandle(), c.toLatin1());
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    };
    type(QStringLiteral("echo first-typed"));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(first).split(QLatin1Char('\n')).contains(QStringLiteral("first-typed")), 20000);

    // The shortcut opens a second tab, which must take the keys without a click.
    QTest::keyClick(window->windowHandle(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);   // New Local Shell
    QCOMPARE(tabsOf(*window)->count(), 2);
    TerminalWidget* second = terminalAt(*window, 1);
    QTRY_VERIFY_WITH_TIMEOUT(atPrompt(second), 20000);
    type(QStringLiteral("echo second-typed"));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(second).split(QLatin1Char('\n')).contains(QStringLiteral("second-typed")),
                             20000);
    // The second echo must not reach the first shell.
    QVERIFY(!screenText(first).contains(QLatin1String("second-typed")));
}

// A program that reads nothing leaves a paste waiting: the window goes on
// answering, and the tab shows the program's end when it comes.
void TerminalWindowTest::hugePasteNeverHoldsTheWindow()
{
    SshTerminalWindow window;
    // stty raw -echo stops the tty echoing the paste, and sleep reads nothing, so the paste stays
    // waiting.
    TerminalWidget* terminal = window.newProgramTab(
        QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("stty raw -echo; echo READY; sleep 5")}, QString());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).contains(QLatin1String("READY")), 20000);
    // The paste is a million characters, against the more than 900000 checked as still waiting
    // just after it.
    QApplication::clipboard()->setText(QString(1000000, QLatin1Char('p')));
    Heartbeat heartbeat;
    QTest::keyClick(terminal->findChild<QPlainTextEdit*>(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // Most of the paste is still waiting right after the key, so the keypress returned without
    // writing it all.
    QVERIFY(terminal->pendingBytes() > 900000);
    QTRY_VERIFY_WITH_TIMEOUT(tabsOf(window)->tabText(0).endsWith(QLatin1String(" [closed]")), 30000);
    qInfo("1,000,000 characters pasted into a program that reads nothing: longest gap %lld ms",
          heartbeat.longestGapMs());
    // The longest gap must stay under 250 ms while the paste waits and the program ends.
    QVERIFY2(heartbeat.longestGapMs() < 250, qPrintable(QString::number(heartbeat.longestGapMs())));
    // The screen ends with the exit line for code 0, shown once sleep ends.
    QVERIFY2(screenText(terminal).endsWith(QLatin1String("\n[Process exited with code 0]\n")),
             qPrintable(screenText(terminal).right(200)));
    // Bytes the program never read are dropped when it ends.
    QCOMPARE(terminal->pendingBytes(), 0);
}

// Quitting ends the programs of every terminal window still open, as closing
// each window would: SIGTERM and a hang-up, and a kill for one that
// outlives both.
void TerminalWindowTest::quitEndsEveryTerminalsPrograms()
{
    // The grace is cut to 500 ms so the kill for the program ignoring both signals comes soon; the
    // guard restores it even if the test fails.
    const int grace = TerminalWidget::quitGraceMs;
    TerminalWidget::quitGraceMs = 500;
    const auto restore = qScopeGuard([grace] { TerminalWidget::quitGraceMs = grace; });
    QTemporaryDir dir;
    auto* window = new SshTerminalWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // %1 names the signals the script ignores; $0 is the file it writes its pid to, passed after
    // the script.
    const QString script = QStringLiteral("trap '' %1; echo $$ > \"$0\"; echo READY; while :; do sleep 0.1; done");
    TerminalWidget* hangUpIgnored = window->newProgramTab(
        QStringLiteral("sh"), {QStringLiteral("-c"), script.arg(QStringLiteral("HUP")), dir.filePath(QStringLiteral("a"))},
        QString());
    TerminalWidget* bothIgnored = window->newProgramTab(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), script.arg(QStringLiteral("HUP TERM")), dir.filePath(QStringLiteral("b"))}, QString());
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(screenText(hangUpIgnored).contains(QLatin1String("READY"))
                                 && screenText(bothIgnored).contains(QLatin1String("READY")),
                             20000);
    QList<int> pids;
    // Each pid is read from the file its script wrote.
    for (const char* name : {"a", "b"})
        pids << readFile(dir.filePath(QLatin1String(name))).trimmed().toInt();
    QVERIFY(pids.at(0) > 0 && pids.at(1) > 0);
    // A guard kills both programs if the test fails before the check below.
    const auto kill = qScopeGuard([pids] {
        for (int pid : pids)
            ::kill(pid, SIGKILL);
    });

    // Quitting closes the windows too, but deletes them only after this.
    QPointer<SshTerminalWindow> alive = window;
    // quit runs once exec starts its loop; exec returns after quitting has ended the terminals'
    // programs.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    for (int pid : pids) {
        errno = 0;
        // kill with signal 0 only checks that the process exists; ESRCH means it is gone.
        QVERIFY2(::kill(pid, 0) < 0 && errno == ESRCH, qPrintable(QString::number(pid)));
    }
    // The window is closed but not yet deleted, so it is deleted here.
    delete alive.data();
}

void TerminalWindowTest::sshSessionToLoopbackServer()
{
    LoopbackSshd sshd;
    QString error;
    // The server's start error becomes the failure message.
    QVERIFY2(sshd.start(&error), qPrintable(error));
    // The ssh client wrappers go into this test's fakes.
    sshd.installClientWrappers(*fakes);

    SshTerminalWindow window;
    window.show();
    TerminalWidget* terminal = window.newSshTab(sshd.host(), LoopbackSshd::user(), sshd.port(), QString(),
                                                QString(), QString());
    // With no label given, the tab shows the user and the server's host.
    QCOMPARE(tabsOf(window)->tabText(0), LoopbackSshd::user() + QStringLiteral("@127.0.0.1"));
    QSignalSpy finished(terminal, &TerminalWidget::processFinished);
    // The session lives in the fixture's home, not the account's. The shell
    // compares: a line holding the path would wrap where a long temporary
    // folder makes it longer than the view is wide.
    terminal->sendText(QStringLiteral("[ \"$HOME\" = '%1' ] && [ \"$(pwd)\" = '%1' ] && echo FIXTURE-HOME; "
                                      "exit 7\r").arg(sshd.homePath()));
    // On timeout the screen and the server's log are printed.
    QVERIFY2(finished.wait(30000), qPrintable(screenText(terminal) + QString::fromUtf8(sshd.log())));
    // The remote shell's exit code reaches processFinished.
    QCOMPARE(finished.first().first().toInt(), 7);
    const QStringList lines = screenText(terminal).split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral("FIXTURE-HOME")), qPrintable(lines.join(QLatin1Char('|'))));
    QVERIFY(lines.contains(QStringLiteral("[Process exited with code 7]")));
    // The last block is the empty line after the final newline, so the one before it is the exit
    // line.
    QTextBlock last = terminal->findChild<QPlainTextEdit*>()->document()->lastBlock().previous();
    QCOMPARE(last.text(), QStringLiteral("[Process exited with code 7]"));
    QCOMPARE(last.begin().fragment().charFormat().foreground().color().name(), QStringLiteral("#dc2626"));
    QVERIFY(tabsOf(window)->tabText(0).endsWith(QLatin1String(" [closed]")));
    sshd.stop();
}

void TerminalWindowTest::localShell()
{
    SshTerminalWindow window;
    window.show();
    TerminalWidget* terminal = window.newShellTab();
    QCOMPARE(tabsOf(window)->tabText(0), QStringLiteral("Local Shell"));
    // The title is the shell's name, taken from SHELL=/bin/sh.
    QCOMPARE(terminal->title(), QStringLiteral("sh"));
    QSignalSpy finished(terminal, &TerminalWidget::processFinished);
    // $TERM is printed between angle brackets so its value stands apart from the rest of the line.
    terminal->sendText(QStringLiteral("echo \"<$TERM>\"; exit\r"));
    QVERIFY(finished.wait(20000));
    // Text typed before the shell's first prompt is echoed ahead of it, so
    // the answer may follow the prompt on its line ("# <xterm-256color>").
    const QStringList lines = screenText(terminal).split(QLatin1Char('\n'));
    const bool answered = std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        // A line holding "echo" is the typed command, not the answer, and is skipped.
        return line.endsWith(QLatin1String("<xterm-256color>")) && !line.contains(QLatin1String("echo"));
    });
    QVERIFY2(answered, qPrintable(screenText(terminal)));
    // A shell tab does not follow the end of its process.
    QCOMPARE(tabsOf(window)->tabText(0), QStringLiteral("Local Shell"));
}

OT_TEST_MAIN(TerminalWindowTest)
#include "tst_terminalwindow.moc"
