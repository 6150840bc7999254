// Hotkey strings: parsing, and the canonical spelling reading back as the same key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/utils/config/hotkey.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::AsText(data, size);
    const utils::Hotkey key = utils::ParseHotkey(text);
    // Runs before the validity check, so refused text goes through the normalizer as well.
    const std::string normal = utils::NormalizeHotkeyString(text);
    if (!key.Valid) {
        if (key.Modifiers != 0 || key.VK != 0 || !key.Text.empty())
            fuzz::Fail("invalid hotkey keeps members");
        return 0;
    }
    // Follows text to key to canonical text and back to a key. Modifiers and VK must survive the
    // trip; Text is not compared.
    const utils::Hotkey again = utils::ParseHotkey(normal);
    if (!again.Valid || again.Modifiers != key.Modifiers || again.VK != key.VK)
        fuzz::Fail("canonical spelling \"" + normal + "\" does not read back as the same hotkey");
    // Normalizing a second time must change nothing, so a canonical spelling stays the same
    // however often it is normalized.
    if (utils::NormalizeHotkeyString(normal) != normal)
        fuzz::Fail("canonical spelling is not stable: " + normal);
    (void)utils::vkLabel(key.VK);
    return 0;
}
