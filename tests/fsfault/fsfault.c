/* fsfault: a test-only interposer that makes file operations on chosen paths
 * fail, the way a file server that blinks makes them fail, without any hook
 * in the program. Loaded in front of the C library with LD_PRELOAD (it goes
 * first, before libfaketime and libeatmydata: every call it does not fail it
 * hands to the next library in line).
 *
 * Configuration, all from the environment:
 *
 *   FSFAULT_RULES   rules separated by ";", each a list of key=value
 *                   separated by ",":
 *                     op=KIND     the kind of call (below); "any" for all kinds
 *                     path=TEXT   the call's path contains TEXT (for calls on a
 *                                 descriptor or a directory stream: the path it
 *                                 was opened with; a rename: either name)
 *                     nth=N       the first call to fail is the N-th matching
 *                                 call of the rule (1 when not given)
 *                     count=K     K matching calls in a row fail (1 when not
 *                                 given): one call, a few, or a window
 *                     errno=E     the error: a name (EIO, ENOENT, EACCES, ...)
 *                                 or a number; EIO when not given
 *                     lose=1      op=sync only: a refused flush also loses what
 *                                 was written to that file since its last
 *                                 flush that succeeded (old bytes and old size
 *                                 put back), as a server that lost writes it
 *                                 had not stored yet
 *                   Kinds: open (open, openat, creat), stat (stat, lstat,
 *                   fstat, fstatat, statx, access, faccessat), dir (opendir,
 *                   readdir), read (read, pread), write (write, pwrite), lock
 *                   (fcntl record locks, unlocks included), sync (fsync,
 *                   fdatasync), close, rename, unlink, truncate (ftruncate,
 *                   truncate), link.
 *   FSFAULT_LOG     a file that gets one line per failure made:
 *                   "<kind> <call> <path> errno=<n>"
 *   FSFAULT_COUNT   a file that gets, when the process ends, one line
 *                   "<kind> <count>" per kind: the calls made on paths
 *                   containing FSFAULT_COUNT_PATH (every path when empty)
 *   FSFAULT_COUNT_PHASES
 *                   texts separated by ",": the counts are also kept per
 *                   phase, a phase starting at each open of a path that
 *                   contains its text (the first phase, "start", before any);
 *                   the count file then also gets "<phase> <kind> <count>"
 *                   lines, a phase met several times counted as one
 *   FSFAULT_DELAY_US, FSFAULT_DELAY_PATH
 *                   microseconds added to every call on paths containing
 *                   FSFAULT_DELAY_PATH, as the round trip to a server
 *
 * The program under test is single-threaded; the tables here are not locked.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

/* ---- The next library's functions ---------------------------------------- */

#define NEXT(name) static __typeof__(name)* next_##name
NEXT(open);
NEXT(open64);
NEXT(openat);
NEXT(openat64);
NEXT(creat);
NEXT(stat);
NEXT(stat64);
NEXT(lstat);
NEXT(lstat64);
NEXT(fstat);
NEXT(fstat64);
NEXT(fstatat);
NEXT(fstatat64);
NEXT(statx);
NEXT(access);
NEXT(faccessat);
NEXT(opendir);
NEXT(readdir);
NEXT(readdir64);
NEXT(closedir);
NEXT(read);
NEXT(pread);
NEXT(pread64);
NEXT(write);
NEXT(pwrite);
NEXT(pwrite64);
NEXT(fcntl);
NEXT(fsync);
NEXT(fdatasync);
NEXT(close);
NEXT(rename);
NEXT(renameat);
NEXT(renameat2);
NEXT(unlink);
NEXT(unlinkat);
NEXT(ftruncate);
NEXT(ftruncate64);
NEXT(truncate);
NEXT(link);
NEXT(linkat);
NEXT(lseek);
NEXT(_exit);
NEXT(_Exit);
static int (*next_fcntl64)(int, int, ...);

/* POSIX gives dlsym's functions as object pointers; stored as POSIX advises. */
#define RESOLVE(name) *(void**)(&next_##name) = dlsym(RTLD_NEXT, #name)

static void resolve(void) {
    static int done;
    if (done) return;
    done = 1;
    RESOLVE(open); RESOLVE(open64); RESOLVE(openat); RESOLVE(openat64); RESOLVE(creat);
    RESOLVE(stat); RESOLVE(stat64); RESOLVE(lstat); RESOLVE(lstat64); RESOLVE(fstat); RESOLVE(fstat64);
    RESOLVE(fstatat); RESOLVE(fstatat64); RESOLVE(statx); RESOLVE(access); RESOLVE(faccessat);
    RESOLVE(opendir); RESOLVE(readdir); RESOLVE(readdir64); RESOLVE(closedir);
    RESOLVE(read); RESOLVE(pread); RESOLVE(pread64); RESOLVE(write); RESOLVE(pwrite); RESOLVE(pwrite64);
    RESOLVE(fcntl); RESOLVE(fcntl64); RESOLVE(fsync); RESOLVE(fdatasync); RESOLVE(close);
    RESOLVE(rename); RESOLVE(renameat); RESOLVE(renameat2); RESOLVE(unlink); RESOLVE(unlinkat);
    RESOLVE(ftruncate); RESOLVE(ftruncate64); RESOLVE(truncate); RESOLVE(link); RESOLVE(linkat);
    RESOLVE(lseek); RESOLVE(_exit); RESOLVE(_Exit);
}

/* ---- Kinds and rules ------------------------------------------------------- */

enum Kind { K_OPEN, K_STAT, K_DIR, K_READ, K_WRITE, K_LOCK, K_SYNC, K_CLOSE, K_RENAME, K_UNLINK, K_TRUNCATE,
            K_LINK, K_COUNT, K_ANY = K_COUNT };
static const char* const kKindNames[K_COUNT] = {"open", "stat", "dir", "read", "write", "lock", "sync",
                                                "close", "rename", "unlink", "truncate", "link"};

#define MAX_RULES 16
struct Rule {
    int kind;
    char path[256];
    long nth, count, seen;
    int err;
    int lose;
};
static struct Rule rules[MAX_RULES];
static int ruleCount;

static char logFile[512], countFile[512], countPath[256], delayPath[256];
static long delayMicros;
static unsigned long counts[K_COUNT];
#define MAX_PHASES 8
static char phaseTexts[MAX_PHASES][64];
static int phaseCount, phase;  /* phase 0: "start"; phase i: phaseTexts[i - 1] */
static unsigned long phaseCounts[MAX_PHASES + 1][K_COUNT];
static int configured;

static const struct { const char* name; int value; } kErrnos[] = {
    {"EIO", EIO}, {"ENOENT", ENOENT}, {"EACCES", EACCES}, {"EPERM", EPERM}, {"ENOSPC", ENOSPC},
    {"EAGAIN", EAGAIN}, {"ESTALE", ESTALE}, {"ETIMEDOUT", ETIMEDOUT}, {"ENOTDIR", ENOTDIR},
    {"EEXIST", EEXIST}, {"EROFS", EROFS}, {"EBUSY", EBUSY}, {"EINTR", EINTR}, {"ENOLCK", ENOLCK},
    {"ECONNRESET", ECONNRESET}, {"EHOSTDOWN", EHOSTDOWN},
};

static int parseErrno(const char* text) {
    for (size_t i = 0; i < sizeof kErrnos / sizeof kErrnos[0]; ++i)
        if (strcmp(text, kErrnos[i].name) == 0) return kErrnos[i].value;
    const int n = atoi(text);
    return n > 0 ? n : EIO;
}

static int parseKind(const char* text) {
    if (strcmp(text, "any") == 0) return K_ANY;
    for (int k = 0; k < K_COUNT; ++k)
        if (strcmp(text, kKindNames[k]) == 0) return k;
    fprintf(stderr, "fsfault: unknown op %s\n", text);
    return -1;
}

static void copyText(char* to, size_t size, const char* from, size_t n) {
    if (n >= size) n = size - 1;
    memcpy(to, from, n);
    to[n] = 0;
}

static void parseRule(const char* text, size_t length) {
    if (ruleCount == MAX_RULES) return;
    struct Rule r = {K_ANY, "", 1, 1, 0, EIO, 0};
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && text[end] != ',') ++end;
        char item[300];
        copyText(item, sizeof item, text + at, end - at);
        char* eq = strchr(item, '=');
        if (eq) {
            *eq = 0;
            const char* value = eq + 1;
            if (strcmp(item, "op") == 0) r.kind = parseKind(value);
            else if (strcmp(item, "path") == 0) copyText(r.path, sizeof r.path, value, strlen(value));
            else if (strcmp(item, "nth") == 0) r.nth = atol(value);
            else if (strcmp(item, "count") == 0) r.count = atol(value);
            else if (strcmp(item, "errno") == 0) r.err = parseErrno(value);
            else if (strcmp(item, "lose") == 0) r.lose = atoi(value);
        }
        at = end + 1;
    }
    if (r.kind >= 0) rules[ruleCount++] = r;
}

static void configure(void) {
    if (configured) return;
    configured = 1;
    resolve();
    const char* text = getenv("FSFAULT_RULES");
    if (text) {
        const size_t n = strlen(text);
        size_t at = 0;
        while (at < n) {
            size_t end = at;
            while (end < n && text[end] != ';') ++end;
            if (end > at) parseRule(text + at, end - at);
            at = end + 1;
        }
    }
    const char* v;
    if ((v = getenv("FSFAULT_LOG"))) copyText(logFile, sizeof logFile, v, strlen(v));
    if ((v = getenv("FSFAULT_COUNT"))) copyText(countFile, sizeof countFile, v, strlen(v));
    if ((v = getenv("FSFAULT_COUNT_PATH"))) copyText(countPath, sizeof countPath, v, strlen(v));
    if ((v = getenv("FSFAULT_COUNT_PHASES"))) {
        while (*v && phaseCount < MAX_PHASES) {
            const char* end = strchr(v, ',');
            const size_t n = end ? (size_t)(end - v) : strlen(v);
            if (n > 0) copyText(phaseTexts[phaseCount++], sizeof phaseTexts[0], v, n);
            v += n + (end ? 1 : 0);
        }
    }
    if ((v = getenv("FSFAULT_DELAY_US"))) delayMicros = atol(v);
    if ((v = getenv("FSFAULT_DELAY_PATH"))) copyText(delayPath, sizeof delayPath, v, strlen(v));
}

__attribute__((constructor)) static void start(void) { configure(); }

/* ---- Paths of descriptors and directory streams ------------------------------ */

#define MAX_FDS 4096
struct FdInfo {
    char* path;
    int tracked;  /* writes recorded for a flush that may lose them */
};
static struct FdInfo fds[MAX_FDS];

#define MAX_DIRS 64
static struct { DIR* dir; char* path; } dirs[MAX_DIRS];

static const char* fdPath(int fd) { return fd >= 0 && fd < MAX_FDS ? fds[fd].path : NULL; }

static const char* dirPath(DIR* d) {
    for (int i = 0; i < MAX_DIRS; ++i)
        if (dirs[i].dir == d) return dirs[i].path;
    return NULL;
}

static int contains(const char* path, const char* text) { return path && (!text[0] || strstr(path, text)); }

static int losesWrites(const char* path) {
    for (int i = 0; i < ruleCount; ++i)
        if (rules[i].lose && (rules[i].kind == K_SYNC || rules[i].kind == K_ANY) && contains(path, rules[i].path))
            return 1;
    return 0;
}

static void forgetFd(int fd) {
    if (fd < 0 || fd >= MAX_FDS) return;
    free(fds[fd].path);
    fds[fd].path = NULL;
    fds[fd].tracked = 0;
}

static void rememberFd(int fd, const char* path) {
    if (fd < 0 || fd >= MAX_FDS || !path) return;
    forgetFd(fd);
    fds[fd].path = strdup(path);
    fds[fd].tracked = losesWrites(path);
}

/* ---- Deciding a call ---------------------------------------------------------- */

static void logLine(const char* line) {
    if (!logFile[0]) return;
    const int fd = next_open(logFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!next_write(fd, line, strlen(line));
    next_close(fd);
}

static void delay(const char* path) {
    if (delayMicros <= 0 || !contains(path, delayPath)) return;
    struct timespec t = {delayMicros / 1000000, (delayMicros % 1000000) * 1000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

/* The rule that fails this call (-1: none). Counts the call for every rule it
 * matches, and for the operation counts. */
static int decide(int kind, const char* call, const char* path, const char* other) {
    configure();
    if (kind == K_OPEN && path)
        for (int i = 0; i < phaseCount; ++i)
            if (strstr(path, phaseTexts[i])) phase = i + 1;
    if (path || other) {
        if (contains(path, countPath) || contains(other, countPath)) {
            ++counts[kind];
            ++phaseCounts[phase][kind];
        }
        delay(path ? path : other);
    }
    int failing = -1;
    for (int i = 0; i < ruleCount; ++i) {
        struct Rule* r = &rules[i];
        if (r->kind != K_ANY && r->kind != kind) continue;
        if (!r->path[0] || !(contains(path, r->path) || contains(other, r->path))) continue;
        ++r->seen;
        if (failing < 0 && r->seen >= r->nth && r->seen < r->nth + r->count) failing = i;
    }
    if (failing >= 0) {
        char line[1200];
        snprintf(line, sizeof line, "%s %s %s errno=%d\n", kKindNames[kind], call, path ? path : other,
                 rules[failing].err);
        logLine(line);
    }
    return failing;
}

#define FAIL_IF(kind, call, path, other, failValue)             \
    do {                                                        \
        const int rule_ = decide(kind, call, path, other);      \
        if (rule_ >= 0) {                                       \
            errno = rules[rule_].err;                           \
            return failValue;                                   \
        }                                                       \
    } while (0)

/* ---- Lost writes ------------------------------------------------------------ */

/* What was written to one file since its last flush that succeeded: the old
 * size, and the old bytes of every range written, in order. */
struct Undo {
    dev_t dev;
    ino_t ino;
    off_t oldSize;
    size_t count, capacity;
    struct Piece { off_t offset; size_t length; char* bytes; }* pieces;
};
#define MAX_UNDO 64
static struct Undo undos[MAX_UNDO];

static struct Undo* undoOf(int fd, int make) {
    struct stat st;
    if (next_fstat(fd, &st) != 0) return NULL;
    struct Undo* freeSlot = NULL;
    for (int i = 0; i < MAX_UNDO; ++i) {
        if (undos[i].pieces && undos[i].dev == st.st_dev && undos[i].ino == st.st_ino) return &undos[i];
        if (!undos[i].pieces && !freeSlot) freeSlot = &undos[i];
    }
    if (!make || !freeSlot) return NULL;
    freeSlot->dev = st.st_dev;
    freeSlot->ino = st.st_ino;
    freeSlot->oldSize = st.st_size;
    freeSlot->count = 0;
    freeSlot->capacity = 16;
    freeSlot->pieces = calloc(freeSlot->capacity, sizeof *freeSlot->pieces);
    return freeSlot;
}

static void dropUndo(struct Undo* u) {
    if (!u) return;
    for (size_t i = 0; i < u->count; ++i) free(u->pieces[i].bytes);
    free(u->pieces);
    memset(u, 0, sizeof *u);
}

/* Before a write of length bytes at offset: keeps the bytes it replaces. */
static void recordWrite(int fd, off_t offset, size_t length) {
    if (fd < 0 || fd >= MAX_FDS || !fds[fd].tracked || length == 0) return;
    struct Undo* u = undoOf(fd, 1);
    if (!u) return;
    struct stat st;
    if (next_fstat(fd, &st) != 0) return;
    size_t keep = 0;
    if (offset < st.st_size) keep = (size_t)(st.st_size - offset) < length ? (size_t)(st.st_size - offset) : length;
    char* old = malloc(keep ? keep : 1);
    if (keep) {
        /* Read through a descriptor of our own: fd may be write-only. */
        const int reader = next_open(fds[fd].path, O_RDONLY | O_CLOEXEC);
        ssize_t got = reader >= 0 ? next_pread(reader, old, keep, offset) : -1;
        if (reader >= 0) next_close(reader);
        keep = got > 0 ? (size_t)got : 0;
    }
    if (u->count == u->capacity) {
        u->capacity *= 2;
        u->pieces = realloc(u->pieces, u->capacity * sizeof *u->pieces);
    }
    u->pieces[u->count].offset = offset;
    u->pieces[u->count].length = keep;
    u->pieces[u->count].bytes = old;
    ++u->count;
}

/* A refused flush: the file goes back to what it held at its last flush. */
static void loseWrites(int fd) {
    struct Undo* u = undoOf(fd, 0);
    if (!u || !fds[fd].path) return;
    const int w = next_open(fds[fd].path, O_WRONLY | O_CLOEXEC);
    if (w >= 0) {
        for (size_t i = u->count; i-- > 0;)
            if (u->pieces[i].length)
                (void)!next_pwrite(w, u->pieces[i].bytes, u->pieces[i].length, u->pieces[i].offset);
        (void)!next_ftruncate(w, u->oldSize);
        next_close(w);
        char line[700];
        snprintf(line, sizeof line, "lost %zu writes to %s, size back to %lld\n", u->count, fds[fd].path,
                 (long long)u->oldSize);
        logLine(line);
    }
    dropUndo(u);
}

/* ---- Counts at the end ---------------------------------------------------------- */

static void writeCounts(void) {
    if (!countFile[0]) return;
    const int fd = next_open(countFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    for (int k = 0; k < K_COUNT; ++k) {
        char line[64];
        const int n = snprintf(line, sizeof line, "%s %lu\n", kKindNames[k], counts[k]);
        (void)!next_write(fd, line, (size_t)n);
    }
    for (int p = 0; phaseCount > 0 && p <= phaseCount; ++p)
        for (int k = 0; k < K_COUNT; ++k) {
            char line[160];
            const int n = snprintf(line, sizeof line, "%s %s %lu\n", p ? phaseTexts[p - 1] : "start",
                                   kKindNames[k], phaseCounts[p][k]);
            (void)!next_write(fd, line, (size_t)n);
        }
    next_close(fd);
    countFile[0] = 0;  /* once */
}

__attribute__((destructor)) static void finish(void) { writeCounts(); }

void _exit(int status) {
    configure();
    writeCounts();
    next__exit(status);
    __builtin_unreachable();
}

void _Exit(int status) {
    configure();
    writeCounts();
    next__Exit(status);
    __builtin_unreachable();
}

/* ---- Opening ------------------------------------------------------------------ */

static int modeArg(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = modeArg(flags, ap);
    va_end(ap);
    FAIL_IF(K_OPEN, "open", path, NULL, -1);
    const int fd = next_open(path, flags, mode);
    if (fd >= 0) rememberFd(fd, path);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = modeArg(flags, ap);
    va_end(ap);
    FAIL_IF(K_OPEN, "open64", path, NULL, -1);
    const int fd = next_open64(path, flags, mode);
    if (fd >= 0) rememberFd(fd, path);
    return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = modeArg(flags, ap);
    va_end(ap);
    FAIL_IF(K_OPEN, "openat", path, NULL, -1);
    const int fd = next_openat(dirfd, path, flags, mode);
    if (fd >= 0) rememberFd(fd, path);
    return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = modeArg(flags, ap);
    va_end(ap);
    FAIL_IF(K_OPEN, "openat64", path, NULL, -1);
    const int fd = next_openat64(dirfd, path, flags, mode);
    if (fd >= 0) rememberFd(fd, path);
    return fd;
}

int creat(const char* path, mode_t mode) {
    FAIL_IF(K_OPEN, "creat", path, NULL, -1);
    const int fd = next_creat(path, mode);
    if (fd >= 0) rememberFd(fd, path);
    return fd;
}

/* ---- Looking ------------------------------------------------------------------ */

int stat(const char* path, struct stat* st) {
    FAIL_IF(K_STAT, "stat", path, NULL, -1);
    return next_stat(path, st);
}
int stat64(const char* path, struct stat64* st) {
    FAIL_IF(K_STAT, "stat64", path, NULL, -1);
    return next_stat64(path, st);
}
int lstat(const char* path, struct stat* st) {
    FAIL_IF(K_STAT, "lstat", path, NULL, -1);
    return next_lstat(path, st);
}
int lstat64(const char* path, struct stat64* st) {
    FAIL_IF(K_STAT, "lstat64", path, NULL, -1);
    return next_lstat64(path, st);
}
int fstat(int fd, struct stat* st) {
    FAIL_IF(K_STAT, "fstat", fdPath(fd), NULL, -1);
    return next_fstat(fd, st);
}
int fstat64(int fd, struct stat64* st) {
    FAIL_IF(K_STAT, "fstat64", fdPath(fd), NULL, -1);
    return next_fstat64(fd, st);
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    FAIL_IF(K_STAT, "fstatat", path && path[0] ? path : fdPath(dirfd), NULL, -1);
    return next_fstatat(dirfd, path, st, flags);
}
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
    FAIL_IF(K_STAT, "fstatat64", path && path[0] ? path : fdPath(dirfd), NULL, -1);
    return next_fstatat64(dirfd, path, st, flags);
}
int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* st) {
    FAIL_IF(K_STAT, "statx", path && path[0] ? path : fdPath(dirfd), NULL, -1);
    return next_statx(dirfd, path, flags, mask, st);
}
int access(const char* path, int mode) {
    FAIL_IF(K_STAT, "access", path, NULL, -1);
    return next_access(path, mode);
}
int faccessat(int dirfd, const char* path, int mode, int flags) {
    FAIL_IF(K_STAT, "faccessat", path, NULL, -1);
    return next_faccessat(dirfd, path, mode, flags);
}

/* ---- Listing -------------------------------------------------------------------- */

DIR* opendir(const char* path) {
    FAIL_IF(K_DIR, "opendir", path, NULL, NULL);
    DIR* d = next_opendir(path);
    if (d) {
        for (int i = 0; i < MAX_DIRS; ++i)
            if (!dirs[i].dir) {
                dirs[i].dir = d;
                dirs[i].path = strdup(path);
                break;
            }
    }
    return d;
}

struct dirent* readdir(DIR* d) {
    FAIL_IF(K_DIR, "readdir", dirPath(d), NULL, NULL);
    return next_readdir(d);
}

struct dirent64* readdir64(DIR* d) {
    FAIL_IF(K_DIR, "readdir64", dirPath(d), NULL, NULL);
    return next_readdir64(d);
}

int closedir(DIR* d) {
    resolve();
    for (int i = 0; i < MAX_DIRS; ++i)
        if (dirs[i].dir == d) {
            free(dirs[i].path);
            dirs[i].dir = NULL;
            dirs[i].path = NULL;
        }
    return next_closedir(d);
}

/* ---- Reading and writing ---------------------------------------------------------- */

ssize_t read(int fd, void* buffer, size_t n) {
    FAIL_IF(K_READ, "read", fdPath(fd), NULL, -1);
    return next_read(fd, buffer, n);
}
ssize_t pread(int fd, void* buffer, size_t n, off_t offset) {
    FAIL_IF(K_READ, "pread", fdPath(fd), NULL, -1);
    return next_pread(fd, buffer, n, offset);
}
ssize_t pread64(int fd, void* buffer, size_t n, off64_t offset) {
    FAIL_IF(K_READ, "pread64", fdPath(fd), NULL, -1);
    return next_pread64(fd, buffer, n, offset);
}

ssize_t write(int fd, const void* buffer, size_t n) {
    FAIL_IF(K_WRITE, "write", fdPath(fd), NULL, -1);
    if (fd >= 0 && fd < MAX_FDS && fds[fd].tracked) {
        const int appending = next_fcntl(fd, F_GETFL) & O_APPEND;
        const off_t at = next_lseek(fd, 0, appending ? SEEK_END : SEEK_CUR);
        if (at >= 0) recordWrite(fd, at, n);
    }
    return next_write(fd, buffer, n);
}
ssize_t pwrite(int fd, const void* buffer, size_t n, off_t offset) {
    FAIL_IF(K_WRITE, "pwrite", fdPath(fd), NULL, -1);
    recordWrite(fd, offset, n);
    return next_pwrite(fd, buffer, n, offset);
}
ssize_t pwrite64(int fd, const void* buffer, size_t n, off64_t offset) {
    FAIL_IF(K_WRITE, "pwrite64", fdPath(fd), NULL, -1);
    recordWrite(fd, offset, n);
    return next_pwrite64(fd, buffer, n, offset);
}

int ftruncate(int fd, off_t length) {
    FAIL_IF(K_TRUNCATE, "ftruncate", fdPath(fd), NULL, -1);
    if (fd >= 0 && fd < MAX_FDS && fds[fd].tracked) {
        struct stat st;
        if (next_fstat(fd, &st) == 0 && length < st.st_size) recordWrite(fd, length, (size_t)(st.st_size - length));
        else undoOf(fd, 1);  /* keeps the old size */
    }
    return next_ftruncate(fd, length);
}
int ftruncate64(int fd, off64_t length) { return ftruncate(fd, (off_t)length); }
int truncate(const char* path, off_t length) {
    FAIL_IF(K_TRUNCATE, "truncate", path, NULL, -1);
    return next_truncate(path, length);
}

/* ---- Locks ---------------------------------------------------------------------- */

static int isLockCommand(int cmd) {
    return cmd == F_SETLK || cmd == F_SETLKW || cmd == F_GETLK
#ifdef F_OFD_SETLK
           || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW || cmd == F_OFD_GETLK
#endif
        ;
}

static int doFcntl(int (*next)(int, int, ...), const char* call, int fd, int cmd, void* arg) {
    if (isLockCommand(cmd) && cmd != F_GETLK
#ifdef F_OFD_GETLK
        && cmd != F_OFD_GETLK
#endif
    )
        FAIL_IF(K_LOCK, call, fdPath(fd), NULL, -1);
    return next(fd, cmd, arg);
}

/* Every fcntl command's argument fits a pointer-sized register; it is passed on as it came. */
int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    resolve();
    return doFcntl(next_fcntl, "fcntl", fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    resolve();
    return doFcntl(next_fcntl64 ? next_fcntl64 : next_fcntl, "fcntl64", fd, cmd, arg);
}

/* ---- Flushing and closing ---------------------------------------------------------- */

static int doSync(int (*next)(int), const char* call, int fd) {
    const int rule = decide(K_SYNC, call, fdPath(fd), NULL);
    if (rule >= 0) {
        if (rules[rule].lose) loseWrites(fd);
        errno = rules[rule].err;
        return -1;
    }
    const int rc = next(fd);
    if (rc == 0) dropUndo(undoOf(fd, 0));
    return rc;
}

int fsync(int fd) {
    resolve();
    return doSync(next_fsync, "fsync", fd);
}
int fdatasync(int fd) {
    resolve();
    return doSync(next_fdatasync, "fdatasync", fd);
}

/* A refused close still closes the descriptor, as the kernel's does. */
int close(int fd) {
    const int rule = decide(K_CLOSE, "close", fdPath(fd), NULL);
    forgetFd(fd);
    const int rc = next_close(fd);
    if (rule >= 0) {
        errno = rules[rule].err;
        return -1;
    }
    return rc;
}

/* ---- Names -------------------------------------------------------------------------- */

int rename(const char* from, const char* to) {
    FAIL_IF(K_RENAME, "rename", from, to, -1);
    return next_rename(from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
    FAIL_IF(K_RENAME, "renameat", from, to, -1);
    return next_renameat(fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    FAIL_IF(K_RENAME, "renameat2", from, to, -1);
    return next_renameat2(fromDir, from, toDir, to, flags);
}
int unlink(const char* path) {
    FAIL_IF(K_UNLINK, "unlink", path, NULL, -1);
    return next_unlink(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
    FAIL_IF(K_UNLINK, "unlinkat", path, NULL, -1);
    return next_unlinkat(dirfd, path, flags);
}
int link(const char* from, const char* to) {
    FAIL_IF(K_LINK, "link", from, to, -1);
    return next_link(from, to);
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    FAIL_IF(K_LINK, "linkat", from, to, -1);
    return next_linkat(fromDir, from, toDir, to, flags);
}
