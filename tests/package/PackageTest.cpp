#include "StopProcess.h"
#include "XvfbServer.h"

#include <QDir>
#include <QDirIterator>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

// The .deb cpack makes of this build, unpacked into a temporary root with dpkg-deb: its files,
// its control fields, what desktop-file-validate, appstreamcli and lintian say of it, its manual
// page, and the unpacked binary itself.
class PackageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void itHoldsExactlyWhatTheInstallInstalls();
    void theModesAreDebiansWhateverTheUmask();
    void theProgramIsHardened_data();
    void theProgramIsHardened();
    void controlFields_data();
    void controlFields();
    void debianToolsFindNothingWrong_data();
    void debianToolsFindNothingWrong();
    void theIdNamesTheEntryTheIconAndTheMetadata();
    void theLicenceIsStatedAsDebianReadsIt();
    void theManualPageRenders();
    void theEntryMatchesTheInstalledWindow();
    void thePostinstAppliesTheUdevRuleWhereUdevRuns_data();
    void thePostinstAppliesTheUdevRuleWhereUdevRuns();
    void theHelpPageNamesTheRuleWhereThePackagePutsIt();
    void libinputTakesTheQuirkBesideItsOwn();
    void theSeatRuleIsShippedForTheAdministratorToEnable();
    void theUnpackedBinaryRuns_data();
    void theUnpackedBinaryRuns();

private:
    QString unpacked(const QString& path) const { return m_root.filePath(path.mid(1)); }
    QString desktopEntryValue(const QString& key) const;
    QString unpackedText(const QString& path) const;

    QTemporaryDir m_work;
    QTemporaryDir m_root;
    QTemporaryDir m_control;
    QString m_package;
};

namespace
{

const QString appId = QStringLiteral(TOLVANE_APP_ID);

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Generous for a loaded machine: cpack strips and reads the binary, lintian is slow to start.
Run run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(300000))
        process.kill();
    process.waitForFinished();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QString report(const Run& result)
{
    return QStringLiteral("exit %1\n%2%3").arg(result.exitCode).arg(result.out, result.err);
}

QString controlField(const QString& package, const QString& field)
{
    return run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), package, field})
        .out.trimmed();
}

} // namespace

void PackageTest::initTestCase()
{
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "desktop-file-validate", "appstreamcli",
                             "lintian", "man", "xdotool", "xprop", "readelf", "libinput"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
    QVERIFY(m_work.isValid());
    QVERIFY(m_root.isValid());

    // Into a folder of its own, so that no package left in the build folder is taken for it. Built
    // as by a user whose umask leaves new folders group-writable (Debian 13's default).
    const mode_t previous = ::umask(0002);
    const Run built = run(QStringLiteral(CPACK_COMMAND),
                          {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                           QStringLiteral(CPACK_CONFIG), QStringLiteral("-B"), m_work.path()});
    ::umask(previous);
    QVERIFY2(built.exitCode == 0, qPrintable(report(built)));
    const QStringList packages = QDir(m_work.path()).entryList({QStringLiteral("*.deb")});
    QCOMPARE(packages.size(), 1);
    m_package = m_work.filePath(packages.first());
    QVERIFY(
        QFileInfo(m_package).fileName().startsWith(QStringLiteral("tolvane_" TOLVANE_VERSION "_")));

    const Run extracted =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_package, m_root.path()});
    QVERIFY2(extracted.exitCode == 0, qPrintable(report(extracted)));
    QVERIFY(m_control.isValid());
    const Run control =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), m_package, m_control.path()});
    QVERIFY2(control.exitCode == 0, qPrintable(report(control)));
}

void PackageTest::itHoldsExactlyWhatTheInstallInstalls()
{
    QStringList files;
    QDirIterator it(m_root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QLatin1Char('/') + QDir(m_root.path()).relativeFilePath(it.next());
    files.sort();

    QStringList expected{
        QStringLiteral("/usr/bin/tolvane"),
        QStringLiteral("/usr/lib/udev/rules.d/70-tolvane-uinput.rules"),
        QStringLiteral("/usr/share/applications/%1.desktop").arg(appId),
        QStringLiteral("/usr/share/dbus-1/services/%1.service").arg(appId),
        QStringLiteral("/usr/share/doc/tolvane/changelog.gz"),
        QStringLiteral("/usr/share/doc/tolvane/copyright"),
        QStringLiteral("/usr/share/icons/hicolor/48x48/apps/%1.png").arg(appId),
        QStringLiteral("/usr/share/icons/hicolor/256x256/apps/%1.png").arg(appId),
        QStringLiteral("/usr/share/icons/hicolor/scalable/apps/%1.svg").arg(appId),
        QStringLiteral("/usr/share/libinput/50-tolvane.quirks"),
        QStringLiteral("/usr/share/man/man1/tolvane.1.gz"),
        QStringLiteral("/usr/share/metainfo/%1.metainfo.xml").arg(appId),
        QStringLiteral("/usr/share/tolvane/70-tolvane-seat.rules"),
        QStringLiteral("/usr/share/tolvane/help/permissions.html"),
    };
    expected.sort();
    QCOMPARE(files, expected);
}

// Every folder 0755, every file 0644 but the program's 0755, all root's: the modes Debian's
// tools expect, whatever the umask of whoever built the package.
void PackageTest::theModesAreDebiansWhateverTheUmask()
{
    const Run listed = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), m_package});
    QVERIFY2(listed.exitCode == 0, qPrintable(report(listed)));
    QStringList wrong;
    for (const QString& line : listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString& path = fields.last();
        const QString expected = path.endsWith(QLatin1Char('/'))              ? "drwxr-xr-x"
                                 : path == QLatin1String("./usr/bin/tolvane") ? "-rwxr-xr-x"
                                                                              : "-rw-r--r--";
        if (fields.first() != expected || fields.at(1) != QLatin1String("root/root"))
            wrong << line;
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

// The hardening Debian builds its packages with, read from the packaged program's ELF headers
// and dynamic symbols (lintian has no check for the stack protector).
void PackageTest::theProgramIsHardened_data()
{
    QTest::addColumn<QString>("readelfOption");
    QTest::addColumn<QString>("pattern");

    QTest::newRow("position-independent") << "--file-header"
                                          << "Type:\\s+DYN \\(Position-Independent";
    QTest::newRow("stack protector") << "--dyn-syms"
                                     << "\\s__stack_chk_fail@";
    if (TOLVANE_FORTIFIED)
        QTest::newRow("fortified calls") << "--dyn-syms"
                                         << "\\s__\\w+_chk@";
    QTest::newRow("read-only relocations") << "--program-headers"
                                           << "\\sGNU_RELRO\\s";
    QTest::newRow("bound at load") << "--dynamic"
                                   << "\\(FLAGS\\)\\s+BIND_NOW";
}

void PackageTest::theProgramIsHardened()
{
    QFETCH(QString, readelfOption);
    QFETCH(QString, pattern);
    const Run read = run(QStringLiteral("readelf"), {QStringLiteral("--wide"), readelfOption,
                                                     unpacked(QStringLiteral("/usr/bin/tolvane"))});
    QVERIFY2(read.exitCode == 0, qPrintable(report(read)));
    QVERIFY2(QRegularExpression(pattern).match(read.out).hasMatch(), qPrintable(pattern));
}

void PackageTest::controlFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("pattern");

    QTest::newRow("name") << "Package"
                          << "\\Atolvane\\z";
    QTest::newRow("version") << "Version"
                             << "\\A" + QRegularExpression::escape(TOLVANE_VERSION) + "\\z";
    // The project has neither a mail address nor a homepage: it is named without them.
    QTest::newRow("maintainer") << "Maintainer"
                                << "\\AThe Tolvane developers\\z";
    QTest::newRow("no homepage") << "Homepage"
                                 << "\\A\\z";
    QTest::newRow("platform plugins") << "Depends"
                                      << "(\\A|, )qt6-qpa-plugins(,|\\z)";
    QTest::newRow("wayland platform") << "Depends"
                                      << "(\\A|, )qt6-wayland(,|\\z)";
    QTest::newRow("help page opener") << "Recommends"
                                      << "(\\A|, )xdg-utils(,|\\z)";
    // Read from the binary by dpkg-shlibdeps, with the version the build linked against.
    QTest::newRow("libraries") << "Depends"
                               << "libqt6widgets6 \\(>= [0-9.]+\\)";
}

void PackageTest::controlFields()
{
    QFETCH(QString, field);
    QFETCH(QString, pattern);
    const QString value = controlField(m_package, field);
    QVERIFY2(QRegularExpression(pattern).match(value).hasMatch(), qPrintable(field + ": " + value));
}

void PackageTest::debianToolsFindNothingWrong_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("desktop entry")
        << "desktop-file-validate"
        << QStringList{unpacked("/usr/share/applications/" + appId + ".desktop")};
    QTest::newRow("AppStream metadata")
        << "appstreamcli"
        << QStringList{"validate", "--no-net", "--no-color",
                       unpacked("/usr/share/metainfo/" + appId + ".metainfo.xml")};
    // Errors, warnings and infos (the hardening tags are infos), but for the findings the
    // project keeps, each for its reason.
    QStringList lintian{QStringLiteral(LINTIAN_CHECK), m_package};
    if (!TOLVANE_FORTIFIED)
        lintian << QStringLiteral("hardening-no-fortify-functions");
    QTest::newRow("lintian") << "bash" << lintian;
}

void PackageTest::debianToolsFindNothingWrong()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    const Run checked = run(program, arguments);
    if (program == QLatin1String("appstreamcli")) {
        // The project has no homepage. AppStream 1.0 warns of that, failing the check; older
        // versions do not know the tag, so it cannot be lowered by name: that warning alone
        // passes.
        QStringList findings;
        const QRegularExpression finding(QStringLiteral("^\\s*[EW]: [^:]*:[^:]*: (\\S+)"),
                                         QRegularExpression::MultilineOption);
        for (const QRegularExpressionMatch& match : finding.globalMatch(checked.out))
            findings << match.captured(1);
        QVERIFY2(findings.isEmpty() || findings == QStringList{"url-homepage-missing"},
                 qPrintable(report(checked)));
        QVERIFY2(checked.exitCode == (findings.isEmpty() ? 0 : 3), qPrintable(report(checked)));
        return;
    }
    QVERIFY2(checked.exitCode == 0, qPrintable(report(checked)));
    // desktop-file-validate passes warnings with status 0, so any word of it is a finding.
    if (program == QLatin1String("desktop-file-validate"))
        QVERIFY2(checked.out.isEmpty() && checked.err.isEmpty(), qPrintable(report(checked)));
}

QString PackageTest::desktopEntryValue(const QString& key) const
{
    QFile entry(unpacked("/usr/share/applications/" + appId + ".desktop"));
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString prefix = key + QLatin1Char('=');
    for (const QString& line : QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return {};
}

void PackageTest::theIdNamesTheEntryTheIconAndTheMetadata()
{
    // The desktop finds the icon by the entry's Icon key, the entry by the metadata's launchable.
    QCOMPARE(desktopEntryValue(QStringLiteral("Icon")), appId);
    // A launcher that asks the bus for the id has it start the installed program.
    QCOMPARE(desktopEntryValue(QStringLiteral("DBusActivatable")), QStringLiteral("true"));
    QFile service(unpacked("/usr/share/dbus-1/services/" + appId + ".service"));
    QVERIFY(service.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(QString::fromUtf8(service.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({QStringLiteral("[D-BUS Service]"), QStringLiteral("Name=") + appId,
                          QStringLiteral("Exec=/usr/bin/tolvane")}));
    QVERIFY(
        QFileInfo::exists(unpacked("/usr/share/icons/hicolor/scalable/apps/" + appId + ".svg")));
    // Each bitmap the size its folder names; 48 x 48 is the theme's smallest for applications.
    for (const int size : {48, 256}) {
        const QString folder = QStringLiteral("%1x%1").arg(size);
        QCOMPARE(
            QImageReader(unpacked("/usr/share/icons/hicolor/" + folder + "/apps/" + appId + ".png"))
                .size(),
            QSize(size, size));
    }
    QCOMPARE(desktopEntryValue(QStringLiteral("Exec")), QStringLiteral("tolvane"));
    QVERIFY(QFileInfo(unpacked("/usr/bin/tolvane")).isExecutable());

    QFile metadata(unpacked("/usr/share/metainfo/" + appId + ".metainfo.xml"));
    QVERIFY(metadata.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(metadata.readAll());
    QVERIFY(xml.contains("<id>" + appId + "</id>"));
    QVERIFY(xml.contains("<launchable type=\"desktop-id\">" + appId + ".desktop</launchable>"));
    QVERIFY(xml.contains(QStringLiteral("<release version=\"" TOLVANE_VERSION "\"")));
}

QString PackageTest::unpackedText(const QString& path) const
{
    QFile file(unpacked(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// GPL 3 or later: in the machine-readable copyright file, whose licence text points to Debian's
// copy of the GPL, and in the AppStream metadata.
void PackageTest::theLicenceIsStatedAsDebianReadsIt()
{
    const QString copyright = unpackedText(QStringLiteral("/usr/share/doc/tolvane/copyright"));
    QVERIFY(copyright.startsWith(QStringLiteral(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")));
    QVERIFY(copyright.contains(QStringLiteral("\nFiles: *\n")));
    QCOMPARE(copyright.count(QStringLiteral("\nLicense: GPL-3+\n")), 2);
    QVERIFY(copyright.contains(QStringLiteral("\"/usr/share/common-licenses/GPL-3\"")));
    QVERIFY(unpackedText("/usr/share/metainfo/" + appId + ".metainfo.xml")
                .contains(QStringLiteral("<project_license>GPL-3.0-or-later</project_license>")));
}

void PackageTest::theManualPageRenders()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    environment.insert(QStringLiteral("MAN_KEEP_FORMATTING"), QString());
    const Run page = run(QStringLiteral("man"),
                         {QStringLiteral("-l"), QStringLiteral("-Tutf8"),
                          unpacked("/usr/share/man/man1/tolvane.1.gz")},
                         environment);
    QVERIFY2(page.exitCode == 0, qPrintable(report(page)));
    // groff's warnings of a malformed page go to standard error.
    QVERIFY2(page.err.isEmpty(), qPrintable(page.err));
    // Plain text: without the overstrikes for bold and underline (man-db 2.11) or the terminal's
    // SGR escapes that man-db 2.13 keeps in their place.
    const QString text =
        QString(page.out).remove(QRegularExpression(QStringLiteral(".\b|\x1b\\[[0-9;]*m")));
    for (const char* wanted : {"TOLVANE(1)", "NAME", "SYNOPSIS", "--self-test", "--ui-test",
                               "--help", "--version", "ENVIRONMENT", "TOLVANE_PREVIEW_DIR", "FILES",
                               "settings.json", "EXIT STATUS", "tolvane " TOLVANE_VERSION,
                               // The default shortcuts and intervals, and where to read on.
                               "SHORTCUTS", "0.05", "SEE ALSO", "xdg-open(1)", "udev(7)"})
        QVERIFY2(text.contains(QString::fromUtf8(wanted)), wanted);
}

// The desktop ties a window to its entry by StartupWMClass: GNOME takes it when it is either
// string of the window's WM_CLASS, KDE when it is the class, without regard to case.
void PackageTest::theEntryMatchesTheInstalledWindow()
{
    XvfbServer server;
    QVERIFY(server.start());
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());

    QProcess tolvane;
    tolvane.setProcessEnvironment(environment);
    tolvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tolvane.start(unpacked("/usr/bin/tolvane"), QStringList());
    QVERIFY(tolvane.waitForStarted());
    auto stop = qScopeGuard([&] { stopProcess(tolvane, 30000); });

    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = run(QStringLiteral("xdotool"),
                                            {QStringLiteral("search"), QStringLiteral("--name"),
                                             QStringLiteral("^Tolvane$")},
                                            environment)
                                            .out.section(QLatin1Char('\n'), 0, 0))
                                  .isEmpty(),
                             30000);
    const QString property =
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_CLASS")},
            environment)
            .out;
    const QRegularExpressionMatch wmClass =
        QRegularExpression(QStringLiteral("WM_CLASS\\(STRING\\) = \"([^\"]*)\", \"([^\"]*)\""))
            .match(property);
    QVERIFY2(wmClass.hasMatch(), qPrintable(property));
    const QString startupClass = desktopEntryValue(QStringLiteral("StartupWMClass"));
    QVERIFY2(startupClass == wmClass.captured(1) || startupClass == wmClass.captured(2),
             qPrintable(startupClass + " / " + property));
    QVERIFY2(startupClass.compare(wmClass.captured(2), Qt::CaseInsensitive) == 0,
             qPrintable(startupClass + " / " + property));
}

void PackageTest::thePostinstAppliesTheUdevRuleWhereUdevRuns_data()
{
    QTest::addColumn<bool>("udevRuns");
    QTest::addColumn<int>("udevadmStatus");
    QTest::addColumn<QString>("calls");

    const QString applied =
        QStringLiteral("control --reload-rules\ntrigger --action=change --subsystem-match=misc "
                       "--sysname-match=uinput\n");
    QTest::newRow("udev running") << true << 0 << applied;
    // A failing udevadm never fails the install.
    QTest::newRow("udevadm failing") << true << 1 << applied;
    // A chroot or a container: no udev to ask.
    QTest::newRow("no udev") << false << 0 << QString();
}

// The package's postinst run as dpkg runs it after unpacking, in a mount namespace of its own
// whose /run has udev's folder or not, with a udevadm on the PATH that notes its arguments.
void PackageTest::thePostinstAppliesTheUdevRuleWhereUdevRuns()
{
    QFETCH(bool, udevRuns);
    QFETCH(int, udevadmStatus);
    QFETCH(QString, calls);
    const QString postinst = m_control.filePath(QStringLiteral("postinst"));
    QVERIFY(QFileInfo(postinst).isExecutable());
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty() ||
        run(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")})
                .exitCode != 0)
        QSKIP("a mount namespace of its own needs root and unshare");

    QTemporaryDir stubs;
    QVERIFY(stubs.isValid());
    const QString log = stubs.filePath(QStringLiteral("calls"));
    QFile udevadm(stubs.filePath(QStringLiteral("udevadm")));
    QVERIFY(udevadm.open(QIODevice::WriteOnly));
    udevadm.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexit %2\n")
                      .arg(log)
                      .arg(udevadmStatus)
                      .toUtf8());
    udevadm.close();
    QVERIFY(udevadm.setPermissions(udevadm.permissions() | QFile::ExeOwner));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       stubs.path() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    const QString udevFolder = udevRuns ? QStringLiteral("mkdir /run/udev; ") : QString();
    const Run ran =
        run(QStringLiteral("unshare"),
            {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
             "mount -t tmpfs tmpfs /run && " + udevFolder + "exec \"$0\" configure", postinst},
            environment);
    QVERIFY2(ran.exitCode == 0, qPrintable(report(ran)));
    QFile called(log);
    QCOMPARE(called.open(QIODevice::ReadOnly) ? QString::fromUtf8(called.readAll()) : QString(),
             calls);
}

// The help page tells a user where the rule that grants /dev/uinput is: where the package has it.
void PackageTest::theHelpPageNamesTheRuleWhereThePackagePutsIt()
{
    const QString page = unpackedText(QStringLiteral("/usr/share/tolvane/help/permissions.html"));
    const QRegularExpression rulePath(QStringLiteral("[^\\s>]*/70-tolvane-uinput\\.rules"));
    QStringList named;
    for (const QRegularExpressionMatch& match : rulePath.globalMatch(page))
        named << match.captured();
    QVERIFY(!named.isEmpty());
    for (const QString& path : named)
        QVERIFY2(QFileInfo(unpacked(path)).isFile(), qPrintable(path));
}

// libinput refuses every quirk of the machine when one file of its folder does not parse, so the
// packaged one is checked among libinput's own, by libinput.
void PackageTest::libinputTakesTheQuirkBesideItsOwn()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir system(QStringLiteral("/usr/share/libinput"));
    const QString quirk = QStringLiteral("/usr/share/libinput/50-tolvane.quirks");
    // libinput's own; where the package is installed, the system's copy of ours is left out.
    for (const QString& name : system.entryList({QStringLiteral("*.quirks")}, QDir::Files))
        if (system.filePath(name) != quirk)
            QVERIFY(QFile::copy(system.filePath(name), folder.filePath(name)));
    QVERIFY(QFile::copy(unpacked(quirk), folder.filePath(QFileInfo(quirk).fileName())));
    const Run checked =
        run(QStringLiteral("libinput"), {QStringLiteral("quirks"), QStringLiteral("validate"),
                                         QStringLiteral("--data-dir"), folder.path()});
    QVERIFY2(checked.exitCode == 0, qPrintable(report(checked)));

    const QString text = unpackedText(quirk);
    QVERIFY2(text.contains(QStringLiteral("\nMatchName=Tolvane output\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("\nModelBouncingKeys=1\n")), qPrintable(text));
}

// Reading every keyboard is a grant to every user at the seat: the package puts the rule where
// udev does not read it, and the help page's command links exactly that file into udev's folder.
void PackageTest::theSeatRuleIsShippedForTheAdministratorToEnable()
{
    const QString shipped = QStringLiteral("/usr/share/tolvane/70-tolvane-seat.rules");
    QVERIFY(QFileInfo(unpacked(shipped)).isFile());
    QVERIFY(!QFileInfo::exists(
        unpacked(QStringLiteral("/usr/lib/udev/rules.d/70-tolvane-seat.rules"))));
    const QString page = unpackedText(QStringLiteral("/usr/share/tolvane/help/permissions.html"));
    const QRegularExpressionMatch enable =
        QRegularExpression(QStringLiteral("sudo ln -s (\\S+) /etc/udev/rules\\.d/ &amp;&amp; "
                                          "sudo udevadm control --reload &amp;&amp; "
                                          "sudo udevadm trigger --subsystem-match=input"))
            .match(page);
    QVERIFY(enable.hasMatch());
    QCOMPARE(enable.captured(1), shipped);
    QVERIFY(page.contains(
        QStringLiteral("sudo rm /etc/udev/rules.d/70-tolvane-seat.rules &amp;&amp; sudo udevadm "
                       "control --reload")));
}

void PackageTest::theUnpackedBinaryRuns_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("pattern");

    QTest::newRow("version") << "--version"
                             << "\\Atolvane " + QRegularExpression::escape(TOLVANE_VERSION) +
                                    "\n\\z";
    QTest::newRow("self-test") << "--self-test"
                               << "\\A(PASS: [^\n]*\n){3}\\z";
}

void PackageTest::theUnpackedBinaryRuns()
{
    QFETCH(QString, argument);
    QFETCH(QString, pattern);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(display));
    const Run ran = run(unpacked("/usr/bin/tolvane"), {argument}, environment);
    QVERIFY2(ran.exitCode == 0, qPrintable(report(ran)));
    QVERIFY2(QRegularExpression(pattern).match(ran.out).hasMatch(), qPrintable(report(ran)));
}

QTEST_GUILESS_MAIN(PackageTest)
#include "PackageTest.moc"
