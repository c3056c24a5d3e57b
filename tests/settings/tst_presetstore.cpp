#include "FaultInjection.h"
#include "PresetStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace
{

const Preset presetA{{0.12, 0.003}, {97, 98}, 4, {false, true}};
const Preset presetB{{0.12, 0.003}, {97, 98}, 9, {false, true}};
const Preset presetC{{0.12, 0.003}, {48, 48}, 9, {false, true}};

const QString goodEntry = QStringLiteral(
    R"("Good":{"intervals":[0.5,1],"keys":[50,48],"digit":2,"enabled":[true,true]})");

QString repeated(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

QStringList backupKeys(const Defaults& defaults)
{
    QFile file(defaults.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList keys;
    for (const QString& key : QJsonDocument::fromJson(file.readAll()).object().keys()) {
        if (key.startsWith(PresetStore::key + ".damaged-"))
            keys << key;
    }
    return keys;
}

} // namespace

class PresetStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void nameRule_data();
    void nameRule();
    void saveTrimsAndEveryHandleSeesIt();
    void saveRefusesBadNamesAndInvalidPresets();
    void saveReplacesTheSameName();
    void canonicallyEqualNamesAreOneName();
    void letterCaseMakesTwoNames();
    void renameRules();
    void deleteRules();
    void deletingTheLastLeavesAnEmptyObject();
    void unusableEntriesAreDroppedAtTheNextChange();
    void numbersBeyondADoubleFollowTheEntryRules_data();
    void numbersBeyondADoubleFollowTheEntryRules();
    void damagedValueReadsEmptyAndIsKeptAtTheNextChange_data();
    void damagedValueReadsEmptyAndIsKeptAtTheNextChange();
    void backupsNeverOverwriteEachOther();
    void changeFailsWhenTheBackupCannotBeWritten();
    void aChangeThatCannotBeWrittenLosesNoPreset_data();
    void aChangeThatCannotBeWrittenLosesNoPreset();
    void everyAcceptedNameComesBackExactly_data();
    void everyAcceptedNameComesBackExactly();
    void everyStoredNameSurvivesTheNextWrite();

private:
    std::unique_ptr<QTemporaryDir> m_home;
    std::optional<Defaults> m_defaults;
    Defaults& defaults() { return *m_defaults; }
    std::optional<QByteArray> storedBytes() const { return m_defaults->data(PresetStore::key); }
};

void PresetStoreTest::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->path()));
    m_defaults = Defaults::suite(QStringLiteral("tolvane-test-store"));
    QVERIFY(m_defaults);
}

void PresetStoreTest::nameRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("accepted"); // empty: refused
    const QString emoji = QStringLiteral("\U0001F600");
    QTest::newRow("spaces") << " Test "
                            << "Test";
    QTest::newRow("inner space kept") << "\tMy  preset\n"
                                      << "My  preset";
    QTest::newRow("no-break and ideographic spaces") << "\u00a0\u3000Test\u2028\r"
                                                     << "Test";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only white space") << " \u00a0\t\n"
                                      << "";
    QTest::newRow("80 letters") << QString(80, 'a') << QString(80, 'a');
    QTest::newRow("81 letters") << QString(81, 'a') << "";
    QTest::newRow("80 letters inside spaces") << "  " + QString(80, 'a') + " " << QString(80, 'a');
    QTest::newRow("80 emoji") << repeated(emoji, 80) << repeated(emoji, 80);
    QTest::newRow("81 emoji") << repeated(emoji, 81) << "";
    QTest::newRow("80 letters with accents") << repeated("e\u0301", 80) << repeated("e\u0301", 80);
    QTest::newRow("80 flags") << repeated("\U0001F1EB\U0001F1EE", 80)
                              << repeated("\U0001F1EB\U0001F1EE", 80);
    QTest::newRow("81 flags") << repeated("\U0001F1EB\U0001F1EE", 81) << "";
}

void PresetStoreTest::nameRule()
{
    QFETCH(QString, name);
    QFETCH(QString, accepted);
    QCOMPARE(PresetStore::acceptName(name).value_or(QString()), accepted);
}

void PresetStoreTest::saveTrimsAndEveryHandleSeesIt()
{
    PresetStore store(defaults());
    QVERIFY(store.save(presetA, " Test "));
    const PresetStore other(*Defaults::suite(QStringLiteral("tolvane-test-store")));
    QCOMPARE(other.all(), (QMap<QString, Preset>{{"Test", presetA}}));
    // The stored form is compact UTF-8 JSON of name to preset.
    QCOMPARE(*storedBytes(),
             QByteArray(R"({"Test":{"digit":4,"enabled":[false,true],"intervals":[0.12,0.003],)"
                        R"("keys":[97,98]}})"));
}

void PresetStoreTest::saveRefusesBadNamesAndInvalidPresets()
{
    PresetStore store(defaults());
    QVERIFY(store.save(presetA, "Test"));
    const QByteArray before = *storedBytes();
    QVERIFY(!store.save(presetA, " "));
    QVERIFY(!store.save(presetA, ""));
    QVERIFY(!store.save(presetA, QString(81, 'x')));
    QVERIFY(!store.save(presetC, "Invalid"));
    QVERIFY(!store.save(presetC, "Test"));
    QCOMPARE(*storedBytes(), before);
}

void PresetStoreTest::saveReplacesTheSameName()
{
    PresetStore store(defaults());
    QVERIFY(store.save(presetA, "Test"));
    QVERIFY(store.save(presetB, "Test"));
    QCOMPARE(store.all(), (QMap<QString, Preset>{{"Test", presetB}}));
}

void PresetStoreTest::canonicallyEqualNamesAreOneName()
{
    PresetStore store(defaults());
    const QString composed = QStringLiteral("Caf\u00e9");
    const QString decomposed = QStringLiteral("Cafe\u0301");
    QVERIFY(store.save(presetA, composed));
    QVERIFY(store.save(presetB, decomposed));
    QCOMPARE(store.all(), (QMap<QString, Preset>{{decomposed, presetB}}));

    QVERIFY(store.save(presetA, "Other"));
    QVERIFY(!store.rename("Other", composed));   // a collision under another spelling
    QVERIFY(store.rename(decomposed, composed)); // the same preset under its own name
    QCOMPARE(store.all(), (QMap<QString, Preset>{{composed, presetB}, {"Other", presetA}}));
    QVERIFY(store.remove(decomposed));
    QCOMPARE(store.all(), (QMap<QString, Preset>{{"Other", presetA}}));
}

void PresetStoreTest::letterCaseMakesTwoNames()
{
    PresetStore store(defaults());
    QVERIFY(store.save(presetA, "Test"));
    QVERIFY(store.save(presetB, "test"));
    QCOMPARE(store.all(), (QMap<QString, Preset>{{"Test", presetA}, {"test", presetB}}));
}

void PresetStoreTest::renameRules()
{
    PresetStore store(defaults());
    QVERIFY(store.save(presetB, "Test"));
    QVERIFY(store.rename("Test", " Renamed "));
    QCOMPARE(store.all(), (QMap<QString, Preset>{{"Renamed", presetB}}));

    QVERIFY(store.save(presetA, "Other"));
    const QByteArray before = *storedBytes();
    QVERIFY(!store.rename("Renamed", "Other"));
    QVERIFY(!store.rename("Renamed", " "));
    QVERIFY(!store.rename("Renamed", QString(81, 'x')));
    QVERIFY(!store.rename(" Renamed", "New")); // the old name is taken as given
    QVERIFY(!store.rename("Missing", "New"));
    QCOMPARE(*storedBytes(), before);

    QVERIFY(store.rename("Renamed", " Renamed\u00a0"));
    QCOMPARE(store.all(), (QMap<QString, Preset>{{"Renamed", presetB}, {"Other", presetA}}));
}

void PresetStoreTest::deleteRules()
{
    PresetStore store(defaults());
    QVERIFY(store.save(presetB, "Renamed"));
    QVERIFY(store.save(presetA, "Other"));
    QVERIFY(!store.remove(" Other"));
    QVERIFY(store.remove("Renamed"));
    QVERIFY(!store.remove("Renamed"));
    const PresetStore other(*Defaults::suite(QStringLiteral("tolvane-test-store")));
    QCOMPARE(other.all(), (QMap<QString, Preset>{{"Other", presetA}}));
}

void PresetStoreTest::deletingTheLastLeavesAnEmptyObject()
{
    PresetStore store(defaults());
    QVERIFY(store.save(presetA, "Other"));
    QVERIFY(store.remove("Other"));
    QVERIFY(store.all().isEmpty());
    QCOMPARE(storedBytes(), QByteArray("{}"));
}

void PresetStoreTest::unusableEntriesAreDroppedAtTheNextChange()
{
    const QByteArray stored = (R"({"":{"intervals":[1,1],"keys":[97,98],"digit":1,)"
                               R"("enabled":[true,true]},)"
                               R"("Bad":{"intervals":[0,5],"keys":[50,48],"digit":1,)"
                               R"("enabled":[true,true]},)"
                               R"(" Spaced ":{"intervals":[1,1],"keys":[97,98],"digit":1,)"
                               R"("enabled":[true,true]},)" +
                               goodEntry + "}")
                                  .toUtf8();
    QVERIFY(defaults().setData(PresetStore::key, stored));
    PresetStore store(defaults());
    const Preset good{{0.5, 1.0}, {50, 48}, 2, {true, true}};
    const Preset spaced{{1.0, 1.0}, {97, 98}, 1, {true, true}};
    QCOMPARE(store.all(), (QMap<QString, Preset>{{"Good", good}, {" Spaced ", spaced}}));
    QVERIFY(store.remove(" Spaced "));
    QCOMPARE(QJsonDocument::fromJson(*storedBytes()).object().keys(), QStringList{"Good"});
    QVERIFY(backupKeys(defaults()).isEmpty()); // a readable collection needs no backup
}

void PresetStoreTest::numbersBeyondADoubleFollowTheEntryRules_data()
{
    QTest::addColumn<QString>("member"); // of an entry beside a good one
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("damaged"); // whether the whole collection reads as damaged

    // A number out of every range is an invalid preset, dropped on its own.
    QTest::newRow("interval 1e400") << "intervals"
                                    << "[1e400,1]" << false;
    QTest::newRow("interval -1e400") << "intervals"
                                     << "[1,-1e400]" << false;
    QTest::newRow("interval 1e-400") << "intervals"
                                     << "[1e-400,1]" << false;
    QTest::newRow("digit 1e400") << "digit"
                                 << "1e400" << false;
    QTest::newRow("digit -1e400") << "digit"
                                  << "-1e400" << false;
    // A value of the wrong kind still spoils the whole collection.
    QTest::newRow("digit 1e-400, not whole") << "digit"
                                             << "1e-400" << true;
    QTest::newRow("key 1e400, beyond 65535") << "keys"
                                             << "[1e400,98]" << true;
    QTest::newRow("key -1e-400, not whole") << "keys"
                                            << "[97,-1e-400]" << true;
    QTest::newRow("enabled flag 1e400") << "enabled"
                                        << "[1e400,true]" << true;
}

void PresetStoreTest::numbersBeyondADoubleFollowTheEntryRules()
{
    QFETCH(QString, member);
    QFETCH(QString, value);
    QFETCH(bool, damaged);
    QMap<QString, QString> members{
        {"intervals", "[1,1]"}, {"keys", "[97,98]"}, {"digit", "1"}, {"enabled", "[true,true]"}};
    members[member] = value;
    QStringList odd;
    for (auto entry = members.constBegin(); entry != members.constEnd(); ++entry)
        odd << "\"" + entry.key() + "\":" + entry.value();
    QVERIFY(defaults().setData(PresetStore::key,
                               ("{" + goodEntry + R"(,"Odd":{)" + odd.join(',') + "}}").toUtf8()));

    PresetStore store(defaults());
    const Preset good{{0.5, 1.0}, {50, 48}, 2, {true, true}};
    const QMap<QString, Preset> listed =
        damaged ? QMap<QString, Preset>() : QMap<QString, Preset>{{"Good", good}};
    QCOMPARE(store.all(), listed);

    QVERIFY(store.save(presetA, "New"));
    QCOMPARE(backupKeys(defaults()).size(), damaged ? 1 : 0);
    const QStringList kept = damaged ? QStringList{"New"} : QStringList{"Good", "New"};
    QCOMPARE(store.all().keys(), kept);
}

void PresetStoreTest::damagedValueReadsEmptyAndIsKeptAtTheNextChange_data()
{
    QTest::addColumn<QString>("file"); // the whole settings file
    const QString open = QStringLiteral(R"({"digit":3,"namedPresets":)");
    const auto data = [](const QString& json) {
        return QStringLiteral(R"({"$data":"%1"})")
            .arg(QString::fromLatin1(json.toUtf8().toBase64()));
    };
    QTest::newRow("not JSON") << open + data("{\"Test\":") + "}";
    QTest::newRow("not an object") << open + data("[1,2]") + "}";
    QTest::newRow("one undecodable entry")
        << open + data("{" + goodEntry + R"(,"Broken":{"intervals":[1,1]}})") + "}";
    QTest::newRow("text instead of data") << open + "\"{}\"}";
    QTest::newRow("number instead of data") << open + "5}";
    QTest::newRow("object that is not data") << open + R"({"Test":{}}})";
}

void PresetStoreTest::damagedValueReadsEmptyAndIsKeptAtTheNextChange()
{
    QFETCH(QString, file);
    QFile settings(defaults().filePath());
    QVERIFY(QDir().mkpath(QFileInfo(settings).path()));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(file.toUtf8());
    settings.close();
    const QJsonValue damaged = *defaults().stored(PresetStore::key);

    PresetStore store(defaults());
    QVERIFY(store.all().isEmpty());
    QVERIFY(!store.remove("Good")); // a refusal writes nothing
    QVERIFY(backupKeys(defaults()).isEmpty());

    QVERIFY(store.save(presetA, "New"));
    QCOMPARE(store.all(), (QMap<QString, Preset>{{"New", presetA}}));
    const QStringList backups = backupKeys(defaults());
    QCOMPARE(backups.size(), 1);
    QCOMPARE(*defaults().stored(backups[0]), damaged); // kept as it was, data stays data
    QCOMPARE(defaults().integer("digit"), 3);

    QVERIFY(store.save(presetB, "Next")); // now readable: no further backup
    QCOMPARE(backupKeys(defaults()).size(), 1);
}

void PresetStoreTest::backupsNeverOverwriteEachOther()
{
    PresetStore store(defaults());
    QVERIFY(defaults().setData(PresetStore::key, "first"));
    QVERIFY(store.save(presetA, "One"));
    QVERIFY(defaults().setData(PresetStore::key, "second"));
    QVERIFY(store.save(presetA, "Two"));
    const QStringList backups = backupKeys(defaults());
    QCOMPARE(backups.size(), 2);
    QSet<QByteArray> kept;
    for (const QString& key : backups)
        kept.insert(*defaults().data(key));
    QCOMPARE(kept, (QSet<QByteArray>{"first", "second"}));
}

void PresetStoreTest::changeFailsWhenTheBackupCannotBeWritten()
{
    QVERIFY(defaults().setData(PresetStore::key, "damaged"));
    const QString folder = QFileInfo(defaults().filePath()).path();
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    QFile probe(folder + "/probe");
    const bool unprotected = probe.open(QIODevice::WriteOnly);
    probe.remove();
    PresetStore store(defaults());
    const bool saved = unprotected ? false : store.save(presetA, "New");
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (unprotected)
        QSKIP("this user writes into read-only folders (root)");
    QVERIFY(!saved);
    QCOMPARE(defaults().data(PresetStore::key), QByteArray("damaged"));
    QVERIFY(backupKeys(defaults()).isEmpty());
}

void PresetStoreTest::aChangeThatCannotBeWrittenLosesNoPreset_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("change");
    for (const char* fault : {"file size limit", "full tmpfs"}) {
        for (const char* change : {"save new", "save over", "rename", "delete"})
            QTest::addRow("%s, %s", fault, change) << fault << change;
    }
}

void PresetStoreTest::aChangeThatCannotBeWrittenLosesNoPreset()
{
    QFETCH(QString, fault);
    QFETCH(QString, change);
    const QString folder = QFileInfo(defaults().filePath()).path();
    std::unique_ptr<SmallTmpfs> disk;
    if (fault == "full tmpfs") {
        disk = std::make_unique<SmallTmpfs>(folder, 64);
        if (!disk->mounted())
            QSKIP("mounting a tmpfs is not permitted here");
    }
    PresetStore store(defaults());
    QVERIFY(store.save(presetA, "Evening"));
    QVERIFY(store.save(presetB, "Morning"));
    const QMap<QString, Preset> saved = store.all();
    QFile file(defaults().filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    const auto attempt = [change] {
        PresetStore again(*Defaults::suite(QStringLiteral("tolvane-test-store")));
        if (change == "save new")
            return again.save(presetA, "Night");
        if (change == "save over")
            return again.save(presetA, "Morning");
        if (change == "rename")
            return again.rename("Evening", "Late evening");
        return again.remove("Evening");
    };
    std::optional<bool> changed;
    if (disk) {
        QVERIFY(disk->fill());
        changed = attempt();
        disk->release();
    } else {
        // Smaller than any collection the change could write, a deletion's included.
        changed = answerInChild(attempt, 20000, 32);
    }
    QCOMPARE(describe(changed), QStringLiteral("false"));
    QCOMPARE(store.all(), saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

// A collection written elsewhere may hold names the panel would trim; a change to another preset
// writes them back as they were, so none turns into its neighbour.
void PresetStoreTest::everyStoredNameSurvivesTheNextWrite()
{
    const QString bom(QChar(0xFEFF));
    const QByteArray stored =
        (R"({"\ufeffName":{"intervals":[1,1],"keys":[97,98],"digit":1,"enabled":[true,true]},)"
         R"("Na\ufeffme":{"intervals":[1,1],"keys":[97,98],"digit":1,"enabled":[true,true]},)"
         R"("Name":{"intervals":[2,3],"keys":[97,98],"digit":7,"enabled":[false,false]}})");
    QVERIFY(defaults().setData(PresetStore::key, stored));
    PresetStore store(defaults());
    const QStringList names{"Name", "Na" + bom + "me", bom + "Name"};
    QCOMPARE(store.all().keys(), names);
    QVERIFY(store.save(presetA, "Other"));
    const PresetStore fresh(*Defaults::suite(QStringLiteral("tolvane-test-store")));
    QStringList after = names + QStringList{"Other"};
    after.sort();
    QCOMPARE(fresh.all().keys(), after);
}

void PresetStoreTest::everyAcceptedNameComesBackExactly_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("accepted"); // empty: refused
    const QString bom(QChar(0xFEFF));
    const QString name = QStringLiteral("Name");
    // U+FEFF and U+200B are no white space: kept as typed, at the ends too.
    const QString zeroWidthSpace(QChar(0x200B));
    QTest::newRow("U+FEFF first") << bom + name << bom + name;
    QTest::newRow("space, U+FEFF, name (pasted)") << " " + bom + name << bom + name;
    QTest::newRow("U+FEFF last") << name + bom << name + bom;
    QTest::newRow("U+FEFF around spaces")
        << bom + " " + bom + name + " " + bom << bom + " " + bom + name + " " + bom;
    QTest::newRow("U+FEFF inside") << "Na" + bom + "me"
                                   << "Na" + bom + "me";
    QTest::newRow("only U+FEFF") << bom << bom;
    QTest::newRow("U+200B first") << zeroWidthSpace + name << zeroWidthSpace + name;
    QTest::newRow("no-break space and line ends") << "\u00A0\t" + name + "\r\n\u2028" << name;
    QTest::newRow("NUL inside") << "Na" + QString(QChar(0)) + "me"
                                << "Na" + QString(QChar(0)) + "me";
    QTest::newRow("NUL first") << QChar(0) + name << QChar(0) + name;
    QTest::newRow("lone high surrogate") << name + QChar(0xD800) << name + QChar(0xD800);
    QTest::newRow("lone low surrogate") << QChar(0xDC00) + name << QChar(0xDC00) + name;
    QTest::newRow("U+FFFF") << name + QChar(0xFFFF) << name + QChar(0xFFFF);
    QTest::newRow("U+FFFE first") << QChar(0xFFFE) + name << QChar(0xFFFE) + name;
    QTest::newRow("right-to-left mark first") << QChar(0x200F) + name << QChar(0x200F) + name;
    const QString combining = "e" + QString(500, QChar(0x0301));
    QTest::newRow("500 combining marks on one letter") << combining << combining;
    QTest::newRow("80 letters, each with 20 marks")
        << repeated("a" + QString(20, QChar(0x0308)), 80)
        << repeated("a" + QString(20, QChar(0x0308)), 80);
}

void PresetStoreTest::everyAcceptedNameComesBackExactly()
{
    QFETCH(QString, typed);
    QFETCH(QString, accepted);
    QCOMPARE(PresetStore::acceptName(typed).value_or(QString()), accepted);

    PresetStore store(defaults());
    QVERIFY(store.save(presetB, "Name"));
    QCOMPARE(store.save(presetA, typed), !accepted.isEmpty());
    // A name trimmed to "Name" replaces it; any other lives beside it.
    QMap<QString, Preset> expected{{"Name", presetB}};
    if (!accepted.isEmpty())
        expected.insert(accepted, presetA);
    // Read back by a store of its own: exactly the names written, nothing shadowed or lost.
    const PresetStore fresh(*Defaults::suite(QStringLiteral("tolvane-test-store")));
    QCOMPARE(fresh.all(), expected);
    if (!accepted.isEmpty()) {
        QVERIFY(store.rename(accepted, "Renamed"));
        QVERIFY(store.rename("Renamed", typed));
        QCOMPARE(fresh.all(), expected);
        QVERIFY(store.remove(accepted));
    }
}

QTEST_GUILESS_MAIN(PresetStoreTest)
#include "tst_presetstore.moc"
