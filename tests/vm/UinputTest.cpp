// What the evdev backend takes from the kernel: /dev/uinput makes keyboards that every evdev
// reader sees as the user's, and what is written to one is read back from its event device, in
// order. Runs in the test guest, as root.

#include "EventDevice.h"
#include "FakeKeyboard.h"
#include "GuestTestMain.h"

#include <QFileInfo>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

class UinputTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void uinputIsAWritableDevice();
    void fakeKeyboardAppearsAsAnEventDevice();
    void fakeKeyboardReadsAsAKeyboard();
    void writtenKeysAreReadBackInOrder();
    void readerThatFallsBehindLosesKeys();
    void keysReachReadersBeforeTheWriteReturns();
    void unbalancedKeysAreDropped_data();
    void unbalancedKeysAreDropped();
};

void UinputTest::uinputIsAWritableDevice()
{
    struct stat node {
    };
    QVERIFY2(stat("/dev/uinput", &node) == 0, strerror(errno));
    QVERIFY(S_ISCHR(node.st_mode));
    // The misc device uinput registers (10, 223).
    QCOMPARE(major(node.st_rdev), 10u);
    QCOMPARE(minor(node.st_rdev), 223u);
    const int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY2(fd >= 0, strerror(errno));
    close(fd);
}

void UinputTest::fakeKeyboardAppearsAsAnEventDevice()
{
    FakeKeyboard keyboard;
    QVERIFY2(keyboard.plugIn(), qPrintable(keyboard.errorString()));
    QVERIFY(keyboard.eventDevice().startsWith(QStringLiteral("/dev/input/event")));
    // Found among the event devices by its name, as a reader finds keyboards.
    QCOMPARE(EventDevice::named(keyboard.name()), QStringList{keyboard.eventDevice()});

    const QString device = keyboard.eventDevice();
    keyboard.unplug();
    QTRY_VERIFY(!QFileInfo::exists(device));
    QCOMPARE(EventDevice::named(keyboard.name()), QStringList());
}

void UinputTest::fakeKeyboardReadsAsAKeyboard()
{
    FakeKeyboard keyboard;
    QVERIFY2(keyboard.plugIn(), qPrintable(keyboard.errorString()));
    const EventDevice reader(keyboard.eventDevice());
    QVERIFY2(reader.isOpen(), qPrintable(reader.errorString()));
    QCOMPARE(reader.name(), keyboard.name());
    QVERIFY(reader.hasEventType(EV_KEY));
    for (const quint16 letter : letterKeys)
        QVERIFY2(reader.hasKey(letter), qPrintable(QString::number(letter)));
    // A keyboard, not a pointer.
    QVERIFY(!reader.hasEventType(EV_REL));
    QVERIFY(!reader.hasKey(BTN_LEFT));
}

void UinputTest::writtenKeysAreReadBackInOrder()
{
    FakeKeyboard keyboard;
    QVERIFY2(keyboard.plugIn(), qPrintable(keyboard.errorString()));
    EventDevice reader(keyboard.eventDevice());
    QVERIFY2(reader.isOpen(), qPrintable(reader.errorString()));

    // Every letter, then a capital typed with Shift held, then a repeat of a held key; read as
    // they come, as a reader keeps up with a typist.
    QList<QList<KeyEvent>> typing;
    for (const quint16 letter : letterKeys)
        typing << taps({letter});
    typing << (QList{KeyEvent::press(KEY_LEFTSHIFT)} + taps({KEY_T}) +
               QList{KeyEvent::release(KEY_LEFTSHIFT)});
    typing << QList{KeyEvent::press(KEY_X), KeyEvent{KEY_X, 2}, KeyEvent::release(KEY_X)};
    QList<KeyEvent> typed;
    QList<KeyEvent> read;
    for (const QList<KeyEvent>& keys : typing) {
        QVERIFY2(keyboard.send(keys), qPrintable(keyboard.errorString()));
        typed << keys;
        read << reader.readKeys(keys.size(), 10000);
    }
    QCOMPARE(read, typed);
    QCOMPARE(reader.pendingKeys(), QList<KeyEvent>());
    QVERIFY(!reader.lostEvents());
}

// A reader holds 64 events (32 keys with their SYN_REPORT); one that falls further behind loses
// what it held and reads SYN_DROPPED instead. Whatever passes keys on must read at once.
void UinputTest::readerThatFallsBehindLosesKeys()
{
    FakeKeyboard keyboard;
    QVERIFY2(keyboard.plugIn(), qPrintable(keyboard.errorString()));
    EventDevice reader(keyboard.eventDevice());
    QVERIFY2(reader.isOpen(), qPrintable(reader.errorString()));
    QList<KeyEvent> typed;
    for (const quint16 letter : letterKeys)
        typed << taps({letter});
    QVERIFY2(keyboard.send(typed), qPrintable(keyboard.errorString()));
    QVERIFY(reader.pendingKeys().size() < typed.size());
    QVERIFY(reader.lostEvents());
}

// The grab tests' "nothing arrived" stands on this: no wait can miss a late event.
void UinputTest::keysReachReadersBeforeTheWriteReturns()
{
    FakeKeyboard keyboard;
    QVERIFY2(keyboard.plugIn(), qPrintable(keyboard.errorString()));
    EventDevice reader(keyboard.eventDevice());
    QVERIFY2(reader.isOpen(), qPrintable(reader.errorString()));
    const QList<KeyEvent> typed = taps({KEY_Q, KEY_W, KEY_E});
    QVERIFY2(keyboard.send(typed), qPrintable(keyboard.errorString()));
    QCOMPARE(reader.pendingKeys(), typed);
}

// The kernel keeps each key's state: a press of a key that is down, or a release of one that is
// up, reaches no reader. A device that passes keys on must keep its presses and releases paired.
void UinputTest::unbalancedKeysAreDropped_data()
{
    QTest::addColumn<QList<KeyEvent>>("written");
    QTest::addColumn<QList<KeyEvent>>("read");
    const KeyEvent pressA = KeyEvent::press(KEY_A);
    const KeyEvent releaseA = KeyEvent::release(KEY_A);
    const KeyEvent repeatA{KEY_A, 2};
    QTest::newRow("release of a key that is up") << QList{releaseA} << QList<KeyEvent>();
    QTest::newRow("second press of a key that is down")
        << QList{pressA, pressA, releaseA} << QList{pressA, releaseA};
    QTest::newRow("second release") << QList{pressA, releaseA, releaseA} << QList{pressA, releaseA};
    // Auto-repeat bypasses the state.
    QTest::newRow("repeat of a key that is up") << QList{repeatA} << QList{repeatA};
}

void UinputTest::unbalancedKeysAreDropped()
{
    QFETCH(QList<KeyEvent>, written);
    QFETCH(QList<KeyEvent>, read);
    FakeKeyboard keyboard;
    QVERIFY2(keyboard.plugIn(), qPrintable(keyboard.errorString()));
    EventDevice reader(keyboard.eventDevice());
    QVERIFY2(reader.isOpen(), qPrintable(reader.errorString()));
    QVERIFY2(keyboard.send(written), qPrintable(keyboard.errorString()));
    QCOMPARE(reader.pendingKeys(), read);
}

TOLVANE_GUEST_TEST_MAIN(UinputTest, QCoreApplication)
#include "UinputTest.moc"
