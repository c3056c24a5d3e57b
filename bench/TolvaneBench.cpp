// How fast, how steady and how cheap Tolvane's output is beside the limit of the machine, what it
// adds to the keys the user types, and how surely Escape stops it; or, with --escape, only the
// last, with more trials; or, with --give-back, only how long a shortcut press keeps the keyboard;
// or, with --bound-key, only how soon `tolvane --toggle-click` gives its first click; or, with
// --busy, only how the keyboard fares while Tolvane's window is kept busy; or, with --latency,
// only the delay Tolvane adds to the keys the user types.
//
//   tolvane-bench [--trials N] [--display N] TOLVANE RECORDER REFERENCE_POSTER
//   tolvane-bench --escape [--trials N] [--display N] TOLVANE RECORDER [REFERENCE_POSTER]
//   tolvane-bench --give-back [--display N] TOLVANE RECORDER [REFERENCE_POSTER]
//   tolvane-bench --bound-key [--display N] TOLVANE RECORDER [REFERENCE_POSTER]
//   tolvane-bench --busy [--trials N] [--display N] TOLVANE RECORDER [REFERENCE_POSTER]
//   tolvane-bench --latency [--display N] TOLVANE RECORDER [REFERENCE_POSTER]
//
// The raw-key floor client (tolvane-raw-key-floor) is taken from the recorder's folder. The
// times inside the X server come from perf and need root.
//
// Starts a private Xvfb (on display :N when given, else on the first free one) and a private
// session bus, runs every measurement against the Tolvane binary and the reference poster, with
// the recorder as the receiving application, and prints one markdown table. Tolvane and the
// reference take turns, run by run, so that a change in the machine's load falls on both; each
// figure is the median of the runs with their range beside it, and every row that has a target
// says PASS or MISS.
#include "UnsyncableFolder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <signal.h>
#include <sys/syscall.h>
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

// Escape trials per scenario: in the Escape mode, and as rows of the full run.
constexpr int escapeModeTrials = 300;
constexpr int fullRunEscapeTrials = 40;

// Runs of each program per figure, taken in turns.
constexpr int runsPerFigure = 3;

// The ordinary keys typed for the latency rows: this many per burst, a random 3 to 6 ms apart
// so that they fall at every phase of the macro's ticks.
constexpr int burstKeys = 150;
constexpr int latencyRounds = 8;
// The macro that runs while the keys are typed: macro 1, clicking at this interval.
constexpr double latencyInterval = 0.01;
// Shortcut presses timed for how long each keeps the keyboard, and as many keys behind one that
// is no shortcut to compare with.
constexpr int giveBackTrials = 200;
// Shortcut presses timed while the window is busy; each may have to wait for the window.
constexpr int busyGiveBackTrials = 30;
// Escape trials while the window is busy, unless --trials says otherwise.
constexpr int busyEscapeTrials = 40;
// A busy window: a sync of its settings folder takes this long, and this preset is loaded from
// outside to make it save there.
constexpr std::chrono::milliseconds busySync{1000};
const QString busyPreset = QStringLiteral("bench");
// Runs of `tolvane --toggle-click`, as a key bound in the desktop's settings runs it.
constexpr int boundKeyRuns = 15;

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

// What Tolvane is doing while the ordinary keys are typed. A latency round steps through these
// and back, a burst in each, so that a slow drift of the machine's delays falls alike on every
// state's pair of bursts.
// The floor is the raw-key floor client running instead of Tolvane.
enum class Presence { NotStarted, Floor, Idle, Running, Frozen };
constexpr std::array presences{Presence::NotStarted, Presence::Floor, Presence::Idle,
                               Presence::Running, Presence::Frozen};
constexpr std::array roundOrder{Presence::NotStarted, Presence::Floor,  Presence::Idle,
                                Presence::Running,    Presence::Frozen, Presence::Frozen,
                                Presence::Running,    Presence::Idle,   Presence::Floor,
                                Presence::NotStarted};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// A figure over several runs: the median, and the range beside it.
struct Spread {
    std::vector<double> values;

    bool empty() const { return values.empty(); }
    double middle() const { return median(values); }
    double lowest() const { return *std::min_element(values.begin(), values.end()); }
    double highest() const { return *std::max_element(values.begin(), values.end()); }
    QString text(int decimals) const
    {
        if (values.empty())
            return "no data";
        if (values.size() == 1)
            return number(values.front(), decimals);
        return QStringLiteral("%1 (%2..%3)")
            .arg(number(middle(), decimals), number(lowest(), decimals),
                 number(highest(), decimals));
    }
};

enum class Verdict { NoTarget, Pass, Miss };

// A row with a target passes only on data: no runs is a miss.
Verdict judge(const Spread& figure, const std::function<bool(double)>& met)
{
    return !figure.empty() && met(figure.middle()) ? Verdict::Pass : Verdict::Miss;
}

const char* verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return "PASS";
    case Verdict::Miss:
        return "MISS";
    case Verdict::NoTarget:
        break;
    }
    return "";
}

// The intervals between successive events, as distances from the intended interval.
struct Deviations {
    double median = 0, p99 = 0, max = 0;
};

Deviations deviations(const std::vector<long long>& times, double interval)
{
    std::vector<double> d;
    for (std::size_t i = 1; i < times.size(); ++i)
        d.push_back(std::abs(double(times[i] - times[i - 1]) / 1e6 - interval * 1000.0));
    if (d.empty())
        return {};
    std::sort(d.begin(), d.end());
    return {d[d.size() / 2], d[std::min(d.size() - 1, d.size() * 99 / 100)], d.back()};
}

// One run of Tolvane or of the reference: what reached the recorder, and what it cost.
struct Run {
    bool ok = false;
    long long begin = 0, end = 0;        // the window the events are counted in
    double cpuSeconds = 0;               // the window the CPU times were taken over
    std::vector<long long> keys, clicks; // presses of the digit and of the left button
    double programCpuNs = 0, serverCpuNs = 0;
    double lostTicks = 0; // the reference's deadlines it woke too late for

    double seconds() const { return double(end - begin) / 1e9; }
    std::vector<long long> within(const std::vector<long long>& presses, long long slack) const
    {
        std::vector<long long> out;
        for (const long long t : presses) {
            if (t >= begin && t <= end + slack)
                out.push_back(t);
        }
        return out;
    }
    double rate(char kind) const
    {
        return double(within(kind == 'k' ? keys : clicks, 0).size()) / seconds();
    }
    double events() const { return double(within(keys, 0).size() + within(clicks, 0).size()); }
    double cpuShare() const { return (programCpuNs + serverCpuNs) / (cpuSeconds * 1e9); }
};

// Figure per run of the given runs that worked.
Spread across(const std::vector<Run>& runs, const std::function<double(const Run&)>& figure)
{
    Spread s;
    for (const Run& run : runs) {
        if (run.ok)
            s.values.push_back(figure(run));
    }
    return s;
}

// Tolvane's figure over the reference's, run i against run i.
Spread paired(const std::vector<Run>& tolvane, const std::vector<Run>& reference,
              const std::function<double(const Run&)>& figure)
{
    Spread s;
    for (std::size_t i = 0; i < std::min(tolvane.size(), reference.size()); ++i) {
        const double r = reference[i].ok ? figure(reference[i]) : 0;
        if (tolvane[i].ok && r > 0)
            s.values.push_back(figure(tolvane[i]) / r);
    }
    return s;
}

struct Turns {
    double seconds = 0; // each run's window
    std::vector<Run> tolvane, reference;
};

// One burst of ordinary keys: when each was sent, and what Tolvane was doing meanwhile.
struct Burst {
    Presence presence;
    std::vector<long long> sent;
};

// Times taken inside the X server itself: uprobes on three of its functions, recorded by perf on
// CLOCK_MONOTONIC, the bench's own clock. A key event is taken in where the server's keyboard
// handling begins (XkbProcessKeyboardEvent), which is where a grabbed press freezes the
// keyboard; the keyboard is given back where the server takes in Tolvane's XUngrabKeyboard or
// XAllowEvents. A frozen keyboard's later events are taken in only once it is given back. Needs
// root, perf (Debian's linux-perf) and the kernel's uprobes.
class ServerTrace
{
public:
    struct Mark {
        enum class Kind { KeyEvent, GiveBack } kind;
        long long time;
    };

    explicit ServerTrace(QString folder) : m_file(std::move(folder) + "/server.perf") {}
    ~ServerTrace()
    {
        if (m_perf.state() != QProcess::NotRunning) {
            m_perf.kill();
            m_perf.waitForFinished(5000);
        }
        if (m_probed)
            perf({"probe", "-q", "-d", group + ":*"});
    }

    bool start(qint64 serverPid);
    std::vector<Mark> stop();
    // Why there are no marks, when there are none.
    const QString& problem() const { return m_problem; }

private:
    static inline const QString group = QStringLiteral("tolvanebench");
    bool perf(const QStringList& arguments, QByteArray* output = nullptr);

    QString m_file;
    QProcess m_perf;
    bool m_probed = false;
    QString m_problem;
};

bool ServerTrace::perf(const QStringList& arguments, QByteArray* output)
{
    QProcess command;
    command.start("perf", arguments);
    const bool done = command.waitForFinished(60000);
    if (output)
        *output = command.readAllStandardOutput();
    if (!done || command.exitStatus() != QProcess::NormalExit || command.exitCode() != 0) {
        m_problem =
            QStringLiteral("perf %1 failed: %2")
                .arg(arguments.value(0),
                     QString::fromLocal8Bit(command.readAllStandardError()).simplified().left(160));
        return false;
    }
    return true;
}

bool ServerTrace::start(qint64 serverPid)
{
    const QString server = QFileInfo(QStringLiteral("/proc/%1/exe").arg(serverPid)).symLinkTarget();
    // Probes a run before left behind, if it was killed.
    perf({"probe", "-q", "-d", group + ":*"});
    m_problem.clear();
    m_probed =
        perf({"probe", "-q", "-x", server, "-a", group + ":keyevent=XkbProcessKeyboardEvent", "-a",
              group + ":ungrab=ProcUngrabKeyboard", "-a", group + ":allow=ProcAllowEvents"});
    if (!m_probed)
        return false;
    m_perf.start("perf", {"record", "-q", "-k", "CLOCK_MONOTONIC", "-e", group + ":keyevent", "-e",
                          group + ":ungrab", "-e", group + ":allow", "-p",
                          QString::number(serverPid), "-o", m_file});
    if (!m_perf.waitForStarted(5000)) {
        m_problem = QStringLiteral("perf record did not start");
        return false;
    }
    // perf says nothing once it records: it is given time to attach, or to fail.
    if (m_perf.waitForFinished(1500)) {
        m_problem = QStringLiteral("perf record ended: %1")
                        .arg(QString::fromLocal8Bit(m_perf.readAllStandardError()).simplified());
        return false;
    }
    return true;
}

std::vector<ServerTrace::Mark> ServerTrace::stop()
{
    std::vector<Mark> marks;
    if (m_perf.state() == QProcess::NotRunning)
        return marks;
    kill(pid_t(m_perf.processId()), SIGINT);
    if (!m_perf.waitForFinished(30000)) {
        m_problem = QStringLiteral("perf record did not stop");
        return marks;
    }
    QByteArray script;
    if (!perf({"script", "-i", m_file, "-F", "time,event", "--ns"}, &script))
        return marks;
    // "   1161.795746831:   tolvanebench:keyevent: "
    for (const QByteArray& line : script.split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2 || !parts[0].endsWith(':'))
            continue;
        const QList<QByteArray> seconds = parts[0].chopped(1).split('.');
        if (seconds.size() != 2 || seconds[1].size() != 9)
            continue;
        const long long time = seconds[0].toLongLong() * 1'000'000'000LL + seconds[1].toLongLong();
        if (parts[1].endsWith(":keyevent:"))
            marks.push_back({Mark::Kind::KeyEvent, time});
        else if (parts[1].endsWith(":ungrab:") || parts[1].endsWith(":allow:"))
            marks.push_back({Mark::Kind::GiveBack, time});
    }
    std::sort(marks.begin(), marks.end(),
              [](const Mark& a, const Mark& b) { return a.time < b.time; });
    if (marks.empty())
        m_problem = QStringLiteral("perf recorded nothing");
    return marks;
}

// For each shortcut press sent at one of these times (each before the next trial's), the time
// from the server taking it in to its keyboard given back, µs; a press never given back before
// the next was sent is counted in `lost`.
std::vector<double> giveBackTimes(const std::vector<ServerTrace::Mark>& marks,
                                  const std::vector<std::pair<long long, long long>>& trials,
                                  int& lost)
{
    using Kind = ServerTrace::Mark::Kind;
    std::vector<double> us;
    for (const auto& [sent, until] : trials) {
        const auto press =
            std::find_if(marks.begin(), marks.end(), [sent = sent](const ServerTrace::Mark& m) {
                return m.kind == Kind::KeyEvent && m.time >= sent;
            });
        const auto back = std::find_if(press, marks.end(), [](const ServerTrace::Mark& m) {
            return m.kind == Kind::GiveBack;
        });
        if (press == marks.end() || back == marks.end() || back->time >= until) {
            ++lost;
            continue;
        }
        us.push_back(double(back->time - press->time) / 1e3);
    }
    return us;
}

// "median (max); N presses, M not given back", ms, and whether it meets median ≤ 0.2 ms and
// max ≤ 1 ms with none lost.
std::pair<QString, bool> giveBackFigure(const std::vector<double>& us, int lost,
                                        const QString& problem)
{
    if (us.empty())
        return {problem.isEmpty() ? QStringLiteral("no data") : "no data: " + problem, false};
    const double middle = median(us);
    const double highest = *std::max_element(us.begin(), us.end());
    return {QStringLiteral("%1 (max %2); %3 presses, %4 not given back in time")
                .arg(number(middle / 1e3, 3), number(highest / 1e3, 3))
                .arg(us.size())
                .arg(lost),
            lost == 0 && middle <= 200 && highest <= 1000};
}

class Bench
{
public:
    Bench(QString tolvane, QString recorder, QString reference, QString display)
        : m_tolvane(std::move(tolvane)), m_recorder(std::move(recorder)),
          m_reference(std::move(reference)),
          m_floor(QFileInfo(m_recorder).dir().filePath("tolvane-raw-key-floor")),
          m_display(std::move(display))
    {
    }

    bool startServer();
    bool startSessionBus();
    void stopServers();
    void run(int escapeTrials);
    void runEscape(int trials);
    void runGiveBack();
    void runBoundKey();
    void runBusy(int escapeTrials);
    void runLatency();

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
    };
    // One latency round: Tolvane's state as it steps through, and the bursts typed.
    struct LatencyRound {
        Recorder recorder;
        TolvaneRun tolvane;
        QProcess floor; // the raw-key floor client
        Presence presence = Presence::NotStarted;
        bool ok = true;
        std::vector<Burst> bursts;
        long long shortcutAt = 0;
    };

    QProcessEnvironment environment() const;
    bool startRecorder(Recorder& recorder, bool live = false);
    std::vector<Event> readLive(Recorder& recorder);
    bool waitForQuiet(Recorder& recorder, long long quietNs, long long timeoutNs);
    std::vector<Event> stopRecorder(Recorder& recorder);
    // With the preset, the settings file also holds one saved preset of the same settings.
    void writeSettings(double interval0, double interval1, bool withPreset = false);
    bool startTolvane(TolvaneRun& run, Recorder& recorder);
    void stopTolvane(TolvaneRun& run);
    bool startFloor(QProcess& floor);
    static void stopFloor(QProcess& floor);
    bool startWindowManager();
    void stopWindowManager();
    void movePointer(int x, int y);
    // The deepest window under the pointer.
    Window windowUnderPointer() const;
    bool waitForKey(Recorder& recorder, KeySym keysym, long long since, long long timeoutNs);
    void fakeKey(KeySym keysym, bool down);
    void press(KeySym keysym);
    void focus(Window window);
    long long cpuNanoseconds(qint64 pid) const;
    long long serverCpuNanoseconds() const;
    long long peakResidentKiB(qint64 pid) const;

    Run runTolvane(Mode mode, double interval, double seconds);
    Run runReference(Mode mode, double interval, double seconds);
    Turns takeTurns(Mode mode, double interval, double seconds, int runs);

    void measureFullSpeed();
    void measureCpuWithWindowManager();
    void measureSteadiness();
    void measureCostPerEvent();
    void measureDrift();
    void measureLatency();
    void moveTo(LatencyRound& round, Presence target);
    void step(LatencyRound& round, Presence to);
    Burst typeBurst(Presence presence);
    void measureIdleCpu();
    void measureGiveBack();
    std::optional<double> keyBehind(Recorder& recorder, KeySym first, long long& sent);
    void measureEscapeRows(int trials);
    void measureBusyRows(int escapeTrials);
    // The window kept busy: a slow settings folder, and the command that makes it save there.
    struct Busy {
        std::unique_ptr<UnsyncableFolder> folder;
        QProcess command;
    };
    // True once the window's thread of the Tolvane with this process id waits in a slow sync, a
    // new `tolvane --load-preset` started if needed.
    bool keepBusy(Busy& busy, qint64 pid);
    static void endBusy(Busy& busy);
    void measureLaunchAndMemory();
    void measureBoundKey();
    // Runs the command line with the arguments and waits for it; true when it exited 0.
    bool runCommand(const QStringList& arguments);
    Trial escapeTrial(Recorder& recorder, const EscapeScenario& scenario);
    bool stopMacros(Recorder& recorder);
    EscapeTally measureEscape(const EscapeScenario& scenario, int trials);
    // The trials with this recorder and Tolvane; each waits for beforeTrial first, and the
    // tally fails when that fails.
    EscapeTally tallyEscapes(Recorder& recorder, TolvaneRun& tolvane,
                             const EscapeScenario& scenario, int trials,
                             const std::function<bool()>& beforeTrial);

    void row(const QString& measurement, const QString& tolvane, const QString& reference,
             const QString& ratio, const QString& target, Verdict verdict);

    QString m_tolvane, m_recorder, m_reference, m_floor;
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_bus;
    QString m_display;
    QString m_busAddress;
    QTemporaryDir m_home;
    Display* m_x = nullptr;
    std::vector<double> m_peakKiB;       // of every Tolvane run
    std::vector<double> m_launchSeconds; // of every Tolvane run
    Turns m_bothAtOneMs, m_bothAtTenMs;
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

// A bus of the bench's own: Tolvane finds its single-instance name free there, and a Tolvane
// of the user's session is never asked to take over.
bool Bench::startSessionBus()
{
    m_bus.setProgram("dbus-daemon");
    m_bus.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1"});
    m_bus.start();
    if (!m_bus.waitForStarted(5000))
        return false;
    while (!m_bus.canReadLine()) {
        if (!m_bus.waitForReadyRead(10000))
            return false;
    }
    m_busAddress = QString::fromLatin1(m_bus.readLine()).trimmed();
    return !m_busAddress.isEmpty();
}

void Bench::stopServers()
{
    if (m_x)
        XCloseDisplay(m_x);
    m_server.terminate();
    m_server.waitForFinished(5000);
    m_bus.terminate();
    m_bus.waitForFinished(5000);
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
    env.insert("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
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

void Bench::writeSettings(double interval0, double interval1, bool withPreset)
{
    QDir().mkpath(m_home.path() + "/config/tolvane");
    QFile file(m_home.path() + "/config/tolvane/settings.json");
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // A saved preset is stored as data: its JSON, in base64.
    const QByteArray preset =
        QStringLiteral("{\"%1\":{\"intervals\":[%2,%3],\"keys\":[50,48],\"digit\":1,"
                       "\"enabled\":[true,true]}}")
            .arg(busyPreset)
            .arg(interval0, 0, 'g', 17)
            .arg(interval1, 0, 'g', 17)
            .toUtf8();
    file.write(QStringLiteral("{\"interval0\":%1,\"interval1\":%2,\"key0\":50,\"key1\":48,"
                              "\"enabled0\":true,\"enabled1\":true,\"digit\":1%3}")
                   .arg(interval0, 0, 'g', 17)
                   .arg(interval1, 0, 'g', 17)
                   .arg(withPreset ? ",\"namedPresets\":{\"$data\":\"" +
                                         QString::fromLatin1(preset.toBase64()) + "\"}"
                                   : QString())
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
    m_launchSeconds.push_back(double(now() - start) / 1e9);
    // Let the window come up, then give the focus back to the recorder.
    sleepFor(0.5);
    focus(recorder.window);
    sleepFor(0.2);
    return true;
}

void Bench::stopTolvane(TolvaneRun& run)
{
    if (const long long peak = peakResidentKiB(run.process.processId()); peak > 0)
        m_peakKiB.push_back(double(peak));
    run.process.terminate();
    if (!run.process.waitForFinished(5000))
        run.process.kill();
}

bool Bench::startFloor(QProcess& floor)
{
    floor.setProcessEnvironment(environment());
    floor.start(m_floor, {});
    if (!floor.waitForStarted(5000))
        return false;
    while (!floor.canReadLine()) {
        if (!floor.waitForReadyRead(5000))
            return false;
    }
    return floor.readLine().trimmed() == "ready";
}

void Bench::stopFloor(QProcess& floor)
{
    floor.terminate();
    if (!floor.waitForFinished(5000))
        floor.kill();
}

// openbox, as a desktop would run it; true once it manages windows.
bool Bench::startWindowManager()
{
    m_windowManager.setProcessEnvironment(environment());
    m_windowManager.setStandardOutputFile(QProcess::nullDevice());
    m_windowManager.setStandardErrorFile(QProcess::nullDevice());
    m_windowManager.start("openbox", {"--sm-disable"});
    if (!m_windowManager.waitForStarted(5000))
        return false;
    const Atom check = XInternAtom(m_x, "_NET_SUPPORTING_WM_CHECK", False);
    for (const long long start = now(); now() - start < 10'000'000'000LL; sleepFor(0.05)) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found =
            XGetWindowProperty(m_x, DefaultRootWindow(m_x), check, 0, 1, False, XA_WINDOW, &type,
                               &format, &items, &after, &data) == Success &&
            items == 1;
        if (data)
            XFree(data);
        if (found)
            return true;
    }
    return false;
}

void Bench::stopWindowManager()
{
    m_windowManager.terminate();
    if (!m_windowManager.waitForFinished(5000))
        m_windowManager.kill();
}

void Bench::movePointer(int x, int y)
{
    XTestFakeMotionEvent(m_x, -1, x, y, CurrentTime);
    XSync(m_x, False);
}

Window Bench::windowUnderPointer() const
{
    Window window = DefaultRootWindow(m_x);
    for (;;) {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        if (!XQueryPointer(m_x, window, &root, &child, &rootX, &rootY, &x, &y, &mask) || !child)
            return window;
        window = child;
    }
}

// True once the key's press reached the live recorder, pressed no earlier than `since`.
bool Bench::waitForKey(Recorder& recorder, KeySym keysym, long long since, long long timeoutNs)
{
    for (const long long start = now(); now() - start < timeoutNs; sleepFor(0.0002)) {
        for (const Event& e : readLive(recorder)) {
            if (e.kind == 'k' && e.detail == keysym && e.time >= since)
                return true;
        }
    }
    return false;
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

// The focus, and the top of the stack, so that the clicks at the pointer reach it too.
void Bench::focus(Window window)
{
    XRaiseWindow(m_x, window);
    XSetInputFocus(m_x, window, RevertToParent, CurrentTime);
    XSync(m_x, False);
}

// The CPU time of all the process's threads: what /proc/PID/stat gives as utime + stime, here in
// nanoseconds rather than in clock ticks of 10 ms, which would be too coarse for the windows of
// a few seconds this bench takes it over.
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

long long Bench::serverCpuNanoseconds() const
{
    return cpuNanoseconds(m_server.processId());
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

void Bench::row(const QString& measurement, const QString& tolvane, const QString& reference,
                const QString& ratio, const QString& target, Verdict verdict)
{
    std::printf("| %s | %s | %s | %s | %s | %s |\n", qPrintable(measurement), qPrintable(tolvane),
                qPrintable(reference), qPrintable(ratio), qPrintable(target), verdictText(verdict));
    std::fflush(stdout);
}

// The presses of the digit and of the left button among the recorder's events.
void takePresses(Run& run, const std::vector<Event>& events)
{
    for (const Event& e : events) {
        if (e.kind == 'k' && e.detail == XK_1)
            run.keys.push_back(e.time);
        else if (e.kind == 'b' && e.detail == 1)
            run.clicks.push_back(e.time);
    }
}

// Tolvane started afresh, its macros toggled by their shortcuts and stopped by Escape.
Run Bench::runTolvane(Mode mode, double interval, double seconds)
{
    Run run;
    writeSettings(interval, interval);
    Recorder recorder;
    TolvaneRun tolvane;
    if (!startRecorder(recorder) || !startTolvane(tolvane, recorder)) {
        stopTolvane(tolvane);
        stopRecorder(recorder);
        return run;
    }
    // The clicks go to the application in front, not to Tolvane's own window.
    if (windowUnderPointer() != recorder.window) {
        stopTolvane(tolvane);
        stopRecorder(recorder);
        return run;
    }
    const qint64 pid = tolvane.process.processId();
    const long long programBefore = cpuNanoseconds(pid);
    const long long serverBefore = serverCpuNanoseconds();
    run.begin = now();
    if (mode != Mode::Click)
        press(XK_grave);
    if (mode != Mode::Key)
        press(XK_Tab);
    sleepUntil(run.begin + std::llround(seconds * 1e9));
    run.programCpuNs = double(cpuNanoseconds(pid) - programBefore);
    run.serverCpuNs = double(serverCpuNanoseconds() - serverBefore);
    run.end = now();
    run.cpuSeconds = run.seconds();
    press(XK_Escape);
    sleepFor(0.1);
    stopTolvane(tolvane);
    takePresses(run, stopRecorder(recorder));
    run.ok = true;
    return run;
}

// The reference poster, posting the same events for the same time.
Run Bench::runReference(Mode mode, double interval, double seconds)
{
    Run run;
    Recorder recorder;
    if (!startRecorder(recorder)) {
        stopRecorder(recorder);
        return run;
    }
    const long long serverBefore = serverCpuNanoseconds();
    const long long started = now();
    QProcess poster;
    poster.setProcessEnvironment(environment());
    poster.start(m_reference,
                 {modeName(mode), QString::number(interval), QString::number(seconds)});
    const bool finished = poster.waitForFinished(int(seconds * 1000) + 10000);
    run.serverCpuNs = double(serverCpuNanoseconds() - serverBefore);
    run.cpuSeconds = double(now() - started) / 1e9;
    sleepFor(0.1);
    takePresses(run, stopRecorder(recorder));
    // "CPU_NS LOST START_NS END_NS"
    const QList<QByteArray> report = poster.readAllStandardOutput().trimmed().split(' ');
    if (!finished || poster.exitCode() != 0 || report.size() != 4)
        return run;
    run.programCpuNs = report[0].toDouble();
    run.lostTicks = report[1].toDouble();
    run.begin = report[2].toLongLong();
    run.end = report[3].toLongLong();
    run.ok = run.end > run.begin;
    return run;
}

// Tolvane, the reference, Tolvane, the reference...
Turns Bench::takeTurns(Mode mode, double interval, double seconds, int runs)
{
    Turns turns{.seconds = seconds, .tolvane = {}, .reference = {}};
    for (int i = 0; i < runs; ++i) {
        turns.tolvane.push_back(runTolvane(mode, interval, seconds));
        turns.reference.push_back(runReference(mode, interval, seconds));
    }
    return turns;
}

QString kindSuffix(Mode mode, char kind)
{
    if (mode != Mode::Both)
        return {};
    return kind == 'k' ? " (keys)" : " (clicks)";
}

std::vector<char> kindsOf(Mode mode)
{
    switch (mode) {
    case Mode::Key:
        return {'k'};
    case Mode::Click:
        return {'b'};
    case Mode::Both:
        break;
    }
    return {'k', 'b'};
}

void Bench::measureFullSpeed()
{
    constexpr double interval = 0.001;
    for (const Mode mode : {Mode::Key, Mode::Click, Mode::Both}) {
        const Turns turns = takeTurns(mode, interval, 5.0, runsPerFigure);
        if (mode == Mode::Both)
            m_bothAtOneMs = turns;
        const Spread lost = across(turns.reference, [](const Run& r) { return r.lostTicks; });
        for (const char kind : kindsOf(mode)) {
            const auto rate = [kind](const Run& r) { return r.rate(kind); };
            const Spread ratio = paired(turns.tolvane, turns.reference, rate);
            row(QStringLiteral("%1 at 0.001 s: events/s%2; the reference's lost ticks per run, all "
                               "its schedules")
                    .arg(modeLabel(mode), kindSuffix(mode, kind)),
                across(turns.tolvane, rate).text(1),
                across(turns.reference, rate).text(1) + "; lost " + lost.text(0), ratio.text(3),
                "≥ 0.99 × reference", judge(ratio, [](double v) { return v >= 0.99; }));
        }
    }

    const Turns& both = m_bothAtOneMs;
    const auto share = [](const Run& r) { return r.cpuShare() * 100.0; };
    const auto programShare = [](const Run& r) { return r.programCpuNs / r.cpuSeconds / 1e7; };
    const auto serverShare = [](const Run& r) { return r.serverCpuNs / r.cpuSeconds / 1e7; };
    const Spread ratio = paired(both.tolvane, both.reference, share);
    row("CPU, both macros at 0.001 s, program + X server, no window manager, % of one core",
        across(both.tolvane, share).text(2), across(both.reference, share).text(2), ratio.text(2),
        "≤ 1.3 × reference's own + server's", judge(ratio, [](double v) { return v <= 1.3; }));
    row("CPU, both macros at 0.001 s, the program alone, % of one core",
        across(both.tolvane, programShare).text(2), across(both.reference, programShare).text(2),
        paired(both.tolvane, both.reference, programShare).text(2), "", Verdict::NoTarget);
    row("CPU, both macros at 0.001 s, the X server alone, % of one core",
        across(both.tolvane, serverShare).text(2), across(both.reference, serverShare).text(2),
        paired(both.tolvane, both.reference, serverShare).text(2), "", Verdict::NoTarget);
}

// The same CPU figure with openbox managing the windows: the desktop's clicks pass its focus
// grabs, for the reference as for Tolvane. The pointer stands where Tolvane's window is not.
void Bench::measureCpuWithWindowManager()
{
    const bool managed = startWindowManager();
    movePointer(1200, 980);
    const Turns both = managed ? takeTurns(Mode::Both, 0.001, 5.0, runsPerFigure) : Turns{};
    movePointer(5, 5);
    stopWindowManager();
    const auto share = [](const Run& r) { return r.cpuShare() * 100.0; };
    const Spread ratio = paired(both.tolvane, both.reference, share);
    row(QStringLiteral("CPU, both macros at 0.001 s, program + X server, openbox running, % of one "
                       "core%1")
            .arg(managed ? "" : " (openbox did not start)"),
        across(both.tolvane, share).text(2), across(both.reference, share).text(2), ratio.text(2),
        "≤ 1.3 × reference's own + server's", judge(ratio, [](double v) { return v <= 1.3; }));
}

void Bench::measureSteadiness()
{
    constexpr double interval = 0.01;
    for (const Mode mode : {Mode::Key, Mode::Click, Mode::Both}) {
        const Turns turns = takeTurns(mode, interval, 4.0, runsPerFigure);
        if (mode == Mode::Both)
            m_bothAtTenMs = turns;
        for (const char kind : kindsOf(mode)) {
            const auto rate = [kind](const Run& r) { return r.rate(kind); };
            row(QStringLiteral("%1 at 0.01 s: events/s%2")
                    .arg(modeLabel(mode), kindSuffix(mode, kind)),
                across(turns.tolvane, rate).text(1), across(turns.reference, rate).text(1),
                paired(turns.tolvane, turns.reference, rate).text(3), "", Verdict::NoTarget);
            const auto p99 = [kind](const Run& r) {
                return deviations(r.within(kind == 'k' ? r.keys : r.clicks, 0), interval).p99;
            };
            const Spread tolvane = across(turns.tolvane, p99);
            row(QStringLiteral("%1 at 0.01 s: interval deviation p99, ms%2")
                    .arg(modeLabel(mode), kindSuffix(mode, kind)),
                tolvane.text(3), across(turns.reference, p99).text(3),
                paired(turns.tolvane, turns.reference, p99).text(2), "≤ 0.5 ms",
                judge(tolvane, [](double v) { return v <= 0.5; }));
        }
    }
}

// CPU per click or digit that reached the recorder, the program's and the X server's together;
// at long intervals this is mostly what the program costs between its ticks.
void Bench::measureCostPerEvent()
{
    // Half an interval over 5 s, so that the last tick due is well inside the window: at 1 s
    // that is five ticks of each macro, enough to see the cost between ticks.
    const Turns atTenthSecond = takeTurns(Mode::Both, 0.1, 5.05, runsPerFigure);
    const Turns atOneSecond = takeTurns(Mode::Both, 1.0, 5.5, runsPerFigure);
    const auto cost = [](const Run& r) {
        return r.events() > 0 ? (r.programCpuNs + r.serverCpuNs) / 1e3 / r.events() : 0.0;
    };
    const auto events = [](const Run& r) { return r.events(); };
    for (const auto& [interval, turns] :
         std::vector<std::pair<double, const Turns*>>{{0.001, &m_bothAtOneMs},
                                                      {0.01, &m_bothAtTenMs},
                                                      {0.1, &atTenthSecond},
                                                      {1.0, &atOneSecond}}) {
        row(QStringLiteral("cost per event, both macros at %1 s, program + X server, µs "
                           "(%2 s window; events per run: Tolvane %3, reference %4)")
                .arg(interval)
                .arg(number(turns->seconds, 2))
                .arg(across(turns->tolvane, events).text(0),
                     across(turns->reference, events).text(0)),
            across(turns->tolvane, cost).text(1), across(turns->reference, cost).text(1),
            paired(turns->tolvane, turns->reference, cost).text(2), "", Verdict::NoTarget);
    }
}

void Bench::measureDrift()
{
    // Escape half an interval after the 1200th tick is due: exactly 1200 ticks fit. One run of
    // each: a minute apiece.
    constexpr double interval = 0.05;
    const Turns turns = takeTurns(Mode::Both, interval, 60.0 + interval / 2, 1);
    for (const char kind : {'k', 'b'}) {
        // Ticks due before the Escape may reach the recorder just after it.
        const auto count = [kind](const Run& r) {
            return double(r.within(kind == 'k' ? r.keys : r.clicks, 50'000'000).size());
        };
        const Spread tolvane = across(turns.tolvane, count);
        row(QStringLiteral("drift: %1 over 60 s at 0.05 s (1200 expected), one run each")
                .arg(kind == 'k' ? "keys (macro 0)" : "clicks (macro 1)"),
            tolvane.text(0), across(turns.reference, count).text(0),
            paired(turns.tolvane, turns.reference, count).text(3), "1200 ± 1",
            judge(tolvane, [](double v) { return std::abs(v - 1200) <= 1; }));
    }
}

Burst Bench::typeBurst(Presence presence)
{
    Burst burst{presence, {}};
    long long next = now();
    for (int i = 0; i < burstKeys; ++i) {
        sleepUntil(next);
        burst.sent.push_back(now());
        press(XK_a);
        next += QRandomGenerator::global()->bounded(3000, 6001) * 1000LL;
    }
    return burst;
}

// What Tolvane and the server spend while nothing is typed and nothing runs, ms per s, over a
// few windows of one Tolvane.
void Bench::measureIdleCpu()
{
    writeSettings(0.001, 0.001);
    Recorder recorder;
    TolvaneRun tolvane;
    Spread program, server;
    if (startRecorder(recorder) && startTolvane(tolvane, recorder)) {
        const qint64 pid = tolvane.process.processId();
        for (int i = 0; i < runsPerFigure; ++i) {
            const long long programBefore = cpuNanoseconds(pid);
            const long long serverBefore = serverCpuNanoseconds();
            const long long from = now();
            sleepFor(2.0);
            const double seconds = double(now() - from) / 1e9;
            program.values.push_back(double(cpuNanoseconds(pid) - programBefore) / seconds / 1e6);
            server.values.push_back(double(serverCpuNanoseconds() - serverBefore) / seconds / 1e6);
        }
    }
    stopTolvane(tolvane);
    stopRecorder(recorder);
    row("CPU time, idle (connected, nothing running), ms per s, windows of 2 s", program.text(3),
        "", "", "≤ 2 ms/s", judge(program, [](double v) { return v <= 2.0; }));
    row("CPU time of the X server while Tolvane is idle, ms per s", server.text(3), "", "", "",
        Verdict::NoTarget);
}

// The median time from XTEST to the recorder, µs, of the keys typed in each state; nothing when
// a key is missing, since the keys are matched to their presses in order.
std::optional<std::array<double, presences.size()>> burstMedians(const std::vector<Burst>& bursts,
                                                                 const std::vector<Event>& events)
{
    std::vector<long long> got;
    for (const Event& e : events) {
        if (e.kind == 'k' && e.detail == XK_a)
            got.push_back(e.time);
    }
    std::size_t total = 0;
    for (const Burst& b : bursts)
        total += b.sent.size();
    if (got.size() != total)
        return std::nullopt;
    std::array<std::vector<double>, presences.size()> latencies;
    std::size_t next = 0;
    for (const Burst& b : bursts) {
        for (const long long sent : b.sent)
            latencies[std::size_t(b.presence)].push_back(double(got[next++] - sent) / 1e3);
    }
    std::array<double, presences.size()> medians{};
    for (std::size_t p = 0; p < presences.size(); ++p)
        medians[p] = median(latencies[p]);
    return medians;
}

// One step along not started, idle, running, frozen, either way.
void Bench::step(LatencyRound& round, Presence to)
{
    // Never kill(0, …): that would stop the bench's own process group.
    const qint64 pid = round.tolvane.process.processId();
    const auto signal = [pid](int number) {
        if (pid > 0)
            kill(pid_t(pid), number);
    };
    switch (to) {
    case Presence::NotStarted:
        stopFloor(round.floor);
        break;
    case Presence::Floor:
        if (round.presence == Presence::Idle) {
            stopTolvane(round.tolvane);
            focus(round.recorder.window);
        }
        round.ok = startFloor(round.floor) && round.ok;
        break;
    case Presence::Idle:
        if (round.presence == Presence::Floor) {
            stopFloor(round.floor);
            round.ok = startTolvane(round.tolvane, round.recorder) && round.ok;
        } else {
            press(XK_Escape);
        }
        break;
    case Presence::Running:
        if (round.presence == Presence::Idle) {
            round.shortcutAt = now();
            press(XK_Tab);
        } else {
            signal(SIGCONT);
        }
        break;
    case Presence::Frozen:
        signal(SIGSTOP);
        break;
    }
    round.presence = to;
    sleepFor(0.05);
}

void Bench::moveTo(LatencyRound& round, Presence target)
{
    while (round.presence != target) {
        const int from = int(round.presence);
        step(round, Presence(from + (int(target) > from ? 1 : -1)));
    }
}

// The same bursts of ordinary keys typed with Tolvane not started, with the raw-key floor client
// in its place, idle, running a macro and frozen with SIGSTOP while it runs, and back; each
// round's medians are compared with its own "not started", and the running macro's also with
// the floor's.
void Bench::measureLatency()
{
    writeSettings(latencyInterval, latencyInterval);
    std::array<Spread, presences.size()> added;
    Spread baseline, firstClick, overFloor;
    int failedRounds = 0;
    for (int r = 0; r < latencyRounds; ++r) {
        LatencyRound round;
        if (!startRecorder(round.recorder)) {
            stopRecorder(round.recorder);
            ++failedRounds;
            continue;
        }
        for (const Presence presence : roundOrder) {
            moveTo(round, presence);
            round.bursts.push_back(typeBurst(presence));
        }
        sleepFor(0.05);
        const std::vector<Event> events = stopRecorder(round.recorder);

        const auto first = std::find_if(events.begin(), events.end(), [&round](const Event& e) {
            return e.kind == 'b' && e.detail == 1 && e.time > round.shortcutAt;
        });
        if (round.shortcutAt > 0 && first != events.end())
            firstClick.values.push_back(double(first->time - round.shortcutAt) / 1e6 -
                                        latencyInterval * 1000);
        const std::optional<std::array<double, presences.size()>> medians =
            burstMedians(round.bursts, events);
        if (!round.ok || !medians) {
            ++failedRounds;
            continue;
        }
        baseline.values.push_back((*medians)[0]);
        for (std::size_t p = 1; p < presences.size(); ++p)
            added[p].values.push_back((*medians)[p] - (*medians)[0]);
        overFloor.values.push_back((*medians)[std::size_t(Presence::Running)] -
                                   (*medians)[std::size_t(Presence::Floor)]);
    }

    const QString rounds = QStringLiteral("%1 rounds of %2 keys each")
                               .arg(latencyRounds - failedRounds)
                               .arg(burstKeys);
    row(QStringLiteral("shortcut to first click, less the %1 s interval, ms").arg(latencyInterval),
        firstClick.text(3), "", "", "", Verdict::NoTarget);
    row("ordinary key, XTEST to the recorder, Tolvane not started, median, µs (" + rounds + ")",
        baseline.text(1), "", "", "", Verdict::NoTarget);
    row("ordinary key, added delay, the raw-key floor client (selects XInput 2 raw key presses, "
        "nothing else) instead of Tolvane, paired medians, µs",
        added[std::size_t(Presence::Floor)].text(1), "", "", "", Verdict::NoTarget);
    row("ordinary key, added delay, Tolvane idle (started, nothing running), paired medians, µs",
        added[std::size_t(Presence::Idle)].text(1), "", "", "within ±5 µs of no Tolvane",
        judge(added[std::size_t(Presence::Idle)], [](double v) { return std::abs(v) <= 5; }));
    row(QStringLiteral("ordinary key, added delay, macro 1 clicking at %1 s, paired medians, µs")
            .arg(latencyInterval),
        added[std::size_t(Presence::Running)].text(1), "", "", "≤ 20 µs",
        judge(added[std::size_t(Presence::Running)], [](double v) { return v <= 20; }));
    row(QStringLiteral("ordinary key, macro 1 clicking at %1 s, over the raw-key floor client's "
                       "delay, paired medians, µs")
            .arg(latencyInterval),
        overFloor.text(1), "", "", "≤ 5 µs over the floor",
        judge(overFloor, [](double v) { return v <= 5; }));
    row("ordinary key, added delay, Tolvane frozen (SIGSTOP) while macro 1 runs, paired medians, "
        "µs",
        added[std::size_t(Presence::Frozen)].text(1), "", "", "", Verdict::NoTarget);
}

// A key typed right behind another, in one write: its time from the write to the recorder, ns;
// nothing when it never came.
std::optional<double> Bench::keyBehind(Recorder& recorder, KeySym first, long long& sent)
{
    readLive(recorder);
    sent = now();
    fakeKey(first, true);
    fakeKey(XK_a, true);
    fakeKey(XK_a, false);
    fakeKey(first, false);
    XSync(m_x, False);
    sleepFor(0.02);
    for (const Event& e : readLive(recorder)) {
        if (e.kind == 'k' && e.detail == XK_a && e.time >= sent)
            return double(e.time - sent);
    }
    return std::nullopt;
}

// A shortcut press hands Tolvane the keyboard: the server keeps every later key queued until
// Tolvane gives it back. A key typed right behind the shortcut waits for that; the same key
// typed right behind a key that is no shortcut does not. The difference of their delays to the
// recorder is the time the keyboard was Tolvane's, taken in turns so that the machine's load
// falls on both. The shortcut is Tab, which starts and stops clicks in turn.
void Bench::measureGiveBack()
{
    writeSettings(latencyInterval, latencyInterval);
    Recorder recorder;
    TolvaneRun tolvane;
    std::vector<double> behindShortcut;
    std::vector<double> behindOther;
    int lost = 0;
    ServerTrace trace(m_home.path());
    std::vector<std::pair<long long, long long>> presses; // of the shortcut: sent, next sent
    if (startRecorder(recorder, true) && startTolvane(tolvane, recorder)) {
        trace.start(m_server.processId());
        for (int i = 0; i < giveBackTrials; ++i) {
            for (const KeySym first : {XK_Tab, XK_b}) {
                long long sent = 0;
                if (const std::optional<double> ns = keyBehind(recorder, first, sent))
                    (first == XK_Tab ? behindShortcut : behindOther).push_back(*ns);
                else
                    ++lost;
                if (first == XK_Tab)
                    presses.emplace_back(sent, now());
            }
        }
    }
    const std::vector<ServerTrace::Mark> marks = trace.stop();
    stopTolvane(tolvane);
    stopRecorder(recorder);
    int notGivenBack = 0;
    const auto [serverFigure, serverMet] =
        giveBackFigure(giveBackTimes(marks, presses, notGivenBack), notGivenBack, trace.problem());
    row("shortcut press to the keyboard given back, in the X server (its press taken in to "
        "Tolvane's ungrab taken in), median (max), ms",
        serverFigure, "", "", "median ≤ 0.2 ms, max ≤ 1 ms",
        serverMet ? Verdict::Pass : Verdict::Miss);
    const double floor = median(behindOther);
    Spread held;
    for (const double ns : behindShortcut)
        held.values.push_back(std::max(0.0, (ns - floor) / 1e3));
    const QString figure =
        held.empty() ? QStringLiteral("no data")
                     : QStringLiteral("%1 (max %2); %3 presses, %4 keys lost")
                           .arg(number(held.middle() / 1e3, 3), number(held.highest() / 1e3, 3))
                           .arg(held.values.size())
                           .arg(lost);
    row("shortcut press to the keyboard given back (a key typed right behind it, less one behind "
        "a key that is no shortcut), median (max), ms",
        figure, "", "", "median ≤ 0.2 ms, max ≤ 1 ms",
        !held.empty() && lost == 0 && held.middle() <= 200 && held.highest() <= 1000
            ? Verdict::Pass
            : Verdict::Miss);
}

// Whether the process's first thread, the one that runs its window, is in fsync now.
bool windowThreadSyncing(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/task/%1/syscall").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const long call = file.readAll().split(' ').value(0).toLong();
    return call == SYS_fsync || call == SYS_fdatasync;
}

bool Bench::keepBusy(Busy& busy, qint64 pid)
{
    for (const long long start = now(); now() - start < 20'000'000'000LL; sleepFor(0.0005)) {
        if (busy.folder->syncing() && windowThreadSyncing(pid))
            return true;
        busy.command.waitForFinished(0);
        if (busy.command.state() == QProcess::NotRunning) {
            busy.command.setProcessEnvironment(environment());
            busy.command.setStandardOutputFile(QProcess::nullDevice());
            busy.command.setStandardErrorFile(QProcess::nullDevice());
            busy.command.start(m_tolvane, {"--load-preset", busyPreset});
            if (!busy.command.waitForStarted(5000))
                return false;
        }
    }
    return false;
}

// Lets the last command's saves end, so that Tolvane can be stopped and the folder unmounted.
void Bench::endBusy(Busy& busy)
{
    if (!busy.command.waitForFinished(30000))
        busy.command.kill();
    busy.command.waitForFinished(5000);
}

// Tolvane's window kept busy by real means: its settings folder is one whose fsync takes a
// second, and `tolvane --load-preset` from outside, as a key bound in the desktop's settings
// runs it, loads a saved preset, which saves the settings there; the window's thread waits for
// each sync. Every press below is typed while that thread waits in one. The keyboard is meanwhile
// the recorder's, so the shortcuts are Tolvane's to take.
void Bench::measureBusyRows(int escapeTrials)
{
    const QString folder = m_home.path() + "/config/tolvane";
    writeSettings(latencyInterval, latencyInterval, true);
    Busy busy;
    busy.folder = std::make_unique<UnsyncableFolder>(folder, busySync);
    const bool mounted = busy.folder->mounted();
    const QString unmounted = QStringLiteral("no data: the slow folder could not be mounted");

    // A shortcut press and a key right behind it; the next press waits until that key is through.
    {
        Recorder recorder;
        TolvaneRun tolvane;
        ServerTrace trace(m_home.path());
        std::vector<std::pair<long long, long long>> presses;
        int keysLost = 0;
        bool failed = !mounted || !startRecorder(recorder, true) ||
                      !startTolvane(tolvane, recorder) || !trace.start(m_server.processId());
        for (int i = 0; i < busyGiveBackTrials && !failed; ++i) {
            failed = !keepBusy(busy, tolvane.process.processId());
            readLive(recorder);
            const long long sent = now();
            fakeKey(XK_Tab, true);
            fakeKey(XK_a, true);
            fakeKey(XK_a, false);
            fakeKey(XK_Tab, false);
            XSync(m_x, False);
            if (!waitForKey(recorder, XK_a, sent, 20'000'000'000LL))
                ++keysLost;
            presses.emplace_back(sent, now());
        }
        const std::vector<ServerTrace::Mark> marks = trace.stop();
        endBusy(busy);
        stopTolvane(tolvane);
        stopRecorder(recorder);
        int notGivenBack = 0;
        const std::vector<double> us = giveBackTimes(marks, presses, notGivenBack);
        auto [figure, met] =
            giveBackFigure(us, notGivenBack, mounted ? trace.problem() : unmounted);
        if (keysLost > 0)
            figure += QStringLiteral("; %1 keys behind never came").arg(keysLost);
        row(QStringLiteral("shortcut press to the keyboard given back, in the X server, while the "
                           "window is busy (a settings save whose folder sync takes %1 s), median "
                           "(max), ms%2")
                .arg(double(busySync.count()) / 1000)
                .arg(failed ? "; the run failed" : ""),
            figure, "", "", "median ≤ 0.2 ms, max ≤ 1 ms",
            met && !failed && keysLost == 0 ? Verdict::Pass : Verdict::Miss);
    }

    // Escape trials of both macros, each begun while a sync is under way. A busy window is no
    // excuse: a start that waits for it, or an Escape held back from the application, is a miss.
    writeSettings(0.001, 0.001, true);
    const EscapeScenario& scenario = escapeScenarios[1];
    Recorder recorder;
    TolvaneRun tolvane;
    EscapeTally t;
    t.failed = !mounted || !startRecorder(recorder, true) || !startTolvane(tolvane, recorder);
    if (!t.failed)
        t = tallyEscapes(recorder, tolvane, scenario, escapeTrials, [this, &busy, &tolvane] {
            return keepBusy(busy, tolvane.process.processId());
        });
    endBusy(busy);
    stopTolvane(tolvane);
    stopRecorder(recorder);
    busy.folder.reset();
    const std::vector<double>& after = t.lastAfterMs;
    const QString last =
        after.empty() ? QStringLiteral("none")
                      : QStringLiteral("%1 (max %2)")
                            .arg(number(after[after.size() / 2], 3), number(after.back(), 3));
    row(QStringLiteral("Escape at 0.001 s while the window is busy, %1: misses; Escape at the "
                       "recorder to the last event, median (max), ms")
            .arg(scenario.label),
        !mounted ? unmounted
                 : QStringLiteral("%1 of %2 trials (went on %3, Escape lost %4, did not start "
                                  "%5); %6%7")
                       .arg(t.misses)
                       .arg(t.trials)
                       .arg(t.wentOn)
                       .arg(t.escapeLost)
                       .arg(t.notStarted)
                       .arg(last, t.failed ? "; the run failed" : ""),
        "", "",
        QStringLiteral("no miss (output > %1 ms after Escape, or going on), and every shortcut "
                       "and Escape through at once: none lost, none that did not start")
            .arg(lateLimitMs),
        !t.failed && t.trials > 0 && t.misses == 0 && t.escapeLost == 0 && t.notStarted == 0
            ? Verdict::Pass
            : Verdict::Miss);
}

void Bench::measureEscapeRows(int trials)
{
    for (const EscapeScenario& scenario : escapeScenarios) {
        const EscapeTally t = measureEscape(scenario, trials);
        const std::vector<double>& after = t.lastAfterMs;
        const QString last =
            after.empty() ? QStringLiteral("none")
                          : QStringLiteral("%1 (max %2)")
                                .arg(number(after[after.size() / 2], 3), number(after.back(), 3));
        row(QStringLiteral("Escape at 0.001 s, %1: misses; Escape at the recorder to the last "
                           "event, median (max), ms")
                .arg(scenario.label),
            QStringLiteral("%1 of %2 trials (went on %3, Escape lost %4, did not start %5); %6")
                .arg(t.misses)
                .arg(t.trials)
                .arg(t.wentOn)
                .arg(t.escapeLost)
                .arg(t.notStarted)
                .arg(last),
            "", "",
            QStringLiteral("no miss (output > %1 ms after Escape, or going on)").arg(lateLimitMs),
            !t.failed && t.trials > t.notStarted && t.misses == 0 ? Verdict::Pass : Verdict::Miss);
    }
}

bool Bench::runCommand(const QStringList& arguments)
{
    QProcess command;
    command.setProcessEnvironment(environment());
    command.start(m_tolvane, arguments);
    return command.waitForFinished(10000) && command.exitStatus() == QProcess::NormalExit &&
           command.exitCode() == 0;
}

// A key bound in the desktop's settings runs `tolvane --toggle-click`: from just before that
// process starts to the first click at the recorder, the command's own start included. The
// first click comes one interval after the toggle: 0.001 s here.
void Bench::measureBoundKey()
{
    writeSettings(0.001, 0.001);
    Recorder recorder;
    TolvaneRun tolvane;
    std::vector<double> ms;
    bool failed = !startRecorder(recorder, true) || !startTolvane(tolvane, recorder);
    for (int i = 0; i < boundKeyRuns && !failed; ++i) {
        readLive(recorder);
        QProcess command;
        command.setProcessEnvironment(environment());
        const long long start = now();
        command.start(m_tolvane, {"--toggle-click"});
        std::optional<long long> firstClick;
        while (!firstClick && now() - start < 5'000'000'000LL) {
            for (const Event& e : readLive(recorder)) {
                if (e.kind == 'b' && e.detail == 1 && e.time >= start) {
                    firstClick = e.time;
                    break;
                }
            }
            sleepFor(0.0002);
        }
        failed = !command.waitForFinished(10000) || command.exitCode() != 0 || !firstClick ||
                 !runCommand({"--toggle-click"}) ||
                 !waitForQuiet(recorder, 50'000'000, 2'000'000'000);
        if (firstClick)
            ms.push_back(double(*firstClick - start) / 1e6);
    }
    stopTolvane(tolvane);
    stopRecorder(recorder);
    const Spread figure{ms};
    row(QStringLiteral("bound key: `tolvane --toggle-click` started to the first click at the "
                       "recorder, clicks at 0.001 s, ms, %1 runs%2")
            .arg(ms.size())
            .arg(failed ? "; a run failed" : ""),
        figure.text(2), "", "", "", Verdict::NoTarget);
}

void Bench::measureLaunchAndMemory()
{
    const Spread launches{m_launchSeconds};
    row(QStringLiteral("launch to connected (status file ready=true), s, over every launch (%1)")
            .arg(launches.values.size()),
        launches.text(3), "", "", "≤ 0.5 s", judge(launches, [](double v) { return v <= 0.5; }));
    const Spread peaks{m_peakKiB};
    const bool met = !peaks.empty() && peaks.highest() <= 35.0 * 1024;
    row(QStringLiteral("peak resident memory (VmHWM), MiB, over every run (%1); the highest is "
                       "judged")
            .arg(peaks.values.size()),
        peaks.empty() ? "no data"
                      : QStringLiteral("%1 (%2..%3)")
                            .arg(number(peaks.middle() / 1024, 1), number(peaks.lowest() / 1024, 1),
                                 number(peaks.highest() / 1024, 1)),
        "", "", "≤ 35 MiB", met ? Verdict::Pass : Verdict::Miss);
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
    writeSettings(0.001, 0.001);
    Recorder recorder;
    TolvaneRun tolvane;
    EscapeTally tally;
    tally.failed = !startRecorder(recorder, true) || !startTolvane(tolvane, recorder);
    if (!tally.failed)
        tally = tallyEscapes(recorder, tolvane, scenario, trials, [] { return true; });
    stopTolvane(tolvane);
    stopRecorder(recorder);
    return tally;
}

EscapeTally Bench::tallyEscapes(Recorder& recorder, TolvaneRun& tolvane,
                                const EscapeScenario& scenario, int trials,
                                const std::function<bool()>& beforeTrial)
{
    EscapeTally tally;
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
        if (!beforeTrial()) {
            tally.failed = true;
            break;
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

void Bench::runBoundKey()
{
    std::printf("| measurement | Tolvane | reference | Tolvane / reference | target | result |\n");
    std::printf("|---|---|---|---|---|---|\n");
    measureBoundKey();
}

void Bench::runBusy(int escapeTrials)
{
    std::printf("| measurement | Tolvane | reference | Tolvane / reference | target | result |\n");
    std::printf("|---|---|---|---|---|---|\n");
    measureBusyRows(escapeTrials);
}

void Bench::runLatency()
{
    std::printf("| measurement | Tolvane | reference | Tolvane / reference | target | result |\n");
    std::printf("|---|---|---|---|---|---|\n");
    measureLatency();
}

void Bench::runGiveBack()
{
    std::printf("| measurement | Tolvane | reference | Tolvane / reference | target | result |\n");
    std::printf("|---|---|---|---|---|---|\n");
    measureGiveBack();
}

void Bench::run(int escapeTrials)
{
    const long long start = now();
    std::printf("Tolvane and the reference poster take turns, %d runs each unless a row says "
                "otherwise; a figure is the median of the runs with their range in brackets, and "
                "Tolvane / reference is the median of the ratios run by run. CPU is the "
                "program's own and, where named, the X server's over the same window.\n\n",
                runsPerFigure);
    std::printf("| measurement | Tolvane | reference | Tolvane / reference | target | result |\n");
    std::printf("|---|---|---|---|---|---|\n");
    measureFullSpeed();
    measureCpuWithWindowManager();
    measureSteadiness();
    measureCostPerEvent();
    measureDrift();
    measureIdleCpu();
    measureLatency();
    measureGiveBack();
    measureEscapeRows(escapeTrials);
    measureBusyRows(busyEscapeTrials);
    measureBoundKey();
    measureLaunchAndMemory();
    std::printf("\nThe full run took %.0f s.\n", double(now() - start) / 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Measures Tolvane on a private Xvfb and prints a table.");
    parser.addHelpOption();
    const QCommandLineOption escape("escape", "Run the Escape trials instead of the whole table.");
    const QCommandLineOption giveBack("give-back",
                                      "Measure only how long a shortcut press keeps the keyboard.");
    const QCommandLineOption trials(
        "trials",
        QStringLiteral("Escape trials per scenario (%1 with --escape, %2 in the whole table; %3 "
                       "with --busy).")
            .arg(escapeModeTrials)
            .arg(fullRunEscapeTrials)
            .arg(busyEscapeTrials),
        "N");
    const QCommandLineOption display("display", "Run Xvfb on display :N.", "N");
    const QCommandLineOption boundKey(
        "bound-key", "Measure only how soon `tolvane --toggle-click` gives the first click.");
    const QCommandLineOption busy(
        "busy", "Measure only the keyboard while Tolvane's window is kept busy: the give-back "
                "time and Escape.");
    const QCommandLineOption latency("latency",
                                     "Measure only the delay Tolvane adds to ordinary keys.");
    parser.addOptions({escape, giveBack, boundKey, busy, latency, trials, display});
    parser.addPositionalArgument("tolvane", "The Tolvane binary.");
    parser.addPositionalArgument("recorder", "The tolvane-recorder binary.");
    parser.addPositionalArgument("reference",
                                 "The tolvane-reference-poster binary (not needed with --escape).");
    parser.process(application);
    const QStringList arguments = parser.positionalArguments();
    const bool escapeOnly = parser.isSet(escape) || parser.isSet(giveBack) ||
                            parser.isSet(boundKey) || parser.isSet(busy) || parser.isSet(latency);
    bool trialsOk = true;
    const int trialCount = parser.isSet(trials) ? parser.value(trials).toInt(&trialsOk)
                           : parser.isSet(busy) ? busyEscapeTrials
                           : escapeOnly         ? escapeModeTrials
                                                : fullRunEscapeTrials;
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
    if (!bench.startSessionBus()) {
        std::fprintf(stderr, "could not start a session bus (dbus-daemon)\n");
        bench.stopServers();
        return 1;
    }
    if (!bench.startServer()) {
        std::fprintf(stderr, "could not start Xvfb\n");
        bench.stopServers();
        return 1;
    }
    if (parser.isSet(giveBack))
        bench.runGiveBack();
    else if (parser.isSet(boundKey))
        bench.runBoundKey();
    else if (parser.isSet(busy))
        bench.runBusy(trialCount);
    else if (parser.isSet(latency))
        bench.runLatency();
    else if (escapeOnly)
        bench.runEscape(trialCount);
    else
        bench.run(trialCount);
    bench.stopServers();
    return 0;
}
