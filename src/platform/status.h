// How every call of the platform layer that can fail says how it went.
//
// A Status is success, or a failure carrying the operating system's reason:
// its code, reported as the Windows ("DOS") code the chain's programs print
// (2 file not found, 3 path not found, 5 access denied, 32 sharing violation,
// 33 lock violation, 80 file exists, ...; posix/os_error.cpp maps errno
// values, Windows codes are reported unchanged), and what kind of failure
// that is, decided by the platform implementation where it knows the
// context (the same errno means a sharing conflict at an open and a lock
// conflict at a lock).
//
// The kind that matters most is "not there": only the operating system's
// answer that the file, or a directory on its path, does not exist makes a
// file missing. Every other failure, a network share that answered with an
// I/O error included, means the caller cannot tell whether the file is
// there, and must not act as if it were missing.
//
// Result<T> is a Status with the value of a call that succeeded. Both are
// [[nodiscard]]: a caller that does not need the outcome discards it
// visibly, with the reason.
#pragma once

#include <cstdlib>
#include <optional>
#include <utility>

namespace platform {

// DOS-style codes the chain's programs print.
inline constexpr int kDosFileNotFound = 2;
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosTooManyOpenFiles = 4;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosInvalidHandle = 6;
inline constexpr int kDosWriteProtect = 19;
inline constexpr int kDosGeneralFailure = 31;
inline constexpr int kDosSharingViolation = 32;
inline constexpr int kDosLockViolation = 33;
inline constexpr int kDosFileExists = 80;
inline constexpr int kDosInvalidParameter = 87;
inline constexpr int kDosDiskFull = 112;
inline constexpr int kDosNameTooLong = 206;

class [[nodiscard]] Status {
public:
    enum class Kind : unsigned char {
        Ok,
        NotFound,          // the file or a directory on its path does not exist
        SharingConflict,   // another opener holds the file in an incompatible sharing mode
        LockConflict,      // another holder has the byte range locked
        AccessDenied,      // refused for lack of rights (a read-only file or medium included)
        AlreadyExists,     // a file of that name exists (an exclusive create, a rename that must not replace)
        Other,             // anything else: the caller cannot tell what the file system holds
    };

    Status() = default;  // success
    Status(Kind kind, int osCode) : kind_(kind), osCode_(kind == Kind::Ok ? 0 : osCode) {}

    bool ok() const { return kind_ == Kind::Ok; }
    Kind kind() const { return kind_; }
    // The DOS-style code of the failure; 0 on success.
    int osCode() const { return osCode_; }

    bool notFound() const { return kind_ == Kind::NotFound; }
    bool sharingConflict() const { return kind_ == Kind::SharingConflict; }
    bool lockConflict() const { return kind_ == Kind::LockConflict; }
    bool accessDenied() const { return kind_ == Kind::AccessDenied; }
    bool alreadyExists() const { return kind_ == Kind::AlreadyExists; }

private:
    Kind kind_ = Kind::Ok;
    int osCode_ = 0;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a success
    // A failure; a Status that is success here is a programming error.
    Result(Status failure) : status_(failure) {  // NOLINT: a failed Status is a failure
        if (status_.ok()) std::abort();
    }

    bool ok() const { return status_.ok(); }
    const Status& status() const { return status_; }
    int osCode() const { return status_.osCode(); }
    bool notFound() const { return status_.notFound(); }

    // The value; asking a failure for it is a programming error.
    T& value() & { return checked(); }
    const T& value() const& { return const_cast<Result*>(this)->checked(); }
    T&& value() && { return std::move(checked()); }
    T* operator->() { return &checked(); }
    const T* operator->() const { return &const_cast<Result*>(this)->checked(); }
    T& operator*() & { return checked(); }
    const T& operator*() const& { return const_cast<Result*>(this)->checked(); }
    // The value, or the fallback when the call failed: for a caller to whom
    // the failure means the fallback (it says why where it calls this).
    T valueOr(T fallback) const& { return ok() ? *value_ : std::move(fallback); }
    T valueOr(T fallback) && { return ok() ? std::move(*value_) : std::move(fallback); }

private:
    T& checked() {
        if (!value_) std::abort();
        return *value_;
    }

    Status status_;
    std::optional<T> value_;
};

}  // namespace platform
