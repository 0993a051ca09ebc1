// See ManifestRecords.h.
#include "hotupdate/ManifestRecords.h"

namespace engine {
namespace extension {

bool isHexDigest(std::string_view text)
{
    if (text.size() != 32)
        return false;
    // The same steps for every byte, with no branch: digits and letters
    // alternate at random in a digest, and a branch on which one it is
    // costs more than the tests (bit 5 set makes a letter lower case).
    unsigned digest = 1;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        digest &= static_cast<unsigned>(static_cast<unsigned char>(byte - '0') < 10) |
                  static_cast<unsigned>(static_cast<unsigned char>((byte | 0x20) - 'a') < 6);
    }
    return digest != 0;
}

void readAsset(const JsonValue& entry, AssetEntry* asset)
{
    using Scalar = AssetFields::Scalar;
    AssetFields fields;
    fields.begin();
    for (const auto& member : entry.GetObject()) {
        const JsonValue& value = member.value;
        fields.name(viewOf(member.name));
        if (value.IsString()) {
            Scalar text{Scalar::kString};
            text.text = viewOf(value);
            fields.value(text);
        } else if (value.IsBool()) {
            fields.value(Scalar{Scalar::kBool, value.GetBool()});
        } else if (value.IsInt()) {
            fields.value(Scalar{Scalar::kInt, false, value.GetInt()});
        } else {
            fields.value(Scalar{value.IsNull() ? Scalar::kNull : Scalar::kOther});
        }
    }
    *asset = fields.asset();
}

} // namespace extension
} // namespace engine
