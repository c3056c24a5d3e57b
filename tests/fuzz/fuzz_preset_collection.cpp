// The stored preset collection, decoded straight from the bytes of the "namedPresets" value.
// Whatever the bytes, every preset that comes out is valid under a non-empty name, and the
// collection written back in the stored form reads as the same collection.

#include "FuzzSupport.h"
#include "PresetStore.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    usePrivateFoldersForFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<QMap<QString, Preset>> presets = PresetStore::decode(bytes);
    if (!presets)
        return 0;
    for (auto entry = presets->constBegin(); entry != presets->constEnd(); ++entry) {
        require(!entry.key().isEmpty(), "every decoded preset has a name");
        require(entry.value().valid(), "every decoded preset is valid");
    }
    const std::optional<QMap<QString, Preset>> again =
        PresetStore::decode(PresetStore::encode(*presets));
    require(again.has_value(), "a re-encoded collection decodes");
    require(*again == *presets, "a re-encoded collection decodes to the same collection");
    return 0;
}
