// libsndfile and its codecs, loaded on first use (see FirstUseLibrary.h):
// sound decoding, which runs on the audio engine's decode threads.
#include <sndfile.h>

#include "platform/linux/firstuse/FirstUseLibrary.h"

namespace {
// The runtime soname with its major version is named, since the bare libsndfile.so link is
// normally installed only with development packages; internal linkage keeps this one instance to
// the wrappers below.
FirstUseLibrary sndfileLibrary("libsndfile.so.1", "sound decoding");
}

// The last value of each line is its failure answer, in libsndfile's own terms: SF_ERR_SYSTEM for
// codes, null for both openers, 0 frames read, and -1, which is sf_seek's error result.
FIRST_USE_FUNCTION(sndfileLibrary, int, sf_close, (SNDFILE* sndfile), (sndfile), SF_ERR_SYSTEM)
FIRST_USE_FUNCTION(sndfileLibrary, int, sf_command, (SNDFILE* sndfile, int command, void* data, int datasize), (sndfile, command, data, datasize), 0)
FIRST_USE_FUNCTION(sndfileLibrary, int, sf_error, (SNDFILE* sndfile), (sndfile), SF_ERR_SYSTEM)
FIRST_USE_FUNCTION(sndfileLibrary, SNDFILE*, sf_open_fd, (int fd, int mode, SF_INFO* sfinfo, int close_desc), (fd, mode, sfinfo, close_desc), nullptr)
FIRST_USE_FUNCTION(sndfileLibrary, SNDFILE*, sf_open_virtual, (SF_VIRTUAL_IO* sfvirtual, int mode, SF_INFO* sfinfo, void* user_data), (sfvirtual, mode, sfinfo, user_data), nullptr)
FIRST_USE_FUNCTION(sndfileLibrary, sf_count_t, sf_readf_short, (SNDFILE* sndfile, short* ptr, sf_count_t frames), (sndfile, ptr, frames), 0)
FIRST_USE_FUNCTION(sndfileLibrary, sf_count_t, sf_seek, (SNDFILE* sndfile, sf_count_t frames, int whence), (sndfile, frames, whence), -1)
