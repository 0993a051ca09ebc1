// libplist, loaded on first use (see FirstUseLibrary.h): property lists.
#include <plist/plist.h>

#include "platform/linux/firstuse/FirstUseLibrary.h"

namespace {
// One object serves every plist entry below.
FirstUseLibrary plistLibrary("libplist-2.0.so.3", "property lists");
}

// Getters such as plist_get_uint_val and plist_get_bool_val return nothing and report only through
// their pointer argument. plist_get_node_type ends with PLIST_NONE, libplist's value for a node
// with no type. An item passed to plist_dict_set_item or plist_array_append_item becomes part of
// its container and is freed with it when plist_free is called on the root. plist_get_string_ptr
// returns a pointer into the node, valid only while the node lives. XML made by plist_to_xml is
// released with plist_to_xml_free, the library's own release call.
FIRST_USE_PROCEDURE(plistLibrary, plist_array_append_item, (plist_t node, plist_t item), (node, item))
FIRST_USE_FUNCTION(plistLibrary, plist_t, plist_array_get_item, (plist_t node, uint32_t n), (node, n), nullptr)
FIRST_USE_FUNCTION(plistLibrary, uint32_t, plist_array_get_size, (plist_t node), (node), 0)
FIRST_USE_PROCEDURE(plistLibrary, plist_dict_new_iter, (plist_t node, plist_dict_iter* iter), (node, iter))
FIRST_USE_PROCEDURE(plistLibrary, plist_dict_next_item, (plist_t node, plist_dict_iter iter, char** key, plist_t* val), (node, iter, key, val))
FIRST_USE_PROCEDURE(plistLibrary, plist_dict_set_item, (plist_t node, const char* key, plist_t item), (node, key, item))
FIRST_USE_PROCEDURE(plistLibrary, plist_free, (plist_t plist), (plist))
FIRST_USE_PROCEDURE(plistLibrary, plist_from_memory, (const char* plist_data, uint32_t length, plist_t* plist), (plist_data, length, plist))
FIRST_USE_PROCEDURE(plistLibrary, plist_get_bool_val, (plist_t node, uint8_t* val), (node, val))
FIRST_USE_FUNCTION(plistLibrary, plist_type, plist_get_node_type, (plist_t node), (node), PLIST_NONE)
FIRST_USE_PROCEDURE(plistLibrary, plist_get_real_val, (plist_t node, double* val), (node, val))
FIRST_USE_FUNCTION(plistLibrary, const char*, plist_get_string_ptr, (plist_t node, uint64_t* length), (node, length), nullptr)
FIRST_USE_PROCEDURE(plistLibrary, plist_get_uint_val, (plist_t node, uint64_t* val), (node, val))
FIRST_USE_FUNCTION(plistLibrary, plist_t, plist_new_array, (void), (), nullptr)
FIRST_USE_FUNCTION(plistLibrary, plist_t, plist_new_bool, (uint8_t val), (val), nullptr)
FIRST_USE_FUNCTION(plistLibrary, plist_t, plist_new_dict, (void), (), nullptr)
FIRST_USE_FUNCTION(plistLibrary, plist_t, plist_new_real, (double val), (val), nullptr)
FIRST_USE_FUNCTION(plistLibrary, plist_t, plist_new_string, (const char* val), (val), nullptr)
FIRST_USE_FUNCTION(plistLibrary, plist_t, plist_new_uint, (uint64_t val), (val), nullptr)
FIRST_USE_PROCEDURE(plistLibrary, plist_to_xml, (plist_t plist, char** plist_xml, uint32_t* length), (plist, plist_xml, length))
FIRST_USE_PROCEDURE(plistLibrary, plist_to_xml_free, (char* plist_xml), (plist_xml))
