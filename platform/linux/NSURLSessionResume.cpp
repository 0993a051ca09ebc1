// Resume records and partial files of downloads (see NSURLSessionResume.h),
// and the session's resume-data functions that stand on them.
#include "platform/linux/NSURLSessionResume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/linux/NSURLSession.h"

namespace urlsession {

namespace {

// Version 2 records say how many of the partial file's bytes are the body's
// and on disk, and (since a later release, in a line older readers skip) the
// whole file's length; version 1 records did not, and are not followed.
constexpr const char* kResumeMagic = "engine-download-resume 2";
// Resume data is a few short lines; anything longer is not ours.
constexpr size_t kMaxResumeDataLength = 64 * 1024;

// Partial files of this process's running transfers, and what the first
// look of the process into each download folder found there. Leaked: a
// process may exit while its workers still run.
struct PartialFiles {
    // One lock guards all three sets below; claimPartial, releasePartial and sweepPartials take
    // it, so a sweep never runs between a claim and the write it protects.
    std::mutex mutex;
    // Paths that running transfers hold through claimPartial; sweeps and discardResumeData leave
    // these alone.
    std::unordered_set<std::string> inUse;
    // Folders already scanned, so each folder is read at most once per process.
    std::unordered_set<std::string> listedFolders;
    // Destination -> partial files of it found at that first look.
    std::unordered_map<std::string, std::vector<std::string>> found;
};

// Allocated once and never freed, so no destructor runs at exit while a worker may still claim or
// release a path.
PartialFiles& partialFiles()
{
    static PartialFiles* files = new PartialFiles();
    return *files;
}

// A name of the form ".<name>.XXXXXX.part": the destination's name, or empty.
std::string destinationNameOfPartial(const std::string& name)
{
    // The tail is the dot, six random characters and ".part" (12 bytes). For ".a.txt.ab12Cd.part"
    // (18 bytes), name[6] must be '.', and substr(1, 5) gives "a.txt". The 2 + tail minimum asks
    // for at least one name character. The six characters themselves are not checked.
    const size_t tail = 1 + 6 + strlen(kPartialSuffix);
    if (name.size() < 2 + tail || name[0] != '.' || name[name.size() - tail] != '.' ||
        name.compare(name.size() - strlen(kPartialSuffix), strlen(kPartialSuffix), kPartialSuffix) != 0)
        return std::string();
    return name.substr(1, name.size() - tail - 1);
}

// A count of bytes written in decimal: false for anything else.
bool parseCount(const std::string& value, int64_t* out)
{
    char* end = nullptr;
    // strtoll reports overflow only through errno (ERANGE), so errno is cleared first.
    errno = 0;
    const long long count = strtoll(value.c_str(), &end, 10);
    // An empty string leaves end at its own terminator, so emptiness is checked separately;
    // negative counts are refused.
    if (errno != 0 || value.empty() || !end || *end != '\0' || count < 0)
        return false;
    *out = count;
    return true;
}

} // namespace

std::string encodeResume(const ResumeRecord& record)
{
    // Each field goes on its own "key value" line after the magic line, which is the layout
    // decodeResume reads back.
    std::string text = kResumeMagic;
    text += "\nurl " + record.url;
    text += "\nvalidator " + record.validator;
    text += "\npartial " + record.partial;
    text += "\nlength " + std::to_string(record.length);
    text += "\ntotal " + std::to_string(record.total) + "\n";
    return text;
}

bool decodeResume(const std::string& text, ResumeRecord* out)
{
    // Anything longer than the cap, or holding a NUL, is refused before it is parsed.
    if (text.size() > kMaxResumeDataLength || text.find('\0') != std::string::npos)
        return false;
    std::istringstream lines(text);
    std::string line;
    // The first line must equal the magic exactly, so version 1 records fail here.
    if (!std::getline(lines, line) || line != kResumeMagic)
        return false;
    bool haveLength = false;
    // Lines with no space and unknown keys are skipped. A repeated key overwrites the earlier
    // value, and only the last "length" line decides haveLength.
    while (std::getline(lines, line)) {
        size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        if (key == "url") {
            out->url = value;
        } else if (key == "validator") {
            out->validator = value;
        } else if (key == "partial") {
            out->partial = value;
        } else if (key == "length") {
            // Fields missing from the text keep whatever the caller left in out.
            haveLength = parseCount(value, &out->length);
        } else if (key == "total" && !parseCount(value, &out->total)) {
            out->total = -1;
        }
    }
    // total is not required here; a bad total only resets it to -1.
    return haveLength && !out->url.empty() && !out->validator.empty() && !out->partial.empty();
}

std::string folderOf(const std::string& path)
{
    // For example, "a" gives ".", "/a" gives "/", and "x/y/z" gives "x/y".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isPartialFor(const std::string& partial, const std::string& destination)
{
    // Folders are compared as text, so the partial must be spelled with the same folder as the
    // destination.
    if (destination.empty() || folderOf(partial) != folderOf(destination))
        return false;
    const std::string name = nameOf(partial);
    const std::string prefix = "." + nameOf(destination) + ".";
    const std::string suffix = kPartialSuffix;
    // The length must match exactly. For "/d/f.zip" that is ".f.zip." plus six characters plus
    // ".part".
    return name.size() == prefix.size() + 6 + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           name.find('/') == std::string::npos;
}

bool claimPartial(const std::string& path)
{
    PartialFiles& files = partialFiles();
    std::lock_guard<std::mutex> guard(files.mutex);
    // insert reports false when the path is already held, so only one transfer at a time can write
    // a partial file.
    return files.inUse.insert(path).second;
}

void releasePartial(const std::string& path)
{
    PartialFiles& files = partialFiles();
    std::lock_guard<std::mutex> guard(files.mutex);
    files.inUse.erase(path);
}

void removeRecordNaming(const std::string& recordPath, const std::string& partial)
{
    std::string text;
    struct stat info;
    // lstat together with O_NOFOLLOW means only a regular file that is not a symlink and is no
    // longer than a resume record is read.
    if (recordPath.empty() || lstat(recordPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<size_t>(info.st_size) > kMaxResumeDataLength)
        return;
    int fd = open(recordPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    text.resize(static_cast<size_t>(info.st_size));
    const ssize_t n = read(fd, &text[0], text.size());
    close(fd);
    ResumeRecord record;
    // A short read, or a record naming another partial file, leaves the record in place.
    if (n == static_cast<ssize_t>(text.size()) && decodeResume(text, &record) && record.partial == partial)
        unlink(recordPath.c_str());
}

void sweepPartials(const std::string& destination, const std::string& recordSuffix, const std::string& keep)
{
    PartialFiles& files = partialFiles();
    // The lock is held for the whole sweep, so no transfer can claim a file between the check and
    // the unlink.
    std::lock_guard<std::mutex> guard(files.mutex);
    const std::string folder = folderOf(destination);
    // Only the first call for a folder scans it. Later calls use what that scan remembered.
    if (files.listedFolders.insert(folder).second) {
        if (DIR* dir = opendir(folder.c_str())) {
            const time_t now = time(nullptr);
            while (struct dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                const std::string of = destinationNameOfPartial(name);
                const std::string path = folder + "/" + name;
                struct stat info;
                if (of.empty() || files.inUse.count(path) || lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                    continue;
                // For example, a file last written 8 days ago is 691200 seconds old, which is more
                // than 604800, so it is removed together with its record.
                if (now - info.st_mtime > NSURLSession::kPartialFileMaxAgeSeconds) {
                    removeRecordNaming(folder + "/" + of + recordSuffix, path);
                    unlink(path.c_str());
                } else {
                    // Newer partial files are remembered under folder + "/" + name, the key the
                    // lookup below uses.
                    files.found[folder + "/" + of].push_back(path);
                }
            }
            closedir(dir);
        }
    }
    auto found = files.found.find(destination);
    if (found == files.found.end())
        return;
    for (const std::string& path : found->second) {
        if (path != keep && !files.inUse.count(path))
            unlink(path.c_str());
    }
    // The entry is erased, so a later download to the same destination removes nothing more.
    files.found.erase(found);
}

} // namespace urlsession

using namespace urlsession;

void NSURLSession::discardResumeData(const std::string& resumeData, const std::string& destination)
{
    ResumeRecord record;
    // The claim keeps a running transfer's file from being removed; it is released once the unlink
    // is done.
    if (decodeResume(resumeData, &record) && isPartialFor(record.partial, destination) &&
        claimPartial(record.partial)) {
        unlink(record.partial.c_str());
        releasePartial(record.partial);
    }
}

bool NSURLSession::writeResumeFile(const std::string& path, const std::string& data)
{
    std::string temp = path + ".XXXXXX";
    // The temporary file is made beside path, so the rename stays in one folder and replaces path
    // in one step.
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // close can report a failed write, so its result counts. On any failure the temporary file is
    // removed and an existing file at path is left as it was.
    const bool written = close(fd) == 0 && done == data.size() && rename(temp.c_str(), path.c_str()) == 0;
    if (!written)
        unlink(temp.c_str());
    return written;
}
