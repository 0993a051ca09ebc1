// Table leaf pages of an SQLite file read without SQLite (see StorePageScan.h).
//
// The layout read here is SQLite's file format 4 (every SQLite since 3.3
// writes it): a 100-byte header on page 1; b-tree pages with an 8-byte header
// on leaves (type 13 for a table leaf), a cell pointer array after it; a table
// leaf cell is the payload size and the rowid as varints, then the payload, of
// which what does not fit on the page goes to a chain of overflow pages that
// each start with the next page's number.
#include "storage/StorePageScan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace engine {
namespace {

constexpr uint8_t kTableLeaf = 13;
// The most pages each candidate page size is tried on when the header does
// not give it: enough to tell sizes apart, bounded for a large file.
constexpr uint32_t kProbePages = 4096;
// The longest payload taken (SQLite's own limit on a row is about 1 GB).
constexpr uint64_t kMaxPayload = 0x7fffffff;
constexpr uint64_t kMaxPages = 0xfffffffe;

uint32_t be16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// SQLite's variable-length integer: up to 9 bytes, 7 bits each but the last
// (8 bits). False when it runs past `end`.
bool readVarint(const uint8_t*& at, const uint8_t* end, uint64_t* value)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        if (at >= end)
            return false;
        const uint8_t byte = *at++;
        v = v << 7 | (byte & 0x7f);
        if (!(byte & 0x80)) {
            *value = v;
            return true;
        }
    }
    if (at >= end)
        return false;
    *value = v << 8 | *at++;
    return true;
}

// The bytes of a column of serial type `type`, and its kind; false for the
// kinds a text-affinity column never holds (numbers) and reserved types.
bool columnShape(uint64_t type, ScannedColumn::Type* kind, uint64_t* size)
{
    if (type == 0) {
        *kind = ScannedColumn::Null;
        *size = 0;
        return true;
    }
    if (type < 12)
        return false;
    *kind = type % 2 ? ScannedColumn::Text : ScannedColumn::Blob;
    *size = (type - (type % 2 ? 13 : 12)) / 2;
    return true;
}

class PageFile : public StoreBytes {
public:
    explicit PageFile(const std::string& path)
    {
        fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info;
        if (fd_ >= 0 && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode))
            size_ = static_cast<uint64_t>(info.st_size);
    }
    ~PageFile() override
    {
        if (fd_ >= 0)
            close(fd_);
    }
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    uint64_t size() const override { return size_; }

    size_t readPrefix(uint64_t offset, uint8_t* into, size_t length) const override
    {
        size_t done = 0;
        while (done < length) {
            const ssize_t n = pread(fd_, into + done, length - done, static_cast<off_t>(offset + done));
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        return done;
    }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

bool readAll(const StoreBytes& file, uint64_t offset, uint8_t* into, size_t length)
{
    return file.readPrefix(offset, into, length) == length;
}

struct Geometry {
    uint32_t pageSize = 0;
    uint32_t usable = 0; // page size less the reserved bytes at each page's end
    uint32_t pageCount = 0; // whole pages
    uint32_t tail = 0;      // bytes of the page after them that the file's end cuts short
    uint32_t lastPage() const { return pageCount + (tail ? 1 : 0); }
};

// Reads page `n` into `page` (a page size long): the first bytes of it the
// file holds, the rest zeros. Answers how many bytes were read, 0 when the
// page cannot be read.
uint32_t readPage(const StoreBytes& file, const Geometry& g, uint32_t n, uint8_t* page)
{
    const uint32_t wanted = n <= g.pageCount ? g.pageSize : n == g.lastPage() ? g.tail : 0;
    const uint32_t present =
        wanted == 0 ? 0 : static_cast<uint32_t>(file.readPrefix(static_cast<uint64_t>(n - 1) * g.pageSize, page, wanted));
    std::memset(page + present, 0, g.pageSize - present);
    return present;
}

// The cells of one table leaf page: their rowids, payload sizes and where on
// the page their payloads start.
struct Cell {
    int64_t rowid;
    uint64_t payload;
    uint32_t start;
    uint32_t local; // payload bytes on the page; the rest overflows
};

// Reads the cell array of a table leaf page of which the file holds the
// first `present` bytes. False when the page is no table leaf, any cell lies
// outside the page or the cell array is not all there. A cell that runs past
// what the file holds is left out: a cell comes whole or not at all.
bool readCells(const uint8_t* page, uint32_t usable, uint32_t present, std::vector<Cell>* cells)
{
    cells->clear();
    if (usable < 480 || page[0] != kTableLeaf)
        return false;
    const uint32_t count = be16(page + 3);
    const uint32_t arrayEnd = 8 + 2 * count;
    if (count == 0 || arrayEnd > usable || arrayEnd > present)
        return false;
    // Largest payload kept whole on the page, and the least kept on it when
    // a payload overflows.
    const uint64_t maxLocal = usable - 35;
    const uint64_t minLocal = (static_cast<uint64_t>(usable) - 12) * 32 / 255 - 23;
    const uint8_t* end = page + usable;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = be16(page + 8 + 2 * i);
        if (offset < arrayEnd || offset >= usable)
            return false;
        const uint8_t* at = page + offset;
        uint64_t payload = 0, rowid = 0;
        if (!readVarint(at, end, &payload) || !readVarint(at, end, &rowid) || payload > kMaxPayload)
            return false;
        uint64_t local = payload;
        if (payload > maxLocal) {
            const uint64_t k = minLocal + (payload - minLocal) % (usable - 4);
            local = k <= maxLocal ? k : minLocal;
        }
        const uint64_t start = static_cast<uint64_t>(at - page);
        const uint64_t cellEnd = start + local + (local < payload ? 4 : 0);
        if (cellEnd > usable)
            return false;
        if (cellEnd > present)
            continue;
        cells->push_back({static_cast<int64_t>(rowid), payload, static_cast<uint32_t>(start),
                          static_cast<uint32_t>(local)});
    }
    return true;
}

// Splits a record into the store's two columns. False for any other shape or
// a record whose sizes do not add up to its payload.
bool readRecord(const std::string& payload, ScannedRow* row)
{
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(payload.data());
    const uint8_t* end = begin + payload.size();
    const uint8_t* at = begin;
    uint64_t headerSize = 0;
    if (!readVarint(at, end, &headerSize) || headerSize > payload.size())
        return false;
    const uint8_t* headerEnd = begin + headerSize;
    ScannedColumn* columns[2] = {&row->key, &row->value};
    uint64_t sizes[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        uint64_t type = 0;
        if (at >= headerEnd || !readVarint(at, headerEnd, &type) || !columnShape(type, &columns[i]->type, &sizes[i]))
            return false;
    }
    if (at != headerEnd || row->key.type == ScannedColumn::Null)
        return false;
    uint64_t offset = headerSize;
    for (int i = 0; i < 2; ++i) {
        if (sizes[i] > payload.size() - offset)
            return false;
        columns[i]->bytes.assign(payload, static_cast<size_t>(offset), static_cast<size_t>(sizes[i]));
        offset += sizes[i];
    }
    return offset == payload.size();
}

// The whole payload of a cell: its local bytes, then the overflow chain,
// which may take no more pages than the payload needs and no page twice.
bool readPayload(const StoreBytes& file, const Geometry& g, const uint8_t* page, const Cell& cell, std::string* out)
{
    out->assign(reinterpret_cast<const char*>(page + cell.start), cell.local);
    if (cell.local == cell.payload)
        return true;
    uint64_t remaining = cell.payload - cell.local;
    const uint32_t perPage = g.usable - 4;
    if (remaining / perPage > g.pageCount)
        return false;
    uint32_t next = be32(page + cell.start + cell.local);
    std::vector<uint8_t> overflow(g.pageSize);
    std::unordered_set<uint32_t> seen;
    while (remaining > 0) {
        if (next < 2 || next > g.pageCount || !seen.insert(next).second)
            return false;
        if (!readAll(file, static_cast<uint64_t>(next - 1) * g.pageSize, overflow.data(), g.pageSize))
            return false;
        const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(remaining, perPage));
        out->append(reinterpret_cast<const char*>(overflow.data() + 4), take);
        remaining -= take;
        next = be32(overflow.data());
    }
    return true;
}

// How well a page size fits the file: the pages (page 1 aside) that read as
// table leaves all of whose cells that fit on the page hold records of the
// store's shape.
uint32_t leavesAtPageSize(const StoreBytes& file, uint32_t pageSize)
{
    const uint64_t pages = std::min<uint64_t>(file.size() / pageSize, kProbePages);
    std::vector<uint8_t> page(pageSize);
    std::vector<Cell> cells;
    std::string payload;
    ScannedRow row;
    uint32_t leaves = 0;
    for (uint64_t n = 2; n <= pages; ++n) {
        if (!readAll(file, (n - 1) * pageSize, page.data(), pageSize) ||
            !readCells(page.data(), pageSize, pageSize, &cells))
            continue;
        bool whole = true;
        for (const Cell& cell : cells) {
            if (cell.local != cell.payload)
                continue;
            payload.assign(reinterpret_cast<const char*>(page.data() + cell.start), cell.local);
            if (!readRecord(payload, &row)) {
                whole = false;
                break;
            }
        }
        leaves += whole ? 1 : 0;
    }
    return leaves;
}

bool headerGeometry(const uint8_t* header, Geometry* g, ScannedEncoding* encoding)
{
    static const char kMagic[] = "SQLite format 3";
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return false;
    uint32_t pageSize = be16(header + 16);
    if (pageSize == 1)
        pageSize = 65536;
    // Sizes are powers of two; the payload fractions are fixed in format 4.
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0 || header[21] != 64 ||
        header[22] != 32 || header[23] != 32)
        return false;
    const uint32_t usable = pageSize - header[20];
    if (usable < 480)
        return false;
    switch (be32(header + 56)) {
    case 0:
    case 1:
        *encoding = ScannedEncoding::Utf8;
        break;
    case 2:
        *encoding = ScannedEncoding::Utf16le;
        break;
    case 3:
        *encoding = ScannedEncoding::Utf16be;
        break;
    default:
        return false;
    }
    g->pageSize = pageSize;
    g->usable = usable;
    return true;
}

// The pages of the freelist the header names: its trunk pages and the leaf
// pages they list, as far as the chain reads.
std::unordered_set<uint32_t> freelistPages(const StoreBytes& file, const Geometry& g, const uint8_t* header)
{
    std::unordered_set<uint32_t> free;
    const uint32_t claimed = be32(header + 36);
    uint32_t trunk = be32(header + 32);
    std::vector<uint8_t> page(g.pageSize);
    while (trunk >= 2 && trunk <= g.lastPage() && free.size() < claimed && free.insert(trunk).second) {
        // A trunk cut short lists none of the pages in its lost bytes.
        if (readPage(file, g, trunk, page.data()) == 0)
            break;
        const uint32_t listed = be32(page.data() + 4);
        if (listed > g.usable / 4 - 2)
            break;
        for (uint32_t i = 0; i < listed; ++i) {
            const uint32_t leaf = be32(page.data() + 8 + 4 * i);
            if (leaf >= 2 && leaf <= g.lastPage())
                free.insert(leaf);
        }
        trunk = be32(page.data());
    }
    return free;
}

// Without the header the freelist has no known start: its trunk pages are
// recognised by their shape (the next trunk's number or 0, a count that fits
// the page, that many distinct page numbers of the file), kept only where
// the chain they form holds together (each next trunk is itself one), and
// answered with the pages they list. A b-tree page never has that shape: its
// first byte would make a next trunk far past any file's end.
std::unordered_set<uint32_t> freelistPagesByShape(const StoreBytes& file, const Geometry& g)
{
    std::unordered_map<uint32_t, std::vector<uint32_t>> trunks;
    std::unordered_map<uint32_t, uint32_t> nextTrunk;
    std::vector<uint8_t> page(g.pageSize);
    for (uint32_t n = 2; n <= g.pageCount; ++n) {
        if (!readAll(file, static_cast<uint64_t>(n - 1) * g.pageSize, page.data(), g.pageSize))
            continue;
        const uint32_t next = be32(page.data());
        const uint32_t listed = be32(page.data() + 4);
        if ((next != 0 && (next < 2 || next > g.pageCount || next == n)) || listed == 0 ||
            listed > g.usable / 4 - 2)
            continue;
        std::vector<uint32_t> leaves;
        std::unordered_set<uint32_t> distinct;
        bool shaped = true;
        for (uint32_t i = 0; i < listed && shaped; ++i) {
            const uint32_t leaf = be32(page.data() + 8 + 4 * i);
            shaped = leaf >= 2 && leaf <= g.lastPage() && leaf != n && distinct.insert(leaf).second;
            leaves.push_back(leaf);
        }
        if (shaped) {
            trunks[n] = std::move(leaves);
            nextTrunk[n] = next;
        }
    }
    // Drop trunks whose next trunk is none, until the rest hold together.
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (auto it = nextTrunk.begin(); it != nextTrunk.end();) {
            if (it->second != 0 && !nextTrunk.count(it->second)) {
                trunks.erase(it->first);
                it = nextTrunk.erase(it);
                dropped = true;
            } else {
                ++it;
            }
        }
    }
    std::unordered_set<uint32_t> free;
    for (const auto& trunk : trunks) {
        free.insert(trunk.first);
        free.insert(trunk.second.begin(), trunk.second.end());
    }
    return free;
}

} // namespace

bool scanStoreLeafPages(const std::string& path, const std::function<bool(int64_t rowid)>& wanted,
                        const std::function<void(const ScannedRow&)>& onRow, PageScanReport* report)
{
    return scanStoreLeafPages(PageFile(path), wanted, onRow, report);
}

bool scanStoreLeafPages(const StoreBytes& file, const std::function<bool(int64_t rowid)>& wanted,
                        const std::function<void(const ScannedRow&)>& onRow, PageScanReport* report)
{
    if (file.size() == 0)
        return false;
    *report = PageScanReport();
    uint8_t header[100] = {};
    const bool headerRead = file.size() >= sizeof header && readAll(file, 0, header, sizeof header);
    Geometry g;
    ScannedEncoding encoding = ScannedEncoding::Utf8;
    report->headerUsable = headerRead && headerGeometry(header, &g, &encoding);
    if (!report->headerUsable) {
        // The size whose pages read best as the store's leaves; a smaller
        // size reads the middle of pages, a larger one every other page.
        uint32_t best = 0;
        for (uint32_t size = 512; size <= 65536; size *= 2) {
            const uint32_t leaves = leavesAtPageSize(file, size);
            if (leaves > best) {
                best = leaves;
                g.pageSize = size;
            }
        }
        if (best == 0)
            return true;
        g.usable = g.pageSize;
        encoding = ScannedEncoding::Utf8;
    }
    // SQLite's own limit on pages; page numbers stay within 32 bits.
    g.pageCount = static_cast<uint32_t>(std::min<uint64_t>(file.size() / g.pageSize, kMaxPages));
    if (g.pageCount < kMaxPages)
        g.tail = static_cast<uint32_t>(file.size() % g.pageSize);
    report->pageSize = g.pageSize;
    report->encoding = encoding;
    const std::unordered_set<uint32_t> free =
        report->headerUsable ? freelistPages(file, g, header) : freelistPagesByShape(file, g);
    report->freePages = static_cast<uint32_t>(free.size());

    std::vector<uint8_t> page(g.pageSize);
    std::vector<Cell> cells;
    std::string payload;
    ScannedRow row;
    for (uint32_t n = 2; n <= g.lastPage(); ++n) {
        uint32_t present = 0;
        if (free.count(n) || (present = readPage(file, g, n, page.data())) == 0 ||
            !readCells(page.data(), g.usable, present, &cells))
            continue;
        ++report->leafPages;
        for (const Cell& cell : cells) {
            if (!wanted(cell.rowid) || !readPayload(file, g, page.data(), cell, &payload) ||
                !readRecord(payload, &row))
                continue;
            row.rowid = cell.rowid;
            row.page = n;
            onRow(row);
        }
    }
    return true;
}

} // namespace engine
