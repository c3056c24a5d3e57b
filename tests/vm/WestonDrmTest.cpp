// The whole chain of a Wayland desktop, as far as the application in front: Weston on DRM in the
// test guest, reading the user's keyboard and mouse and Tolvane's devices through libinput, with
// udev and the build's quirk; the real Tolvane as its client; and the recording client, which
// writes down every key and button Weston gives it (DesktopTrial). The same checks are tried on
// KWin and Mutter by compositor-trials.sh. Runs in the test guest, as root.

#include "DesktopTrial.h"
#include "GuestTestMain.h"

#include <QTest>

Q_DECLARE_METATYPE(DesktopTrial::Check)

class WestonDrmTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void promiseHoldsAtTheClient_data();
    void promiseHoldsAtTheClient();

private:
    DesktopTrial m_trial{QStringLiteral("weston"),
                         {QStringLiteral(TOLVANE_BINARY), QStringLiteral(TOLVANE_LOGIND),
                          QStringLiteral(QUIRK_FILE)}};
};

void WestonDrmTest::initTestCase()
{
    if (!m_trial.setUp()) {
        // Longer than a failure's message may be.
        qWarning("%s", qPrintable(m_trial.setUpFailure()));
        QFAIL("the desktop did not come up");
    }
}

void WestonDrmTest::promiseHoldsAtTheClient_data()
{
    QTest::addColumn<DesktopTrial::Check>("check");
    for (const auto& [check, what] : DesktopTrial::checks())
        QTest::newRow(qPrintable(what)) << check;
}

void WestonDrmTest::promiseHoldsAtTheClient()
{
    QFETCH(DesktopTrial::Check, check);
    const DesktopTrial::Outcome outcome = m_trial.run(check);
    if (!outcome.said.isEmpty())
        qInfo("%s", qPrintable(outcome.said));
    QVERIFY2(outcome.passed, qPrintable(outcome.said));
}

TOLVANE_GUEST_TEST_MAIN(WestonDrmTest, QCoreApplication)

#include "WestonDrmTest.moc"
