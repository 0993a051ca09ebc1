// Prints the argument counts every generated binding line accepts, one line
// per function: "COUNTS <class> <name> <static|method> <n,n,...>"
// (tab-separated, <class> the script name of its class, or its C++ type
// name where the class is registered by a function of its own, which names
// it only when it runs: the drift check reads that name from the
// registration, registerClass<T, Parent>(ns, "Name")). The scripting
// reference's drift check (tests/scripts/reference_names/) compares the
// signatures the reference gives with these. Hand-written bindings check
// their counts in their bodies and are not listed: the drift check reads
// those bodies.
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <map>
#include <string>

#include "scripting/js-bindings/auto/jsb_auto_binding.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"

int main()
{
    // Taking the module list's address links every module in, and with it
    // the records its lines make before main.
    volatile auto keep = &jsb_register_all_modules;
    (void)keep;
    std::map<std::string, std::string> classNames;
    for (const auto& entry : jsb_auto::declaredClassNames())
        classNames.emplace(entry.first, entry.second);
    for (const jsb_auto::DeclaredCounts& line : jsb_auto::declaredCounts()) {
        auto cls = classNames.find(line.typeName);
        if (cls == classNames.end()) {
            int status = 0;
            char* plain = abi::__cxa_demangle(line.typeName, nullptr, nullptr, &status);
            cls = classNames.emplace(line.typeName, status == 0 && plain ? plain : line.typeName).first;
            std::free(plain);
        }
        std::string counts;
        for (unsigned n = 0; n < 64; ++n) {
            if (line.counts & jsb_auto::countBit(n))
                counts += (counts.empty() ? "" : ",") + std::to_string(n);
        }
        std::printf("COUNTS\t%s\t%s\t%s\t%s\n", cls->second.c_str(), line.scriptName,
                    line.isStatic ? "static" : "method", counts.c_str());
    }
    return 0;
}
