// Reading the store's rows straight from the pages of a damaged SQLite file.
//
// SQLite reaches a table's rows through its b-tree from the root page; one
// damaged interior page (the root is rewritten at most commits) or a damaged
// header hides every row below it although the leaf pages that hold them are
// whole. This reader needs neither: it walks the file page by page and reads
// every table leaf page as SQLite lays it out (cells, record headers and
// overflow chains), without SQLite. When the header is unusable the page size
// is found from the pages themselves.
//
// What a page cannot tell: which table a leaf belongs to (rows are taken only
// when they have the store's shape: two columns, a text or blob key and a
// text, blob or null value), nor whether a leaf page that is no longer in the
// tree (its page freed, a stale copy after a rebalance) still holds the live
// value. Pages on the freelist are skipped: the header names its start, and
// without a header its trunk pages are told by their shape. The caller
// decides what else to trust.
//
// Damaged input is hostile input: every length, offset and page number read
// from the file is checked against the page and the file before it is used,
// and an overflow chain is followed at most as many pages as its payload
// needs. A cell is taken only when it lies whole in the file: of a last page
// that the file's end cuts short, the cells in the bytes still there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace engine {

struct ScannedColumn {
    enum Type { Null, Text, Blob };
    Type type = Null;
    std::string bytes; // in the file's text encoding for Text
};

struct ScannedRow {
    int64_t rowid = 0;
    uint32_t page = 0;
    ScannedColumn key;
    ScannedColumn value;
};

enum class ScannedEncoding { Utf8, Utf16le, Utf16be };

struct PageScanReport {
    bool headerUsable = false; // page size, encoding and freelist came from the header
    uint32_t pageSize = 0;     // 0 when no page size gave readable leaves
    ScannedEncoding encoding = ScannedEncoding::Utf8;
    uint32_t freePages = 0; // pages skipped as free
    uint64_t leafPages = 0; // table leaf pages read
};

// The bytes of a store file to read pages from.
class StoreBytes {
public:
    virtual ~StoreBytes() = default;
    virtual uint64_t size() const = 0;
    // Reads up to `length` bytes from `offset`; answers how many of the
    // first of them it read (fewer where a byte is missing or past the end).
    virtual size_t readPrefix(uint64_t offset, uint8_t* into, size_t length) const = 0;
};

// Reads the file at `path`. For each cell of a table leaf page (page 1, the
// schema's own, excepted) whose rowid `wanted` accepts and whose record has
// the store's shape, calls `onRow`. False when the file cannot be read.
bool scanStoreLeafPages(const std::string& path, const std::function<bool(int64_t rowid)>& wanted,
                        const std::function<void(const ScannedRow&)>& onRow, PageScanReport* report);
// The same over bytes another reader gives (a missing page is no leaf, and
// of a page whose end is missing only the cells before it are read).
bool scanStoreLeafPages(const StoreBytes& bytes, const std::function<bool(int64_t rowid)>& wanted,
                        const std::function<void(const ScannedRow&)>& onRow, PageScanReport* report);

} // namespace engine
