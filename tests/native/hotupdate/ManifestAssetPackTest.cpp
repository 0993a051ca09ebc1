// The script form of a manifest asset record.
#include <gtest/gtest.h>

#include "scripting/js-bindings/manual/jsb_manifest_conversions.h"
#include "scripting/script-engine/SeApi.h"

TEST(ManifestAssetPack, PropertiesInOrderWithTheirTypes)
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    engine->addPreInitHook([] { jsb_class_registry_init(); });
    ASSERT_TRUE(engine->setUp());
    engine->addPostCleanupHook([] { jsb_class_registry_destroy(); });

    engine::extension::ManifestAsset asset;
    asset.md5 = std::string("ab\0c", 4);
    asset.path = "res/a.png";
    asset.compressed = true;
    asset.size = 1024;
    asset.downloadState = 2;
    se::Value packed;
    ASSERT_TRUE(jsb_pack_manifest_asset(asset, &packed));
    ASSERT_TRUE(packed.isObject());
    engine->globalObject()->writeProperty("asset", packed);

    // Key order, the JSON form and the md5 length are joined with '|', so one string comparison
    // checks the order, the types and the full string.
    const std::string script =
        "Object.keys(asset).join(',') + '|' + JSON.stringify(asset) + '|' + (asset.md5.length)";
    se::Value result;
    ASSERT_TRUE(engine->evalString(script.c_str(), static_cast<ssize_t>(script.size()), &result, "t.js"));
    EXPECT_EQ(result.asDisplayString(),
              "md5,path,compressed,size,downloadState|"
              "{\"md5\":\"ab\\u0000c\",\"path\":\"res/a.png\",\"compressed\":true,\"size\":1024,\"downloadState\":2}|4");

    // Each call makes a new object.
    se::Value again;
    ASSERT_TRUE(jsb_pack_manifest_asset(asset, &again));
    EXPECT_NE(again.asObject(), packed.asObject());
    // Both values are cleared first, so neither still holds its packed object when cleanup runs.
    packed.assignUndefined();
    again.assignUndefined();
    engine->cleanup();
}
