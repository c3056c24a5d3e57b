#pragma once

#include "Defaults.h"
#include "PresetStore.h"

#include <QString>
#include <memory>
#include <optional>

// Where the program keeps what it saves: a settings domain and the named presets over it, each
// made on first use and then kept. The domain is the user's own, or a named suite (the
// interface self-test works in a throw-away one).
class Storage
{
public:
    // The user's own domain without a suite name.
    explicit Storage(std::optional<QString> suite = std::nullopt) : m_suite(std::move(suite)) {}

    // nullptr when the suite cannot be opened.
    Defaults* defaults();
    PresetStore* presetStore();

private:
    std::optional<QString> m_suite;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<PresetStore> m_presetStore;
};
