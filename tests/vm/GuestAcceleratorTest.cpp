// How guest.sh picks the accelerator of a run's guests. A machine whose /dev/kvm opens can still
// be unable to run a guest with it (nested virtualisation: the guest hangs, or QEMU stops with a
// KVM internal error). This machine may have no KVM at all, so the device is a stand-in file and
// QEMU a stand-in script on the PATH that behaves, for a guest with KVM, as the case says, and
// runs the real QEMU for any other.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// Exit status of guest.sh when a package the guest needs is missing.
constexpr int skipped = 77;

const char* const fakeQemu = R"(#!/bin/sh
# Records each start; a guest with KVM behaves as FAKE_KVM says, any other runs the real QEMU.
echo "$*" >>"$FAKE_QEMU_LOG"
case " $* " in
*" -accel kvm "*)
    case $FAKE_KVM in
    hangs) exec sleep 3600 ;;
    fails)
        echo "KVM internal error. Suberror: 1" >&2
        exit 1
        ;;
    works)
        # Says on the console what the guest's init says when it comes up.
        console= name=
        while [ $# -gt 0 ]; do
            case $1 in
            -serial) console=${2#file:} ;;
            -append) name=$(echo "$2" | sed -n 's/.*tolvane\.guest=\([^ ]*\).*/\1/p') ;;
            esac
            shift
        done
        echo "tolvane-vm $name alive" >"$console"
        exit 0
        ;;
    esac
    ;;
esac
exec "$REAL_QEMU" "$@"
)";

struct Run {
    int exitCode = -1;
    QString output;
};

class FakeMachine
{
public:
    FakeMachine(const QString& kvm, const QString& forced) : m_kvm(kvm), m_forced(forced) {}

    bool setUp()
    {
        m_realQemu = QStandardPaths::findExecutable(QStringLiteral("qemu-system-x86_64"));
        if (!m_folder.isValid() || !QDir(m_folder.path()).mkdir(QStringLiteral("bin")))
            return false;
        QFile script(path("bin/qemu-system-x86_64"));
        if (!script.open(QIODevice::WriteOnly) || script.write(fakeQemu) < 0)
            return false;
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (m_kvm != QLatin1String("absent")) {
            QFile device(path("kvm"));
            if (!device.open(QIODevice::WriteOnly))
                return false;
        }
        return true;
    }

    bool hasQemu() const { return !m_realQemu.isEmpty(); }

    Run guest(const QStringList& arguments) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"),
                           path("bin") + ':' + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("TOLVANE_VM_KVM_DEVICE"), path("kvm"));
        // A stand-in that hangs hangs for good: the probe's full half minute would only be
        // waited out. One that works answers within a moment, however busy the machine.
        environment.insert(QStringLiteral("TOLVANE_VM_KVM_PROBE_SECONDS"), QStringLiteral("3"));
        environment.insert(QStringLiteral("REAL_QEMU"), m_realQemu);
        environment.insert(QStringLiteral("FAKE_KVM"), m_kvm);
        environment.insert(QStringLiteral("FAKE_QEMU_LOG"), path("qemu.log"));
        if (m_forced.isEmpty())
            environment.remove(QStringLiteral("TOLVANE_VM_ACCEL"));
        else
            environment.insert(QStringLiteral("TOLVANE_VM_ACCEL"), m_forced);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("bash"),
                      QStringList{QStringLiteral(GUEST_SCRIPT)} + arguments);
        process.waitForFinished(-1);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAll())};
    }

    Run prepare() const { return guest({QStringLiteral("prepare"), path("guest")}); }

    // The accelerator of each QEMU start so far (without its suboptions), in order.
    QStringList accelerators() const
    {
        QFile log(path("qemu.log"));
        QStringList found;
        if (!log.open(QIODevice::ReadOnly))
            return found;
        for (const QString& line : QString::fromLocal8Bit(log.readAll()).split('\n')) {
            const QStringList words = line.split(' ');
            for (qsizetype i = 0; i + 1 < words.size(); ++i)
                if (words[i] == QLatin1String("-accel"))
                    found << words[i + 1].section(',', 0, 0);
        }
        return found;
    }

    QString chosen() const
    {
        QFile file(path("guest/accelerator"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed()
                                              : QString();
    }

    QString path(const QString& name) const { return m_folder.filePath(name); }

private:
    QString m_kvm;
    QString m_forced;
    QString m_realQemu;
    QTemporaryDir m_folder;
};

} // namespace

struct AcceleratorCase {
    const char* name = "";
    // "absent" (no device), or how a guest with KVM behaves: "hangs", "fails", "works".
    QString kvm = {};
    // TOLVANE_VM_ACCEL, unset when empty.
    QString forced = {};
    QString chosen = {};
    // The accelerators QEMU was started with while the guest was prepared.
    QStringList probed = {};
    QString said = {};
};
Q_DECLARE_METATYPE(AcceleratorCase)

class GuestAcceleratorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void accelerator_data();
    void accelerator();
    void guestRunsWhereKvmHangs();
};

void GuestAcceleratorTest::accelerator_data()
{
    QTest::addColumn<AcceleratorCase>("given");
    const QStringList kvmProbed{QStringLiteral("kvm")};
    const AcceleratorCase cases[] = {
        {.name = "KVM hangs",
         .kvm = "hangs",
         .chosen = "tcg",
         .probed = kvmProbed,
         .said = "guest: accelerator tcg (software emulation): KVM cannot run the guest here"},
        {.name = "KVM fails",
         .kvm = "fails",
         .chosen = "tcg",
         .probed = kvmProbed,
         .said = "KVM internal error. Suberror: 1"},
        {.name = "KVM works",
         .kvm = "works",
         .chosen = "kvm",
         .probed = kvmProbed,
         .said = "guest: accelerator kvm"},
        {.name = "no KVM",
         .kvm = "absent",
         .chosen = "tcg",
         .said = "guest: accelerator tcg (software emulation)"},
        {.name = "tcg forced",
         .kvm = "works",
         .forced = "tcg",
         .chosen = "tcg",
         .said = "guest: accelerator tcg, as TOLVANE_VM_ACCEL says"},
        {.name = "kvm forced",
         .kvm = "absent",
         .forced = "kvm",
         .chosen = "kvm",
         .said = "guest: accelerator kvm, as TOLVANE_VM_ACCEL says"},
    };
    for (const AcceleratorCase& given : cases)
        QTest::newRow(given.name) << given;
}

void GuestAcceleratorTest::accelerator()
{
    QFETCH(AcceleratorCase, given);
    FakeMachine machine(given.kvm, given.forced);
    QVERIFY(machine.setUp());
    const Run prepared = machine.prepare();
    if (prepared.exitCode == skipped)
        QSKIP(qPrintable(prepared.output));
    QVERIFY2(prepared.exitCode == 0, qPrintable(prepared.output));
    QVERIFY2(prepared.output.contains(given.said), qPrintable(prepared.output));
    QCOMPARE(machine.chosen(), given.chosen);
    QCOMPARE(machine.accelerators(), given.probed);
}

// The whole way: prepared where KVM hangs, a guest boots with software emulation and runs a
// program.
void GuestAcceleratorTest::guestRunsWhereKvmHangs()
{
    FakeMachine machine(QStringLiteral("hangs"), QString());
    QVERIFY(machine.setUp());
    if (!machine.hasQemu())
        QSKIP("QEMU is not installed (bash scripts/test.sh installs it)");
    const Run prepared = machine.prepare();
    if (prepared.exitCode == skipped)
        QSKIP(qPrintable(prepared.output));
    QVERIFY2(prepared.exitCode == 0, qPrintable(prepared.output));

    const Run guest = machine.guest({QStringLiteral("run"), machine.path("guest"),
                                     QStringLiteral("--"), QStringLiteral("/bin/true")});
    QVERIFY2(guest.exitCode == 0, qPrintable(guest.output));
    QCOMPARE(machine.accelerators(), (QStringList{QStringLiteral("kvm"), QStringLiteral("tcg")}));
}

QTEST_GUILESS_MAIN(GuestAcceleratorTest)
#include "GuestAcceleratorTest.moc"
