// The software token's control file (fault injection and test settings).
// Settings that parse, written out and read again, are the same settings;
// the text written is the canonical one and reads back as itself.
#include "fuzz_support.h"

#include <string>

#include "control.h"

namespace {

bool sameSettings(const softtoken::ControlSettings &a, const softtoken::ControlSettings &b) {
    if (a.sm1 != b.sm1 || a.random.pattern != b.random.pattern || a.random.count != b.random.count ||
        a.faults.size() != b.faults.size())
        return false;
    for (auto ia = a.faults.begin(), ib = b.faults.begin(); ia != a.faults.end(); ++ia, ++ib) {
        const softtoken::InjectedFault &fa = ia->second;
        const softtoken::InjectedFault &fb = ib->second;
        if (ia->first != ib->first || fa.result != fb.result || fa.count != fb.count ||
            fa.zeroLength != fb.zeroLength || fa.skip != fb.skip)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    softtoken::ControlSettings settings;
    if (!softtoken::parseControl(text, &settings))
        return 0;
    const std::string written = softtoken::formatControl(settings);
    softtoken::ControlSettings again;
    FUZZ_CHECK(softtoken::parseControl(written, &again));
    FUZZ_CHECK(sameSettings(settings, again));
    FUZZ_CHECK(softtoken::formatControl(again) == written);
    return 0;
}
