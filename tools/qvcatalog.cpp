// Prints the catalogue: every setting with its traits, one row each.
#include <cstdio>

#include "model/catalogue.h"

using namespace QuorvelSettings;

namespace {

void PrintValue(const SettingTraits& t, const SettingValue& v, bool isDefault) {
    switch (t.type) {
        case kQvSetT_Boolean: std::printf("%-12s", v.b ? "true" : "false"); break;
        case kQvSetT_LongInt: std::printf("%-12ld", v.l); break;
        case kQvSetT_Float: std::printf("%-12g", static_cast<double>(v.f)); break;
        default:
            if (isDefault)
                std::printf("[%llu]%*s", static_cast<unsigned long long>(v.array.count),
                            v.array.count < 10 ? 9 : 8, "");
            else
                std::printf("%-12s", "-");
    }
}

}  // namespace

int main() {
    std::printf("%-3s %-44s %-16s %-8s %-16s %-12s%-12s%-12s%-10s%s\n", "id", "name", "type", "class", "device",
                "default", "minimum", "maximum", "supported", "globalOnly");
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingTraits& t = kCatalogue[i];
        std::printf("%-3d %-44ls %-16ls %-8ls %-16ls ", i, t.name, TypeName(t.type), ClassName(t.cls),
                    DeviceName(t.device));
        PrintValue(t, t.def, true);
        PrintValue(t, t.min, false);
        PrintValue(t, t.max, false);
        std::printf("%-10s%s\n", t.supported ? "yes" : "no", t.globalOnly ? "yes" : "no");
    }
    return 0;
}
