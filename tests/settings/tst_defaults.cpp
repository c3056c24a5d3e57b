#include "Defaults.h"
#include "FaultInjection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything in the folder but the file itself: a failed write must leave nothing behind.
QStringList othersThan(const QString& folder, const QString& name)
{
    QStringList others = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                QDir::NoDotAndDotDot);
    others.removeAll(name);
    others.removeAll(QStringLiteral(".filler"));
    return others;
}

// Puts something that is not a regular file at path; false when this user cannot.
bool makeSpecialFile(const QString& kind, const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (kind == "FIFO")
        return mkfifo(name.constData(), 0600) == 0;
    if (kind == "device")
        return mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    std::copy(name.begin(), name.end(), address.sun_path);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return bound;
}

QStringList asideFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("settings.json.damaged-*")}, QDir::Files,
                                  QDir::Name);
}

} // namespace

class DefaultsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void kindsSurviveAReopen();
    void wrongKindsReadAsAbsent_data();
    void wrongKindsReadAsAbsent();
    void everyHandleSeesAWriteAtOnce();
    void severalKeysInOneWrite();
    void nonFiniteNumbersAreRefused();
    void damagedFileIsMovedAsideNotDestroyed_data();
    void damagedFileIsMovedAsideNotDestroyed();
    void numbersBeyondADoubleSpoilOnlyTheirKey_data();
    void numbersBeyondADoubleSpoilOnlyTheirKey();
    void refusesNamesThatAreNotPlainFileNames_data();
    void refusesNamesThatAreNotPlainFileNames();
    void filesArePrivate();
    void unwritableFolderAnswersFalse_data();
    void unwritableFolderAnswersFalse();
    void aWriteThatCannotLandLeavesTheOldFile_data();
    void aWriteThatCannotLandLeavesTheOldFile();
    void pathsThatAreNotRegularFilesAreNeverOpened_data();
    void pathsThatAreNotRegularFilesAreNeverOpened();
    void removingADomainDeletesItsFile();
    void followsXdgConfigHomeAtRuntime();

private:
    std::unique_ptr<QTemporaryDir> m_home;
    QString folder() const { return m_home->path() + QStringLiteral("/config/tolvane"); }
};

void DefaultsTest::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->path() + QStringLiteral("/config")));
}

void DefaultsTest::kindsSurviveAReopen()
{
    const QByteArray bytes("\x00\x01\xff\xfe{\"$data\"}", 13);
    {
        std::optional<Defaults> first = Defaults::suite(QStringLiteral("kinds"));
        QVERIFY(first);
        QVERIFY(first->setDouble("double", 0.12));
        QVERIFY(first->setDouble("tiny", 0.003));
        QVERIFY(first->setDouble("whole", 2.0));
        QVERIFY(first->setInteger("integer", 9007199254740993)); // not exact as a double
        QVERIFY(first->setInteger("negative", -3));
        QVERIFY(first->setBool("boolean", false));
        QVERIFY(first->setText("text", QStringLiteral("h\u00e9llo \U0001F600")));
        QVERIFY(first->setData("data", bytes));
        QVERIFY(first->setData("empty", {}));
    }
    const std::optional<Defaults> again = Defaults::suite(QStringLiteral("kinds"));
    QCOMPARE(again->number("double"), 0.12);
    QCOMPARE(again->number("tiny"), 0.003);
    QCOMPARE(again->number("whole"), 2.0);
    QCOMPARE(again->integer("whole"), 2);
    QCOMPARE(again->integer("integer"), 9007199254740993);
    QCOMPARE(again->integer("negative"), -3);
    QCOMPARE(again->boolean("boolean"), false);
    QCOMPARE(again->text("text"), QStringLiteral("h\u00e9llo \U0001F600"));
    QCOMPARE(again->data("data"), bytes);
    QCOMPARE(again->data("empty"), QByteArray());
    QVERIFY(again->contains("empty"));
    QVERIFY(!again->contains("missing"));
}

void DefaultsTest::wrongKindsReadAsAbsent_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("kinds"); // the reads that answer: n i b t d
    QTest::newRow("fraction") << "fraction"
                              << "n";
    QTest::newRow("integer") << "integer"
                             << "ni";
    QTest::newRow("whole written with a point") << "wholeDouble"
                                                << "ni";
    QTest::newRow("whole beyond 64 bits") << "huge"
                                          << "ni";
    QTest::newRow("boolean") << "boolean"
                             << "b";
    QTest::newRow("text of a number") << "text"
                                      << "t";
    QTest::newRow("data") << "data"
                          << "d";
    QTest::newRow("data that is not base64") << "badData"
                                             << "";
    QTest::newRow("data with another member") << "taggedPlus"
                                              << "";
    QTest::newRow("object") << "object"
                            << "";
    QTest::newRow("array") << "array"
                           << "";
    QTest::newRow("null") << "null"
                          << "";
    QTest::newRow("missing") << "missing"
                             << "";
}

void DefaultsTest::wrongKindsReadAsAbsent()
{
    QFETCH(QString, key);
    QFETCH(QString, kinds);
    writeFile(folder() + "/settings.json", R"({"fraction":97.5,"integer":97,"wholeDouble":97.0,
        "huge":1e300,"boolean":true,"text":"1","data":{"$data":"AAE="},"badData":{"$data":"!!"},
        "taggedPlus":{"$data":"AAE=","x":1},"object":{"x":1},"array":[1],"null":null})");
    const Defaults defaults = Defaults::standard();
    QCOMPARE(defaults.number(key).has_value(), kinds.contains('n'));
    QCOMPARE(defaults.integer(key).has_value(), kinds.contains('i'));
    QCOMPARE(defaults.boolean(key).has_value(), kinds.contains('b'));
    QCOMPARE(defaults.text(key).has_value(), kinds.contains('t'));
    QCOMPARE(defaults.data(key).has_value(), kinds.contains('d'));
    QCOMPARE(defaults.contains(key), key != "missing");
}

void DefaultsTest::everyHandleSeesAWriteAtOnce()
{
    Defaults first = Defaults::standard();
    const Defaults second = Defaults::standard();
    QVERIFY(first.setDouble("interval0", 0.125));
    QCOMPARE(second.number("interval0"), 0.125);
    QVERIFY(first.setText("interval0", "changed kind"));
    QCOMPARE(second.number("interval0"), std::nullopt);
    QVERIFY(first.remove("interval0"));
    QVERIFY(!second.contains("interval0"));
    QVERIFY(first.remove("interval0")); // nothing to remove is no failure
}

void DefaultsTest::severalKeysInOneWrite()
{
    Defaults defaults = Defaults::standard();
    QVERIFY(defaults.setText("kept", "yes"));
    using Kind = Defaults::Value::Kind;
    QVERIFY(defaults.setValues({{"a", {Kind::Double, 0.5}},
                                {"b", {Kind::Integer, qint64(7)}},
                                {"c", {Kind::Bool, true}},
                                {"d", {Kind::Text, QStringLiteral("x")}},
                                {"e", {Kind::Data, QByteArray("raw")}}}));
    QCOMPARE(defaults.number("a"), 0.5);
    QCOMPARE(defaults.integer("b"), 7);
    QCOMPARE(defaults.boolean("c"), true);
    QCOMPARE(defaults.text("d"), QStringLiteral("x"));
    QCOMPARE(defaults.data("e"), QByteArray("raw"));
    QCOMPARE(defaults.text("kept"), QStringLiteral("yes"));
}

void DefaultsTest::nonFiniteNumbersAreRefused()
{
    Defaults defaults = Defaults::standard();
    QVERIFY(defaults.setDouble("n", 1.0));
    QVERIFY(!defaults.setDouble("n", std::nan("")));
    QVERIFY(!defaults.setDouble("n", INFINITY));
    using Kind = Defaults::Value::Kind;
    QVERIFY(!defaults.setValues({{"m", {Kind::Bool, true}}, {"n", {Kind::Double, -INFINITY}}}));
    QCOMPARE(defaults.number("n"), 1.0);
    QVERIFY(!defaults.contains("m"));
}

void DefaultsTest::damagedFileIsMovedAsideNotDestroyed_data()
{
    QTest::addColumn<QByteArray>("damaged");
    QTest::newRow("not JSON") << QByteArray("{\"digit\": 4,");
    QTest::newRow("array at the top") << QByteArray("[1,2]");
    QTest::newRow("not text") << QByteArray("\x00\xff\x12", 3);
    QTest::newRow("not JSON, with 1e400") << QByteArray("{\"interval0\": 1e400, \"digit\": 4,");
}

void DefaultsTest::damagedFileIsMovedAsideNotDestroyed()
{
    QFETCH(QByteArray, damaged);
    const QString path = folder() + "/settings.json";
    writeFile(path, damaged);
    Defaults defaults = Defaults::standard();
    QVERIFY(!defaults.contains("digit"));
    QCOMPARE(defaults.integer("digit"), std::nullopt);
    QCOMPARE(readFile(path), damaged); // reading alone changes nothing
    QVERIFY(asideFiles(folder()).isEmpty());

    QVERIFY(defaults.setInteger("digit", 3));
    QCOMPARE(defaults.integer("digit"), 3);
    QStringList aside = asideFiles(folder());
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(folder() + "/" + aside[0]), damaged);

    // A second damage within the same second keeps the first copy.
    writeFile(path, "second");
    QVERIFY(defaults.setInteger("digit", 4));
    aside = asideFiles(folder());
    QCOMPARE(aside.size(), 2);
    QStringList contents;
    for (const QString& name : aside)
        contents << QString::fromLatin1(readFile(folder() + "/" + name).toHex());
    QVERIFY(contents.contains(QString::fromLatin1(damaged.toHex())));
    QVERIFY(contents.contains(QString::fromLatin1(QByteArray("second").toHex())));
}

void DefaultsTest::numbersBeyondADoubleSpoilOnlyTheirKey_data()
{
    QTest::addColumn<QByteArray>("stored"); // the value of "n"
    QTest::addColumn<double>("reads");      // as number()
    QTest::addColumn<bool>("whole");        // whether integer() reads it

    const double largest = std::numeric_limits<double>::max();
    const double smallest = std::numeric_limits<double>::min();
    QTest::newRow("1e400") << QByteArray("1e400") << largest << true;
    QTest::newRow("-1e400") << QByteArray("-1e400") << -largest << true;
    QTest::newRow("1E+400") << QByteArray("1E+400") << largest << true;
    QTest::newRow("123.5e99999999999999999999")
        << QByteArray("123.5e99999999999999999999") << largest << true;
    QTest::newRow("1e-400") << QByteArray("1e-400") << smallest << false;
    QTest::newRow("-0.00001e-399") << QByteArray("-0.00001e-399") << -smallest << false;
    QTest::newRow("2e-324, rounds to zero") << QByteArray("2e-324") << smallest << false;
    QTest::newRow("5e-324, the least double") << QByteArray("5e-324") << 5e-324 << false;
    QTest::newRow("0e400") << QByteArray("0e400") << 0.0 << true;
    QTest::newRow("-0.000e-99999") << QByteArray("-0.000e-99999") << 0.0 << true;
}

void DefaultsTest::numbersBeyondADoubleSpoilOnlyTheirKey()
{
    QFETCH(QByteArray, stored);
    QFETCH(double, reads);
    QFETCH(bool, whole);
    const QString path = folder() + "/settings.json";
    const QByteArray file = R"({"n":)" + stored + R"(,"digit":4,"list":[)" + stored +
                            R"(],"note":")" + stored + R"("})";
    writeFile(path, file);
    Defaults defaults = Defaults::standard();
    QCOMPARE(defaults.number("n"), reads);
    QCOMPARE(defaults.integer("n").has_value(), whole);
    QCOMPARE(defaults.integer("digit"), 4);
    QCOMPARE(defaults.text("note"), QString::fromLatin1(stored));
    QCOMPARE(readFile(path), file); // reading alone changes nothing

    // Not a damaged file: the next write keeps every key and moves nothing aside.
    QVERIFY(defaults.setInteger("digit", 5));
    QVERIFY(asideFiles(folder()).isEmpty());
    QCOMPARE(defaults.integer("digit"), 5);
    QCOMPARE(defaults.number("n"), reads);
    QCOMPARE(defaults.text("note"), QString::fromLatin1(stored));
}

void DefaultsTest::refusesNamesThatAreNotPlainFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("uuid suite") << "tolvane-test-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0" << true;
    QTest::newRow("points and underscores") << "a.b_c" << true;
    QTest::newRow("200 characters") << QString(200, 'x') << true;
    QTest::newRow("201 characters") << QString(201, 'x') << false;
    QTest::newRow("parent") << "../x" << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("folder") << "a/b" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("hidden") << ".hidden" << false;
    QTest::newRow("space") << "a b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("non-ASCII") << "caf\u00e9" << false;
}

void DefaultsTest::refusesNamesThatAreNotPlainFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    std::optional<Defaults> suite = Defaults::suite(name);
    QCOMPARE(suite.has_value(), accepted);
    QCOMPARE(Defaults::removeDomain(name), accepted);
    if (suite) {
        QVERIFY(suite->setBool("x", true));
        QCOMPARE(QFileInfo(suite->filePath()).absolutePath(), folder());
        QVERIFY(Defaults::removeDomain(name));
    }
}

void DefaultsTest::filesArePrivate()
{
    const QString existing = folder() + "/settings.json";
    writeFile(existing, "{}");
    QFile::setPermissions(existing, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                        QFile::ReadOther);
    Defaults standard = Defaults::standard();
    QVERIFY(standard.setBool("x", true));
    const auto privateFile = QFile::ReadOwner | QFile::WriteOwner;
    QCOMPARE(QFileInfo(existing).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             privateFile);

    // A fresh configuration folder, created by the first write.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->path() + "/fresh/config"));
    Defaults fresh = Defaults::standard();
    QVERIFY(fresh.setBool("x", true));
    const QString newFolder = m_home->path() + "/fresh/config/tolvane";
    QCOMPARE(QFileInfo(newFolder + "/settings.json").permissions() &
                 ~(QFile::ReadUser | QFile::WriteUser),
             privateFile);
    const auto privateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const QString& made : {newFolder, m_home->path() + "/fresh/config"})
        QCOMPARE(QFileInfo(made).permissions() &
                     ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 privateFolder);
}

void DefaultsTest::unwritableFolderAnswersFalse_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::newRow("read-only folder") << "read-only";
    QTest::newRow("folder name taken by a file") << "file";
    QTest::newRow("settings file is a folder") << "folder";
}

void DefaultsTest::unwritableFolderAnswersFalse()
{
    QFETCH(QString, blocker);
    Defaults defaults = Defaults::standard();
    QVERIFY(defaults.setDouble("interval0", 0.5));
    if (blocker == "read-only") {
        QVERIFY(QFile::setPermissions(folder(), QFile::ReadOwner | QFile::ExeOwner));
        QFile probe(folder() + "/probe");
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QSKIP("this user writes into read-only folders (root)");
        }
    } else if (blocker == "file") {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->path() + "/blocked"));
        writeFile(m_home->path() + "/blocked/tolvane", "not a folder");
    } else {
        QVERIFY(QFile::remove(folder() + "/settings.json"));
        QVERIFY(QDir().mkdir(folder() + "/settings.json"));
    }
    const bool wrote = defaults.setDouble("interval0", 0.25);
    const bool wroteSeveral =
        defaults.setValues({{"digit", {Defaults::Value::Kind::Integer, qint64(2)}}});
    QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!wrote);
    QVERIFY(!wroteSeveral);
    if (blocker == "read-only")
        QCOMPARE(defaults.number("interval0"), 0.5);
}

void DefaultsTest::aWriteThatCannotLandLeavesTheOldFile_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("file size limit (EFBIG)") << "file size limit";
    QTest::newRow("full disk (ENOSPC)") << "full tmpfs";
    QTest::newRow("rename fails (EIO)") << "failing rename";
}

void DefaultsTest::aWriteThatCannotLandLeavesTheOldFile()
{
    QFETCH(QString, fault);
    std::unique_ptr<FailingFolder> failing;
    if (fault != "file size limit") {
        failing = std::make_unique<FailingFolder>(fault == "full tmpfs"
                                                      ? FailingFolder::Fault::FullDisk
                                                      : FailingFolder::Fault::FailingRename,
                                                  folder());
        if (!failing->notMounted().isEmpty())
            QSKIP(qPrintable(failing->notMounted()));
    }
    Defaults defaults = Defaults::standard();
    QVERIFY(defaults.setInteger("digit", 3));
    QVERIFY(defaults.setData("namedPresets", QByteArray(2000, 'p')));
    const QByteArray before = readFile(defaults.filePath());

    // Bigger than the old file, so every byte past it is refused.
    const QString large(4000, QLatin1Char('x'));
    std::optional<bool> wrote;
    if (failing) {
        QVERIFY(failing->fail());
        wrote = defaults.setText("note", large);
        QVERIFY(failing->met());
    } else {
        wrote = answerInChild([&] { return Defaults::standard().setText("note", large); }, 20000,
                              before.size());
    }
    QCOMPARE(describe(wrote), QStringLiteral("false"));
    QCOMPARE(readFile(defaults.filePath()), before);
    QCOMPARE(othersThan(folder(), "settings.json"), QStringList());
    QCOMPARE(defaults.integer("digit"), 3);

    // Once the fault is gone the same write lands whole.
    if (failing)
        failing->recover();
    QVERIFY(defaults.setText("note", large));
    QCOMPARE(defaults.text("note"), large);
    QCOMPARE(defaults.data("namedPresets"), QByteArray(2000, 'p'));
}

void DefaultsTest::pathsThatAreNotRegularFilesAreNeverOpened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "FIFO";
    QTest::newRow("socket") << "socket";
    QTest::newRow("device") << "device";
}

void DefaultsTest::pathsThatAreNotRegularFilesAreNeverOpened()
{
    QFETCH(QString, kind);
    QDir().mkpath(folder());
    const QString path = folder() + "/settings.json";
    if (!makeSpecialFile(kind, path))
        QSKIP("this user cannot make one here");
    struct stat before {
    };
    QCOMPARE(lstat(QFile::encodeName(path).constData(), &before), 0);

    // In a child: a read that blocks in open() is a hang this test must see end.
    const std::optional<bool> refused = answerInChild(
        [] {
            Defaults defaults = Defaults::standard();
            return !defaults.contains("digit") && !defaults.integer("digit") &&
                   !defaults.setInteger("digit", 3);
        },
        10000);
    QCOMPARE(describe(refused), QStringLiteral("true"));

    struct stat after {
    };
    QCOMPARE(lstat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(othersThan(folder(), "settings.json"), QStringList());
}

void DefaultsTest::removingADomainDeletesItsFile()
{
    std::optional<Defaults> suite = Defaults::suite("tolvane-test-remove");
    QVERIFY(suite->setInteger("digit", 4));
    QVERIFY(QFileInfo::exists(suite->filePath()));
    QVERIFY(Defaults::removeDomain("tolvane-test-remove"));
    QVERIFY(!QFileInfo::exists(suite->filePath()));
    QVERIFY(!suite->contains("digit"));
    QVERIFY(Defaults::removeDomain("tolvane-test-remove"));
}

void DefaultsTest::followsXdgConfigHomeAtRuntime()
{
    Defaults defaults = Defaults::standard();
    QVERIFY(defaults.setInteger("digit", 4));
    QCOMPARE(defaults.filePath(), folder() + "/settings.json");
    QTemporaryDir other;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(other.path()));
    QCOMPARE(defaults.filePath(), other.path() + "/tolvane/settings.json");
    QVERIFY(!defaults.contains("digit"));
}

QTEST_GUILESS_MAIN(DefaultsTest)
#include "tst_defaults.moc"
