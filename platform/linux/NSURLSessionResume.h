// Resume data and partial files of the URL session's downloads (see
// NSURLSession.h): the text form of a resume record, the names of partial
// files, the partial files this process's transfers write now, and the
// removal of those no task will resume. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace urlsession {

// A partial file of destination "<folder>/<name>" is "<folder>/.<name>.XXXXXX.part".
constexpr const char* kPartialSuffix = ".part";

// What resume data names: the URL, the validator sent in If-Range, the partial
// file and how much of it counts, and the whole file's length.
struct ResumeRecord {
    std::string url;
    std::string validator;
    std::string partial;
    // The partial file's first `length` bytes are the body's and on disk;
    // anything after them is not trusted.
    int64_t length = 0;
    // The length the server announced for the whole file; -1 in a record
    // written before records named it (such a record is not followed).
    int64_t total = -1;
};

std::string encodeResume(const ResumeRecord& record);
// False for text that is no resume record of ours (or is longer than one).
bool decodeResume(const std::string& text, ResumeRecord* out);

// The folder of a path ("." when it names none) and its last component.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// Whether partial is a partial file of destination: resume data naming any
// other file is not followed.
bool isPartialFor(const std::string& partial, const std::string& destination);

// Enters a partial file among those a running transfer writes; false when
// one already does.
bool claimPartial(const std::string& path);
void releasePartial(const std::string& path);

// Removes the resume record at recordPath when it names partial.
void removeRecordNaming(const std::string& recordPath, const std::string& partial);

// The partial files no task will resume, before a download to destination
// starts (see NSURLSession.h): the destination's others than `keep`, and at
// the process's first look into the folder, those not written for a week
// (with their records, the records being the destinations plus recordSuffix).
void sweepPartials(const std::string& destination, const std::string& recordSuffix, const std::string& keep);

} // namespace urlsession
