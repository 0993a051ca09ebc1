// The shell's bridge methods against the scripting reference: every class
// method the shell registers has its row (class, selector, type codes) in
// docs/scripting/bridge.md, and every row there names a registered method.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/linux/ObjcRuntime.h"
#include "shell/AppController.h"

namespace {

std::set<std::string> referenceRows()
{
    std::ifstream file(std::string(ENGINE_SOURCE_DIR) + "/docs/scripting/bridge.md");
    std::set<std::string> rows;
    // | `Class` | `selector` | `codes` | what it does |
    const std::regex row(R"(^\| `(\w+)` \| `([\w:]+)` \| `([^`]+)` \|)");
    std::string line;
    while (std::getline(file, line)) {
        std::smatch match;
        if (std::regex_search(line, match, row))
            rows.insert(match[1].str() + " " + match[2].str() + " " + match[3].str());
    }
    return rows;
}

TEST(BridgeReferenceTest, EveryRegisteredMethodHasItsRowAndNoRowIsStale)
{
    objc::Runtime& runtime = objc::Runtime::shared();
    runtime.reset();
    AppController::registerBridgeMethods();
    const std::vector<std::string> listed = runtime.listMethods();
    const std::set<std::string> registered(listed.begin(), listed.end());
    const std::set<std::string> documented = referenceRows();

    ASSERT_FALSE(registered.empty());
    for (const std::string& method : registered)
        EXPECT_TRUE(documented.count(method)) << "bridge.md lacks the row of " << method;
    for (const std::string& row : documented)
        EXPECT_TRUE(registered.count(row)) << "bridge.md names a method the shell does not register: " << row;
}

} // namespace
