#include "Storage.h"

Defaults* Storage::defaults()
{
    if (!m_defaults) {
        if (!m_suite) {
            m_defaults = std::make_unique<Defaults>(Defaults::standard());
        } else if (std::optional<Defaults> suite = Defaults::suite(*m_suite)) {
            m_defaults = std::make_unique<Defaults>(*suite);
        }
    }
    return m_defaults.get();
}

PresetStore* Storage::presetStore()
{
    if (!m_presetStore) {
        if (Defaults* domain = defaults())
            m_presetStore = std::make_unique<PresetStore>(*domain);
    }
    return m_presetStore.get();
}
