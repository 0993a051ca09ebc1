// minizip, loaded on first use (see FirstUseLibrary.h): zip archives of the
// file service and of hot update.
#include <unzip.h>

#include "platform/linux/firstuse/FirstUseLibrary.h"

namespace {
// The soname and the text are this library's two constructor arguments, and every minizip entry
// below goes through this one object.
FirstUseLibrary minizipLibrary("libminizip.so.1", "reading zip archives");
}

// Int-returning entries end with UNZ_INTERNALERROR, a negative minizip error code, so checks
// against UNZ_OK fail. A read loop over unzReadCurrentFile, which returns a byte count or a
// negative error, therefore ends instead of taking the code as data. unzOpen64 ends with nullptr,
// meaning no archive was opened; it takes its path as const void*, the form the 64-bit API
// declares.
FIRST_USE_FUNCTION(minizipLibrary, int, unzClose, (unzFile file), (file), UNZ_INTERNALERROR)
FIRST_USE_FUNCTION(minizipLibrary, int, unzCloseCurrentFile, (unzFile file), (file), UNZ_INTERNALERROR)
FIRST_USE_FUNCTION(minizipLibrary, int, unzGetCurrentFileInfo64, (unzFile file, unz_file_info64* pfile_info, char* szFileName, uLong fileNameBufferSize, void* extraField, uLong extraFieldBufferSize, char* szComment, uLong commentBufferSize), (file, pfile_info, szFileName, fileNameBufferSize, extraField, extraFieldBufferSize, szComment, commentBufferSize), UNZ_INTERNALERROR)
FIRST_USE_FUNCTION(minizipLibrary, int, unzGetGlobalInfo64, (unzFile file, unz_global_info64* pglobal_info), (file, pglobal_info), UNZ_INTERNALERROR)
FIRST_USE_FUNCTION(minizipLibrary, int, unzGoToFirstFile, (unzFile file), (file), UNZ_INTERNALERROR)
FIRST_USE_FUNCTION(minizipLibrary, int, unzGoToNextFile, (unzFile file), (file), UNZ_INTERNALERROR)
FIRST_USE_FUNCTION(minizipLibrary, int, unzLocateFile, (unzFile file, const char* szFileName, int iCaseSensitivity), (file, szFileName, iCaseSensitivity), UNZ_INTERNALERROR)
FIRST_USE_FUNCTION(minizipLibrary, unzFile, unzOpen64, (const void* path), (path), nullptr)
FIRST_USE_FUNCTION(minizipLibrary, int, unzOpenCurrentFile, (unzFile file), (file), UNZ_INTERNALERROR)
FIRST_USE_FUNCTION(minizipLibrary, int, unzReadCurrentFile, (unzFile file, voidp buf, unsigned int len), (file, buf, len), UNZ_INTERNALERROR)
