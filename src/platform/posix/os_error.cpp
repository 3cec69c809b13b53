// errno values as the DOS-style codes the chain's programs print.
//
//   ENOENT                    2  file not found (3 when its directory is missing)
//   ENOTDIR                   3  path not found (a directory part is a file)
//   EMFILE, ENFILE            4  too many open files
//   EACCES, EPERM, EISDIR     5  access denied
//   EBADF                     6  invalid handle (a file not open)
//   EROFS                    19  write-protected medium
//   EEXIST                   80  file exists
//   EINVAL                   87  invalid parameter
//   ENOSPC, EDQUOT          112  disk full
//   ENAMETOOLONG            206  file name too long
//   anything else            31  general failure
//
// Sharing-mode conflicts (32) and byte-range lock conflicts (33) are decided
// where the lock is taken, not here: the same errno (EAGAIN) means both.
//
// Only ENOENT and ENOTDIR say that a file is not there. Everything else,
// EIO from a network share that blinked included, leaves the caller unable
// to tell.
#include <cerrno>
#include <sys/stat.h>

#include "platform/posix/posix_internal.h"

namespace platform::posix {

int dosErrorFromErrno(int err) {
    switch (err) {
        case 0: return 0;
        case ENOENT: return kDosFileNotFound;
        case ENOTDIR: return kDosPathNotFound;
        case EMFILE:
        case ENFILE: return kDosTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR: return kDosAccessDenied;
        case EBADF: return kDosInvalidHandle;
        case EROFS: return kDosWriteProtect;
        case EEXIST: return kDosFileExists;
        case EINVAL: return kDosInvalidParameter;
        case ENOSPC:
        case EDQUOT: return kDosDiskFull;
        case ENAMETOOLONG: return kDosNameTooLong;
        default: return kDosGeneralFailure;
    }
}

Status failure(int err) {
    const int code = dosErrorFromErrno(err);
    switch (err) {
        case 0: return Status();
        case ENOENT:
        case ENOTDIR: return Status(Status::Kind::NotFound, code);
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return Status(Status::Kind::AccessDenied, code);
        case EEXIST: return Status(Status::Kind::AlreadyExists, code);
        default: return Status(Status::Kind::Other, code);
    }
}

// Which of the two "not there" codes is only told apart by a look at the
// directory; that look failing changes nothing but the number.
Status failureForPath(int err, const std::string& nativePath) {
    if (err != ENOENT) return failure(err);
    const size_t slash = nativePath.rfind('/');
    if (slash == std::string::npos || slash == 0) return failure(err);  // cwd or root: exists
    const std::string directory = nativePath.substr(0, slash);
    struct stat st;
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Status(Status::Kind::NotFound, kDosPathNotFound);
    return failure(err);
}

Status noSuchFile() { return Status(Status::Kind::NotFound, kDosFileNotFound); }
Status sharingConflict() { return Status(Status::Kind::SharingConflict, kDosSharingViolation); }
Status lockConflict() { return Status(Status::Kind::LockConflict, kDosLockViolation); }

}  // namespace platform::posix
