/* A power cut for one process, as an LD_PRELOAD library over the libc file calls.
 *
 * It watches every file and folder under one base folder and keeps what a power cut would leave
 * of them: the durable image. The rules are those of a careful reading of Linux ext4, taken
 * conservatively, so nothing counts as durable without a sync:
 *   - a file's content is durable as of its last completed fsync/fdatasync (sync(), syncfs(),
 *     writes on an O_SYNC/O_DSYNC descriptor and pwritev2 with RWF_DSYNC count too);
 *     sync_file_range and msync make nothing durable;
 *   - a folder's entries (names and which file each names: creations, renames, unlinks,
 *     mkdir/rmdir) are durable as of the folder's last fsync/fdatasync;
 *   - a file whose name became durable but whose content never was synced is empty;
 *   - whatever was on disk when the process started is durable.
 *
 * It numbers the crash-relevant events (creations, writes, truncations, syncs, renames, unlinks,
 * mkdir/rmdir) in the order they happen, each with a kind: "<op> <path> <thread>", the path
 * relative to the base folder with every run of digits written '#' (and a mkstemp name's random
 * part written XXXXXX), the thread's name the same way. At a chosen event it writes the durable
 * image as a folder and kills the process with SIGKILL before the event takes effect.
 *
 * Environment (without TANKGATE_POWERCUT_BASE the library does nothing):
 *   TANKGATE_POWERCUT_BASE   the base folder (absolute)
 *   TANKGATE_POWERCUT_STORE  a folder outside the base for the durable copies (made if missing)
 *   TANKGATE_POWERCUT_TRACE  a file that gets one line per event: "<number>\t<kind>"
 *   TANKGATE_POWERCUT_AT     the crash point: "<number>" (the n-th event of any kind) or
 *                            "<kind>#<n>" (the n-th event of that kind)
 *   TANKGATE_POWERCUT_IMAGE  the folder the durable image is written to at the crash (must not
 *                            exist; pre-existing files that were never changed are hard links);
 *                            the file "<STORE>/crashed" then holds "<number>\t<kind>"
 *   TANKGATE_POWERCUT_LINE   the serial line (a terminal device, or a link to one; it may appear
 *                            after the start): bytes written to it are counted, and "crashed"
 *                            gets a second line "line\t<done>\t<begun>", the bytes whose write had
 *                            returned at the crash and those handed to a write by then (a write
 *                            under way on another thread lies between). From the crash on, a
 *                            write to the line never begins: the power is off.
 * Child processes do not inherit the library (LD_PRELOAD is taken out of the environment).
 *
 * Writes through a shared writable mapping are not seen; a file mapped so (SQLite's -shm, which
 * needs no durability, is the only one in the gateway) is copied whole at its next sync. A sync
 * copies the bytes written since the previous one as they are when the sync returns. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

/* ---- the real functions ------------------------------------------------------------------- */

#define REAL(name) static __typeof__(name) *real_##name
REAL(open);
REAL(open64);
REAL(openat);
REAL(openat64);
REAL(creat);
REAL(creat64);
REAL(fopen);
REAL(fopen64);
REAL(mkstemp);
REAL(mkostemp);
REAL(mkstemps);
REAL(mkostemps);
REAL(write);
REAL(pwrite);
REAL(pwrite64);
REAL(writev);
REAL(pwritev);
REAL(pwritev64);
REAL(pwritev2);
REAL(ftruncate);
REAL(ftruncate64);
REAL(truncate);
REAL(truncate64);
REAL(fallocate);
REAL(fallocate64);
REAL(posix_fallocate);
REAL(posix_fallocate64);
REAL(fsync);
REAL(fdatasync);
REAL(sync_file_range);
REAL(sync);
REAL(syncfs);
REAL(msync);
REAL(mmap);
REAL(mmap64);
REAL(rename);
REAL(renameat);
REAL(renameat2);
REAL(unlink);
REAL(unlinkat);
REAL(rmdir);
REAL(mkdir);
REAL(mkdirat);

static int (*real___open_2)(const char*, int);
static int (*real___open64_2)(const char*, int);
static int (*real___openat_2)(int, const char*, int);
static int (*real___openat64_2)(int, const char*, int);

static int resolved;

static void* next_symbol(const char* name) { return dlsym(RTLD_NEXT, name); }

static void resolve_all(void) {
#define RESOLVE(name) real_##name = next_symbol(#name)
    RESOLVE(open); RESOLVE(open64); RESOLVE(openat); RESOLVE(openat64); RESOLVE(creat);
    RESOLVE(creat64); RESOLVE(fopen); RESOLVE(fopen64); RESOLVE(mkstemp); RESOLVE(mkostemp);
    RESOLVE(mkstemps); RESOLVE(mkostemps); RESOLVE(write); RESOLVE(pwrite); RESOLVE(pwrite64);
    RESOLVE(writev); RESOLVE(pwritev); RESOLVE(pwritev64); RESOLVE(pwritev2); RESOLVE(ftruncate); RESOLVE(ftruncate64);
    RESOLVE(truncate); RESOLVE(truncate64); RESOLVE(fallocate); RESOLVE(fallocate64);
    RESOLVE(posix_fallocate); RESOLVE(posix_fallocate64); RESOLVE(fsync); RESOLVE(fdatasync);
    RESOLVE(sync_file_range); RESOLVE(sync); RESOLVE(syncfs); RESOLVE(msync); RESOLVE(mmap);
    RESOLVE(mmap64); RESOLVE(rename); RESOLVE(renameat); RESOLVE(renameat2); RESOLVE(unlink);
    RESOLVE(unlinkat); RESOLVE(rmdir); RESOLVE(mkdir); RESOLVE(mkdirat);
    RESOLVE(__open_2); RESOLVE(__open64_2); RESOLVE(__openat_2); RESOLVE(__openat64_2);
#undef RESOLVE
    resolved = 1;
}

/* A hook may run before the library's constructor (from another library's). */
#define ENSURE()                   \
    do {                           \
        if (!resolved) resolve_all(); \
    } while (0)

/* ---- the model ---------------------------------------------------------------------------- */

enum { KIND_FILE, KIND_DIR, KIND_LINK };

typedef struct {
    char* name;
    int id;
} Entry;

typedef struct {
    off_t off, end;
} Range;

typedef struct {
    int kind;
    mode_t mode;
    /* A file on disk at the start and never changed since: the image links it from here. */
    char* original;
    /* The durable content: store/<id> (a file), or none yet (empty). */
    int has_copy;
    /* Bytes changed since the last sync; whole: copy everything at the next one. */
    Range* dirty;
    int ndirty, capdirty;
    int whole;
    /* Folders: the durable entries. */
    Entry* entries;
    int nentries;
    /* Symbolic links: the target. */
    char* target;
} Node;

typedef struct {
    dev_t dev;
    ino_t ino;
    int id;
} Live;

typedef struct {
    char* kind;
    long count;
} KindCount;

typedef struct {
    char* path;  /* absolute */
    char* shown; /* relative, random part as XXXXXX */
} TempName;

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int active;
static int crashing;
static char base[PATH_MAX];
static size_t base_len;
static dev_t base_dev;
static char store[PATH_MAX - 64]; /* room for "/<id>" and "/crashed" */
static char image[PATH_MAX];
static int trace_fd = -1;
static long at_number = -1;
static char* at_kind;
static long at_kind_n;
static long events;
static char line_path[PATH_MAX];
static dev_t line_rdev;
static int line_known;
static long long line_done, line_begun;

static Node* nodes;
static int nnodes, capnodes;
static Live* live;
static int nlive, caplive;
static KindCount* kinds;
static int nkinds, capkinds;
static TempName* temps;
static int ntemps, captemps;
static int root_id = -1;

static void* grow(void* p, int* cap, int need, size_t size) {
    if (need <= *cap) return p;
    int n = *cap ? *cap * 2 : 64;
    while (n < need) n *= 2;
    void* q = realloc(p, (size_t)n * size);
    if (!q) abort();
    *cap = n;
    return q;
}

static int new_node(int kind, mode_t mode) {
    nodes = grow(nodes, &capnodes, nnodes + 1, sizeof(Node));
    Node* n = &nodes[nnodes];
    memset(n, 0, sizeof *n);
    n->kind = kind;
    n->mode = mode;
    return nnodes++;
}

static int find_live(dev_t dev, ino_t ino) {
    for (int i = 0; i < nlive; ++i)
        if (live[i].ino == ino && live[i].dev == dev) return live[i].id;
    return -1;
}

static void forget_live(dev_t dev, ino_t ino) {
    for (int i = 0; i < nlive; ++i)
        if (live[i].ino == ino && live[i].dev == dev) {
            live[i] = live[--nlive];
            return;
        }
}

static void add_live(dev_t dev, ino_t ino, int id) {
    live = grow(live, &caplive, nlive + 1, sizeof(Live));
    live[nlive].dev = dev;
    live[nlive].ino = ino;
    live[nlive].id = id;
    ++nlive;
}

static int kind_of_mode(mode_t m) { return S_ISDIR(m) ? KIND_DIR : S_ISLNK(m) ? KIND_LINK : KIND_FILE; }

/* The node of a file or folder seen now; one that is new to the model has no durable content. */
static int node_for(const struct stat* st) {
    int id = find_live(st->st_dev, st->st_ino);
    if (id >= 0 && nodes[id].kind != kind_of_mode(st->st_mode)) {
        forget_live(st->st_dev, st->st_ino);
        id = -1;
    }
    if (id < 0) {
        id = new_node(kind_of_mode(st->st_mode), st->st_mode & 07777);
        nodes[id].whole = 1;
        add_live(st->st_dev, st->st_ino, id);
    }
    return id;
}

static void store_path(int id, char* out) { snprintf(out, PATH_MAX, "%s/%d", store, id); }

static int copy_range(int from, int to, off_t off, off_t end) {
    char buf[65536];
    while (off < end) {
        size_t want = (size_t)(end - off) < sizeof buf ? (size_t)(end - off) : sizeof buf;
        ssize_t got = pread(from, buf, want, off);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0 ? 0 : -1;
        for (ssize_t done = 0; done < got;) {
            ssize_t w = real_pwrite64(to, buf + done, (size_t)(got - done), off + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return -1;
            done += w;
        }
        off += got;
    }
    return 0;
}

static void die(const char* what) {
    char msg[PATH_MAX + 100];
    int n = snprintf(msg, sizeof msg, "durability layer: %s: %s\n", what, strerror(errno));
    real_write(2, msg, (size_t)n);
    abort();
}

/* An original file is about to change or move: its content at the start becomes the durable
 * copy. */
static void keep_original(int id) {
    Node* n = &nodes[id];
    if (!n->original) return;
    if (n->kind == KIND_FILE) {
        char dst[PATH_MAX];
        store_path(id, dst);
        int from = real_open(n->original, O_RDONLY | O_CLOEXEC);
        int to = real_open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (from < 0 || to < 0) die(n->original);
        struct stat st;
        if (fstat(from, &st) != 0 || copy_range(from, to, 0, st.st_size) != 0) die(n->original);
        close(from);
        close(to);
        n->has_copy = 1;
    }
    free(n->original);
    n->original = NULL;
}

static void mark_dirty(int id, off_t off, off_t end) {
    Node* n = &nodes[id];
    if (n->whole || end <= off) return;
    if (n->ndirty && off <= n->dirty[n->ndirty - 1].end && end >= n->dirty[n->ndirty - 1].off) {
        Range* r = &n->dirty[n->ndirty - 1];
        if (off < r->off) r->off = off;
        if (end > r->end) r->end = end;
        return;
    }
    if (n->ndirty >= 4096) {
        n->whole = 1;
        n->ndirty = 0;
        return;
    }
    n->dirty = grow(n->dirty, &n->capdirty, n->ndirty + 1, sizeof(Range));
    n->dirty[n->ndirty].off = off;
    n->dirty[n->ndirty].end = end;
    ++n->ndirty;
}

/* The file open on `fd` (node `id`) was synced: its content now is its durable content. */
static void make_content_durable(int id, int fd) {
    Node* n = &nodes[id];
    keep_original(id);
    char dst[PATH_MAX], self[64];
    store_path(id, dst);
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    int from = real_open(self, O_RDONLY | O_CLOEXEC);
    int to = real_open(dst, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    struct stat st;
    if (from < 0 || to < 0 || fstat(from, &st) != 0) die("sync copy");
    int whole = n->whole || !n->has_copy;
    if (real_ftruncate(to, whole ? 0 : st.st_size) != 0) die("sync copy");
    if (whole) {
        if (copy_range(from, to, 0, st.st_size) != 0) die("sync copy");
    } else {
        for (int i = 0; i < n->ndirty; ++i) {
            off_t end = n->dirty[i].end < st.st_size ? n->dirty[i].end : st.st_size;
            if (n->dirty[i].off < end && copy_range(from, to, n->dirty[i].off, end) != 0) die("sync copy");
        }
    }
    if (real_ftruncate(to, st.st_size) != 0) die("sync copy");
    close(from);
    close(to);
    n->has_copy = 1;
    n->ndirty = 0;
    n->whole = 0;
    n->mode = st.st_mode & 07777;
}

static void clear_entries(Node* n) {
    for (int i = 0; i < n->nentries; ++i) free(n->entries[i].name);
    free(n->entries);
    n->entries = NULL;
    n->nentries = 0;
}

/* The folder at `path` (node `id`) was synced: its entries now are its durable entries. */
static void make_entries_durable(int id, const char* path) {
    DIR* d = opendir(path);
    if (!d) return;
    Node* n = &nodes[id];
    clear_entries(n);
    int cap = 0;
    Entry* entries = NULL;
    int count = 0;
    struct dirent* e;
    while ((e = readdir(d))) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        int child = node_for(&st);
        if (nodes[child].kind == KIND_LINK && !nodes[child].target) {
            char t[PATH_MAX];
            ssize_t len = readlinkat(dirfd(d), e->d_name, t, sizeof t - 1);
            if (len >= 0) {
                t[len] = 0;
                nodes[child].target = strdup(t);
            }
        }
        entries = grow(entries, &cap, count + 1, sizeof(Entry));
        entries[count].name = strdup(e->d_name);
        entries[count].id = child;
        ++count;
    }
    closedir(d);
    nodes[id].entries = entries;
    nodes[id].nentries = count;
}

/* At the start: everything under the base folder is durable as it is. */
static int scan(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return -1;
    int id = node_for(&st);
    nodes[id].whole = 0;
    if (S_ISDIR(st.st_mode)) {
        DIR* d = opendir(path);
        if (!d) return id;
        struct dirent* e;
        int cap = 0;
        while ((e = readdir(d))) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            char child[PATH_MAX];
            snprintf(child, sizeof child, "%s/%s", path, e->d_name);
            int c = scan(child);
            if (c < 0) continue;
            Node* n = &nodes[id];
            n->entries = grow(n->entries, &cap, n->nentries + 1, sizeof(Entry));
            n->entries[n->nentries].name = strdup(e->d_name);
            n->entries[n->nentries].id = c;
            ++n->nentries;
        }
        closedir(d);
    } else if (S_ISLNK(st.st_mode)) {
        char t[PATH_MAX];
        ssize_t len = readlink(path, t, sizeof t - 1);
        if (len >= 0) {
            t[len] = 0;
            nodes[id].target = strdup(t);
        }
    } else if (S_ISREG(st.st_mode)) {
        nodes[id].original = strdup(path);
    }
    return id;
}

/* ---- the durable image -------------------------------------------------------------------- */

static void write_image(int id, const char* path) {
    Node* n = &nodes[id];
    if (n->kind == KIND_DIR) {
        if (real_mkdir(path, 0700) != 0) die(path);
        for (int i = 0; i < n->nentries; ++i) {
            char child[PATH_MAX];
            snprintf(child, sizeof child, "%s/%s", path, n->entries[i].name);
            write_image(n->entries[i].id, child);
        }
        chmod(path, n->mode);
    } else if (n->kind == KIND_LINK) {
        if (symlink(n->target ? n->target : "", path) != 0) die(path);
    } else {
        char from[PATH_MAX];
        if (n->original) {
            snprintf(from, sizeof from, "%s", n->original);
        } else {
            store_path(id, from);
        }
        if ((n->original || n->has_copy) && link(from, path) == 0) {
            chmod(path, n->mode);
            return;
        }
        int fd = real_open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) die(path);
        if (n->original || n->has_copy) {
            int src = real_open(from, O_RDONLY | O_CLOEXEC);
            struct stat st;
            if (src < 0 || fstat(src, &st) != 0 || copy_range(src, fd, 0, st.st_size) != 0) die(from);
            close(src);
        }
        fchmod(fd, n->mode);
        close(fd);
    }
}

/* ---- events ------------------------------------------------------------------------------- */

static void shown_name(const char* rel, char* out, size_t size) {
    for (int i = 0; i < ntemps; ++i)
        if (!strcmp(temps[i].path + base_len + 1, rel)) {
            rel = temps[i].shown;
            break;
        }
    size_t o = 0;
    for (const char* p = rel; *p && o + 1 < size; ++p) {
        if (*p >= '0' && *p <= '9') {
            out[o++] = '#';
            while (p[1] >= '0' && p[1] <= '9') ++p;
        } else {
            out[o++] = *p == ' ' || *p == '\t' ? '_' : *p;
        }
    }
    out[o] = 0;
}

/* Counts one event; at the crash point writes the image and ends the process. Holds `lock`. */
static void event(const char* op, const char* abs) {
    if (crashing) return;
    char name[PATH_MAX], thread[32] = "", shown_thread[32], kind[PATH_MAX + 64];
    shown_name(abs[base_len] ? abs + base_len + 1 : ".", name, sizeof name);
    prctl(PR_GET_NAME, thread, 0, 0, 0);
    shown_name(thread, shown_thread, sizeof shown_thread);
    snprintf(kind, sizeof kind, "%s %s %s", op, name, shown_thread);
    ++events;
    int k = 0;
    while (k < nkinds && strcmp(kinds[k].kind, kind)) ++k;
    if (k == nkinds) {
        kinds = grow(kinds, &capkinds, nkinds + 1, sizeof(KindCount));
        kinds[k].kind = strdup(kind);
        kinds[k].count = 0;
        ++nkinds;
    }
    ++kinds[k].count;
    if (trace_fd >= 0) {
        char line[PATH_MAX + 128];
        int len = snprintf(line, sizeof line, "%ld\t%s\n", events, kind);
        real_write(trace_fd, line, (size_t)len);
    }
    int hit = events == at_number || (at_kind && kinds[k].count == at_kind_n && !strcmp(at_kind, kind));
    if (!hit) return;
    crashing = 1;
    write_image(root_id, image);
    char note[PATH_MAX];
    snprintf(note, sizeof note, "%s/crashed", store);
    int fd = real_open(note, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        char line[PATH_MAX + 128];
        int len = snprintf(line, sizeof line, "%ld\t%s\n", events, kind);
        if (*line_path)
            len += snprintf(line + len, sizeof line - (size_t)len, "line\t%lld\t%lld\n", line_done, line_begun);
        real_write(fd, line, (size_t)len);
        close(fd);
    }
    kill(getpid(), SIGKILL);
    for (;;) pause();
}

static int under_base(const char* abs) {
    return !strncmp(abs, base, base_len) && (abs[base_len] == 0 || abs[base_len] == '/');
}

/* The absolute, lexically normalised form of `path` relative to `dirfd`. */
static int absolute(int dirfd, const char* path, char* out) {
    char joined[PATH_MAX * 2];
    if (path[0] == '/') {
        snprintf(joined, sizeof joined, "%s", path);
    } else {
        char dir[PATH_MAX];
        if (dirfd == AT_FDCWD) {
            if (!getcwd(dir, sizeof dir)) return -1;
        } else {
            char self[64];
            snprintf(self, sizeof self, "/proc/self/fd/%d", dirfd);
            ssize_t len = readlink(self, dir, sizeof dir - 1);
            if (len < 0) return -1;
            dir[len] = 0;
        }
        snprintf(joined, sizeof joined, "%s/%s", dir, path);
    }
    size_t o = 0;
    const char* p = joined;
    while (*p) {
        while (*p == '/') ++p;
        if (!*p) break;
        const char* end = strchr(p, '/');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len == 1 && p[0] == '.') {
        } else if (len == 2 && p[0] == '.' && p[1] == '.') {
            while (o > 0 && out[o - 1] != '/') --o;
            if (o > 0) --o;
        } else {
            if (o + len + 2 >= PATH_MAX) return -1;
            out[o++] = '/';
            memcpy(out + o, p, len);
            o += len;
        }
        p += len;
    }
    if (o == 0) out[o++] = '/';
    out[o] = 0;
    return 0;
}

/* The path of the file open on `fd`, if it is a file or folder under the base folder. */
static int fd_path(int fd, char* out, struct stat* st) {
    if (fstat(fd, st) != 0 || st->st_dev != base_dev) return 0;
    if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) return 0;
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    ssize_t len = readlink(self, out, PATH_MAX - 1);
    if (len < 0) return 0;
    out[len] = 0;
    if (len > 10 && !strcmp(out + len - 10, " (deleted)")) out[len - 10] = 0;
    return under_base(out);
}

static __attribute__((constructor)) void init(void) {
    resolve_all();
    const char* b = getenv("TANKGATE_POWERCUT_BASE");
    if (!b || !*b) return;
    if (!realpath(b, base)) die(b);
    base_len = strlen(base);
    struct stat st;
    if (stat(base, &st) != 0) die(base);
    base_dev = st.st_dev;
    const char* s = getenv("TANKGATE_POWERCUT_STORE");
    snprintf(store, sizeof store, "%s", s && *s ? s : "");
    if (!*store) snprintf(store, sizeof store, "%s.powercut", base);
    if (real_mkdir(store, 0700) != 0 && errno != EEXIST) die(store);
    const char* im = getenv("TANKGATE_POWERCUT_IMAGE");
    snprintf(image, sizeof image, "%s", im && *im ? im : "");
    if (!*image) snprintf(image, sizeof image, "%s.durable", base);
    const char* t = getenv("TANKGATE_POWERCUT_TRACE");
    if (t && *t) {
        trace_fd = real_open(t, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (trace_fd < 0) die(t);
    }
    const char* at = getenv("TANKGATE_POWERCUT_AT");
    if (at && *at) {
        const char* hash = strrchr(at, '#');
        char* end;
        if (hash && hash != at) {
            at_kind = strndup(at, (size_t)(hash - at));
            at_kind_n = strtol(hash + 1, &end, 10);
        } else {
            at_number = strtol(at, &end, 10);
        }
    }
    const char* l = getenv("TANKGATE_POWERCUT_LINE");
    snprintf(line_path, sizeof line_path, "%s", l && *l ? l : "");
    root_id = scan(base);
    unsetenv("LD_PRELOAD");
    active = 1;
}

/* ---- the hooks ---------------------------------------------------------------------------- */

static int writable(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC); }

/* Before an open: the event (a creation, a truncation) and the original's copy. */
static void before_open(int dirfd, const char* path, int flags, char* abs, int* created) {
    *created = 0;
    if (!active || !path || absolute(dirfd, path, abs) != 0 || !under_base(abs)) {
        abs[0] = 0;
        return;
    }
    struct stat st;
    int exists = lstat(abs, &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
    pthread_mutex_lock(&lock);
    if (!exists && (flags & O_CREAT)) {
        event("create", abs);
        *created = 1;
    } else if (exists && S_ISREG(st.st_mode)) {
        int id = find_live(st.st_dev, st.st_ino);
        if (writable(flags) && id >= 0) keep_original(id);
        if ((flags & O_TRUNC) && st.st_size > 0) {
            event("truncate", abs);
            if (id >= 0) mark_dirty(id, 0, st.st_size);
        }
    }
    pthread_mutex_unlock(&lock);
}

static void after_open(int fd, const char* abs, int whole) {
    if (fd < 0 || !abs[0]) return;
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    pthread_mutex_lock(&lock);
    int id = node_for(&st);
    if (whole) nodes[id].whole = 1;
    pthread_mutex_unlock(&lock);
}

static int sync_flags(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && (fl & (O_SYNC | O_DSYNC));
}

/* Before a write of [off, off + n) (off -1: at the descriptor's position or end). */
static int before_write(int fd, off_t off, size_t n, int* id_out) {
    ENSURE();
    *id_out = -1;
    if (!active) return 0;
    char abs[PATH_MAX];
    struct stat st;
    if (!fd_path(fd, abs, &st) || !S_ISREG(st.st_mode)) return 0;
    if (off < 0) {
        int fl = fcntl(fd, F_GETFL);
        off = fl >= 0 && (fl & O_APPEND) ? st.st_size : lseek(fd, 0, SEEK_CUR);
    }
    pthread_mutex_lock(&lock);
    event("write", abs);
    int id = node_for(&st);
    keep_original(id);
    mark_dirty(id, off, off + (off_t)n);
    pthread_mutex_unlock(&lock);
    *id_out = id;
    return sync_flags(fd);
}

static void after_sync(int fd, int rc) {
    ENSURE();
    if (rc != 0) return;
    char abs[PATH_MAX];
    struct stat st;
    if (!fd_path(fd, abs, &st)) return;
    pthread_mutex_lock(&lock);
    if (!crashing) {
        int id = node_for(&st);
        if (S_ISDIR(st.st_mode)) make_entries_durable(id, abs);
        else make_content_durable(id, fd);
    }
    pthread_mutex_unlock(&lock);
}

static void before_sync(int fd) {
    ENSURE();
    if (!active) return;
    char abs[PATH_MAX];
    struct stat st;
    if (!fd_path(fd, abs, &st)) return;
    pthread_mutex_lock(&lock);
    event(S_ISDIR(st.st_mode) ? "dirsync" : "sync", abs);
    pthread_mutex_unlock(&lock);
}

static void before_truncate(int fd, off_t length, const char* op) {
    ENSURE();
    if (!active) return;
    char abs[PATH_MAX];
    struct stat st;
    if (!fd_path(fd, abs, &st) || !S_ISREG(st.st_mode)) return;
    pthread_mutex_lock(&lock);
    event(op, abs);
    int id = node_for(&st);
    keep_original(id);
    off_t lo = length < st.st_size ? length : st.st_size, hi = length < st.st_size ? st.st_size : length;
    mark_dirty(id, lo, hi);
    pthread_mutex_unlock(&lock);
}

#define OPEN_MODE(flags, mode)                                   \
    mode_t mode = 0;                                             \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                       \
        va_list ap;                                              \
        va_start(ap, flags);                                     \
        mode = (mode_t)va_arg(ap, int);                          \
        va_end(ap);                                              \
    }

static int open_common(int dirfd, const char* path, int flags, mode_t mode, int which) {
    char abs[PATH_MAX];
    int created;
    ENSURE();
    before_open(dirfd, path, flags, abs, &created);
    int fd;
    switch (which) {
        case 0: fd = real_open(path, flags, mode); break;
        case 1: fd = real_open64(path, flags, mode); break;
        case 2: fd = real_openat(dirfd, path, flags, mode); break;
        default: fd = real_openat64(dirfd, path, flags, mode); break;
    }
    after_open(fd, abs, 0);
    return fd;
}

int open(const char* path, int flags, ...) {
    OPEN_MODE(flags, mode);
    return open_common(AT_FDCWD, path, flags, mode, 0);
}
int open64(const char* path, int flags, ...) {
    OPEN_MODE(flags, mode);
    return open_common(AT_FDCWD, path, flags, mode, 1);
}
int openat(int dirfd, const char* path, int flags, ...) {
    OPEN_MODE(flags, mode);
    return open_common(dirfd, path, flags, mode, 2);
}
int openat64(int dirfd, const char* path, int flags, ...) {
    OPEN_MODE(flags, mode);
    return open_common(dirfd, path, flags, mode, 3);
}
int __open_2(const char* path, int flags) { return open_common(AT_FDCWD, path, flags, 0, 0); }
int __open64_2(const char* path, int flags) { return open_common(AT_FDCWD, path, flags, 0, 1); }
int __openat_2(int dirfd, const char* path, int flags) { return open_common(dirfd, path, flags, 0, 2); }
int __openat64_2(int dirfd, const char* path, int flags) { return open_common(dirfd, path, flags, 0, 3); }
int creat(const char* path, mode_t mode) { return open_common(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, 0); }
int creat64(const char* path, mode_t mode) {
    return open_common(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, 1);
}

static int fopen_flags(const char* m) {
    int plus = strchr(m, '+') != NULL;
    switch (m[0]) {
        case 'w': return O_CREAT | O_TRUNC | (plus ? O_RDWR : O_WRONLY);
        case 'a': return O_CREAT | O_APPEND | (plus ? O_RDWR : O_WRONLY);
        default: return plus ? O_RDWR : O_RDONLY;
    }
}

static FILE* fopen_common(const char* path, const char* m, int large) {
    char abs[PATH_MAX];
    int created;
    ENSURE();
    int flags = fopen_flags(m);
    before_open(AT_FDCWD, path, flags, abs, &created);
    FILE* f = large ? real_fopen64(path, m) : real_fopen(path, m);
    /* stdio writes do not come through write(): a stream's file is copied whole at its syncs. */
    if (f) after_open(fileno(f), abs, 1);
    return f;
}
FILE* fopen(const char* path, const char* m) { return fopen_common(path, m, 0); }
FILE* fopen64(const char* path, const char* m) { return fopen_common(path, m, 1); }

/* mkstemp and its kin: the creation of a file with a random name, shown as the template. */
static int temp_common(char* tmpl, int suffixlen, int flags, int which) {
    ENSURE();
    char before[PATH_MAX];
    snprintf(before, sizeof before, "%s", tmpl);
    char abs[PATH_MAX];
    int watched = active && absolute(AT_FDCWD, tmpl, abs) == 0 && under_base(abs);
    if (watched) {
        pthread_mutex_lock(&lock);
        event("create", abs);
        pthread_mutex_unlock(&lock);
    }
    int fd;
    switch (which) {
        case 0: fd = real_mkstemp(tmpl); break;
        case 1: fd = real_mkostemp(tmpl, flags); break;
        case 2: fd = real_mkstemps(tmpl, suffixlen); break;
        default: fd = real_mkostemps(tmpl, suffixlen, flags); break;
    }
    if (fd >= 0 && watched && absolute(AT_FDCWD, tmpl, abs) == 0) {
        char shown_abs[PATH_MAX];
        absolute(AT_FDCWD, before, shown_abs);
        pthread_mutex_lock(&lock);
        temps = grow(temps, &captemps, ntemps + 1, sizeof(TempName));
        temps[ntemps].path = strdup(abs);
        temps[ntemps].shown = strdup(shown_abs + base_len + 1);
        ++ntemps;
        pthread_mutex_unlock(&lock);
        after_open(fd, abs, 0);
    }
    return fd;
}
int mkstemp(char* t) { return temp_common(t, 0, 0, 0); }
int mkostemp(char* t, int flags) { return temp_common(t, 0, flags, 1); }
int mkstemps(char* t, int s) { return temp_common(t, s, 0, 2); }
int mkostemps(char* t, int s, int flags) { return temp_common(t, s, flags, 3); }

static void after_write(int fd, int synced, ssize_t rc) {
    if (synced && rc > 0) after_sync(fd, 0);
}

/* Whether `fd` is the serial line. Holds `lock`. */
static int is_line(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    if (!line_known) {
        struct stat l;
        if (stat(line_path, &l) != 0 || !S_ISCHR(l.st_mode)) return 0;
        line_rdev = l.st_rdev;
        line_known = 1;
    }
    return st.st_rdev == line_rdev;
}

/* Before a write: true when it goes to the line, counted as begun. After the crash point no
 * write to the line begins (the crashing thread keeps the lock until the process ends). */
static int line_begin(int fd, size_t n) {
    if (!active || !*line_path) return 0;
    pthread_mutex_lock(&lock);
    int line = is_line(fd);
    if (line) line_begun += (long long)n;
    pthread_mutex_unlock(&lock);
    return line;
}

static void line_end(int line, size_t n, ssize_t rc) {
    if (!line) return;
    pthread_mutex_lock(&lock);
    line_begun -= (long long)n - (rc > 0 ? rc : 0);
    if (rc > 0) line_done += rc;
    pthread_mutex_unlock(&lock);
}

ssize_t write(int fd, const void* buf, size_t n) {
    ENSURE();
    int line = line_begin(fd, n);
    int id, s = before_write(fd, -1, n, &id);
    ssize_t rc = real_write(fd, buf, n);
    line_end(line, n, rc);
    after_write(fd, s, rc);
    return rc;
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
    int id, s = before_write(fd, off, n, &id);
    ssize_t rc = real_pwrite(fd, buf, n, off);
    after_write(fd, s, rc);
    return rc;
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t off) {
    int id, s = before_write(fd, off, n, &id);
    ssize_t rc = real_pwrite64(fd, buf, n, off);
    after_write(fd, s, rc);
    return rc;
}
static size_t iov_total(const struct iovec* v, int n) {
    size_t t = 0;
    for (int i = 0; i < n; ++i) t += v[i].iov_len;
    return t;
}
ssize_t writev(int fd, const struct iovec* v, int n) {
    ENSURE();
    int line = line_begin(fd, iov_total(v, n));
    int id, s = before_write(fd, -1, iov_total(v, n), &id);
    ssize_t rc = real_writev(fd, v, n);
    line_end(line, iov_total(v, n), rc);
    after_write(fd, s, rc);
    return rc;
}
ssize_t pwritev(int fd, const struct iovec* v, int n, off_t off) {
    int id, s = before_write(fd, off, iov_total(v, n), &id);
    ssize_t rc = real_pwritev(fd, v, n, off);
    after_write(fd, s, rc);
    return rc;
}
ssize_t pwritev64(int fd, const struct iovec* v, int n, off64_t off) {
    int id, s = before_write(fd, off, iov_total(v, n), &id);
    ssize_t rc = real_pwritev64(fd, v, n, off);
    after_write(fd, s, rc);
    return rc;
}

ssize_t pwritev2(int fd, const struct iovec* v, int n, off_t off, int flags) {
    int id, s = before_write(fd, off, iov_total(v, n), &id);
    ssize_t rc = real_pwritev2(fd, v, n, off, flags);
    after_write(fd, s || (flags & (RWF_DSYNC | RWF_SYNC)), rc);
    return rc;
}

int ftruncate(int fd, off_t length) {
    before_truncate(fd, length, "truncate");
    return real_ftruncate(fd, length);
}
int ftruncate64(int fd, off64_t length) {
    before_truncate(fd, length, "truncate");
    return real_ftruncate64(fd, length);
}
static int path_truncate(const char* path, off_t length, int large) {
    ENSURE();
    int fd = active ? real_open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd >= 0) {
        before_truncate(fd, length, "truncate");
        close(fd);
    }
    return large ? real_truncate64(path, length) : real_truncate(path, length);
}
int truncate(const char* path, off_t length) { return path_truncate(path, length, 0); }
int truncate64(const char* path, off64_t length) { return path_truncate(path, length, 1); }

static void before_allocate(int fd, off_t off, off_t len) {
    ENSURE();
    struct stat st;
    if (active && fstat(fd, &st) == 0 && off + len > st.st_size) before_truncate(fd, off + len, "allocate");
}
int fallocate(int fd, int mode, off_t off, off_t len) {
    before_allocate(fd, off, len);
    return real_fallocate(fd, mode, off, len);
}
int fallocate64(int fd, int mode, off64_t off, off64_t len) {
    before_allocate(fd, off, len);
    return real_fallocate64(fd, mode, off, len);
}
int posix_fallocate(int fd, off_t off, off_t len) {
    before_allocate(fd, off, len);
    return real_posix_fallocate(fd, off, len);
}
int posix_fallocate64(int fd, off64_t off, off64_t len) {
    before_allocate(fd, off, len);
    return real_posix_fallocate64(fd, off, len);
}

int fsync(int fd) {
    before_sync(fd);
    int rc = real_fsync(fd);
    if (active) after_sync(fd, rc);
    return rc;
}
int fdatasync(int fd) {
    before_sync(fd);
    int rc = real_fdatasync(fd);
    if (active) after_sync(fd, rc);
    return rc;
}
int sync_file_range(int fd, off64_t off, off64_t n, unsigned int flags) {
    ENSURE();
    if (active) {
        char abs[PATH_MAX];
        struct stat st;
        if (fd_path(fd, abs, &st)) {
            pthread_mutex_lock(&lock);
            event("sync_file_range", abs);
            pthread_mutex_unlock(&lock);
        }
    }
    return real_sync_file_range(fd, off, n, flags);
}

/* sync() and syncfs(): every file and folder under the base folder as it is now. */
static void make_all_durable(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return;
    int id = node_for(&st);
    if (S_ISDIR(st.st_mode)) {
        make_entries_durable(id, path);
        DIR* d = opendir(path);
        if (!d) return;
        struct dirent* e;
        while ((e = readdir(d))) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            char child[PATH_MAX];
            snprintf(child, sizeof child, "%s/%s", path, e->d_name);
            make_all_durable(child);
        }
        closedir(d);
    } else if (S_ISREG(st.st_mode) && !nodes[id].original) {
        int fd = real_open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            nodes[id].whole = 1;
            make_content_durable(id, fd);
            close(fd);
        }
    }
}
static void sync_everything(void) {
    if (!active) return;
    pthread_mutex_lock(&lock);
    event("sync_all", base);
    if (!crashing) make_all_durable(base);
    pthread_mutex_unlock(&lock);
}
void sync(void) {
    ENSURE();
    real_sync();
    sync_everything();
}
int syncfs(int fd) {
    ENSURE();
    int rc = real_syncfs(fd);
    if (rc == 0) sync_everything();
    return rc;
}
int msync(void* addr, size_t n, int flags) {
    ENSURE();
    return real_msync(addr, n, flags);
}

static void note_mapping(int fd, int prot, int flags) {
    if (!active || fd < 0 || !(prot & PROT_WRITE) || !(flags & MAP_SHARED)) return;
    char abs[PATH_MAX];
    struct stat st;
    if (!fd_path(fd, abs, &st) || !S_ISREG(st.st_mode)) return;
    pthread_mutex_lock(&lock);
    int id = node_for(&st);
    keep_original(id);
    nodes[id].whole = 1;
    pthread_mutex_unlock(&lock);
}
void* mmap(void* addr, size_t n, int prot, int flags, int fd, off_t off) {
    ENSURE();
    note_mapping(fd, prot, flags);
    return real_mmap(addr, n, prot, flags, fd, off);
}
void* mmap64(void* addr, size_t n, int prot, int flags, int fd, off64_t off) {
    ENSURE();
    note_mapping(fd, prot, flags);
    return real_mmap64(addr, n, prot, flags, fd, off);
}

static void forget_temp(const char* abs) {
    for (int i = 0; i < ntemps; ++i)
        if (!strcmp(temps[i].path, abs)) {
            free(temps[i].path);
            free(temps[i].shown);
            temps[i] = temps[--ntemps];
            return;
        }
}

/* A name goes away (unlink, rmdir, the target of a rename): once its last link is gone its inode
 * number may come back for another file, so the model forgets it (its durable copy stays). */
static int remove_common(int dirfd, const char* path, int flags, int which) {
    ENSURE();
    char abs[PATH_MAX];
    struct stat st;
    int watched = active && path && absolute(dirfd, path, abs) == 0 && under_base(abs);
    int had = 0;
    if (watched) {
        pthread_mutex_lock(&lock);
        event(which == 1 || (flags & AT_REMOVEDIR) ? "rmdir" : "unlink", abs);
        had = lstat(abs, &st) == 0;
        int id = had ? find_live(st.st_dev, st.st_ino) : -1;
        if (id >= 0) keep_original(id);
        pthread_mutex_unlock(&lock);
    }
    int rc;
    switch (which) {
        case 0: rc = real_unlink(path); break;
        case 1: rc = real_rmdir(path); break;
        default: rc = real_unlinkat(dirfd, path, flags); break;
    }
    if (rc == 0 && watched) {
        pthread_mutex_lock(&lock);
        if (had && (S_ISDIR(st.st_mode) || st.st_nlink <= 1)) forget_live(st.st_dev, st.st_ino);
        forget_temp(abs);
        pthread_mutex_unlock(&lock);
    }
    return rc;
}

int unlink(const char* path) { return remove_common(AT_FDCWD, path, 0, 0); }
int rmdir(const char* path) { return remove_common(AT_FDCWD, path, AT_REMOVEDIR, 1); }
int unlinkat(int dirfd, const char* path, int flags) { return remove_common(dirfd, path, flags, 2); }

static int rename_common(int olddir, const char* from, int newdir, const char* to, unsigned int flags, int which) {
    ENSURE();
    char afrom[PATH_MAX], ato[PATH_MAX];
    int watched = active && from && to && absolute(olddir, from, afrom) == 0 && absolute(newdir, to, ato) == 0 &&
                  (under_base(afrom) || under_base(ato));
    struct stat target;
    int had_target = 0;
    if (watched) {
        pthread_mutex_lock(&lock);
        event("rename", under_base(ato) ? ato : afrom);
        struct stat st;
        if (lstat(afrom, &st) == 0) {
            int id = find_live(st.st_dev, st.st_ino);
            if (id >= 0) keep_original(id);
        }
        if (lstat(ato, &target) == 0) {
            int id = find_live(target.st_dev, target.st_ino);
            if (id >= 0) keep_original(id);
            had_target = 1;
        }
        pthread_mutex_unlock(&lock);
    }
    int rc;
    switch (which) {
        case 0: rc = real_rename(from, to); break;
        case 1: rc = real_renameat(olddir, from, newdir, to); break;
        default: rc = real_renameat2(olddir, from, newdir, to, flags); break;
    }
    if (rc == 0 && watched) {
        pthread_mutex_lock(&lock);
        if (had_target && !(flags & RENAME_EXCHANGE) && (S_ISDIR(target.st_mode) || target.st_nlink <= 1))
            forget_live(target.st_dev, target.st_ino);
        forget_temp(afrom);
        pthread_mutex_unlock(&lock);
    }
    return rc;
}
int rename(const char* from, const char* to) { return rename_common(AT_FDCWD, from, AT_FDCWD, to, 0, 0); }
int renameat(int od, const char* from, int nd, const char* to) { return rename_common(od, from, nd, to, 0, 1); }
int renameat2(int od, const char* from, int nd, const char* to, unsigned int flags) {
    return rename_common(od, from, nd, to, flags, 2);
}

static int mkdir_common(int dirfd, const char* path, mode_t mode, int which) {
    ENSURE();
    char abs[PATH_MAX];
    if (active && path && absolute(dirfd, path, abs) == 0 && under_base(abs)) {
        pthread_mutex_lock(&lock);
        event("mkdir", abs);
        pthread_mutex_unlock(&lock);
    }
    return which == 0 ? real_mkdir(path, mode) : real_mkdirat(dirfd, path, mode);
}
int mkdir(const char* path, mode_t mode) { return mkdir_common(AT_FDCWD, path, mode, 0); }
int mkdirat(int dirfd, const char* path, mode_t mode) { return mkdir_common(dirfd, path, mode, 1); }
