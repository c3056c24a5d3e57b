#include "HeadlessSelfTest.h"

#include "Defaults.h"
#include "Engine.h"
#include "EngineTimer.h"
#include "Interval.h"
#include "PresetStore.h"

#include <QEventLoop>
#include <QTimer>
#include <QUuid>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace
{

[[noreturn]] void fail(int check, const char* what)
{
    std::fprintf(stderr, "FAIL: self-test check %d: %s\n", check, what);
    std::fflush(stderr);
    std::exit(1);
}

void expect(bool holds, int check, const char* what)
{
    if (!holds)
        fail(check, what);
}

void pass(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Lets the event loop (and the engine's timers) run for a while.
void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

std::optional<PresetStore> freshStore(const QString& suite)
{
    std::optional<Defaults> handle = Defaults::suite(suite);
    if (!handle)
        return std::nullopt;
    return PresetStore(*handle);
}

void checkPresetStore()
{
    const QString suite = QStringLiteral("tolvane-test-") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::optional<PresetStore> opened = freshStore(suite);
    if (!opened)
        fail(1, "the throw-away settings suite could not be opened");
    PresetStore& store = *opened;

    const Preset a{{0.12, 0.003}, {97, 98}, 4, {false, true}};
    Preset b = a;
    b.digit = 9;
    Preset c = b;
    c.keys = {48, 48};

    expect(store.save(a, QStringLiteral(" Test ")), 1, "saving under \" Test \" failed");
    {
        std::optional<PresetStore> other = freshStore(suite);
        if (!other)
            fail(2, "a second handle on the suite could not be opened");
        const auto all = other->all();
        expect(all.contains(QStringLiteral("Test")) && all.value(QStringLiteral("Test")) == a, 2,
               "a second handle does not see \"Test\" equal to the saved preset");
    }
    expect(!store.save(a, QStringLiteral(" ")), 3, "a blank name was accepted");
    expect(store.save(b, QStringLiteral("Test")), 4, "replacing \"Test\" failed");
    {
        const auto all = store.all();
        expect(all.size() == 1 && all.value(QStringLiteral("Test")) == b, 4,
               "after replacing, the store does not hold exactly \"Test\" equal to the new preset");
    }
    expect(!store.save(c, QStringLiteral("Invalid")), 5, "an invalid preset was stored");
    expect(store.rename(QStringLiteral("Test"), QStringLiteral(" Renamed ")), 6,
           "renaming \"Test\" failed");
    {
        const auto all = store.all();
        expect(!all.contains(QStringLiteral("Test")) && all.contains(QStringLiteral("Renamed")) &&
                   all.value(QStringLiteral("Renamed")).digit == 9,
               7, "the renamed preset is missing or lost its values");
    }
    expect(store.save(a, QStringLiteral("Other")), 8, "saving \"Other\" failed");
    expect(!store.rename(QStringLiteral("Renamed"), QStringLiteral("Other")), 9,
           "renaming onto an existing name was accepted");
    expect(!store.rename(QStringLiteral("Renamed"), QStringLiteral(" ")), 9,
           "renaming onto a blank name was accepted");
    expect(store.remove(QStringLiteral("Renamed")), 10, "deleting \"Renamed\" failed");
    expect(!store.remove(QStringLiteral("Renamed")), 10, "deleting \"Renamed\" twice succeeded");
    {
        std::optional<PresetStore> other = freshStore(suite);
        if (!other)
            fail(11, "a second handle on the suite could not be opened");
        const auto all = other->all();
        expect(all.size() == 1 && all.value(QStringLiteral("Other")) == a, 11,
               "a second handle does not see exactly \"Other\"");
    }
    expect(store.remove(QStringLiteral("Other")), 12, "deleting the last preset failed");
    expect(store.all().isEmpty(), 12, "the store is not empty after deleting the last preset");

    pass(QStringLiteral("PASS: rename preserves values, rejects collisions/empty names; deletion "
                        "persists and handles last preset."));
    Defaults::removeDomain(suite);
    pass(QStringLiteral("PASS: named preset persistence, all fields round-trip, trimmed names, "
                        "replacement and invalid-input rejection."));
}

void checkEngine(Engine& engine)
{
    const EngineTimer timer(engine);
    std::array<int, 2> counts{0, 0};
    engine.emit = [&counts](int index) { ++counts[index]; };

    expect(validInterval(QStringLiteral("0.05")) == 0.05 && !validInterval(QStringLiteral("nan")) &&
               !validInterval(QStringLiteral("0")) && !validInterval(QStringLiteral("inf")),
           13, "the interval rule gave a wrong answer");
    expect(engine.handle(50, true, false, false), 14, "the shortcut key-down was not consumed");
    expect(engine.running[0], 15, "the shortcut key-down did not start macro 0");
    engine.handle(50, true, true, false);
    expect(engine.running[0], 16, "an auto-repeated key-down toggled macro 0");

    engine.handle(50, false, false, false);
    engine.toggle(1);
    runFor(260);
    expect(counts[0] >= 4 && counts[1] > 20, 17, "the repeat timers produced too few ticks");

    engine.handle(53, true, false, false);
    const std::array<int, 2> snapshot = counts;
    runFor(80);
    expect(counts == snapshot && !engine.running[0] && !engine.running[1], 18,
           "Escape did not stop both macros, or a tick came after the stop");

    engine.enabled[0] = false;
    engine.toggle(0);
    expect(!engine.running[0], 19, "a disabled macro started");

    pass(QStringLiteral("PASS: interval validation, toggle, autorepeat suppression, independent "
                        "timers, disabled macro, Escape stop, no output after stop. Simulated "
                        "counts: [%1, %2]. No physical events emitted.")
             .arg(counts[0])
             .arg(counts[1]));
}

} // namespace

void runHeadlessSelfTest(Engine& engine)
{
    checkPresetStore();
    checkEngine(engine);
    std::exit(0);
}
