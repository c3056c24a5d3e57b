#pragma once

#include <QList>
#include <QObject>
#include <functional>
#include <memory>

class Engine;
class PassThrough;
class QSocketNotifier;

// The main thread's side of the pass-through: hands the key events it kept to the engine, and
// reports when the pass-through has failed. Stored in engine.tap while it runs.
class EvdevListener : public QObject
{
    Q_OBJECT
public:
    EvdevListener(Engine& engine, std::unique_ptr<PassThrough> passThrough,
                  std::function<bool()> active);
    ~EvdevListener() override;

    void watch(const QList<quint16>& shortcuts);
    void setActive(bool active);
    void setSessionActive(bool active);
    // An Escape has been read and passed on that the engine has not had yet.
    bool escapeWaiting() const;

Q_SIGNALS:
    void failed();

private:
    void keysArrived();

    Engine& m_engine;
    std::unique_ptr<PassThrough> m_passThrough;
    std::function<bool()> m_active;
    QSocketNotifier* m_notifier;
};
