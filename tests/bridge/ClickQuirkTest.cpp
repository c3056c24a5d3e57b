#include "ClickQuirk.h"

#include "FakeLogind.h"
#include "LogindWatcher.h"
#include "PrivateBus.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// Whether the evdev route's fast clicks can click: the quirk file in a folder of the test's own,
// the session's start from a stand-in logind on a bus of the test's own.
class ClickQuirkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void theQuirkCountsOnceTheSessionReadIt_data();
    void theQuirkCountsOnceTheSessionReadIt();
    void withoutLogindAQuirkInPlaceCounts();

private:
    PrivateBus m_bus;
    std::unique_ptr<FakeLogind> m_logind;
};

Q_DECLARE_METATYPE(ClickLimit)

namespace
{

constexpr qint64 hour = 3600;

QString writeQuirk(const QTemporaryDir& folder)
{
    const QString path = folder.filePath(QStringLiteral("50-tolvane.quirks"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("[Tolvane output]\nMatchName=Tolvane output\nModelBouncingKeys=1\n");
    return path;
}

} // namespace

void ClickQuirkTest::initTestCase()
{
    QVERIFY(m_bus.start());
    m_logind = std::make_unique<FakeLogind>(m_bus.address());
    QVERIFY(m_logind->registered());
    qputenv("TOLVANE_LOGIND_BUS", m_bus.address().toUtf8());
}

void ClickQuirkTest::theQuirkCountsOnceTheSessionReadIt_data()
{
    QTest::addColumn<bool>("installed");
    // When the session began, in seconds from the moment the quirk was installed.
    QTest::addColumn<qint64>("sessionStart");
    // The file keeps the modification time of a day before, as dpkg leaves a packaged file.
    QTest::addColumn<bool>("packaged");
    QTest::addColumn<ClickLimit>("limit");

    QTest::newRow("absent") << false << -hour << false << ClickLimit::QuirkMissing;
    QTest::newRow("installed before the session began")
        << true << hour << false << ClickLimit::None;
    QTest::newRow("installed after the session began")
        << true << -hour << false << ClickLimit::QuirkUnread;
    QTest::newRow("packaged, installed after the session began")
        << true << -hour << true << ClickLimit::QuirkUnread;
}

void ClickQuirkTest::theQuirkCountsOnceTheSessionReadIt()
{
    QFETCH(bool, installed);
    QFETCH(qint64, sessionStart);
    QFETCH(bool, packaged);
    QFETCH(ClickLimit, limit);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString file = folder.filePath(QStringLiteral("50-tolvane.quirks"));
    if (installed)
        QVERIFY(!(file = writeQuirk(folder)).isEmpty());
    if (packaged) {
        QFile quirkFile(file);
        QVERIFY(quirkFile.open(QIODevice::ReadWrite));
        QVERIFY(quirkFile.setFileTime(QDateTime::currentDateTime().addDays(-1),
                                      QFileDevice::FileModificationTime));
    }
    const QDateTime installTime =
        installed ? QFileInfo(file).metadataChangeTime() : QDateTime::currentDateTime();
    m_logind->setSessionStart(installTime.addSecs(sessionStart));

    LogindWatcher logind;
    ClickQuirk quirk(&logind, file);
    QSignalSpy known(&quirk, &ClickQuirk::sessionStartKnown);
    QTRY_COMPARE(known.size(), 1);
    QCOMPARE(quirk.limit(), limit);
}

// No logind to say when the session began: a quirk that is there is taken to be read, and one
// that is missing is still missing.
void ClickQuirkTest::withoutLogindAQuirkInPlaceCounts()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("50-tolvane.quirks"));
    const ClickQuirk quirk(nullptr, file);
    QCOMPARE(quirk.limit(), ClickLimit::QuirkMissing);
    QVERIFY(!writeQuirk(folder).isEmpty());
    // Installed while Tolvane runs: seen within a second.
    QTRY_COMPARE(quirk.limit(), ClickLimit::None);
}

QTEST_GUILESS_MAIN(ClickQuirkTest)
#include "ClickQuirkTest.moc"
