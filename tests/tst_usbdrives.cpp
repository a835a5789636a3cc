// The USB Drives page against a diskutil stand-in that serves listing and
// description texts by their arguments: detection, the drive list, the
// announcement of a first drive, the analysis and the APFS encryption of the
// very volume the user confirmed.
#include "ui/vault/UsbDriveTab.h"

#include "FakeTools.h"
#include "Heartbeat.h"
#include "ModalDriver.h"
#include "OpenFiles.h"
#include "TestHome.h"
#include "WidgetLookup.h"

#include <QAbstractButton>
#include <QBrush>
#include <QFile>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// diskutil: "list external" prints the file "listing", "info X" the file
// "info.<last part of X>", "apfs encryptVolume" answers from "encrypt.*".
const QString diskutilHook = QStringLiteral(R"sh(
case "$1" in
list)
    [ -e "$FAKE_STATE/list.sleep" ] && exec sleep "$(cat "$FAKE_STATE/list.sleep")"
    [ -e "$FAKE_STATE/listing" ] && cat "$FAKE_STATE/listing" ;;
info) [ -e "$FAKE_STATE/info.${2##*/}" ] && cat "$FAKE_STATE/info.${2##*/}" ;;
apfs)
    [ -e "$FAKE_STATE/encrypt.sleep" ] && sleep "$(cat "$FAKE_STATE/encrypt.sleep")"
    [ -e "$FAKE_STATE/encrypt.err" ] && cat "$FAKE_STATE/encrypt.err" >&2
    exit "$(cat "$FAKE_STATE/encrypt.code" 2>/dev/null || echo 0)" ;;
esac
exit 0
)sh");

// Fields from which a diskutil-style description is built. The defaults give a mounted,
// unencrypted USB volume named STICK at /Volumes/STICK. An empty uuid leaves out the Volume UUID
// line entirely.
struct Drive
{
    QString volume = QStringLiteral("STICK");
    QString filesystem = QStringLiteral("MS-DOS FAT32");
    QString protocol = QStringLiteral("USB");
    QString mountPoint = QStringLiteral("/Volumes/STICK");
    // Only the byte count in parentheses feeds the tab's size column. The rows cases show that a
    // size without "(N Bytes)", or with an unreadable count, is shown as 0 MB.
    QString size = QStringLiteral("16.0 GB (16008609792 Bytes) (exactly 31266816 512-Byte-Units)");
    QString uuid;
    bool encrypted = false;
    bool mounted = true;

    // A default drive with only the filesystem text and the Encrypted answer changed. The analysis
    // and encryption tests use it to vary just the fields they judge.
    static Drive with(const QString& filesystem, bool encrypted = false)
    {
        Drive drive;
        drive.filesystem = filesystem;
        drive.encrypted = encrypted;
        return drive;
    }

    // A description laid out as diskutil does, indented and padded.
    QByteArray description() const
    {
        // Turns a flag into the Yes/No words the description uses for Mounted and Encrypted.
        const auto yes = [](bool flag) { return flag ? QStringLiteral("Yes") : QStringLiteral("No"); };
        // Each field is padded to a fixed column after its colon. The detection cases use other
        // paddings too, so the parser has to split on the colon rather than rely on a column.
        QStringList lines{
            QStringLiteral("   Device Identifier:         disk4"),
            QStringLiteral("   Device / Media Name:       Cruzer"),
            QString(),
            QStringLiteral("   Volume Name:               ") + volume,
            QStringLiteral("   Mounted:                   ") + yes(mounted),
            QStringLiteral("   Mount Point:               ") + mountPoint,
            QString(),
            QStringLiteral("   File System Personality:   ") + filesystem,
            QStringLiteral("   Protocol:                  ") + protocol,
            QStringLiteral("   Disk Size:                 ") + size,
            QStringLiteral("   Removable Media:           Removable"),
            QStringLiteral("   Encrypted:                 ") + yes(encrypted),
        };
        // The UUID line is what lets the recheck tests give two volumes the same name but
        // different identities.
        if (!uuid.isEmpty())
            lines << QStringLiteral("   Volume UUID:               ") + uuid;
        // The trailing newline keeps the last field a complete line.
        return lines.join(QLatin1Char('\n')).toUtf8() + '\n';
    }
};

// Controls a scripted diskutil. The hook re-reads files in the state directory on every call, so
// each setter changes only the next and later calls. No process has to be restarted between steps
// of a test.
class Diskutil
{
public:
    Diskutil()
    {
        // The hook can only be set on a tool that has been installed, so install comes first.
        fakes.install(QStringLiteral("diskutil"));
        fakes.setHook(QStringLiteral("diskutil"), diskutilHook);
    }
    void setListing(const QByteArray& text) { write(QStringLiteral("listing"), text); }
    void setInfo(const QString& disk, const QByteArray& text) { write(QStringLiteral("info.") + disk, text); }
    // One attached drive, disk4.
    void attach(const Drive& drive)
    {
        // Only the first line starts with "/dev/". The detection cases show that only such lines
        // name a disk, so this listing yields disk4 alone.
        setListing("/dev/disk4 (external, physical):\n   #: TYPE NAME SIZE IDENTIFIER\n"
                   "   0: FDisk_partition_scheme *16.0 GB disk4\n");
        setInfo(QStringLiteral("disk4"), drive.description());
    }
    // An empty listing makes "list" print nothing. The info file is kept, so a later setListing
    // brings the same drive back.
    void detach() { setListing(""); }
    // The listing hangs for that long.
    void setListingSleep(int seconds) { write(QStringLiteral("list.sleep"), QByteArray::number(seconds)); }
    // The code becomes diskutil's exit status and err its stderr. A sleep file is only written for
    // a positive delay, and the hook sleeps before answering.
    void setEncryption(int code, const QByteArray& err, double sleepSeconds = 0)
    {
        write(QStringLiteral("encrypt.code"), QByteArray::number(code));
        write(QStringLiteral("encrypt.err"), err);
        if (sleepSeconds > 0)
            write(QStringLiteral("encrypt.sleep"), QByteArray::number(sleepSeconds));
    }
    // Every call so far, arguments joined by blanks.
    QStringList calls() const
    {
        QStringList all;
        // Call indices run from 1 to callCount inclusive, so the list keeps the order in which the
        // calls were made.
        for (int i = 1; i <= fakes.callCount(QStringLiteral("diskutil")); ++i)
            all << fakes.arguments(QStringLiteral("diskutil"), i).join(QLatin1Char(' '));
        return all;
    }
    // Counts exact "list external" calls. Tests compare it before and after an action to tell
    // whether a listing ran.
    int listings() const { return calls().count(QStringLiteral("list external")); }

private:
    // Truncate makes each write replace the file's earlier contents. If the open fails, QVERIFY
    // records the failure and returns from this helper only; the test goes on.
    void write(const QString& name, const QByteArray& data)
    {
        QFile file(fakes.stateDir() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }

    FakeTools fakes;
};

// A tab whose first refresh has run and which polls no further by itself.
std::unique_ptr<UsbDriveTab> openTab()
{
    // The poll timer is stopped before the event loop runs, so only the tab's own first refresh
    // happens. A failed wait only warns, because QVERIFY returns void and cannot be used in a
    // function that returns a value.
    auto tab = std::make_unique<UsbDriveTab>();
    tab->findChild<QTimer*>(QStringLiteral("pollTimer"))->stop();
    // The spy exists before the wait starts, so the first listing's signal, emitted from the event
    // loop, is not missed.
    QSignalSpy listed(tab.get(), &UsbDriveTab::drivesListed);
    if (!listed.wait(20000))
        qWarning("the tab's first listing did not end");
    return tab;
}

// Refreshes and waits for the rows, which the listing puts in from the
// event loop.
void refreshed(UsbDriveTab& tab)
{
    // The spy is made before refreshDrives. A drivesListed emitted inside the call is therefore
    // caught, and only a later emission is waited for, up to 20 s.
    QSignalSpy listed(&tab, &UsbDriveTab::drivesListed);
    tab.refreshDrives();
    if (listed.isEmpty())
        QVERIFY(listed.wait(20000));
}

QTreeWidget* tree(UsbDriveTab& tab)
{
    return tab.findChild<QTreeWidget*>(QStringLiteral("driveTree"));
}

QStringList logLines(UsbDriveTab& tab)
{
    const QString text = tab.findChild<QTextEdit*>(QStringLiteral("usbLog"))->toPlainText();
    // Splitting an empty text would give one empty line. An empty log is returned as no lines, so
    // tests can compare it with an empty list.
    return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
}

void selectFirst(UsbDriveTab& tab)
{
    // On an empty tree QVERIFY returns from this helper, and the calling test stops at its next
    // check.
    QVERIFY(tree(tab)->topLevelItemCount() > 0);
    tree(tab)->setCurrentItem(tree(tab)->topLevelItem(0));
}

// Six fields in a fixed order, joined by '|'. An empty field leaves two bars side by side:
// "A|/dev/disk4|||usb|0" has no filesystem, no mount point and a size of 0.
QString summary(const UsbDriveInfo& d)
{
    return QStringList{d.volumeName, d.device, d.filesystem, d.mountPoint, d.protocol,
                       QString::number(d.sizeBytes)}
        .join(QLatin1Char('|'));
}

} // namespace

class UsbDrivesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each test function gets a fresh TestHome, which is destroyed again in cleanup.
    void init() { home = std::make_unique<TestHome>(); }
    void cleanup() { home.reset(); }

    void detection_data();
    void detection();
    void rows_data();
    void rows();
    void firstDriveIsAnnouncedOnce();
    void analysis_data();
    void analysis();
    void encryptionRefusals_data();
    void encryptionRefusals();
    void encryptionRuns_data();
    void encryptionRuns();
    void driveInfo();
    void confirmedVolumeIsRecheckedBeforeEncryption_data();
    void confirmedVolumeIsRecheckedBeforeEncryption();
    void selectionSurvivesPolls_data();
    void selectionSurvivesPolls();
    void missingDiskutilIsTold();
    void hungDiskutilIsToldNotWaitedFor();

private:
    std::unique_ptr<TestHome> home;
};

// Columns: the listing text; the info files as "disk=description"; the info calls expected after
// "list external"; and the summaries of the drives kept.
void UsbDrivesTest::detection_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QStringList>("infos"); // "disk=description", one per disk
    QTest::addColumn<QStringList>("described");
    QTest::addColumn<QStringList>("drives");

    // Joins C strings into one description, one line each.
    const auto text = [](std::initializer_list<const char*> lines) {
        QStringList all;
        for (const char* line : lines)
            all << QString::fromUtf8(line);
        return all.join(QLatin1Char('\n'));
    };
    // 1073741824 bytes is exactly 2^30, so the expected size column of each summary reads
    // 1073741824.
    const QString usbStick = text({"   Volume Name:   STICK", "   Protocol:      USB",
                                   "   Mount Point:   /Volumes/STICK",
                                   "   File System Personality:  ExFAT",
                                   "   Disk Size:   1.0 GB (1073741824 Bytes) (exactly 2097152 512-Byte-Units)"});

    // disk4 is named on two lines, yet only one info call is expected.
    QTest::newRow("a disk named twice is described once")
        << QByteArray("/dev/disk4 (external, physical):\n   0: *1.0 GB disk4\n/dev/disk4 (external):\n")
        << QStringList{"disk4=" + usbStick} << QStringList{"info disk4"}
        << QStringList{"STICK|/dev/disk4|ExFAT|/Volumes/STICK|USB|1073741824"};
    // The indented "/dev/disk5" line is ignored. The bare "/dev/disk6" still counts as a disk.
    QTest::newRow("only lines that start with the device path")
        << QByteArray("   /dev/disk5 (external)\n/dev/disk6\n") << QStringList{"disk6=" + usbStick}
        << QStringList{"info disk6"} << QStringList{"STICK|/dev/disk6|ExFAT|/Volumes/STICK|USB|1073741824"};
    // All three disks are described, but only disk4 is kept. It says "usb" in lower case; disk5
    // has another protocol and disk6 has an empty volume name.
    QTest::newRow("protocol in any case; others and unnamed volumes dropped")
        << QByteArray("/dev/disk4 (external)\n/dev/disk5 (external)\n/dev/disk6 (external)\n")
        << QStringList{"disk4=" + text({"Volume Name: A", "Protocol: usb"}),
                       "disk5=" + text({"Volume Name: B", "Protocol: Thunderbolt"}),
                       "disk6=" + text({"Volume Name:", "Protocol: USB"})}
        << QStringList{"info disk4", "info disk5", "info disk6"} << QStringList{"A|/dev/disk4|||usb|0"};
    // Only the first colon separates key from value, so "a:b" and "/Volumes/a:b" survive whole.
    QTest::newRow("a value keeps its later colons")
        << QByteArray("/dev/disk4\n")
        << QStringList{"disk4=" + text({"Volume Name: a:b", "Protocol: USB", "Mount Point: /Volumes/a:b"})}
        << QStringList{"info disk4"} << QStringList{"a:b|/dev/disk4||/Volumes/a:b|USB|0"};
    // Both filesystem keys are read and the one further down wins. disk4 ends on "Type (Bundle):
    // apfs"; disk5 ends on the personality line.
    QTest::newRow("the later filesystem line wins")
        << QByteArray("/dev/disk4\n/dev/disk5\n")
        << QStringList{"disk4=" + text({"Volume Name: A", "Protocol: USB", "File System Personality: APFS",
                                        "Type (Bundle): apfs"}),
                       "disk5=" + text({"Volume Name: B", "Protocol: USB", "Type (Bundle): msdos",
                                        "File System Personality: MS-DOS FAT32"})}
        << QStringList{"info disk4", "info disk5"}
        << QStringList{"A|/dev/disk4|apfs||USB|0", "B|/dev/disk5|MS-DOS FAT32||USB|0"};
    QTest::newRow("no output at all") << QByteArray() << QStringList{} << QStringList{} << QStringList{};
    // A disk whose info file is missing is still asked about, but yields no drive.
    QTest::newRow("a description that says nothing")
        << QByteArray("/dev/disk4\n") << QStringList{} << QStringList{"info disk4"} << QStringList{};
}

// The tab is built without the event loop ever running, so its deferred first refresh does not
// happen. The exact call list proves detectUsbDrives alone made every diskutil call.
void UsbDrivesTest::detection()
{
    QFETCH(QByteArray, listing);
    QFETCH(QStringList, infos);
    QFETCH(QStringList, described);
    QFETCH(QStringList, drives);

    Diskutil diskutil;
    diskutil.setListing(listing);
    for (const QString& info : infos)
        diskutil.setInfo(info.section('=', 0, 0), info.section('=', 1).toUtf8());
    // Detection alone: the tab's own first refresh never gets its turn here.
    UsbDriveTab tab;
    tab.findChild<QTimer*>(QStringLiteral("pollTimer"))->stop();

    QStringList found;
    for (const UsbDriveInfo& drive : tab.detectUsbDrives())
        found << summary(drive);
    QCOMPARE(found, drives);
    QCOMPARE(diskutil.calls(), QStringList{"list external"} + described);
}

// Expected size texts. 1073741824 bytes is 1.0 GB, while one byte less shows in whole MB as 1024
// MB (1023.99... rounded). 16008609792 / 2^30 = 14.909..., which shows as "14.9 GB".
void UsbDrivesTest::rows_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("mounted");
    QTest::addColumn<QString>("sizeText");

    QTest::newRow("2^30 bytes, encrypted")
        << "1.0 GB (1073741824 Bytes) (exactly 2097152 512-Byte-Units)" << true << true << "1.0 GB";
    QTest::newRow("one byte less, unmounted") << "1.0 GB (1073741823 Bytes)" << false << false << "1024 MB";
    QTest::newRow("empty drive") << "0 B (0 Bytes)" << false << true << "0 MB";
    QTest::newRow("no byte count") << "16.0 GB" << false << true << "0 MB";
    QTest::newRow("unreadable byte count") << "16.0 GB (many Bytes)" << false << true << "0 MB";
    QTest::newRow("16 GB stick") << "16.0 GB (16008609792 Bytes)" << false << true << "14.9 GB";
}

// Builds a single-drive tab and checks the six visible cells and the first row's Qt::UserRole
// value of 0. It also checks the colours chosen for the encryption and name columns.
void UsbDrivesTest::rows()
{
    QFETCH(QString, size);
    QFETCH(bool, encrypted);
    QFETCH(bool, mounted);
    QFETCH(QString, sizeText);

    Diskutil diskutil;
    Drive drive;
    drive.size = size;
    drive.encrypted = encrypted;
    drive.mounted = mounted;
    diskutil.attach(drive);
    auto tab = openTab();

    QCOMPARE(tree(*tab)->topLevelItemCount(), 1);
    QTreeWidgetItem* row = tree(*tab)->topLevelItem(0);
    QStringList cells;
    for (int column = 0; column < 6; ++column)
        cells << row->text(column);
    QCOMPARE(cells, (QStringList{"STICK", "/dev/disk4", "MS-DOS FAT32", sizeText, encrypted ? "Yes" : "No",
                                 "/Volumes/STICK"}));
    QCOMPARE(row->data(0, Qt::UserRole), QVariant(0));
    // Yes and No rows get different set colours in the Encrypted column.
    QCOMPARE(row->foreground(4).color(), QColor(encrypted ? "#22c55e" : "#f59e0b"));
    // A mounted row keeps the default foreground (no brush set); an unmounted one is given an
    // explicit colour.
    if (mounted)
        QCOMPARE(row->foreground(0).style(), Qt::NoBrush);
    else
        QCOMPARE(row->foreground(0).color(), QColor("#94a3b8"));
}

// Checks that usbDriveDetected fires only when the list goes from empty to non-empty, and that the
// poll timer keeps listing on its own.
void UsbDrivesTest::firstDriveIsAnnouncedOnce()
{
    Diskutil diskutil;
    Drive first;
    diskutil.attach(first);
    // Connected only once the tab is built, as the main window does.
    UsbDriveTab tab;
    // The spy is connected after the constructor returns. It still catches the first announcement,
    // because that refresh runs later from the event loop.
    QSignalSpy detected(&tab, &UsbDriveTab::usbDriveDetected);
    QTRY_COMPARE(detected.size(), 1);
    QCOMPARE(detected.at(0).at(0).toString(), QStringLiteral("STICK"));

    // The tab keeps polling by itself.
    auto* poll = tab.findChild<QTimer*>(QStringLiteral("pollTimer"));
    // The default poll period is 5 s. Shortening it to 50 ms lets two further listings arrive
    // quickly.
    QCOMPARE(poll->interval(), 5000);
    poll->setInterval(50);
    const int listed = diskutil.listings();
    // The poll goes on calling the stand-in: what held once is not read again.
    QVERIFY(QTest::qWaitFor([&] { return diskutil.listings() >= listed + 2; }, 30000));
    poll->stop();

    // A second drive while one is listed announces nothing.
    diskutil.setListing("/dev/disk4 (external)\n/dev/disk5 (external)\n");
    Drive second;
    second.volume = QStringLiteral("BACKUP");
    diskutil.setInfo(QStringLiteral("disk5"), second.description());
    // Two drives are now listed, but the count of announcements stays at 1, since one drive was
    // already listed before.
    refreshed(tab);
    QCOMPARE(tree(tab)->topLevelItemCount(), 2);
    QCOMPARE(detected.size(), 1);

    // From none to some again is a new announcement.
    diskutil.detach();
    refreshed(tab);
    QCOMPARE(tree(tab)->topLevelItemCount(), 0);
    diskutil.setListing("/dev/disk5 (external)\n");
    refreshed(tab);
    QCOMPARE(detected.size(), 2);
    QCOMPARE(detected.at(1).at(0).toString(), QStringLiteral("BACKUP"));
}

// verdict holds the lines expected after the four fixed header lines. "APFS (Encrypted)" gets the
// unknown verdict, while both FAT spellings and both HFS+ spellings share their text.
void UsbDrivesTest::analysis_data()
{
    QTest::addColumn<QString>("filesystem");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QStringList>("verdict");

    QTest::newRow("encrypted, whatever the filesystem")
        << "MS-DOS FAT32" << true << QStringList{"  Status: Drive is already encrypted."};
    QTest::newRow("APFS") << "APFS" << false
                          << QStringList{"  APFS volume can be encrypted in-place with FileVault.",
                                         "  Command: diskutil apfs encryptVolume /dev/disk4"};
    QTest::newRow("APFS and more words") << "APFS (Encrypted)" << false
                                         << QStringList{"  Unknown filesystem \u2014 check compatibility."};
    const QStringList fat{"  FAT/exFAT drives cannot be encrypted in-place on macOS.",
                          "  Options: 1) Create encrypted disk image on the drive",
                          "           2) Reformat as APFS (WARNING: erases data)"};
    QTest::newRow("FAT32") << "MS-DOS FAT32" << false << fat;
    QTest::newRow("ExFAT") << "ExFAT" << false << fat;
    const QStringList hfs{"  HFS+ can be encrypted with FileVault.",
                          "  Consider converting to APFS first for better performance."};
    QTest::newRow("HFS+") << "Journaled HFS+" << false << hfs;
    QTest::newRow("Mac OS Extended") << "Mac OS Extended (Journaled)" << false << hfs;
    QTest::newRow("NTFS") << "NTFS" << false << QStringList{"  Unknown filesystem \u2014 check compatibility."};
}

// An analysis writes its lines to the tab's log and emits one logRequest carrying the action, the
// volume, true and the filesystem.
void UsbDrivesTest::analysis()
{
    QFETCH(QString, filesystem);
    QFETCH(bool, encrypted);
    QFETCH(QStringList, verdict);

    Diskutil diskutil;
    diskutil.attach(Drive::with(filesystem, encrypted));
    auto tab = openTab();
    QSignalSpy audit(tab.get(), &UsbDriveTab::logRequest);

    // Without a current row, the call writes no log line at all.
    tab->analyzeSelected(); // nothing selected: nothing happens
    QVERIFY(logLines(*tab).isEmpty());
    selectFirst(*tab);
    clickButton(tab.get(), QStringLiteral("Analyze Encryption"));
    QCOMPARE(logLines(*tab), (QStringList{"Analyzing: STICK (/dev/disk4)", "  Filesystem: " + filesystem,
                                          encrypted ? "  Encrypted:  YES" : "  Encrypted:  NO",
                                          "  Mounted:    YES"}
                              + verdict));
    QCOMPARE(audit.size(), 1);
    QCOMPARE(audit.at(0), (QList<QVariant>{"USB Analyze", "STICK", true, filesystem}));
}

// press is the standard button used to answer the single message box each case expects.
void UsbDrivesTest::encryptionRefusals_data()
{
    QTest::addColumn<QString>("filesystem");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("press");

    QTest::newRow("already encrypted") << "MS-DOS FAT32" << true << "Encrypt" << "STICK is already encrypted."
                                       << int(QMessageBox::Ok);
    QTest::newRow("not APFS")
        << "ExFAT" << false << "Encrypt"
        << "In-place encryption requires APFS filesystem.\n\nCurrent filesystem: ExFAT\n\nOptions:\n"
           "1. Create an encrypted .qvimgv vault on this drive\n2. Reformat as APFS (erases data)\n\n"
           "Use the Secure Vault tab to create an encrypted container on this drive instead."
        << int(QMessageBox::Ok);
    // Unlike the analysis, the encrypt path accepts "APFS (Case-sensitive)" and asks for
    // confirmation. Answering No must then stop everything.
    QTest::newRow("declined")
        << "APFS (Case-sensitive)" << false << "Encrypt USB Drive"
        << "Encrypt volume: STICK\nDevice: /dev/disk4\nFilesystem: APFS (Case-sensitive)\n\n"
           "This will enable FileVault encryption on this APFS volume.\nData is preserved \u2014 "
           "encryption happens in the background.\n\nYou will be prompted for an encryption password."
           "\n\nContinue?"
        << int(QMessageBox::No);
}

// Each refusal shows exactly one box and ends without any apfs call, log line or audit record.
void UsbDrivesTest::encryptionRefusals()
{
    QFETCH(QString, filesystem);
    QFETCH(bool, encrypted);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, press);

    Diskutil diskutil;
    diskutil.attach(Drive::with(filesystem, encrypted));
    auto tab = openTab();
    QSignalSpy audit(tab.get(), &UsbDriveTab::logRequest);

    // The answer is queued before the click, since the modal box would otherwise block the click.
    // pending() of 0 shows that the queued answer was used.
    ModalDriver driver;
    // With no current row this call must show no box: the only box counted is the one after the
    // click.
    tab->encryptSelected(); // nothing selected: no box
    selectFirst(*tab);
    driver.pressButton(QMessageBox::StandardButton(press));
    clickButton(tab.get(), QStringLiteral("Encrypt Drive..."));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.titles, QStringList{title});
    QCOMPARE(driver.texts, QStringList{text});
    QVERIFY(!diskutil.calls().join('\n').contains("apfs"));
    QVERIFY(logLines(*tab).isEmpty());
    QCOMPARE(audit.size(), 0);
}

// The columns script the tool's exit code, stderr and delay, and an optional shorter wait. They
// also give the log lines, the audit success and detail, and any line logged after the tool ends.
void UsbDrivesTest::encryptionRuns_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<double>("seconds");   // how long the tool takes
    QTest::addColumn<int>("timeoutMs");     // 0: the tab's own
    QTest::addColumn<QStringList>("lines"); // after "Encrypting..." and the prompt note
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("lateLine");  // logged once the tool has ended on its own

    QTest::newRow("started") << 0 << QByteArray() << 0.0 << 0
                             << QStringList{"Encryption started. Background process will complete."} << true
                             << "APFS FileVault" << "";
    // The log shows the message trimmed; the audit record its first 80 characters as they came.
    const QByteArray error = "  Error: -69888: This operation requires an unlocked volume and a user with a "
                             "Secure Token (disk4s1)  \n";
    QTest::newRow("refused by the tool")
        << 1 << error << 0.0 << 0
        << QStringList{"Encryption failed: " + QString::fromUtf8(error).trimmed(),
                       "May require: sudo diskutil apfs encryptVolume /dev/disk4"}
        << false << QString::fromUtf8(error.left(80)) << "";
    // Left to finish rather than killed half-way; its end is logged.
    QTest::newRow("outlives its wait")
        << 0 << QByteArray() << 2.0 << 300
        << QStringList{"Encryption failed: timed out after 300 ms",
                       "May require: sudo diskutil apfs encryptVolume /dev/disk4"}
        << false << "timed out after 300 ms" << "Encryption process ended: exit 0";
}

void UsbDrivesTest::encryptionRuns()
{
    QFETCH(int, code);
    QFETCH(QByteArray, error);
    QFETCH(double, seconds);
    QFETCH(int, timeoutMs);
    QFETCH(QStringList, lines);
    QFETCH(bool, success);
    QFETCH(QString, detail);
    QFETCH(QString, lateLine);

    Diskutil diskutil;
    diskutil.attach(Drive::with(QStringLiteral("APFS")));
    diskutil.setEncryption(code, error, seconds);
    auto tab = openTab();
    // The default wait of 30000 ms is checked before a case shortens it.
    QCOMPARE(tab->encryptTimeoutMs, 30000);
    if (timeoutMs > 0)
        tab->encryptTimeoutMs = timeoutMs;
    QSignalSpy audit(tab.get(), &UsbDriveTab::logRequest);

    ModalDriver driver;
    driver.pressButton(QMessageBox::Yes);
    selectFirst(*tab);
    // The listing count before the click shows whether the encryption was followed by a refresh.
    const int listed = diskutil.listings();
    clickButton(tab.get(), QStringLiteral("Encrypt Drive..."));
    QCOMPARE(driver.titles, QStringList{"Encrypt USB Drive"});
    // A stand-in slower to start than a shortened wait records its call late.
    QTRY_VERIFY_WITH_TIMEOUT(diskutil.calls().contains("apfs encryptVolume /dev/disk4"), 20000);
    // Only the leading lines are compared, because the late exit line may be added after them.
    QCOMPARE(logLines(*tab).mid(0, 2 + lines.size()), (QStringList{"Encrypting STICK...", "diskutil will prompt for password in a system dialog."}
                              + lines));
    QCOMPARE(audit.size(), 1);
    QCOMPARE(audit.at(0), (QList<QVariant>{"USB Encrypt", "STICK", success, detail}));
    // Only a started encryption refreshes the list.
    if (success)
        QTRY_COMPARE(diskutil.listings(), listed + 1);
    else
        QCOMPARE(diskutil.listings(), listed);
    // The single row stays listed whether or not the encryption started.
    QCOMPARE(tree(*tab)->topLevelItemCount(), 1);
    if (!lateLine.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(logLines(*tab).last(), lateLine, 20000);
}

// With no selection, the button only shows the "Select a drive." box. A selected drive then gets a
// fresh "info /dev/disk4" call, whose text is logged line by line under a "  | " prefix.
void UsbDrivesTest::driveInfo()
{
    Diskutil diskutil;
    diskutil.attach(Drive());
    auto tab = openTab();

    ModalDriver driver;
    driver.pressButton(QMessageBox::Ok);
    clickButton(tab.get(), QStringLiteral("Drive Info"));
    QCOMPARE(driver.titles, QStringList{"Info"});
    QCOMPARE(driver.texts, QStringList{"Select a drive."});

    // The description asked for now is a long one: only its start is logged.
    const QByteArray longText = QByteArray("Device Node: /dev/disk4\n") + QByteArray(600, 'x');
    diskutil.setInfo(QStringLiteral("disk4"), longText);
    selectFirst(*tab);
    clickButton(tab.get(), QStringLiteral("Drive Info"));
    QCOMPARE(diskutil.calls().last(), QStringLiteral("info /dev/disk4"));
    QCOMPARE(logLines(*tab), (QStringList{"=== STICK ===", "  | Device Node: /dev/disk4", "  | " + QString(476, 'x')}));
}

namespace {

// An APFS drive by default, whose mount point follows its volume name.
Drive named(const QString& volume, const QString& uuid, const QString& filesystem = QStringLiteral("APFS"))
{
    Drive drive = Drive::with(filesystem);
    drive.volume = volume;
    drive.uuid = uuid;
    drive.mountPoint = QStringLiteral("/Volumes/") + volume;
    return drive;
}

// Two distinct volume UUIDs; the tests depend only on their being different.
const QString kBackupUuid = QStringLiteral("5A1B2C3D-0000-4000-8000-00000000B4C7");
const QString kPhotosUuid = QStringLiteral("9F8E7D6C-0000-4000-8000-0000000F0705");

} // namespace

// volumeThen and uuidThen describe disk4 at the moment Yes is pressed. Only an unchanged name and
// UUID pair may lead to encryption.
void UsbDrivesTest::confirmedVolumeIsRecheckedBeforeEncryption_data()
{
    QTest::addColumn<QString>("volumeThen"); // what disk4 is once Yes is pressed; "" for no drive
    QTest::addColumn<QString>("uuidThen");
    QTest::addColumn<bool>("encrypted");

    QTest::newRow("still the confirmed volume") << "BACKUP" << kBackupUuid << true;
    QTest::newRow("another drive took the identifier") << "FAMILY-PHOTOS" << kPhotosUuid << false;
    // The name still matches, but the UUID does not, so this counts as another volume and must be
    // cancelled.
    QTest::newRow("same name, another volume") << "BACKUP" << kPhotosUuid << false;
    QTest::newRow("drive gone") << "" << "" << false;
}

// Polling runs every 20 ms while a drive is selected. The box handler swaps disk4's description,
// then presses Yes. The tab must have paused polling for the question, resumed it afterwards, and
// encrypted only the volume shown in the question.
void UsbDrivesTest::confirmedVolumeIsRecheckedBeforeEncryption()
{
    QFETCH(QString, volumeThen);
    QFETCH(QString, uuidThen);
    QFETCH(bool, encrypted);

    Diskutil diskutil;
    diskutil.attach(named(QStringLiteral("BACKUP"), kBackupUuid));
    auto tab = openTab();
    auto* poll = tab->findChild<QTimer*>(QStringLiteral("pollTimer"));
    poll->start(20);
    selectFirst(*tab);

    // The drive is swapped while the question is open, as a person may
    // unplug one stick and plug another before answering.
    bool pollRanWhileAsked = true;
    ModalDriver driver;
    // Runs while the box is open. It records the timer state, changes what diskutil reports, then
    // answers Yes.
    driver.enqueueFor<QMessageBox>([&](QMessageBox* box) {
        pollRanWhileAsked = poll->isActive();
        if (volumeThen.isEmpty()) {
            // A gone drive needs both an empty listing and an empty description.
            diskutil.detach();
            diskutil.setInfo(QStringLiteral("disk4"), QByteArray());
        } else
            diskutil.setInfo(QStringLiteral("disk4"), named(volumeThen, uuidThen).description());
        box->button(QMessageBox::Yes)->click();
    });
    clickButton(tab.get(), QStringLiteral("Encrypt Drive..."));

    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.titles, QStringList{"Encrypt USB Drive"});
    // value(0) yields an empty string when no box was shown, so the check fails instead of reading
    // past the list.
    QVERIFY(driver.texts.value(0).startsWith("Encrypt volume: BACKUP\nDevice: /dev/disk4\n"));
    QVERIFY(!pollRanWhileAsked);
    QVERIFY(poll->isActive()); // polling goes on once the question is answered
    poll->stop();
    QCOMPARE(diskutil.calls().contains("apfs encryptVolume /dev/disk4"), encrypted);
    if (encrypted) {
        QCOMPARE(logLines(*tab).first(), QStringLiteral("Encrypting BACKUP..."));
    } else {
        QCOMPARE(logLines(*tab), QStringList{"Device list changed \u2014 operation cancelled."});
        // The list now shows what is attached.
        QTRY_COMPARE(tree(*tab)->topLevelItemCount(), volumeThen.isEmpty() ? 0 : 1);
        if (!volumeThen.isEmpty())
            QTRY_COMPARE(tree(*tab)->topLevelItem(0)->text(0), volumeThen);
    }
}

// The selection must follow the volume itself, not its row position. It is kept when the drives
// are merely reordered, and lost when disk5 holds another volume or is gone.
void UsbDrivesTest::selectionSurvivesPolls_data()
{
    QTest::addColumn<QByteArray>("listing"); // once the user has chosen BACKUP on disk5
    QTest::addColumn<QString>("disk5");      // the volume disk5 holds then
    QTest::addColumn<QString>("current");    // the row still current after the polls; "" none

    QTest::newRow("nothing changed") << QByteArray("/dev/disk4\n/dev/disk5\n") << "BACKUP" << "BACKUP";
    QTest::newRow("listed in another order") << QByteArray("/dev/disk5\n/dev/disk4\n") << "BACKUP" << "BACKUP";
    QTest::newRow("another volume at the identifier")
        << QByteArray("/dev/disk4\n/dev/disk5\n") << "FAMILY-PHOTOS" << "";
    QTest::newRow("volume gone") << QByteArray("/dev/disk4\n") << "BACKUP" << "";
}

// BACKUP on disk5, row 1, is selected. The drives then change and polls run. The test checks which
// row is still current, and that Analyze acts only on that row.
void UsbDrivesTest::selectionSurvivesPolls()
{
    QFETCH(QByteArray, listing);
    QFETCH(QString, disk5);
    QFETCH(QString, current);

    Diskutil diskutil;
    diskutil.setListing("/dev/disk4\n/dev/disk5\n");
    diskutil.setInfo(QStringLiteral("disk4"), named(QStringLiteral("STICK"), QString(), "ExFAT").description());
    diskutil.setInfo(QStringLiteral("disk5"), named(QStringLiteral("BACKUP"), kBackupUuid).description());
    auto tab = openTab();
    QCOMPARE(tree(*tab)->topLevelItemCount(), 2);
    tree(*tab)->setCurrentItem(tree(*tab)->topLevelItem(1));

    diskutil.setListing(listing);
    // disk5 keeps BACKUP's UUID only when it is still named BACKUP.
    diskutil.setInfo(QStringLiteral("disk5"),
                     named(disk5, disk5 == "BACKUP" ? kBackupUuid : kPhotosUuid).description());
    auto* poll = tab->findChild<QTimer*>(QStringLiteral("pollTimer"));
    const int listed = diskutil.listings();
    poll->start(20);
    // The poll goes on calling the stand-in: what held once is not read again.
    QVERIFY(QTest::qWaitFor([&] { return diskutil.listings() >= listed + 2; }, 30000));
    poll->stop();

    QTreeWidgetItem* item = tree(*tab)->currentItem();
    // With no current item an empty name is compared, which the "" rows expect.
    QCOMPARE(item ? item->text(0) : QString(), current);
    // The buttons act on what is shown as chosen, or on nothing.
    clickButton(tab.get(), QStringLiteral("Analyze Encryption"));
    if (current.isEmpty())
        QVERIFY(logLines(*tab).isEmpty());
    else
        QCOMPARE(logLines(*tab).value(0), QStringLiteral("Analyzing: BACKUP (/dev/disk5)"));
}

// Without diskutil the page stays empty, and its log says why, once; the
// poll looks for the tool, starts nothing and keeps no pipe, and lists again
// as soon as the tool is there.
void UsbDrivesTest::missingDiskutilIsTold()
{
    // A tool directory that holds only these four linked tools; diskutil is absent.
    FakeTools noTools(false);
    for (const char* tool : {"cat", "dirname", "readlink", "basename"})
        noTools.linkReal(QLatin1String(tool));
    auto tab = openTab();
    // A second refresh must not add the message a second time.
    refreshed(*tab);
    QCOMPARE(tree(*tab)->topLevelItemCount(), 0);
    const QStringList told{"Could not start diskutil: no drives can be listed."};
    QCOMPARE(logLines(*tab), told);

    // The count of open files taken before 100 failed polls may grow by at most 2. This shows the
    // failed starts leave no pipes behind.
    const int files = openFileCount();
    auto* poll = tab->findChild<QTimer*>(QStringLiteral("pollTimer"));
    QSignalSpy listed(tab.get(), &UsbDriveTab::drivesListed);
    poll->start(5);
    QTRY_VERIFY(listed.count() >= 100);
    poll->stop();
    QCOMPARE(logLines(*tab), told);
    QVERIFY2(openFileCount() <= files + 2,
             qPrintable(QStringLiteral("%1 open files, then %2").arg(files).arg(openFileCount())));

    // The test writes the state files directly, because the Diskutil helper would set up its own
    // FakeTools rather than this one.
    noTools.install(QStringLiteral("diskutil"));
    noTools.setHook(QStringLiteral("diskutil"), diskutilHook);
    QFile listing(noTools.stateDir() + QStringLiteral("/listing"));
    QVERIFY(listing.open(QIODevice::WriteOnly));
    listing.write("/dev/disk4\n");
    listing.close();
    QFile info(noTools.stateDir() + QStringLiteral("/info.disk4"));
    QVERIFY(info.open(QIODevice::WriteOnly));
    info.write(Drive().description());
    info.close();
    poll->start(20);
    QTRY_COMPARE(tree(*tab)->topLevelItemCount(), 1);
    poll->stop();
    // The first recorded call is the listing: the failed attempts left no call behind.
    QCOMPARE(noTools.arguments(QStringLiteral("diskutil"), 1), (QStringList{"list", "external"}));
}

// A diskutil that does not answer holds neither the window nor the list; the
// time-out is told once.
void UsbDrivesTest::hungDiskutilIsToldNotWaitedFor()
{
    // The listing timeout becomes 1 s against a listing that sleeps 600 s.
    Diskutil diskutil;
    diskutil.attach(Drive());
    auto tab = openTab();
    QCOMPARE(tree(*tab)->topLevelItemCount(), 1);
    tab->listTimeoutMs = 1000;
    diskutil.setListingSleep(600);

    Heartbeat heartbeat;
    refreshed(*tab);
    // After a timed-out listing the tab no longer counts as listing, so the next refresh can
    // start.
    QVERIFY(tab->isListing() == false);
    refreshed(*tab);
    // A longest heartbeat gap under 250 ms shows that the event loop kept running through both
    // time-outs.
    QVERIFY2(heartbeat.longestGapMs() < 250, qPrintable(QString::number(heartbeat.longestGapMs())));
    // Two time-outs, yet the message is logged once.
    QCOMPARE(logLines(*tab), QStringList{"diskutil did not answer within 1 s: no drives can be listed."});
    // A listing that said nothing leaves the rows as they were.
    QCOMPARE(tree(*tab)->topLevelItemCount(), 1);
}

OT_TEST_MAIN(UsbDrivesTest)
#include "tst_usbdrives.moc"
