// How fast and how steady Tolvane's output is, beside the limit of the machine; or, with
// --escape, how surely Escape stops the macros.
//
//   tolvane-bench [--display N] TOLVANE RECORDER REFERENCE_POSTER
//   tolvane-bench --escape [--trials N] [--display N] TOLVANE RECORDER [REFERENCE_POSTER]
//
// Starts a private Xvfb (on display :N when given, else on the first free one), runs every
// measurement against the Tolvane binary and the reference poster, with the recorder as the
// receiving application, and prints one markdown table.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <signal.h>
#include <vector>

namespace
{

long long now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void sleepUntil(long long deadline)
{
    const timespec t{static_cast<time_t>(deadline / 1000000000LL),
                     static_cast<long>(deadline % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
    }
}

void sleepFor(double seconds)
{
    sleepUntil(now() + std::llround(seconds * 1e9));
}

struct Event {
    char kind; // 'k' key press, 'K' key release, 'b' button press, 'B' button release
    long long time;
    unsigned long detail;
};

// One line of the recorder's file.
std::optional<Event> parseEvent(const QByteArray& line)
{
    const QList<QByteArray> parts = line.trimmed().split(' ');
    if (parts.size() != 3 || parts[0].size() != 1)
        return std::nullopt;
    return Event{parts[0][0], parts[1].toLongLong(), parts[2].toULong()};
}

// What the macros post: the digit 1 (the bench's settings choose it) and the left button.
bool isMacroOutput(const Event& e)
{
    const bool key = e.kind == 'k' || e.kind == 'K';
    const bool button = e.kind == 'b' || e.kind == 'B';
    return (key && e.detail == XK_1) || (button && e.detail == 1);
}

// A click or digit that reaches the recorder later than this after the Escape is a miss.
constexpr double lateLimitMs = 5.0;
// How long the recorder is watched after each Escape.
constexpr long long watchNs = 150'000'000;
// Output later than this after the Escape means the macros went on.
constexpr long long wentOnAfterNs = 100'000'000;
// The wait between the shortcut and the Escape, drawn afresh for every trial.
constexpr int shortestWaitMs = 5;
constexpr int longestWaitMs = 200;

struct EscapeScenario {
    const char* label;
    std::vector<KeySym> shortcuts; // pressed in this order to start the macros
    bool holdLast;                 // the last shortcut stays down until after the Escape
};

const std::vector<EscapeScenario> escapeScenarios = {
    {.label = "macro 1: Tab, Escape", .shortcuts = {XK_Tab}, .holdLast = false},
    {.label = "both: backtick, Tab, Escape", .shortcuts = {XK_grave, XK_Tab}, .holdLast = false},
    {.label = "macro 1: Escape while Tab is held", .shortcuts = {XK_Tab}, .holdLast = true},
};

struct Trial {
    bool started = false;    // output came before the Escape
    bool escapeSeen = false; // the Escape reached the recorder
    bool wentOn = false;     // output still came at the end of the watch
    double lastAfterMs = 0;  // the last output after the Escape, 0 when there was none
};

struct EscapeTally {
    bool failed = false; // Tolvane or the recorder did not start
    int trials = 0, notStarted = 0, misses = 0, wentOn = 0, escapeLost = 0;
    int restarts = 0;                // of Tolvane, when no key stopped its macros
    std::vector<double> lastAfterMs; // of the trials in which the macros stopped
};

enum class Mode { Key, Click, Both };

const char* modeName(Mode mode)
{
    switch (mode) {
    case Mode::Key:
        return "KEY";
    case Mode::Click:
        return "CLICK";
    case Mode::Both:
        return "BOTH";
    }
    return "";
}

const char* modeLabel(Mode mode)
{
    switch (mode) {
    case Mode::Key:
        return "macro 0 (digit key)";
    case Mode::Click:
        return "macro 1 (left click)";
    case Mode::Both:
        return "both at once";
    }
    return "";
}

struct Stats {
    double median = 0, p99 = 0, max = 0;
};

Stats deviations(const std::vector<long long>& times, double interval)
{
    std::vector<double> d;
    for (std::size_t i = 1; i < times.size(); ++i)
        d.push_back(std::abs(double(times[i] - times[i - 1]) / 1e6 - interval * 1000.0));
    if (d.empty())
        return {};
    std::sort(d.begin(), d.end());
    return {d[d.size() / 2], d[std::min(d.size() - 1, d.size() * 99 / 100)], d.back()};
}

class Bench
{
public:
    Bench(QString tolvane, QString recorder, QString reference, QString display)
        : m_tolvane(std::move(tolvane)), m_recorder(std::move(recorder)),
          m_reference(std::move(reference)), m_display(std::move(display))
    {
    }

    bool startServer();
    void stopServer();
    void run();
    void runEscape(int trials);

private:
    struct Recorder {
        QProcess process;
        Window window = 0;
        QString file;
        QFile live;         // the file as the live recorder writes it
        QByteArray partial; // the start of a line not yet written in full
    };
    struct TolvaneRun {
        QProcess process;
        double launchSeconds = 0;
    };

    QProcessEnvironment environment() const;
    bool startRecorder(Recorder& recorder, bool live = false);
    std::vector<Event> readLive(Recorder& recorder);
    bool waitForQuiet(Recorder& recorder, long long quietNs, long long timeoutNs);
    std::vector<Event> stopRecorder(Recorder& recorder);
    void writeSettings(double interval0, double interval1);
    bool startTolvane(TolvaneRun& run, Recorder& recorder);
    void stopTolvane(TolvaneRun& run);
    void fakeKey(KeySym keysym, bool down);
    void press(KeySym keysym);
    void focus(Window window);
    long long cpuNanoseconds(qint64 pid) const;
    long long peakResidentKiB(qint64 pid) const;

    std::vector<long long> times(const std::vector<Event>& events, char kind, long long from,
                                 long long to) const;

    void measureRates();
    void measureDrift();
    void measureIdleAndLatency();
    void measureLaunch();
    Trial escapeTrial(Recorder& recorder, const EscapeScenario& scenario);
    bool stopMacros(Recorder& recorder);
    EscapeTally measureEscape(const EscapeScenario& scenario, int trials);

    void row(const QString& measurement, const QString& tolvane, const QString& reference,
             const QString& ratio, const QString& target);

    QString m_tolvane, m_recorder, m_reference;
    QProcess m_server;
    QString m_display;
    QTemporaryDir m_home;
    Display* m_x = nullptr;
    long long m_peakKiB = 0;
    std::vector<double> m_bothCpuShare;
    std::vector<double> m_referenceCpuShare;
};

bool Bench::startServer()
{
    m_server.setProgram("Xvfb");
    // With a display given, -displayfd still tells when the server is ready.
    QStringList arguments{"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    if (!m_display.isEmpty())
        arguments.prepend(m_display);
    m_server.setArguments(arguments);
    m_server.start();
    if (!m_server.waitForStarted(5000))
        return false;
    while (!m_server.canReadLine()) {
        if (!m_server.waitForReadyRead(10000))
            return false;
    }
    m_display = ":" + QString::fromLatin1(m_server.readLine()).trimmed();
    m_x = XOpenDisplay(m_display.toLatin1().constData());
    if (!m_x)
        return false;
    XTestFakeMotionEvent(m_x, -1, 5, 5, CurrentTime);
    XSync(m_x, False);
    return true;
}

void Bench::stopServer()
{
    if (m_x)
        XCloseDisplay(m_x);
    m_server.terminate();
    m_server.waitForFinished(5000);
}

QProcessEnvironment Bench::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("XDG_CONFIG_HOME", m_home.path() + "/config");
    env.insert("XDG_STATE_HOME", m_home.path() + "/state");
    env.insert("XDG_RUNTIME_DIR", m_home.path());
    // No system bus of its own: the bench's Tolvane runs without sleep notifications.
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + m_home.path() + "/no-bus");
    return env;
}

bool Bench::startRecorder(Recorder& recorder, bool live)
{
    recorder.file = m_home.path() + "/record.txt";
    QFile::remove(recorder.file);
    recorder.process.setProcessEnvironment(environment());
    recorder.process.start(m_recorder, live ? QStringList{"--live", recorder.file}
                                            : QStringList{recorder.file});
    if (!recorder.process.waitForStarted(5000))
        return false;
    while (!recorder.process.canReadLine()) {
        if (!recorder.process.waitForReadyRead(5000))
            return false;
    }
    recorder.window = recorder.process.readLine().trimmed().toULong();
    focus(recorder.window);
    if (live) {
        recorder.live.setFileName(recorder.file);
        if (!recorder.live.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return false;
    }
    return recorder.window != 0;
}

// The events a live recorder wrote since the last call.
std::vector<Event> Bench::readLive(Recorder& recorder)
{
    recorder.partial += recorder.live.readAll();
    std::vector<Event> events;
    qsizetype start = 0;
    for (qsizetype end; (end = recorder.partial.indexOf('\n', start)) >= 0; start = end + 1) {
        if (const std::optional<Event> e = parseEvent(recorder.partial.mid(start, end - start)))
            events.push_back(*e);
    }
    recorder.partial.remove(0, start);
    return events;
}

// True once no macro output has reached the live recorder for quietNs.
bool Bench::waitForQuiet(Recorder& recorder, long long quietNs, long long timeoutNs)
{
    const long long start = now();
    long long lastOutput = start;
    for (;;) {
        for (const Event& e : readLive(recorder)) {
            if (isMacroOutput(e))
                lastOutput = std::max(lastOutput, e.time);
        }
        const long long t = now();
        if (t - lastOutput >= quietNs)
            return true;
        if (t - start >= timeoutNs)
            return false;
        sleepFor(0.002);
    }
}

std::vector<Event> Bench::stopRecorder(Recorder& recorder)
{
    recorder.process.terminate();
    recorder.process.waitForFinished(10000);
    std::vector<Event> events;
    QFile file(recorder.file);
    if (!file.open(QIODevice::ReadOnly))
        return events;
    while (!file.atEnd()) {
        if (const std::optional<Event> e = parseEvent(file.readLine()))
            events.push_back(*e);
    }
    return events;
}

void Bench::writeSettings(double interval0, double interval1)
{
    QDir().mkpath(m_home.path() + "/config/tolvane");
    QFile file(m_home.path() + "/config/tolvane/settings.json");
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QStringLiteral("{\"interval0\":%1,\"interval1\":%2,\"key0\":50,\"key1\":48,"
                              "\"enabled0\":true,\"enabled1\":true,\"digit\":1}")
                   .arg(interval0, 0, 'g', 17)
                   .arg(interval1, 0, 'g', 17)
                   .toUtf8());
}

bool Bench::startTolvane(TolvaneRun& run, Recorder& recorder)
{
    const QString status = m_home.path() + "/state/Tolvane-status.txt";
    QFile::remove(status);
    run.process.setProcessEnvironment(environment());
    const long long start = now();
    run.process.start(m_tolvane, {});
    if (!run.process.waitForStarted(5000))
        return false;
    for (;;) {
        QFile file(status);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains("ready=true"))
            break;
        if (now() - start > 10'000'000'000LL)
            return false;
        sleepFor(0.001);
    }
    run.launchSeconds = double(now() - start) / 1e9;
    // Let the window come up, then give the focus back to the recorder.
    sleepFor(0.5);
    focus(recorder.window);
    sleepFor(0.2);
    return true;
}

void Bench::stopTolvane(TolvaneRun& run)
{
    m_peakKiB = std::max(m_peakKiB, peakResidentKiB(run.process.processId()));
    run.process.terminate();
    if (!run.process.waitForFinished(5000))
        run.process.kill();
}

void Bench::fakeKey(KeySym keysym, bool down)
{
    XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, keysym), down, CurrentTime);
}

void Bench::press(KeySym keysym)
{
    fakeKey(keysym, true);
    fakeKey(keysym, false);
    XSync(m_x, False);
}

void Bench::focus(Window window)
{
    XSetInputFocus(m_x, window, RevertToParent, CurrentTime);
    XSync(m_x, False);
}

long long Bench::cpuNanoseconds(qint64 pid) const
{
    long long total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + "/schedstat");
        if (file.open(QIODevice::ReadOnly))
            total += file.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

long long Bench::peakResidentKiB(qint64 pid) const
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

std::vector<long long> Bench::times(const std::vector<Event>& events, char kind, long long from,
                                    long long to) const
{
    std::vector<long long> out;
    for (const Event& e : events) {
        const bool wanted = kind == 'k' ? e.detail == XK_1 : e.detail == 1;
        if (e.kind == kind && wanted && e.time >= from && e.time <= to)
            out.push_back(e.time);
    }
    return out;
}

void Bench::row(const QString& measurement, const QString& tolvane, const QString& reference,
                const QString& ratio, const QString& target)
{
    std::printf("| %s | %s | %s | %s | %s |\n", qPrintable(measurement), qPrintable(tolvane),
                qPrintable(reference), qPrintable(ratio), qPrintable(target));
    std::fflush(stdout);
}

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

void Bench::measureRates()
{
    const double duration = 10.0;
    for (const double interval : {0.001, 0.01, 0.05}) {
        for (const Mode mode : {Mode::Key, Mode::Click, Mode::Both}) {
            const bool key = mode != Mode::Click;
            const bool click = mode != Mode::Key;
            // Tolvane: toggled by its shortcuts, stopped by Escape.
            writeSettings(interval, interval);
            Recorder recorder;
            TolvaneRun tolvane;
            if (!startRecorder(recorder) || !startTolvane(tolvane, recorder)) {
                row(QStringLiteral("%1 at %2 s").arg(modeLabel(mode)).arg(interval), "failed", "",
                    "", "");
                continue;
            }
            const long long begin = now();
            const long long cpuBefore = cpuNanoseconds(tolvane.process.processId());
            if (key)
                press(XK_grave);
            if (click)
                press(XK_Tab);
            sleepUntil(begin + std::llround(duration * 1e9));
            const long long cpuAfter = cpuNanoseconds(tolvane.process.processId());
            press(XK_Escape);
            const long long end = now();
            if (mode == Mode::Both && interval == 0.001)
                m_bothCpuShare.push_back(double(cpuAfter - cpuBefore) / double(end - begin));
            sleepFor(0.1);
            stopTolvane(tolvane);
            const std::vector<Event> seen = stopRecorder(recorder);

            // The reference, posting the same events for the same time.
            Recorder refRecorder;
            startRecorder(refRecorder);
            const long long refBegin = now();
            QProcess poster;
            poster.setProcessEnvironment(environment());
            poster.start(m_reference,
                         {modeName(mode), QString::number(interval), QString::number(duration)});
            poster.waitForFinished(int(duration * 1000) + 10000);
            const long long refEnd = now();
            if (mode == Mode::Both && interval == 0.001)
                m_referenceCpuShare.push_back(poster.readAllStandardOutput().trimmed().toDouble() /
                                              double(refEnd - refBegin));
            sleepFor(0.1);
            const std::vector<Event> refSeen = stopRecorder(refRecorder);

            for (const char kind : {'k', 'b'}) {
                if ((kind == 'k' && !key) || (kind == 'b' && !click))
                    continue;
                const auto t = times(seen, kind, begin, end);
                const auto r = times(refSeen, kind, refBegin, refEnd);
                const double rate = double(t.size()) / (double(end - begin) / 1e9);
                const double refRate = double(r.size()) / (double(refEnd - refBegin) / 1e9);
                const QString what =
                    QStringLiteral("%1 at %2 s: events/s%3")
                        .arg(modeLabel(mode))
                        .arg(interval)
                        .arg(mode == Mode::Both ? (kind == 'k' ? " (keys)" : " (clicks)") : "");
                const QString target = interval == 0.001 && mode == Mode::Both
                                           ? "≥ 990 and ≥ 0.99 × reference"
                                       : interval == 0.001 ? "≥ 0.99 × reference"
                                                           : "";
                row(what, number(rate, 1), number(refRate, 1),
                    number(refRate > 0 ? rate / refRate : 0, 3), target);
                if (interval == 0.01) {
                    const Stats s = deviations(t, interval);
                    const Stats rs = deviations(r, interval);
                    const QString which =
                        QStringLiteral("%1 at 0.01 s: interval deviation%2")
                            .arg(modeLabel(mode))
                            .arg(mode == Mode::Both ? (kind == 'k' ? " (keys)" : " (clicks)") : "");
                    row(which + " median, ms", number(s.median, 3), number(rs.median, 3),
                        number(rs.median > 0 ? s.median / rs.median : 0, 2), "");
                    row(which + " p99, ms", number(s.p99, 3), number(rs.p99, 3),
                        number(rs.p99 > 0 ? s.p99 / rs.p99 : 0, 2), "≤ 0.5 ms");
                    row(which + " max, ms", number(s.max, 3), number(rs.max, 3),
                        number(rs.max > 0 ? s.max / rs.max : 0, 2), "");
                }
            }
        }
    }
}

void Bench::measureDrift()
{
    // Escape half an interval after the 1200th tick is due: exactly 1200 ticks fit.
    const double interval = 0.05;
    const double duration = 60.0 + interval / 2;
    writeSettings(interval, interval);
    Recorder recorder;
    TolvaneRun tolvane;
    if (!startRecorder(recorder) || !startTolvane(tolvane, recorder))
        return;
    press(XK_grave);
    press(XK_Tab);
    const long long begin = now();
    sleepUntil(begin + std::llround(duration * 1e9));
    press(XK_Escape);
    const long long end = now();
    sleepFor(0.1);
    stopTolvane(tolvane);
    const std::vector<Event> seen = stopRecorder(recorder);

    Recorder refRecorder;
    startRecorder(refRecorder);
    const long long refBegin = now();
    QProcess poster;
    poster.setProcessEnvironment(environment());
    poster.start(m_reference, {"BOTH", QString::number(interval), QString::number(duration)});
    poster.waitForFinished(int(duration * 1000) + 10000);
    const long long refEnd = now();
    sleepFor(0.1);
    const std::vector<Event> refSeen = stopRecorder(refRecorder);

    for (const char kind : {'k', 'b'}) {
        const auto t = times(seen, kind, begin, end + 50'000'000);
        const auto r = times(refSeen, kind, refBegin, refEnd + 50'000'000);
        row(QStringLiteral("drift: %1 over 60 s at 0.05 s (1200 expected)")
                .arg(kind == 'k' ? "keys (macro 0)" : "clicks (macro 1)"),
            QString::number(t.size()), QString::number(r.size()),
            number(r.empty() ? 0 : double(t.size()) / double(r.size()), 3), "1200 ± 1");
    }
}

void Bench::measureIdleAndLatency()
{
    const auto keyLatency = [this](Recorder& recorder) {
        std::vector<double> latencies;
        std::vector<long long> sent;
        for (int i = 0; i < 200; ++i) {
            sent.push_back(now());
            press(XK_a);
            sleepFor(0.005);
        }
        sleepFor(0.1);
        const std::vector<Event> seen = stopRecorder(recorder);
        std::vector<long long> got;
        for (const Event& e : seen) {
            if (e.kind == 'k' && e.detail == XK_a)
                got.push_back(e.time);
        }
        for (std::size_t i = 0; i < std::min(sent.size(), got.size()); ++i)
            latencies.push_back(double(got[i] - sent[i]) / 1e6);
        std::sort(latencies.begin(), latencies.end());
        return latencies.empty() ? 0.0 : latencies[latencies.size() / 2];
    };

    // Without Tolvane.
    Recorder bare;
    startRecorder(bare);
    const double without = keyLatency(bare);

    // With Tolvane connected and idle.
    writeSettings(0.001, 0.001);
    Recorder recorder;
    TolvaneRun tolvane;
    if (!startRecorder(recorder) || !startTolvane(tolvane, recorder))
        return;
    const qint64 pid = tolvane.process.processId();
    const long long idleBegin = now();
    const long long cpuBefore = cpuNanoseconds(pid);
    sleepFor(10.0);
    const double idle = double(cpuNanoseconds(pid) - cpuBefore) / (double(now() - idleBegin) / 1e9);
    row("CPU time, idle (connected, nothing running), ms per s", number(idle / 1e6, 3), "", "",
        "≤ 2 ms/s");
    if (!m_bothCpuShare.empty())
        row("CPU time, both macros at 0.001 s, % of one core",
            number(m_bothCpuShare.front() * 100.0, 2),
            m_referenceCpuShare.empty() ? "" : number(m_referenceCpuShare.front() * 100.0, 2),
            m_referenceCpuShare.empty() || m_referenceCpuShare.front() <= 0
                ? ""
                : number(m_bothCpuShare.front() / m_referenceCpuShare.front(), 2),
            "≤ 10 %");

    // Shortcut to first event: the first tick comes one interval after the start by design.
    std::vector<double> firsts;
    for (int i = 0; i < 10; ++i) {
        Recorder r;
        startRecorder(r);
        const long long t0 = now();
        press(XK_grave);
        sleepFor(0.05);
        press(XK_grave);
        sleepFor(0.05);
        const std::vector<Event> seen = stopRecorder(r);
        const auto t = times(seen, 'k', t0, now());
        if (!t.empty())
            firsts.push_back(double(t.front() - t0) / 1e6 - 1.0);
    }
    std::sort(firsts.begin(), firsts.end());
    row("shortcut to first event, less the 1 ms interval, median of 10, ms",
        firsts.empty() ? "none" : number(firsts[firsts.size() / 2], 3), "", "", "");

    const double with = keyLatency(recorder);
    row("delivery of a non-shortcut key, median, ms (Tolvane running | not running)",
        number(with, 3), number(without, 3), number(without > 0 ? with / without : 0, 2),
        "not slower");
    stopTolvane(tolvane);
}

void Bench::measureLaunch()
{
    std::vector<double> launches;
    for (int i = 0; i < 5; ++i) {
        Recorder recorder;
        TolvaneRun tolvane;
        startRecorder(recorder);
        if (startTolvane(tolvane, recorder))
            launches.push_back(tolvane.launchSeconds);
        stopTolvane(tolvane);
        stopRecorder(recorder);
    }
    std::sort(launches.begin(), launches.end());
    row("launch to connected (status file ready=true), median of 5, s",
        launches.empty() ? "failed" : number(launches[launches.size() / 2], 3), "", "", "≤ 0.5 s");
    row("peak resident memory, MiB", number(double(m_peakKiB) / 1024.0, 1), "", "", "≤ 40 MiB");
}

// Starts the scenario's macros, waits a random short time and presses Escape, then reads from
// the recorder when the Escape and the last output after it arrived.
Trial Bench::escapeTrial(Recorder& recorder, const EscapeScenario& scenario)
{
    readLive(recorder);
    const long long start = now();
    for (const KeySym shortcut : scenario.shortcuts) {
        if (scenario.holdLast && shortcut == scenario.shortcuts.back()) {
            fakeKey(shortcut, true);
            XSync(m_x, False);
        } else {
            press(shortcut);
        }
    }
    const int waitMs = QRandomGenerator::global()->bounded(shortestWaitMs, longestWaitMs + 1);
    sleepUntil(start + waitMs * 1'000'000LL);
    const long long escapeSent = now();
    press(XK_Escape);
    if (scenario.holdLast) {
        fakeKey(scenario.shortcuts.back(), false);
        XSync(m_x, False);
    }
    sleepUntil(escapeSent + watchNs);
    const std::vector<Event> events = readLive(recorder);

    Trial trial;
    // An Escape that never reached the recorder is timed from when it was sent.
    long long escapeAt = escapeSent;
    for (const Event& e : events) {
        if (e.kind == 'k' && e.detail == XK_Escape && e.time >= escapeSent) {
            escapeAt = e.time;
            trial.escapeSeen = true;
            break;
        }
    }
    long long last = escapeAt;
    for (const Event& e : events) {
        if (!isMacroOutput(e))
            continue;
        if (e.time < escapeAt)
            trial.started = true;
        last = std::max(last, e.time);
        if (e.time > escapeSent + wentOnAfterNs)
            trial.wentOn = true;
    }
    trial.lastAfterMs = double(last - escapeAt) / 1e6;
    return trial;
}

// Stops macros that an Escape left running: Escape again, or any other key, which wakes a
// listener that left an event waiting.
bool Bench::stopMacros(Recorder& recorder)
{
    for (int attempt = 0; attempt < 6; ++attempt) {
        press(attempt % 2 == 0 ? XK_Escape : XK_Shift_L);
        if (waitForQuiet(recorder, 50'000'000, 300'000'000))
            return true;
    }
    return false;
}

EscapeTally Bench::measureEscape(const EscapeScenario& scenario, int trials)
{
    EscapeTally tally;
    writeSettings(0.001, 0.001);
    Recorder recorder;
    TolvaneRun tolvane;
    tally.failed = !startRecorder(recorder, true) || !startTolvane(tolvane, recorder);
    for (int i = 0; i < trials && !tally.failed; ++i) {
        // Every trial starts with both macros off, whatever the one before left behind.
        if (!waitForQuiet(recorder, 30'000'000, 500'000'000) && !stopMacros(recorder)) {
            ++tally.restarts;
            stopTolvane(tolvane);
            if (!startTolvane(tolvane, recorder)) {
                tally.failed = true;
                break;
            }
        }
        const Trial trial = escapeTrial(recorder, scenario);
        ++tally.trials;
        if (!trial.escapeSeen)
            ++tally.escapeLost;
        if (!trial.started) {
            ++tally.notStarted;
            continue;
        }
        if (trial.wentOn)
            ++tally.wentOn;
        else
            tally.lastAfterMs.push_back(trial.lastAfterMs);
        if (trial.wentOn || trial.lastAfterMs > lateLimitMs)
            ++tally.misses;
    }
    stopTolvane(tolvane);
    stopRecorder(recorder);
    std::sort(tally.lastAfterMs.begin(), tally.lastAfterMs.end());
    return tally;
}

void Bench::runEscape(int trials)
{
    std::printf("Escape trials, both macros at 0.001 s, Escape a random %d..%d ms after the "
                "shortcut. A miss: output more than %g ms after the Escape reached the recorder, "
                "or output that goes on. Times are from the Escape at the recorder to the last "
                "click or digit after it, over the trials in which the macros stopped.\n\n",
                shortestWaitMs, longestWaitMs, lateLimitMs);
    std::printf("| scenario | trials | misses | went on | Escape not at the recorder | "
                "did not start | last output after Escape, median, ms | max, ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    QStringList notes;
    for (const EscapeScenario& scenario : escapeScenarios) {
        const EscapeTally t = measureEscape(scenario, trials);
        const std::vector<double>& after = t.lastAfterMs;
        std::printf("| %s | %d | %d | %d | %d | %d | %s | %s |\n", scenario.label, t.trials,
                    t.misses, t.wentOn, t.escapeLost, t.notStarted,
                    after.empty() ? "" : qPrintable(number(after[after.size() / 2], 3)),
                    after.empty() ? "" : qPrintable(number(after.back(), 3)));
        std::fflush(stdout);
        if (t.failed)
            notes << QStringLiteral("%1: Tolvane or the recorder failed to start.")
                         .arg(scenario.label);
        if (t.restarts > 0)
            notes << QStringLiteral("%1: Tolvane was restarted %2 times, when no key stopped its "
                                    "macros.")
                         .arg(scenario.label)
                         .arg(t.restarts);
    }
    for (const QString& note : notes)
        std::printf("\n%s\n", qPrintable(note));
}

void Bench::run()
{
    std::printf("| measurement | Tolvane | reference | Tolvane / reference | target |\n");
    std::printf("|---|---|---|---|---|\n");
    measureRates();
    measureDrift();
    measureIdleAndLatency();
    measureLaunch();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Measures Tolvane on a private Xvfb and prints a table.");
    parser.addHelpOption();
    const QCommandLineOption escape("escape", "Run the Escape trials instead of the whole table.");
    const QCommandLineOption trials("trials", "Escape trials per scenario (300).", "N", "300");
    const QCommandLineOption display("display", "Run Xvfb on display :N.", "N");
    parser.addOptions({escape, trials, display});
    parser.addPositionalArgument("tolvane", "The Tolvane binary.");
    parser.addPositionalArgument("recorder", "The tolvane-recorder binary.");
    parser.addPositionalArgument("reference",
                                 "The tolvane-reference-poster binary (not needed with --escape).");
    parser.process(application);
    const QStringList arguments = parser.positionalArguments();
    const bool escapeOnly = parser.isSet(escape);
    bool trialsOk = false;
    const int trialCount = parser.value(trials).toInt(&trialsOk);
    bool displayOk = true;
    if (parser.isSet(display))
        parser.value(display).toUShort(&displayOk);
    if (arguments.size() < (escapeOnly ? 2 : 3) || arguments.size() > 3 || !trialsOk ||
        trialCount < 1 || !displayOk) {
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return 2;
    }
    Bench bench(arguments[0], arguments[1], arguments.value(2),
                parser.isSet(display) ? ":" + parser.value(display) : QString());
    if (!bench.startServer()) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    if (escapeOnly)
        bench.runEscape(trialCount);
    else
        bench.run();
    bench.stopServer();
    return 0;
}
