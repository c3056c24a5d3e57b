#include "App.h"

#include "Bridge.h"
#include "Engine.h"

#include <QUuid>

App::App(Engine& engine, Bridge& bridge, LaunchMode mode, QObject* parent)
    : QObject(parent),
      testSuite(QStringLiteral("tolvane-ui-") +
                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()),
      m_engine(engine), m_bridge(bridge), m_mode(mode)
{
}

App::~App() = default;

void App::applicationDidFinishLaunching() {}
void App::connect() {}
void App::settings() {}
void App::reopen() {}
void App::applicationWillTerminate() {}
void App::installHooks() {}
void App::observeSleepAndSession() {}
void App::pollTick() {}
void App::emitTick(int) {}
bool App::permitted() { return false; }
